#pragma once
// An EEPROM word that was never written reads 0xFFFF (0xAAAA on nodes shipped with that pattern): it is no value,
// and is shown as one that is not set rather than as a number.
#include <cstdint>

namespace halvane
{
inline constexpr const char* kNotSetText = "Not Set";

constexpr bool IsErasedWord(std::uint32_t word)
{
    return word == 0xFFFF || word == 0xAAAA;
}
} // namespace halvane
