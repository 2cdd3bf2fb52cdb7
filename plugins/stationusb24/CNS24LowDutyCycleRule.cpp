/*
 * Turns the raw packets a base station hears into sample sweeps for one form view. OfferPacket
 * inspects a packet, finds or creates its node, and has it decoded against the timing state kept
 * in that node; a RuleSink takes the decoded sweeps and passes them through DeliverSweep to the
 * view. A refused packet gives false and, if logging is switched on and the reason has a text, is
 * appended to a file. This runs on the port's reader thread, so errors are logged and queued as
 * message boxes, not waited for.
 */
#include "CNS24LowDutyCycleRule.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <exception>
#include <cerrno>
#include <cstring>
#include <new>

#include "StationCommandIds.h"
#include "NodeDiscovery.h"
#include "StationHost.h"
#include "model/CBasestation.h"
#include "model/CNode.h"
#include "model/DateTime.h"
#include "model/CPXFormViewList.h"
#include "model/STreeCallbacks.h"
#include "prefs/CPreferences.h"
#include "tables/OptionTables.h"
#include "services/PromptService.h"
#include "strings/Format.h"
#include "util/AtomicFile.h"

#include <unistd.h>

using halvane::ldc::Reject;
using halvane::station::Context;
using halvane::station::Host;

namespace
{
// Atomic, so the switch can be changed on one thread while the reader thread tests it.
std::atomic<bool> g_rejectedPacketLogging{false};

// The first row with the code wins; without a match, period keeps its old value.
template <class Table> bool findPeriod(const Table& table, std::uint8_t code, double& period)
{
    for (const auto& row : table)
        if (row.code == code)
        {
            period = row.periodSeconds;
            return true;
        }
    return false;
}

double periodOf(std::uint8_t code)
{
    return halvane::station::SamplePeriodOfRateCode(code);
}

constexpr const char* kSourceName = "ns24lowdutycyclerule";

// The node's own record of its data is updated even when m_deliver is false, so losing the view
// stops the delivery but not the bookkeeping.
class RuleSink final : public halvane::ldc::SweepSink
{
  public:
    explicit RuleSink(CNS24LowDutyCycleRule& rule, bool deliver) : m_rule(rule), m_deliver(deliver) {}
    void Deliver(SSampleSweep& sweep) override
    {
        if (sweep.sampleSource == SAMPLE_SOURCE_DIAGNOSTIC)
            sweep.namedValues[0] = halvane::LocalNowText();
        if (sweep.node)
        {
            sweep.node->m_sweepSource = static_cast<std::uint16_t>(sweep.sampleSource);
            // Set but never cleared here: a later sweep from another source leaves it true.
            if (sweep.sampleSource == SAMPLE_SOURCE_TIMESTAMPED)
                sweep.node->m_timestampedData = true;
        }
        if (m_deliver)
            m_rule.DeliverSweep(&sweep);
    }

  private:
    CNS24LowDutyCycleRule& m_rule;
    bool m_deliver;
};
} // namespace

namespace halvane::station
{
void SetRejectedPacketLogging(bool on)
{
    g_rejectedPacketLogging = on;
}

bool RejectedPacketLogging()
{
    return g_rejectedPacketLogging;
}

// The tables are tried in this order and the first hit ends the search, so a code present in two
// of them takes its period from the earlier one. A code found in none gives 0.
double SamplePeriodOfRateCode(std::uint8_t code)
{
    double period = 0;
    if (findPeriod(SAMPLE_RATES_4096HZ, code, period) || findPeriod(SAMPLE_RATES_104170HZ, code, period) ||
        findPeriod(SAMPLE_RATES_10KHZ, code, period) || findPeriod(SAMPLE_RATES_100KHZ, code, period))
        return period;
    return 0;
}

// The bytes 10 and 255 become the line "0x0A 0xFF " between a banner with the reason and a closing
// rule, each line ended by CR LF.
std::string FormatRejectedPacket(const std::uint8_t* packet, int length, const char* reason)
{
    std::string entry = "============";
    entry += reason;
    entry += "============\r\n";
    char hex[8];
    for (int i = 0; i < length; ++i)
    {
        std::snprintf(hex, sizeof hex, "0x%02X ", packet[i]);
        entry += hex;
    }
    entry += "\r\n";
    entry += std::string(36, '=');
    entry += "\r\n";
    return entry;
}

void ShowReaderThreadMessage(const std::string& text)
{
    // The reader thread holds the listener lock here: a box it waited for could block the user-interface thread
    // that wants the same lock, so the box is queued and the reader goes on.
    LogText(0, 1, text);
    halvane::PromptLater(text, "Error", halvane::PromptIcon::Warning);
}
} // namespace halvane::station

CNS24LowDutyCycleRule::CNS24LowDutyCycleRule(CBasestation* base, CPXFormView* targetView)
    : CMonitorRule(RULE_KEY_LOW_DUTY_CYCLE), m_basestation(base), m_targetView(targetView)
{
}

// Gives false in every case, so a caller can return its result directly. A reason with an empty
// text is dropped without a log entry.
bool CNS24LowDutyCycleRule::refuse(const std::uint8_t* packet, int length, Reject reason)
{
    const char* text = halvane::ldc::RejectText(reason);
    if (*text && halvane::station::RejectedPacketLogging())
        LogRejectedPacket(packet, length, text);
    return false;
}

// Looks the view up in the host's list. With no host or no list there is nothing to check against,
// and a non-null view counts as alive. DeliverSweep tests only for null, so this answer is what
// holds sweeps back from a view that is no longer listed.
bool CNS24LowDutyCycleRule::targetAlive() const
{
    if (!m_targetView)
        return false;
    SPluginHost* host = Host();
    if (!host || !host->formViews)
        return true;
    return host->formViews->Contains(m_targetView);
}

bool CNS24LowDutyCycleRule::OfferPacket(const std::uint8_t* packet, int length)
{
    if (!m_basestation)
        return false;
    const halvane::ldc::PacketInfo info = halvane::ldc::Inspect(packet, length);
    if (info.reject != Reject::None)
        return refuse(packet, length, info.reject);

    // Done before the view is checked, so a valid packet still adds its node to the tree when
    // there is no view to show the data.
    CNode* node = FindNode(m_basestation, info.nodeAddress, static_cast<int>(info.kind));
    if (!node)
        return false;
    if (!m_targetView)
        return info.silentWithoutView ? false : refuse(packet, length, Reject::NoTargetView);

    halvane::ldc::NodeState state{node->m_lastSampleTime, node->m_lastTick, node->m_tickSeen};
    SPluginHost* host = Host();
    halvane::ldc::Options options;
    options.showDropout = host && host->prefs && host->prefs->m_showDropout != 0;
    options.samplePeriod = &periodOf;
    // The view is looked up once per packet, and the answer holds for all sweeps decoded from it.
    RuleSink sink(*this, targetAlive());
    Reject result = Reject::None;
    try
    {
        SSampleSweep record;
        record.node = node;
        record.targetView = m_targetView;
        result = halvane::ldc::Decode(info, packet, length, state, options, record, sink);
        record.Clear();
    }
    catch (const std::bad_alloc& e)
    {
        // An allocation failure inside the view does not arrive here, because DeliverSweep catches
        // it; this handles one raised while decoding.
        halvane::station::ShowReaderThreadMessage(e.what());
        result = info.kind == halvane::ldc::NodeKind::Synchronized ? Reject::OutOfMemory : Reject::Silent;
    }
    // Copied back whatever the result, so the next packet starts from the state the decoder
    // reached even if this one was refused.
    node->m_lastSampleTime = state.lastSampleTime;
    node->m_lastTick = state.lastTick;
    node->m_tickSeen = state.tickSeen;
    if (result != Reject::None)
        return refuse(packet, length, result);
    return true;
}

CNode* CNS24LowDutyCycleRule::FindNode(CBasestation* base, std::uint16_t address, int kind)
{
    CNode* node = base->FindNode(address);
    if (!node)
    {
        // The node is bound to its plug-in before AdoptNode, so the tree receives one that is
        // already set up.
        node = new CNode(address, base, base, kNoTreeItem);
        node->BindPlugin(halvane::kCategoryNode, halvane::kDefaultNodePlugin, Context().Registry());
        node->MarkInfoCached();
        // A node the tree refused is gone; the next packet of the address tries again.
        if (!halvane::station::AdoptNode(base, node))
            return nullptr;
        node->SetChanged(true);
    }
    // Repeated for every packet, so a known node follows the base station when its channel
    // changes.
    node->m_radioChannel = base->m_radioChannel.load();
    // These flags are only switched on here, so a node heard in both ways ends up with both.
    if (kind == static_cast<int>(halvane::ldc::NodeKind::LowDutyCycle))
        node->SetLowDutyCycle(true);
    else if (kind == 2 || kind == 3)
        node->SetSyncSampling(true);
    return node;
}

void CNS24LowDutyCycleRule::DeliverSweep(SSampleSweep* sweep)
{
    if (!m_targetView)
        return;
    // A single sweep's failure has always been reported as a critical error, naming where the view was called.
    const bool single = sweep->sampleSource == SAMPLE_SOURCE_SWEEP;
    int line = 0;
    try
    {
        // Names the line of the OnNodeEvent call for the error text, so the two statements must
        // stay on adjacent lines.
        line = __LINE__ + 1;
        m_targetView->OnNodeEvent(VIEW_EVENT_SWEEP, sweep);
    }
    catch (const std::exception& e)
    {
        halvane::station::ShowReaderThreadMessage(
            single ? halvane::Format("A critical error has occurred.\nError: %s\nFile: %s\nLine: %i\n", e.what(),
                                     kSourceName, line)
                   : halvane::Format("An error has occurred handling sampled data.\nError: %s\nError Code: D%i",
                                     e.what(), 4));
    }
    catch (...)
    {
        // A thrown object not derived from std::exception has no what(), so these texts go without
        // an error description.
        halvane::station::ShowReaderThreadMessage(
            single ? halvane::Format("A critical error has occurred.\nFile: %s\nLine: %i\n", kSourceName, line)
                   : std::string("An error has occurred handling sampled data.\nError Code: F4"));
    }
}

// Opens and closes the file for each entry, so no handle is kept between packets. A failure is
// only logged, and the packet's entry is then lost or cut short.
void CNS24LowDutyCycleRule::LogRejectedPacket(const std::uint8_t* packet, int length, const char* reason)
{
    SPluginHost* host = Host();
    if (!host || !host->prefs)
        return;
    const std::string path = host->prefs->m_baseDir + "/RejectedPackets.csv";
    // This runs on the port's reader thread, which nothing in place of the file may hold.
    std::string why;
    const int fd = halvane::openRegularFileToAppend(path, why);
    if (fd < 0)
    {
        halvane::station::Log(0, 1, "Could not write the rejected packet: %s", why.c_str());
        return;
    }
    const std::string entry = halvane::station::FormatRejectedPacket(packet, length, reason);
    // write() may take only part of the data: if 50 of 120 bytes go out, the next call starts at
    // offset 50 with 70 left.
    for (std::size_t done = 0; done < entry.size();)
    {
        const ssize_t n = ::write(fd, entry.data() + done, entry.size() - done);
        // A signal interrupted the call before anything was written, so the same bytes are tried
        // again.
        if (n < 0 && errno == EINTR)
            continue;
        // Zero ends the loop as well, since done would not advance and the loop could spin forever
        // on the reader thread.
        if (n <= 0)
        {
            halvane::station::Log(0, 1, "Could not write %s: %s", path.c_str(), std::strerror(errno));
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}
