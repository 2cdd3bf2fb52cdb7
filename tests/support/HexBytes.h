#pragma once
// Bytes as a failing check prints them: two upper-case digits each, one space between.
#include <cstdint>
#include <string>
#include <vector>

namespace halvane::test
{
inline std::string hex(const std::vector<std::uint8_t>& bytes)
{
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    for (std::uint8_t v : bytes)
    {
        if (!s.empty())
            s += ' ';
        s += digits[v >> 4];
        s += digits[v & 15];
    }
    return s;
}
} // namespace halvane::test
