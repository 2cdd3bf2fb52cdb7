// The byte rules of the node commands, as tables of cases.
#include <cstring>
#include <gtest/gtest.h>

#include "NodeWire.h"

using namespace pellum;

namespace
{
// Copies the float's bytes instead of casting a pointer, which the aliasing rules forbid.
// Comparing bit patterns lets the round trip be checked exactly, with no rounding tolerance.
std::uint32_t bitsOf(float f)
{
    std::uint32_t b = 0;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

// A reply as a node sends it, after the base station's acknowledgement.
Bytes nodeReply(std::uint8_t type, std::uint16_t address, const Bytes& payload)
{
    // The first 0xAA is the acknowledgement and the second starts the node's own packet. The whole
    // reply is 11 bytes plus the payload: 13 for the two-byte payloads below and 17 for the
    // six-byte ones, the counts that the tests pass as received.
    Bytes r{0xAA,
            0xAA,
            0x07,
            type,
            static_cast<std::uint8_t>(address >> 8),
            static_cast<std::uint8_t>(address),
            static_cast<std::uint8_t>(payload.size())};
    r.insert(r.end(), payload.begin(), payload.end());
    // The sum must be taken before the RSSI bytes are appended, and it skips both 0xAA bytes. A
    // ping reply from 0x0123 sums 07+02+01+23+02 to 0x002F.
    const std::uint16_t s = Sum16(std::span(r).subspan(2));
    r.push_back(0xD6); // RSSI bytes stay outside the sum
    r.push_back(0xD1);
    r.push_back(static_cast<std::uint8_t>(s >> 8));
    r.push_back(static_cast<std::uint8_t>(s));
    return r;
}
} // namespace

TEST(NodeWire, FloatWordOrder)
{
    struct Case
    {
        float value;
        // The low half of the float goes first, and each half has its bytes swapped. 0.1f is
        // 0x3DCCCCCD, so 0xCCCD becomes 0xCDCC and 0x3DCC becomes 0xCC3D.
        std::uint16_t first, second;
    } cases[] = {
        {1.0f, 0x0000, 0x803F},
        {400.0f, 0x0000, 0xC843},
        {-2.5f, 0x0000, 0x20C0},
        {0.1f, 0xCDCC, 0xCC3D},
    };
    for (const Case& c : cases)
    {
        std::uint16_t first = 0, second = 0;
        FloatBitsToEepromWords(bitsOf(c.value), &first, &second);
        EXPECT_EQ(first, c.first) << c.value;
        EXPECT_EQ(second, c.second) << c.value;
        // The way back is fed the words just produced. The fixed values above are what would catch
        // an error made alike in both directions.
        EXPECT_EQ(EepromWordsToFloatBits(first, second), bitsOf(c.value)) << c.value;
    }
}

TEST(NodeWire, PageChecksumAcceptsTheSumAndTheSumLessOne)
{
    Bytes page(kPageBytes);
    // The bytes run 3, 10, 17 and so on, wrapping at 256, so neighbours differ and a swapped or
    // shifted byte shows up in the decoded words.
    for (std::size_t i = 0; i < page.size(); ++i)
        page[i] = static_cast<std::uint8_t>(i * 7 + 3);
    const std::uint16_t sum = Sum16(page);
    struct Case
    {
        // Added to the true sum before the cast back to 16 bits. The 0x100 row differs in the high
        // byte alone, so a comparison of low bytes would wrongly pass it.
        int delta;
        bool accepted;
    } cases[] = {{0, true}, {-1, true}, {-2, false}, {1, false}, {0x100, false}};
    for (const Case& c : cases)
        EXPECT_EQ(IsPageChecksumAccepted(page, static_cast<std::uint16_t>(sum + c.delta)), c.accepted) << c.delta;
    // A zero sum less one wraps to 0xFFFF.
    const Bytes zeros(kPageBytes, 0);
    EXPECT_TRUE(IsPageChecksumAccepted(zeros, 0xFFFF));
    std::uint16_t words[kPageWords] = {};
    DecodePageWords(page, words);
    EXPECT_EQ(words[0], 0x030A);
    // Word 131 comes from bytes 262 and 263, high byte first. They hold 0x2D and 0x34 after
    // wrapping, so the word is 0x2D34.
    EXPECT_EQ(words[131], static_cast<std::uint16_t>(page[262] << 8 | page[263]));
}

TEST(NodeWire, TimeInBcd)
{
    struct Case
    {
        int year;
        // The century byte counts hundreds after 2000, so 2345 gives 3 and 0x45. A year before
        // 2000 gets century 0 as well, which makes 1999 encode the same as 2099.
        std::uint8_t century, yearByte;
    } cases[] = {{2099, 0, 0x99}, {2100, 1, 0x00}, {2026, 0, 0x26}, {2345, 3, 0x45}, {1999, 0, 0x99}};
    for (const Case& c : cases)
    {
        // The fields run from year down to milliseconds. 987 ms must give 9 tenths: the value is
        // cut, since rounding would give 10, which does not fit one decimal digit.
        const auto b = EncodeTimeBcd({c.year, 12, 31, 23, 59, 58, 987});
        EXPECT_EQ(b[0], c.century) << c.year;
        EXPECT_EQ(b[1], c.yearByte) << c.year;
        EXPECT_EQ(b[2], 0x12);
        EXPECT_EQ(b[3], 0x31);
        EXPECT_EQ(b[6], 0x58);
        EXPECT_EQ(b[7], 0x09); // tenths
    }
    // Century 5 is not taken as hundreds after 2000: the year comes back as the bare two digits,
    // 42. The last byte holds tenths, so 0x06 becomes 600 ms.
    const std::uint8_t century5[8] = {5, 0x42, 0x07, 0x04, 0x13, 0x14, 0x15, 0x06};
    const BcdTime t = DecodeTimeBcd(century5);
    EXPECT_EQ(t.year, 42);
    EXPECT_EQ(t.month, 7);
    EXPECT_EQ(t.hour, 13);
    EXPECT_EQ(t.milliseconds, 600);
    // Century 1 is used, so the year is 2000 + 100 + 3.
    const std::uint8_t century1[8] = {1, 0x03, 0x01, 0x01, 0, 0, 0, 0};
    EXPECT_EQ(DecodeTimeBcd(century1).year, 2103);
}

TEST(NodeWire, NodePacketLayoutAndChecksum)
{
    // The wake packet of a node whose address bytes sum high carries a checksum high byte above 0.
    const std::uint8_t wake[] = {0x01, 0x01};
    // The sum starts after the 0xAA: 06+00+FF+FE+02+01+01 is 0x0207, sent high byte first. An
    // eight-bit sum would lose the 0x02.
    const Bytes p = BuildNodePacket(kFlagsWake, 0xFFFE, wake);
    EXPECT_EQ(p, (Bytes{0xAA, 0x06, 0x00, 0xFF, 0xFE, 0x02, 0x01, 0x01, 0x02, 0x07}));
    // The payload length travels in one byte, where 256 would wrap to 0, so the builder has to
    // throw instead of sending a wrong length.
    const Bytes big(256, 0);
    EXPECT_THROW(BuildNodePacket(kFlagsCommand, 1, big), std::length_error);
}

TEST(NodeWire, PingReplyChecks)
{
    struct Case
    {
        const char* what;
        Bytes reply;
        // Kept apart from the buffer's size: the "short" row holds a complete, valid reply of 13
        // bytes and must fail on the count of 12 alone.
        std::size_t received;
        std::uint16_t node;
        bool ok;
    } cases[] = {
        {"valid", nodeReply(0x02, 0x0123, {0, 0}), 13, 0x0123, true},
        {"any node for the broadcast address", nodeReply(0x02, 0x0777, {0, 0}), 13, 0xFFFF, true},
        {"another node", nodeReply(0x02, 0x0777, {0, 0}), 13, 0x0123, false},
        {"wrong type", nodeReply(0x00, 0x0123, {0, 0}), 13, 0x0123, false},
        {"payload not zero", nodeReply(0x02, 0x0123, {0, 1}), 13, 0x0123, false},
        {"short", nodeReply(0x02, 0x0123, {0, 0}), 12, 0x0123, false},
    };
    // The span has a fixed extent of 13, so a reply in the table must hold at least that many
    // bytes. A two-byte payload gives exactly 13.
    for (const Case& c : cases)
        EXPECT_EQ(IsValidPingReply(std::span<const std::uint8_t, 13>(c.reply.data(), 13), c.received, c.node), c.ok)
            << c.what;
}

TEST(NodeWire, EepromRepliesNeedTheFullCountAndTheFlags)
{
    std::uint16_t v = 0;
    // With 2 as the first argument the payload is just the value. With 3, further down, it is six
    // bytes: a command word, the EEPROM address and the value.
    const Bytes v2 = nodeReply(0x00, 0x0123, {0x12, 0x34});
    EXPECT_EQ(CheckEepromReadReply(2, v2, 13, 100, &v), ReplyCheck::Ok);
    EXPECT_EQ(v, 0x1234);
    Bytes bad = v2;
    // Byte 12 is the low byte of the sum, so the data stays right and the result must be
    // BadChecksum, not BadResponse.
    bad[12] ^= 1;
    EXPECT_EQ(CheckEepromReadReply(2, bad, 13, 100, &v), ReplyCheck::BadChecksum);
    // Only the acknowledgement came: the rest of the buffer is zero and its sum would match.
    Bytes zeroed(17, 0);
    zeroed[0] = 0xAA;
    EXPECT_EQ(CheckEepromReadReply(2, zeroed, 1, 100, &v), ReplyCheck::BadResponse);
    // A full count does not help a buffer of zeros: its content is turned down before the matching
    // sum can make it look like a value of 0.
    EXPECT_EQ(CheckEepromReadReply(2, zeroed, 13, 100, &v), ReplyCheck::BadResponse);
    EXPECT_FALSE(IsCompleteReply(zeroed, 13, 13));
    const Bytes v3 = nodeReply(0x00, 0x0123, {0x00, 0x07, 0x00, 100, 0xBE, 0xEF});
    EXPECT_EQ(CheckEepromReadReply(3, v3, 17, 100, &v), ReplyCheck::Ok);
    EXPECT_EQ(v, 0xBEEF);
    // The reply names address 100, so it cannot answer a read of 102, even though its sum is
    // right.
    EXPECT_EQ(CheckEepromReadReply(3, v3, 17, 102, &v), ReplyCheck::BadResponse);
    const Bytes w3 = nodeReply(0x00, 0x0123, {0x00, 0x08, 0x00, 100, 0xBE, 0xEF});
    EXPECT_EQ(CheckEepromWriteReply(3, w3, 17, 100, 0xBEEF), WriteCheck::Ok);
    // A complete reply that repeats another value is BadEcho, while one byte too few, as in the
    // next check, is NotConfirmed. Callers can tell the two apart.
    EXPECT_EQ(CheckEepromWriteReply(3, w3, 17, 100, 0xBEEE), WriteCheck::BadEcho);
    EXPECT_EQ(CheckEepromWriteReply(3, w3, 16, 100, 0xBEEF), WriteCheck::NotConfirmed);
    // Two value bytes and their 16-bit sum: 0x12 + 0xF0 is 0x0102, so the carry has to reach the
    // high byte.
    const std::uint8_t shortTail[4] = {0x12, 0xF0, 0x01, 0x02};
    EXPECT_TRUE(IsValidShortReadTail(shortTail, &v));
    EXPECT_EQ(v, 0x12F0);
    const std::uint8_t badTail[4] = {0x12, 0xF0, 0x01, 0x03};
    EXPECT_FALSE(IsValidShortReadTail(badTail, &v));
}

namespace
{
// Builds 0xFF, the values high byte first, and an eight-bit sum that leaves out the 0xFF. {0x0102,
// 0x0304} becomes FF 01 02 03 04 0A, so n channels take 2n + 2 bytes.
Bytes sweep(std::initializer_list<std::uint16_t> values)
{
    Bytes s{0xFF};
    std::uint8_t sum = 0;
    for (std::uint16_t v : values)
    {
        s.push_back(static_cast<std::uint8_t>(v >> 8));
        s.push_back(static_cast<std::uint8_t>(v));
        sum = static_cast<std::uint8_t>(sum + (v >> 8) + (v & 0xFF));
    }
    s.push_back(sum);
    return s;
}

struct Outcome
{
    SweepReader::Result result;
    std::size_t used;
    std::vector<std::uint16_t> values;
};

// Stops at the first result other than NeedMore, so the count used includes the byte that
// completed it. Input that runs out gives NeedMore and no values.
Outcome feed(const Bytes& bytes, int channels, int shift = 0)
{
    SweepReader reader(channels, shift);
    for (std::size_t i = 0; i < bytes.size(); ++i)
    {
        auto r = reader.Feed(bytes[i]);
        if (r != SweepReader::Result::NeedMore)
            return {r, i + 1, reader.values()};
    }
    return {SweepReader::Result::NeedMore, bytes.size(), {}};
}

Bytes join(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}
} // namespace

TEST(NodeWire, SweepReader)
{
    using R = SweepReader::Result;
    struct Case
    {
        const char* what;
        Bytes bytes;
        int channels;
        // Each value is shifted right by this after the sum is checked over the bytes as sent:
        // with 1, 0x0304 becomes 0x0182.
        int shift;
        R result;
        // Counts the skipped bytes too: three stray bytes and a six-byte sweep make 9, six bad
        // bytes and the four-byte marker make 10.
        std::size_t used;
        std::vector<std::uint16_t> values;
    } cases[] = {
        {"one sweep", sweep({0x0102, 0x0304}), 2, 0, R::Sweep, 6, {0x0102, 0x0304}},
        {"values halved without full resolution", sweep({0x0102, 0x0304}), 2, 1, R::Sweep, 6, {0x0081, 0x0182}},
        {"end marker", Bytes{0xAA, 0xAA, 0xAA, 0xAA}, 2, 0, R::End, 4, {}},
        {"three markers and a sweep", join({Bytes{0xAA, 0xAA, 0xAA}, sweep({7, 8})}), 2, 0, R::Sweep, 9, {7, 8}},
        {"marker bytes inside a sweep are values", sweep({0xAAAA, 0xAAAA}), 2, 0, R::Sweep, 6, {0xAAAA, 0xAAAA}},
        {"marker bytes inside a one-channel sweep", sweep({0xAAAA}), 1, 0, R::Sweep, 4, {0xAAAA}},
        {"garbage then a sweep", join({Bytes{0x12, 0x34, 0x56}, sweep({1, 2})}), 2, 0, R::Sweep, 9, {1, 2}},
        {"marker after a bad sweep",
         join({Bytes{0x01, 0x02, 0x03, 0x04, 0x05, 0x06}, Bytes(4, 0xAA)}),
         2,
         0,
         R::End,
         10,
         {}},
        {"marker after a stray sweep start", join({Bytes{0xFF}, Bytes(4, 0xAA)}), 1, 0, R::End, 5, {}},
        {"marker after a cut sweep", join({Bytes{0xFF, 0x12}, Bytes(4, 0xAA)}), 2, 0, R::End, 6, {}},
        {"nothing valid in 100 bytes", Bytes(100, 0x11), 2, 0, R::NoSweep, 100, {}},
    };
    for (const Case& c : cases)
    {
        const Outcome o = feed(c.bytes, c.channels, c.shift);
        EXPECT_EQ(o.result, c.result) << c.what;
        EXPECT_EQ(o.used, c.used) << c.what;
        // For End and NoSweep the table makes no claim about what values() holds.
        if (c.result == R::Sweep)
        {
            EXPECT_EQ(o.values, c.values) << c.what;
        }
    }
}

TEST(NodeWire, ModbusRequestsAndFailures)
{
    // The length byte 0x09 counts from the 0x00 0x10 after it to the register count. The two bytes
    // after the fifteen compared are covered by the size check alone.
    const Bytes read = BuildModbusRead(0x0123, ModbusType::Float, 7, 3, 0x1000, 2);
    EXPECT_EQ(read.size(), 17u);
    EXPECT_EQ(Bytes(read.begin(), read.begin() + 15),
              (Bytes{0xAA, 0x05, 0x00, 0x01, 0x23, 0x09, 0x00, 0x10, 0x02, 0x07, 0x03, 0x10, 0x00, 0x00, 0x02}));
    const Bytes three16(6, 0x11), three32(12, 0x22);
    // The length byte is the data size plus 7, so 6 bytes give 13 and 12 give 19. By the same rule
    // 250 bytes would need 257, more than the byte holds, hence the throw below.
    EXPECT_EQ(BuildModbusWrite(1, ModbusType::Int16, 1, 16, 5, three16)[5], 13);
    EXPECT_EQ(BuildModbusWrite(1, ModbusType::Int32, 1, 16, 5, three32)[5], 19);
    EXPECT_THROW(BuildModbusWrite(1, ModbusType::Int16, 1, 16, 5, Bytes(250, 0)), std::length_error);

    // A 17-byte failure packet for node 0x0123 and register 5, with the kind at index 11 and the
    // code at 12. Its last two bytes stay zero, so the parse does not hang on a matching sum.
    auto failure = [](std::uint8_t type, std::uint8_t kind, std::uint8_t code)
    {
        Bytes p{0xAA, 0x07, type, 0x01, 0x23, 0x07, 0x00, 0x10, 0x09, 0x00, 0x05, kind, code, 0xD0, 0xD0, 0, 0};
        return p;
    };
    struct Case
    {
        Bytes packet;
        // 788 is the general failure, given for a code with no entry of its own and for packet
        // type 0, where the text ends at the register with no reason added.
        int code;
        const char* ending;
    } cases[] = {
        {failure(2, 0x21, 0), 840, "Unknown Error"},           {failure(2, 0x21, 1), 841, "Packet Checksum Failed"},
        {failure(2, 0x21, 2), 848, "Received Partial Packet"}, {failure(2, 0x21, 3), 849, "CRC Check Failed"},
        {failure(2, 0x21, 9), 788, "Unknown Error"},           {failure(2, 0x83, 1), 835, "Illegal Function Code"},
        // Decimal 21 (0x15) is a slave's kind like any other.
        {failure(2, 21, 1), 835, "Illegal Function Code"},
        {failure(2, 0x83, 2), 836, "Illegal Data Address"},  {failure(2, 0x83, 3), 837, "Illegal Data Value"},
        {failure(2, 0x83, 4), 838, "Slave Device Failure"},  {failure(2, 0x83, 5), 788, "Unknown Error"},
        {failure(2, 0x83, 6), 839, "Slave Device Busy"},     {failure(0, 0x83, 2), 788, "register"},
    };
    for (const Case& c : cases)
    {
        const ModbusFailure f = ParseModbusFailure(c.packet, c.packet.size(), true, 0x0123, 5);
        EXPECT_EQ(f.code, c.code) << c.ending;
        EXPECT_TRUE(f.text.starts_with("Failed to read the ModBus register")) << f.text;
        EXPECT_TRUE(f.text.ends_with(c.ending)) << f.text;
    }
    // The same packet gives 848 when complete. With one byte missing its code is not read and the
    // general 788 comes back.
    EXPECT_EQ(ParseModbusFailure(failure(2, 0x21, 2), 16, true, 0x0123, 5).code, 788);
}
