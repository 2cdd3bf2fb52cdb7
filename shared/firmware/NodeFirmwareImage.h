#pragma once
// A node firmware image as the node's boot loader takes it from its paged memory. The PC does not read the Intel
// HEX records: each text line becomes its bytes (':' as 0x3A, then one byte per pair of digits), padded with 0xB5
// to a 22-byte line record; four line records make an 88-byte record, three records a 264-byte page, pages follow
// one another from the start page. The image ends with the end record ('!' and 87 bytes 0xB5): in the last page
// when that page holds less than one record of lines, else alone on the page two above the last data page.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvane
{
inline constexpr std::size_t kFirmwareLineRecordBytes = 22;
inline constexpr std::size_t kFirmwareRecordBytes = 88;
inline constexpr std::size_t kFirmwarePageBytes = 264;
inline constexpr int kFirmwareLinesPerPage = 12;
inline constexpr std::uint8_t kFirmwareLinePad = 0xB5;
inline constexpr std::uint8_t kFirmwarePagePad = 0xFF;
inline constexpr std::uint8_t kFirmwareEndMark = 0x21;
// The most data bytes a line may carry and still fit its 22-byte record.
inline constexpr int kMaxFirmwareLineDataBytes = 16;
// Page numbers are 16-bit words, on the wire and in the node's start-page word.
inline constexpr int kLastFirmwarePage = 0xFFFF;

using FirmwarePageBytes = std::array<std::uint8_t, kFirmwarePageBytes>;

struct NodeFirmwarePage
{
    int page = 0;
    FirmwarePageBytes bytes{};
    // The read position in the text once this page was filled, for the progress shown while it is written.
    std::size_t textPosition = 0;
};

struct NodeFirmwareLayout
{
    std::vector<NodeFirmwarePage> pages;
    // The page that takes the end record alone at offset 0, when the last data page had no room for it.
    std::optional<int> endRecordPage;
};

enum class FirmwareTextFault
{
    None,
    // A line ends inside a pair of hex digits.
    OddDigits,
    // A line too long for its 22-byte record (more than 16 data bytes): its page would never read back.
    LineTooLong,
    // The image runs past the last page number above its start page: a later page would wrap to page 0.
    PastLastPage,
};

struct FirmwareTextCheck
{
    FirmwareTextFault fault = FirmwareTextFault::None;
    int line = 0; // 1-based, of the first fault
};

// One text line (without its '\n') as a line record: ':' gives 0x3A, '\r' is skipped, any other character starts
// a pair; a hex digit first gives its value * 16, any other first character its own code; a hex digit second adds
// its value, any other nothing (modulo 256). Padded with 0xB5 to 22 bytes. False for a pair cut by the line's end.
bool ConvertFirmwareLine(std::string_view line, std::vector<std::uint8_t>& out);

// The first line that cannot go into the node's memory as it is, checked before anything is written. A last line
// without a line feed counts as a line.
FirmwareTextCheck CheckFirmwareText(std::string_view hex);

// Far above any node's whole memory as HEX text.
inline constexpr std::size_t kMaxFirmwareFileBytes = 32u << 20;
// The text of a raw HEX file the user picked; false when it is missing, unreadable, no regular file (a FIFO, a
// device) or larger than kMaxFirmwareFileBytes.
bool ReadFirmwareFile(const std::string& path, std::string& text);
// The words for the user; empty for a text without a fault.
std::string FirmwareTextFaultText(const FirmwareTextCheck& check);

// The pages of the image from the start page; the fault of CheckFirmwareText when there is one, or PastLastPage
// when a page would lie beyond kLastFirmwarePage (layout empty either way).
FirmwareTextCheck LayOutNodeFirmware(std::string_view hex, int startPage, NodeFirmwareLayout& layout);

// The 88-byte end record.
std::array<std::uint8_t, kFirmwareRecordBytes> FirmwareEndRecord();
} // namespace halvane
