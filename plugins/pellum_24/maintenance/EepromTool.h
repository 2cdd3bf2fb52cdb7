#pragma once
// What the "Read/Write EEPROM" window does with one location of a node: a 16-bit word or the 32-bit float of the
// location and the one after it. The fields as typed go in; the status and the fields to show come out.
#include <optional>
#include <string>

class CNode;

namespace pellum
{
enum class EepromAccess
{
    Float = 0,
    Word = 1,
};

inline constexpr long long kLastToolLocation = 1024;

struct EepromToolResult
{
    bool ok = false;
    std::string status;
    long long location = 0; // to be shown in the location field
    // The value field's new text; empty text empties it, nullopt leaves it.
    std::optional<std::string> value;
};

EepromToolResult ReadEepromTool(CNode* node, EepromAccess access, long long location);
// Shows "Writing..." first is the window's part; the write waits 300 ms before it opens the link.
EepromToolResult WriteEepromTool(CNode* node, EepromAccess access, long long location, double value);
} // namespace pellum
