/*
 * Wraps the settings store in single calls and in a handle-based listing of machine-wide keys. The
 * single-value calls use a local CRegistryKey whose destructor frees the handle on each return
 * path. The listing functions hand out a raw handle, which the caller passes back to
 * CloseMachineRegistryKey.
 */
#include "settings/RegistryAccess.h"

#include "settings/CRegistryKey.h"

#include <cstring>

using namespace halvane::settings;

bool WriteRegistryString(HKEY root, std::string_view subKey, std::string_view name, std::string_view text)
{
    CRegistryKey key;
    // Open comes first because Create takes the store's file lock and reads the file again, which
    // an existing key does not need.
    if (!key.Open(root, subKey) && !key.Create(root, subKey))
        return false;
    return key.WriteString(name, text);
}

bool WriteRegistryDword(HKEY root, std::string_view subKey, std::string_view name, std::uint32_t value)
{
    CRegistryKey key;
    if (!key.Open(root, subKey) && !key.Create(root, subKey))
        return false;
    return key.WriteDword(name, value);
}

bool WriteRegistryDwords(HKEY root, std::string_view subKey,
                         const std::vector<std::pair<std::string, std::uint32_t>>& values)
{
    if (root == nullptr)
        return false;
    std::vector<std::pair<std::string, Value>> typed;
    typed.reserve(values.size());
    for (const auto& [name, value] : values)
        typed.emplace_back(name, Value::ofDword(value));
    // setValues creates a missing key itself and checks the names before it changes anything, so
    // one bad name rejects the whole batch.
    return root->store().setValues(root->child(std::string(subKey)), typed);
}

bool ReadRegistryString(HKEY root, std::string_view subKey, std::string_view name, std::string& out)
{
    CRegistryKey key;
    if (!key.Open(root, subKey))
        return false;
    return key.ReadString(name, out);
}

bool ReadRegistryDword(HKEY root, std::string_view subKey, std::string_view name, int& out)
{
    CRegistryKey key;
    if (!key.Open(root, subKey))
        return false;
    return key.ReadDword(name, &out);
}

bool DeleteRegistryKey(HKEY root, std::string_view subKey)
{
    CRegistryKey key;
    if (!key.Open(root, subKey))
        return false;
    // The deletion goes by `root` and `subKey`, so the handle is not needed for it.
    key.Close();
    return key.DeleteKey(root, subKey);
}

long OpenMachineRegistryKey(std::string_view path, HKEY* out)
{
    if (out == nullptr)
        return kResultInvalidHandle;
    *out = nullptr;
    SettingsStore& store = SettingsStore::forRoot(Root::LocalMachine);
    std::string keyPath(path);
    if (!store.keyExists(keyPath))
        return kResultNotFound;
    *out = new RegistryKeyHandle{Root::LocalMachine, std::move(keyPath), false};
    return kResultSuccess;
}

long EnumMachineRegistryKey(HKEY key, unsigned index, char* name, unsigned long* size)
{
    if (key == nullptr || key->root != Root::LocalMachine || name == nullptr || size == nullptr)
        return kResultInvalidHandle;
    // The list is fetched anew on each call. Deleting a subkey during the listing moves later ones
    // down by one index, so one would be passed over.
    auto names = key->store().subkeys(key->path);
    if (!names)
        return kResultKeyDeleted;
    if (index >= names->size())
        return kResultNoMoreItems;
    const std::string& found = (*names)[index];
    // The NUL needs room too: a name of 5 characters needs *size to be at least 6 and sets it to
    // 5. The caller must restore the buffer size before the next call.
    if (found.size() + 1 > *size)
        return kResultMoreData;
    std::memcpy(name, found.c_str(), found.size() + 1);
    *size = static_cast<unsigned long>(found.size());
    return kResultSuccess;
}

long CloseMachineRegistryKey(HKEY key)
{
    if (key == nullptr)
        return kResultInvalidHandle;
    if (!key->predefined)
        delete key;
    return kResultSuccess;
}
