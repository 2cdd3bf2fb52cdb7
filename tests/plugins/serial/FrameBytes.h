#pragma once
// Builds received NodePacket frames byte by byte for tests.
#include <cstdint>
#include <vector>

namespace halvane::test
{
using Bytes = std::vector<std::uint8_t>;

inline Bytes receivedFrame(std::uint16_t node, const Bytes& payload, std::uint8_t type = 0x1A,
                           std::uint8_t flags = 0x07)
{
    // Reserved whole: growing the vector in the insert below makes g++ 12 warn of a copy out of bounds.
    Bytes frame;
    frame.reserve(payload.size() + 10);
    frame.push_back(0xAA);
    frame.push_back(flags);
    frame.push_back(type);
    frame.push_back(static_cast<std::uint8_t>(node >> 8));
    frame.push_back(static_cast<std::uint8_t>(node));
    frame.push_back(static_cast<std::uint8_t>(payload.size()));
    frame.insert(frame.end(), payload.begin(), payload.end());
    unsigned sum = 0;
    for (std::size_t i = 1; i < frame.size(); ++i)
        sum += frame[i];
    frame.push_back(0xC4); // node RSSI
    frame.push_back(0xBE); // base RSSI
    frame.push_back(static_cast<std::uint8_t>(sum >> 8));
    frame.push_back(static_cast<std::uint8_t>(sum));
    return frame;
}

inline Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
} // namespace halvane::test
