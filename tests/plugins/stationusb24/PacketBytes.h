#pragma once
// Test-side framing of packets from a node: header and payload as written out, then the two RSSI bytes and the
// 16-bit sum of bytes 1 to 5 + n.
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace halvane::test
{
using Bytes = std::vector<std::uint8_t>;

inline constexpr std::int8_t kNodeRssi = -40;
inline constexpr std::int8_t kBaseRssi = -42;

inline Bytes fromNode(std::uint8_t flags, std::uint8_t type, std::uint16_t address, Bytes payload)
{
    Bytes b = {0xAA, flags, type, std::uint8_t(address >> 8), std::uint8_t(address), std::uint8_t(payload.size())};
    for (std::uint8_t v : payload)
        b.push_back(v);
    std::uint16_t sum = 0;
    for (std::size_t i = 1; i < b.size(); ++i)
        sum = std::uint16_t(sum + b[i]);
    b.push_back(std::uint8_t(kNodeRssi));
    b.push_back(std::uint8_t(kBaseRssi));
    b.push_back(std::uint8_t(sum >> 8));
    b.push_back(std::uint8_t(sum));
    return b;
}

inline Bytes ldc(std::uint8_t type, Bytes payload)
{
    return fromNode(0x07, type, 0x0123, std::move(payload));
}
} // namespace halvane::test
