#pragma once
// The manufacturing calls of the base station's USB-to-serial bridge chip (a Silicon Labs CP2101): how many are
// plugged in, and the product string and serial number it reports over USB. Every call answers 0 on success.
#include <functional>
#include <memory>
#include <string>

class QWidget;

namespace halvane::station
{
class IUsbBridge
{
  public:
    using Handle = int;
    virtual ~IUsbBridge() = default;
    virtual int DeviceCount(int* count) = 0;
    virtual int Open(int index, Handle* handle) = 0;
    virtual int Close(Handle handle) = 0;
    virtual int SetProductString(Handle handle, const std::string& text) = 0;
    virtual int SetSerialNumber(Handle handle, const std::string& text) = 0;
    virtual int GetProductString(Handle handle, std::string* text) = 0;
    virtual int GetSerialNumber(Handle handle, std::string* text) = 0;
};

// The bridge through libusb: counting, opening and reading the strings. Writing them needs the chip's own
// programming requests, which this back end does not send: the two setters fail.
std::unique_ptr<IUsbBridge> MakeLibusbBridge();

// The bridge the initializer uses; tests put a fake in its place (null restores libusb).
IUsbBridge& TheUsbBridge();
void SetUsbBridge(IUsbBridge* bridge);

// The texts in which the two initializers differ.
struct BridgeTexts
{
    const char* tooManyDevices; // the box when not exactly one bridge is attached
    const char* closing;        // the status while the device is closed
};
// Programs the one attached bridge with the product string and serial number, each read back; every step's status
// goes to `status`. 0, or -1 (the device closed again, the failure's text shown).
int ProgramUsbBridge(IUsbBridge& bridge, QWidget* parent, const std::string& product, const std::string& serial,
                     const std::function<void(const char*)>& status, const BridgeTexts& texts);
} // namespace halvane::station
