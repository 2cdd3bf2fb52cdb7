#include "serial/PortTable.h"

#include "settings/SettingsStore.h"

namespace halvane::serial
{
namespace
{

constexpr char kPortsKey[] = "Software\\Tessivo\\Pravex\\SerialPorts";
constexpr char kNumberValue[] = "ComPort";

// One subkey per device, named by its identity (a /dev path, which holds no
// '\'), with the number in its value.
class SettingsPortNumberStore final : public PortNumberStore
{
  public:
    std::map<std::string, int> load() override
    {
        std::map<std::string, int> numbers;
        auto& store = settings::SettingsStore::forRoot(settings::Root::CurrentUser);
        auto names = store.subkeys(kPortsKey);
        if (!names)
            return numbers;
        for (const std::string& name : *names)
        {
            auto value = store.value(std::string(kPortsKey) + "\\" + name, kNumberValue);
            if (value && value->type == settings::Value::Type::Dword && value->dword >= 1 && value->dword <= 255)
                numbers[name] = static_cast<int>(value->dword);
        }
        return numbers;
    }

    void store(const std::string& identity, int number) override
    {
        if (identity.find('\\') != std::string::npos)
            return; // not a name a key can carry; the number lasts for this run only
        auto& store = settings::SettingsStore::forRoot(settings::Root::CurrentUser);
        std::string key = std::string(kPortsKey) + "\\" + identity;
        if (store.createKey(key))
            store.setValue(key, kNumberValue, settings::Value::ofDword(static_cast<std::uint32_t>(number)));
    }
};

} // namespace

std::shared_ptr<PortNumberStore> settingsPortNumberStore()
{
    static auto store = std::make_shared<SettingsPortNumberStore>();
    return store;
}

} // namespace halvane::serial
