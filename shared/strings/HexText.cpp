/*
 * Reads single hex digits and recognises the .hex ending of a path, both without regard to case.
 */
#include "strings/HexText.h"

#include <cctype>

namespace halvane
{
int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

bool EndsWithHexExtension(std::string_view path)
{
    // Without this check a shorter path would wrap size() - 4 below zero.
    if (path.size() < 4)
        return false;
    static constexpr std::string_view kHex = ".hex";
    for (std::size_t i = 0; i < 4; ++i)
        if (std::tolower(static_cast<unsigned char>(path[path.size() - 4 + i])) != kHex[i])
            return false;
    return true;
}
} // namespace halvane
