/*
 * Carries out the commands on a single node: ping, the two range tests, sleep, power cycle and
 * reading its channel, and moves the base station between channels. The menu commands share one
 * pattern: log a header, open the node link, do the work, close the link, with LinkClose::Each
 * after a failed ping, sleep or power cycle and LinkClose::Checked otherwise. In the short range
 * test each ping leaves its readings in the node, RangeTestStatistics turns them into text, and
 * the window and its bars show that. The channel helpers all end in SetBaseChannel, which runs the
 * change as a base station command.
 */
#include "NodeCommands.h"

#include <QFontMetrics>
#include <QLabel>
#include <QProgressBar>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <memory>

#include "PellumHost.h"
#include "model/CBasestation.h"
#include "model/CNode.h"
#include "model/FeatureSet.h"
#include "model/NodeLink.h"
#include "model/Pause.h"
#include "prefs/CPreferences.h"
#include "ui/CProgressWnd.h"
#include "services/IProgress.h"
#include "plugin/CommandIds.h"
#include "strings/Format.h"
#include "tables/RadioTables.h"

namespace pellum
{
namespace
{
// These numbers are keys for HostText, so they must agree with the host's texts.
constexpr int kPingHeader = 539;
constexpr int kShortTestHeader = 540;
constexpr int kLongTestHeader = 541;
constexpr int kSleepHeader = 542;
constexpr int kCyclePowerHeader = 548;
constexpr int kShortTestTitle = 549;
constexpr int kLongTestTitle = 550;
constexpr int kGoodPings = 555;
constexpr int kBadPings = 556;
constexpr int kGoodDownloads = 557;
constexpr int kBadDownloads = 558;
// EEPROM address of the radio channel, the one ChangeNodeFrequency writes.
constexpr int kChannelLocation = 90;
// Size of the buffer handed to Ping; storeRssi reads as far as index 10.
constexpr int kReplyBytes = 13;

// Call only after a successful ping. The bytes are signed: 0xB5 is 181 unsigned and becomes -75
// dBm.
void storeRssi(CNode* node, const std::uint8_t* reply)
{
    node->m_nodeRssi = static_cast<std::int8_t>(reply[9]);
    node->m_rssi = static_cast<std::int8_t>(reply[10]);
}

// The short-packet range test's window: three lines of counts above the RSSI lines and their bars.
constexpr int kRangeTestTextLines = 3;
constexpr int kRangeTestWidth = 390;
constexpr int kRangeTestExtraOffset = 90;

// The two RSSI bars of the range-test window, where the window is a real one. The lines are as wide as the widest
// they can show, the window widened to hold them.
class RssiBars
{
  public:
    // If the window is not a CProgressWnd, the pointers stay null and Show does nothing, so the
    // test runs without bars.
    RssiBars(halvane::IProgress* progress, bool nodeRssi)
    {
        auto* wnd = dynamic_cast<CProgressWnd*>(progress);
        if (!wnd || !wnd->window())
            return;
        QWidget* parent = wnd->window();
        RangeTestStatistics widest;
        // -95 is the lowest reading still printed as a number, so these lines have figures in
        // place of the dash when they are measured.
        widest.Update(-95, -95);
        const QFontMetrics metrics(wnd->GetFont());
        int width = 370;
        for (const std::string& line : {widest.BaseLine(), widest.NodeLine()})
            width = std::max(width, metrics.boundingRect(QRect(0, 0, 10000, 100), Qt::AlignLeft | Qt::TextExpandTabs,
                                                         QString::fromStdString(line))
                                            .width() +
                                        4);
        // The 20 allows a margin of 10 on either side. At the minimum width of 370 the sum is
        // exactly 390 and the window keeps its size.
        if (width + 20 > kRangeTestWidth)
            wnd->SetWindowSize(kRangeTestTextLines, width + 20, kRangeTestExtraOffset);
        // Each label is 17 high and its bar starts 18 below the label's top: 57 and 75 for the
        // base station, 103 and 121 for the node.
        make(parent, wnd->GetFont(), width, m_baseText, m_baseBar, 57, 75);
        if (nodeRssi)
            make(parent, wnd->GetFont(), width, m_nodeText, m_nodeBar, 103, 121);
    }
    void Show(const RangeTestStatistics& stats)
    {
        if (m_baseText)
        {
            m_baseText->setText(QString::fromStdString(stats.BaseLine()));
            // QProgressBar ignores a value outside its range and would keep showing the old one,
            // so the value is clamped first. The -100 of a lost ping gives an empty bar.
            m_baseBar->setValue(std::clamp(stats.BaseValue(), -100, 5));
        }
        if (m_nodeText)
        {
            m_nodeText->setText(QString::fromStdString(stats.NodeLine()));
            m_nodeBar->setValue(std::clamp(stats.NodeValue(), -100, 5));
        }
    }

  private:
    static void make(QWidget* parent, const QFont& font, int width, QLabel*& text, QProgressBar*& bar, int textTop,
                     int barTop)
    {
        text = new QLabel(parent);
        text->setFont(font);
        text->setGeometry(10, textTop, width, 17);
        text->show();
        bar = new QProgressBar(parent);
        bar->setRange(-100, 5);
        bar->setTextVisible(false);
        bar->setGeometry(10, barTop, width, 17);
        bar->show();
    }

    // The label and bar of a row are created together, so testing the label is enough. The window
    // is their Qt parent and deletes them.
    QLabel* m_baseText = nullptr;
    QProgressBar* m_baseBar = nullptr;
    QLabel* m_nodeText = nullptr;
    QProgressBar* m_nodeBar = nullptr;
};
} // namespace

SuppressLog::SuppressLog()
{
    Raise();
}

SuppressLog::~SuppressLog()
{
    Release();
}

// Holds the quiet log once per object: m_raised makes a second call do nothing, so holds and
// releases stay paired.
void SuppressLog::Raise()
{
    if (m_raised)
        return;
    SPluginHost* host = Host();
    HoldQuietLog(host ? host->prefs : nullptr);
    m_raised = true;
}

// May be called early to let the log speak again; the destructor then finds nothing left to
// release.
void SuppressLog::Release()
{
    if (!m_raised)
        return;
    SPluginHost* host = Host();
    ReleaseQuietLog(host ? host->prefs : nullptr);
    m_raised = false;
}

// The channel is coded into the command's id. The last argument is a flag, not an address:
// non-null tells that the caller already holds the port open.
int SetBaseChannel(CBasestation* base, int channel, bool portHeld)
{
    if (!base)
        return -1;
    return base->RunCommand(halvane::commands::ChannelCommand(channel), 0, 0, 0,
                            portHeld ? reinterpret_cast<void*>(std::intptr_t{1}) : nullptr);
}

// Brings the base station to the node's recorded channel, without pinging the node. If it is there
// already, no command is sent but the node is still marked available.
int AlignBaseStationToNode(CNode* node)
{
    CBasestation* base = node->m_pBasestation;
    if (!base)
        return -1;
    // A node of unknown channel is tried where the base station is: no base station is sent to a channel that
    // is none.
    if (!IsRadioChannel(node->m_radioChannel))
        return 0;
    // A failed change returns before SetState, so the node keeps the state it had.
    if (node->m_radioChannel != base->m_radioChannel)
    {
        const int result = SetBaseChannel(base, node->m_radioChannel, false);
        if (result != 0)
        {
            Log(0, 1,
                "Frequency change failed.  Please manually change to the node's frequency to continue communications");
            return result;
        }
    }
    node->SetState(NODE_STATE_AVAILABLE);
    return 0;
}

// The callers use this after the node has answered a ping; low duty cycle is touched only if it
// was set.
void ClearSamplingFlags(CNode* node)
{
    if (node->m_lowDutyCycle)
        node->SetLowDutyCycle(false);
    node->SetSyncSampling(false);
}

// Pings once and updates the node from the outcome: no answer marks it unavailable, an answer
// stores both RSSI values. If the link then fails to close, the RSSI values stay but the sampling
// flags are not cleared.
void PingNodeCommand(CNode* node, int flag)
{
    Log(0, 0, HostText(kPingHeader));
    if (const int opened = OpenNodeLink(node, kCommandVerifyRetries); opened != 0)
    {
        // Otherwise the log shows the header and nothing of why the ping never went out.
        Log(0, 1, ErrorText(opened));
        return;
    }
    std::uint8_t reply[kReplyBytes] = {};
    if (node->Ping(reply, flag) != 0)
    {
        node->SetState(NODE_STATE_UNAVAILABLE);
        CloseNodeLink(node, LinkClose::Each);
        return;
    }
    storeRssi(node, reply);
    if (CloseNodeLink(node, LinkClose::Checked) != 0)
        return;
    if (!node->m_identified)
        node->MarkInfoCached(true);
    ClearSamplingFlags(node);
}

// Formats one line and tracks the extremes. A reading below -95 counts as none: it shows a dash
// and leaves Min and Max alone, so the -100 stored for a lost ping does not pull Min down.
std::string RangeTestStatistics::Line(const char* name, int rssi, Figure& figure)
{
    if (rssi < -95)
        return halvane::Format("%s RSSI: -\t\tMin: %s dBm\tMax: %s dBm", name, figure.minText.c_str(),
                               figure.maxText.c_str());
    if (rssi > figure.max)
    {
        figure.max = rssi;
        figure.maxText = std::to_string(rssi);
    }
    // Not an else branch, because the first reading may be both the highest and the lowest.
    if (rssi < figure.min)
    {
        figure.min = rssi;
        figure.minText = std::to_string(rssi);
    }
    return halvane::Format("%s RSSI: %i dBm\t\tMin: %s dBm\tMax: %s dBm", name, rssi, figure.minText.c_str(),
                           figure.maxText.c_str());
}

void RangeTestStatistics::Update(int baseRssi, int nodeRssi)
{
    m_baseValue = baseRssi;
    m_nodeValue = nodeRssi;
    m_baseLine = Line("Base ", baseRssi, m_base);
    m_nodeLine = Line("Node", nodeRssi, m_node);
    // Before the first ping is counted there is nothing to divide by and the rate stays as it was.
    // 48 good and 2 bad give 96.00.
    if (m_good + m_bad > 0)
        m_rate = static_cast<double>(m_good) / (m_good + m_bad) * 100.0;
    m_windowText = halvane::Format("%s %i\t  %s %i\tSuccess Rate: %.2f %%\n", HostText(kGoodPings).c_str(), m_good,
                                   HostText(kBadPings).c_str(), m_bad, m_rate);
}

namespace
{
// What the window showed when the user ended the test, kept in the log: "Short Packet Range Test - Node 2: Good
// Pings: 48, Bad Pings: 2 (96.00 %)". A test in which nothing came back is a failure.
void logRangeTestOutcome(CNode* node, const std::string& title, const std::string& goodLabel, int good,
                         const std::string& badLabel, int bad)
{
    const double rate = good + bad > 0 ? static_cast<double>(good) / (good + bad) * 100.0 : 0.0;
    // Level 1 marks failures and 5 successes, as elsewhere in this code. A test cancelled before
    // any attempt has no bad ones and is logged with 5.
    Log(0, good == 0 && bad > 0 ? 1 : 5,
        halvane::Format("%s %i: %s %i, %s %i (%.2f %%)", title.c_str(), int(node->m_address), goodLabel.c_str(), good,
                        badLabel.c_str(), bad, rate));
}
} // namespace

// Pings until the user cancels. Cancel is looked at once per round, before the ping, so a ping
// already under way is finished and counted.
void ShortPacketRangeTest(CNode* node)
{
    Log(0, 0, HostText(kShortTestHeader));
    if (OpenNodeLink(node, kCommandVerifyRetries) != 0)
        return;
    halvane::ProgressOptions options;
    options.parent = Context().MainWindow();
    options.title = halvane::Format("%s %i", HostText(kShortTestTitle).c_str(), int(node->m_address));
    options.smooth = true;
    options.showBar = false;
    auto progress = halvane::CreateProgress(options);
    progress->SetWindowSize(kRangeTestTextLines, kRangeTestWidth, kRangeTestExtraOffset);
    progress->SetRange(-100, 5, 1);
    progress->SetText("%s %i\t\t%s %i", HostText(kGoodPings).c_str(), 0, HostText(kBadPings).c_str(), 0);
    progress->GoModal();
    // Quiets the log during the loop, where each ping would otherwise be able to add to it.
    SuppressLog suppress;

    CBasestation* base = node->m_pBasestation;
    // The node's own row appears only if the base station reports its RSSI and the node's feature
    // set supports it in a range test.
    const bool nodeRssi =
        base && base->HasBaseRssi() && node->GetFeatureSet() && node->GetFeatureSet()->SupportsRangeTestRssi();
    RssiBars bars(progress.get(), nodeRssi);
    RangeTestStatistics stats;
    for (;;)
    {
        // Redrawing waits for UpdateDue, so the counts can run ahead of the window; the log line
        // at the end takes them from stats directly.
        if (stats.UpdateDue())
        {
            stats.Update(node->m_rssi, node->m_nodeRssi);
            progress->SetText(stats.WindowText());
            bars.Show(stats);
        }
        progress->PeekAndPump(true);
        if (progress->Cancelled())
            break;
        halvane::ModelPause(std::chrono::milliseconds(10));
        std::uint8_t reply[kReplyBytes] = {};
        if (node->Ping(reply, 0) != 0)
        {
            stats.CountBad();
            // Replaces the last good readings, which would otherwise stay on display as if the
            // node still answered.
            node->m_nodeRssi = -100;
            node->m_rssi = -100;
        }
        else
        {
            stats.CountGood();
            storeRssi(node, reply);
            ClearSamplingFlags(node);
        }
    }
    // Must come before the outcome is logged, or that line would fall into the quiet period.
    suppress.Release();
    logRangeTestOutcome(node, HostText(kShortTestTitle), HostText(kGoodPings), stats.Good(), HostText(kBadPings),
                        stats.Bad());
    CloseNodeLink(node, LinkClose::Checked);
}

// Downloads page 0 again and again until the user cancels. The data is thrown away; only whether
// each download succeeded counts.
void LongPacketRangeTest(CNode* node)
{
    Log(0, 0, HostText(kLongTestHeader));
    if (OpenNodeLink(node, kCommandVerifyRetries) != 0)
        return;
    halvane::ProgressOptions options;
    options.parent = Context().MainWindow();
    options.title = halvane::Format("%s %i", HostText(kLongTestTitle).c_str(), int(node->m_address));
    options.smooth = true;
    options.showBar = true;
    auto progress = halvane::CreateProgress(options);
    progress->SetWindowSize(1, 390);
    // The 50 sizes the bar only; it does not limit the number of downloads.
    progress->SetRange(0, 50, 1);
    int good = 0;
    int bad = 0;
    auto showCounts = [&] {
        progress->SetText("%s %i\t\t%s %i", HostText(kGoodDownloads).c_str(), good, HostText(kBadDownloads).c_str(),
                          bad);
    };
    showCounts();
    progress->GoModal();
    for (;;)
    {
        progress->StepIt();
        progress->PeekAndPump(true);
        if (progress->Cancelled())
            break;
        std::uint16_t page[NODE_PAGE_WORDS] = {};
        if (node->DownloadPage(0, page) == 0)
            ++good;
        else
            ++bad;
        showCounts();
    }
    logRangeTestOutcome(node, HostText(kLongTestTitle), HostText(kGoodDownloads), good, HostText(kBadDownloads), bad);
    CloseNodeLink(node, LinkClose::Checked);
}

void SleepNodeCommand(CNode* node)
{
    Log(0, 0, HostText(kSleepHeader));
    if (OpenNodeLink(node, kCommandVerifyRetries) != 0)
        return;
    if (node->Sleep() != 0)
        CloseNodeLink(node, LinkClose::Each);
    else
        CloseNodeLink(node, LinkClose::Checked);
}

// Cycles the power by writing 1 to the location named CYCLE_POWER. Success is judged by that write
// alone, not by how the link closes.
void CyclePowerCommand(CNode* node)
{
    Log(0, 0, HostText(kCyclePowerHeader));
    // Built before the link is opened, because both failure exits log it.
    const std::string failed = halvane::Format("Node %i: Cycle Power failed.", int(node->m_address));
    if (OpenNodeLink(node, kCommandVerifyRetries) != 0)
    {
        Log(0, 1, failed);
        return;
    }
    if (node->WriteEepromByName("CYCLE_POWER", 1) != 0)
    {
        CloseNodeLink(node, LinkClose::Each);
        Log(0, 1, failed);
        return;
    }
    CloseNodeLink(node, LinkClose::Checked);
    Log(0, 5, halvane::Format("Node %i: power cycled", int(node->m_address)));
}

// Reads the channel from the node's EEPROM into m_radioChannel. The ports are closed here only on
// failure; after a success they are left to the caller.
int ReadNodeChannelCommand(CNode* node)
{
    std::uint16_t channel = 0;
    if (node->ReadEeprom(kChannelLocation, &channel) != 0)
    {
        node->ClosePorts();
        return -1;
    }
    // A stored value that is no radio channel is refused, so the recorded channel keeps its former
    // value.
    if (!IsRadioChannel(channel))
    {
        node->ClosePorts();
        return -1;
    }
    node->m_radioChannel = channel;
    return 0;
}

// Sends the command even if the base station is already there, and does not check the channel
// first; a missing base station gives -1.
int MoveBaseToNodeChannel(CNode* node)
{
    return SetBaseChannel(node->m_pBasestation, node->m_radioChannel, false);
}

// Refuses an invalid channel or a missing base station with -1, and answers 0 without a command if
// the base station is already on the channel. SetNodeFrequencyCommand uses it to go back before
// its second try.
int MoveBaseToChannel(CNode* node, int channel)
{
    if (!IsRadioChannel(channel))
        return -1;
    if (!node->m_pBasestation)
        return -1;
    if (node->m_pBasestation->m_radioChannel == channel)
        return 0;
    return SetBaseChannel(node->m_pBasestation, channel, false);
}
} // namespace pellum
