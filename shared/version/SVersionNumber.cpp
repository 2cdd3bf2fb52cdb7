#include "version/SVersionNumber.h"

#include "locale/NumberText.h"

std::string SVersionNumber::Format() const
{
    std::string text = halvane::toText(static_cast<int>(major)) + ".";
    if (minor >= 0 && minor < 10)
        text += '0';
    return text + halvane::toText(static_cast<int>(minor));
}
