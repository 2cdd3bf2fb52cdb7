#pragma once
// The manufacturing calls of the base station's USB-to-serial bridge chip (a Silicon Labs CP2101): how many are
// plugged in, and the product string and serial number it reports over USB. Every call answers 0 on success.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "serial/BasestationUsbIds.h"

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

// The chip keeps its product string and serial number as USB string descriptors that it takes and gives back through
// vendor control requests to the device: these are the requests' fields.
namespace cp210x
{
inline constexpr std::uint8_t kWriteRequestType = 0x40; // vendor, device, host to device
inline constexpr std::uint8_t kReadRequestType = 0xC0;  // vendor, device, device to host
inline constexpr std::uint8_t kRequest = 0xFF;
inline constexpr std::uint16_t kProductStringValue = 0x3703;
inline constexpr std::uint16_t kSerialNumberValue = 0x3704;
inline constexpr std::uint8_t kStringDescriptorType = 0x03;
inline constexpr std::size_t kLongestDescriptor = 255; // its length byte
} // namespace cp210x

// A bridge whose strings go through the chip's vendor requests; a back end gives the devices and the transfer.
class UsbControlBridge : public IUsbBridge
{
  public:
    int SetProductString(Handle handle, const std::string& text) override;
    int SetSerialNumber(Handle handle, const std::string& text) override;
    int GetProductString(Handle handle, std::string* text) override;
    int GetSerialNumber(Handle handle, std::string* text) override;

  protected:
    // One control transfer on an opened device: the bytes moved, or negative.
    virtual int ControlTransfer(Handle handle, std::uint8_t requestType, std::uint8_t request, std::uint16_t value,
                                std::uint16_t index, std::uint8_t* data, std::uint16_t length) = 0;

  private:
    int writeString(Handle handle, std::uint16_t value, const std::string& text);
    int readString(Handle handle, std::uint16_t value, std::string* text);
};

// The string descriptor of a UTF-8 text (length, type 3, UTF-16LE); empty when the text is not UTF-8 or too long
// for one descriptor.
std::vector<std::uint8_t> EncodeStringDescriptor(const std::string& text);
// The text of a string descriptor as the chip gave it back; false when the bytes are not one.
bool DecodeStringDescriptor(const std::uint8_t* data, std::size_t size, std::string* text);

// A USB device's ids as its descriptor gives them.
struct UsbDeviceIds
{
    int vendor = -1;
    int product = -1;
};
// The positions, in the order given, of the devices that are base-station bridges: every product id that port
// discovery takes for a base station counts.
std::vector<std::size_t> BridgeDevices(const std::vector<UsbDeviceIds>& devices, const UsbIdentity& identity);

// The bridge through libusb.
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
