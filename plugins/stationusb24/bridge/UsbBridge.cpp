/*
 * Finds attached USB bridge devices through libusb, and writes, reads back and compares the
 * product string and serial number a chip holds. ProgramUsbBridge drives one pass: count, open,
 * then set and confirm each string, closing the handle on success and failure alike. The string
 * calls turn UTF-8 into a USB string descriptor or back and move it through ControlTransfer, which
 * the back end supplies. LibusbBridge is that back end; it gives out integer handles and guards
 * its table of them with a mutex. TheUsbBridge picks the bridge in use, preferring one set through
 * SetUsbBridge.
 */
#include "bridge/UsbBridge.h"

#include "services/PromptService.h"

#include <libusb.h>
#include <map>
#include <mutex>
#include <vector>

namespace halvane::station
{
namespace
{
constexpr int kFailed = -1;
constexpr unsigned kTransferTimeoutMs = 1000;

// Each overridden call takes the one mutex, so two threads cannot use the handle table at once. A
// handle is a key into m_open; an unknown or already closed number fails before it reaches libusb.
class LibusbBridge final : public UsbControlBridge
{
  public:
    LibusbBridge() { m_ready = libusb_init(&m_context) == 0; }
    ~LibusbBridge() override
    {
        // Open handles belong to the context, so they are closed before libusb_exit. The exit is
        // skipped when init failed, as there is then no context to release.
        for (auto& [id, handle] : m_open)
            libusb_close(handle);
        if (m_ready)
            libusb_exit(m_context);
    }

    // No attached bridge is still a success, with a count of 0. Without a device list the callback
    // never runs, so the result stays kFailed and *count keeps its old value.
    int DeviceCount(int* count) override
    {
        std::lock_guard lock(m_mutex);
        int result = kFailed;
        withBridges(
            [&](const std::vector<libusb_device*>& bridges)
            {
                *count = static_cast<int>(bridges.size());
                result = 0;
            });
        return result;
    }

    // The index counts only the matching bridges, in a list fetched anew by this call, so it may
    // name another device than before if something was plugged in or pulled out. On failure
    // *handle is not written.
    int Open(int index, Handle* handle) override
    {
        std::lock_guard lock(m_mutex);
        int result = kFailed;
        withBridges(
            [&](const std::vector<libusb_device*>& bridges)
            {
                libusb_device_handle* h = nullptr;
                if (index < 0 || index >= static_cast<int>(bridges.size()) || libusb_open(bridges[index], &h) != 0)
                    return;
                *handle = ++m_next;
                // The counter rises before use, so the first handle is 1, and a closed handle's
                // number is not given out again.
                m_open[*handle] = h;
                result = 0;
            });
        return result;
    }

    int Close(Handle handle) override
    {
        std::lock_guard lock(m_mutex);
        auto it = m_open.find(handle);
        if (it == m_open.end())
            return kFailed;
        libusb_close(it->second);
        m_open.erase(it);
        return 0;
    }

  protected:
    int ControlTransfer(Handle handle, std::uint8_t requestType, std::uint8_t request, std::uint16_t value,
                        std::uint16_t index, std::uint8_t* data, std::uint16_t length) override
    {
        // The lock is held for the whole transfer: Close cannot free the handle midway, but
        // another call may have to wait for the one-second timeout.
        std::lock_guard lock(m_mutex);
        auto it = m_open.find(handle);
        if (it == m_open.end())
            return kFailed;
        return libusb_control_transfer(it->second, requestType, request, value, index, data, length,
                                       kTransferTimeoutMs);
    }

  private:
    // Runs `use` with the attached bridges while libusb's device list holds them; nothing when there is no list.
    template <class Use> void withBridges(Use&& use)
    {
        if (!m_ready)
            return;
        libusb_device** list = nullptr;
        const ssize_t n = libusb_get_device_list(m_context, &list);
        if (n < 0)
            return;
        std::vector<UsbDeviceIds> ids;
        for (ssize_t i = 0; i < n; ++i)
        {
            libusb_device_descriptor d{};
            // A device with an unreadable descriptor still gets an entry, so that position i in
            // ids stays position i in list. Skipping it would shift the later positions and make
            // list[at] the wrong device.
            ids.push_back(libusb_get_device_descriptor(list[i], &d) == 0 ? UsbDeviceIds{d.idVendor, d.idProduct}
                                                                         : UsbDeviceIds{-1, -1});
        }
        std::vector<libusb_device*> bridges;
        for (std::size_t at : BridgeDevices(ids, LoadUsbIdentity()))
            bridges.push_back(list[at]);
        // The callback must run before the list is freed, because the 1 drops the list's reference
        // on each device. A device opened in the callback survives, since libusb_open takes its
        // own reference.
        use(bridges);
        libusb_free_device_list(list, 1);
    }

    std::mutex m_mutex;
    libusb_context* m_context = nullptr;
    bool m_ready = false;
    std::map<Handle, libusb_device_handle*> m_open;
    Handle m_next = 0;
};

IUsbBridge* g_bridge = nullptr;

// UTF-8 to code points; false on a malformed sequence.
bool decodeUtf8(const std::string& text, std::vector<char32_t>* points)
{
    for (std::size_t i = 0; i < text.size();)
    {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte's top bits give the number of bytes that follow: 0xC3 >> 5 is 6, so one
        // follows. A stray continuation byte such as 0x80 fits no pattern and gives -1.
        const int extra = lead < 0x80 ? 0 : (lead >> 5) == 6 ? 1 : (lead >> 4) == 14 ? 2 : (lead >> 3) == 30 ? 3 : -1;
        if (extra < 0 || i + static_cast<std::size_t>(extra) >= text.size())
            return false;
        // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for one, two or three further
        // bytes. For C3 A9 this is 3, and the loop makes it 3 << 6 | 0x29 = 0xE9.
        char32_t point = extra == 0 ? lead : lead & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k)
        {
            const auto next = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
            if ((next & 0xC0) != 0x80)
                return false;
            point = point << 6 | (next & 0x3F);
        }
        // The smallest value each length may carry rules out overlong forms, such as C0 80 for 0.
        // An accepted text therefore has one spelling only, which the byte comparison after a
        // read-back relies on.
        static constexpr char32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
        if (point < kLeast[extra] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
            return false;
        points->push_back(point);
        i += static_cast<std::size_t>(extra) + 1;
    }
    return true;
}

void appendUtf8(char32_t point, std::string* text)
{
    if (point < 0x80)
        *text += static_cast<char>(point);
    else if (point < 0x800)
    {
        *text += static_cast<char>(0xC0 | point >> 6);
        *text += static_cast<char>(0x80 | (point & 0x3F));
    }
    else if (point < 0x10000)
    {
        *text += static_cast<char>(0xE0 | point >> 12);
        *text += static_cast<char>(0x80 | (point >> 6 & 0x3F));
        *text += static_cast<char>(0x80 | (point & 0x3F));
    }
    else
    {
        *text += static_cast<char>(0xF0 | point >> 18);
        *text += static_cast<char>(0x80 | (point >> 12 & 0x3F));
        *text += static_cast<char>(0x80 | (point >> 6 & 0x3F));
        *text += static_cast<char>(0x80 | (point & 0x3F));
    }
}
} // namespace

// An empty text gives the two-byte descriptor 02 03, so an empty vector can only mean failure. "A"
// becomes 04 03 41 00.
std::vector<std::uint8_t> EncodeStringDescriptor(const std::string& text)
{
    std::vector<char32_t> points;
    if (!decodeUtf8(text, &points))
        return {};
    std::vector<std::uint8_t> descriptor{0, cp210x::kStringDescriptorType};
    auto unit = [&](char32_t u)
    {
        descriptor.push_back(static_cast<std::uint8_t>(u & 0xFF));
        descriptor.push_back(static_cast<std::uint8_t>(u >> 8));
    };
    for (char32_t point : points)
        if (point < 0x10000)
            unit(point);
        else
        {
            // Points past 0xFFFF become a surrogate pair: 0x1F600 less 0x10000 is 0xF600, which
            // gives 0xD83D and 0xDE00.
            unit(0xD800 + ((point - 0x10000) >> 10));
            unit(0xDC00 + ((point - 0x10000) & 0x3FF));
        }
    // The size is even, so the limit of 255 admits 254 bytes at most: the header and 126 UTF-16
    // units. Checking first keeps the length byte below from wrapping.
    if (descriptor.size() > cp210x::kLongestDescriptor)
        return {};
    descriptor[0] = static_cast<std::uint8_t>(descriptor.size());
    return descriptor;
}

// The descriptor's own length byte decides where the text ends, so received bytes beyond it are
// ignored, while a length greater than size is refused. *text is changed only on success.
bool DecodeStringDescriptor(const std::uint8_t* data, std::size_t size, std::string* text)
{
    if (size < 2 || data[0] < 2 || data[0] > size || data[0] % 2 != 0 || data[1] != cp210x::kStringDescriptorType)
        return false;
    std::string decoded;
    for (std::size_t i = 2; i < data[0]; i += 2)
    {
        char32_t u = static_cast<char32_t>(data[i] | data[i + 1] << 8);
        if (u >= 0xD800 && u <= 0xDBFF)
        {
            // The low half must lie inside the descriptor too; with a high surrogate in the last
            // unit, i + 3 would reach past its end.
            if (i + 3 >= data[0])
                return false;
            const char32_t low = static_cast<char32_t>(data[i + 2] | data[i + 3] << 8);
            if (low < 0xDC00 || low > 0xDFFF)
                return false;
            u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        }
        else if (u >= 0xDC00 && u <= 0xDFFF)
            return false;
        appendUtf8(u, &decoded);
    }
    *text = std::move(decoded);
    return true;
}

int UsbControlBridge::SetProductString(Handle handle, const std::string& text)
{
    return writeString(handle, cp210x::kProductStringValue, text);
}

int UsbControlBridge::SetSerialNumber(Handle handle, const std::string& text)
{
    return writeString(handle, cp210x::kSerialNumberValue, text);
}

int UsbControlBridge::GetProductString(Handle handle, std::string* text)
{
    return readString(handle, cp210x::kProductStringValue, text);
}

int UsbControlBridge::GetSerialNumber(Handle handle, std::string* text)
{
    return readString(handle, cp210x::kSerialNumberValue, text);
}

int UsbControlBridge::writeString(Handle handle, std::uint16_t value, const std::string& text)
{
    std::vector<std::uint8_t> descriptor = EncodeStringDescriptor(text);
    if (descriptor.empty())
        return kFailed;
    const int sent = ControlTransfer(handle, cp210x::kWriteRequestType, cp210x::kRequest, value, 0, descriptor.data(),
                                     static_cast<std::uint16_t>(descriptor.size()));
    // A transfer that moved only part of the descriptor counts as a failure, just like a negative
    // result.
    return sent == static_cast<int>(descriptor.size()) ? 0 : kFailed;
}

int UsbControlBridge::readString(Handle handle, std::uint16_t value, std::string* text)
{
    std::uint8_t buffer[cp210x::kLongestDescriptor] = {};
    const int got = ControlTransfer(handle, cp210x::kReadRequestType, cp210x::kRequest, value, 0, buffer,
                                    static_cast<std::uint16_t>(sizeof buffer));
    // A transfer of zero bytes is not negative, but the decoder refuses it because it needs at
    // least the two header bytes.
    if (got < 0 || !DecodeStringDescriptor(buffer, static_cast<std::size_t>(got), text))
        return kFailed;
    return 0;
}

std::vector<std::size_t> BridgeDevices(const std::vector<UsbDeviceIds>& devices, const UsbIdentity& identity)
{
    std::vector<std::size_t> bridges;
    for (std::size_t i = 0; i < devices.size(); ++i)
        if (identity.Matches(devices[i].vendor, devices[i].product))
            bridges.push_back(i);
    return bridges;
}

std::unique_ptr<IUsbBridge> MakeLibusbBridge()
{
    return std::make_unique<LibusbBridge>();
}

IUsbBridge& TheUsbBridge()
{
    if (g_bridge)
        return *g_bridge;
    // Built on the first call that finds no override, so a bridge set before then keeps libusb
    // from being initialised here.
    static std::unique_ptr<IUsbBridge> real = MakeLibusbBridge();
    return *real;
}

void SetUsbBridge(IUsbBridge* bridge)
{
    // Only the pointer is kept, so the caller still owns the bridge and must keep it alive until
    // it is replaced.
    g_bridge = bridge;
}
int ProgramUsbBridge(IUsbBridge& bridge, QWidget* parent, const std::string& product, const std::string& serial,
                     const std::function<void(const char*)>& status, const BridgeTexts& texts)
{
    int count = 0;
    // A failed count, no bridge and several bridges all end in the same box, before anything is
    // opened.
    if (bridge.DeviceCount(&count) != 0 || count != 1)
    {
        Prompt(parent, texts.tooManyDevices, "Error", PromptButtons::Ok, PromptIcon::Error);
        return -1;
    }
    status("Status: Opening com port");
    IUsbBridge::Handle handle = 0;
    if (bridge.Open(0, &handle) != 0)
    {
        status("Error: Couldn't open device com port");
        return -1;
    }
    // Failures after the open leave through here, so that the handle is closed before the error
    // text is shown.
    auto fail = [&](const char* text)
    {
        bridge.Close(handle);
        status(text);
        return -1;
    };
    status("Status: Setting product string");
    if (bridge.SetProductString(handle, product) != 0)
        return fail("Error: Couldn't set product string");
    status("Status: Confirming product string");
    std::string read;
    if (bridge.GetProductString(handle, &read) != 0)
        return fail("Error: Couldn't get product string");
    if (read != product)
        return fail("Error: Product strings didn't match");
    status("Status: Setting serial number");
    if (bridge.SetSerialNumber(handle, serial) != 0)
        return fail("Error: Couldn't set serial number");
    status("Status: Confirming serial number");
    if (bridge.GetSerialNumber(handle, &read) != 0)
        return fail("Error: Couldn't get serial number");
    if (read != serial)
        return fail("Error: Serial numbers didn't match");
    status(texts.closing);
    bridge.Close(handle);
    status("Status: CP2101 Initialization Successful");
    return 0;
}
} // namespace halvane::station
