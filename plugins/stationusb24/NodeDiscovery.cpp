/*
 * Finds nodes and brings them under a base station in three ways: from announcements heard while
 * discovery listens, from an address the user enters, and by a broadcast ping on each scanned
 * frequency, which finds frequencies and not addresses. The first two create a CNode, fill in its
 * channel and hand it to AdoptNode, which deletes it if the tree refuses it. LoadNodeInfo then
 * reads identity, calibration and restore data over the radio, in a discovery run only after the
 * listeners are gone.
 */
#include "NodeDiscovery.h"

#include <QCheckBox>
#include <algorithm>
#include <array>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "BaseCommands.h"
#include "CNS24LowDutyCycleRule.h"
#include "StationCommandIds.h"
#include "StationDispatch.h"
#include "StationHost.h"
#include "model/CBasestation.h"
#include "model/CNode.h"
#include "model/FeatureSet.h"
#include "model/HostHelpers.h"
#include "model/RestorePointKey.h"
#include "model/Pause.h"
#include "model/STreeCallbacks.h"
#include "tables/RadioTables.h"
#include "services/IProgress.h"
#include "services/PromptService.h"

using namespace std::chrono_literals;
using halvane::station::Context;
using halvane::station::Host;
using halvane::station::Log;

namespace
{
std::mutex g_dialogLock;
halvane::station::AddNodeDialog g_addNodeDialog;

void enterTree(CBasestation* base, CNode* node)
{
    // Marked before the tree takes it: once taken, the user-interface thread reads it (the tree shows a new node
    // bold from its first turn).
    node->m_new = true;
    // AdoptNode deletes the node when the tree refuses it, so nothing may touch it after this
    // call.
    halvane::station::AdoptNode(base, node);
}

// Shared by the long and the short announcement; apply writes the fields that differ between them
// and learns whether the node was just created. A known address is updated in place and offered to
// no plug-in. Returns 0 in both cases, and -1 only when the default plug-in cannot be bound.
template <class Record, class Apply>
int discovered(CBasestation* base, const Record* record, int request, void* requestData, Apply apply)
{
    if (CNode* existing = base->FindNode(record->nodeAddress))
    {
        existing->SetChanged(true);
        existing->MarkInfoCached(true);
        existing->SetState(NODE_STATE_OTHER_FREQUENCY);
        apply(existing, false);
        return 0;
    }
    auto* node = new CNode(record->nodeAddress, base, base, kNoTreeItem);
    node->MarkInfoCached(true);
    node->SetState(NODE_STATE_OTHER_FREQUENCY);
    apply(node, true);
    // The announced fields are already set when the plug-ins are offered the node. The default is
    // bound only when there is no node category. The node has not entered the tree yet, so a
    // failure deletes it here.
    if (!halvane::station::OfferToNodePlugins(node, request, requestData) &&
        !node->BindPlugin(halvane::kCategoryNode, halvane::kDefaultNodePlugin, Context().Registry()))
    {
        Log(4, 1, "Default node plugin not loaded at startup.");
        delete node;
        return -1;
    }
    enterTree(base, node);
    return 0;
}

// A change whose echo was lost (a busy line) fails at once, so the way back to where the scan started is tried
// more than once before the user is told that the base station stayed elsewhere.
constexpr int kReturnAttempts = 3;

// Stops at the first success; false means that all attempts failed and the base station may be on
// another channel.
bool returnToChannel(CBasestation* base, int channel, bool portAlreadyOpen)
{
    for (int attempt = 0; attempt < kReturnAttempts; ++attempt)
        if (ChangeBaseFrequency(base, ChannelCommand(channel), 0, portAlreadyOpen) == 0)
            return true;
    return false;
}

// After a scan that ended on a failure: where the base station is now.
void reportStoppedScan(CBasestation* base, const std::string& why, int start, bool returned)
{
    std::string text = "The frequency scan stopped: " + why + ".\n";
    if (returned)
        text += "The base station is back on " + FormatRadioChannelFrequency(start) + ".";
    else
        text += "The base station could not be put back on " + FormatRadioChannelFrequency(start) + "; it is on " +
                FormatRadioChannelFrequency(base->m_radioChannel) + ".";
    halvane::Prompt(nullptr, text, "Error", halvane::PromptButtons::Ok, halvane::PromptIcon::Warning);
}

// After a cancel or at the end of a scan only a failed return is worth a word.
void reportStrandedBase(CBasestation* base, int start)
{
    halvane::Prompt(nullptr,
                    "The base station could not be put back on " + FormatRadioChannelFrequency(start) + "; it is on " +
                        FormatRadioChannelFrequency(base->m_radioChannel) + ".",
                    "Error", halvane::PromptButtons::Ok, halvane::PromptIcon::Warning);
}

float pageFloat(const std::uint16_t* page, int address)
{
    // Addresses count bytes while the page is an array of words: 152 picks words 76 and 77.
    return WordsToFloat(page[address / 2], page[address / 2 + 1]);
}

std::uint32_t serialFrom(std::uint16_t word114, std::uint16_t word20, std::uint16_t word22)
{
    // word20 is the upper half: 1 and 2 give 65538. All zeros, all ones or the 0xAAAAAAAA pattern
    // count as no serial number, and word114 is used in its place.
    const std::uint32_t wide = std::uint32_t(word20) << 16 | word22;
    if (wide == 0 || wide == 0xAAAAAAAAu || wide == 0xFFFFFFFFu)
        return word114;
    return wide;
}

void applyCalibrationWord(SChannelCalibration& calibration, std::uint16_t word)
{
    // High byte equation, low byte unit, but equations 1 and 2 fix the unit: 0x0205 gives equation
    // 2 with unit 4, not 5.
    calibration.equation = word >> 8;
    calibration.unit = word & 0xFF;
    if (calibration.equation == 2)
        calibration.unit = 4;
    else if (calibration.equation == 1)
        calibration.unit = 3;
}
} // namespace

namespace halvane::station
{
// Asks every "Node" plug-in whether it drives the node; the last one that answers 0 keeps it. False when there is
// no such category (the caller then binds the default).
bool OfferToNodePlugins(CNode* node, int request, void* data)
{
    PluginRegistry* reg = Context().Registry();
    _VEXAInterface* category = reg ? reg->FindCategory(halvane::kCategoryNode) : nullptr;
    if (!category)
        return false;
    try
    {
        for (auto& [name, descriptor] : category->plugins)
        {
            auto* ops = descriptor ? static_cast<const SNodePluginOps*>(descriptor->functions) : nullptr;
            if (!ops || !ops->RunCommand)
                continue;
            if (ops->RunCommand(nullptr, node, request, 0, 0, 0, data) == 0)
            {
                node->BindPlugin(halvane::kCategoryNode, name, reg);
                node->MarkInfoCached(true);
            }
        }
    }
    catch (...)
    {
        // A plug-in that fails ends the walk; the node keeps the binding it has.
    }
    return true;
}

// Indexes are addresses halved: 57 is address 114, 10 and 11 are 20 and 22, 54 is 108, 60 is 120,
// the same words LoadNodeInfo reads one by one when it has no page. A firmware word of 0x0A05 is
// passed on as 10 and 5.
void ApplyPageIdentity(CNode* node, const std::uint16_t* page)
{
    node->SetModelFromInfo(page);
    node->SetSerialNumber(serialFrom(page[57], page[10], page[11]));
    node->SetFirmwareVersion(page[54] >> 8, page[54] & 0xFF);
    node->m_microcontroller = page[60];
    node->RefreshFeatureSet();
}

// Each channel takes ten bytes from address 150: the equation and unit word, then slope and offset
// as floats. Channel 1 has its word at 160, index 80, its slope at 162 and its offset at 166. The
// last step asks the feature set, so ApplyPageIdentity, which refreshes it, has to run first.
void ApplyPageChannels(CNode* node, const std::uint16_t* page)
{
    for (int i = 0; i < 8; ++i)
    {
        SChannelCalibration& calibration = node->m_channels.m_calibrations[i];
        applyCalibrationWord(calibration, page[(150 + 10 * i) / 2]);
        calibration.slope = pageFloat(page, 152 + 10 * i);
        calibration.offset = pageFloat(page, 156 + 10 * i);
    }
    FeatureSet* features = node->GetFeatureSet();
    if (features && features->IsTemperatureFamily())
        node->m_thermoType = page[106];
}

// True only when the user agreed and the scan command returned 0; any other answer starts no scan.
bool ScanForSilentNode(CNode* node)
{
    const auto answer = halvane::Prompt(
        Context().MainWindow(),
        "The node failed to communicate with Halvane.  If your node is on a different frequency,\nscanning for the "
        "node may find it.  Would you like to scan now?",
        "Warning", halvane::PromptButtons::YesNo, halvane::PromptIcon::Warning);
    return answer == halvane::PromptAnswer::Yes && node->RunCommand(nullptr, ID_NODE_SCAN, 0, 0, 0, nullptr) == 0;
}

// Takes ownership of the node: on false it has been deleted and the caller's pointer is dead. This
// happens when there is no tree, no AddNode callback, or the tree returns no item.
bool AdoptNode(CBasestation* base, CNode* node)
{
    STreeCallbacks* tree = base->m_treeCallbacks;
    const TreeItemId item = tree && tree->AddNode ? tree->AddNode(node) : kNoTreeItem;
    if (item == kNoTreeItem)
    {
        delete node;
        return false;
    }
    // The tree has set both already where it hands nodes over: written again only where it did not, since the
    // user-interface thread may read the node from now on.
    if (node->m_treeItem != item)
        node->m_treeItem = item;
    if (node->m_treeCallbacks != tree)
        node->m_treeCallbacks = tree;
    // The map is compared by pointer, so a node the tree callback has already entered is not added
    // twice.
    if (base->FindNode(node->m_address) != node)
        base->AddNode(node);
    return true;
}

AddNodeDialog SetAddNodeDialog(AddNodeDialog dialog)
{
    std::lock_guard lock(g_dialogLock);
    std::swap(g_addNodeDialog, dialog);
    return dialog;
}

bool AddNodeAddressValid(long long address)
{
    // The wide parameter lets a value such as 65536 be refused before a cast to 16 bits would turn
    // it into 0.
    return address >= 1 && address <= 65535;
}

// Returns null when the address is out of range or the tree refuses the node. Otherwise the node
// has been adopted, and the base station's channel stands in for its own, which is not known yet.
CNode* AddNodeFromDialog(CBasestation* base)
{
    const int address = RunAddNodeDialog(base);
    if (!AddNodeAddressValid(address))
        return nullptr;
    auto* node = new CNode(static_cast<std::uint16_t>(address), base, base, kNoTreeItem);
    node->BindPlugin(halvane::kCategoryNode, halvane::kDefaultNodePlugin, Context().Registry());
    node->m_radioChannel = base->m_radioChannel.load();
    // On false the node is gone, so the log uses the local address.
    if (!AdoptNode(base, node))
    {
        // The tree already shows this address (or there is no tree).
        Log(0, 1, "Node %i is already listed under Base Station Com %i", address, int(base->m_comPort));
        return nullptr;
    }
    return node;
}

int RunAddNodeDialog(CBasestation* base)
{
    AddNodeDialog dialog;
    {
        // Only the copy is made under the lock; it is called with the lock released, so an open
        // dialog does not block SetAddNodeDialog.
        std::lock_guard lock(g_dialogLock);
        dialog = g_addNodeDialog;
    }
    return dialog ? dialog(base) : RunAddNodeWidget(base);
}
} // namespace halvane::station

CBS24NodeDiscoveryRule::CBS24NodeDiscoveryRule(CBasestation* base)
    : CMonitorRule(RULE_KEY_NODE_DISCOVERY), m_basestation(base)
{
}

// Hands the command a record from this stack frame, valid only until the return. Returns false on
// every path, also for an announcement it handled.
bool CBS24NodeDiscoveryRule::OfferPacket(const std::uint8_t* packet, int length)
{
    if (!m_basestation)
        return false;
    SNodeDiscoveryInfo info;
    SNodeDiscoveryShort shortInfo;
    switch (halvane::DecodeAnnouncement(packet, length, info, shortInfo))
    {
    case halvane::AnnouncementKind::Long:
        m_basestation->RunCommand(ID_BASE_NODE_DISCOVERED, 0, 0, 0, &info);
        break;
    case halvane::AnnouncementKind::Short:
        m_basestation->RunCommand(ID_BASE_NODE_DISCOVERED_SHORT, 0, 0, 0, &shortInfo);
        break;
    default:
        break;
    }
    return false;
}

// The model number is copied so that the plug-ins get a writable pointer. For this request it
// points to 32 bits, for the short form's request to 16, and a plug-in must read it accordingly.
int OnNodeDiscovered(CBasestation* base, const SNodeDiscoveryInfo* info)
{
    std::uint32_t model = info->modelNumber;
    return discovered(base, info, ID_NODE_APPLY_MODEL_NUMBER, &model,
                      [info](CNode* node, bool created)
                      {
                          node->m_radioChannel = info->radioChannel;
                          node->MarkInfoCached();
                          node->SetFirmwareVersion(info->firmware >> 8, info->firmware & 0xFF);
                          // A node already known keeps its serial number.
                          if (created)
                              node->SetSerialNumber(info->serialNumber);
                      });
}

// The short form brings neither firmware nor serial number, so the channel is the only announced
// field stored here.
int OnNodeDiscoveredShort(CBasestation* base, const SNodeDiscoveryShort* info)
{
    std::uint16_t model = info->legacyModelNumber;
    return discovered(base, info, ID_NODE_MATCH_MODEL, &model,
                      [info](CNode* node, bool)
                      {
                          node->m_radioChannel = info->radioChannel;
                          node->MarkInfoCached();
                      });
}

namespace
{
// What the run found, so the log tells more than that it ran.
void logDiscovered(CBasestation* base, const std::set<std::uint16_t>& before)
{
    // New nodes are the addresses in the map now that were not there before the run; updated ones
    // are not counted.
    std::string found;
    int count = 0;
    for (const auto& [address, node] : base->NodeList())
        if (!before.count(address))
        {
            found += (count++ ? ", " : "") + std::to_string(address);
        }
    if (count == 0)
        Log(0, 5, "Node discovery found no new nodes");
    else
        Log(0, 5, "Node discovery found %i new node%s: %s", count, count == 1 ? "" : "s", found.c_str());
}
} // namespace

// Runs in three stages: note the known addresses, listen until the user stops, then read the nodes
// that were added. Stopping ends only the listening; a stop during the last stage leaves the
// remaining nodes listed but unread.
void RunNodeDiscovery(CBasestation* base)
{
    Log(0, 0, "------- Node Discovery -------");
    std::set<std::uint16_t> before;
    for (auto& [address, node] : base->NodeList())
        before.insert(address);

    halvane::ProgressOptions options;
    options.parent = Context().MainWindow();
    options.title = "Node Discovery - Com " + std::to_string(base->m_comPort);
    options.marquee = true;
    options.cancelText = "Stop";
    auto progress = halvane::CreateProgress(options);
    progress->SetWindowSize(7, 390);
    // Shown under the plain name: the text names the COM port.
    progress->SetTitle("Node Discovery");
    progress->SetMarqueeStyle();
    progress->SetText("Please cycle the power on all nodes you'd like Halvane to find.\nDiscovered nodes will show up "
                      "under Base Station Com %i.\nClick the stop button to leave node discovery mode.",
                      int(base->m_comPort));
    progress->GoModal();

    QCheckBox findSampling(QString("Find sampling nodes on frequency %1").arg(int(base->m_radioChannel)));
    findSampling.setObjectName("1");
    findSampling.setGeometry(10, 95, 370, 17);
    progress->SetCheckBox(&findSampling);

    if (base->AttachListener(new CBS24NodeDiscoveryRule(base)) != 0)
        return;

    bool samplingListener = false;
    while (!progress->Cancelled())
    {
        // The box is polled on every turn, and samplingListener makes attach and remove happen
        // only when it changes. If attaching fails the flag stays false and the next turn tries
        // again.
        const bool wanted = findSampling.isChecked();
        if (wanted && !samplingListener)
            samplingListener = base->AttachListener(new CNS24LowDutyCycleRule(base, nullptr)) == 0;
        else if (!wanted && samplingListener)
        {
            base->m_comm.RemoveListener(RULE_KEY_LOW_DUTY_CYCLE);
            samplingListener = false;
        }
        if (!progress->PeekAndPump(true))
            break;
        // A short pause keeps the loop from spinning a whole core while the user waits for nodes.
        halvane::ModelPause(1ms);
    }
    // Both listeners go before the node list is walked, so that they no longer add to it. The
    // second removal is made whether or not the box was ticked.
    base->m_comm.RemoveListener(RULE_KEY_NODE_DISCOVERY);
    base->m_comm.RemoveListener(RULE_KEY_LOW_DUTY_CYCLE);
    logDiscovered(base, before);

    // Clears the stop that ended the listening, so that it does not end the loading too.
    progress->ResetCancel();
    progress->ClearMarqueeStyle();
    progress->SetText(std::string("Loading Node Information..."));
    // Pointers are copied out so that they can be sorted by address and the map is not being
    // walked while nodes load.
    std::vector<CNode*> nodes;
    for (auto& [address, node] : base->NodeList())
        nodes.push_back(node);
    progress->SetRange(0, static_cast<int>(nodes.size()), 1);
    progress->SetPos(0);
    std::sort(nodes.begin(), nodes.end(), [](CNode* a, CNode* b) { return a->m_address < b->m_address; });
    bool beaconOff = false;
    for (CNode* node : nodes)
    {
        if (!progress->PeekAndPump(true))
            return;
        // Nodes known before the run keep their data, and nodes marked as sampling are not read;
        // for both only the bar advances.
        if (!before.count(node->m_address) && !node->m_lowDutyCycle && !node->m_syncSampling)
        {
            Log(0, 0, "Loading node information from Node %i", int(node->m_address));
            progress->SetText("Loading node information from Node %i", int(node->m_address));
            if (node->m_radioChannel != base->m_radioChannel && !beaconOff)
            {
                SetBeacon(base, 0, 1);
                beaconOff = true;
            }
            LoadNodeInfo(node);
        }
        progress->StepIt();
    }
    progress->SetPos(static_cast<int>(nodes.size()));
    halvane::ModelPause(150ms);
}

// IdentifyNode decides what follows: 0 loads the node, -2 offers a frequency scan and loads only
// if that succeeds, -1 is logged and the node stays unread with the default plug-in.
void AddSingleNode(CBasestation* base)
{
    CNode* node = halvane::station::AddNodeFromDialog(base);
    if (!node)
        return;
    node->SetNew(true);
    // Not null here: AdoptNode fails without a tree and otherwise leaves the tree stored in the
    // node.
    STreeCallbacks* tree = node->m_treeCallbacks;
    if (!tree->IdentifyNode)
        return;
    const int identified = tree->IdentifyNode(node);
    const bool scanned = identified == -2 && halvane::station::ScanForSilentNode(node);
    if (identified == -1)
        Log(0, 1, "A plugin was not found loaded to match this node type.  The default will be used.");
    if (identified == 0 || scanned)
    {
        LoadNodeInfo(node);
        node->SetNew(true);
    }
}

namespace
{
constexpr int kFirstScannedChannel = 11;
constexpr int kLastScannedChannel = 26;

// A scan of every frequency for nodes as its phases: the window, the broadcast node, the port, each frequency in
// turn, then the way back to the base station's own frequency and the list of those that answered. A phase that
// ends the scan early has closed the port, dropped the broadcast node and told the user why.
class FrequencyScan
{
  public:
    // The start channel is taken before the first change, as the base station's m_radioChannel
    // moves with the scan.
    explicit FrequencyScan(CBasestation* base) : m_base(base), m_start(base->m_radioChannel) {}

    int Run()
    {
        openWindow();
        addBroadcastNode();
        if (!openPort())
            return -1;
        for (int channel = kFirstScannedChannel; channel <= kLastScannedChannel; ++channel)
            if (!scan(channel))
                return -1;
        return finish();
    }

  private:
    void openWindow()
    {
        halvane::ProgressOptions options;
        options.parent = Context().MainWindow();
        options.title = "Scanning Frequencies";
        m_progress = halvane::CreateProgress(options);
        m_progress->SetRange(0, 15, 1);
        m_progress->SetWindowSize(1, 390);
        m_progress->SetText(std::string("Initializing frequency scan..."));
        m_progress->GoModal();
    }

    // A node at the broadcast address answers a ping with any node that hears it.
    void addBroadcastNode()
    {
        m_broadcast = new CNode(NODE_BROADCAST_ADDRESS, m_base, m_base, kNoTreeItem);
        m_broadcast->BindPlugin(halvane::kCategoryNode, halvane::kDefaultNodePlugin, Context().Registry());
        // Remembers whether the map took the node, so that dropBroadcast removes only what was
        // added.
        m_inMap = m_base->AddNode(m_broadcast);
    }

    // To be called once on each way out, since the pointer is not reset. The map lets go of the
    // node before it is deleted.
    void dropBroadcast()
    {
        if (m_inMap)
            m_base->RemoveNode(m_broadcast);
        delete m_broadcast;
    }

    bool openPort()
    {
        if (m_base->OpenPort() == 0)
            return true;
        returnToChannel(m_base, m_start, true);
        m_base->ClosePort();
        dropBroadcast();
        return false;
    }

    // False when the scan ends here.
    bool scan(int channel)
    {
        // One step of the scan: change channel, check that the base station answers there, then
        // ping. A ping without answer is an ordinary result and the scan goes on.
        m_progress->SetText("Scanning on frequency %s", FormatRadioChannelFrequency(channel).c_str());
        m_progress->StepIt();
        if (!m_progress->PeekAndPump(true))
        {
            const bool returned = leave(true);
            if (!returned)
                reportStrandedBase(m_base, m_start);
            return false;
        }
        int changed = 0;
        {
            QuietFrequencyChanges quiet;
            changed = ChangeBaseFrequency(m_base, ChannelCommand(channel), 0, true);
        }
        if (changed == -2)
        {
            // A result of -2 is taken to mean that the change did not happen, so the base station
            // is still on the channel before: at 15 that is 14, and at the first channel it is
            // where the scan began.
            reportNoise(channel == kFirstScannedChannel ? m_start : channel - 1);
            return false;
        }
        if (changed != 0)
        {
            const bool returned = leave(true);
            reportStoppedScan(m_base, "the base station did not change to " + FormatRadioChannelFrequency(channel),
                              m_start, returned);
            return false;
        }
        if (m_base->Verify(nullptr, 4) != 0)
        {
            const bool returned = leave(false);
            reportStoppedScan(m_base, "the base station did not answer on " + FormatRadioChannelFrequency(channel),
                              m_start, returned);
            return false;
        }
        // The reply itself is not looked at; a result of 0 records the frequency once, however
        // many nodes heard the ping.
        std::uint8_t reply[13] = {};
        if (m_broadcast->Ping(reply, 0) == 0)
            m_found.push_back(FormatRadioChannelFrequency(channel));
        return true;
    }

    // Back to the frequency the scan started on, the port closed, the broadcast node and the window gone; whether
    // the base station is back.
    bool leave(bool verified)
    {
        // The return comes before the port is closed, and the window goes last but before the
        // caller shows its message. verified is passed on as portAlreadyOpen, and it is false
        // after Verify has failed.
        const bool returned = returnToChannel(m_base, m_start, verified);
        m_base->ClosePort();
        dropBroadcast();
        m_progress.reset();
        return returned;
    }

    void reportNoise(int stillOn)
    {
        m_base->ClosePort();
        dropBroadcast();
        halvane::Prompt(nullptr,
                        "There appears to be heavy noise on " + FormatRadioChannelFrequency(stillOn) +
                            ".\nThis is typically due to a great deal of traffic on that channel.\nPlease "
                            "manually shut off the devices causing the problem and try the frequency scan again.",
                        "Error", halvane::PromptButtons::Ok, halvane::PromptIcon::Warning);
    }

    // The port is closed first, so the return to the start channel is asked for with
    // portAlreadyOpen false. The findings are reported even if that return fails.
    int finish()
    {
        if (m_base->ClosePort() != 0)
        {
            m_base->ClosePort();
            dropBroadcast();
            return -1;
        }
        dropBroadcast();
        m_progress.reset();
        const bool returned = returnToChannel(m_base, m_start, false);
        m_base->ClosePort();
        if (!returned)
            reportStrandedBase(m_base, m_start);
        std::string list;
        for (std::size_t i = 0; i < m_found.size(); ++i)
            list += (i ? ", " : "") + m_found[i];
        if (m_found.empty())
            halvane::station::Log(0, 0, "Frequency scan complete: no node answered on any frequency.");
        else
            halvane::station::LogText(0, 5, "Nodes were found on the following frequencies: " + list);
        if (!m_found.empty())
        {
            halvane::Prompt(nullptr,
                            "Nodes were found on the following frequencies:\n" + list +
                                "\nPlease perform a network scan on the listed frequencies to\nobtain each node's "
                                "address.",
                            "Information", halvane::PromptButtons::Ok, halvane::PromptIcon::Information);
        }
        return 0;
    }

    CBasestation* m_base;
    const int m_start;
    std::unique_ptr<halvane::IProgress> m_progress;
    CNode* m_broadcast = nullptr;
    bool m_inMap = false;
    std::vector<std::string> m_found;
};
} // namespace

int ScanFrequencies(CBasestation* base)
{
    if (!Host())
        return -1;
    return FrequencyScan(base).Run();
}

// Reads page 0 in one go when it can, otherwise each value by its own EEPROM read; havePage
// selects the route throughout. The base station is moved to the node's channel if needed and is
// not moved back here. Without a base station or open ports nothing is read.
void LoadNodeInfo(CNode* node)
{
    CBasestation* base = node->m_pBasestation;
    if (!base)
        return;
    // A node of unknown channel is read where the base station is.
    if (IsRadioChannel(node->m_radioChannel) && base->m_radioChannel != node->m_radioChannel)
        ChangeBaseFrequency(base, ChannelCommand(node->m_radioChannel), 0, false);
    if (node->OpenPorts() != 0)
        return;

    std::array<std::uint16_t, NODE_PAGE_WORDS> page{};
    bool havePage = node->DownloadPage(0, page.data()) == 0 || node->DownloadPage(0, page.data()) == 0;
    std::uint16_t w114 = 0, w20 = 0, w22 = 0, w108 = 0, w120 = 0;
    if (havePage)
    {
        w114 = page[57];
        halvane::station::ApplyPageIdentity(node, page.data());
    }
    else
    {
        node->ReadModelInfo(2);
        // All three words or none: a half-read serial number would look like a real one. For
        // example, 1 in word 20 with word 22 unread would give 65536.
        const bool serialRead =
            node->ReadEeprom(114, &w114) == 0 && node->ReadEeprom(20, &w20) == 0 && node->ReadEeprom(22, &w22) == 0;
        if (serialRead)
            node->SetSerialNumber(serialFrom(w114, w20, w22));
        if (node->ReadEeprom(108, &w108) == 0)
            node->SetFirmwareVersion(w108 >> 8, w108 & 0xFF);
        if (node->ReadEeprom(120, &w120) == 0)
            node->m_microcontroller = w120;
        node->RefreshFeatureSet();
    }

    // Restore points go by the page's model and serial words, whatever the serial text shows.
    std::string key = havePage ? halvane::RestorePointKey(page)
                               : halvane::RestorePointKey(static_cast<std::uint16_t>(node->m_legacyModelNumber), w114);
    node->RunCommand(nullptr, ID_NODE_LOAD_LAST_RESTORE_POINT, 0, 0, 0, &key);

    // Runs only without a page. Each value is read by itself, and one that fails leaves the old
    // value standing.
    for (int i = 0; i < 8 && !havePage; ++i)
    {
        SChannelCalibration& calibration = node->m_channels.m_calibrations[i];
        std::uint16_t word = 0;
        if (node->ReadEeprom(150 + 10 * i, &word) == 0)
            applyCalibrationWord(calibration, word);
        float value = 0;
        if (node->ReadEepromFloat(152 + 10 * i, &value) == 0)
            calibration.slope = value;
        if (node->ReadEepromFloat(156 + 10 * i, &value) == 0)
            calibration.offset = value;
    }
    FeatureSet* features = node->GetFeatureSet();
    if (havePage)
        halvane::station::ApplyPageChannels(node, page.data());
    else if (features && features->IsTemperatureFamily())
    {
        std::uint16_t word = 0;
        if (node->ReadEeprom(212, &word) == 0)
            node->m_thermoType = word;
    }
    node->ClosePorts();
    // These steps need the whole page, so the fallback route ends before them. When the comparison
    // returns 0, the page is first set as reference image and then a restore point is created;
    // otherwise neither happens.
    if (havePage && node->RunCommand(nullptr, ID_NODE_COMPARE_RESTORE_POINT, 0, 0, 0, page.data()) == 0)
    {
        node->RunCommand(nullptr, ID_NODE_SET_REFERENCE_IMAGE, 0, 0, 0, page.data());
        node->RunCommand(nullptr, ID_NODE_CREATE_RESTORE_POINT, 0, 0, 0, nullptr);
    }
}
