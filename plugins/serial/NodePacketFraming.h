#pragma once
// Finding NodePacket frames in the byte stream of a port. Plain code with no
// Qt and no shared library, so the fuzz target compiles it on its own.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "model/NodePacket.h"

enum : int
{
    PACKET_FOUND = 0,
    PACKET_NO_START = 1,
    PACKET_BAD_CHECKSUM = 2,
    PACKET_INCOMPLETE = 3,
};

// Judges the frame a received byte stream holds at `position` (of `valid`
// bytes). On PACKET_FOUND the whole frame (n+10 bytes) is appended to
// `output` and `position` moves behind it; otherwise `position` is unchanged.
int ExtractNodePacket(const std::uint8_t* bytes, std::size_t& position, std::size_t valid,
                      std::vector<std::uint8_t>& output);
// The same judgement with the checksum taken from running sums: prefix[i] is the 16-bit sum of bytes[0..i-1], so
// each candidate costs the same however long the frame it claims.
int ExtractNodePacket(const std::uint8_t* bytes, const std::uint16_t* prefix, std::size_t& position,
                      std::size_t valid, std::vector<std::uint8_t>& output);

namespace halvane::serial
{
// What the frame at `position` is, without taking it: on PACKET_FOUND, `length` is the frame's. `sumOf(from, to)`
// is the 16-bit sum of bytes[from..to-1]. In line, since the scan asks it at every start byte.
template <class Sum>
inline int JudgeNodePacket(const std::uint8_t* bytes, std::size_t position, std::size_t valid, std::size_t& length,
                           Sum&& sumOf)
{
    if (position >= valid || valid - position < NodePacket::kHeaderSize)
        return PACKET_INCOMPLETE;
    const std::uint8_t* frame = bytes + position;
    if (frame[0] != PACKET_START_BYTE)
        return PACKET_NO_START;
    const std::size_t n = frame[NodePacket::kOffsetPayloadLength];
    length = n + NodePacket::kReceivedOverhead;
    if (valid - position < length)
        return PACKET_INCOMPLETE;
    // The sum runs over the bytes after the start byte up to the end of the payload.
    const auto sum = static_cast<std::uint16_t>(sumOf(position + 1, position + 6 + n));
    const auto stated = static_cast<std::uint16_t>(frame[8 + n] << 8 | frame[9 + n]);
    return sum == stated ? PACKET_FOUND : PACKET_BAD_CHECKSUM;
}

// The same with the sums taken from running sums (see ExtractNodePacket).
inline int JudgeNodePacket(const std::uint8_t* bytes, const std::uint16_t* prefix, std::size_t position,
                           std::size_t valid, std::size_t& length)
{
    return JudgeNodePacket(bytes, position, valid, length, [prefix](std::size_t from, std::size_t to)
                           { return static_cast<std::uint16_t>(prefix[to] - prefix[from]); });
}

// The reader's receive buffer and its scan. Bytes are read into freeSpace();
// commit() then offers every checksum-valid frame, skipping bytes that start
// none, and keeps a frame that has not fully arrived at the front for the
// next read.
class NodePacketScanner
{
  public:
    static constexpr std::size_t kBufferSize = 102400;

    NodePacketScanner() : m_buffer(kBufferSize, 0), m_prefix(kBufferSize + 1, 0) {}

    std::uint8_t* freeSpace() { return m_buffer.data() + m_fill; }
    std::size_t freeBytes() const { return kBufferSize - m_fill; }
    std::size_t fill() const { return m_fill; }

    // `offer(const std::uint8_t* frame, std::size_t length)` is called for
    // each frame in stream order; `running()` false ends the scan early and
    // drops what is left.
    template <class Offer, class Running> void commit(std::size_t count, Offer&& offer, Running&& running)
    {
        const std::uint8_t* bytes = m_buffer.data();
        // Each byte enters the running sums once; a candidate frame is then judged without summing its bytes
        // again, so input full of start bytes costs no more than any other.
        for (std::size_t i = m_fill; i < m_fill + count; ++i)
            m_prefix[i + 1] = static_cast<std::uint16_t>(m_prefix[i] + bytes[i]);
        m_fill += count;
        std::size_t position = 0;
        while (position < m_fill && running())
        {
            if (bytes[position] != PACKET_START_BYTE)
            {
                const void* next = std::memchr(bytes + position, PACKET_START_BYTE, m_fill - position);
                position = next ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(next) - bytes) : m_fill;
                continue;
            }
            std::size_t length = 0;
            switch (JudgeNodePacket(bytes, m_prefix.data(), position, m_fill, length))
            {
            case PACKET_FOUND:
                // From the buffer itself: nothing moves it before the next frame is judged.
                offer(bytes + position, length);
                position += length;
                break;
            case PACKET_INCOMPLETE:
                // Differences of the running sums do not change when both move together.
                std::memmove(m_buffer.data(), bytes + position, m_fill - position);
                std::memmove(m_prefix.data(), m_prefix.data() + position,
                             (m_fill - position + 1) * sizeof(std::uint16_t));
                m_fill -= position;
                return;
            default:
                ++position;
                break;
            }
        }
        m_fill = 0;
        m_prefix[0] = 0;
    }

  private:
    std::vector<std::uint8_t> m_buffer;
    std::vector<std::uint16_t> m_prefix;
    std::size_t m_fill = 0;
};

} // namespace halvane::serial
