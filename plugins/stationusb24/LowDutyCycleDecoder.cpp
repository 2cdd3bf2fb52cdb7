/*
 * Checks a raw packet and unpacks its payload into one reused sweep record, which goes to the sink
 * once per sweep. Inspect settles framing, checksum and payload arithmetic, so the sweep decoders
 * index the payload without length checks of their own. Decode then dispatches on the type Inspect
 * stored, which can differ from the byte in the packet. Both steps read the common fields through
 * readLayout and so agree on mask, value size and channel count. Repeat and order checks rest on
 * the caller's NodeState, which must be the same object for successive packets of one node.
 */
#include "LowDutyCycleDecoder.h"

#include <bit>
#include <cstring>
#include <limits>

namespace halvane::ldc
{
namespace
{

// Bytes 0 to 5 come first: type at 2, node address at 3 and 4, payload length at 5. Behind the
// payload lie two RSSI bytes and the two checksum bytes.
constexpr int kPayloadOffset = 6;

std::uint16_t be16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

std::uint32_t be32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | std::uint32_t(p[3]);
}

float beFloat(const std::uint8_t* p)
{
    return std::bit_cast<float>(be32(p));
}

// Wide packets leave four bits for the type and the others a whole byte, so values up to 255
// arrive here; 1, 2, 3, 5, 6 and 7 pass. Later code relies on this check, because bytesPerValue
// takes anything but 2 for a two-byte value.
bool validDataType(unsigned type)
{
    return type >= 1 && type <= 7 && type != 4;
}

int bytesPerValue(unsigned type)
{
    return type == 2 ? 4 : 2;
}

float quietNaN()
{
    return std::numeric_limits<float>::quiet_NaN();
}

// A value of the 16-bit data types: 1 is sent shifted left by one.
std::int32_t wordValue(const std::uint8_t* p, unsigned type)
{
    // Both results start from an unsigned word, so 0xFFFF reads as 65535 and not as -1; with type
    // 1 a sent 200 becomes 100.
    std::uint16_t v = be16(p);
    return type == 1 ? std::int32_t(v >> 1) : std::int32_t(v);
}

std::uint64_t packetTime(const std::uint8_t* p)
{
    return std::uint64_t(be32(p)) * 1000000000ull + be32(p + 4);
}

// Offsets count 1/32768 s.
std::uint64_t offsetNanoseconds(std::uint16_t offset)
{
    // Multiplying before the shift keeps the fraction: 16384 gives 500000000 ns. The largest
    // offset, 65535, stays just under two seconds.
    return (std::uint64_t(offset) * 1000000000ull) >> 15;
}

// The fields common to the parsers, read once by Inspect and again by Decode from the same bytes.
struct Layout
{
    std::uint8_t header = 0;
    std::uint16_t mask = 0;
    std::uint8_t rate = 0;
    unsigned dataType = 0;
    // Number of bits set in mask; the size checks divide by it, so zero has to be refused first.
    int channels = 0;
};

// Reads at most the first four payload bytes, so fixedPayload must have been satisfied before.
// Fields a packet type does not carry stay zero.
Layout readLayout(std::uint8_t type, const std::uint8_t* pl)
{
    Layout l;
    switch (type)
    {
    case PACKET_TYPE_SWEEP:
    case PACKET_TYPE_BUFFERED_SWEEPS:
    case PACKET_TYPE_BUFFERED_SWEEPS_2:
    case PACKET_TYPE_SYNC_SWEEPS:
        l.header = pl[0];
        l.mask = pl[1];
        l.rate = pl[2];
        l.dataType = pl[3];
        break;
    case PACKET_TYPE_SWEEP_WIDE:
        l.header = pl[0];
        l.mask = be16(pl);
        l.rate = pl[2];
        l.dataType = pl[3] & 0x0F;
        break;
    case PACKET_TYPE_SYNC_SWEEPS_WIDE:
    case PACKET_TYPE_BUFFERED_SWEEPS_WIDE:
        l.header = pl[3] >> 4;
        l.mask = be16(pl);
        l.rate = pl[2];
        l.dataType = pl[3] & 0x0F;
        break;
    case PACKET_TYPE_FLOAT_SWEEP:
        l.header = pl[0];
        l.mask = pl[1];
        l.dataType = 2;
        break;
    case PACKET_TYPE_EVENTS:
        l.mask = pl[1];
        l.dataType = 3;
        break;
    case PACKET_TYPE_TIMESTAMPED_SWEEPS:
        // Each of the four bits stands for a flag and a value in the delivered record, see
        // decodeTimestamped.
        l.mask = be16(pl) & 0x0F;
        l.dataType = pl[2];
        break;
    default:
        break;
    }
    l.channels = std::popcount(static_cast<unsigned>(l.mask));
    return l;
}

// The smallest payload whose fixed fields can be read.
int fixedPayload(std::uint8_t type)
{
    switch (type)
    {
    case PACKET_TYPE_SWEEP:
    case PACKET_TYPE_SWEEP_WIDE:
    case PACKET_TYPE_BUFFERED_SWEEPS:
    case PACKET_TYPE_BUFFERED_SWEEPS_2:
    case PACKET_TYPE_BUFFERED_SWEEPS_WIDE:
        return 6;
    case PACKET_TYPE_FLOAT_SWEEP:
        return 7;
    case PACKET_TYPE_SYNC_SWEEPS:
    case PACKET_TYPE_SYNC_SWEEPS_WIDE:
        return 4; // the time fields are read only once a payload beyond them is known to be there
    case PACKET_TYPE_EVENTS:
        return 2;
    case PACKET_TYPE_TIMESTAMPED_SWEEPS:
        return 13;
    case PACKET_TYPE_DIAGNOSTIC:
        return 3;
    default:
        return 0;
    }
}

// Walks the sweeps of a 0x0F packet without delivering: every sweep header and value must lie inside the payload.
bool timestampedSweepsFit(const std::uint8_t* pl, int n, const Layout& l)
{
    // The loop must move exactly as the one in decodeTimestamped does, since that one reads
    // without checking. With mask 0x03, type 2 and a valid word of 0x01 a sweep takes 4 + 4 bytes,
    // so a payload of 21 holds one: pos goes 13, 17, 21. A payload of just the 13 fixed bytes
    // passes with no sweep at all.
    const int size = bytesPerValue(l.dataType);
    int pos = 13;
    while (pos < n - 4)
    {
        std::uint16_t valid = be16(pl + pos + 2);
        pos += 4;
        for (int k = 0; k < 4; ++k)
        {
            // A channel has bytes in the payload only when it is both active and marked valid in
            // this sweep.
            if (!(l.mask & (1u << k)) || !(valid & (1u << k)))
                continue;
            if (pos + size > n)
                return false;
            pos += size;
        }
    }
    return true;
}

// Returns the first reason that applies, so the order of the tests decides which one the caller
// gets. Single and buffered packets are refused silently; synchronized, event and timestamped ones
// name the reason.
Reject checkLayout(std::uint8_t type, const std::uint8_t* pl, int n)
{
    if (n < fixedPayload(type))
        return type == PACKET_TYPE_SWEEP || type == PACKET_TYPE_SWEEP_WIDE || type == PACKET_TYPE_FLOAT_SWEEP ||
                       type == PACKET_TYPE_BUFFERED_SWEEPS || type == PACKET_TYPE_BUFFERED_SWEEPS_2 ||
                       type == PACKET_TYPE_BUFFERED_SWEEPS_WIDE
                   ? Reject::Silent
                   : Reject::BadLength;
    const Layout l = readLayout(type, pl);
    switch (type)
    {
    case PACKET_TYPE_SWEEP:
    case PACKET_TYPE_SWEEP_WIDE:
        if (type == PACKET_TYPE_SWEEP && l.header != 2)
            return Reject::Silent;
        if (l.channels == 0 || !validDataType(l.dataType) || n != 6 + l.channels * bytesPerValue(l.dataType))
            return Reject::Silent;
        return Reject::None;
    case PACKET_TYPE_FLOAT_SWEEP:
        if (l.channels == 0 || n != 7 + 4 * l.channels)
            return Reject::Silent;
        return Reject::None;
    case PACKET_TYPE_BUFFERED_SWEEPS:
    case PACKET_TYPE_BUFFERED_SWEEPS_2:
    case PACKET_TYPE_BUFFERED_SWEEPS_WIDE:
        // The tests for channels and data type stand before the modulo because a mask of zero
        // would make the divisor zero. Two channels of type 2 fill eight bytes a sweep, so a
        // payload of 22 holds two sweeps.
        if (l.channels == 0 || !validDataType(l.dataType) || n <= 6 ||
            (n - 6) % (l.channels * bytesPerValue(l.dataType)) != 0)
            return Reject::Silent;
        return Reject::None;
    case PACKET_TYPE_SYNC_SWEEPS:
    case PACKET_TYPE_SYNC_SWEEPS_WIDE:
        if (l.channels == 0)
            return Reject::NoActiveChannels;
        if (!validDataType(l.dataType))
            return Reject::BadDataType;
        if (n <= 14)
            return Reject::NoPayload;
        if ((n - 14) % (l.channels * bytesPerValue(l.dataType)) != 0)
            return Reject::PayloadChannelsMismatch;
        return Reject::None;
    case PACKET_TYPE_EVENTS:
        if (l.channels == 0)
            return Reject::NoActiveChannels;
        // Four fixed bytes and eight of time make 12, and each event takes four more: below 12 the
        // length is wrong, from 12 to 15 there is no event.
        if (n < 12 + 4)
            return n < 12 ? Reject::BadLength : Reject::NoEvents;
        if ((n - 12) % 4 != 0)
            return Reject::PayloadEventsMismatch;
        return Reject::None;
    case PACKET_TYPE_TIMESTAMPED_SWEEPS:
        if (!validDataType(l.dataType))
            return Reject::BadDataType;
        if (l.channels == 0)
            return Reject::NoActiveChannels;
        if (!timestampedSweepsFit(pl, n, l))
            return Reject::BadLength;
        return Reject::None;
    case PACKET_TYPE_DIAGNOSTIC:
        return Reject::None;
    default:
        return Reject::Silent;
    }
}

NodeKind kindOf(std::uint8_t type)
{
    switch (type)
    {
    case PACKET_TYPE_SYNC_SWEEPS:
    case PACKET_TYPE_SYNC_SWEEPS_WIDE:
    case PACKET_TYPE_EVENTS:
    case PACKET_TYPE_TIMESTAMPED_SWEEPS:
        return NodeKind::Synchronized;
    case PACKET_TYPE_DIAGNOSTIC:
        return NodeKind::None;
    default:
        return NodeKind::LowDutyCycle;
    }
}

// Resets what the decoders do not all set, so nothing of the previous packet shows through. The
// values are left alone: each decoder resizes or clears them.
void startRecord(SSampleSweep& r, const std::uint8_t* packet, int length)
{
    r.headerByte = 0;
    r.channelMask = 0;
    r.valueCount = 0;
    r.sampleRateCode = 0;
    r.dataType = 0;
    r.tick = 0;
    r.nodeRssi = static_cast<std::int8_t>(packet[length - 4]);
    r.baseRssi = static_cast<std::int8_t>(packet[length - 3]);
    r.gap = false;
    r.sampleSource = 0;
    r.timestamped = false;
    r.timestamp = 0;
    r.namedValues.clear();
    r.diagnosticWord = 0;
}

void nextTick(SSampleSweep& r)
{
    r.tick = (r.tick + 1) & 0xFFFF;
}

void readValue(SSweepValue& out, const std::uint8_t* p, unsigned type, bool nanToQuiet)
{
    if (type == 2)
    {
        float f = beFloat(p);
        // f != f holds only for NaN; with nanToQuiet set, whatever NaN was sent is replaced by the
        // one standard pattern.
        out.f = (nanToQuiet && f != f) ? quietNaN() : f;
    }
    else
        out.i = wordValue(p, type);
}

Reject decodeSingle(std::uint8_t type, const std::uint8_t* pl, SSampleSweep& r, SweepSink& sink)
{
    const Layout l = readLayout(type, pl);
    r.headerByte = l.header;
    r.channelMask = l.mask;
    r.valueCount = static_cast<std::uint16_t>(l.channels);
    r.values.resize(l.channels);
    r.sampleSource = SAMPLE_SOURCE_SWEEP;
    if (type == PACKET_TYPE_FLOAT_SWEEP)
    {
        r.dataType = 2;
        r.tick = be32(pl + 3);
        r.sampleSource = SAMPLE_SOURCE_FLOAT;
        for (int j = 0; j < l.channels; ++j)
        {
            float f = beFloat(pl + 7 + 4 * j);
            // Exactly 1000000 is passed on as NaN; any other value, a NaN included, goes through
            // as sent.
            r.values[j].f = f == 1000000.0f ? quietNaN() : f;
        }
    }
    else
    {
        r.sampleRateCode = l.rate;
        r.dataType = l.dataType;
        r.tick = be16(pl + 4);
        const int size = bytesPerValue(l.dataType);
        for (int j = 0; j < l.channels; ++j)
            readValue(r.values[j], pl + 6 + j * size, l.dataType, true);
    }
    sink.Deliver(r);
    nextTick(r);
    return Reject::None;
}

Reject decodeBuffered(std::uint8_t type, const std::uint8_t* pl, int n, NodeState& node, SSampleSweep& r,
                      SweepSink& sink)
{
    const Layout l = readLayout(type, pl);
    const std::int32_t tick = be16(pl + 4);
    // Without tickSeen a first packet with tick 0 would equal the initial lastTick and be dropped
    // as a repeat.
    if (!node.tickSeen)
        node.tickSeen = true;
    else if (tick == node.lastTick)
        return Reject::Silent; // the base station repeated the packet
    node.lastTick = tick;

    r.headerByte = l.header;
    r.channelMask = l.mask;
    r.valueCount = static_cast<std::uint16_t>(l.channels);
    r.sampleRateCode = l.rate;
    r.dataType = l.dataType;
    r.tick = static_cast<std::uint32_t>(tick);
    r.sampleSource = SAMPLE_SOURCE_BUFFERED;
    r.values.resize(l.channels);
    const int size = bytesPerValue(l.dataType);
    // checkLayout has made sure that this divides evenly: (22 - 6) / 2 / 4 = 2 sweeps.
    const int sweeps = (n - 6) / l.channels / size;
    for (int d = 0; d < sweeps; ++d)
    {
        for (int j = 0; j < l.channels; ++j)
            readValue(r.values[j], pl + 6 + (d * l.channels + j) * size, l.dataType, false);
        sink.Deliver(r);
        nextTick(r);
    }
    return Reject::None;
}

// The packet carries one time for its first sweep; each later sweep is stamped one period after
// the one before. A jump since the last packet can put a dropout record in front.
Reject decodeSync(std::uint8_t type, const std::uint8_t* pl, int n, NodeState& node, const Options& options,
                  SSampleSweep& r, SweepSink& sink)
{
    const Layout l = readLayout(type, pl);
    const std::uint64_t t = packetTime(pl + 6);
    // With a period of 0 all sweeps of the packet carry the packet's time.
    const double period = options.samplePeriod ? options.samplePeriod(l.rate) : 0.0;
    const std::int32_t tick = be16(pl + 4);
    // A repeat is refused before lastTick or lastSampleTime changes, so it leaves the node's state
    // as it was.
    if (!node.tickSeen)
        node.tickSeen = true;
    else if (tick == node.lastTick)
        return Reject::TickSame;
    node.lastTick = tick;

    r.headerByte = l.header;
    r.channelMask = l.mask;
    r.valueCount = static_cast<std::uint16_t>(l.channels);
    r.sampleRateCode = l.rate;
    r.tick = static_cast<std::uint32_t>(tick);
    r.sampleSource = l.header == 1   ? SAMPLE_SOURCE_SYNC_MODE1
                     : l.header == 2 ? SAMPLE_SOURCE_SYNC_MODE2
                                     : SAMPLE_SOURCE_SYNC;
    r.timestamped = true;
    r.values.resize(l.channels);

    // A packet earlier than the last one is no gap: compare before subtracting.
    const std::uint64_t last = node.lastSampleTime;
    // lastSampleTime is the time at which the next sweep was due, not that of the last one. At a
    // period of 0.1 s, three sweeps from 10.0 s leave 10.3 s; a packet at 10.4 s passes as
    // continuous, one at 10.6 s is 0.3 s late and brings a dropout record. A value of 0 means that
    // no packet came before.
    if (last != 0 && options.showDropout && t > last && double(t - last) > 2.0 * period * 1e9)
    {
        r.dataType = SAMPLE_DATA_DROPOUT;
        r.gap = true;
        r.timestamp = last + 1;
        for (auto& v : r.values)
            v.f = quietNaN();
        sink.Deliver(r);
        // The same record carries the real sweeps next, so flag and data type are put back; the
        // tick was not advanced.
        r.gap = false;
    }
    r.dataType = l.dataType;
    node.lastSampleTime = t;

    const int size = bytesPerValue(l.dataType);
    const int sweeps = (n - 14) / l.channels / size;
    const auto step = static_cast<std::uint64_t>(period * 1e9);
    r.timestamp = t;
    for (int d = 0; d < sweeps; ++d)
    {
        for (int j = 0; j < l.channels; ++j)
            readValue(r.values[j], pl + 14 + (d * l.channels + j) * size, l.dataType, false);
        sink.Deliver(r);
        nextTick(r);
        r.timestamp += step;
        // Stored after the step, which makes it the due time that the gap test of the next packet
        // compares with.
        node.lastSampleTime = r.timestamp;
    }
    return Reject::None;
}

// Stamps must rise strictly, within a packet and from one packet to the next, so a repeated packet
// is refused by its times and not by its tick. When a later event fails, the ones before it have
// already been delivered and the node keeps the time of the last of them.
Reject decodeEvents(const std::uint8_t* pl, int n, NodeState& node, SSampleSweep& r, SweepSink& sink)
{
    const Layout l = readLayout(PACKET_TYPE_EVENTS, pl);
    const std::uint64_t t = packetTime(pl + 4);
    node.lastTick = be16(pl + 2);
    r.channelMask = l.mask;
    r.valueCount = static_cast<std::uint16_t>(l.channels);
    r.dataType = 3;
    r.tick = static_cast<std::uint32_t>(node.lastTick) & 0xFFFF;
    r.timestamped = true;
    r.sampleSource = SAMPLE_SOURCE_EVENTS;
    r.values.resize(l.channels);
    const int events = (n - 12) / 4;
    for (int e = 0; e < events; ++e)
    {
        const std::uint8_t* p = pl + 12 + 4 * e;
        const std::uint64_t when = t + offsetNanoseconds(be16(p));
        if (when <= node.lastSampleTime)
            return Reject::TimestampNotLater;
        node.lastSampleTime = when;
        r.timestamp = when;
        const std::uint16_t bits = be16(p + 2);
        int j = 0;
        // Values are packed without holes: mask 0x05 with bits 0x04 gives values[0] = 0 for bit 0
        // and values[1] = 1 for bit 2.
        for (int k = 0; k < 8; ++k)
            if (l.mask & (1u << k))
                r.values[j++].i = (bits >> k) & 1;
        sink.Deliver(r);
        nextTick(r);
    }
    return Reject::None;
}

Reject decodeTimestamped(const std::uint8_t* pl, int n, NodeState& node, SSampleSweep& r, SweepSink& sink)
{
    const Layout l = readLayout(PACKET_TYPE_TIMESTAMPED_SWEEPS, pl);
    const std::uint64_t t = packetTime(pl + 5);
    node.lastTick = be16(pl + 3);
    std::uint16_t wideMask = 0;
    // Each channel bit becomes a pair of bits, so the mask matches the doubled values: 0x05 turns
    // into 0x33.
    for (int k = 0; k < 4; ++k)
        if (l.mask & (1u << k))
            wideMask |= std::uint16_t(3u << (2 * k));
    r.channelMask = wideMask;
    r.valueCount = static_cast<std::uint16_t>(2 * l.channels);
    // The record is always float; integer readings are converted below, and a float holds every
    // 16-bit word exactly.
    r.dataType = 2;
    r.tick = static_cast<std::uint32_t>(node.lastTick) & 0xFFFF;
    r.timestamped = true;
    r.sampleSource = SAMPLE_SOURCE_TIMESTAMPED;
    r.values.resize(2 * l.channels);
    const int size = bytesPerValue(l.dataType);
    int pos = 13;
    while (pos < n - 4)
    {
        const std::uint64_t when = t + offsetNanoseconds(be16(pl + pos));
        const std::uint16_t valid = be16(pl + pos + 2);
        pos += 4;
        if (when <= node.lastSampleTime)
            return Reject::TimestampNotLater;
        node.lastSampleTime = when;
        r.timestamp = when;
        int j = 0;
        for (int k = 0; k < 4; ++k)
        {
            if (!(l.mask & (1u << k)))
                continue;
            if (valid & (1u << k))
            {
                r.values[j].f = 1.0f;
                if (l.dataType == 2)
                {
                    float f = beFloat(pl + pos);
                    r.values[j + 1].f = f != f ? quietNaN() : f;
                }
                else
                    r.values[j + 1].f = static_cast<float>(wordValue(pl + pos, l.dataType));
                pos += size;
            }
            else
            {
                // An invalid reading has no bytes in the payload, so pos stays. Both values are
                // still written, or the previous sweep's would show.
                r.values[j].f = 0.0f;
                r.values[j + 1].f = quietNaN();
            }
            j += 2;
        }
        sink.Deliver(r);
        nextTick(r);
    }
    return Reject::None;
}

// Gathers all items into one record and delivers it even when the item list breaks off early; what
// was read until then is kept. An item is a length byte, a type byte and data.
Reject decodeDiagnostic(const std::uint8_t* pl, int n, SSampleSweep& r, SweepSink& sink)
{
    r.diagnosticWord = be16(pl + 1);
    r.sampleSource = SAMPLE_SOURCE_DIAGNOSTIC;
    r.values.clear();
    r.namedValues[1] = std::to_string(r.diagnosticWord);
    int pos = 3;
    while (pos < n)
    {
        const int itemLength = pl[pos];
        if (pos + 1 >= n)
            break;
        const std::uint8_t itemType = pl[pos + 1];
        const std::uint8_t* data = pl + pos + 2;
        // Known types move by a fixed size that includes length and type byte: 2 + 10, 2 + 4 and 2
        // + 1. An unknown one moves by its own length plus the length byte, at least 1, so the
        // loop ends.
        int advance = 0;
        switch (itemType)
        {
        case 1:
            advance = 12;
            break;
        case 2:
            advance = 6;
            break;
        case 3:
            advance = 3;
            break;
        default:
            advance = itemLength + 1;
            break;
        }
        // Both the fixed size and the stated length must fit: in a payload of 9, an item of type 2
        // at 3 just does, as 3 + 6 = 9, provided its length byte is at most 5.
        if (pos + advance > n || pos + itemLength + 1 > n)
            break;
        switch (itemType)
        {
        case 1:
            r.namedValues[2] = std::to_string(be32(data));
            r.namedValues[3] = std::to_string(be32(data + 4));
            r.namedValues[4] = std::to_string(be16(data + 8));
            break;
        case 2:
            r.namedValues[5] = std::to_string(be32(data)) + " sec";
            break;
        case 3:
            r.namedValues[6] = std::to_string(data[0]) + " %";
            break;
        default:
            break;
        }
        pos += advance;
    }
    sink.Deliver(r);
    return Reject::None;
}

} // namespace

const char* RejectText(Reject reason)
{
    switch (reason)
    {
    case Reject::BadLength:
        return "BAD LENGTH";
    case Reject::BadChecksum:
        return "BAD CHECKSUM";
    case Reject::BadDataType:
        return "BAD DATA TYPE";
    case Reject::NoActiveChannels:
        return "NO ACTIVE CHANNELS";
    case Reject::NoPayload:
        return "NO PAYLOAD";
    case Reject::NoEvents:
        return "NO EVENTS FOUND IN PACKET";
    case Reject::PayloadChannelsMismatch:
        return "PAYLOAD DOESNT MATCH ACTIVE CHANNELS";
    case Reject::PayloadEventsMismatch:
        return "PAYLOAD DOESNT MATCH THE # OF EVENTS";
    case Reject::TimestampNotLater:
        return "TIMESTAMP <= LAST TIMESTAMP";
    case Reject::TickSame:
        return "TICK SAME AS LAST TICK";
    case Reject::NoTargetView:
        return "HALVANE ERROR 1";
    case Reject::OutOfMemory:
        return "HALVANE ERROR 2";
    default:
        return "";
    }
}

PacketInfo Inspect(const std::uint8_t* packet, int length)
{
    PacketInfo info;
    // The length bound comes before packet[5] is read. A payload of 14 bytes must come as exactly
    // 24.
    if (!packet || length <= 9 || length != packet[5] + 10)
    {
        info.reject = Reject::BadLength;
        return info;
    }
    // Leaves out the first byte, the two RSSI bytes and the checksum itself: of 24 bytes, 1 to 19
    // are summed and compared with 22 and 23. The sum wraps at 16 bits.
    std::uint16_t sum = 0;
    for (int i = 1; i <= length - 5; ++i)
        sum = static_cast<std::uint16_t>(sum + packet[i]);
    if (sum != be16(packet + length - 2))
    {
        info.reject = Reject::BadChecksum;
        return info;
    }
    const std::uint8_t* pl = packet + kPayloadOffset;
    const int n = packet[5];
    std::uint8_t type = packet[2];
    // Done before type, kind and layout are settled, so that all of them, and Decode later, treat
    // the packet as a synchronized one.
    if (type == PACKET_TYPE_FLOAT_SWEEP && n >= 1 && pl[0] == 2)
        type = PACKET_TYPE_SYNC_SWEEPS;
    info.type = type;
    info.nodeAddress = be16(packet + 3);
    info.kind = kindOf(type);
    info.silentWithoutView = type == PACKET_TYPE_SWEEP || type == PACKET_TYPE_SWEEP_WIDE ||
                             type == PACKET_TYPE_FLOAT_SWEEP || type == PACKET_TYPE_BUFFERED_SWEEPS ||
                             type == PACKET_TYPE_BUFFERED_SWEEPS_2 || type == PACKET_TYPE_BUFFERED_SWEEPS_WIDE;
    info.reject = checkLayout(type, pl, n);
    return info;
}

Reject Decode(const PacketInfo& info, const std::uint8_t* packet, int length, NodeState& node, const Options& options,
              SSampleSweep& record, SweepSink& sink)
{
    if (info.reject != Reject::None)
        return info.reject;
    const std::uint8_t* pl = packet + kPayloadOffset;
    const int n = packet[5];
    startRecord(record, packet, length);
    switch (info.type)
    {
    case PACKET_TYPE_SWEEP:
    case PACKET_TYPE_SWEEP_WIDE:
    case PACKET_TYPE_FLOAT_SWEEP:
        return decodeSingle(info.type, pl, record, sink);
    case PACKET_TYPE_BUFFERED_SWEEPS:
    case PACKET_TYPE_BUFFERED_SWEEPS_2:
    case PACKET_TYPE_BUFFERED_SWEEPS_WIDE:
        return decodeBuffered(info.type, pl, n, node, record, sink);
    case PACKET_TYPE_SYNC_SWEEPS:
    case PACKET_TYPE_SYNC_SWEEPS_WIDE:
        return decodeSync(info.type, pl, n, node, options, record, sink);
    case PACKET_TYPE_EVENTS:
        return decodeEvents(pl, n, node, record, sink);
    case PACKET_TYPE_TIMESTAMPED_SWEEPS:
        return decodeTimestamped(pl, n, node, record, sink);
    case PACKET_TYPE_DIAGNOSTIC:
        return decodeDiagnostic(pl, n, record, sink);
    default:
        return Reject::Silent;
    }
}

} // namespace halvane::ldc
