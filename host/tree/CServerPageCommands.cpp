// The page's own commands, reached after the plug-ins had their turn.
#include "tree/CServerPage.h"

namespace
{
enum : int
{
    ID_REMOVE_NODE = 32788,
    ID_ADD_COM_PORT = 32792,
    ID_SCAN_COM_PORTS = 32793,
    ID_VERIFY_BASE_STATION = 32794,
    ID_ADD_NODE = 32799,
    ID_SCAN_NETWORK = 32800,
    ID_SCAN_NETWORK_2 = 33021,
    ID_REMOVE_BASE_STATION = 32801,
    ID_REVERIFY_BASE_STATION = 32988,
    ID_REVERIFY_BASE_STATION_2 = 33020,
    ID_REMOVE_GREYED_COM_PORTS = 33016,
    ID_STREAM_START = 33019,
    ID_STREAM_START_2 = 33009,
    ID_STREAM = 32878,
    ID_STREAM_RESYNC = 33018,
    ID_STREAM_RESYNC_2 = 33008,
    ID_CONFIGURE_TIMEOUT = 33089,
};
} // namespace

bool CServerPage::HandlePageCommand(int id)
{
    const TreeItemId first = FirstSelectedItem();
    switch (id)
    {
    case ID_ADD_COM_PORT:
        OnAddComPort();
        return true;
    case ID_SCAN_COM_PORTS:
        ScanComPorts();
        return true;
    case ID_VERIFY_BASE_STATION:
        if (BasestationOf(first))
            VerifyCommand(first);
        return true;
    case ID_REMOVE_BASE_STATION:
        if (BasestationOf(first))
            RemoveBasestation(first);
        return true;
    case ID_REVERIFY_BASE_STATION:
    case ID_REVERIFY_BASE_STATION_2:
        if (BasestationOf(first))
            ReverifyCommand(first);
        return true;
    case ID_REMOVE_GREYED_COM_PORTS:
        RemoveGreyedComPorts();
        return true;
    case ID_ADD_NODE:
        OnAddNode();
        return true;
    case ID_REMOVE_NODE:
        OnRemoveNode();
        return true;
    case ID_SCAN_NETWORK:
    case ID_SCAN_NETWORK_2:
        OnScanNetwork();
        return true;
    case ID_STREAM_START:
    case ID_STREAM_START_2:
    case ID_STREAM:
        StreamSelectedNodes();
        return true;
    case ID_STREAM_RESYNC:
    case ID_STREAM_RESYNC_2:
        ResyncStream();
        return true;
    case ID_CONFIGURE_TIMEOUT:
        OnConfigureTimeout();
        return true;
    default:
        return false;
    }
}
