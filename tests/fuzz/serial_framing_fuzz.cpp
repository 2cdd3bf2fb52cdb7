// ExtractNodePacket at every position of the input, and the reader's scan over
// the input cut into reads of varying sizes. Every frame handed out must be a
// whole frame with a right sum, and the scan must never keep more than one
// frame's worth of bytes.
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    for (std::size_t p = 0; p < size; ++p)
    {
        std::size_t position = p;
        std::vector<std::uint8_t> out;
        int result = ExtractNodePacket(data, position, size, out);
        if (result == PACKET_FOUND)
        {
            if (position <= p || position > size || out.size() != position - p)
                std::abort();
            checkFrame(out.data(), out.size());
        }
        else if (position != p || !out.empty() || result < 1 || result > 3)
            std::abort();
    }

    if (size < 1)
        return 0;
    // The first byte seeds the sizes of the reads.
    unsigned seed = data[0] | 1u;
    const std::uint8_t* rest = data + 1;
    std::size_t left = size - 1;
    halvane::serial::NodePacketScanner scanner;
    std::size_t delivered = 0;
    while (left > 0)
    {
        seed = seed * 1103515245u + 12345u;
        std::size_t chunk = 1 + (seed >> 16) % 300;
        if (chunk > left)
            chunk = left;
        if (chunk > scanner.freeBytes())
            std::abort();
        std::copy(rest, rest + chunk, scanner.freeSpace());
        scanner.commit(
            chunk,
            [&](const std::uint8_t* frame, std::size_t length)
            {
                checkFrame(frame, length);
                delivered += length;
            },
            [] { return true; });
        if (scanner.fill() >= 265)
            std::abort();
        rest += chunk;
        left -= chunk;
    }
    if (delivered > size)
        std::abort();
    return 0;
}
