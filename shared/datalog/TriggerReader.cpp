/*
 * Decodes trigger headers and sweeps from the byte stream of a datalog. Header fields and sweep
 * values are read byte by byte through ReadDataByte, which first tests whether a new trigger
 * starts there, so a read that runs into the next trigger stops exactly at its marker.
 * ReadTriggerHeader must come before ReadTriggerSweep, because the channels and data type it
 * stores in the context's trigger decide how many bytes a sweep takes. FindTriggerStart moves on
 * to the next marker when the position is left inside a trigger.
 */
#include "datalog/TriggerReader.h"

#include <bit>
#include <cstring>

#include "errors/ErrorText.h"
#include "model/CNode.h"

namespace halvane
{
namespace
{
// A byte of the stream, a failed page download tried again until it comes, the stream ends, or the download is
// cancelled or has lost the node.
int readRetrying(std::uint64_t x, STriggerReadContext& c, std::uint8_t& byte)
{
    // The loop has no retry limit of its own: while the page keeps failing, it ends only through a
    // failed port or the monitor's Lost or Cancelled.
    for (;;)
    {
        const int r = c.reader->ReadByte(x, byte);
        if (r == 0)
        {
            c.monitor->SetWaiting(false);
            return 0;
        }
        if (r == kDatalogEnd)
            return kDatalogEnd;
        // The minute of retries is for a node that went quiet; a port that is gone stays gone.
        if (IsPortGone(c.reader->lastError()))
        {
            c.monitor->PortFailed(c.reader->lastError());
            return kReadLost;
        }
        c.monitor->SetWaiting(true);
        c.monitor->UpdateProgress();
        if (c.monitor->Lost())
            return kReadLost;
        if (c.monitor->Cancelled())
            return kReadCancelled;
    }
}

bool peek(std::uint64_t x, STriggerReadContext& c, std::uint8_t& byte)
{
    // The end of the stream, a cancel and a lost node all become false here, so callers of
    // IsTriggerStart must ask the monitor why there was no start.
    return readRetrying(x, c, byte) == 0;
}

float floatFromBits(std::uint32_t bits)
{
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// Field readers over ReadDataByte: each advances pos over what it read and passes on the first non-zero result.
struct FieldReader
{
    // A reference to the caller's position: after a failed read it stays at the byte that could
    // not be taken, even in the middle of a field.
    std::uint64_t& pos;
    STriggerReadContext& c;

    int u8(std::uint8_t& v)
    {
        if (int r = ReadDataByte(pos, c, v))
            return r;
        ++pos;
        return 0;
    }
    int u16(std::uint16_t& v)
    {
        std::uint8_t hi = 0, lo = 0;
        if (int r = u8(hi))
            return r;
        if (int r = u8(lo))
            return r;
        // Most significant byte first: 0x12 then 0x34 gives 0x1234. `v` is left alone when either
        // byte fails.
        v = static_cast<std::uint16_t>(hi << 8 | lo);
        return 0;
    }
    int u32(std::uint32_t& v)
    {
        std::uint16_t hi = 0, lo = 0;
        if (int r = u16(hi))
            return r;
        if (int r = u16(lo))
            return r;
        v = std::uint32_t{hi} << 16 | lo;
        return 0;
    }
    // The node's EEPROM float layout: least significant byte first.
    int floatLowFirst(float& v)
    {
        std::uint32_t bits = 0;
        for (int i = 0; i < 4; ++i)
        {
            std::uint8_t b = 0;
            if (int r = u8(b))
                return r;
            // The bytes 00 00 80 3F build 0x3F800000, which is 1.0. ReadDataFloat takes the
            // opposite order for sweep values.
            bits |= std::uint32_t{b} << (8 * i);
        }
        v = floatFromBits(bits);
        return 0;
    }
    int bytes(std::size_t count, std::vector<std::uint8_t>& out)
    {
        for (std::size_t i = 0; i < count; ++i)
        {
            std::uint8_t b = 0;
            if (int r = u8(b))
                return r;
            out.push_back(b);
        }
        return 0;
    }
};

int countBits(std::uint8_t mask)
{
    return std::popcount(mask);
}

int readClassic(FieldReader& f, STriggerDownload& t, const SNodeChannels& node)
{
    std::uint16_t sweeps = 0, reservedAndMask = 0;
    if (int r = f.u16(sweeps))
        return r;
    t.sweeps = sweeps;
    if (int r = f.u16(t.triggerIndex))
        return r;
    f.c.monitor->TriggerIndexRead(t.triggerIndex);
    if (int r = f.u16(reservedAndMask))
        return r;
    t.channelMask = static_cast<std::uint8_t>(reservedAndMask & 0xFF);
    t.activeChannels = static_cast<std::uint8_t>(countBits(t.channelMask));
    // This header carries no channel data, so names and conversions come from the node's table,
    // indexed by mask bit. Mask 0x05 adds entries 0 and 2, which become positions 0 and 1 of
    // `channels`.
    for (int i = 0; i < 8; ++i)
        if (t.channelMask & (1u << i))
        {
            SExportChannel ch;
            ch.name = node.m_labels[static_cast<std::size_t>(i)];
            ch.conversion = node.m_calibrations[static_cast<std::size_t>(i)];
            ch.equation = static_cast<std::uint8_t>(ch.conversion.equation);
            ch.unit = static_cast<std::uint8_t>(ch.conversion.unit);
            ch.slope = ch.conversion.slope;
            ch.offset = ch.conversion.offset;
            t.channels.push_back(ch);
        }
    return f.u16(t.sampleRateCode);
}

int readExtended(FieldReader& f, STriggerDownload& t, const SNodeChannels& node)
{
    std::uint8_t major = 0, minor = 0;
    if (int r = f.u8(major))
        return r;
    if (int r = f.u8(minor))
        return r;
    t.version = SVersionNumber(major, minor);
    // Stops before the fields whose layout is unknown, leaving pos just past the two version
    // bytes.
    if (t.version > kSupportedDataloggingVersion)
        return kHeaderUnsupportedVersion;
    if (int r = f.u16(t.reservedWord))
        return r;
    std::uint16_t sweeps = 0;
    if (int r = f.u16(sweeps))
        return r;
    // Version 2.1 keeps hundreds of sweeps.
    t.sweeps = t.version == SVersionNumber(2, 1) ? std::uint32_t{sweeps} * 100 : sweeps;
    if (int r = f.u16(t.triggerIndex))
        return r;
    f.c.monitor->TriggerIndexRead(t.triggerIndex);
    std::uint8_t reserved = 0;
    if (int r = f.u8(reserved))
        return r;
    if (int r = f.u8(t.channelMask))
        return r;
    t.activeChannels = static_cast<std::uint8_t>(countBits(t.channelMask));
    if (int r = f.u16(t.sampleRateCode))
        return r;
    // Older versions lack these two bytes, so dataType keeps its initial 0 and the sweeps are read
    // as 16-bit words.
    if (t.version >= SVersionNumber(2, 0))
    {
        if (int r = f.u8(t.dataType))
            return r;
        if (int r = f.u8(reserved))
            return r;
    }
    std::uint16_t commentLength = 0;
    if (int r = f.u16(commentLength))
        return r;
    std::vector<std::uint8_t> comment;
    if (int r = f.bytes(commentLength, comment))
        return r;
    t.comment.assign(comment.begin(), comment.end());
    // The comment is padded to an even length: one of 5 bytes is followed by a filler byte that
    // must be consumed, or each later field would be read one byte off.
    if (commentLength % 2 == 1)
        if (int r = f.u8(reserved))
            return r;
    if (int r = f.u16(t.channelExtraCount))
        return r;
    for (int i = 0; i < 8; ++i)
    {
        if (!(t.channelMask & (1u << i)))
            continue;
        SExportChannel ch;
        ch.name = node.m_labels[static_cast<std::size_t>(i)];
        if (int r = f.u8(ch.equation))
            return r;
        if (int r = f.u8(ch.unit))
            return r;
        if (int r = f.floatLowFirst(ch.slope))
            return r;
        if (int r = f.floatLowFirst(ch.offset))
            return r;
        ch.conversion = SChannelCalibration(ch.equation, ch.unit);
        ch.conversion.slope = ch.slope;
        ch.conversion.offset = ch.offset;
        const int position = static_cast<int>(t.channels.size());
        t.channels.push_back(ch);
        if (t.channelExtraCount > 0)
        {
            // The key is the position among the active channels, not the mask bit. With mask 0x05
            // the extra bytes of bit 2 are stored under 1.
            std::vector<std::uint8_t>& extra = t.channelExtraBytes[position];
            if (int r = f.bytes(t.channelExtraCount, extra))
                return r;
        }
    }
    // Only the count stands here; the extra bytes themselves follow the start time and are read
    // last.
    if (int r = f.u16(t.endExtraCount))
        return r;
    if (int r = f.u32(t.startSeconds))
        return r;
    if (int r = f.u32(t.startNanoseconds))
        return r;
    // Widened to 64 bits before multiplying, as nanoseconds overflow 32 bits after about 4
    // seconds. 2 s and 500 ns give 2000000500.
    t.nextTimestampNs = std::uint64_t{t.startSeconds} * 1000000000ull + t.startNanoseconds;
    return f.bytes(t.endExtraCount, t.endExtraBytes);
}
} // namespace

bool IsTriggerStart(std::uint64_t x, STriggerReadContext& c)
{
    std::uint8_t b[12]{};
    // The tests short-circuit, so an ordinary data byte usually costs one look, and bytes near the
    // end of the stream are not asked for without need.
    if (!peek(x, c, b[0]) || b[0] != 0xFF || !peek(x + 1, c, b[1]) || b[1] != 0xFF || !peek(x + 2, c, b[2]))
        return false;
    if (b[2] != kClassicHeader && b[2] != kExtendedHeader)
        return false;
    if (c.rule == TriggerStartRule::MarkerOnly)
        return true;
    if (b[2] == kExtendedHeader)
    {
        if (!peek(x + 3, c, b[3]) || b[3] > 4 || !peek(x + 4, c, b[4]) || !peek(x + 5, c, b[5]))
            return false;
        const SVersionNumber version(b[4], b[5]);
        return version >= SVersionNumber(1, 0) && version <= kSupportedDataloggingVersion;
    }
    for (int i = 3; i <= 11; ++i)
        if (!peek(x + static_cast<std::uint64_t>(i), c, b[i]))
            return false;
    // Counted from the marker, byte 8 is the reserved half of the mask word, byte 9 the channel
    // mask, here limited to the lowest three channels, and byte 10 the high byte of the sample
    // rate code.
    return b[8] == 0 && b[9] <= 7 && b[10] == 0;
}

int ReadDataByte(std::uint64_t x, STriggerReadContext& c, std::uint8_t& byte)
{
    if (IsTriggerStart(x, c))
        return kReadTriggerStart;
    // The look-ahead above hides why it failed, so the flags are checked before another read is
    // begun.
    if (c.monitor->Lost())
        return kReadLost;
    if (c.monitor->Cancelled())
        return kReadCancelled;
    if (int r = readRetrying(x, c, byte))
        return r;
    c.monitor->UpdateProgress();
    if (c.monitor->Lost())
        return kReadLost;
    // A cancel during the read discards a byte that did arrive; the caller's position has not
    // moved past it.
    if (c.monitor->Cancelled())
        return kReadCancelled;
    return kReadOk;
}

int ReadDataFloat(std::uint64_t& pos, STriggerReadContext& c, float& value)
{
    std::uint32_t bits = 0;
    for (int i = 0; i < 4; ++i)
    {
        std::uint8_t b = 0;
        if (int r = ReadDataByte(pos, c, b))
            return r;
        ++pos;
        bits = bits << 8 | b;
    }
    value = floatFromBits(bits);
    return 0;
}

int ReadTriggerHeader(std::uint64_t& pos, STriggerReadContext& c, const SNodeChannels& channels)
{
    STriggerDownload& t = *c.trigger;
    // pos must already be past the two 0xFF bytes: at the marker itself the first read would
    // return kReadTriggerStart. The trigger should be a fresh one, since the header readers append
    // to its channels.
    FieldReader f{pos, c};
    if (int r = f.u8(t.kind))
        return r;
    if (int r = f.u8(t.idOrType))
        return r;
    if (t.kind == kExtendedHeader)
    {
        t.extended = true;
        return readExtended(f, t, channels);
    }
    if (t.kind == kClassicHeader)
    {
        t.extended = false;
        return readClassic(f, t, channels);
    }
    return kHeaderNotAHeader;
}

int ReadTriggerSweep(std::uint64_t& pos, STriggerReadContext& c, std::vector<SweepValue>& values)
{
    const STriggerDownload& t = *c.trigger;
    // Without channels this returns 0 and consumes nothing, so a caller that loops while the
    // result is 0 must not start on such a trigger. Three channels take 6 bytes as words or 12 as
    // floats.
    values.resize(t.channels.size());
    FieldReader f{pos, c};
    for (SweepValue& v : values)
    {
        if (t.floatValues())
        {
            if (int r = ReadDataFloat(pos, c, v.number))
                return r;
        }
        else if (int r = f.u16(v.word))
            return r;
    }
    return 0;
}

int FindTriggerStart(std::uint64_t& x, STriggerReadContext& c)
{
    const std::uint64_t end = c.reader->streamBytes();
    for (; x < end; ++x)
    {
        // The result is held back until the flags are checked, so a cancel or loss wins over a
        // start found in the same step. An x already at a start is returned unchanged.
        const bool start = IsTriggerStart(x, c);
        c.monitor->UpdateProgress();
        if (c.monitor->Lost())
            return kReadLost;
        if (c.monitor->Cancelled())
            return kReadCancelled;
        if (start)
            return 0;
    }
    return kDatalogEnd;
}

} // namespace halvane
