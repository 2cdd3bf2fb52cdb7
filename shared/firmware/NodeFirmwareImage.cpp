/*
 * Turns the text of a firmware file into numbered 264-byte pages, wholly in memory.
 * LayOutNodeFirmware runs CheckFirmwareText first and returns its fault; only then does it walk
 * the text again, converting line by line and filling pages from the start page on. Both passes
 * split the text with LineReader, so they agree on what a line is. The check has to come first
 * because the layout ignores the converter's result and counts on 22 bytes for each line.
 */
#include "firmware/NodeFirmwareImage.h"

#include <algorithm>

#include "strings/HexText.h"
#include "util/AtomicFile.h"

namespace halvane
{
namespace
{
// The text line by line as the writer reads it: up to each '\n'; a last line without one is a line too.
class LineReader
{
  public:
    explicit LineReader(std::string_view text) : m_text(text) {}
    bool Next(std::string_view& line)
    {
        // A text that ends in '\n' gives no empty line after it, and an empty text gives no line
        // at all.
        if (m_position >= m_text.size())
            return false;
        const std::size_t end = m_text.find('\n', m_position);
        if (end == std::string_view::npos)
        {
            line = m_text.substr(m_position);
            m_position = m_text.size();
        }
        else
        {
            line = m_text.substr(m_position, end - m_position);
            m_position = end + 1;
        }
        return true;
    }
    std::size_t Position() const { return m_position; }

  private:
    std::string_view m_text;
    std::size_t m_position = 0;
};
} // namespace

// ":10" gives 0x3A 0x10, and "G1" gives 0x47 + 1 = 0x48. A blank line becomes 22 pad bytes and
// takes up a line record.
bool ConvertFirmwareLine(std::string_view line, std::vector<std::uint8_t>& out)
{
    out.clear();
    for (std::size_t i = 0; i < line.size(); ++i)
    {
        const char c = line[i];
        if (c == ':')
        {
            out.push_back(0x3A);
            continue;
        }
        if (c == '\r')
            continue;
        if (i + 1 >= line.size())
            return false;
        const int first = HexDigitValue(c);
        const int second = HexDigitValue(line[i + 1]);
        int value = first >= 0 ? first * 16 : static_cast<unsigned char>(c);
        if (second >= 0)
            value += second;
        out.push_back(static_cast<std::uint8_t>(value & 0xFF));
        ++i;
    }
    // Only short lines are filled up; a longer one keeps its size, which is how CheckFirmwareText
    // finds it.
    if (out.size() < kFirmwareLineRecordBytes)
        out.resize(kFirmwareLineRecordBytes, kFirmwareLinePad);
    return true;
}

FirmwareTextCheck CheckFirmwareText(std::string_view hex)
{
    LineReader reader(hex);
    std::string_view line;
    std::vector<std::uint8_t> bytes;
    for (int number = 1; reader.Next(line); ++number)
    {
        if (!ConvertFirmwareLine(line, bytes))
            return {FirmwareTextFault::OddDigits, number};
        // 16 data bytes just fit: colon, count, two address bytes, type, data and checksum make 1
        // + 1 + 2 + 1 + 16 + 1 = 22.
        if (bytes.size() > kFirmwareLineRecordBytes)
            return {FirmwareTextFault::LineTooLong, number};
    }
    return {};
}

std::string FirmwareTextFaultText(const FirmwareTextCheck& check)
{
    switch (check.fault)
    {
    case FirmwareTextFault::OddDigits:
        return "Firmware file error: line " + std::to_string(check.line) +
               " has an odd number of hex digits.\nNothing was written to the node.";
    case FirmwareTextFault::LineTooLong:
        return "Firmware file error: line " + std::to_string(check.line) + " holds more than " +
               std::to_string(kMaxFirmwareLineDataBytes) +
               " data bytes, which the node's boot loader cannot take.\nNothing was written to the node.";
    case FirmwareTextFault::PastLastPage:
        return "The firmware image does not fit above its start page: its pages would run past page " +
               std::to_string(kLastFirmwarePage) + ".\nNothing was written to the node.";
    case FirmwareTextFault::None:
        break;
    }
    return {};
}

std::array<std::uint8_t, kFirmwareRecordBytes> FirmwareEndRecord()
{
    std::array<std::uint8_t, kFirmwareRecordBytes> record;
    record.fill(kFirmwareLinePad);
    record[0] = kFirmwareEndMark;
    return record;
}

FirmwareTextCheck LayOutNodeFirmware(std::string_view hex, int startPage, NodeFirmwareLayout& layout)
{
    layout = {};
    if (const FirmwareTextCheck check = CheckFirmwareText(hex); check.fault != FirmwareTextFault::None)
        return check;
    const auto endRecord = FirmwareEndRecord();
    LineReader reader(hex);
    bool more = true;
    bool endPageNeeded = false;
    int page = startPage;
    std::vector<std::uint8_t> bytes;
    while (more)
    {
        std::vector<std::uint8_t> buffer;
        std::size_t count = 0;
        // Counts the ends of 88-byte records reached in this page; at the end of the text it
        // decides where the end record goes.
        int boundaries = 0;
        int lines = 0;
        for (;;)
        {
            std::string_view line;
            // Has to be empty when the text runs out, or the previous line would be inserted a
            // second time below.
            bytes.clear();
            if (reader.Next(line))
            {
                ConvertFirmwareLine(line, bytes); // checked above
                count += bytes.size();
            }
            else
            {
                more = false;
                // Rounds up to whole records. 3 lines are 66 bytes and become 88, the first
                // boundary, so the end record follows at offset 88. With 4 lines that boundary was
                // already counted, this is the second, and the end record needs its own page.
                // After exactly 12 lines one more page is opened, where 0 stays 0 and the end
                // record stands at offset 0.
                const std::size_t padded = (count + kFirmwareRecordBytes - 1) / kFirmwareRecordBytes * kFirmwareRecordBytes;
                buffer.resize(buffer.size() + (padded - count), kFirmwareLinePad);
                count = padded;
                ++boundaries;
                if (boundaries < 2)
                {
                    buffer.insert(buffer.end(), endRecord.begin(), endRecord.end());
                    ++boundaries;
                }
                else
                    endPageNeeded = true;
            }
            buffer.insert(buffer.end(), bytes.begin(), bytes.end());
            if (count % kFirmwareRecordBytes == 0)
            {
                if (!more)
                    break;
                ++boundaries;
            }
            if (!more)
                break;
            if (++lines == kFirmwareLinesPerPage)
                break;
        }
        NodeFirmwarePage out;
        out.page = page;
        out.bytes.fill(kFirmwarePagePad);
        // 12 lines of 22 bytes fill the 264 exactly; a shorter last buffer leaves 0xFF behind it.
        std::copy_n(buffer.begin(), std::min(buffer.size(), kFirmwarePageBytes), out.bytes.begin());
        out.textPosition = reader.Position();
        layout.pages.push_back(out);
        ++page;
    }
    // The page after the last data page stays unwritten; the end record goes one beyond it.
    if (endPageNeeded)
        layout.endRecordPage = page + 1;
    // Here page is one past the last data page. A single page laid out at 10 leaves it at 11, so
    // the last page used is 10, or 12 with a separate end record page.
    if (layout.endRecordPage.value_or(page - 1) > kLastFirmwarePage)
    {
        layout = {};
        return {FirmwareTextFault::PastLastPage, 0};
    }
    return {};
}
bool ReadFirmwareFile(const std::string& path, std::string& text)
{
    return readRegularFile(path, text, kMaxFirmwareFileBytes).outcome == FileRead::Outcome::Read;
}
} // namespace halvane
