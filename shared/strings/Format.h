#pragma once
// printf-style text of any length, for the texts the system writes with printf patterns.
#include <cstdarg>
#include <string>
#include <string_view>

namespace halvane
{
std::string Format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
std::string FormatList(const char* pattern, va_list args) __attribute__((format(printf, 1, 0)));
// True when the text holds a control character (below the space, or DEL).
bool HasControlCharacter(std::string_view text);
} // namespace halvane
