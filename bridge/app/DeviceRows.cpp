/*
 * Maps a device record's type and status to the texts of its list row and the state of its
 * buttons. It only reads the record, so callers ask again after a change.
 */
#include "app/DeviceRows.h"

namespace DeviceRows
{
Group GroupOf(const ZUPH& record)
{
    return dynamic_cast<const ZUPHUPnP*>(&record) ? UPnPDiscovered : UserDefined;
}

Row RowOf(const ZUPH& record)
{
    Row r;
    r.key = record.DeviceKey();
    r.name = record.Name();
    int status = record.Status();
    // Returns early, leaving port and reason empty.
    if (status == NoBasestation)
    {
        r.status = ZUPHStatusText(NoBasestation);
        return r;
    }
    if (status >= Disconnected && status <= Error)
        r.status = ZUPHStatusText(status);
    r.port = record.PortText();
    r.reason = record.Reason();
    return r;
}

Buttons ButtonsFor(const std::shared_ptr<ZUPH>& record)
{
    Buttons b;
    if (!record)
        return b;
    b.viewEnabled = true;
    b.removeEnabled = GroupOf(*record) == UserDefined;
    switch (record->Status())
    {
    case Disconnected:
        b.connectEnabled = true;
        b.connectText = kConnect;
        break;
    // Error offers Disconnect because Brellin::ConnectDevice accepts only a Disconnected record;
    // disconnecting resets the status first.
    case Connecting:
    case Established:
    case Error:
        b.connectEnabled = true;
        b.connectText = kDisconnect;
        break;
    default:
        break;
    }
    return b;
}
} // namespace DeviceRows
