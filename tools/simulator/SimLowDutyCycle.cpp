/*
 * Produces the packets of a node that sends samples unasked, and paces them. SamplingNode counts
 * packets from 0 and hands that count as the tick to sampledPacket, which derives header,
 * counters, times and values from the tick and the stream settings alone, so the same tick gives
 * the same bytes. Nothing is sent before start(); after that, tick() sends what has come due and
 * nextTick() tells when to call again. The mutex guards the due time, while the running flag and
 * the count are atomic and can be read without it.
 */
#include "SimLowDutyCycle.h"

#include <bit>
#include <bitset>

namespace halvane::sim
{
namespace
{
void put16(Bytes& b, std::uint16_t v)
{
    b.push_back(high(v));
    b.push_back(low(v));
}

void put32(Bytes& b, std::uint32_t v)
{
    put16(b, static_cast<std::uint16_t>(v >> 16));
    put16(b, static_cast<std::uint16_t>(v));
}

// Channel numbers from 1, in ascending order; bits at or above the limit are ignored. Mask 0x0005
// gives 1 and 3.
std::vector<int> channelsOf(std::uint16_t mask, int limit)
{
    std::vector<int> channels;
    for (int k = 0; k < limit; ++k)
        if (mask & (1u << k))
            channels.push_back(k + 1);
    return channels;
}

// A value as the node puts it on the air: data type 1 is sent shifted left by one.
void putValue(Bytes& b, std::uint8_t dataType, std::uint32_t sweep, int channel)
{
    // The shift loses nothing because sampleWord never exceeds 0x7FFF.
    if (dataType == 2)
        put32(b, std::bit_cast<std::uint32_t>(sampleFloat(sweep, channel)));
    else if (dataType == 1)
        put16(b, static_cast<std::uint16_t>(sampleWord(sweep, channel) << 1));
    else
        put16(b, sampleWord(sweep, channel));
}

void putTime(Bytes& b, const SampledStream& s, std::uint32_t tick)
{
    // Added up in 64 bits as nanoseconds, then split, so that a carry reaches the seconds. With
    // the default stream, tick 1500 is 1.5 s later: 1700000001 s and 500000000 ns.
    const std::uint64_t ns = std::uint64_t(s.utcSeconds) * 1000000000ull + s.nanoseconds +
                             std::uint64_t(tick) * s.sweepsPerPacket * s.sweepNanoseconds;
    put32(b, static_cast<std::uint32_t>(ns / 1000000000ull));
    put32(b, static_cast<std::uint32_t>(ns % 1000000000ull));
}
} // namespace

// Steps of 16 leave the low four bits to channels 1 to 15; channel 16 carries into the next step.
// Sweep 3, channel 2 gives 50, and the values repeat after 2048 sweeps.
std::uint16_t sampleWord(std::uint32_t sweep, int channel)
{
    return static_cast<std::uint16_t>((sweep * 16u + static_cast<std::uint32_t>(channel)) & 0x7FFF);
}

// Eighths and the wrap at 10000 keep the value exact in a float, so a test can compare for
// equality: sweep 10003, channel 3 gives 3.375.
float sampleFloat(std::uint32_t sweep, int channel)
{
    return static_cast<float>(sweep % 10000) + static_cast<float>(channel) / 8.0f;
}

Bytes sampledPacket(std::uint16_t address, const SampledStream& s, std::uint32_t tick)
{
    NodeFrame f;
    f.flags = kFlagsFromNode;
    f.type = s.type;
    f.address = address;
    Bytes& p = f.payload;
    const std::uint32_t first = tick * static_cast<std::uint32_t>(s.sweepsPerPacket);
    // A packet of several sweeps is stamped with the count of its first sweep: the next packet goes on from there.
    const bool severalSweeps = s.type != 0x04 && s.type != 0x14 && s.type != 0x09 && s.type != 0x11;
    // With 4 sweeps per packet, tick 3 is stamped 12 and tick 4 is stamped 16. The field wraps at
    // 65536.
    const std::uint16_t tick16 = static_cast<std::uint16_t>(severalSweeps ? first : tick);
    switch (s.type)
    {
    case 0x04:
    case 0x0C:
    case 0x0D:
    case 0x0A:
    {
        p = {s.header, static_cast<std::uint8_t>(s.channelMask), s.rateCode, s.dataType};
        put16(p, tick16);
        if (s.type == 0x0A)
            putTime(p, s, tick);
        // Type 0x04 carries one sweep whatever sweepsPerPacket says, so its values follow tick
        // rather than first.
        const int sweeps = s.type == 0x04 ? 1 : s.sweepsPerPacket;
        for (int d = 0; d < sweeps; ++d)
            for (int c : channelsOf(s.channelMask, 8))
                putValue(p, s.dataType, (s.type == 0x04 ? tick : first) + d, c);
        break;
    }
    case 0x14:
    case 0x1D:
    case 0x1A:
    {
        put16(p, s.channelMask);
        p.push_back(s.rateCode);
        // The packets of several sweeps share this byte between header (high four bits) and data
        // type: 2 and 3 give 0x23.
        p.push_back(static_cast<std::uint8_t>(s.type == 0x14 ? s.dataType : (s.header << 4 | s.dataType)));
        put16(p, tick16);
        if (s.type == 0x1A)
            putTime(p, s, tick);
        const int sweeps = s.type == 0x14 ? 1 : s.sweepsPerPacket;
        for (int d = 0; d < sweeps; ++d)
            for (int c : channelsOf(s.channelMask, 16))
                putValue(p, s.dataType, (s.type == 0x14 ? tick : first) + d, c);
        break;
    }
    case 0x09:
        // The default header 2 goes out as 1 here, other values unchanged. The tick is sent in
        // full 32 bits and the values are floats whatever dataType says.
        p = {s.header == 2 ? std::uint8_t(1) : s.header, static_cast<std::uint8_t>(s.channelMask), 0};
        put32(p, tick);
        for (int c : channelsOf(s.channelMask, 8))
            put32(p, std::bit_cast<std::uint32_t>(sampleFloat(tick, c)));
        break;
    case 0x0E:
    {
        p = {0, static_cast<std::uint8_t>(s.channelMask)};
        put16(p, tick16);
        putTime(p, s, tick);
        for (int e = 0; e < s.sweepsPerPacket; ++e)
        {
            // Offsets count from the packet's time and start at one step, not 0: 32, 64, 96 with
            // the default.
            put16(p, static_cast<std::uint16_t>((e + 1) * s.offsetStep));
            put16(p, static_cast<std::uint16_t>(sampleWord(first + e, 0) & 0xFF));
        }
        break;
    }
    case 0x0F:
    {
        put16(p, s.channelMask & 0x0F);
        p.push_back(s.dataType);
        put16(p, tick16);
        putTime(p, s, tick);
        for (int d = 0; d < s.sweepsPerPacket; ++d)
        {
            put16(p, static_cast<std::uint16_t>((d + 1) * s.offsetStep));
            put16(p, s.channelMask & 0x0F); // every active channel valid
            for (int c : channelsOf(s.channelMask, 4))
                putValue(p, s.dataType, first + d, c);
        }
        break;
    }
    case 0x11:
        p = {0};
        put16(p, tick16);
        // One item of each known type: uptime counters, seconds, a percentage.
        p.insert(p.end(), {11, 1});
        // An item's first byte counts the bytes after it, type included: 1 + 4 + 4 + 2 = 11 here.
        // Change both together.
        put32(p, tick);
        put32(p, tick * 2);
        put16(p, tick16);
        p.insert(p.end(), {5, 2});
        put32(p, tick * 60);
        p.insert(p.end(), {2, 3, static_cast<std::uint8_t>(tick % 101)});
        break;
    default:
        break;
    }
    return encodeNodeFrame(f, s.nodeRssi, s.baseRssi);
}

// A rate of zero or less falls back to one packet a second; 4 gives an interval of 250 ms.
SamplingNode::SamplingNode(std::uint16_t address, SampledStream stream, double packetsPerSecond, std::uint32_t limit)
    : address_(address), stream_(stream),
      interval_(
          std::chrono::nanoseconds(static_cast<std::int64_t>(1e9 / (packetsPerSecond > 0 ? packetsPerSecond : 1)))),
      limit_(limit)
{
}

void SamplingNode::start()
{
    std::lock_guard lock(mutex_);
    // The first packet is due at once. The count is kept, so a restarted stream goes on with the
    // next tick, and one that had reached its limit ends again without sending.
    next_ = std::chrono::steady_clock::now();
    running_ = true;
    if (link_)
        link_->retimed();
}

std::chrono::steady_clock::time_point SamplingNode::nextTick() const
{
    std::lock_guard lock(mutex_);
    return running_ ? next_ : std::chrono::steady_clock::time_point::max();
}

void SamplingNode::stop()
{
    running_ = false;
}

void SamplingNode::tick()
{
    if (!running_ || !link_)
        return;
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    // Catches up on missed packets: 250 ms after the first was due, a 100 ms interval sends three.
    // The due time advances by whole intervals rather than from now, so delays do not lower the
    // average rate. Checking the flag on each pass lets stop() end a long backlog.
    while (running_ && now >= next_)
    {
        if (limit_ != 0 && sent_ >= limit_)
        {
            running_ = false;
            break;
        }
        link_->sendRaw(sampledPacket(address_, stream_, sent_));
        ++sent_;
        next_ += interval_;
    }
}
} // namespace halvane::sim
