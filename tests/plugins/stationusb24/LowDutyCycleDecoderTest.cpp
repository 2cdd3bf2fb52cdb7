/*
 * Feeds hand-built low-duty-cycle packets to the decoder and checks what comes out of them. Most
 * of the work is one table: each row gives the packet bytes, the node state before, the verdict
 * due and the sweeps due, and a single test body runs them all. That body calls Inspect first and
 * goes on to Decode only if Inspect lets the packet through, as Decode needs the PacketInfo;
 * Decode hands its sweeps to a sink that stores them and leaves its memory of the node in the
 * NodeState. Separate tests cover the named values of the diagnostic packet and what Inspect alone
 * tells for the node lookup.
 */
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <string>

#include "LowDutyCycleDecoder.h"
#include "PacketBytes.h"

using namespace halvane::ldc;
using halvane::test::Bytes;
using halvane::test::ldc;

namespace
{
// As an expected value this stands for any NaN; NaN compares unequal even to itself, so the checks
// ask std::isnan instead.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Stores a copy of each sweep in order of delivery. The copy matters: Decode works with one record
// of the caller's for the whole packet, and a stored pointer or reference would not keep the
// earlier sweeps apart from the later ones.
struct Sink final : SweepSink
{
    std::vector<SSampleSweep> sweeps;
    void Deliver(SSampleSweep& sweep) override { sweeps.push_back(sweep); }
};

// Sample-rate code 1 is 1 ms, code 2 is 10 ms; others unknown.
double testPeriod(std::uint8_t code)
{
    // The result is in seconds, while timestamps are in nanoseconds: code 1 gives 0.001, which
    // puts sweeps 1000000 apart.
    return code == 1 ? 0.001 : code == 2 ? 0.01 : 0.0;
}

// One sweep as it must be delivered. The rows fill it by position, so the order of the fields is
// part of the table; fields left off the end take their defaults, as in the diagnostic row, which
// stops after the source.
struct Expected
{
    // Not the same byte in all packets: the wide buffered packet has it in the high nibble of the
    // data type byte (0x53 gives 5), while the wide sweep gives the upper byte of its 16-bit mask
    // (0x80 for mask 0x8001).
    std::uint8_t header;
    // Bit 0 is channel 1, and the values follow the set bits upwards: 0x05 means one value for
    // channel 1, then one for channel 3. Timestamped sweeps use two bits a channel, so channels 1
    // and 2 give 0x0F.
    std::uint16_t mask;
    // The type of the delivered values, which can differ from the packet's: timestamped sweeps
    // sent as type 1 or 3 arrive as type 2, floats.
    std::uint32_t dataType;
    // The packet carries the tick of its first sweep and each later sweep counts one up, within 16
    // bits: after 0xFFFF comes 0x0000.
    std::uint32_t tick;
    std::int32_t source;
    std::uint8_t rate = 0;
    std::uint64_t timestamp = 0; // 0: not timestamped
    bool gap = false;
    // Doubles serve for both kinds of value, since a double holds every 32-bit integer exactly;
    // the test casts back to the kind the sweep carries.
    std::vector<double> values = {};
};

// One row of the table, also filled by position. The last three fields matter only to rows about
// repeats, gaps or the remembered time; the others start from a fresh node.
struct Case
{
    // Becomes part of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores, or GoogleTest refuses it.
    std::string name;
    Bytes packet;
    // A refusal does not mean that nothing was delivered: when the second event of a packet is not
    // later than the first, the verdict is TimestampNotLater, yet the first sweep has already gone
    // out and must be listed.
    Reject reject;
    std::vector<Expected> sweeps;
    // What the node is remembered by: the last sample time in nanoseconds, the last tick, and a
    // flag the rows set to true whenever they give a tick.
    NodeState before = {};
    bool showDropout = false;
    // Left empty, the remembered time is not checked.
    std::optional<std::uint64_t> lastTimeAfter = std::nullopt;
};

// A dropout marker counts as float because its one value is NaN, which an integer could not show.
bool floatValues(const SSampleSweep& s)
{
    return s.dataType == 2 || s.dataType == SAMPLE_DATA_DROPOUT;
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// It prints the row's name in place of a dump of the object's bytes.
void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

// Empty on purpose: sink, node and record are made in the test body, so no row sees what another
// left behind.
class DecodeTable : public ::testing::TestWithParam<Case>
{
};

TEST_P(DecodeTable, PacketBecomesSweeps)
{
    const Case& c = GetParam();
    Sink sink;
    // A copy, because Decode changes the node state and the parameter is const.
    NodeState node = c.before;
    Options options;
    options.showDropout = c.showDropout;
    options.samplePeriod = &testPeriod;
    SSampleSweep record;
    // The size handed over is that of the whole packet, framing included, so a packet cut short
    // can be told by its length.
    const PacketInfo info = Inspect(c.packet.data(), int(c.packet.size()));
    const Reject got = info.reject != Reject::None
                           ? info.reject
                           : Decode(info, c.packet.data(), int(c.packet.size()), node, options, record, sink);
    // Compared as integers so that a failure prints numbers; RejectText adds the verdict in words.
    EXPECT_EQ(int(got), int(c.reject)) << RejectText(got);
    // Has to be an ASSERT: the loop below indexes both lists by the same number. It also holds for
    // refused packets, where a stray sweep would fail the row.
    ASSERT_EQ(sink.sweeps.size(), c.sweeps.size());
    for (std::size_t i = 0; i < c.sweeps.size(); ++i)
    {
        SCOPED_TRACE("sweep " + std::to_string(i));
        const SSampleSweep& s = sink.sweeps[i];
        const Expected& e = c.sweeps[i];
        EXPECT_EQ(s.headerByte, e.header);
        EXPECT_EQ(s.channelMask, e.mask);
        EXPECT_EQ(s.dataType, e.dataType);
        EXPECT_EQ(s.tick, e.tick);
        EXPECT_EQ(s.sampleSource, e.source);
        EXPECT_EQ(s.sampleRateCode, e.rate);
        // Since 0 means not timestamped, a row cannot ask for a timestamp of exactly 0.
        EXPECT_EQ(s.timestamped, e.timestamp != 0);
        if (e.timestamp)
        {
            EXPECT_EQ(s.timestamp, e.timestamp);
        }
        EXPECT_EQ(s.gap, e.gap);
        // The same for every row, as all packets are framed by ldc() and only the payload varies;
        // hence Expected has no fields for signal strength.
        EXPECT_EQ(s.nodeRssi, -40);
        EXPECT_EQ(s.baseRssi, -42);
        // Both the count and the size of the vector must fit, since the loop below reads values by
        // index.
        ASSERT_EQ(s.valueCount, e.values.size());
        ASSERT_EQ(s.values.size(), e.values.size());
        for (std::size_t j = 0; j < e.values.size(); ++j)
        {
            // Picks the member to read, f or i. Timestamped sweeps are floats whatever type the
            // packet named, because a channel without a valid value is delivered as 0 and NaN.
            const bool asFloat = floatValues(s) || s.sampleSource == SAMPLE_SOURCE_TIMESTAMPED;
            if (std::isnan(e.values[j]))
                EXPECT_TRUE(asFloat && std::isnan(s.values[j].f)) << "value " << j;
            else if (asFloat)
                EXPECT_FLOAT_EQ(s.values[j].f, float(e.values[j])) << "value " << j;
            else
                EXPECT_EQ(s.values[j].i, std::int32_t(e.values[j])) << "value " << j;
        }
    }
    // Read only after Decode has run over the whole packet. For syncPacket() the time due is
    // kSyncT + 2000000, one period past the second sweep, not the time of that sweep itself.
    if (c.lastTimeAfter)
    {
        EXPECT_EQ(node.lastSampleTime, *c.lastTimeAfter);
    }
}

// Nanoseconds in a second; the unsigned 64-bit type keeps products such as 10 * S from overflowing
// 32 bits.
constexpr std::uint64_t S = 1000000000ull;

// A synchronized packet: sub-mode 1, channel 1, 1 ms per sweep, 10 s + 5 ns, ticks 0x0020.
Bytes syncPacket(std::uint8_t submode = 1, std::uint16_t tick = 0x20)
{
    // In order: sub-mode, channel mask, rate code, data type, tick, seconds, nanoseconds, then two
    // 16-bit values, high bytes first. One channel of two bytes makes the four payload bytes two
    // sweeps, 0x11 and 0x22.
    return ldc(0x0A, {submode, 0x01, 0x01, 0x03, std::uint8_t(tick >> 8), std::uint8_t(tick), 0x00, 0x00, 0x00, 0x0A,
                      0x00, 0x00, 0x00, 0x05, 0x00, 0x11, 0x00, 0x22});
}
// Must agree with the time bytes in syncPacket(): 0x0A seconds and 5 nanoseconds, 10000000005 in
// all.
const std::uint64_t kSyncT = 10 * S + 5;

// The sweeps due from syncPacket(), to be changed together with it. The source follows the
// sub-mode: 1 and 2 have their own, and 3 falls back to SAMPLE_SOURCE_SYNC.
std::vector<Expected> syncSweeps(std::int32_t source = SAMPLE_SOURCE_SYNC_MODE1, std::uint8_t header = 1)
{
    return {{header, 0x01, 3, 0x20, source, 1, kSyncT, false, {0x11}},
            {header, 0x01, 3, 0x21, source, 1, kSyncT + 1000000, false, {0x22}}};
}

// The marker for missing data that goes ahead of syncSweeps(). It borrows the tick of the first
// real sweep but is timed one nanosecond after the last remembered time, so it sorts between the
// old data and the new.
Expected gapBefore(std::uint64_t last)
{
    return {1, 0x01, SAMPLE_DATA_DROPOUT, 0x20, SAMPLE_SOURCE_SYNC_MODE1, 1, last + 1, true, {NaN}};
}

// Checksum spoiled in the last byte.
Bytes spoiled(Bytes b)
{
    // Flipping one bit always changes the byte and keeps the length, so only the checksum can be
    // at fault.
    b.back() ^= 0x01;
    return b;
}

Bytes truncated(Bytes b)
{
    // The last byte goes, and with it part of the checksum, yet the verdict due is BadLength: the
    // length has to be judged before the checksum.
    b.pop_back();
    return b;
}

const float kSignalingNaN = std::numeric_limits<float>::signaling_NaN();

// Type 1 values are halved, dropping the remainder: 0x11 gives 8. Event words hold channel bits at
// the bottom and time above: 0x40000005 is bits 0101, half a second after the packet's time.
// Timestamped sweeps count in 1/32768 s: 0x0020 is 32/32768 s, 976562 ns once cut to whole
// nanoseconds. A repeated tick is dropped silently in buffered packets but refused as TickSame in
// synchronized ones. A remembered time later than the packet's must give no marker, which a plain
// unsigned subtraction would get wrong.
INSTANTIATE_TEST_SUITE_P(
    LowDutyCyclePackets, DecodeTable,
    ::testing::Values(
        Case{"sweep_two_channels",
             ldc(0x04, {0x02, 0x05, 0x07, 0x03, 0x01, 0x02, 0x00, 0x10, 0x0F, 0xFF}),
             Reject::None,
             {{2, 0x05, 3, 0x0102, SAMPLE_SOURCE_SWEEP, 7, 0, false, {16, 4095}}}},
        Case{"sweep_type1_is_shifted",
             ldc(0x04, {0x02, 0x01, 0x00, 0x01, 0x00, 0x09, 0x00, 0x20}),
             Reject::None,
             {{2, 0x01, 1, 9, SAMPLE_SOURCE_SWEEP, 0, 0, false, {16}}}},
        Case{"sweep_floats_nan_made_quiet",
             ldc(0x04, {0x02, 0x03, 0x00, 0x02, 0x00, 0x01, 0x7F, 0x80, 0x00, 0x01, 0x3F, 0xC0, 0x00, 0x00}),
             Reject::None,
             {{2, 0x03, 2, 1, SAMPLE_SOURCE_SWEEP, 0, 0, false, {NaN, 1.5}}}},
        Case{"sweep_header_not_2_ignored",
             ldc(0x04, {0x01, 0x01, 0x00, 0x03, 0x00, 0x01, 0x00, 0x10}),
             Reject::Silent,
             {}},
        Case{"sweep_length_not_channels_ignored",
             ldc(0x04, {0x02, 0x03, 0x00, 0x03, 0x00, 0x01, 0x00, 0x10}),
             Reject::Silent,
             {}},
        Case{"sweep_data_type_4_ignored",
             ldc(0x04, {0x02, 0x01, 0x00, 0x04, 0x00, 0x01, 0x00, 0x10}),
             Reject::Silent,
             {}},
        Case{"sweep_no_channel_ignored", ldc(0x04, {0x02, 0x00, 0x00, 0x03, 0x00, 0x01}), Reject::Silent, {}},
        Case{"wide_sweep_channels_1_and_16",
             ldc(0x14, {0x80, 0x01, 0x07, 0x03, 0x00, 0x05, 0x00, 0x01, 0x00, 0x02}),
             Reject::None,
             {{0x80, 0x8001, 3, 5, SAMPLE_SOURCE_SWEEP, 7, 0, false, {1, 2}}}},
        Case{"float_sweep_million_is_nan",
             ldc(0x09, {0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x49, 0x74, 0x24, 0x00, 0x40, 0x20, 0x00, 0x00}),
             Reject::None,
             {{1, 0x03, 2, 256, SAMPLE_SOURCE_FLOAT, 0, 0, false, {NaN, 2.5}}}},
        Case{"float_type_with_header_2_is_synchronized",
             ldc(0x09, {0x02, 0x01, 0x01, 0x03, 0x00, 0x20, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x05, 0x00, 0x11,
                        0x00, 0x22}),
             Reject::None, syncSweeps(SAMPLE_SOURCE_SYNC_MODE2, 2)},
        Case{"buffered_three_sweeps",
             ldc(0x0C, {0x00, 0x01, 0x03, 0x03, 0x00, 0x10, 0x00, 0x01, 0x00, 0x02, 0x00, 0x03}),
             Reject::None,
             {{0, 1, 3, 16, SAMPLE_SOURCE_BUFFERED, 3, 0, false, {1}},
              {0, 1, 3, 17, SAMPLE_SOURCE_BUFFERED, 3, 0, false, {2}},
              {0, 1, 3, 18, SAMPLE_SOURCE_BUFFERED, 3, 0, false, {3}}}},
        Case{"buffered_repeat_delivered_once",
             ldc(0x0D, {0x00, 0x01, 0x03, 0x03, 0x00, 0x10, 0x00, 0x01}),
             Reject::Silent,
             {},
             {0, 16, true}},
        Case{"buffered_partial_sweep_ignored",
             ldc(0x0C, {0x00, 0x03, 0x03, 0x03, 0x00, 0x10, 0x00, 0x01}),
             Reject::Silent,
             {}},
        Case{"buffered_empty_mask_no_payload_refused",
             ldc(0x0C, {0x00, 0x00, 0x03, 0x03, 0x00, 0x10}),
             Reject::Silent,
             {}},
        Case{"wide_buffered_header_in_high_nibble",
             ldc(0x1D, {0x00, 0x03, 0x01, 0x53, 0x00, 0x01, 0x00, 0x0A, 0x00, 0x0B, 0x00, 0x0C, 0x00, 0x0D}),
             Reject::None,
             {{5, 0x03, 3, 1, SAMPLE_SOURCE_BUFFERED, 1, 0, false, {10, 11}},
              {5, 0x03, 3, 2, SAMPLE_SOURCE_BUFFERED, 1, 0, false, {12, 13}}}},
        Case{"sync_two_sweeps_one_period_apart", syncPacket(), Reject::None, syncSweeps(), {}, true, kSyncT + 2000000},
        Case{"sync_gap_marker_after_dropout",
             syncPacket(),
             Reject::None,
             []
             {
                 // The remembered time lies 2000001 ns back, one more than two periods, so a
                 // marker is due in front. The next row, at exactly 2000000, gets none: the limit
                 // itself is not a gap.
                 auto v = syncSweeps();
                 v.insert(v.begin(), gapBefore(kSyncT - 2000001));
                 return v;
             }(),
             {kSyncT - 2000001, 0x1F, true},
             true},
        Case{"sync_exactly_two_periods_no_marker",
             syncPacket(),
             Reject::None,
             syncSweeps(),
             {kSyncT - 2000000, 0x1F, true},
             true},
        Case{"sync_marker_only_with_show_dropout",
             syncPacket(),
             Reject::None,
             syncSweeps(),
             {kSyncT - 9000000, 0x1F, true},
             false},
        Case{"sync_earlier_than_last_no_marker",
             syncPacket(),
             Reject::None,
             syncSweeps(),
             {kSyncT + 5000000, 0x1F, true},
             true,
             kSyncT + 2000000},
        Case{"sync_same_tick_refused", syncPacket(), Reject::TickSame, {}, {0, 0x20, true}},
        Case{"sync_no_channel",
             ldc(0x0A, {0x01, 0x00, 0x01, 0x03, 0x00, 0x20, 0, 0, 0, 0x0A, 0, 0, 0, 0x05, 0x00, 0x11}),
             Reject::NoActiveChannels,
             {}},
        Case{"sync_no_payload",
             ldc(0x0A, {0x01, 0x01, 0x01, 0x03, 0x00, 0x20, 0, 0, 0, 0x0A, 0, 0, 0, 0x05}),
             Reject::NoPayload,
             {}},
        Case{"sync_payload_not_whole_sweeps",
             ldc(0x0A, {0x01, 0x01, 0x01, 0x03, 0x00, 0x20, 0, 0, 0, 0x0A, 0, 0, 0, 0x05, 0x00}),
             Reject::PayloadChannelsMismatch,
             {}},
        Case{"sync_data_type_4",
             ldc(0x0A, {0x01, 0x01, 0x01, 0x04, 0x00, 0x20, 0, 0, 0, 0x0A, 0, 0, 0, 0x05, 0, 1}),
             Reject::BadDataType,
             {}},
        Case{"wide_sync_submode_in_high_nibble",
             ldc(0x1A, {0x00, 0x01, 0x01, 0x23, 0x00, 0x20, 0, 0, 0, 0x0A, 0, 0, 0, 0x05, 0x00, 0x11, 0x00, 0x22}),
             Reject::None, syncSweeps(SAMPLE_SOURCE_SYNC_MODE2, 2)},
        Case{
            "events_two",
            ldc(0x0E, {0x00, 0x05, 0x00, 0x07, 0, 0, 0, 1, 0, 0, 0, 0, 0x40, 0x00, 0x00, 0x05, 0x80, 0x00, 0x00, 0x04}),
            Reject::None,
            {{0, 0x05, 3, 7, SAMPLE_SOURCE_EVENTS, 0, S + S / 2, false, {1, 1}},
             {0, 0x05, 3, 8, SAMPLE_SOURCE_EVENTS, 0, 2 * S, false, {0, 1}}}},
        Case{
            "events_second_not_later_refused",
            ldc(0x0E, {0x00, 0x01, 0x00, 0x07, 0, 0, 0, 1, 0, 0, 0, 0, 0x40, 0x00, 0x00, 0x01, 0x40, 0x00, 0x00, 0x01}),
            Reject::TimestampNotLater,
            {{0, 0x01, 3, 7, SAMPLE_SOURCE_EVENTS, 0, S + S / 2, false, {1}}}},
        Case{"events_none", ldc(0x0E, {0x00, 0x01, 0x00, 0x07, 0, 0, 0, 1, 0, 0, 0, 0}), Reject::NoEvents, {}},
        Case{"events_partial",
             ldc(0x0E, {0x00, 0x01, 0x00, 0x07, 0, 0, 0, 1, 0, 0, 0, 0, 1, 2, 3, 4, 5}),
             Reject::PayloadEventsMismatch,
             {}},
        Case{"events_no_channel",
             ldc(0x0E, {0x00, 0x00, 0x00, 0x07, 0, 0, 0, 1, 0, 0, 0, 0, 1, 2, 3, 4}),
             Reject::NoActiveChannels,
             {}},
        Case{"timestamped_valid_and_invalid_channel",
             ldc(0x0F, {0x00, 0x03, 0x03, 0x00, 0x02, 0, 0, 0, 2, 0, 0, 0, 0, 0x00, 0x20, 0x00, 0x01, 0x00, 0x09}),
             Reject::None,
             {{0, 0x0F, 2, 2, SAMPLE_SOURCE_TIMESTAMPED, 0, 2 * S + 976562, false, {1, 9, 0, NaN}}}},
        Case{"timestamped_valid_mask_past_payload_refused",
             ldc(0x0F, {0x00, 0x01, 0x03, 0x00, 0x02, 0, 0, 0, 2, 0, 0, 0, 0, 0x00, 0x20, 0x00, 0x01, 0x00}),
             Reject::BadLength,
             {}},
        Case{"timestamped_data_type_4",
             ldc(0x0F, {0x00, 0x01, 0x04, 0x00, 0x02, 0, 0, 0, 2, 0, 0, 0, 0}),
             Reject::BadDataType,
             {}},
        Case{"timestamped_only_channels_1_to_4",
             ldc(0x0F, {0x00, 0xF0, 0x03, 0x00, 0x02, 0, 0, 0, 2, 0, 0, 0, 0}),
             Reject::NoActiveChannels,
             {}},
        Case{"diagnostic_items_and_unknown_item_skipped",
             ldc(0x11, {0x00, 0x12, 0x34, 0x0B, 0x01, 0,    0,    0, 5, 0, 0,    0,    6,    0,   7,
                        0x04, 0x09, 0xAA, 0xBB, 0xCC, 0x05, 0x02, 0, 0, 0, 0x3C, 0x02, 0x03, 0x32}),
             Reject::None,
             {{0, 0, 0, 0, SAMPLE_SOURCE_DIAGNOSTIC}}},
        Case{"sweep_data_type_0_ignored",
             ldc(0x04, {0x02, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x10}),
             Reject::Silent,
             {}},
        Case{"wide_sweep_data_type_from_low_nibble",
             ldc(0x14, {0x00, 0x03, 0x02, 0x53, 0x00, 0x05, 0x01, 0x00, 0x00, 0x41}),
             Reject::None,
             {{0x00, 0x03, 3, 5, SAMPLE_SOURCE_SWEEP, 2, 0, false, {256, 65}}}},
        Case{"buffered_floats_four_bytes_each",
             ldc(0x0C, {0x00, 0x01, 0x03, 0x02, 0x00, 0x10, 0x3F, 0xC0, 0x00, 0x00, 0x40, 0x20, 0x00, 0x00}),
             Reject::None,
             {{0, 1, 2, 16, SAMPLE_SOURCE_BUFFERED, 3, 0, false, {1.5}},
              {0, 1, 2, 17, SAMPLE_SOURCE_BUFFERED, 3, 0, false, {2.5}}}},
        Case{"buffered_tick_wraps_at_16_bits",
             ldc(0x0C, {0x00, 0x01, 0x03, 0x03, 0xFF, 0xFF, 0x00, 0x01, 0x00, 0x02}),
             Reject::None,
             {{0, 1, 3, 0xFFFF, SAMPLE_SOURCE_BUFFERED, 3, 0, false, {1}},
              {0, 1, 3, 0x0000, SAMPLE_SOURCE_BUFFERED, 3, 0, false, {2}}}},
        Case{"buffered_data_type_4_ignored",
             ldc(0x0C, {0x00, 0x01, 0x03, 0x04, 0x00, 0x10, 0x00, 0x01}),
             Reject::Silent,
             {}},
        Case{"sync_floats",
             ldc(0x0A, {0x01, 0x01, 0x01, 0x02, 0x00, 0x20, 0, 0, 0, 0x0A, 0, 0, 0, 0x05, 0x3F, 0xC0, 0x00, 0x00, 0xC0,
                        0x00, 0x00, 0x00}),
             Reject::None,
             {{1, 0x01, 2, 0x20, SAMPLE_SOURCE_SYNC_MODE1, 1, kSyncT, false, {1.5}},
              {1, 0x01, 2, 0x21, SAMPLE_SOURCE_SYNC_MODE1, 1, kSyncT + 1000000, false, {-2.0}}}},
        Case{"sync_type1_is_shifted",
             ldc(0x0A, {0x01, 0x01, 0x01, 0x01, 0x00, 0x20, 0, 0, 0, 0x0A, 0, 0, 0, 0x05, 0x00, 0x11, 0x00, 0x22}),
             Reject::None,
             {{1, 0x01, 1, 0x20, SAMPLE_SOURCE_SYNC_MODE1, 1, kSyncT, false, {8}},
              {1, 0x01, 1, 0x21, SAMPLE_SOURCE_SYNC_MODE1, 1, kSyncT + 1000000, false, {17}}}},
        Case{"sync_other_submode_is_plain_sync", syncPacket(3), Reject::None, syncSweeps(SAMPLE_SOURCE_SYNC, 3)},
        Case{"sync_data_type_0",
             ldc(0x0A, {0x01, 0x01, 0x01, 0x00, 0x00, 0x20, 0, 0, 0, 0x0A, 0, 0, 0, 0x05, 0, 1}),
             Reject::BadDataType,
             {}},
        Case{"sync_data_type_8",
             ldc(0x0A, {0x01, 0x01, 0x01, 0x08, 0x00, 0x20, 0, 0, 0, 0x0A, 0, 0, 0, 0x05, 0, 1}),
             Reject::BadDataType,
             {}},
        Case{"timestamped_float_nan_made_quiet_then_earlier_sweep_refused",
             ldc(0x0F, {0x00, 0x01, 0x02, 0x00, 0x02, 0, 0, 0, 2, 0, 0, 0, 0, 0x00, 0x20, 0x00, 0x01, 0x7F, 0x80, 0x00,
                        0x01, 0x00, 0x10, 0x00, 0x01, 0x3F, 0xC0, 0x00, 0x00}),
             Reject::TimestampNotLater,
             {{0, 0x03, 2, 2, SAMPLE_SOURCE_TIMESTAMPED, 0, 2 * S + 976562, false, {1, NaN}}}},
        Case{"timestamped_type1_shifted_two_channels",
             ldc(0x0F, {0x00, 0x03, 0x01, 0x00, 0x02, 0, 0, 0, 2, 0, 0, 0, 0, 0x00, 0x20, 0x00, 0x03, 0x00, 0x20, 0x00,
                        0x41}),
             Reject::None,
             {{0, 0x0F, 2, 2, SAMPLE_SOURCE_TIMESTAMPED, 0, 2 * S + 976562, false, {1, 16, 1, 32}}}},
        Case{"bad_checksum",
             spoiled(ldc(0x04, {0x02, 0x01, 0x00, 0x03, 0x00, 0x01, 0x00, 0x10})),
             Reject::BadChecksum,
             {}},
        Case{"bad_length",
             truncated(ldc(0x04, {0x02, 0x01, 0x00, 0x03, 0x00, 0x01, 0x00, 0x10})),
             Reject::BadLength,
             {}},
        Case{"unknown_type_left_alone", ldc(0x30, {0x02, 0x01, 0x00, 0x03}), Reject::Silent, {}}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// The payload is a zero byte, the word 0x1234 (4660, value 1), then items of length, type and
// data, where the length counts the type byte but not itself. Length 0x0B is thus a type byte and
// ten data bytes: 5, 6 and 7 in four, four and two bytes. The item of type 9 has length 4 and is
// stepped over, so the items behind it must still be found.
TEST(DiagnosticReport, NamedValuesFromItems)
{
    const Bytes p = ldc(0x11, {0x00, 0x12, 0x34, 0x0B, 0x01, 0,    0,    0, 5, 0, 0,    0,    6,    0,   7,
                               0x04, 0x09, 0xAA, 0xBB, 0xCC, 0x05, 0x02, 0, 0, 0, 0x3C, 0x02, 0x03, 0x32});
    Sink sink;
    NodeState node;
    SSampleSweep record;
    const PacketInfo info = Inspect(p.data(), int(p.size()));
    // An ASSERT, as the lines below index the first sweep. Default options will do: the diagnostic
    // packet has no sample period.
    ASSERT_EQ(Decode(info, p.data(), int(p.size()), node, {}, record, sink), Reject::None);
    ASSERT_EQ(sink.sweeps.size(), 1u);
    const auto& named = sink.sweeps[0].namedValues;
    EXPECT_EQ(sink.sweeps[0].diagnosticWord, 0x1234);
    // at() throws when a key is absent, which GoogleTest reports as a failure of this test instead
    // of reading a made-up empty string.
    EXPECT_EQ(named.at(1), "4660");
    EXPECT_EQ(named.at(2), "5");
    EXPECT_EQ(named.at(3), "6");
    EXPECT_EQ(named.at(4), "7");
    EXPECT_EQ(named.at(5), "60 sec");
    EXPECT_EQ(named.at(6), "50 %");
}

TEST(DiagnosticReport, ItemReachingPastPayloadEndsWalk)
{
    // A type-1 item needs 12 bytes; only 6 are there. A type-3 item after it would be read out of bounds.
    const Bytes p = ldc(0x11, {0x00, 0x00, 0x01, 0x0B, 0x01, 0, 0, 0, 5});
    Sink sink;
    NodeState node;
    SSampleSweep record;
    const PacketInfo info = Inspect(p.data(), int(p.size()));
    // An item cut short does not refuse the packet; the sweep still goes out with what came before
    // the item.
    ASSERT_EQ(Decode(info, p.data(), int(p.size()), node, {}, record, sink), Reject::None);
    ASSERT_EQ(sink.sweeps.size(), 1u);
    // The four bytes of the first value, 5, are all there, yet it must not appear: an item is
    // taken whole or not at all.
    EXPECT_EQ(sink.sweeps[0].namedValues.count(2), 0u);
}

// Runs Inspect alone, without Decode or a NodeState, since a listener has to know the address and
// kind before it can find the node.
TEST(PacketInspection, KindAndAddressForNodeLookup)
{
    struct Row
    {
        Bytes packet;
        NodeKind kind;
        bool silentWithoutView;
    };
    // Event packets count as Synchronized, like type 0x0A. The diagnostic packet has kind None but
    // still passes with its address read, even with no items behind its word.
    const Row rows[] = {
        {ldc(0x04, {0x02, 0x01, 0x00, 0x03, 0x00, 0x01, 0x00, 0x10}), NodeKind::LowDutyCycle, true},
        {ldc(0x0C, {0x00, 0x01, 0x03, 0x03, 0x00, 0x10, 0x00, 0x01}), NodeKind::LowDutyCycle, true},
        {syncPacket(), NodeKind::Synchronized, false},
        {ldc(0x0E, {0x00, 0x01, 0x00, 0x07, 0, 0, 0, 1, 0, 0, 0, 0, 0x40, 0x00, 0x00, 0x01}), NodeKind::Synchronized,
         false},
        {ldc(0x11, {0x00, 0x00, 0x01}), NodeKind::None, false},
    };
    for (const Row& row : rows)
    {
        const PacketInfo info = Inspect(row.packet.data(), int(row.packet.size()));
        EXPECT_EQ(info.reject, Reject::None);
        EXPECT_EQ(info.nodeAddress, 0x0123);
        EXPECT_EQ(info.kind, row.kind);
        EXPECT_EQ(info.silentWithoutView, row.silentWithoutView);
    }
}
} // namespace
