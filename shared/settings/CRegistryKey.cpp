/*
 * Holds one key of the settings store as a root and a path. Open and Create check or make the key
 * and then allocate a handle; reads and writes look the path up in the store each time. A key
 * deleted in the meantime therefore makes them fail, although the handle is still held.
 */
#include "settings/CRegistryKey.h"

using halvane::settings::Value;

namespace
{

// Static objects, marked predefined so that CloseMachineRegistryKey does not delete them.
RegistryKeyHandle g_currentUser{halvane::settings::Root::CurrentUser, {}, true};
RegistryKeyHandle g_localMachine{halvane::settings::Root::LocalMachine, {}, true};

} // namespace

HKEY const HKEY_CURRENT_USER = &g_currentUser;
HKEY const HKEY_LOCAL_MACHINE = &g_localMachine;

CRegistryKey::~CRegistryKey()
{
    Close();
}

bool CRegistryKey::Open(HKEY root, std::string_view subKey)
{
    if (m_key != nullptr)
        Close();
    if (root == nullptr)
        return false;
    std::string path = root->child(std::string(subKey));
    // Also false when the store cannot read its file, not only when the key is missing.
    if (!root->store().keyExists(path))
        return false;
    m_key = new RegistryKeyHandle{root->root, std::move(path), false};
    return true;
}

bool CRegistryKey::Create(HKEY root, std::string_view subKey)
{
    if (m_key != nullptr)
        Close();
    if (root == nullptr)
        return false;
    std::string path = root->child(std::string(subKey));
    if (!root->store().createKey(path))
        return false;
    m_key = new RegistryKeyHandle{root->root, std::move(path), false};
    return true;
}

bool CRegistryKey::WriteDword(std::string_view name, std::uint32_t value)
{
    return m_key != nullptr && m_key->store().setValue(m_key->path, name, Value::ofDword(value));
}

bool CRegistryKey::WriteString(std::string_view name, std::string_view text)
{
    return m_key != nullptr && m_key->store().setValue(m_key->path, name, Value::ofString(std::string(text)));
}

bool CRegistryKey::ReadString(std::string_view name, std::string& out)
{
    out.clear();
    if (m_key == nullptr)
        return false;
    auto value = m_key->store().value(m_key->path, name);
    // A number is not converted to text; another type counts as a failure.
    if (!value || value->type != Value::Type::String)
        return false;
    out = value->text;
    return true;
}

bool CRegistryKey::ReadDword(std::string_view name, int* out)
{
    if (out == nullptr)
        return false;
    *out = 0;
    if (m_key == nullptr)
        return false;
    auto value = m_key->store().value(m_key->path, name);
    // Numbers above 2147483647 come out negative through the cast below: 4294967295 is read as -1.
    if (!value || value->type != Value::Type::Dword)
        return false;
    *out = static_cast<int>(value->dword);
    return true;
}

bool CRegistryKey::DeleteKey(HKEY root, std::string_view subKey)
{
    // An empty name would lead to the path of `root` itself, not to a key below it.
    if (root == nullptr || subKey.empty())
        return false;
    return root->store().deleteKey(root->child(std::string(subKey)));
}

long CRegistryKey::Close()
{
    if (m_key == nullptr)
        return halvane::settings::kResultInvalidHandle;
    delete m_key;
    // With the pointer cleared, a second Close reports an invalid handle and the destructor
    // deletes nothing.
    m_key = nullptr;
    return halvane::settings::kResultSuccess;
}
