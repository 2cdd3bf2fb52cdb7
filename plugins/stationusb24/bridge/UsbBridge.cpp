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
// Silicon Labs' vendor id and the CP2101/CP2102 product id.
constexpr std::uint16_t kVendor = 0x10C4;
constexpr std::uint16_t kProduct = 0xEA60;
constexpr int kFailed = -1;

class LibusbBridge final : public IUsbBridge
{
  public:
    LibusbBridge() { m_ready = libusb_init(&m_context) == 0; }
    ~LibusbBridge() override
    {
        for (auto& [id, handle] : m_open)
            libusb_close(handle);
        if (m_ready)
            libusb_exit(m_context);
    }

    int DeviceCount(int* count) override
    {
        std::lock_guard lock(m_mutex);
        std::vector<libusb_device*> found;
        if (!bridges(&found))
            return kFailed;
        *count = static_cast<int>(found.size());
        return 0;
    }

    int Open(int index, Handle* handle) override
    {
        std::lock_guard lock(m_mutex);
        std::vector<libusb_device*> found;
        libusb_device** list = nullptr;
        if (!m_ready)
            return kFailed;
        const ssize_t n = libusb_get_device_list(m_context, &list);
        if (n < 0)
            return kFailed;
        int seen = 0;
        int result = kFailed;
        for (ssize_t i = 0; i < n; ++i)
            if (isBridge(list[i]) && seen++ == index)
            {
                libusb_device_handle* h = nullptr;
                if (libusb_open(list[i], &h) == 0)
                {
                    *handle = ++m_next;
                    m_open[*handle] = h;
                    result = 0;
                }
                break;
            }
        libusb_free_device_list(list, 1);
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

    int SetProductString(Handle, const std::string&) override { return kFailed; }
    int SetSerialNumber(Handle, const std::string&) override { return kFailed; }
    int GetProductString(Handle handle, std::string* text) override { return stringOf(handle, true, text); }
    int GetSerialNumber(Handle handle, std::string* text) override { return stringOf(handle, false, text); }

  private:
    static bool isBridge(libusb_device* device)
    {
        libusb_device_descriptor d{};
        return libusb_get_device_descriptor(device, &d) == 0 && d.idVendor == kVendor && d.idProduct == kProduct;
    }

    bool bridges(std::vector<libusb_device*>* found)
    {
        if (!m_ready)
            return false;
        libusb_device** list = nullptr;
        const ssize_t n = libusb_get_device_list(m_context, &list);
        if (n < 0)
            return false;
        for (ssize_t i = 0; i < n; ++i)
            if (isBridge(list[i]))
                found->push_back(list[i]);
        libusb_free_device_list(list, 1);
        return true;
    }

    int stringOf(Handle handle, bool product, std::string* text)
    {
        std::lock_guard lock(m_mutex);
        auto it = m_open.find(handle);
        if (it == m_open.end())
            return kFailed;
        libusb_device_descriptor d{};
        if (libusb_get_device_descriptor(libusb_get_device(it->second), &d) != 0)
            return kFailed;
        const std::uint8_t index = product ? d.iProduct : d.iSerialNumber;
        unsigned char buffer[256] = {};
        const int n = index ? libusb_get_string_descriptor_ascii(it->second, index, buffer, sizeof buffer) : -1;
        if (n < 0)
            return kFailed;
        text->assign(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
        return 0;
    }

    std::mutex m_mutex;
    libusb_context* m_context = nullptr;
    bool m_ready = false;
    std::map<Handle, libusb_device_handle*> m_open;
    Handle m_next = 0;
};

IUsbBridge* g_bridge = nullptr;
} // namespace

std::unique_ptr<IUsbBridge> MakeLibusbBridge()
{
    return std::make_unique<LibusbBridge>();
}

IUsbBridge& TheUsbBridge()
{
    if (g_bridge)
        return *g_bridge;
    static std::unique_ptr<IUsbBridge> real = MakeLibusbBridge();
    return *real;
}

void SetUsbBridge(IUsbBridge* bridge)
{
    g_bridge = bridge;
}
int ProgramUsbBridge(IUsbBridge& bridge, QWidget* parent, const std::string& product, const std::string& serial,
                     const std::function<void(const char*)>& status, const BridgeTexts& texts)
{
    int count = 0;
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
