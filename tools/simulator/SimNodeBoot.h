#pragma once
// The simulated node's boot loader: at a restart with the boot flag (word 232) set to 1 it reads the firmware image
// from its paged memory, from the start page in word 230, and installs it or refuses it with a verdict.
//
// Choices of this simulator where the wire leaves one open:
// - Each page is twelve 22-byte line slots. A slot starting with ':' is a line: count, two address bytes, type, the
//   data and a checksum that makes the bytes after ':' sum to 0. A slot of 0xB5 skips to the next 88-byte record,
//   one of 0xFF to the next page; a page never written is skipped, two in a row end the image (incomplete).
// - '!' at a slot ends the image. It is installed when there was an end-of-file record (type 01) before it and at
//   least one data record; record types 02 and 04 set the upper address bits, others are passed over.
// - The installed firmware reports the version held in its first two program bytes (address 0: major, 1: minor).
// - Verdicts in the low byte of word 232 after the restart: 0 installed, 7 incomplete image (no end-of-file record
//   or no end), 8 a line checksum or length that does not fit its slot, 9 no data record.
#include <cstdint>
#include <map>
#include <optional>

#include "Wire.h"

namespace halvane::sim
{
enum : std::uint8_t
{
    kBootInstalled = 0,
    kBootIncomplete = 7,
    kBootBadChecksum = 8,
    kBootNoHex = 9,
};

struct NodeBootResult
{
    std::uint8_t verdict = kBootNoHex;
    std::optional<std::uint16_t> version; // when installed: major << 8 | minor
    std::map<std::uint32_t, std::uint8_t> program; // the bytes the image gives, by address
};

NodeBootResult BootNodeImage(const std::map<std::uint16_t, Bytes>& memory, std::uint16_t startPage);
} // namespace halvane::sim
