#pragma once
// Holder of one open key of the settings store: open or create a key, read or
// write one value, close it again. The destructor closes an open key.
#include "settings/RegistryKeyHandle.h"

#include <cstdint>
#include <string>
#include <string_view>

class CRegistryKey
{
  public:
    CRegistryKey() = default;
    ~CRegistryKey();
    CRegistryKey(const CRegistryKey&) = delete;
    CRegistryKey& operator=(const CRegistryKey&) = delete;

    // Open never creates; Create opens the key, making it (and its parents)
    // when missing. Either closes a key held before. On failure no key is held.
    bool Open(HKEY root, std::string_view subKey);
    bool Create(HKEY root, std::string_view subKey);

    bool WriteDword(std::string_view name, std::uint32_t value);
    bool WriteString(std::string_view name, std::string_view text);
    // `out` is emptied first; false when the value is missing or not a text.
    bool ReadString(std::string_view name, std::string& out);
    // `*out` is set to 0 first; false when the value is missing or not a number.
    bool ReadDword(std::string_view name, int* out);

    // Deletes `subKey` under `root` (not the held key); refused for a key
    // that has subkeys.
    bool DeleteKey(HKEY root, std::string_view subKey);

    // Result code; kResultInvalidHandle when no key is held.
    long Close();

    HKEY Handle() const { return m_key; }

  private:
    HKEY m_key = nullptr;
};
