#pragma once
// Intel HEX text as the boot loaders take it: the whole file is checked before any byte of it is used, and data
// records come out with their full linear address (type 04 gives the upper 16 bits, type 02 a segment base of
// 16-byte paragraphs, as objcopy writes for 0x10000..0xFFFFF).
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace halvane::station
{
enum : int
{
    HEX_OK = 1,
    HEX_EMPTY = -1,
    HEX_BAD_CHECKSUM = -3,
    HEX_NOT_A_RECORD = -4,
    HEX_NO_END_RECORD = -5,
    // A record whose characters do not match its byte count, or an address record of the wrong size.
    HEX_BAD_LENGTH = -6,
};

struct HexDataRecord
{
    std::uint32_t address = 0; // linear
    std::vector<std::uint8_t> data;
};

// HEX_OK with the data records in file order, or the first fault found (records then empty).
int ReadHexText(std::string_view text, std::vector<HexDataRecord>* records);
int ValidateHexText(std::string_view text);
// HEX_EMPTY as well for a file that cannot be read.
int ReadHexFile(const std::filesystem::path& path, std::vector<HexDataRecord>* records);
int ValidateHexFile(const std::filesystem::path& path);

// Far above the largest image a boot loader takes (a whole flash as HEX text is a few MB at most).
inline constexpr std::size_t kMaxHexFileBytes = 32u << 20;

// The file's bytes; empty when it cannot be read, is no regular file (a FIFO, a device) or is larger than
// kMaxHexFileBytes.
std::string ReadWholeFile(const std::filesystem::path& path);
// Empty when the file may be read as a HEX file; else the reason for the user, without waiting on a FIFO.
std::string HexFileUnusable(const std::filesystem::path& path);
} // namespace halvane::station
