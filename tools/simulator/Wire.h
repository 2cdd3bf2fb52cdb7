#pragma once
// Byte-level helpers of the base station's serial line: big-endian words,
// 16-bit sums, and the radio frames relayed to and from nodes.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace halvane::sim
{

using Bytes = std::vector<std::uint8_t>;

inline std::uint8_t high(std::uint16_t w)
{
    return static_cast<std::uint8_t>(w >> 8);
}
inline std::uint8_t low(std::uint16_t w)
{
    return static_cast<std::uint8_t>(w & 0xFF);
}
inline std::uint16_t word(std::uint8_t hi, std::uint8_t lo)
{
    return static_cast<std::uint16_t>(hi << 8 | lo);
}

// Sum of unsigned bytes, modulo 65536.
std::uint16_t sum16(std::span<const std::uint8_t> bytes);

// Frame start byte of a relayed radio packet.
constexpr std::uint8_t kFrameStart = 0xAA;
// Flags of frames from the PC: ordinary command, wake, stream start, stop.
constexpr std::uint8_t kFlagsCommand = 0x05;
constexpr std::uint8_t kFlagsWake = 0x06;
constexpr std::uint8_t kFlagsStreamStart = 0x0E;
constexpr std::uint8_t kFlagsStop = 0xFE;
// Flags of every frame a node sends.
constexpr std::uint8_t kFlagsFromNode = 0x07;
constexpr std::uint16_t kBroadcastAddress = 0xFFFF;

struct NodeFrame
{
    std::uint8_t flags = kFlagsCommand;
    std::uint8_t type = 0;
    std::uint16_t address = 0;
    Bytes payload; // at most 255 bytes
};

// PC to node: AA flags type addr(2) n payload sum(2); n + 8 bytes. The sum
// covers flags through payload. Throws std::length_error above 255 bytes.
Bytes encodeCommandFrame(const NodeFrame& frame);

// Node to PC: AA flags type addr(2) n payload nodeRssi baseRssi sum(2);
// n + 10 bytes, the RSSI bytes outside the sum.
Bytes encodeNodeFrame(const NodeFrame& frame, std::int8_t nodeRssi, std::int8_t baseRssi);

enum class FrameScan
{
    Found,
    NoStart,
    BadChecksum,
    Incomplete,
};

// Reads a PC-to-node frame at the front of `bytes`. On Found, `frame` holds
// it; `length` is the frame's size for Found and BadChecksum.
FrameScan scanCommandFrame(std::span<const std::uint8_t> bytes, NodeFrame& frame, std::size_t& length);

// Reads a node-to-PC frame (the n + 10 form) at the front of `bytes`.
FrameScan scanNodeFrame(std::span<const std::uint8_t> bytes, NodeFrame& frame, std::int8_t& nodeRssi,
                        std::int8_t& baseRssi, std::size_t& length);

} // namespace halvane::sim
