// ExtractNodePacket at every position of the input, and the reader's scan over
// the input cut into reads of varying sizes. Every frame handed out must be a
// whole frame with a right sum, and the scan must never keep more than one
// frame's worth of bytes.
//
// The reader's buffer of 300 KB is made once for the run: made for every input,
// the address sanitizer maps, poisons and quarantines it each time, and that
// alone held the target to a few hundred inputs a second. Each position is
// judged against sums of the target's own, taken once for the whole input, so
// that a position costs the same however long the frame it claims.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "NodePacketFraming.h"

namespace
{

void checkFrame(const std::uint8_t* frame, std::size_t length)
{
    if (length < 10 || frame[0] != 0xAA || length != frame[5] + 10u)
        std::abort();
    unsigned sum = 0;
    for (std::size_t i = 1; i < length - 4; ++i)
        sum += frame[i];
    if ((sum & 0xFFFF) != static_cast<unsigned>(frame[length - 2] << 8 | frame[length - 1]))
        std::abort();
}

// One reader for the whole run; each input's last read empties it.
halvane::serial::NodePacketScanner& scanner()
{
    static halvane::serial::NodePacketScanner* one = new halvane::serial::NodePacketScanner;
    return *one;
}

// Positions at which the summing variant is judged as well: a few, wherever they fall.
constexpr std::size_t kSummedPositions = 16;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // prefix[i]: the bytes before i, summed in 16 bits, as the reader keeps them.
    std::vector<std::uint16_t> prefix(size + 1, 0);
    // total[i]: the same in 32 bits, the target's own reckoning.
    std::vector<std::uint32_t> total(size + 1, 0);
    for (std::size_t i = 0; i < size; ++i)
    {
        prefix[i + 1] = static_cast<std::uint16_t>(prefix[i] + data[i]);
        total[i + 1] = total[i] + data[i];
    }
    std::vector<std::uint8_t> out;
    std::size_t summed = 0;
    for (std::size_t p = 0; p < size; ++p)
    {
        std::size_t position = p;
        out.clear();
        const int result = ExtractNodePacket(data, prefix.data(), position, size, out);
        const std::size_t left = size - p;
        const std::size_t length = left >= 6 ? data[p + 5] + 10u : 0;
        const bool whole = left >= 10 && length <= left;
        const bool rightSum = whole && ((total[p + length - 4] - total[p + 1]) & 0xFFFF) ==
                                           static_cast<std::uint32_t>(data[p + length - 2] << 8 | data[p + length - 1]);
        // Too short for a header is incomplete before the start byte is looked at.
        const int expected = left < NodePacket::kHeaderSize ? PACKET_INCOMPLETE
                             : data[p] != 0xAA              ? PACKET_NO_START
                             : !whole                       ? PACKET_INCOMPLETE
                             : rightSum                     ? PACKET_FOUND
                                                            : PACKET_BAD_CHECKSUM;
        if (result != expected)
            std::abort();
        if (result == PACKET_FOUND)
        {
            if (position != p + length || out.size() != length)
                std::abort();
            if (out[0] != 0xAA || out[length - 2] != data[p + length - 2])
                std::abort();
        }
        else if (position != p || !out.empty())
            std::abort();
        if (data[p] == 0xAA && summed < kSummedPositions)
        {
            ++summed;
            std::size_t again = p;
            std::vector<std::uint8_t> frame;
            if (ExtractNodePacket(data, again, size, frame) != result || again != position || frame != out)
                std::abort();
            if (result == PACKET_FOUND)
                checkFrame(frame.data(), frame.size());
        }
    }

    if (size < 1)
        return 0;
    // The first byte seeds the sizes of the reads.
    unsigned seed = data[0] | 1u;
    const std::uint8_t* rest = data + 1;
    std::size_t left = size - 1;
    halvane::serial::NodePacketScanner& reader = scanner();
    std::size_t delivered = 0;
    while (left > 0)
    {
        seed = seed * 1103515245u + 12345u;
        std::size_t chunk = 1 + (seed >> 16) % 300;
        if (chunk > left)
            chunk = left;
        if (chunk > reader.freeBytes())
            std::abort();
        std::copy(rest, rest + chunk, reader.freeSpace());
        reader.commit(
            chunk,
            [&](const std::uint8_t* frame, std::size_t length)
            {
                checkFrame(frame, length);
                delivered += length;
            },
            [] { return true; });
        if (reader.fill() >= 265)
            std::abort();
        rest += chunk;
        left -= chunk;
    }
    if (delivered > size)
        std::abort();
    // What an unfinished frame left is dropped, so that the next input starts as a new port would.
    reader.commit(
        0, [](const std::uint8_t*, std::size_t) {}, [] { return false; });
    if (reader.fill() != 0)
        std::abort();
    return 0;
}
