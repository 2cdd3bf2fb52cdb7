#pragma once
// Handles of keys in the settings store, in the registry's shape: the two
// predefined roots and keys opened under them (or under an open key).
#include "settings/SettingsStore.h"

#include <string>

struct RegistryKeyHandle
{
    halvane::settings::Root root;
    std::string path; // '\'-separated names below the root; empty for the root
    bool predefined = false;

    halvane::settings::SettingsStore& store() const { return halvane::settings::SettingsStore::forRoot(root); }
    std::string child(const std::string& subKey) const { return path.empty() ? subKey : path + "\\" + subKey; }
};
using HKEY = RegistryKeyHandle*;

extern HKEY const HKEY_CURRENT_USER;
extern HKEY const HKEY_LOCAL_MACHINE;

namespace halvane::settings
{

// Result codes of the handle-level functions (0 is success).
enum : long
{
    kResultSuccess = 0,
    kResultNotFound = 2,
    kResultInvalidHandle = 6,
    kResultInvalidData = 13,
    kResultMoreData = 234,
    kResultNoMoreItems = 259,
    kResultKeyDeleted = 1018,
};

} // namespace halvane::settings
