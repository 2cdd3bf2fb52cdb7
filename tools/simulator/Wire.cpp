/*
 * Builds and parses the radio frames that travel in both directions. The two encoders share one
 * header builder and the two scanners one parser, so the directions differ only in the two RSSI
 * bytes a node frame carries between payload and sum. A scanner looks only at the front of its
 * input and consumes nothing; the caller moves on by the reported length.
 */
#include "Wire.h"

#include <algorithm>
#include <stdexcept>

namespace halvane::sim
{

std::uint16_t sum16(std::span<const std::uint8_t> bytes)
{
    // The longest summed run, 260 bytes of 0xFF, gives 66300, which the cast below wraps to 764.
    std::uint32_t s = 0;
    for (std::uint8_t b : bytes)
        s += b;
    return static_cast<std::uint16_t>(s);
}

namespace
{
Bytes header(const NodeFrame& frame)
{
    // The length field is one byte, so a larger payload would be cut to its size modulo 256.
    if (frame.payload.size() > 255)
        throw std::length_error("radio frame payload above 255 bytes");
    Bytes out(6 + frame.payload.size());
    out[0] = kFrameStart;
    out[1] = frame.flags;
    out[2] = frame.type;
    out[3] = high(frame.address);
    out[4] = low(frame.address);
    out[5] = static_cast<std::uint8_t>(frame.payload.size());
    std::copy(frame.payload.begin(), frame.payload.end(), out.begin() + 6);
    return out;
}

void appendSum(Bytes& out, std::uint16_t s)
{
    out.push_back(high(s));
    out.push_back(low(s));
}

FrameScan scan(std::span<const std::uint8_t> bytes, std::size_t trailer, NodeFrame& frame, std::size_t& length)
{
    if (bytes.empty())
        return FrameScan::Incomplete;
    if (bytes[0] != kFrameStart)
        return FrameScan::NoStart;
    // Six bytes are needed before the payload length at index 5 can be trusted to exist.
    if (bytes.size() < 6)
        return FrameScan::Incomplete;
    const std::size_t n = bytes[5];
    // Six header bytes, payload, trailer and two sum bytes: with n = 3 and a trailer of 2, length
    // is 13 and the sum sits at 11 and 12.
    length = n + 8 + trailer;
    if (bytes.size() < length)
        return FrameScan::Incomplete;
    const std::uint16_t expected = sum16(bytes.subspan(1, 5 + n));
    const std::size_t at = 6 + n + trailer;
    if (word(bytes[at], bytes[at + 1]) != expected)
        return FrameScan::BadChecksum;
    // The frame is written only once the sum matches, so any other result leaves it untouched.
    frame.flags = bytes[1];
    frame.type = bytes[2];
    frame.address = word(bytes[3], bytes[4]);
    frame.payload.assign(bytes.begin() + 6, bytes.begin() + 6 + static_cast<std::ptrdiff_t>(n));
    return FrameScan::Found;
}
} // namespace

Bytes encodeCommandFrame(const NodeFrame& frame)
{
    Bytes out = header(frame);
    appendSum(out, sum16(std::span(out).subspan(1)));
    return out;
}

Bytes encodeNodeFrame(const NodeFrame& frame, std::int8_t nodeRssi, std::int8_t baseRssi)
{
    Bytes out = header(frame);
    // Taken before the RSSI bytes are appended, because the scanner stops summing at the payload's
    // end.
    const std::uint16_t s = sum16(std::span(out).subspan(1));
    out.push_back(static_cast<std::uint8_t>(nodeRssi));
    out.push_back(static_cast<std::uint8_t>(baseRssi));
    appendSum(out, s);
    return out;
}

FrameScan scanCommandFrame(std::span<const std::uint8_t> bytes, NodeFrame& frame, std::size_t& length)
{
    return scan(bytes, 0, frame, length);
}

FrameScan scanNodeFrame(std::span<const std::uint8_t> bytes, NodeFrame& frame, std::int8_t& nodeRssi,
                        std::int8_t& baseRssi, std::size_t& length)
{
    FrameScan r = scan(bytes, 2, frame, length);
    if (r == FrameScan::Found)
    {
        // Found guarantees that the whole frame is present, so both indexes are in range.
        const std::size_t n = frame.payload.size();
        nodeRssi = static_cast<std::int8_t>(bytes[6 + n]);
        baseRssi = static_cast<std::int8_t>(bytes[7 + n]);
    }
    return r;
}

} // namespace halvane::sim
