/*
 * Judges the frame at a position through JudgeNodePacket and hands the verdict to take, which
 * alone changes the caller's position and output. The overloads differ in the source of the
 * checksum: the first adds up the frame's bytes, the second subtracts two running sums.
 */
#include "NodePacketFraming.h"

namespace
{
int take(int result, const std::uint8_t* bytes, std::size_t& position, std::size_t length,
         std::vector<std::uint8_t>& output)
{
    if (result == PACKET_FOUND)
    {
        output.insert(output.end(), bytes + position, bytes + position + length);
        position += length;
    }
    return result;
}
} // namespace

int ExtractNodePacket(const std::uint8_t* bytes, std::size_t& position, std::size_t valid,
                      std::vector<std::uint8_t>& output)
{
    std::size_t length = 0;
    // Kept apart from the call to take, because the judgement fills in length, which take receives
    // by value.
    const int result = halvane::serial::JudgeNodePacket(bytes, position, valid, length,
                                                        [bytes](std::size_t from, std::size_t to)
                                                        {
                                                            // Wraps at 65536, so it equals the difference of two
                                                            // 16-bit running sums.
                                                            std::uint16_t sum = 0;
                                                            for (std::size_t i = from; i < to; ++i)
                                                                sum = static_cast<std::uint16_t>(sum + bytes[i]);
                                                            return sum;
                                                        });
    return take(result, bytes, position, length, output);
}

int ExtractNodePacket(const std::uint8_t* bytes, const std::uint16_t* prefix, std::size_t& position,
                      std::size_t valid, std::vector<std::uint8_t>& output)
{
    std::size_t length = 0;
    return take(halvane::serial::JudgeNodePacket(bytes, prefix, position, valid, length), bytes, position, length,
                output);
}
