/*
 * Reads or writes one EEPROM location over a link opened for that single operation, and returns
 * the status and field texts for a window to show. The two directions treat a bad location
 * differently: a read moves it to a usable one, while a write refuses it, so that no other
 * location is changed by mistake. A write is read back and succeeds only when the node returns the
 * same value and the link closes without an error.
 */
#include "maintenance/EepromTool.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <sstream>

#include "PellumHost.h"
#include "model/CNode.h"
#include "model/NodeLink.h"
#include "model/Pause.h"
#include "ui/WriteTrimmedFloat.h"

namespace pellum
{
namespace
{
std::string floatText(float value)
{
    std::ostringstream out;
    WriteShownFloat(out, 8, value);
    return out.str();
}

// Into 0..1024 and onto an even number.
long long readableLocation(long long location)
{
    // The limits come first, and both are even, so the step up from an odd number cannot pass
    // 1024: 2000 becomes 1024, -3 becomes 0, 7 becomes 8 and 1023 becomes 1024.
    if (location > kLastToolLocation)
        location = kLastToolLocation;
    if (location < 0)
        location = 0;
    if (location % 2 != 0)
        ++location;
    return location;
}

const char* locationRefusal(long long location)
{
    // The range is tested before the parity, so 1025 is reported as outside the range and not as
    // odd.
    if (location > kLastToolLocation || location < 0)
        return "Cannot access outside locations 0-1024";
    if (location % 2 != 0)
        return "Invalid location. Use only even numbered locations";
    return nullptr;
}
} // namespace

EepromToolResult ReadEepromTool(CNode* node, EepromAccess access, long long location)
{
    EepromToolResult result;
    result.location = location;
    if (access == EepromAccess::Word)
        Log(0, 0, "------- Read Node EEPROM -------");
    NodeLinkScope link(node);
    if (link.Open(kCommandVerifyRetries) != 0)
    {
        result.status = "Read Failed";
        return result;
    }
    // From here on a failure empties the value field, so an old value does not stand beside the
    // new location. A link that did not open has already returned, with the value field untouched
    // and the location as typed.
    result.value = "";
    result.location = readableLocation(location);
    const int at = static_cast<int>(result.location);
    std::string shown;
    int code = 0;
    if (access == EepromAccess::Word)
    {
        std::uint16_t word = 0;
        code = node->ReadEeprom(at, &word);
        shown = std::to_string(word);
    }
    else
    {
        float value = 0;
        code = node->ReadEepromFloat(at, &value);
        shown = floatText(value);
    }
    if (code != 0)
    {
        result.status = "Read Failed";
        return result;
    }
    // The value read is held in shown until the link has closed as well; if closing fails, the
    // read counts as failed and the field stays empty.
    if (link.Close() != 0)
    {
        result.status = "Read Failed";
        return result;
    }
    result.ok = true;
    result.value = shown;
    result.status = "Read Successful";
    return result;
}

EepromToolResult WriteEepromTool(CNode* node, EepromAccess access, long long location, double value)
{
    EepromToolResult result;
    result.location = location;
    Log(0, 0, access == EepromAccess::Word ? "------- Node EEPROM Write -------" : "------- Node Float Write -------");
    halvane::ModelPause(std::chrono::milliseconds(300));
    NodeLinkScope link(node);
    if (link.Open(kCommandVerifyRetries) != 0)
    {
        result.status = "Writing Failed";
        return result;
    }
    // The link is already open here, so with a node that does not answer, a bad location is
    // reported as "Writing Failed" and not with its own text.
    const char* refusal = locationRefusal(location);
    // The value is judged before it is cut, so 65535.4 is too large and -0.5 negative.
    if (!refusal && access == EepromAccess::Word)
    {
        if (value < 0)
            refusal = "Cannot write a negative value";
        else if (value > 65535)
            refusal = "Cannot write a value greater than 65535";
    }
    if (refusal)
    {
        result.status = refusal;
        return result;
    }
    const int at = static_cast<int>(location);
    bool same = false;
    if (access == EepromAccess::Word)
    {
        // The fraction is dropped, not rounded: 12.9 is written as 12. The range test above keeps
        // the cast within 16 bits.
        const auto word = static_cast<std::uint16_t>(std::trunc(value));
        if (node->WriteEeprom(at, word) != 0)
        {
            result.status = "Writing Failed";
            return result;
        }
        std::uint16_t back = 0;
        if (node->ReadEeprom(at, &back) != 0)
            back = 0;
        result.value = std::to_string(back);
        same = back == word;
    }
    else
    {
        // The value is narrowed before the write so that the comparison below is between two
        // floats. A typed 0.1 is not the same number as a double and as a float, and comparing the
        // double would report a good write as failed.
        const auto single = static_cast<float>(value);
        if (node->WriteEepromFloat(at, single) != 0)
        {
            result.status = "Writing Failed";
            return result;
        }
        float back = 0;
        if (node->ReadEepromFloat(at, &back) != 0)
            back = 0;
        result.value = floatText(back);
        same = back == single;
    }
    // Close() stands first so that it runs even when the values differ; with the operands swapped,
    // a mismatch would skip it. The value field already holds the read-back and keeps it on
    // failure.
    if (link.Close() != 0 || !same)
    {
        result.status = "Writing Failed";
        return result;
    }
    result.ok = true;
    result.status = "Write Successful";
    return result;
}
} // namespace pellum
