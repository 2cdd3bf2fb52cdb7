#pragma once
// The name a case of a table of parameterized tests goes by, made of the words that describe it: test names take
// letters, digits and underscores only, so every run of anything else becomes one underscore.
#include <cctype>
#include <string>
#include <string_view>

namespace halvane::test
{
inline std::string CaseName(std::string_view words)
{
    std::string name;
    for (const char c : words)
        if (std::isalnum(static_cast<unsigned char>(c)))
            name += c;
        else if (!name.empty() && name.back() != '_')
            name += '_';
    while (!name.empty() && name.back() == '_')
        name.pop_back();
    return name.empty() ? "unnamed" : name;
}
} // namespace halvane::test
