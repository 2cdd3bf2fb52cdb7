/*
 * Supplies the texts of the fault exceptions and the throw that picks a class by fault code. A
 * handler for structured_exception also catches the two derived classes, so theirs must come
 * before it.
 */
#include "errors/StructuredException.h"

#include "locale/NumberText.h"

structured_exception::~structured_exception() = default;

const char* structured_exception::what() const noexcept
{
    return "unspecified Structured Exception";
}

std::string structured_exception::Describe(const char*, int) const
{
    return "unspecified Structured Exception";
}

const char* access_violation::what() const noexcept
{
    return "A memory access violation occurred";
}

std::string access_violation::Describe(const char* file, int line) const
{
    std::string text = "A memory access violation occurred";
    if (file != nullptr && *file != '\0' && line != 0)
        text += std::string("\nFile: ") + file + "\nLine: " + halvane::toText(line);
    return text;
}

const char* divide_by_zero::what() const noexcept
{
    return "divide by zero";
}

std::string divide_by_zero::Describe(const char*, int) const
{
    return "divide by zero";
}

void ThrowStructuredException(std::uint32_t code)
{
    switch (code)
    {
    case kAccessViolationCode:
        throw access_violation(code);
    case kFloatDivideByZeroCode:
    case kIntDivideByZeroCode:
        throw divide_by_zero(code);
    default:
        // An unlisted code stays readable through Code(), though the text is generic.
        throw structured_exception(code);
    }
}
