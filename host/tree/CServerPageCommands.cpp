// The page's own commands, reached after the plug-ins had their turn.
#include "tree/CServerPage.h"

namespace
{
enum : int
{
    ID_SCAN_COM_PORTS = 32793,
    ID_VERIFY_BASE_STATION = 32794,
    ID_REMOVE_BASE_STATION = 32801,
    ID_REVERIFY_BASE_STATION = 32988,
    ID_REVERIFY_BASE_STATION_2 = 33020,
    ID_REMOVE_GREYED_COM_PORTS = 33016,
};
} // namespace

bool CServerPage::OnCmdMsg(int id, int code, int, void*)
{
    return code == 0 && HandlePageCommand(id);
}

bool CServerPage::HandlePageCommand(int id)
{
    const TreeItemId first = FirstSelectedItem();
    switch (id)
    {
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
    default:
        return false;
    }
}
