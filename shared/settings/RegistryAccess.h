#pragma once
// One-call access to single values of the settings store. Each call opens its
// own key and closes it before it returns, so any thread may call them.
#include "settings/RegistryKeyHandle.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The writers open the key, creating it when missing; the readers never create.
bool WriteRegistryString(HKEY root, std::string_view subKey, std::string_view name, std::string_view text);
bool WriteRegistryDword(HKEY root, std::string_view subKey, std::string_view name, std::uint32_t value);
// Numbers of one key with one write of the store's file, where a WriteRegistryDword for each writes it each time.
bool WriteRegistryDwords(HKEY root, std::string_view subKey,
                         const std::vector<std::pair<std::string, std::uint32_t>>& values);
bool ReadRegistryString(HKEY root, std::string_view subKey, std::string_view name, std::string& out);
// A missing value leaves `out` 0 when the key exists, unchanged when it does not.
bool ReadRegistryDword(HKEY root, std::string_view subKey, std::string_view name, int& out);
// False for a missing key and for a key that still has subkeys.
bool DeleteRegistryKey(HKEY root, std::string_view subKey);

// Listing the subkeys of a machine-wide key: open, enumerate from index 0
// until the result is not 0, close. Results are codes (0 on success).
long OpenMachineRegistryKey(std::string_view path, HKEY* out);
// `*size` holds the buffer size in characters and receives the name's length
// (without its terminating NUL); kResultMoreData when the buffer is too small,
// kResultNoMoreItems past the last subkey.
long EnumMachineRegistryKey(HKEY key, unsigned index, char* name, unsigned long* size);
long CloseMachineRegistryKey(HKEY key);
