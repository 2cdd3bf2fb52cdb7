/*
 * Checks a group of nodes for boot loaders, matches a firmware file to each and writes it,
 * reporting to a view as it goes. CheckBootloaders fills one entry per node, LoadPackage gives the
 * entries their images, and UpgradeNodes erases, writes and verifies those in state kUpgradeReady.
 * After construction, entries are changed under m_lock but read by the worker without it, which
 * relies on one worker running at a time. The link is opened through the first node and serves
 * them all. Most steps retry until they succeed or a stop is asked for, so the stop flag is what
 * ends a wait on a silent node.
 */
#include "tools/MultiNodeFirmwareRun.h"

#include <array>
#include <chrono>
#include <fstream>
#include <sstream>

#include "firmware/NodeFirmwareImage.h"
#include "firmware/NodeFirmwarePackage.h"
#include "firmware/NodeFirmwareWriter.h"
#include "model/CBasestation.h"
#include "model/CNode.h"
#include "model/FeatureSet.h"
#include "model/NodeLink.h"
#include "model/Pause.h"
#include "plugin/PluginHost.h"
#include "strings/HexText.h"
#include "zip/CZipPackage.h"
#include "zip/FirmwarePackagePasswords.h"

namespace halvane
{
namespace
{
using namespace std::chrono_literals;

// These are byte addresses in the node's memory; readNodeInformation halves them to index a page
// of 16-bit words.
constexpr int kModelFamilyWord = 46;
constexpr int kModelOptionWord = 48;
constexpr int kInactivityTimeoutWord = 70;
constexpr int kFirmwareWord = 108;
constexpr int kLegacyModelWord = 112;
constexpr int kMicrocontrollerWord = 120;
constexpr int kArchVersionWord = 122;
constexpr int kStartPageWord = 230;
constexpr int kBootFlagWord = 232;
constexpr int kBootloaderWord = 236;
constexpr int kUpgradeFlagWord = 238;
constexpr int kDefaultStartPage = 0x1CDE;
constexpr int kQueriedStartPage = 0x3F00;
constexpr int kPingTimedOut = 530;
constexpr int kPingInvalid = 770;
// Negative, so that it cannot be mistaken for the positive ping codes above, and non-zero, so that
// callers can test a step's result as a condition.
constexpr int kStopped = -1;
constexpr char kBaseFailure[] = "Error: Failed to communicate with Base Station!";

// 0, 0xAAAA and 0xFFFF all count as a word that holds no value.
bool validWord(std::uint16_t v)
{
    return v != 0 && v != 0xAAAA && v != 0xFFFF;
}

SVersionNumber split(std::uint16_t word)
{
    // The high byte is the major number and the low byte the minor: 0x0A05 gives 10 and 5.
    return {word >> 8, word & 0xFF};
}

std::string verdictText(std::uint16_t bootFlag)
{
    // Only the low byte carries the verdict, so 0x0107 reads as 7. A value other than 7, 8 or 9
    // gives an empty text, which adds no error to the result.
    switch (bootFlag & 0xFF)
    {
    case 7:
        return "Error: Incomplete Hex file detected!";
    case 8:
        return "Error: Invalid line checksum detected!";
    case 9:
        return "Error: No Hex code detected!";
    default:
        return {};
    }
}
} // namespace

std::string VersionColumnText(SVersionNumber version)
{
    // Version 0.0 stands for unknown and shows as a dash, while 0.1 is shown as a version.
    if (version.major > 0 || (version.major == 0 && version.minor > 0))
        return version.Format();
    return "-";
}

MultiNodeFirmwareRun::MultiNodeFirmwareRun(const NodeMap& nodes, bool enforceBootloader, IMultiNodeUpgradeView& view)
    : m_nodes(nodes), m_enforceBootloader(enforceBootloader), m_view(view)
{
    // Entries follow the order of the node map, and an index into m_entries is also the row index
    // given to RowInfo.
    for (const auto& [address, node] : m_nodes)
    {
        SNodeUpgradeEntry entry;
        entry.address = address;
        m_entries.push_back(entry);
    }
}

// Claims the run in one atomic step: of two callers at the same moment one gets true, and the
// other gets false until End is called. The worker methods do not claim it themselves.
bool MultiNodeFirmwareRun::TryBegin()
{
    bool idle = false;
    return m_busy.compare_exchange_strong(idle, true);
}

void MultiNodeFirmwareRun::End()
{
    m_busy = false;
}

void MultiNodeFirmwareRun::SetPackagePath(const std::string& path)
{
    std::lock_guard lock(m_lock);
    m_packagePath = path;
}

std::string MultiNodeFirmwareRun::PackagePath() const
{
    std::lock_guard lock(m_lock);
    return m_packagePath;
}

// Returns a copy, so the caller can go on using it after the lock is released. An index out of
// range throws from at().
SNodeUpgradeEntry MultiNodeFirmwareRun::Entry(std::size_t index) const
{
    std::lock_guard lock(m_lock);
    return m_entries.at(index);
}

CNode* MultiNodeFirmwareRun::nodeOf(const SNodeUpgradeEntry& entry) const
{
    auto it = m_nodes.find(static_cast<std::uint16_t>(entry.address));
    return it == m_nodes.end() ? nullptr : it->second;
}

void MultiNodeFirmwareRun::status(const SNodeUpgradeEntry& entry, const std::string& text)
{
    m_view.RowStatus(entry.address, text);
}

// ---- shared steps ------------------------------------------------------------------------------------------------

int MultiNodeFirmwareRun::openPorts(CNode* node)
{
    if (!node || stopped())
        return kStopped;
    return OpenNodeLink(node, kDialogVerifyRetries) == 0 ? 0 : kStopped;
}

// Returns the node whose link now serves the whole group, and the caller must hand it to
// closePorts on each way out. A null result means nothing was left open for the caller to close.
CNode* MultiNodeFirmwareRun::openFirstNode()
{
    if (m_nodes.empty())
        return nullptr;
    CNode* first = m_nodes.begin()->second;
    if (openPorts(first) != 0)
    {
        m_view.Message(kBaseFailure, true);
        return nullptr;
    }
    return first;
}

void MultiNodeFirmwareRun::closePorts(CNode* node)
{
    if (node)
        CloseNodeLink(node, LinkClose::Each);
}

// Repeats without a pause or a limit. A stop that arrives during a successful read still gives
// kStopped, although the value has been stored.
int MultiNodeFirmwareRun::readWordUntilDone(CNode* node, int location, std::uint16_t* value)
{
    while (node->ReadEeprom(location, value) != 0)
        if (stopped())
            return kStopped;
    return stopped() ? kStopped : 0;
}

// Returns 0 once the word reads back equal, so a write that was acknowledged but did not stick is
// made again. There is no limit on rounds: a word that never reads back right ends only with a
// stop.
int MultiNodeFirmwareRun::writeWordVerified(CNode* node, int location, std::uint16_t value)
{
    for (;;)
    {
        while (node->WriteEeprom(location, value) != 0)
        {
            if (stopped())
                return kStopped;
            ModelPause(100ms);
        }
        ModelPause(100ms);
        std::uint16_t back = 0;
        int wait = 10;
        while (node->ReadEeprom(location, &back) != 0)
        {
            if (stopped())
                return kStopped;
            ModelPause(std::chrono::milliseconds(wait));
            // The wait between failed reads grows 10, 20, 30, 40, 50 ms and then stays at 50; it
            // starts again at 10 after each new write.
            wait = std::min(wait + 10, 50);
        }
        if (back == value)
            return 0;
        if (stopped())
            return kStopped;
    }
}

// A word put back on a way out: within a budget of 10 operations, whatever the stop flag says.
int MultiNodeFirmwareRun::restoreWord(CNode* node, int location, std::uint16_t value)
{
    int budget = 10;
    int wait = 10;
    while (budget > 0)
    {
        // Writes and reads draw on the same budget. A clean restore costs 2 of the 10, and a word
        // that keeps reading back wrong gets five write-and-read pairs before the method gives up.
        --budget;
        if (node->WriteEeprom(location, value) != 0)
            continue;
        ModelPause(100ms);
        for (;;)
        {
            // When the last operation went to the write, nothing is left to confirm it, and the
            // word counts as not restored.
            if (budget <= 0)
                return kStopped;
            --budget;
            std::uint16_t back = 0;
            const int r = node->ReadEeprom(location, &back);
            ModelPause(std::chrono::milliseconds(wait));
            wait = std::min(wait + 10, 50);
            if (r != 0)
                continue;
            if (back == value)
                return 0;
            break; // differs: write again
        }
    }
    return kStopped;
}

// 0 after `count` answers; kStopped; or the failing code of a ping that is neither a time-out nor an invalid answer.
int MultiNodeFirmwareRun::pingUntil(CNode* node, int count, bool anyFailureRetried)
{
    int answered = 0;
    // Answers are counted in total, not in a row: a time-out between two answers does not reset
    // the count.
    while (answered < count)
    {
        if (stopped())
            return kStopped;
        std::array<std::uint8_t, 13> reply{};
        const int r = node->Ping(reply.data(), 0);
        if (r == 0)
            ++answered;
        else if (!anyFailureRetried && r != kPingTimedOut && r != kPingInvalid)
            return r;
    }
    return 0;
}

// Unlike readWordUntilDone, this returns 0 when the power cycle succeeds even if a stop has just
// been asked for; the next step notices the stop.
int MultiNodeFirmwareRun::cyclePowerUntilDone(CNode* node)
{
    while (node->CyclePower() != 0)
        if (stopped())
            return kStopped;
    return 0;
}

// ---- workers -----------------------------------------------------------------------------------------------------

int MultiNodeFirmwareRun::CheckBootloadersThread()
{
    // The package is matched against the model, boot loader and architecture that the check
    // stores, so the check must come first. Browsing is enabled only once both are over.
    if (CheckBootloaders() != 0 || stopped())
        return kStopped;
    LoadPackage();
    if (stopped())
        return kStopped;
    m_view.EnableBrowse(true);
    return 0;
}

int MultiNodeFirmwareRun::LoadPackageThread()
{
    // Clears the texts of the former package, but leaves the rows of nodes without a boot loader,
    // whose reason still holds.
    for (std::size_t i = 0; i < m_entries.size(); ++i)
        if (Entry(i).state != kUpgradeNoBootloader)
            status(m_entries[i], "");
    return LoadPackage() ? 0 : -1;
}

int MultiNodeFirmwareRun::WriteFirmwareThread()
{
    m_view.EnableWrite(false);
    for (std::size_t i = 0; i < m_entries.size(); ++i)
    {
        {
            std::lock_guard lock(m_lock);
            SNodeUpgradeEntry& entry = m_entries[i];
            // Nodes ruled out by the check or the package stay out. One that failed in an earlier
            // run goes back to kUpgradeReady and is tried again with the image it already has.
            if (entry.state == kUpgradeNoBootloader || entry.state == kUpgradeNoFit)
                continue;
            entry.state = kUpgradeReady;
        }
        m_view.RowInfo(m_entries[i].address, static_cast<int>(i), true);
    }
    m_view.EnableWrite(true);
    const int r = UpgradeNodes();
    if (r == 0)
        m_view.EnableWrite(true);
    // Stopped or failed as well: after Esc the button is a Write again (after Stop, the abort that follows has it).
    m_view.WriteCaption("Write");
    return r;
}

int MultiNodeFirmwareRun::AbortUpgradeThread()
{
    return AbortUpgrade();
}

// ---- the bootloader check ----------------------------------------------------------------------------------------

// The boot loader words the check set to 0 and has not yet seen written back by their boot loader; on any way
// out they get their word back, so that no node is left looking as if it had no boot loader.
struct MultiNodeFirmwareRun::ZeroedBootloaders
{
    // Each node with the word it held before the check, from just before it is zeroed until
    // Forget.
    std::vector<std::pair<CNode*, std::uint16_t>> zeroed;
    // The same words by entry index. They remain after Forget, so admitNode can still look one up.
    std::vector<std::uint16_t> firstPass;
    void Forget(CNode* node)
    {
        std::erase_if(zeroed, [&](const auto& z) { return z.first == node; });
    }
};

// The words of a node's information page the check reads.
struct MultiNodeFirmwareRun::NodeInformationWords
{
    std::uint16_t family = 0, option = 0, firmware = 0, legacy = 0, micro = 0, arch = 0, bootloader = 0;
};

// Common way out of a broken-off check. The words go back before the link is closed, since
// restoreWord needs it, and the result is kStopped in each case.
int MultiNodeFirmwareRun::failCheck(CNode* first, const ZeroedBootloaders& words)
{
    for (const auto& [node, word] : words.zeroed)
        restoreWord(node, kBootloaderWord, word);
    closePorts(first);
    return kStopped;
}

// First half of the check: sets each boot loader word to 0 and restarts the node. A boot loader
// writes its word again when it starts, so a word that is still 0 in the second half means that
// there is none. Restarting all the nodes before looking at one lets them come up side by side.
bool MultiNodeFirmwareRun::zeroBootloaders(ZeroedBootloaders& words)
{
    words.firstPass.assign(m_entries.size(), 0);
    for (std::size_t i = 0; i < m_entries.size(); ++i)
    {
        SNodeUpgradeEntry& entry = m_entries[i];
        CNode* node = nodeOf(entry);
        status(entry, "Checking Bootloader...");
        std::uint16_t bootloader = 0, timeout = 0;
        if (readWordUntilDone(node, kBootloaderWord, &bootloader) ||
            readWordUntilDone(node, kInactivityTimeoutWord, &timeout))
            return false;
        {
            std::lock_guard lock(m_lock);
            // This is the value that the upgrade and the abort later put back, so it must be read
            // before eraseNodes overwrites the word.
            entry.savedInactivityTimeout = timeout;
            entry.bootloader = split(bootloader);
        }
        words.firstPass[i] = bootloader;
        // Recorded before the write, so that a stop in the middle of it still has the word
        // restored by failCheck.
        words.zeroed.emplace_back(node, bootloader);
        if (writeWordVerified(node, kBootloaderWord, 0))
            return false;
        status(entry, "Checking Bootloader...Cycling Power");
        if (cyclePowerUntilDone(node))
            return false;
    }
    return true;
}

bool MultiNodeFirmwareRun::readNodeInformation(CNode* node, NodeInformationWords& w)
{
    std::uint16_t words[NODE_PAGE_WORDS] = {};
    bool page = false;
    // One page download replaces up to six single reads; after three failures the words are read
    // one by one.
    for (int attempt = 0; attempt < 3 && !page; ++attempt)
        page = node->DownloadPage(0, words) == 0;
    // A result of false means a stop. On this path the option word is read only for a valid family
    // and the legacy word only without one, and the other of the two stays 0.
    if (!page)
        return !(readWordUntilDone(node, kBootloaderWord, &w.bootloader) ||
                 readWordUntilDone(node, kFirmwareWord, &w.firmware) ||
                 readWordUntilDone(node, kModelFamilyWord, &w.family) ||
                 (validWord(w.family) ? readWordUntilDone(node, kModelOptionWord, &w.option)
                                      : readWordUntilDone(node, kLegacyModelWord, &w.legacy)) ||
                 readWordUntilDone(node, kArchVersionWord, &w.arch) ||
                 readWordUntilDone(node, kMicrocontrollerWord, &w.micro));
    // Addresses count bytes and the array counts words: 46 becomes index 23. The highest address
    // used, 236, needs index 118 to lie within the page.
    auto word = [&](int location) { return words[location / 2]; };
    node->SetModelFromInfo(words);
    w.family = word(kModelFamilyWord);
    w.option = word(kModelOptionWord);
    w.firmware = word(kFirmwareWord);
    w.legacy = word(kLegacyModelWord);
    w.micro = word(kMicrocontrollerWord);
    w.arch = word(kArchVersionWord);
    w.bootloader = word(kBootloaderWord);
    return true;
}

void MultiNodeFirmwareRun::fillEntry(std::size_t index, CNode* node, const NodeInformationWords& w)
{
    SNodeUpgradeEntry& entry = m_entries[index];
    // Family and option are joined as decimal digits: family 1200 with option 34 gives 12000034.
    // The largest possible result, 655415535, still fits an int. Without a valid family the legacy
    // word is the whole number.
    const int modelNumber = validWord(w.family) ? w.family * 10000 + w.option : w.legacy;
    // The version goes to the node before its feature set is refreshed, as the question about the
    // architecture word below is put to the refreshed set.
    node->SetFirmwareVersion(w.firmware >> 8, w.firmware & 0xFF);
    node->RefreshFeatureSet();
    const FeatureSet* features = node->GetFeatureSet();
    // The node's own architecture word counts only if its features include the model check and the
    // word is valid; otherwise the version is implied by model type and microcontroller.
    const int archVersion = features && features->SupportsUpgradeModelCheck() && validWord(w.arch)
                                ? w.arch
                                : ImpliedArchVersion(node->m_modelType, w.micro);
    {
        std::lock_guard lock(m_lock);
        entry.modelNumber = modelNumber;
        entry.modelType = NodeModelTypeOfNumber(modelNumber);
        entry.bootloader = split(w.bootloader);
        entry.firmwareBefore = split(w.firmware);
        entry.archVersion = archVersion;
        entry.microcontroller = w.micro;
    }
    m_view.RowInfo(entry.address, static_cast<int>(index), true);
}

bool MultiNodeFirmwareRun::admitNode(std::size_t index, CNode* node, std::uint16_t bootloader, ZeroedBootloaders& words)
{
    SNodeUpgradeEntry& entry = m_entries[index];
    // The word was zeroed and the node restarted, so 0 here means that no boot loader wrote it
    // back. With enforcement off such a node is admitted like the others.
    if (bootloader == 0 && m_enforceBootloader)
    {
        // Puts back what the node held before the check. If a stop cuts this short, the node is
        // still listed in words, and failCheck tries the restore once more.
        if (writeWordVerified(node, kBootloaderWord, words.firstPass[index]))
            return false;
        words.Forget(node);
        std::lock_guard lock(m_lock);
        entry.state = kUpgradeNoBootloader;
    }
    else
    {
        std::lock_guard lock(m_lock);
        entry.state = kUpgradeReady;
    }
    status(entry, entry.state == kUpgradeNoBootloader ? "Not in Network: Node does not have a bootloader."
                                                      : "In Network...Waiting.");
    return true;
}

// Runs in two passes over the nodes: zeroBootloaders clears and restarts them all, then the loop
// below waits for each one, reads its information page and decides whether it takes part.
int MultiNodeFirmwareRun::CheckBootloaders()
{
    CNode* first = openFirstNode();
    if (!first)
        return kStopped;
    if (first->m_pBasestation)
        first->m_pBasestation->SetBeacon(0, 0);
    ZeroedBootloaders words;
    if (!zeroBootloaders(words))
        return failCheck(first, words);
    for (std::size_t i = 0; i < m_entries.size(); ++i)
    {
        CNode* node = nodeOf(m_entries[i]);
        // Three answers show that the node is back from its power cycle before its memory is read.
        // Time-outs are expected meanwhile and retried; another failure code ends the check for
        // the whole group.
        const int pinged = pingUntil(node, 3, false);
        if (pinged == kStopped)
            return failCheck(first, words);
        if (pinged != 0)
        {
            // The words are restored and the link closed before the message is shown.
            failCheck(first, words);
            m_view.Message("Error: Com Port failure when attempting ping!", true);
            return kStopped;
        }
        NodeInformationWords information;
        if (!readNodeInformation(node, information))
            return failCheck(first, words);
        // A non-zero word was written by the boot loader itself and must not be overwritten with
        // the old one on a later failure.
        if (information.bootloader != 0)
            words.Forget(node);
        fillEntry(i, node, information);
        if (!admitNode(i, node, information.bootloader, words))
            return failCheck(first, words);
    }
    if (stopped())
        return failCheck(first, words);
    closePorts(first);
    return 0;
}

// ---- the package -------------------------------------------------------------------------------------------------

int MultiNodeFirmwareRun::LoadPackage()
{
    m_view.ShowMessageLine(false);
    m_view.EnableWrite(false);
    // Copied once under the lock, so a path chosen meanwhile does not change the file halfway
    // through.
    const std::string path = PackagePath();
    if (EndsWithHexExtension(path))
    {
        // Raw hex has no descriptor to match against each node's model, so it is accepted for a
        // single node only.
        if (m_entries.size() > 1)
        {
            m_view.Message("Invalid firmware file. Please select a zhex firmware package.", true);
            m_view.EnableWrite(false);
            return 0;
        }
        std::string text;
        if (!ReadFirmwareFile(path, text))
        {
            m_view.Message("Invalid firmware file. Please select a zhex firmware package.", true);
            m_view.EnableWrite(false);
            return 0;
        }
        if (const FirmwareTextCheck check = CheckFirmwareText(text); check.fault != FirmwareTextFault::None)
        {
            m_view.Message(FirmwareTextFaultText(check), true);
            return 0;
        }
        bool any = false;
        for (std::size_t i = 0; i < m_entries.size(); ++i)
        {
            if (stopped())
                return 0;
            // A node without a boot loader would be left without firmware: raw hex is for nodes that have one.
            if (Entry(i).state == kUpgradeNoBootloader)
                continue;
            SNodeUpgradeEntry& entry = m_entries[i];
            {
                std::lock_guard lock(m_lock);
                entry.image = text;
                entry.state = kUpgradeReady;
            }
            any = true;
            status(entry, "Firmware found. Ready.");
        }
        m_view.EnableWrite(any);
        if (any)
            m_view.Message("Raw hex firmware file selected. This can corrupt your node if used incorrectly.", true);
        else
            m_view.Message("The node does not have a bootloader: raw hex firmware cannot be written to it.", true);
        return any ? 1 : 0;
    }
    if (path.empty())
    {
        m_view.Message("Please select a firmware package.", false);
        m_view.EnableWrite(false);
        return 0;
    }
    CZipPackage package;
    // Set by the open call to tell a package that could not be unlocked from a file that is no
    // package at all.
    bool locked = false;
    if (!OpenFirmwarePackage(package, path, locked))
    {
        m_view.Message(locked ? "The selected firmware package is protected. Halvane was unable to unlock it."
                              : "The selected file is invalid.",
                       true);
        return 0;
    }
    std::string description;
    if (!package.ExtractFile("description.xml", description))
    {
        m_view.Message("The selected Firmware package is invalid. The file does not contain a firmware descriptor.",
                       true);
        return 0;
    }
    return matchPackage(description, package) ? 1 : 0;
}

// Chooses and extracts an image for each node separately, so nodes of different models can be
// served by one package. A node that does not fit is set to kUpgradeNoFit and the others go on.
bool MultiNodeFirmwareRun::matchPackage(const std::string& description, CZipPackage& package)
{
    bool any = false;
    for (std::size_t i = 0; i < m_entries.size(); ++i)
    {
        if (stopped())
            return false;
        SNodeUpgradeEntry current = Entry(i);
        if (current.state == kUpgradeNoBootloader)
            continue;
        const MultiNodeFirmwareChoice choice =
            MatchMultiNodeFirmware(description, {current.modelType, current.bootloader, current.archVersion});
        // This outcome concerns the package and not the node, so the whole load ends here.
        if (choice.outcome == PackageMatchOutcome::Unsupported)
        {
            m_view.Message("The selected zhex is not supported by this version of Halvane.", true);
            m_view.EnableWrite(false);
            return false;
        }
        SNodeUpgradeEntry& entry = m_entries[i];
        if (choice.outcome == PackageMatchOutcome::Refused)
        {
            {
                std::lock_guard lock(m_lock);
                entry.state = kUpgradeNoFit;
            }
            status(entry, "Not in Network: " + choice.reason);
            continue;
        }
        {
            std::lock_guard lock(m_lock);
            // Also brings back a node that an earlier package had left at kUpgradeNoFit. The steps
            // below can still rule it out again.
            entry.state = kUpgradeReady;
            entry.firmwareAfter = choice.version;
        }
        status(entry, "Firmware found. Ready.");
        m_view.RowInfo(entry.address, static_cast<int>(i), true);
        std::string image;
        if (!package.ExtractFile(choice.file, image))
        {
            std::lock_guard lock(m_lock);
            entry.state = kUpgradeNoFit;
            status(entry, "Not in Network: The selected FW package in invalid.");
            continue;
        }
        // An image that the node's memory cannot take as it is is refused before anything is written.
        if (const FirmwareTextCheck check = CheckFirmwareText(image); check.fault != FirmwareTextFault::None)
        {
            {
                std::lock_guard lock(m_lock);
                entry.state = kUpgradeNoFit;
            }
            std::string text = FirmwareTextFaultText(check);
            // A row has space for one line, so the text is cut at its first line break: "A\nB"
            // becomes "A". With no break, find gives npos and substr keeps the whole text.
            text = text.substr(0, text.find('\n'));
            status(entry, "Not in Network: " + text);
            continue;
        }
        {
            std::lock_guard lock(m_lock);
            entry.image = std::move(image);
        }
        any = true;
    }
    if (any)
        m_view.EnableWrite(true);
    return any;
}

// ---- the upgrade -------------------------------------------------------------------------------------------------

void MultiNodeFirmwareRun::failNode(SNodeUpgradeEntry& entry, CNode* node, const std::string& text)
{
    {
        std::lock_guard lock(m_lock);
        entry.state = kUpgradeFailed;
    }
    // A node left out of the rest of the run gets its sleep time-out back.
    restoreWord(node, kInactivityTimeoutWord, entry.savedInactivityTimeout);
    if (!text.empty())
        status(entry, text);
}

// Takes all the nodes through one phase before the next begins: erase, write, final status. A node
// that fails drops out through its state and leaves the result at 0; a non-zero result ends the
// run for the group.
int MultiNodeFirmwareRun::UpgradeNodes()
{
    CNode* first = openFirstNode();
    if (!first)
        return kStopped;
    int r = eraseNodes();
    if (r == 0 && !stopped())
        r = writeNodes();
    if (r == 0 && !stopped())
        r = reportFinalStatus();
    closePorts(first);
    return stopped() ? kStopped : r;
}

// The first loop starts the erase on each node and the second waits for them, so the nodes erase
// side by side instead of one after another.
int MultiNodeFirmwareRun::eraseNodes()
{
    for (SNodeUpgradeEntry& entry : m_entries)
    {
        if (entry.state != kUpgradeReady)
            continue;
        CNode* node = nodeOf(entry);
        status(entry, "Upgrading Firmware...Adjusting Timeout");
        // Replaces the sleep time-out with the word's largest value for the length of the upgrade.
        // The saved value returns in reportFinalStatus, failNode or AbortUpgrade.
        if (writeWordVerified(node, kInactivityTimeoutWord, 0xFFFF) || cyclePowerUntilDone(node))
            return kStopped;
        ModelPause(500ms);
        status(entry, "Upgrading Firmware...Erasing Node");
        // firmwareBefore is renewed at the end of a successful run, so a second run asks for the
        // features of the firmware now on the node.
        node->SetFirmwareVersion(entry.firmwareBefore.major, entry.firmwareBefore.minor);
        node->RefreshFeatureSet();
        const FeatureSet* features = node->GetFeatureSet();
        if (features && features->SupportsStartPageQuery())
        {
            // Arming is repeated until it succeeds or a stop comes, whereas a plain erase gets one
            // try and a failure takes only this node out of the run.
            while (node->ArmForFirmwareUpgrade() != 0)
                if (stopped())
                    return kStopped;
        }
        else if (node->Erase() != 0)
        {
            failNode(entry, node, "Failed to erase! Node not upgraded!");
            continue;
        }
        status(entry, "Upgrading Firmware...Waiting for erase completion");
    }
    for (SNodeUpgradeEntry& entry : m_entries)
    {
        // A node whose erase failed in the loop above is now kUpgradeFailed and is passed over.
        if (entry.state != kUpgradeReady)
            continue;
        CNode* node = nodeOf(entry);
        status(entry, "Upgrading Firmware...Waiting for erase completion");
        // Three answers are taken as the sign that the erase is over and the node is listening
        // again.
        const int pinged = pingUntil(node, 3, false);
        if (pinged != 0)
        {
            node->DisarmFirmwareUpgrade();
            if (pinged != kStopped)
                m_view.Message("Com Port failure when attempting ping!", true);
            return kStopped;
        }
        status(entry, "Upgrading Firmware...Determining Start Page");
        int startPage = kDefaultStartPage;
        const FeatureSet* features = node->GetFeatureSet();
        if (features && features->SupportsStartPageQuery())
        {
            std::uint16_t queried = 0;
            if (readWordUntilDone(node, kStartPageWord, &queried))
            {
                node->DisarmFirmwareUpgrade();
                return kStopped;
            }
            // Only the answer 0x3F00 is taken over. Another value, say 0x1234, leaves the default
            // 0x1CDE, as does a node that cannot be asked.
            if (queried == kQueriedStartPage)
                startPage = kQueriedStartPage;
        }
        {
            std::lock_guard lock(m_lock);
            entry.startPage = startPage;
        }
        status(entry, "Upgrading Firmware...Waiting...");
    }
    return 0;
}

int MultiNodeFirmwareRun::writeImage(SNodeUpgradeEntry& entry, CNode* node)
{
    NodeFirmwareLayout layout;
    // An image that cannot be laid out gives a code other than cancelled, so writeNodes fails this
    // node and goes on to the next.
    if (LayOutNodeFirmware(entry.image, entry.startPage, layout).fault != FirmwareTextFault::None)
        return kFirmwareWriteTimedOut;
    // The 1.0 keeps the percentage below from dividing by zero when the image is empty.
    const double total = entry.image.empty() ? 1.0 : static_cast<double>(entry.image.size());
    FirmwareWriteHooks hooks;
    hooks.keepGoing = [this] { return !stopped(); };
    int shownPage = -1, shownPercent = -1;
    // Captures locals by reference, so the hooks must not be used after this method returns.
    hooks.show = [&](FirmwareWriteStage stage, int page, std::size_t position)
    {
        if (stage != FirmwareWriteStage::Page)
            return;
        // The position is measured against the length of the image text and the result is cut, not
        // rounded: 500 of 2000 gives 25, and 1999 of 2000 gives 99.
        const int percent = static_cast<int>(static_cast<double>(position) / total * 100.0);
        // Several records can fall on the same page and percentage; the row is updated only when
        // one of the two changes.
        if (page == shownPage && percent == shownPercent)
            return;
        shownPage = page;
        shownPercent = percent;
        status(entry,
               "Upgrading Firmware...Writing page " + std::to_string(page) + " : " + std::to_string(percent) + "%");
    };
    hooks.verifyFailing = [](int)
    { LogUnsuppressed(ThePluginHost(), 0, 1, "Failed to verify the firmware page written"); };
    // A moment before each read-back lets the node finish the page; a failed download is asked again at once.
    hooks.pauses = {.afterFailedRecord = 50ms, .afterFailedDownload = 0ms, .beforeReadBack = 5ms, .beforeRewrite = 0ms};
    return WriteNodeFirmwareImage(node, layout, hooks);
}

// Hands the written image over to the boot loader. The boot flag is set after the start page and
// the options have been read back correctly, and the restart comes last, so the node does not
// start on half-written settings. The outcome is read later, in reportFinalStatus.
int MultiNodeFirmwareRun::finishNode(SNodeUpgradeEntry& entry, CNode* node)
{
    status(entry, "Upgrading Firmware...Writing start page");
    if (writeWordVerified(node, kStartPageWord, static_cast<std::uint16_t>(entry.startPage)))
        return kStopped;
    status(entry, "Upgrading Firmware...Writing bootloader options");
    if (writeWordVerified(node, kUpgradeFlagWord, 0))
        return kStopped;
    status(entry, "Upgrading Firmware...Writing boot flag");
    if (writeWordVerified(node, kBootFlagWord, 1))
        return kStopped;
    status(entry, "Upgrading Firmware...Cycling Power");
    if (cyclePowerUntilDone(node))
        return kStopped;
    status(entry, "Upgrading Firmware...Waiting to complete upgrade");
    return 0;
}

int MultiNodeFirmwareRun::writeNodes()
{
    for (SNodeUpgradeEntry& entry : m_entries)
    {
        if (entry.state != kUpgradeReady)
            continue;
        CNode* node = nodeOf(entry);
        status(entry, "Upgrading Firmware...");
        const int r = writeImage(entry, node);
        if (r == 0)
        {
            // Not 0 here means a stop, as finishNode has no other failure.
            if (finishNode(entry, node) != 0)
            {
                node->DisarmFirmwareUpgrade();
                return kStopped;
            }
            continue;
        }
        node->DisarmFirmwareUpgrade();
        if (r == kFirmwareWriteCancelled)
        {
            std::lock_guard lock(m_lock);
            // AbortUpgrade passes over only the nodes without a boot loader or a fitting image, so
            // it still visits this one and puts its sleep time-out back.
            entry.state = kUpgradeFailed;
            return kStopped;
        }
        // Restores the time-out and marks the node failed; the loop then goes on with the next
        // node.
        failNode(entry, node, "Firmware Upgrade Error. Error Code: 1");
    }
    return 0;
}

int MultiNodeFirmwareRun::reportFinalStatus()
{
    for (std::size_t i = 0; i < m_entries.size(); ++i)
    {
        SNodeUpgradeEntry& entry = m_entries[i];
        if (entry.state != kUpgradeReady)
            continue;
        CNode* node = nodeOf(entry);
        status(entry, "Upgrading Firmware...Checking final node status");
        // The node may still be busy with the new image, so each kind of ping failure is retried;
        // only five answers or a stop end the wait.
        if (pingUntil(node, 5, true))
            return kStopped;
        std::uint16_t bootFlag = 0, firmware = 0;
        if (readWordUntilDone(node, kBootFlagWord, &bootFlag))
            return kStopped;
        const std::string verdict = verdictText(bootFlag);
        if (writeWordVerified(node, kInactivityTimeoutWord, entry.savedInactivityTimeout))
            return kStopped;
        if (readWordUntilDone(node, kFirmwareWord, &firmware))
            return kStopped;
        const SVersionNumber now = split(firmware);
        {
            std::lock_guard lock(m_lock);
            entry.firmwareAfter = now;
        }
        // The version has just been read from the node, so the display and the node object follow
        // what is really installed and not what the package promised.
        node->TakeNewFirmware(now.major, now.minor);
        m_view.RowInfo(entry.address, static_cast<int>(i), false);
        std::string result;
        // Compared before firmwareBefore is overwritten below. With 10.5 before, 10.5 now is
        // reported as unchanged, 9.2 as a downgrade and 11.0 as an upgrade.
        if (now == entry.firmwareBefore)
            result = "Firmware Applied! Warning: FW version has not changed.";
        else if (now < entry.firmwareBefore)
            result = "Downgrade Successful! New FW Version " + now.Format() + " loaded.";
        else
            result = "Upgrade Successful! New FW Version " + now.Format() + " loaded.";
        // The saved time-out was written above, so this restart comes after the last change to the
        // node's memory.
        if (cyclePowerUntilDone(node))
            return kStopped;
        {
            std::lock_guard lock(m_lock);
            entry.firmwareBefore = now;
        }
        // The boot loader's verdict follows the version's result, so a refused image is seen beside what remains.
        status(entry, result + " " + verdict);
    }
    return 0;
}

// Puts the sleep time-out back and restarts each node that could have taken part, whatever state
// the stopped run left it in. The stop flag must be clear again before this begins, or the loop
// leaves at the first entry.
int MultiNodeFirmwareRun::AbortUpgrade()
{
    if (m_nodes.empty())
        return kStopped;
    CNode* first = m_nodes.begin()->second;
    if (OpenNodeLink(first, kDialogVerifyRetries) != 0)
    {
        m_view.Message(kBaseFailure, true);
        return kStopped;
    }
    for (SNodeUpgradeEntry& entry : m_entries)
    {
        if (stopped())
            break;
        if (entry.state == kUpgradeNoBootloader || entry.state == kUpgradeNoFit)
            continue;
        CNode* node = nodeOf(entry);
        status(entry, "Aborting...");
        const bool restored = restoreWord(node, kInactivityTimeoutWord, entry.savedInactivityTimeout) == 0;
        int attempts = 0;
        // At most ten attempts, so a node that no longer answers cannot hold up the others. A
        // failed restart does not change the text below, which depends on the time-out alone.
        while (node->CyclePower() != 0 && ++attempts < 10)
            ;
        status(entry,
               restored ? "Upgrade Stopped." : "Upgrade Stopped. Sleep Timeout failed to revert, may be incorrect.");
    }
    closePorts(first);
    return stopped() ? kStopped : 0;
}
} // namespace halvane
