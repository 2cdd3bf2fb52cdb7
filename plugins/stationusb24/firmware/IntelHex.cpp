/*
 * Turns Intel HEX text into data records with absolute addresses, or into one negative code for
 * the first fault met. All the checking sits in ReadHexText: the validating functions run the same
 * pass with no vector to fill, and the file functions feed it the text from ReadWholeFile, so a
 * file that cannot be read arrives as empty text and ends as HEX_EMPTY. HexFileUnusable stands
 * apart from that pass and gives a reason in words without looking at the records.
 */
#include "firmware/IntelHex.h"

#include <cerrno>
#include <cstring>
#include <optional>

#include "strings/HexText.h"
#include "util/AtomicFile.h"

namespace halvane::station
{
namespace
{
constexpr std::size_t kLongestLine = 999;

int hexDigit(char c)
{
    return HexDigitValue(c);
}

std::optional<std::uint8_t> hexByte(std::string_view line, std::size_t at)
{
    // Both digits must lie inside the line: for ":0" with at = 1 the second would be at index 2,
    // past the end.
    if (at + 1 >= line.size())
        return std::nullopt;
    const int h = hexDigit(line[at]);
    const int l = hexDigit(line[at + 1]);
    if (h < 0 || l < 0)
        return std::nullopt;
    return static_cast<std::uint8_t>(h << 4 | l);
}

// Characters a line may end with besides its record.
std::string_view trimEnd(std::string_view line)
{
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
        line.remove_suffix(1);
    return line;
}
} // namespace

int ReadHexText(std::string_view text, std::vector<HexDataRecord>* records)
{
    std::vector<HexDataRecord> found;
    std::uint32_t base = 0;
    bool anyLine = false;
    bool ended = false;
    std::size_t pos = 0;
    while (pos < text.size() && !ended)
    {
        std::size_t eol = text.find('\n', pos);
        if (eol == std::string_view::npos)
            eol = text.size();
        std::string_view line = text.substr(pos, eol - pos);
        pos = eol + 1;
        if (line.size() > kLongestLine)
            return HEX_BAD_LENGTH;
        if (line.empty())
            break; // an empty line ends the file
        anyLine = true;
        const char first = line[0];
        // With CRLF line ends a blank line still holds its '\r', so it is skipped here and does
        // not end the file as a bare newline does.
        if (first == '\t' || first == '\r' || first == ' ')
            continue;
        if (first != ':')
            return HEX_NOT_A_RECORD;
        line = trimEnd(line);
        const auto count = hexByte(line, 1);
        if (!count)
            return HEX_NOT_A_RECORD;
        const std::size_t n = *count;
        // The colon, then two digits each for the count, two address bytes, type, n data bytes and
        // checksum: 16 data bytes make 1 + 2 * 21 = 43 characters.
        if (line.size() != 1 + 2 * (n + 5))
            return HEX_BAD_LENGTH;
        std::vector<std::uint8_t> bytes(n + 5);
        unsigned sum = 0;
        for (std::size_t i = 0; i < n + 5; ++i)
        {
            const auto b = hexByte(line, 1 + 2 * i);
            if (!b)
                return HEX_NOT_A_RECORD;
            bytes[i] = *b;
            sum += *b;
        }
        // The checksum byte brings the sum to a multiple of 256; in ":00000001FF" 0x01 + 0xFF =
        // 0x100.
        if ((sum & 0xFF) != 0)
            return HEX_BAD_CHECKSUM;
        const std::uint32_t offset = static_cast<std::uint32_t>(bytes[1]) << 8 | bytes[2];
        const std::uint8_t type = bytes[3];
        switch (type)
        {
        case 0x00:
            found.push_back({base + offset, std::vector<std::uint8_t>(bytes.begin() + 4, bytes.begin() + 4 + n)});
            break;
        case 0x01:
            ended = true;
            break;
        case 0x02:
            if (n != 2)
                return HEX_BAD_LENGTH;
            // The base holds for the data records that follow until another address record
            // replaces it. Segment 0x1000 gives 0x10000.
            base = (static_cast<std::uint32_t>(bytes[4]) << 8 | bytes[5]) << 4;
            break;
        case 0x04:
            if (n != 2)
                return HEX_BAD_LENGTH;
            // Upper half 0x0030 gives base 0x300000.
            base = (static_cast<std::uint32_t>(bytes[4]) << 8 | bytes[5]) << 16;
            break;
        default:
            break; // start addresses mean nothing to a boot loader
        }
    }
    if (!anyLine)
        return HEX_EMPTY;
    // A file cut off between two lines passes each line's check; only the missing end record shows
    // it.
    if (!ended)
        return HEX_NO_END_RECORD;
    // The caller's vector is assigned only after the whole text has passed.
    if (records)
        *records = std::move(found);
    return HEX_OK;
}

int ValidateHexText(std::string_view text)
{
    return ReadHexText(text, nullptr);
}

std::string ReadWholeFile(const std::filesystem::path& path)
{
    std::string text;
    readRegularFile(path, text, kMaxHexFileBytes);
    return text;
}

std::string HexFileUnusable(const std::filesystem::path& path)
{
    if (path.empty())
        return std::strerror(ENOENT);
    const FileRead usable = examineRegularFile(path, kMaxHexFileBytes);
    switch (usable.outcome)
    {
    case FileRead::Outcome::Read:
        return {};
    case FileRead::Outcome::Missing:
        return std::strerror(ENOENT);
    case FileRead::Outcome::Refused:
        break;
    }
    return usable.why;
}

int ReadHexFile(const std::filesystem::path& path, std::vector<HexDataRecord>* records)
{
    return ReadHexText(ReadWholeFile(path), records);
}

int ValidateHexFile(const std::filesystem::path& path)
{
    return ReadHexFile(path, nullptr);
}
} // namespace halvane::station
