/*
 * Hand-built packets go into CNS24LowDutyCycleRule, and the tests check what each one leaves
 * behind: nodes on the base station, sweeps in the recording view, error boxes and entries in
 * RejectedPackets.csv. The fixture wires a host to temporary preferences and a list of views, then
 * registers it globally, so a rule built in a test works against those. The result of offer()
 * tells whether the rule took the packet. Nodes live on the base station and outlast a single
 * rule, so the order of packets matters within a test. Error boxes are queued, and they show up
 * once the test sends the posted events.
 */
#include <QCoreApplication>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

#include "CNS24LowDutyCycleRule.h"
#include "PacketBytes.h"
#include "RecordingTreeCallbacks.h"
#include "RecordedLog.h"
#include "RecordingView.h"
#include "SpecialFiles.h"
#include "ScriptedPrompt.h"
#include "StationHost.h"
#include "TestEnv.h"
#include "model/CBasestation.h"
#include "model/CNode.h"
#include "prefs/CPreferences.h"

using halvane::test::Bytes;
using halvane::test::ldc;
using halvane::test::RecordingView;

namespace
{
class LowDutyCycleRule : public ::testing::Test
{
  protected:
    // The host must be registered before a test offers its first packet. The preferences carry the
    // temporary folder, which is where the rejected-packet file appears, and the view has to be in
    // the host's list to be given sweeps.
    void SetUp() override
    {
        prefs.m_baseDir = folder.path().string();
        prefs.m_showDropout = 1;
        host.prefs = &prefs;
        host.formViews = &views;
        halvane::station::SetHost(&host);
        views.Add(&view);
        base.m_radioChannel = 17;
        base.m_treeCallbacks = &tree.record;
    }
    // Both settings are global and would carry over into the next test: logging would stay
    // switched on, and the host pointer would refer to a fixture that is gone.
    void TearDown() override
    {
        halvane::station::SetRejectedPacketLogging(false);
        halvane::station::SetHost(nullptr);
    }
    bool offer(CNS24LowDutyCycleRule& rule, const Bytes& p) { return rule.OfferPacket(p.data(), int(p.size())); }
    // Binary mode keeps the \r\n line ends that the tests compare. When the file does not exist
    // the stream yields nothing and the result is an empty string, so a test that needs to know
    // whether the file exists has to ask the file system.
    std::string rejectedFile() const
    {
        std::ifstream in(folder.path() / "RejectedPackets.csv", std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    halvane::test::TempDir folder;
    CPreferences prefs;
    CPXFormViewList views;
    SPluginHost host{};
    halvane::test::RecordingTreeCallbacks tree;
    RecordingView view;
    // Declared after tree and so destroyed before it, which keeps the callback record it points to
    // alive for as long as the base station exists.
    CBasestation base{9, BASESTATION_STATE_MONITORING, kNoTreeItem};
};

// The last two payload bytes are the sample, high byte first: 0x00 0x10 arrives at the view as 16.
// With 0x01 instead of 0x02 in the first byte the rule refuses the packet without logging it.
const Bytes kSweep = ldc(0x04, {0x02, 0x01, 0x00, 0x03, 0x00, 0x01, 0x00, 0x10});
const Bytes kSweepWide = ldc(0x14, {0x00, 0x01, 0x00, 0x03, 0x00, 0x01, 0x00, 0x10});
// The last six payload bytes hold three 16-bit samples, 1, 2 and 3, and the view receives one
// sweep for each, so this packet yields three sweeps.
const Bytes kBuffered = ldc(0x0C, {0x00, 0x01, 0x03, 0x03, 0x00, 0x10, 0x00, 0x01, 0x00, 0x02, 0x00, 0x03});
// The second payload byte is the mask of active channels, here 0x01 for one channel, matched by
// the single 16-bit sample at the end. A mask of 0 is refused as having no active channels, and
// 0x03 as not fitting the payload.
const Bytes kSync = ldc(0x0A, {0x01, 0x01, 0x01, 0x03, 0x00, 0x20, 0, 0, 0, 0x0A, 0, 0, 0, 0x05, 0x00, 0x11});
const Bytes kTimestamped =
    ldc(0x0F, {0x00, 0x01, 0x03, 0x00, 0x02, 0, 0, 0, 20, 0, 0, 0, 0, 0x00, 0x20, 0x00, 0x01, 0x00, 0x09});

TEST_F(LowDutyCycleRule, UnknownNodeIsCreatedThroughTheTreeAndGetsItsSweep)
{
    // The base station starts without nodes, so the address 0x0123 that ldc() puts in each packet
    // is unknown here. The node takes its channel, 17, from the base station.
    CNS24LowDutyCycleRule rule(&base, &view);
    EXPECT_TRUE(offer(rule, kSweep));
    CNode* node = base.FindNode(0x0123);
    ASSERT_NE(node, nullptr);
    ASSERT_FALSE(tree.Calls().empty());
    EXPECT_EQ(tree.Calls().front().entry, "AddNode");
    EXPECT_EQ(tree.Calls().front().node, node);
    EXPECT_NE(node->m_treeItem, kNoTreeItem);
    EXPECT_TRUE(node->m_lowDutyCycle);
    EXPECT_FALSE(node->m_syncSampling);
    EXPECT_TRUE(node->m_infoCached);
    EXPECT_EQ(node->m_radioChannel, 17);
    const auto sweeps = view.sweeps();
    ASSERT_EQ(sweeps.size(), 1u);
    EXPECT_EQ(sweeps[0].node, node);
    EXPECT_EQ(sweeps[0].targetView, &view);
    EXPECT_EQ(sweeps[0].values[0].i, 16);

    // Clearing the recorded calls makes the loop below see just those of the second packet, which
    // may still call the tree but must not add a node again.
    tree.Clear();
    EXPECT_TRUE(offer(rule, kSweep));
    for (const auto& call : tree.Calls())
        EXPECT_NE(call.entry, "AddNode");
    EXPECT_EQ(base.m_nodes.size(), 1u) << "the second packet finds the node";
}

TEST_F(LowDutyCycleRule, RepeatedBufferedPacketDeliveredOnceAcrossPackets)
{
    CNS24LowDutyCycleRule rule(&base, &view);
    EXPECT_TRUE(offer(rule, kBuffered));
    // A repeat is refused as a whole: the count stays at the three sweeps of the first delivery
    // instead of growing to six.
    EXPECT_FALSE(offer(rule, kBuffered));
    EXPECT_EQ(view.sweeps().size(), 3u);
    // A second listener on the same base station reads the tick the node keeps.
    CNS24LowDutyCycleRule again(&base, &view);
    EXPECT_FALSE(offer(again, kBuffered));
}

TEST_F(LowDutyCycleRule, SynchronizedAndTimestampedMarkTheNode)
{
    CNS24LowDutyCycleRule rule(&base, &view);
    EXPECT_TRUE(offer(rule, kSync));
    CNode* node = base.FindNode(0x0123);
    ASSERT_NE(node, nullptr);
    EXPECT_TRUE(node->m_syncSampling);
    EXPECT_EQ(node->m_sweepSource, SAMPLE_SOURCE_SYNC_MODE1);
    // This has to be checked between the two packets, because the timestamped one sets the flag
    // and also replaces the sweep source on the same node.
    EXPECT_FALSE(node->m_timestampedData);
    EXPECT_TRUE(offer(rule, kTimestamped));
    EXPECT_TRUE(node->m_timestampedData);
    EXPECT_EQ(node->m_sweepSource, SAMPLE_SOURCE_TIMESTAMPED);
}

TEST_F(LowDutyCycleRule, WithoutViewNodesAreFoundButNothingDelivered)
{
    halvane::station::SetRejectedPacketLogging(true);
    // With a null view the rule still creates and marks the node, but it reports both packets as
    // not taken.
    CNS24LowDutyCycleRule rule(&base, nullptr);
    EXPECT_FALSE(offer(rule, kSweep));
    EXPECT_FALSE(offer(rule, kSync));
    ASSERT_NE(base.FindNode(0x0123), nullptr);
    EXPECT_TRUE(base.FindNode(0x0123)->m_lowDutyCycle);
    EXPECT_TRUE(view.sweeps().empty());
    const std::string file = rejectedFile();
    // Equal first and last positions mean the text occurs at most once. They are also equal when
    // it is absent, as both are then npos, so the next check is needed to prove that there is one.
    EXPECT_EQ(file.find("HALVANE ERROR 1"), file.rfind("HALVANE ERROR 1")) << "only the synchronized packet is logged";
    EXPECT_NE(file.find("HALVANE ERROR 1"), std::string::npos);
}

TEST_F(LowDutyCycleRule, ClosedViewGetsNothingButPacketIsConsumed)
{
    CNS24LowDutyCycleRule rule(&base, &view);
    // The rule still holds the pointer it was built with. Whether the view is in the host's list
    // decides the delivery, and the packet counts as taken even though nobody receives it.
    views.Remove(&view);
    EXPECT_TRUE(offer(rule, kSweep));
    EXPECT_TRUE(view.sweeps().empty());
}

TEST_F(LowDutyCycleRule, TreeThatRefusesLeavesNoNode)
{
    // Without callbacks the tree cannot give the new node an item. The node must then not stay on
    // the base station, and the packet is reported as not taken.
    base.m_treeCallbacks = nullptr;
    CNS24LowDutyCycleRule rule(&base, &view);
    EXPECT_FALSE(offer(rule, kSweep));
    EXPECT_TRUE(base.m_nodes.empty());
    EXPECT_TRUE(view.sweeps().empty());
}

TEST_F(LowDutyCycleRule, ViewExceptionDoesNotStopTheOtherSweeps)
{
    view.throwOnSweep = true;
    CNS24LowDutyCycleRule rule(&base, &view);
    halvane::test::ScriptedPrompt prompt;
    EXPECT_TRUE(offer(rule, kBuffered));
    // The view records a sweep even when it throws, so three entries show that the rule went on to
    // the second and third sweep after the first exception.
    EXPECT_EQ(view.sweeps().size(), 3u);
    // The reader thread does not wait for the boxes: each sweep's is queued for the user-interface thread.
    EXPECT_TRUE(prompt.asked().empty());
    const std::string box = "An error has occurred handling sampled data.\nError: view refused the sweep\nError Code: D4";
    // The answers must be scripted before the events are sent, because the boxes open during that
    // call. Three sweeps failed, so three boxes are expected.
    for (int i = 0; i < 3; ++i)
        prompt.expect(box, halvane::PromptAnswer::Ok);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(prompt.pending(), 0u);
    EXPECT_EQ(prompt.asked().size(), 3u);
}

// The single-sweep packets call the view themselves and name that call in a critical error; the other packet
// kinds' boxes are those of the common delivery.
TEST_F(LowDutyCycleRule, SingleSweepViewExceptionIsACriticalErrorNamingTheCall)
{
    struct Case
    {
        const char* name;
        Bytes packet;
        bool nonStandard;
        // The line number moves whenever the rule's source is edited, so the test compares the
        // text in front of it literally and checks the rest for its form alone.
        std::string head; // the text up to the line number
    };
    const Case cases[] = {
        {"0x04, standard exception", kSweep, false,
         "A critical error has occurred.\nError: view refused the sweep\nFile: ns24lowdutycyclerule\nLine: "},
        {"0x04, anything else", kSweep, true, "A critical error has occurred.\nFile: ns24lowdutycyclerule\nLine: "},
        {"0x14, standard exception", kSweepWide, false,
         "A critical error has occurred.\nError: view refused the sweep\nFile: ns24lowdutycyclerule\nLine: "},
        {"0x14, anything else", kSweepWide, true, "A critical error has occurred.\nFile: ns24lowdutycyclerule\nLine: "},
    };
    view.throwOnSweep = true;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // With this flag set, what the view throws is not a standard exception. There is no
        // message to quote then, so the expected text lacks its "Error:" line.
        view.throwNonStandard = c.nonStandard;
        // A fresh prompt for each case keeps the count below at one box. The rule is fresh too,
        // but the node is shared, and the same single-sweep packet is taken again for the second
        // case.
        halvane::test::ScriptedPrompt prompt;
        prompt.expect("A critical error has occurred.", halvane::PromptAnswer::Ok);
        CNS24LowDutyCycleRule rule(&base, &view);
        EXPECT_TRUE(offer(rule, c.packet));
        QCoreApplication::sendPostedEvents();
        ASSERT_EQ(prompt.asked().size(), 1u);
        const halvane::PromptRequest& box = prompt.asked()[0];
        ASSERT_EQ(box.text.substr(0, c.head.size()), c.head);
        const std::string line = box.text.substr(c.head.size());
        ASSERT_FALSE(line.empty());
        EXPECT_EQ(line.back(), '\n');
        // For a remainder such as "123\n" the first character that is not a digit is at index 3
        // and the size is 4, so the two sides agree only if nothing but the final line end follows
        // the digits.
        EXPECT_EQ(line.find_first_not_of("0123456789"), line.size() - 1) << "only the line number: " << line;
        EXPECT_GT(std::stoi(line), 0);
        EXPECT_EQ(box.title, "Error");
        EXPECT_EQ(box.icon, halvane::PromptIcon::Warning);
    }
}

TEST_F(LowDutyCycleRule, RejectedPacketsFileOnlyWithItsSwitch)
{
    CNS24LowDutyCycleRule rule(&base, &view);
    Bytes bad = kSweep;
    // The last byte is the low half of the checksum. The sum for kSweep is 78, or 0x004E, so the
    // flipped bit makes it 0x4F and the rest of the packet stays intact.
    bad.back() ^= 1;
    EXPECT_FALSE(offer(rule, bad));
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "RejectedPackets.csv"));

    halvane::station::SetRejectedPacketLogging(true);
    EXPECT_FALSE(offer(rule, bad));
    EXPECT_FALSE(offer(rule, ldc(0x0A, {0x01, 0x00, 0x01, 0x03, 0x00, 0x20, 0, 0, 0, 0x0A, 0, 0, 0, 5, 0, 1})));
    EXPECT_FALSE(offer(rule, ldc(0x04, {0x01, 0x01, 0x00, 0x03, 0x00, 0x01, 0x00, 0x10}))) << "silent refusal";
    // An entry is a heading with the reason, the packet's bytes in hex with a space after each,
    // and a closing line of 36 equal signs, all ended by \r\n.
    std::string expected = "============BAD CHECKSUM============\r\n";
    for (std::uint8_t b : bad)
    {
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02X ", b);
        expected += hex;
    }
    expected += "\r\n" + std::string(36, '=') + "\r\n";
    const std::string file = rejectedFile();
    ASSERT_EQ(file.substr(0, expected.size()), expected);
    EXPECT_NE(file.find("============NO ACTIVE CHANNELS============\r\n", expected.size()), std::string::npos);
    // The heading has just 12 equal signs after its reason, so the first run of 36 found from
    // there is the closing line. Adding 36 steps past it, and only the final line end may remain.
    const auto entryEnd = file.find(std::string(36, '='), file.find("NO ACTIVE CHANNELS")) + 36;
    EXPECT_EQ(file.substr(entryEnd), "\r\n") << "the silent refusal wrote nothing";

    // Appended, never truncated.
    EXPECT_FALSE(offer(rule, bad));
    EXPECT_EQ(rejectedFile().substr(0, expected.size()), expected);
    EXPECT_GT(rejectedFile().size(), file.size());
}

// Each refusal that has a reason writes that reason, as the diagnosis reads it, in front of the packet's bytes.
TEST_F(LowDutyCycleRule, EachRefusalWritesItsOwnReason)
{
    halvane::station::SetRejectedPacketLogging(true);
    Bytes shortPacket = kSweep;
    shortPacket.pop_back();
    // The tick bytes are 0x00 0x40, where the refused rows before it use 0x20. The first copy has
    // to be accepted, and the node, which keeps its last tick, is shared by all the rows.
    const Bytes sync = ldc(0x0A, {0x01, 0x01, 0x01, 0x03, 0x00, 0x40, 0, 0, 0, 0x0A, 0, 0, 0, 0x05, 0x00, 0x11});
    struct Row
    {
        const char* reason;
        // Packets before the last one must be accepted, since they give the node the tick or
        // timestamp that the last one is measured against. In the final row 90 is stored first and
        // 80 is then refused.
        std::vector<Bytes> packets; // the last one is refused
    } rows[] = {
        {"BAD LENGTH", {shortPacket}},
        {"BAD DATA TYPE", {ldc(0x0A, {0x01, 0x01, 0x01, 0x04, 0x00, 0x20, 0, 0, 0, 0x0A, 0, 0, 0, 0x05, 0, 1})}},
        {"NO PAYLOAD", {ldc(0x0A, {0x01, 0x01, 0x01, 0x03, 0x00, 0x20, 0, 0, 0, 0x0A, 0, 0, 0, 0x05})}},
        {"PAYLOAD DOESNT MATCH ACTIVE CHANNELS",
         {ldc(0x0A, {0x01, 0x03, 0x01, 0x03, 0x00, 0x20, 0, 0, 0, 0x0A, 0, 0, 0, 0x05, 0x00, 0x11})}},
        {"NO EVENTS FOUND IN PACKET", {ldc(0x0E, {0x00, 0x01, 0x00, 0x07, 0, 0, 0, 1, 0, 0, 0, 0})}},
        {"PAYLOAD DOESNT MATCH THE # OF EVENTS", {ldc(0x0E, {0x00, 0x01, 0x00, 0x07, 0, 0, 0, 1, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6})}},
        {"TICK SAME AS LAST TICK", {sync, sync}},
        {"TIMESTAMP <= LAST TIMESTAMP",
         {ldc(0x0E, {0x00, 0x01, 0x00, 0x07, 0, 0, 0, 90, 0, 0, 0, 0, 0x00, 0x00, 0x00, 0x01}),
          ldc(0x0E, {0x00, 0x01, 0x00, 0x08, 0, 0, 0, 80, 0, 0, 0, 0, 0x00, 0x00, 0x00, 0x01})}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.reason);
        // Entries are appended, so without removing the file the first line would still be the
        // reason of the previous row.
        std::filesystem::remove(folder.path() / "RejectedPackets.csv");
        CNS24LowDutyCycleRule rule(&base, &view);
        for (std::size_t i = 0; i + 1 < row.packets.size(); ++i)
            EXPECT_TRUE(offer(rule, row.packets[i]));
        EXPECT_FALSE(offer(rule, row.packets.back()));
        const std::string file = rejectedFile();
        EXPECT_EQ(file.substr(0, file.find("\r\n")), std::string("============") + row.reason + "============");
        char first[8];
        std::snprintf(first, sizeof first, "0x%02X ", row.packets.back()[0]);
        // The bytes must start right after the heading's line end, two characters beyond its \r.
        // Each packet starts with 0xAA, so that is what is searched for.
        EXPECT_EQ(file.find(first), file.find("\r\n") + 2) << file;
    }
}

// The file is written on the port's reader thread: a FIFO or a device in its place must neither hold that thread
// nor take the entry, and the log says what stands there.
TEST_F(LowDutyCycleRule, ARejectedPacketNeverWaitsOnWhatStandsInPlaceOfItsFile)
{
    host.log = &halvane::test::RecordedLog::record;
    halvane::station::SetRejectedPacketLogging(true);
    CNS24LowDutyCycleRule rule(&base, &view);
    Bytes bad = kSweep;
    bad.back() ^= 1;
    const auto file = folder.path() / "RejectedPackets.csv";
    struct Case
    {
        const char* what;
        std::function<void()> make;
        const char* says;
    } cases[] = {
        {"a FIFO with no reader", [&] { ASSERT_EQ(0, ::mkfifo(file.c_str(), 0600)); }, "(a FIFO)"},
        {"a FIFO someone reads", [&] { ASSERT_EQ(0, ::mkfifo(file.c_str(), 0600)); }, "(a FIFO)"},
        {"a device", [&] { std::filesystem::create_symlink("/dev/null", file); }, "(a character device)"},
    };
    for (const Case& c : cases)
    {
        // For the device case this removes the symbolic link and not the device it points to.
        std::filesystem::remove(file);
        c.make();
        // A reader on the FIFO would let an open go through, and a full pipe would then block the write.
        const int reader = std::string(c.what) == "a FIFO someone reads"
                               ? ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)
                               : -1;
        halvane::test::RecordedLog::instance().clear();
        const halvane::test::SpecialFile special{c.what, file};
        EXPECT_TRUE(halvane::test::ReturnsPromptly(
            special, [&] { EXPECT_FALSE(offer(rule, bad)); }, std::chrono::seconds(5)))
            << c.what;
        EXPECT_TRUE(halvane::test::RecordedLog::instance().contains(file.string() + " is not a regular file " + c.says))
            << c.what << ": " << halvane::test::RecordedLog::instance().text();
        if (reader >= 0)
        {
            char byte;
            // A result of 0 means that no writer is left and -1 that there is nothing to read. A
            // result of 1 would mean that part of the entry had landed in the pipe.
            EXPECT_LE(::read(reader, &byte, 1), 0) << "nothing went into the FIFO";
            ::close(reader);
        }
    }
    std::filesystem::remove(file);
    host.log = nullptr;
}
} // namespace
