/*
 * Moves a node's EEPROM words into a state file and back. Saving runs ReadNodeStateWords, which
 * opens and closes the link by itself, then asks for a path and writes the text composed from the
 * words. Restoring runs the phases of NodeStateRestore in a fixed order, the early ones filling
 * members that the later ones read: the file's text, the parsed file, the list of writes, the
 * progress window. The link is open from openLink to report, and a phase that ends the restore in
 * between closes it.
 */
#include "maintenance/NodeStateTransfer.h"

#include <array>
#include <cstdio>

#include "EepromRetry.h"
#include "NodeCommands.h"
#include "model/CNode.h"
#include "model/NodeLink.h"
#include "model/FeatureSet.h"
#include "plugin/CommandIds.h"
#include "tables/NodeModelTables.h"
#include "services/ChooserService.h"
#include "services/IProgress.h"
#include "services/PromptService.h"
#include "util/AtomicFile.h"

namespace pellum
{
namespace
{
using halvane::NodeStateFile;
using halvane::PromptAnswer;
using halvane::PromptButtons;
using halvane::PromptIcon;
using halvane::SNodeStateEntry;

constexpr std::uint16_t kFirmwareVersion = 108;
constexpr std::uint16_t kCyclePower = 250;
// Locations go up by two per word, so in the words of a full read kSerialHigh (20) is words[10],
// kSerialLow (22) is words[11] and kSerialLegacy (114) is words[57].
constexpr std::uint16_t kSerialLegacy = 114;
constexpr std::uint16_t kSerialHigh = 20;
constexpr std::uint16_t kSerialLow = 22;
constexpr const char* kSaveFilter = "Halvane State File (*.pxn)|*.pxn|All Files (*.*)|*.*||";
constexpr const char* kOpenFilter = "Halvane State File (*.pxn)|*.pxn|";

void box(QWidget* parent, const std::string& text, const std::string& title, PromptIcon icon)
{
    halvane::Prompt(parent, text, title, PromptButtons::Ok, icon);
}

// The result of the second close is dropped, so a link that will not close does not change the
// outcome of a restore whose words are already written.
void closeTwice(CNode* node)
{
    if (CloseNodeLink(node, LinkClose::Each) != 0)
        CloseNodeLink(node, LinkClose::Each);
}

std::string serialText(std::uint32_t serial)
{
    // The largest 32-bit value, 4294967295, needs ten digits and the terminator, so the text is
    // never cut.
    char text[32];
    std::snprintf(text, sizeof text, "%u", serial);
    return text;
}

// The node's own serial, read over the link the load has open.
std::optional<std::uint32_t> readNodeSerial(CNode* node, halvane::IProgress* progress)
{
    std::array<std::uint16_t, 3> words{};
    // The order legacy, high, low is the argument order of ComposeModelNumber below; changing one
    // without the other would compose a different serial. A single failed read gives nullopt
    // rather than a serial made from words still at zero.
    const std::uint16_t locations[] = {kSerialLegacy, kSerialHigh, kSerialLow};
    for (std::size_t i = 0; i < words.size(); ++i)
        if (ReadEepromWithRetry(node, locations[i], &words[i], progress) != 0)
            return std::nullopt;
    return ComposeModelNumber(words[0], words[1], words[2]);
}
} // namespace

// The vector holds words only when the result is StateRead::Read. It is emptied on the other
// paths, so half a state cannot be taken for a whole one.
StateRead ReadNodeStateWords(CNode* node, std::vector<std::uint16_t>& words)
{
    words.clear();
    // The base stations are verified only once the ports are open. The close below serves both
    // failures, including ports that did open before the verification failed.
    if (node->OpenPorts() != 0 || node->VerifyBasestations(kDialogVerifyRetries) != 0)
    {
        CloseNodeLink(node, LinkClose::Each);
        return StateRead::LinkFailed;
    }
    std::array<std::uint16_t, NodeStateFile::kPageWords> page{};
    if (node->DownloadPage(0, page.data()) != 0)
    {
        CloseNodeLink(node, LinkClose::Each);
        return StateRead::FirstPageFailed;
    }
    words.assign(page.begin(), page.end());
    FeatureSet* features = node->GetFeatureSet();
    // A node without a feature set is read as having one page. Word i of the second page lands at
    // index kPageWords + i, which keeps words[k] = location 2k across the page border.
    if (features && features->HasEepromPage2())
    {
        if (node->DownloadPage(1, page.data()) != 0)
        {
            words.clear();
            CloseNodeLink(node, LinkClose::Each);
            return StateRead::SecondPageFailed;
        }
        words.insert(words.end(), page.begin(), page.end());
    }
    // The second close runs only when the first one failed, so one failure followed by a success
    // still counts as a good read.
    if (CloseNodeLink(node, LinkClose::Each) != 0 && CloseNodeLink(node, LinkClose::Each) != 0)
    {
        // The words were read; a link that will not close is the caller's to report.
        words.clear();
        return StateRead::LinkFailed;
    }
    return StateRead::Read;
}

std::string ComposeNodeStateText(std::span<const std::uint16_t> words)
{
    return NodeStateFile::Compose(NodeStateFile::PageEntries(words), NodeStateFile::Kind::Saved);
}

// The entries may come in any order, and of a location listed twice the last value counts. A file
// with locations 20 and 22 but without 114 gives nullopt, and confirmNode then goes on without a
// question.
std::optional<std::uint32_t> NodeStateSerial(std::span<const SNodeStateEntry> entries)
{
    std::optional<std::uint16_t> legacy, high, low;
    for (const auto& entry : entries)
    {
        if (entry.location == kSerialLegacy)
            legacy = entry.value;
        else if (entry.location == kSerialHigh)
            high = entry.value;
        else if (entry.location == kSerialLow)
            low = entry.value;
    }
    if (!legacy || !high || !low)
        return std::nullopt;
    return ComposeModelNumber(*legacy, *high, *low);
}

// Without a feature set takesHigh is false. Location 250 is left out because the restart is done
// once, by CyclePower() after the last word. The list can come back empty, which parseFile turns
// into a refusal.
std::vector<SNodeStateEntry> NodeStateWritesFor(const NodeStateFile& file, CNode* node)
{
    FeatureSet* features = node->GetFeatureSet();
    const bool takesHigh = features && features->SupportsEventDrivenSampling();
    std::vector<SNodeStateEntry> writes;
    for (const auto& entry : file.EntriesToWrite(takesHigh))
        if (entry.location != kFirmwareVersion && entry.location != kCyclePower)
            writes.push_back(entry);
    return writes;
}

namespace
{
// What the next phase of a restore does: go on, or end it with the code.
constexpr int kGoOn = 1;

// A node state restored from a file as its phases, in their order: the file chosen, read and confirmed; its words;
// the link; the node's identity against the file's; the words written; the report. A phase that ends the restore
// gives the code it ends with, having shown what went wrong and closed the link it opened.
class NodeStateRestore
{
  public:
    NodeStateRestore(CNode* node, QWidget* parent, bool tab) : m_node(node), m_parent(parent), m_tab(tab) {}

    // A cancelled chooser and a refused overwrite both end with -2. The link has not been opened
    // yet, so this phase and parseFile return their codes directly and not through closed().
    int chooseFile()
    {
        halvane::ChooseRequest request;
        request.parent = m_parent;
        request.filter = kOpenFilter;
        request.defaultExtension = "pxn";
        const auto path = halvane::ChooseOpenFile(request);
        if (!path)
            return -2;
        if (halvane::readRegularFile(*path, m_text, NodeStateFile::kMaxFileBytes).outcome !=
            halvane::FileRead::Outcome::Read)
        {
            if (m_tab)
                box(m_parent,
                    "Failed to load the Node State from the file.\nThe Node State has not been applied to the node.",
                    "Load State Error", PromptIcon::Error);
            return -1;
        }
        if (halvane::Prompt(m_parent,
                            "Warning: You are attempting to load the selected node state onto the current Node. This "
                            "action will overwrite the Node's EEPROM and cannot be undone.\n\nAre you sure you wish "
                            "to continue?",
                            "Continue Loading Node State?", PromptButtons::YesNo,
                            PromptIcon::Question) != PromptAnswer::Yes)
            return -2;
        return kGoOn;
    }

    // Both front ends refuse what is not a node state: a file that did not parse or holds no word would otherwise
    // restart the node and report a load that wrote nothing.
    int parseFile()
    {
        std::string reason;
        m_file = NodeStateFile::Parse(m_text, reason);
        if (!m_file)
        {
            box(m_parent, "The file selected is invalid.\nPlease select a valid Node State (.pxn) file.",
                "Failed to Load", PromptIcon::Error);
            return -1;
        }
        // The list is made for this node, so a file that parses can still leave nothing to write,
        // for instance when it holds only locations 108 and 250.
        m_writes = NodeStateWritesFor(*m_file, m_node);
        if (m_writes.empty())
        {
            box(m_parent, "Node state information was not found within the file.", "Failed to Load", PromptIcon::Error);
            return -1;
        }
        return kGoOn;
    }

    int openLink()
    {
        // The window's length comes from the number of words, so m_writes has to be filled before
        // this phase.
        m_progress = OpenNodeProgress(m_parent, "Saving Node State to Node", static_cast<int>(m_writes.size()) + 5);
        m_progress->SetText(std::string("Loading..."));
        m_progress->SetText(std::string("Opening node connection"));
        if (m_node->OpenPorts() != 0)
            return closed(-1);
        m_progress->SetText(std::string("Testing node communication"));
        if (m_node->VerifyBasestations(kDialogVerifyRetries) != 0)
            return closed(-1);
        return kGoOn;
    }

    // A file of another node would give this one that node's identity and calibration: asked first.
    int confirmNode()
    {
        // This has to come before writeWords: the file can carry locations 20, 22 and 114, and
        // once they are written the node would answer with the file's serial and the comparison
        // would find no difference. The serial is looked for with true whatever the node supports,
        // unlike the list of writes.
        const auto fileSerial = NodeStateSerial(m_file->EntriesToWrite(true));
        if (!fileSerial)
            return kGoOn;
        const auto nodeSerial = readNodeSerial(m_node, m_progress.get());
        if (!nodeSerial)
            return closed(-2);
        if (*nodeSerial != *fileSerial &&
            halvane::Prompt(m_parent,
                            "The node state in this file was saved from the node with serial number " +
                                serialText(*fileSerial) + ", not from this node (serial number " +
                                serialText(*nodeSerial) + ").\n\nDo you want to load it onto this node anyway?",
                            "Continue Loading Node State?", PromptButtons::YesNo,
                            PromptIcon::Question) != PromptAnswer::Yes)
            return closed(-2);
        return kGoOn;
    }

    // Writes in the order of the list and stops at the first word that fails. The words before it
    // stay on the node and the power is not cycled; the restart comes only after the whole list.
    int writeWords()
    {
        SuppressLog quiet;
        for (const auto& entry : m_writes)
        {
            if (WriteEepromVerified(m_node, entry.location, entry.value, m_progress.get(), true) != 0)
            {
                // The suppression ends before the link is closed; on success the object lives
                // until the function returns.
                quiet.Release();
                return closed(-2);
            }
        }
        m_node->CyclePower();
        return kGoOn;
    }

    // Reached only when all five phases before it gave kGoOn. The progress window is destroyed
    // before the message box opens, so the box does not wait behind or beside it.
    int report()
    {
        m_progress->SetText(std::string("Closing connection"));
        m_progress->StepIt();
        closeTwice(m_node);
        m_progress.reset();
        if (!m_tab)
        {
            box(m_parent, "Successfully loaded the node state onto the Node.", "Loaded Node State",
                PromptIcon::Information);
            return 0;
        }
        box(m_parent,
            "Successfully loaded the node state onto the Node.\nThe configuration window will now be reloaded to "
            "reflect these changes.",
            "Loaded Node State", PromptIcon::Information);
        return 0;
    }

  private:
    // The way out for a phase that ends the restore after OpenPorts() was called; a bare return
    // there would leave the link open.
    int closed(int code)
    {
        CloseNodeLink(m_node, LinkClose::Each);
        return code;
    }

    CNode* m_node;
    QWidget* m_parent;
    // Set for the information tab: it adds the message about an unreadable file and chooses the
    // closing text that announces the reload. The reload itself is not done here.
    bool m_tab;
    std::string m_text;
    // Set by parseFile; confirmNode dereferences it without a check and so relies on the order of
    // the phases.
    std::optional<NodeStateFile> m_file;
    std::vector<SNodeStateEntry> m_writes;
    std::unique_ptr<halvane::IProgress> m_progress;
};
} // namespace

// The phases share one object, and the first code other than kGoOn is returned at once. Answering
// No to the overwrite question, for example, gives -2 from chooseFile, so nothing is parsed and no
// link is opened.
int RestoreNodeStateFromFile(CNode* node, QWidget* parent, NodeStateFrontEnd frontEnd)
{
    NodeStateRestore restore(node, parent, frontEnd == NodeStateFrontEnd::InformationTab);
    for (auto phase : {&NodeStateRestore::chooseFile, &NodeStateRestore::parseFile, &NodeStateRestore::openLink,
                       &NodeStateRestore::confirmNode, &NodeStateRestore::writeWords})
        if (const int code = (restore.*phase)(); code != kGoOn)
            return code;
    return restore.report();
}

int SaveNodeStateWords(std::span<const std::uint16_t> words, QWidget* parent)
{
    halvane::ChooseRequest request;
    request.parent = parent;
    request.filter = kSaveFilter;
    request.defaultExtension = "pxn";
    const auto path = halvane::ChooseSaveFile(request);
    if (!path)
        return -2;
    // Save gives back a string that is empty on success. The text is composed only here, after a
    // path was chosen.
    if (!NodeStateFile::Save(*path, ComposeNodeStateText(words)).empty())
    {
        box(parent, "Failed to save the node state to a file.", "Failed to Save", PromptIcon::Error);
        return -1;
    }
    return 0;
}

// ReadNodeStateWords has closed the link by the time the chooser opens, so the user can take any
// time over the path without holding the ports.
int SaveNodeStateFromNode(CNode* node, QWidget* parent)
{
    std::vector<std::uint16_t> words;
    switch (ReadNodeStateWords(node, words))
    {
    case StateRead::Read:
        break;
    case StateRead::LinkFailed:
        return -1;
    case StateRead::FirstPageFailed:
        box(parent, "Failed to Download data from the node.\nThe Node State has not been saved.", "Save State Error",
            PromptIcon::Error);
        return -1;
    case StateRead::SecondPageFailed:
        box(parent, "Failed to download data from the node.\nThe Node State has not been saved.", "Save State Error",
            PromptIcon::Error);
        return -1;
    }
    // Only 0 gets a message here: SaveNodeStateWords has already reported a failed write, and -2
    // is the user's own cancel.
    const int saved = SaveNodeStateWords(words, parent);
    if (saved == 0)
        box(parent, "Successfully saved the Node State.", "Save Successful", PromptIcon::Information);
    return saved;
}
} // namespace pellum
