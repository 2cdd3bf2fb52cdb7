/*
 * Pins down how frames are found in received bytes, first at one position of a buffer with
 * ExtractNodePacket, then by a NodePacketScanner that gets the stream in pieces. feed stands for
 * one port read: it fills the scanner's free space, commits the count and returns the frames
 * handed over. The last test takes ExtractNodePacket as its reference, so its result counts while
 * the earlier tests of that function pass.
 */
#include <gtest/gtest.h>

#include "FrameBytes.h"
#include "NodePacketFraming.h"

using halvane::serial::NodePacketScanner;
using namespace halvane::test;

namespace
{

struct ExtractCase
{
    const char* name;
    Bytes bytes;
    std::size_t position;
    int result;
    // Equals position in each case that is not PACKET_FOUND: stepping past a bad start is left to
    // the caller.
    std::size_t positionAfter;
    std::size_t frameLength; // appended on PACKET_FOUND
};

// Flips the lowest bit of the sum's low byte, so the sum is off by one while start byte, length
// and size stay right.
Bytes badChecksum(Bytes frame)
{
    frame.back() ^= 0x01;
    return frame;
}

const Bytes kDiscovery = receivedFrame(0x0105, {0x00, 0x1C, 0x03, 0x2A});
const Bytes kEmpty = receivedFrame(3, {});

} // namespace

TEST(ExtractNodePacket, JudgesTheFrameAtThePosition)
{
    const Bytes big = receivedFrame(9, Bytes(255, 0x5A));
    // The huge length byte claims 255 + 10 = 265 bytes and 20 are there, so the answer is
    // incomplete even though a valid frame lies behind it.
    const ExtractCase cases[] = {
        {"whole frame", kDiscovery, 0, PACKET_FOUND, kDiscovery.size(), kDiscovery.size()},
        {"empty payload", kEmpty, 0, PACKET_FOUND, 10, 10},
        {"largest payload", big, 0, PACKET_FOUND, 265, 265},
        {"frame after noise", Bytes{0x11, 0x22} + kDiscovery, 2, PACKET_FOUND, 2 + kDiscovery.size(),
         kDiscovery.size()},
        {"no start byte", Bytes{0x55} + kDiscovery, 0, PACKET_NO_START, 0, 0},
        {"bad checksum", badChecksum(kDiscovery), 0, PACKET_BAD_CHECKSUM, 0, 0},
        {"five bytes only", Bytes{0xAA, 0x07, 0x00, 0x00, 0x01}, 0, PACKET_INCOMPLETE, 0, 0},
        {"header without the rest", Bytes(kDiscovery.begin(), kDiscovery.begin() + 6), 0, PACKET_INCOMPLETE, 0, 0},
        {"one byte short", Bytes(kDiscovery.begin(), kDiscovery.end() - 1), 0, PACKET_INCOMPLETE, 0, 0},
        {"huge length byte", Bytes{0xAA, 0x07, 0x00, 0x00, 0x01, 0xFF} + kDiscovery, 0, PACKET_INCOMPLETE, 0, 0},
        {"position at the end", kDiscovery, kDiscovery.size(), PACKET_INCOMPLETE, kDiscovery.size(), 0},
        // The sum covers bytes 1..5+n only: RSSI bytes may be anything.
        {"rssi outside the sum",
         []
         {
             Bytes f = kDiscovery;
             // The four payload bytes sit at 6 to 9, so 10 and 11 are the RSSI bytes and the sum
             // at 12 and 13 stays as built.
             f[6 + 4] = 0x00;
             f[7 + 4] = 0xFF;
             return f;
         }(),
         0, PACKET_FOUND, kDiscovery.size(), kDiscovery.size()},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> out{0x42};
        std::size_t position = c.position;
        EXPECT_EQ(ExtractNodePacket(c.bytes.data(), position, c.bytes.size(), out), c.result);
        EXPECT_EQ(position, c.positionAfter);
        // A wrong size ends the test here, since std::equal below walks the output's length and
        // could read past the case's bytes if that were too long.
        ASSERT_EQ(out.size(), 1 + c.frameLength);
        EXPECT_EQ(out[0], 0x42) << "appends, keeps what the output held";
        if (c.frameLength)
        {
            EXPECT_TRUE(std::equal(out.begin() + 1, out.end(), c.bytes.begin() + c.position));
        }
    }
}

TEST(ExtractNodePacket, ChecksumWrapsAtSixteenBits)
{
    // 255 bytes of 0xFF and a header: the sum passes 65535.
    Bytes frame = receivedFrame(0xFFFF, Bytes(255, 0xFF), 0xFF, 0xFF);
    std::size_t position = 0;
    std::vector<std::uint8_t> out;
    ASSERT_EQ(ExtractNodePacket(frame.data(), position, frame.size(), out), PACKET_FOUND);
    // 5 * 255 + 255 * 255 = 66300, which wraps to 764 or 0x02FC, so byte 263, the high half of the
    // sum, is 0x02.
    unsigned sum = 0xFF + 0xFF + 0xFF + 0xFF + 0xFF + 255u * 0xFF;
    EXPECT_EQ(frame[263], static_cast<std::uint8_t>((sum & 0xFFFF) >> 8));
}

namespace
{

struct ScanCase
{
    const char* name;
    std::vector<Bytes> reads;            // what each read of the port returns
    std::vector<std::vector<Bytes>> out; // frames delivered after each read
};

std::vector<Bytes> feed(NodePacketScanner& scanner, const Bytes& read)
{
    std::vector<Bytes> delivered;
    // The read is not checked against freeBytes(), so the caller must keep it within the room
    // left.
    std::copy(read.begin(), read.end(), scanner.freeSpace());
    scanner.commit(
        read.size(), [&](const std::uint8_t* f, std::size_t n) { delivered.emplace_back(f, f + n); },
        [] { return true; });
    return delivered;
}

} // namespace

TEST(NodePacketScanner, DeliversEveryValidFrameOnceAndInOrder)
{
    const Bytes a = receivedFrame(1, {0x01, 0x02});
    const Bytes b = receivedFrame(2, {0x03});
    const Bytes c = receivedFrame(3, {0x04, 0x05, 0x06});
    const Bytes bad = badChecksum(receivedFrame(4, {0x07, 0x08, 0x09, 0x0A}));
    const Bytes huge{0xAA, 0x07, 0x00, 0x00, 0x01, 0xFF};
    // A frame with a wrong sum inside of which a valid one starts three bytes in.
    // (The inner frame overwrites the outer length byte with its type, 0x1A:
    // the outer frame still lies wholly in the buffer, with a wrong sum.)
    Bytes nested = receivedFrame(5, Bytes(40, 0x00));
    {
        Bytes inner = receivedFrame(6, {0x11});
        // The outer frame now claims 26 + 10 = 36 of its 50 bytes, so it can be judged at once and
        // the scan goes on to the inner start.
        std::copy(inner.begin(), inner.end(), nested.begin() + 3);
    }
    const Bytes inner = receivedFrame(6, {0x11});
    // Brings the 6 + 12 bytes held to 278, past the 265 that huge claims; its sum then fails and
    // the frame behind it comes out.
    Bytes filler(260, 0x00);

    // In the noise case both stray 0xAA bytes find the zero high node byte of the next frame where
    // their length belongs, so they claim 10 bytes and fail without waiting. After the lone start
    // byte the second read leaves out b's first byte, because the held 0xAA serves as it.
    const ScanCase cases[] = {
        {"frame split over two reads", {Bytes(a.begin(), a.begin() + 4), Bytes(a.begin() + 4, a.end())}, {{}, {a}}},
        {"split inside the header", {Bytes(a.begin(), a.begin() + 2), Bytes(a.begin() + 2, a.end())}, {{}, {a}}},
        {"two frames and a cut third",
         {a + b + Bytes(c.begin(), c.begin() + 7), Bytes(c.begin() + 7, c.end())},
         {{a, b}, {c}}},
        {"bad checksum skipped, frame behind it delivered", {bad + a}, {{a}}},
        {"valid frame three bytes into a bad one", {nested}, {{inner}}},
        {"noise between frames", {Bytes{0x00, 0x13, 0xAA, 0x55} + a + Bytes{0xAA, 0x01} + b}, {{a, b}}},
        {"five bytes after the start are held",
         {Bytes(a.begin(), a.begin() + 5), Bytes(a.begin() + 5, a.end())},
         {{}, {a}}},
        {"lone start byte at the end is held", {a + Bytes{0xAA}, Bytes(b.begin() + 1, b.end())}, {{a}, {b}}},
        {"huge length held until its bytes came, then judged", {huge + a, filler}, {{}, {a}}},
        {"start bytes in a payload do not split a frame",
         {receivedFrame(7, {0xAA, 0xAA, 0x07})},
         {{receivedFrame(7, {0xAA, 0xAA, 0x07})}}},
        {"nothing but noise", {Bytes(300, 0x55), a}, {{}, {a}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        NodePacketScanner scanner;
        ASSERT_EQ(c.reads.size(), c.out.size());
        for (std::size_t i = 0; i < c.reads.size(); ++i)
            EXPECT_EQ(feed(scanner, c.reads[i]), c.out[i]) << "after read " << i;
    }
}

TEST(NodePacketScanner, KeepsOnlyTheIncompleteTailAndEmptiesOtherwise)
{
    const Bytes a = receivedFrame(1, {0x01, 0x02});
    NodePacketScanner scanner;
    feed(scanner, Bytes{0x01, 0x02} + a + Bytes(a.begin(), a.begin() + 3));
    EXPECT_EQ(scanner.fill(), 3u);
    EXPECT_EQ(scanner.freeBytes(), NodePacketScanner::kBufferSize - 3);
    // The other nine bytes complete the frame, and 0x42 cannot start one, so nothing is left to
    // hold.
    feed(scanner, Bytes(a.begin() + 3, a.end()) + Bytes{0x42});
    EXPECT_EQ(scanner.fill(), 0u);
}

TEST(NodePacketScanner, AFullBufferOfFramesIsDeliveredWhole)
{
    const Bytes a = receivedFrame(1, Bytes(90, 0x33)); // 100 bytes
    Bytes all;
    while (all.size() + a.size() <= NodePacketScanner::kBufferSize)
        all = all + a;
    NodePacketScanner scanner;
    auto delivered = feed(scanner, all);
    EXPECT_EQ(delivered.size() * a.size(), all.size());
    EXPECT_EQ(scanner.freeBytes(), NodePacketScanner::kBufferSize);
}

TEST(NodePacketScanner, ClearedRunningFlagEndsTheScan)
{
    const Bytes a = receivedFrame(1, {0x01});
    NodePacketScanner scanner;
    Bytes three = a + a + a;
    std::copy(three.begin(), three.end(), scanner.freeSpace());
    int offers = 0;
    // The second callback turns false after the first offer, so the other two frames are neither
    // offered nor kept for a later commit.
    scanner.commit(
        three.size(), [&](const std::uint8_t*, std::size_t) { ++offers; }, [&] { return offers < 1; });
    EXPECT_EQ(offers, 1);
    EXPECT_EQ(scanner.fill(), 0u);
}

TEST(NodePacketScanner, HostileInputFindsWhatTheWholeStreamHoldsInAnySplit)
{
    const Bytes a = receivedFrame(1, {0x01, 0x02});
    const Bytes b = receivedFrame(2, Bytes(200, 0xAA));
    // Headers that claim the longest payload and never complete it.
    Bytes claims;
    for (int i = 0; i < 300; ++i)
        claims = claims + Bytes{0xAA, 0x07, 0x00, 0x00, 0x01, 0xFF};
    // The last unfinished header before b claims 265 bytes but has 6 + 210 up to b's end. The 300
    // zeros complete it; without them the scanner would still hold it, with b undelivered, while
    // the reference had stepped past.
    const Bytes inputs[] = {Bytes(2000, 0xAA) + a + Bytes(700, 0xAA) + b + Bytes(3, 0xAA),
                            claims + a + claims + b + Bytes(300, 0x00)};
    for (const Bytes& stream : inputs)
    {
        std::vector<Bytes> reference;
        // On PACKET_FOUND the call itself moves p behind the frame; any other result, incomplete
        // included, moves p by one, so the loop ends.
        for (std::size_t p = 0; p < stream.size();)
        {
            std::vector<std::uint8_t> out;
            if (ExtractNodePacket(stream.data(), p, stream.size(), out) == PACKET_FOUND)
                reference.push_back(out);
            else
                ++p;
        }
        // Two empty lists would compare equal and prove nothing.
        ASSERT_FALSE(reference.empty());
        for (std::size_t readSize : {std::size_t(1), std::size_t(7), std::size_t(300), stream.size()})
        {
            SCOPED_TRACE(readSize);
            NodePacketScanner scanner;
            std::vector<Bytes> delivered;
            for (std::size_t at = 0; at < stream.size(); at += readSize)
            {
                const Bytes read(stream.begin() + at, stream.begin() + std::min(stream.size(), at + readSize));
                for (Bytes& f : feed(scanner, read))
                    delivered.push_back(std::move(f));
            }
            EXPECT_EQ(reference, delivered);
        }
    }
}
