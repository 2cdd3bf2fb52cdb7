#include "NodePacketFraming.h"

int ExtractNodePacket(const std::uint8_t* bytes, std::size_t& position, std::size_t valid,
                      std::vector<std::uint8_t>& output)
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
    std::uint16_t sum = 0;
    for (std::size_t i = 1; i <= 5 + n; ++i)
        sum = static_cast<std::uint16_t>(sum + frame[i]);
    const std::uint16_t stated = static_cast<std::uint16_t>(frame[8 + n] << 8 | frame[9 + n]);
    if (sum != stated)
        return PACKET_BAD_CHECKSUM;
    output.insert(output.end(), frame, frame + length);
    position += length;
    return PACKET_FOUND;
}
