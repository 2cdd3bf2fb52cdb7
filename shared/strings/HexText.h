#pragma once
// Hexadecimal digits as the firmware files and the settings store write them.
#include <string_view>

namespace halvane
{
// 0..15 for 0-9, A-F, a-f; -1 for any other character.
int HexDigitValue(char c);
// The path names a raw Intel HEX file: its last four characters are ".hex" in any case.
bool EndsWithHexExtension(std::string_view path);
} // namespace halvane
