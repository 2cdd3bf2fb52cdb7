/*
 * Builds printf-style text in two passes, one to measure and one to write, and tests text for
 * control characters.
 */
#include "strings/Format.h"

#include <cstdio>

namespace halvane
{
bool HasControlCharacter(std::string_view text)
{
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F)
            return true;
    return false;
}

std::string FormatList(const char* pattern, va_list args)
{
    // The measuring pass uses up its list, so it works on a copy and leaves args for the writing
    // pass.
    va_list measure;
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, pattern, measure);
    va_end(measure);
    if (length <= 0)
        return {};
    std::string text(static_cast<std::size_t>(length), '\0');
    std::vsnprintf(text.data(), text.size() + 1, pattern, args);
    return text;
}

std::string Format(const char* pattern, ...)
{
    va_list args;
    va_start(args, pattern);
    std::string text = FormatList(pattern, args);
    va_end(args);
    return text;
}
} // namespace halvane
