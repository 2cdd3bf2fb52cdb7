#pragma once
#include <QString>

namespace halvane
{
// The text of `id` from the string table the preferences point to, else `fallback`.
QString HostText(unsigned id, const char* fallback);
} // namespace halvane
