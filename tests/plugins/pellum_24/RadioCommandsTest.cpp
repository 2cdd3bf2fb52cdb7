// Each radio command as an exchange with simulated nodes, through the real serial and node plug-ins.
#include <cstring>
#include <thread>

#include "NodeSimFixture.h"
#include "model/FeatureSet.h"
#include "model/DateTime.h"
#include "WaitUntil.h"
#include "RadioCommands.h"
#include "PellumHost.h"
#include "prefs/CPreferences.h"
#include "strings/StringTable.h"

using namespace pellumtest;
using halvane::test::WaitUntil;
using Bytes = std::vector<std::uint8_t>;

namespace
{
// Builds the framed command the tests compare the wire with: AA, flags, a zero, the address high
// byte first, the payload's length, the payload, then a 16-bit sum. For flags 05, address 0x0123
// and payload 00 02 the sum is 05+01+23+02+02 = 0x2D, so the frame ends 00 2D.
Bytes packet(std::uint8_t flags, std::uint16_t address, Bytes payload)
{
    // The length field is one byte, so a payload may hold at most 255 bytes; 256 would be written
    // as 0.
    Bytes p{0xAA,
            flags,
            0x00,
            static_cast<std::uint8_t>(address >> 8),
            static_cast<std::uint8_t>(address),
            static_cast<std::uint8_t>(payload.size())};
    for (std::uint8_t b : payload)
        p.push_back(b);
    unsigned sum = 0;
    // The sum starts at index 1: the leading AA is not part of it, while the length byte is.
    for (std::size_t i = 1; i < p.size(); ++i)
        sum += p[i];
    p.push_back(static_cast<std::uint8_t>(sum >> 8));
    p.push_back(static_cast<std::uint8_t>(sum));
    return p;
}

// True when the last bytes of all are those of tail. An empty tail matches anything.
bool endsWith(const Bytes& all, const Bytes& tail)
{
    // The size test must come first: with a tail longer than all, the iterator would be placed
    // before the beginning.
    return all.size() >= tail.size() && std::equal(tail.begin(), tail.end(), all.end() - tail.size());
}
} // namespace

// The node, its simulated counterpart and the base station come from the fixture. A test calls
// start() before it uses them, and may call it again to go on with a node of another EEPROM
// generation.
class RadioCommands : public NodeSimFixture
{
};

TEST_F(RadioCommands, PingsFramedAndShort)
{
    start();
    std::uint8_t reply[13] = {};
    // Ping returns 0 for success, and the caller must provide the 13 bytes of the reply.
    ASSERT_EQ(node->m_pluginOps->Ping(node.get(), reply, 1), 0);
    EXPECT_EQ(written(), packet(0x05, kAddress, {0x00, 0x02}));
    EXPECT_EQ(reply[0], 0xAA);
    EXPECT_EQ(reply[3], 0x02);
    // The reply has the address in bytes 4 and 5, one place later than in a command: 0x01 << 8 |
    // 0x23 is 291.
    EXPECT_EQ((reply[4] << 8) | reply[5], kAddress);
    // Bytes 9 and 10 are signed: -42 arrives as 0xD6, which would read as 214 without the cast.
    EXPECT_EQ(static_cast<std::int8_t>(reply[9]), -42);
    EXPECT_EQ(static_cast<std::int8_t>(reply[10]), -47);
    EXPECT_TRUE(node->m_identified);
    EXPECT_TRUE(node->m_infoCached);
    // Commands share the port's read time-out, so each must put back the value it found, or the
    // next one waits for the wrong time. The same check closes many of the tests below.
    EXPECT_EQ(base->m_comm.m_readTimeout, kReadTimeout);
    // The log lines are the host's texts.
    EXPECT_TRUE(LogCapture::instance().contains("Attempting to ping node 291"));
    EXPECT_TRUE(LogCapture::instance().contains("Successfully pinged node 291"));

    // The transcript gathers what was written since the last clearing; without this the first
    // ping's bytes would be compared as well.
    simulator->clearTranscript();
    EXPECT_EQ(node->m_pluginOps->QuickPing(node.get(), 0), 0);
    const Bytes ping = packet(0x05, kAddress, {0x00, 0x02});
    // QuickPing comes back without an answer as proof that its bytes have arrived, so the check
    // has to wait for them.
    EXPECT_EQ(writtenOnceThere(ping), ping);
    // Its answer is not read; let it arrive before the next command purges the port.
    ASSERT_TRUE(simulator->waitUntil([&] { return simulator->sentBytes().size() >= 13; }, 2000ms));

    simulator->clearTranscript();
    // PingShort's result is the reverse of Ping's: 1 means answered, 0 means not.
    EXPECT_EQ(node->m_pluginOps->PingShort(node.get()), 1);
    // A short command is its command byte and the two address bytes, with no length and no sum.
    EXPECT_EQ(written(), (Bytes{0x02, 0x01, 0x23}));

    // The broadcast address takes any node's answer; another address gets none.
    auto any = makeNode(0xFFFF);
    EXPECT_EQ(any->m_pluginOps->Ping(any.get(), reply, 0), 0);
    auto other = makeNode(0x0456);
    // 770 is Ping's code for a node that does not answer. The failure must leave the node
    // unidentified, as checked below.
    EXPECT_EQ(other->m_pluginOps->Ping(other.get(), reply, 0), 770);
    EXPECT_EQ(other->m_pluginOps->PingShort(other.get()), 0);
    EXPECT_FALSE(other->m_identified);
    EXPECT_EQ(base->m_comm.m_readTimeout, kReadTimeout);
}

TEST_F(RadioCommands, AStreamingNodeGivesNoShortPingAnswer)
{
    start();
    // Every byte of each sweep's values is the short ping's answer byte.
    simNode->setStream(1, 0, 0);
    // One channel of 0x0202 makes the sweep FF 02 02 04. Taking any 02 on the line for an answer
    // would make the pings below succeed wrongly.
    simNode->setStreamValues({{0x0202}});
    ASSERT_EQ(node->m_pluginOps->StartStream(node.get(), 0), 0);
    // StartStream returns before the node is known to stream, and a ping sent too early would be
    // answered by an idle node.
    ASSERT_TRUE(simulator->waitUntil([&] { return simNode->streaming(); }, 2000ms));
    for (int attempt = 0; attempt < 3; ++attempt)
        EXPECT_EQ(node->m_pluginOps->PingShort(node.get()), 0) << "attempt " << attempt;

    ASSERT_EQ(node->m_pluginOps->StopNode(node.get()), 0);
    ASSERT_TRUE(simulator->waitUntil([&] { return !simNode->streaming(); }, 2000ms));
    // The node having stopped does not mean the line is empty: sweeps sent earlier may still be on
    // their way and would get between the ping and its answer.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(node->m_pluginOps->PingShort(node.get()), 1) << "a stopped node answers again";
}

TEST_F(RadioCommands, AShortPingIsAnsweredWhileOtherNodesSample)
{
    start();
    // Another node of the network keeps sending its low-duty-cycle packets through the same base station.
    sim::SampledStream sweeps;
    auto sampler = std::make_shared<sim::SamplingNode>(0x0456, sweeps, 200.0);
    simulator->addNode(sampler);
    sampler->start();
    // The pings must meet real traffic, so they wait until the other node has sent more than five
    // packets.
    ASSERT_TRUE(simulator->waitUntil([&] { return sampler->sent() > 5; }, 2000ms));
    // A packet cut by the purge may come before the answer, so one short ping can miss; the node's six are what
    // the stop, the wake and the scans rely on.
    for (int attempt = 0; attempt < 5; ++attempt)
        EXPECT_TRUE(node->PingShort()) << "attempt " << attempt;
    sampler->stop();
}

TEST_F(RadioCommands, GenerationIsDetectedAndWordsGoThroughIt)
{
    // One start for each generation, so that detection begins anew with a fresh node and not with
    // the protocol found in the round before.
    for (int generation : {1, 2, 3})
    {
        SCOPED_TRACE(generation);
        start(generation);
        std::uint16_t value = 0;
        simNode->setEepromWord(112, 0x1234);
        ASSERT_EQ(node->ReadEeprom(112, &value), 0);
        // The first read settles the protocol, so this holds only after ReadEeprom. The write and
        // the second read then go through the protocol found.
        EXPECT_EQ(node->m_eepromProtocol, generation);
        EXPECT_EQ(value, 0x1234);
        // Address 90 fits into one byte, so even the short write form, which has no room for a
        // larger address, can carry it.
        ASSERT_EQ(node->WriteEeprom(90, 0x00AB), 0);
        EXPECT_EQ(simNode->eepromWord(90), 0x00AB);
        ASSERT_EQ(node->ReadEeprom(90, &value), 0);
        EXPECT_EQ(value, 0x00AB);
    }
}

TEST_F(RadioCommands, EepromCommandsOnTheWire)
{
    start(3);
    // Address and value have differing high and low bytes, so a swapped pair would show in the
    // bytes sent or in the word read.
    simNode->setEepromWord(0x0102, 0xBEEF);
    std::uint16_t value = 0;
    // Each case pairs a call with the exact bytes it must put on the line. The short write is the
    // one form with a one-byte address: 0x00FE goes out as FE alone, while the others send both
    // address bytes.
    struct Case
    {
        const char* what;
        std::function<int()> call;
        Bytes sent;
    } cases[] = {
        {"short read",
         [&] { return node->m_pluginOps->ReadEepromV1(node.get(), 0x0102, &value); },
         {0x03, 0x01, 0x23, 0x01, 0x02}},
        {"framed read", [&] { return node->m_pluginOps->ReadEepromV2(node.get(), 0x0102, &value, 0); },
         packet(0x05, kAddress, {0x00, 0x03, 0x01, 0x02})},
        {"framed read with echo", [&] { return node->m_pluginOps->ReadEepromV3(node.get(), 0x0102, &value, 0); },
         packet(0x05, kAddress, {0x00, 0x07, 0x01, 0x02})},
        {"short write",
         [&] { return node->m_pluginOps->WriteEepromV1(node.get(), 0x00FE, 0x1111); },
         {0x04, 0x01, 0x23, 0xFE, 0x11, 0x11}},
        {"framed write", [&] { return node->m_pluginOps->WriteEepromV2(node.get(), 0x0200, 0x2222); },
         packet(0x05, kAddress, {0x00, 0x04, 0x02, 0x00, 0x22, 0x22})},
        {"framed write with echo", [&] { return node->m_pluginOps->WriteEepromV3(node.get(), 0x0202, 0x3333); },
         packet(0x05, kAddress, {0x00, 0x08, 0x02, 0x02, 0x33, 0x33})},
    };
    for (const Case& c : cases)
    {
        simulator->clearTranscript();
        value = 0;
        EXPECT_EQ(c.call(), 0) << c.what;
        EXPECT_EQ(hex(written()), hex(c.sent)) << c.what;
        EXPECT_EQ(base->m_comm.m_readTimeout, kReadTimeout) << c.what;
    }
    // The value is cleared before each case and the last three cases are writes, so it must still
    // be 0: a write does not touch it.
    EXPECT_EQ(value, 0);
    EXPECT_EQ(simNode->eepromWord(0x00FE), 0x1111);
    EXPECT_EQ(simNode->eepromWord(0x0200), 0x2222);
    EXPECT_EQ(simNode->eepromWord(0x0202), 0x3333);
    // The loop checked just the result and the bytes of the reads; the word itself is checked
    // here.
    ASSERT_EQ(node->m_pluginOps->ReadEepromV3(node.get(), 0x0102, &value, 0), 0);
    EXPECT_EQ(value, 0xBEEF);
}

TEST_F(RadioCommands, ShortWriteRefusesAddressesItCannotCarry)
{
    start(1);
    // 0x0102 cut to one byte is 0x02, so this word is the one a truncated write would spoil. It
    // must keep 0x5555.
    simNode->setEepromWord(0x02, 0x5555);
    const auto before = simNode->counters().shortCommands;
    EXPECT_EQ(node->m_pluginOps->WriteEepromV1(node.get(), 0x0102, 0x7777), 783);
    // The unchanged count shows that the refusal came before anything was sent, not from the node.
    EXPECT_EQ(simNode->counters().shortCommands, before);
    EXPECT_EQ(simNode->eepromWord(0x02), 0x5555);
    EXPECT_TRUE(LogCapture::instance().contains("cannot be written with the short command"));
}

TEST_F(RadioCommands, EepromFailuresAreCodes)
{
    start(3);
    std::uint16_t value = 0;
    // One lost reply is enough for one command, so the drop is set anew before each call. A read
    // without an answer gives 788, a write 783.
    simNode->dropNextReplies(1);
    EXPECT_EQ(node->m_pluginOps->ReadEepromV3(node.get(), 100, &value, 1), 788);
    simNode->dropNextReplies(1);
    EXPECT_EQ(node->m_pluginOps->WriteEepromV3(node.get(), 100, 1), 783);
    simNode->dropNextReplies(1);
    EXPECT_EQ(node->m_pluginOps->ReadEepromV1(node.get(), 100, &value), 788);
    // A second-generation node does not know the echoing form.
    start(2);
    // The result is the same 788 as for a lost reply: the caller cannot tell an unknown command
    // from a silent node by the code.
    EXPECT_EQ(node->m_pluginOps->ReadEepromV3(node.get(), 100, &value, 1), 788);
    EXPECT_EQ(base->m_comm.m_readTimeout, kReadTimeout);
}

// A float is stored as its four bytes, lowest first, two to a word, each word taken high byte
// first. 1.0f is 0x3F800000, its bytes are 00 00 80 3F, and the words are 0x0000 and 0x803F.
TEST_F(RadioCommands, FloatsTravelInTwoWords)
{
    start(3);
    struct Case
    {
        float value;
        std::uint16_t first, second;
    } cases[] = {{1.0f, 0x0000, 0x803F}, {400.0f, 0x0000, 0xC843}, {-0.125f, 0x0000, 0x00BE}};
    for (const Case& c : cases)
    {
        ASSERT_EQ(node->m_pluginOps->WriteEepromFloat(node.get(), 632, c.value), 0);
        EXPECT_EQ(simNode->eepromWord(632), c.first) << c.value;
        // EEPROM addresses count bytes, so the second word lies two further on.
        EXPECT_EQ(simNode->eepromWord(634), c.second) << c.value;
        float back = 0;
        ASSERT_EQ(node->m_pluginOps->ReadEepromFloat(node.get(), 632, &back), 0);
        // Exact comparison is right here, since the bits are carried unchanged and nothing is
        // calculated with them.
        EXPECT_EQ(back, c.value);
    }
}

TEST_F(RadioCommands, PageDownloadAndItsChecksumRule)
{
    start(3);
    // A page is 264 bytes, or 132 words. The word at address a holds 3a + 1, so each value tells
    // its place: words[5] is address 10 and must be 31.
    for (std::uint16_t a = 0; a < 264; a += 2)
        simNode->setEepromWord(a, static_cast<std::uint16_t>(a * 3 + 1));
    Bytes datalog(264);
    // The bytes count up from A0 and wrap past FF, so the byte at index 96 is 00.
    for (std::size_t i = 0; i < datalog.size(); ++i)
        datalog[i] = static_cast<std::uint8_t>(0xA0 + i);
    simNode->setDatalogPage(7, datalog);

    std::uint16_t words[132] = {};
    ASSERT_EQ(node->m_pluginOps->DownloadPage(node.get(), 0, words), 0);
    // The page command is 05, the node's address and the page number in two bytes.
    EXPECT_EQ(written(), (Bytes{0x05, 0x01, 0x23, 0x00, 0x00}));
    for (int i = 0; i < 132; ++i)
        ASSERT_EQ(words[i], static_cast<std::uint16_t>(2 * i * 3 + 1)) << i;

    // less is how far the page's checksum falls short of the true sum. Exact and one short are
    // both accepted; two short or one over gives 809.
    struct Case
    {
        int less;
        int result;
    } cases[] = {{0, 0}, {1, 0}, {2, 809}, {-1, 809}};
    for (const Case& c : cases)
    {
        simNode->setPageChecksumLess(c.less);
        // Clearing the words makes sure that a good result is judged by this case's download and
        // not by what the last one left.
        std::memset(words, 0, sizeof words);
        EXPECT_EQ(node->m_pluginOps->DownloadPage(node.get(), 7, words), c.result) << c.less;
        if (c.result == 0)
        {
            // The second word is made of bytes 2 and 3 of the page, A2 and A3, high byte first.
            EXPECT_EQ(words[1], 0xA2A3);
        }
    }
    simNode->setPageChecksumLess(0);
    simNode->setSilent(true);
    // Any failure code will do for a silent node; what matters besides is that the time-out is
    // restored on this path too.
    EXPECT_NE(node->m_pluginOps->DownloadPage(node.get(), 0, words), 0);
    EXPECT_EQ(base->m_comm.m_readTimeout, kReadTimeout);
}

TEST_F(RadioCommands, StreamStartsReadsAndEnds)
{
    start(3);
    // A node without full resolution data delivers its values halved. In sweep 3 the channels read
    // 1003 and 2003 at full resolution, 501 and 1001 otherwise.
    const int shift = node->GetFeatureSet()->SupportsFullResolutionData() ? 0 : 1;
    simNode->setStream(2, 2000, 5);
    // The second argument chooses the command: 0 sends 38, as checked next, and 1 sends 64, as a
    // later test shows.
    ASSERT_EQ(node->m_pluginOps->StartStream(node.get(), 0), 0);
    EXPECT_EQ(writtenOnceThere(Bytes{0x38, 0x01, 0x23}), (Bytes{0x38, 0x01, 0x23}));
    std::vector<std::uint16_t> values;
    for (int k = 0; k < 5; ++k)
    {
        ASSERT_EQ(node->m_pluginOps->ReadStream(node.get(), &values, 2), 0) << k;
        EXPECT_EQ(values, (std::vector<std::uint16_t>{static_cast<std::uint16_t>((1000 + k) >> shift),
                                                      static_cast<std::uint16_t>((2000 + k) >> shift)}));
    }
    // The five sweeps are used up, and the node's end of stream is reported once as 777. After it
    // the line is merely quiet, which is 530.
    EXPECT_EQ(node->m_pluginOps->ReadStream(node.get(), &values, 2), 777);
    // The end of the stream names its node.
    EXPECT_TRUE(LogCapture::instance().contains("Node " + std::to_string(node->m_address) +
                                                ": Streaming completed on the node"))
        << LogCapture::instance().text();
    // Nothing more comes: six empty reads end the read.
    EXPECT_EQ(node->m_pluginOps->ReadStream(node.get(), &values, 2), 530);
}

// A node streaming as fast as the line carries it: the stream is read for what the port holds, not a byte a read,
// and every sweep comes out whole and in order, the stream's end after the last.
TEST_F(RadioCommands, AFullRateStreamIsReadForWhatThePortHolds)
{
    start(3);
    constexpr int kChannels = 2;
    constexpr int kSweeps = 300;
    simNode->setStream(kChannels, 0, kSweeps);
    const int shift = node->GetFeatureSet()->SupportsFullResolutionData() ? 0 : 1;
    ASSERT_EQ(node->m_pluginOps->StartStream(node.get(), 1), 0);
    // Counted from here, so that the reads made by detection and by the start do not weigh on the
    // result.
    const std::uint64_t readsBefore = deliveredLine->reads();
    std::vector<std::uint16_t> values;
    for (int s = 0; s < kSweeps; ++s)
    {
        ASSERT_EQ(node->m_pluginOps->ReadStream(node.get(), &values, kChannels), 0) << "sweep " << s;
        ASSERT_EQ(values, (std::vector<std::uint16_t>{static_cast<std::uint16_t>((1000 + s) >> shift),
                                                      static_cast<std::uint16_t>((2000 + s) >> shift)}))
            << "sweep " << s;
    }
    EXPECT_EQ(node->m_pluginOps->ReadStream(node.get(), &values, kChannels), 777);
    // Six bytes a sweep: a read a byte made some 1,800 reads.
    const std::uint64_t bytes = kSweeps * (2 * kChannels + 2);
    const std::uint64_t reads = deliveredLine->reads() - readsBefore;
    // The 300 sweeps are 1,800 bytes, so fewer than 450 reads are allowed: on average more than
    // four bytes must come with each.
    EXPECT_LT(reads * 4, bytes) << reads << " reads for " << bytes << " bytes";
}

TEST_F(RadioCommands, AStreamThatPausesMidSweepLosesNoSweep)
{
    start(3);
    const int shift = node->GetFeatureSet()->SupportsFullResolutionData() ? 0 : 1;
    std::vector<std::uint16_t> values;
    // A stream of one channel, as the base station relays it: FF, the value's two bytes, their 8-bit sum. The line
    // goes quiet after the first two bytes.
    simulator->sendUnprompted({0xFF, 0x12});
    // Two bytes of a four-byte sweep are no sweep yet, so the read runs dry with 530. It must keep
    // FF 12 for the next call, or the rest could not be understood.
    EXPECT_EQ(node->m_pluginOps->ReadStream(node.get(), &values, 1), 530);
    // The rest completes the first sweep, 12 + 34 = 46, and a second whole one, 00 + 07 = 07,
    // follows at once. Bytes read beyond the first sweep must therefore be kept as well.
    simulator->sendUnprompted({0x34, 0x46, 0xFF, 0x00, 0x07, 0x07});
    ASSERT_EQ(node->m_pluginOps->ReadStream(node.get(), &values, 1), 0);
    EXPECT_EQ(values, std::vector<std::uint16_t>{static_cast<std::uint16_t>(0x1234 >> shift)});
    ASSERT_EQ(node->m_pluginOps->ReadStream(node.get(), &values, 1), 0);
    EXPECT_EQ(values, std::vector<std::uint16_t>{static_cast<std::uint16_t>(0x0007 >> shift)});
}

TEST_F(RadioCommands, AStreamWhoseLineFailsReportsTheLinesFailureNotABadSweep)
{
    start(3);
    simNode->setStream(1, 200, 0);
    ASSERT_EQ(node->m_pluginOps->StartStream(node.get(), 0), 0);
    std::vector<std::uint16_t> values;
    // One good sweep first, so that the failure below comes from a stream that was running.
    ASSERT_EQ(node->m_pluginOps->ReadStream(node.get(), &values, 1), 0);
    // The base station's end of the line goes away, as an unplugged one's does.
    deliveredLine.reset();
    simulator->stop();
    int r = 0;
    // Sweeps received before the line went away may still come out, so reading goes on until the
    // first result that is not 0. The limit keeps the test from running forever.
    for (int i = 0; i < 100 && (r = node->m_pluginOps->ReadStream(node.get(), &values, 1)) == 0; ++i)
        ;
    EXPECT_EQ(r, 519) << "the read's failure; 778 would pass for a sweep the node sent wrong";
}

TEST_F(RadioCommands, MarkerBytesInsideSweepsDoNotEndTheStream)
{
    start(3);
    simNode->setStream(2, 2000, 6);
    // The first sweep is FF AA AA AA AA A8 and so holds four AA in a row, the same bytes as the
    // end marker. It counts as a sweep because its length and sum are right.
    simNode->setStreamValues({{0xAAAA, 0xAAAA}, {0x1234, 0xAAAA}});
    ASSERT_EQ(node->m_pluginOps->StartStream(node.get(), 1), 0);
    EXPECT_EQ(writtenOnceThere(Bytes{0x64, 0x01, 0x23}), (Bytes{0x64, 0x01, 0x23}));
    std::vector<std::uint16_t> values;
    for (int k = 0; k < 6; ++k)
        ASSERT_EQ(node->m_pluginOps->ReadStream(node.get(), &values, 2), 0) << k;
    EXPECT_EQ(node->m_pluginOps->ReadStream(node.get(), &values, 2), 777);
}

// The node's end of stream is seen where it comes, after a byte that begins no sweep or a sweep cut short, and the
// read ends with it then: not after the line has been quiet for long, as for a node gone silent.
TEST_F(RadioCommands, TheEndMarkerIsSeenAfterAStrayOrCutByte)
{
    start(3);
    const Bytes marker(4, 0xAA);
    // Here before is what precedes the marker. FF 12 with four AA is as long as a whole
    // two-channel sweep, but 12 + AA + AA + AA gives 10 and not the AA in last place, so it must
    // not pass for one.
    struct Case
    {
        const char* what;
        Bytes before;
        int channels;
    } cases[] = {
        {"a stray sweep start", {0xFF}, 2},
        {"a sweep cut after its first value byte", {0xFF, 0x12}, 2},
        {"a sweep cut after its first value", {0xFF, 0x12, 0x34}, 2},
        {"a cut sweep of three channels", {0xFF, 0x01}, 3},
        {"a stray sweep start, one channel", {0xFF}, 1},
        {"a byte that is no sweep's", {0x5A}, 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        LogCapture::instance().clear();
        Bytes bytes = c.before;
        bytes.insert(bytes.end(), marker.begin(), marker.end());
        simulator->sendUnprompted(bytes);
        // Values no sweep here could leave by accident: they must still be there after the read,
        // since an ended stream fills in nothing.
        std::vector<std::uint16_t> values{1, 2, 3};
        EXPECT_EQ(node->m_pluginOps->ReadStream(node.get(), &values, c.channels), 777);
        EXPECT_TRUE(LogCapture::instance().contains("Streaming completed on the node"));
        EXPECT_EQ(values, (std::vector<std::uint16_t>{1, 2, 3})) << "no sweep was made of the marker";
        // Nothing of the cut sweep is carried into the next read: the line is quiet again.
        EXPECT_EQ(node->m_pluginOps->ReadStream(node.get(), &values, c.channels), 530);
    }
    // Marker bytes inside a sweep stay its values, the sweep being whole; the marker that follows ends the stream.
    const int shift = node->GetFeatureSet()->SupportsFullResolutionData() ? 0 : 1;
    // Four times AA is 0x2A8, whose low byte A8 is the sweep's sum. The four AA after it are the
    // marker.
    simulator->sendUnprompted({0xFF, 0xAA, 0xAA, 0xAA, 0xAA, 0xA8, 0xAA, 0xAA, 0xAA, 0xAA});
    std::vector<std::uint16_t> values;
    ASSERT_EQ(node->m_pluginOps->ReadStream(node.get(), &values, 2), 0);
    EXPECT_EQ(values, (std::vector<std::uint16_t>{static_cast<std::uint16_t>(0xAAAA >> shift),
                                                  static_cast<std::uint16_t>(0xAAAA >> shift)}));
    EXPECT_EQ(node->m_pluginOps->ReadStream(node.get(), &values, 2), 777);
}

// The sweep is looked for from a sweep start byte after a sweep that does not add up, and only within the first
// hundred bytes: a sweep whose last byte is the hundredth is found, one a byte later is a bad stream.
TEST_F(RadioCommands, ASweepIsSoughtWithinAHundredBytes)
{
    start(3);
    const int shift = node->GetFeatureSet()->SupportsFullResolutionData() ? 0 : 1;
    const Bytes sweep{0xFF, 0x12, 0x34, 0x46};
    // The sought sweep is four bytes long: after 96 others it ends on byte 100 and is found, after
    // 97 it ends on byte 101 and the read gives 778. In FF 01 01 01 the sum should be 02, so the
    // search has to go on past that start byte.
    struct Case
    {
        const char* what;
        Bytes before;
        int result;
    } cases[] = {
        {"after two bytes that begin no sweep", {0x01, 0x02}, 0},
        {"after a sweep start whose sum is wrong", {0xFF, 0x01, 0x01, 0x01}, 0},
        {"ending on the hundredth byte", Bytes(96, 0x01), 0},
        {"ending on the hundred-and-first byte", Bytes(97, 0x01), 778},
        {"after a hundred bytes of no sweep", Bytes(100, 0x01), 778},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Bytes bytes = c.before;
        bytes.insert(bytes.end(), sweep.begin(), sweep.end());
        simulator->sendUnprompted(bytes);
        // A mark to tell an untouched vector from one filled by a sweep.
        std::vector<std::uint16_t> values{9};
        EXPECT_EQ(node->m_pluginOps->ReadStream(node.get(), &values, 1), c.result);
        if (c.result == 0)
        {
            EXPECT_EQ(values, std::vector<std::uint16_t>{static_cast<std::uint16_t>(0x1234 >> shift)});
        }
        else
        {
            EXPECT_EQ(values, std::vector<std::uint16_t>{9}) << "no sweep was made of the bytes";
        }
        // Let what is left of the case go by before the next one.
        std::vector<std::uint16_t> rest;
        // After a 778 the good sweep may still be waiting and would be taken for the next case's.
        // Reading until 530 empties the line, and ten tries bound the loop.
        for (int i = 0; i < 10 && node->m_pluginOps->ReadStream(node.get(), &rest, 1) != 530; ++i)
            ;
    }
    EXPECT_EQ(base->m_comm.m_readTimeout, kReadTimeout);
}

TEST_F(RadioCommands, FramedStreamStartAndStop)
{
    start(3);
    simNode->setStream(1, 500, 0);
    ASSERT_EQ(node->m_pluginOps->StartStreamFramed(node.get(), 0, nullptr), 0);
    // The start's last byte depends on the node: 7 asks a node with full resolution data, 1 any
    // other.
    const std::uint8_t mode = node->GetFeatureSet()->SupportsFullResolutionData() ? 7 : 1;
    EXPECT_EQ(written(), packet(0x0E, kAddress, {0x00, 0x37, mode}));
    std::vector<std::uint16_t> values;
    ASSERT_EQ(node->m_pluginOps->ReadStream(node.get(), &values, 1), 0);
    ASSERT_EQ(node->m_pluginOps->StopNode(node.get()), 0);
    // The transcript still begins with the stream's start, so just its end is compared, and the
    // wait allows for the stop's bytes arriving after StopNode has returned.
    EXPECT_TRUE(simulator->waitUntil(
        [&] {
            return endsWith(written(), packet(0xFE, kAddress, {0x00, 0x90}));
        },
        2000ms));
    // The poll gives its finding here and not in its result: 1 for a stopped node, 3 for no
    // answer, and 2 and 4 for the node's answers 21 and 42 below. -1 is none of these.
    int state = -1;
    // Sweeps queued before the stop may still arrive ahead of the answer.
    ASSERT_TRUE(WaitUntil(
        [&]
        {
            node->m_pluginOps->PollStopStatus(node.get(), &state);
            return state == 1;
        },
        5s));
    EXPECT_FALSE(simNode->streaming());
    // The answer was used up by the poll that saw it, so another poll succeeds but finds none.
    ASSERT_EQ(node->m_pluginOps->PollStopStatus(node.get(), &state), 0);
    EXPECT_EQ(state, 3);

    // One poll waits only the time-out plus 100 ms; a loaded machine may take
    // longer to answer, and "no answer" (3) is what the poll says meanwhile.
    const auto answer = [&]
    {
        // Starts as "no answer", which is the state the wait is to leave behind.
        int polled = 3;
        WaitUntil(
            [&]
            {
                EXPECT_EQ(node->m_pluginOps->PollStopStatus(node.get(), &polled), 0);
                return polled != 3;
            },
            5s);
        return polled;
    };
    simNode->setStopAnswer(0x21);
    // An answer belongs to one stop, so a new stop is sent for each answer tried.
    ASSERT_EQ(node->m_pluginOps->StopNode(node.get()), 0);
    EXPECT_EQ(answer(), 2);
    simNode->setStopAnswer(0x42);
    ASSERT_EQ(node->m_pluginOps->StopNode(node.get()), 0);
    EXPECT_EQ(answer(), 4);

    simulator->clearTranscript();
    EXPECT_EQ(node->m_pluginOps->CancelStop(node.get()), 0);
    // Cancelling is the single byte 01, without an address.
    EXPECT_EQ(writtenOnceThere(Bytes{0x01}), Bytes{0x01});
    EXPECT_EQ(base->m_comm.m_readTimeout, kReadTimeout);

    // The base station answers the cancel late, after the next command's purge: the cancel reads that answer, and
    // the ping after it gets its own reply.
    simulator->faults().delayNextReply(30ms, sim::Match::ping());
    EXPECT_EQ(node->m_pluginOps->CancelStop(node.get()), 0);
    std::uint8_t reply[13] = {};
    EXPECT_EQ(node->m_pluginOps->Ping(node.get(), reply, 0), 0);
    EXPECT_EQ(base->m_comm.m_readTimeout, kReadTimeout);
}

TEST_F(RadioCommands, SleepAndWake)
{
    start(3);
    ASSERT_EQ(node->m_pluginOps->Sleep(node.get()), 0);
    EXPECT_EQ(writtenOnceThere(Bytes{0x32, 0x01, 0x23}), (Bytes{0x32, 0x01, 0x23}));
    // Sleep does not wait until the node is asleep, and a ping sent too soon would still be
    // answered.
    ASSERT_TRUE(WaitUntil([&] { return simNode->asleep(); }));
    std::uint8_t reply[13] = {};
    EXPECT_EQ(node->m_pluginOps->Ping(node.get(), reply, 0), 770);
    simulator->clearTranscript();
    ASSERT_EQ(node->m_pluginOps->Wake(node.get()), 0);
    EXPECT_EQ(written(), packet(0x06, kAddress, {0x01, 0x01}));
    // Needs no waiting, unlike after Sleep: Wake returns 0 when the node is already awake.
    EXPECT_FALSE(simNode->asleep());
    EXPECT_EQ(node->m_pluginOps->Ping(node.get(), reply, 0), 0);
    // The base station's acknowledgement is lost: the wake was not delivered.
    simulator->faults().dropNextReply(sim::Match::nodeFrame());
    EXPECT_EQ(node->m_pluginOps->Wake(node.get()), 773);
}

TEST_F(RadioCommands, NodeTime)
{
    start(3);
    // SetTime returns 1 for success, where most commands here return 0; the table of spoiled
    // replies further down allows for it.
    EXPECT_EQ(node->m_pluginOps->SetTime(node.get()), 1);
    const SDateTime now = halvane::CurrentLocalTime();
    const Bytes sent = written();
    // Six bytes of header, a payload of ten and two of sum. The payload is the command 00 C2 and
    // eight bytes of clock.
    ASSERT_EQ(sent.size(), 18u);
    EXPECT_EQ(Bytes(sent.begin(), sent.begin() + 8), (Bytes{0xAA, 0x05, 0x00, 0x01, 0x23, 0x0A, 0x00, 0xC2}));
    // Just year and month are compared, since the seconds may have moved on between the setting
    // and this reading.
    EXPECT_EQ(simNode->clock().year, now.year % 100);
    EXPECT_EQ(simNode->clock().month, now.month);

    // In order: century code, year, month, day, hour, minute, second, tenths. Century 1 and year 3
    // give 2000 + 100 + 3 = 2103, and 9 tenths give 900 milliseconds.
    simNode->setClock({1, 3, 4, 5, 6, 7, 8, 9});
    SDateTime t{};
    // The node's clock has no day of the week, so ReadTime must leave the caller's value as it is.
    t.dayOfWeek = 6;
    ASSERT_EQ(node->m_pluginOps->ReadTime(node.get(), &t), 0);
    EXPECT_EQ(t.year, 2103);
    EXPECT_EQ(t.month, 4);
    EXPECT_EQ(t.day, 5);
    EXPECT_EQ(t.hour, 6);
    EXPECT_EQ(t.minute, 7);
    EXPECT_EQ(t.second, 8);
    EXPECT_EQ(t.milliseconds, 900);
    EXPECT_EQ(t.dayOfWeek, 6);

    // A lost reply leaves a zeroed buffer whose sum matches: it must not count as set.
    simNode->dropNextReplies(1);
    EXPECT_EQ(node->m_pluginOps->SetTime(node.get()), 822);
    simNode->dropNextReplies(1);
    EXPECT_EQ(node->m_pluginOps->ReadTime(node.get(), &t), 822);
    EXPECT_EQ(base->m_comm.m_readTimeout, kReadTimeout);
}

// A reply that comes whole but does not add up is each command's own failure, and the port's time-out is back after
// it; a quiet read says nothing of it in the log.
TEST_F(RadioCommands, AReplyThatDoesNotAddUpIsTheCommandsFailure)
{
    start(3);
    // The failures' log lines are the host's error texts.
    CPreferences prefs;
    prefs.m_resourceModule = &halvane::HostStringTable();
    // Gives the plug-in a host with preferences for the length of this test. The destructor takes
    // them away even when an ASSERT leaves early. Being declared after prefs, it is destroyed
    // first, so the host never points at preferences that are gone.
    struct HostWithPrefs
    {
        SPluginHost& host;
        HostWithPrefs(SPluginHost& h, CPreferences* p) : host(h)
        {
            host.prefs = p;
            pellum::SetHost(&host);
        }
        ~HostWithPrefs()
        {
            // The plug-in lets go of the host before the host loses its preferences, the reverse
            // of the order in which they were set.
            pellum::SetHost(nullptr);
            host.prefs = nullptr;
        }
    } withPrefs(m_host, &prefs);
    std::uint16_t value = 0;
    std::uint16_t words[132] = {};
    SDateTime t{};
    // One firmware line is 88 bytes.
    Bytes line(88, 0x11);
    int status = 0;
    struct Case
    {
        const char* what;
        std::function<int()> call;
        int result;
        const char* logged; // nullptr: no line of the failure
    } cases[] = {
        {"short read", [&] { return node->m_pluginOps->ReadEepromV1(node.get(), 100, &value); }, 808,
         "Invalid read checksum received."},
        {"framed read", [&] { return node->m_pluginOps->ReadEepromV2(node.get(), 100, &value, 0); }, 808,
         "Invalid read checksum received."},
        {"framed read, quiet", [&] { return node->m_pluginOps->ReadEepromV2(node.get(), 100, &value, 1); }, 808,
         nullptr},
        {"framed read with echo", [&] { return node->m_pluginOps->ReadEepromV3(node.get(), 100, &value, 0); }, 808,
         "Invalid read checksum received."},
        {"framed read with echo, quiet", [&] { return node->m_pluginOps->ReadEepromV3(node.get(), 100, &value, 1); },
         808, nullptr},
        {"framed write", [&] { return node->m_pluginOps->WriteEepromV2(node.get(), 100, 7); }, 783, nullptr},
        {"framed write with echo", [&] { return node->m_pluginOps->WriteEepromV3(node.get(), 100, 7); }, 783,
         nullptr},
        {"page", [&] { return node->m_pluginOps->DownloadPage(node.get(), 0, words); }, 809,
         "Invalid download checksum received."},
        {"set time", [&] { return node->m_pluginOps->SetTime(node.get()); }, 822, nullptr},
        {"read time", [&] { return node->m_pluginOps->ReadTime(node.get(), &t); }, 822, nullptr},
        {"arm for firmware", [&] { return node->m_pluginOps->ArmForFirmwareUpgrade(node.get()); }, 821, nullptr},
        {"arm for datalogging", [&] { return node->m_pluginOps->ArmForDatalogging(node.get(), "x"); }, 821,
         nullptr},
        {"firmware line", [&] { return node->m_pluginOps->WriteLine(node.get(), 4, 0, line.data(), &status); }, 808,
         "Invalid read checksum received."},
        {"framed stream start", [&] { return node->m_pluginOps->StartStreamFramed(node.get(), 0, nullptr); }, 778,
         nullptr},
        {"sampling start", [&] { return pellum::SendSamplingStart(node.get(), false, false); }, 832, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        LogCapture::instance().clear();
        // Spoils one reply only, so that the second call further down meets a good one.
        simNode->spoilNextSums(1);
        EXPECT_EQ(c.call(), c.result);
        if (c.logged)
        {
            EXPECT_TRUE(LogCapture::instance().contains(c.logged)) << LogCapture::instance().text();
        }
        else if (c.result == 808)
        {
            EXPECT_FALSE(LogCapture::instance().contains("Invalid read checksum")) << LogCapture::instance().text();
        }
        EXPECT_EQ(base->m_comm.m_readTimeout, kReadTimeout);
        // A stream or sampling the start began is stopped before the next case; any other command then succeeds.
        if (simNode->streaming() || simNode->sampling())
        {
            ASSERT_EQ(node->m_pluginOps->StopNode(node.get()), 0);
            ASSERT_TRUE(simulator->waitUntil([&] { return !simNode->streaming() && !simNode->sampling(); }, 2000ms));
            std::this_thread::sleep_for(50ms);
        }
        else
        {
            // what is compared as a string, because comparing the two pointers would not compare
            // the text.
            EXPECT_EQ(c.call(), c.what == std::string("set time") ? 1 : 0) << "a good reply is taken again";
        }
    }
}

// The node's century code gives the century of its year; a code outside the four gives the year within it alone.
TEST_F(RadioCommands, TheNodesCenturyCodeGivesItsYear)
{
    start(3);
    // Codes 0 to 3 give 2000 + 100 × code + year, so code 2 with year 99 is 2299. Codes 4 and 5
    // add no century, and 99 stays 99.
    struct Case
    {
        std::uint8_t century;
        int year;
    } cases[] = {{0, 2099}, {1, 2199}, {2, 2299}, {3, 2399}, {4, 99}, {5, 99}};
    for (const Case& c : cases)
    {
        simNode->setClock({c.century, 99, 12, 31, 23, 59, 58, 0});
        SDateTime t{};
        ASSERT_EQ(node->m_pluginOps->ReadTime(node.get(), &t), 0) << int(c.century);
        EXPECT_EQ(t.year, c.year) << int(c.century);
        // The rest of the time is read even when the century code is unknown.
        EXPECT_EQ(t.second, 58);
    }
}

TEST_F(RadioCommands, ArmingAndFirmwareLines)
{
    start(3);
    ASSERT_EQ(node->m_pluginOps->ArmForFirmwareUpgrade(node.get()), 0);
    EXPECT_EQ(written(), packet(0x05, kAddress, {0xB2, 0xB3}));
    EXPECT_TRUE(simNode->armedForFirmware());

    Bytes records(3 * 88);
    // The counting bytes make the first two lines differ: one begins with 00, the other with 58.
    for (std::size_t i = 0; i < records.size(); ++i)
        records[i] = static_cast<std::uint8_t>(i);
    int status = 0;
    ASSERT_EQ(node->m_pluginOps->WriteLine(node.get(), 4, 0, records.data(), &status), 0);
    EXPECT_EQ(status, 0xAA);
    // The pointer is to the start of all records, and record 1 is taken from byte 88 on. Passing
    // the record's own address would shift it twice.
    ASSERT_EQ(node->m_pluginOps->WriteFirmwareRecord(node.get(), 4, 1, records.data()), 0);
    const Bytes flash = simNode->flash(4);
    // One line and one record, 88 bytes each, now lie one after the other in the node's flash.
    ASSERT_EQ(flash.size(), 176u);
    EXPECT_EQ(flash, Bytes(records.begin(), records.begin() + 176));

    // Set first, so that the 0 found after disarming was written by it and was not there before.
    simNode->setEepromWord(238, 1);
    ASSERT_EQ(node->m_pluginOps->DisarmFirmwareUpgrade(node.get()), 0);
    EXPECT_EQ(simNode->eepromWord(238), 0);
    ASSERT_EQ(node->m_pluginOps->CyclePower(node.get()), 0);
    // The power cycle is asked for by writing 1 to this EEPROM word.
    EXPECT_EQ(simNode->eepromWord(250), 1);

    simNode->dropNextReplies(1);
    EXPECT_EQ(node->m_pluginOps->ArmForFirmwareUpgrade(node.get()), 821);
    simNode->dropNextReplies(1);
    // No answer at all is 788, unlike an answer whose sum is wrong, which is 808.
    EXPECT_EQ(node->m_pluginOps->WriteLine(node.get(), 4, 0, records.data(), &status), 788);
}

TEST_F(RadioCommands, DatalogArmTriggerDisarm)
{
    start(3);
    ASSERT_EQ(node->m_pluginOps->ArmForDatalogging(node.get(), "bridge 4"), 0);
    EXPECT_EQ(written(), packet(0x05, kAddress, {0x00, 0x0D, 'b', 'r', 'i', 'd', 'g', 'e', ' ', '4'}));
    EXPECT_EQ(simNode->armedDatalogText(), "bridge 4");
    // The longest text that fits: 253 characters and the two command bytes fill the 255 the length
    // byte can state.
    ASSERT_EQ(node->m_pluginOps->ArmForDatalogging(node.get(), std::string(253, 'x')), 0);

    simulator->clearTranscript();
    // One character more makes 256, which the length byte cannot hold. The text is refused before
    // anything is sent, with the same 821 as a lost reply.
    EXPECT_EQ(node->m_pluginOps->ArmForDatalogging(node.get(), std::string(254, 'x')), 821);
    EXPECT_TRUE(written().empty());
    simNode->dropNextReplies(1);
    EXPECT_EQ(node->m_pluginOps->ArmForDatalogging(node.get(), "lost"), 821);

    const auto pcSeconds = []
    {
        return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    const auto before = pcSeconds();
    simulator->clearTranscript();
    ASSERT_EQ(node->m_pluginOps->TriggerArmedDatalogging(node.get()), 0);
    const auto after = pcSeconds();
    const Bytes sent = written();
    ASSERT_EQ(sent.size(), 18u);
    // The trigger goes to the broadcast address FFFF even though it is called on one node. Eight
    // more bytes follow the command 00 0E, ten in all.
    EXPECT_EQ(Bytes(sent.begin(), sent.begin() + 8), (Bytes{0xAA, 0x05, 0x00, 0xFF, 0xFF, 0x0A, 0x00, 0x0E}));
    // Zero stands for no trigger yet. The wait is needed because the call may return before the
    // node has taken the packet.
    ASSERT_TRUE(WaitUntil([&] { return simNode->datalogTriggerSeconds() != 0; }));
    // The PC's time when the trigger went: bracketed, so that the PC's clock being set meanwhile cannot fail it.
    EXPECT_GE(static_cast<std::int64_t>(simNode->datalogTriggerSeconds()), before);
    EXPECT_LE(static_cast<std::int64_t>(simNode->datalogTriggerSeconds()), after);

    ASSERT_EQ(node->m_pluginOps->DisarmDatalogging(node.get()), 0);
    ASSERT_TRUE(WaitUntil([&] { return simNode->datalogDisarmed(); }));
}

TEST_F(RadioCommands, EraseTriggerAutoBalanceShunt)
{
    start(3);
    ASSERT_EQ(node->m_pluginOps->Erase(node.get()), 0);
    // Beyond the address the erase carries four fixed bytes, which must all be there.
    EXPECT_EQ(written(), (Bytes{0x06, 0x01, 0x23, 0x08, 0x10, 0x0C, 0xFF}));
    EXPECT_EQ(simNode->erases(), 1);
    simulator->clearTranscript();
    std::uint8_t reply = 0;
    ASSERT_EQ(node->m_pluginOps->TriggerNode(node.get(), 9, &reply), 0);
    EXPECT_EQ(written(), (Bytes{0x0C, 0x01, 0x23, 0x09}));
    // The node's answer is the command byte itself, not the trigger's argument 9.
    EXPECT_EQ(reply, 0x0C);
    simulator->clearTranscript();
    ASSERT_EQ(node->m_pluginOps->AutoBalance(node.get(), 2, 0x0800), 0);
    // The target value 0x0800 follows the channel, high byte first.
    EXPECT_EQ(writtenOnceThere(Bytes{0x62, 0x01, 0x23, 0x02, 0x08, 0x00}), (Bytes{0x62, 0x01, 0x23, 0x02, 0x08, 0x00}));
    EXPECT_TRUE(LogCapture::instance().contains("Attempting to auto-balance node 291"));
    EXPECT_TRUE(LogCapture::instance().contains("Successfully auto-balanced node 291"));
    simulator->clearTranscript();
    float result = 0;
    // Returns 0 without putting anything on the line, as the empty transcript shows.
    EXPECT_EQ(node->m_pluginOps->ShuntCalibrate(node.get(), 1, 1.f, 2.f, 3.f, &result), 0);
    EXPECT_TRUE(written().empty());
}

TEST_F(RadioCommands, SamplingStartAndItsEcho)
{
    start(3);
    ASSERT_EQ(pellum::SendSamplingStart(node.get(), false, false), 0);
    EXPECT_EQ(written(), packet(0x05, kAddress, {0x00, 0x38}));
    EXPECT_TRUE(node->m_samplingStarted);
    ASSERT_EQ(pellum::SendSamplingStart(node.get(), true, true), 0);
    // The two flags change the command byte: both false sends 38, both true 3B.
    EXPECT_EQ(simNode->samplingStarts(), (std::vector<std::uint8_t>{0x38, 0x3B}));
    simNode->dropNextReplies(1);
    EXPECT_EQ(pellum::SendSamplingStart(node.get(), false, false), 832);

    auto all = makeNode(0xFFFF);
    ASSERT_EQ(pellum::SendSamplingStart(all.get(), false, false), 0);
    // A start sent to the broadcast address is remembered at the base station, since it concerns
    // no single node.
    EXPECT_TRUE(base->m_broadcastStarted);

    // Another thread holds the port: the start must fail, not report success without sending.
    std::atomic<bool> held{false}, release{false};
    // The lock is held by a thread of its own, so that the start below has to wait for it.
    std::thread holder(
        [&]
        {
            std::lock_guard lock(base->m_comm.m_portLock);
            held = true;
            while (!release)
                std::this_thread::sleep_for(1ms);
        });
    // Without this wait the start might get the lock before the holder does, and succeed.
    ASSERT_TRUE(WaitUntil([&] { return held.load(); }));
    simulator->clearTranscript();
    // The start gives up after this long; a short wait keeps the test quick.
    pellum::SetSamplingStartLockWait(std::chrono::milliseconds(50));
    // 529 says the port could not be had, as distinct from 832, where the start was sent and not
    // properly answered.
    EXPECT_EQ(pellum::SendSamplingStart(node.get(), false, false), 529);
    // The holder loops until this is set, so it must come before the join, which would otherwise
    // never return.
    release = true;
    holder.join();
    EXPECT_TRUE(written().empty());
    EXPECT_EQ(base->m_comm.m_readTimeout, kReadTimeout);
}
