#include "NodePacketFraming.h"

namespace
{
template <class Sum>
int judge(const std::uint8_t* bytes, std::size_t& position, std::size_t valid, std::vector<std::uint8_t>& output,
          Sum&& sumOf)
{
    if (position >= valid || valid - position < NodePacket::kHeaderSize)
        return PACKET_INCOMPLETE;
    const std::uint8_t* frame = bytes + position;
    if (frame[0] != PACKET_START_BYTE)
        return PACKET_NO_START;
    const std::size_t n = frame[NodePacket::kOffsetPayloadLength];
    const std::size_t length = n + NodePacket::kReceivedOverhead;
    if (valid - position < length)
        return PACKET_INCOMPLETE;
    // The sum runs over the bytes after the start byte up to the end of the payload.
    const std::uint16_t sum = sumOf(position + 1, position + 6 + n);
    const std::uint16_t stated = static_cast<std::uint16_t>(frame[8 + n] << 8 | frame[9 + n]);
    if (sum != stated)
        return PACKET_BAD_CHECKSUM;
    output.insert(output.end(), frame, frame + length);
    position += length;
    return PACKET_FOUND;
}
} // namespace

int ExtractNodePacket(const std::uint8_t* bytes, std::size_t& position, std::size_t valid,
                      std::vector<std::uint8_t>& output)
{
    return judge(bytes, position, valid, output,
                 [bytes](std::size_t from, std::size_t to)
                 {
                     std::uint16_t sum = 0;
                     for (std::size_t i = from; i < to; ++i)
                         sum = static_cast<std::uint16_t>(sum + bytes[i]);
                     return sum;
                 });
}

int ExtractNodePacket(const std::uint8_t* bytes, const std::uint16_t* prefix, std::size_t& position,
                      std::size_t valid, std::vector<std::uint8_t>& output)
{
    return judge(bytes, position, valid, output,
                 [prefix](std::size_t from, std::size_t to)
                 { return static_cast<std::uint16_t>(prefix[to] - prefix[from]); });
}
