/*
 * Keeps a node's EEPROM words as editable texts, filled from the node or from a state file and
 * written back on request. Field k stands for location 2k in the labels, the download and the
 * writes alike. Writing checks the texts of all fields to be written before it opens the link, so
 * a refusal leaves the node untouched. After that each word is verified in turn, and the node
 * restarts once at the end if all of them took.
 */
#include "maintenance/NodeStateGrid.h"

#include <cstdio>

#include "EepromRetry.h"
#include "model/CNode.h"
#include "model/NodeLink.h"
#include "model/NodeStateFile.h"
#include "model/RestorePointKey.h"
#include "services/IProgress.h"
#include "services/PromptService.h"
#include "ui/NodeAddressInput.h"

namespace pellum
{
namespace
{
// Field numbers are half the location, so location 250 is field 125.
constexpr int kCyclePowerField = 250 / 2;

void closeTwice(CNode* node)
{
    // The second close runs only when the ordered one reports a failure.
    if (CloseNodeLink(node, LinkClose::Ordered) != 0)
        CloseNodeLink(node, LinkClose::Each);
}

bool blank(const std::string& text)
{
    // An empty text has no such character either, so it counts as blank too.
    return text.find_first_not_of(" \t") == std::string::npos;
}
} // namespace

std::string NodeStateGrid::LocationLabel(int field)
{
    char text[8];
    // Field 5 gives "010:". WriteToNode takes the first three characters as the location, which
    // fits while locations stay below 1000.
    std::snprintf(text, sizeof text, "%03d:", 2 * field);
    return text;
}

bool NodeStateGrid::LoadFromNode(CNode* node)
{
    std::array<std::uint16_t, halvane::NodeStateFile::kPageWords> page{};
    // The calls run in this order and stop at the first failure. The download goes to a local
    // page, so a failure leaves the fields as they were.
    if (node->OpenPorts() != 0 || node->VerifyBasestations(kDialogVerifyRetries) != 0 ||
        node->DownloadPage(0, page.data()) != 0)
    {
        CloseNodeLink(node, LinkClose::Each);
        return false;
    }
    for (int k = 0; k < kFields; ++k)
        m_fields[k] = std::to_string(page[k]);
    closeTwice(node);
    return true;
}

void NodeStateGrid::LoadFromFile(const halvane::NodeStateFile& file)
{
    // Fields the file does not name end up blank instead of keeping old values, and WriteToNode
    // refuses a blank among those it writes.
    for (auto& field : m_fields)
        field.clear();
    for (const auto& [index, value] : file.GridFields())
        m_fields[index] = std::to_string(value);
}

std::optional<std::filesystem::path> NodeStateGrid::FactoryFile(CNode* node)
{
    if (!node->m_snapshotValid)
        return std::nullopt;
    // The name the factory point was stored under when it was made; the node's serial text would miss it for
    // nodes with a model family.
    return halvane::FactoryFilePath(halvane::RestorePointKey(node->m_eepromSnapshot));
}

std::optional<std::uint16_t> NodeStateGrid::FieldWord(const std::string& text)
{
    const auto value = halvane::ParseTypedNumber(text);
    // Signed and unsigned spellings of a word are both accepted: -1 and 65535 are stored as the
    // same word, 0xFFFF.
    if (!value || *value < -32768 || *value > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(*value);
}

NodeStateGrid::Write NodeStateGrid::WriteToNode(CNode* node, QWidget* parent)
{
    std::array<std::uint16_t, kWrittenFields> words{};
    for (int j = 0; j < kWrittenFields; ++j)
        if (blank(m_fields[j]))
        {
            halvane::Prompt(parent, "Not all locations have values loaded.", "Error", halvane::PromptButtons::Ok,
                            halvane::PromptIcon::Error);
            return Write::Refused;
        }
    // A text that is no word would otherwise be written as 0: every field is checked before the first write.
    for (int j = 0; j < kWrittenFields; ++j)
    {
        const auto word = FieldWord(m_fields[j]);
        if (!word)
        {
            halvane::Prompt(parent,
                            "Location " + LocationLabel(j).substr(0, 3) + " holds \"" + m_fields[j] +
                                "\", which is not a number from -32768 to 65535.\nNothing has been written to the "
                                "node.",
                            "Error", halvane::PromptButtons::Ok, halvane::PromptIcon::Error);
            return Write::Refused;
        }
        words[j] = *word;
    }

    auto progress = OpenNodeProgress(parent, "Loading information", kWrittenFields);
    progress->SetText(std::string("Loading..."));
    progress->SetText(std::string("Opening connection"));
    progress->StepIt();
    if (node->OpenPorts() != 0)
    {
        CloseNodeLink(node, LinkClose::Each);
        return Write::LinkFailed;
    }
    progress->SetText(std::string("Testing link"));
    progress->StepIt();
    if (node->VerifyBasestations(kDialogVerifyRetries) != 0)
    {
        CloseNodeLink(node, LinkClose::Each);
        return Write::LinkFailed;
    }
    Write outcome = Write::Written;
    for (int j = 0; j < kWrittenFields; ++j)
    {
        // Writing this word restarts the node in the middle of the loop; it restarts once, after the last word.
        if (j == kCyclePowerField)
            continue;
        // A word that fails ends the loop; the words before it remain on the node, and the restart
        // below is skipped.
        if (WriteEepromVerified(node, 2 * j, words[j], progress.get(), true) != 0)
        {
            outcome = Write::Stopped;
            break;
        }
    }
    if (outcome == Write::Written)
        node->CyclePower();
    progress->SetText(std::string("Closing connection"));
    progress->StepIt();
    closeTwice(node);
    return outcome;
}
} // namespace pellum
