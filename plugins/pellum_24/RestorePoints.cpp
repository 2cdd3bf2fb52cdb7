/*
 * Turns the page image held in CNode into restore point files, database rows and factory files,
 * and back into an image. A page read goes through PrepareRestorePointComment first and
 * SetNodePageImage second, because the comparison needs the old image; single writes go through
 * TrackEepromChange, which does both. SaveRestorePoint then stores the image and the comment as
 * they stand in the node, and a successful save lets the next tracked write start a new comment.
 * The image means nothing until m_snapshotValid is set, by a page read or by
 * LoadLatestRestorePoint.
 */
#include "RestorePoints.h"

#include <array>
#include <cstdio>
#include <ctime>
#include <vector>

#include "NodeCommands.h"
#include "PellumHost.h"
#include "db/SqliteDatabase.h"
#include "model/CNode.h"
#include "model/DateTime.h"
#include "model/NodeLink.h"
#include "model/NodeStateFile.h"
#include "model/RestorePointKey.h"
#include "services/PromptService.h"
#include "util/AtomicFile.h"

namespace pellum
{
namespace
{
namespace fs = std::filesystem;
using halvane::NodeStateFile;

// Host string id of the line that opens a list of changes.
constexpr unsigned kChangesHeader = 756;
constexpr int kFirstBlockIndex = 75;
constexpr int kLastBlockIndex = 114;

struct Tracked
{
    int index; // word index: byte address / 2
    // Several words may share one id when together they hold one value.
    unsigned name; // host string id
};

// The locations whose changes a comment names, in word order; a calibration block of channel n is the five words
// from 75 + 5(n-1): action, gain (two words), offset (two words).
const std::vector<Tracked>& trackedLocations()
{
    // Built on first use and kept for the life of the program. Row order matters:
    // PrepareRestorePointComment skips forward over a block's rows and TrackEepromChange steps
    // back to its action row, so each block's five rows must stay adjacent and in word order.
    static const std::vector<Tracked> table = []
    {
        std::vector<Tracked> t = {{3, 725},  {4, 726},  {5, 727},  {6, 728},  {7, 729},  {8, 730},  {13, 757}, {14, 758},
                                  {15, 759}, {16, 760}, {33, 731}, {35, 732}, {36, 761}, {37, 733}, {45, 734}, {46, 734},
                                  {47, 735}, {50, 736}, {51, 737}, {64, 738}, {65, 739}, {66, 740}, {67, 741}};
        const unsigned blocks[8][3] = {{742, 743, 744}, {745, 746, 747}, {748, 749, 750}, {751, 752, 753},
                                       {754, 755, 106}, {107, 108, 109}, {110, 111, 112}, {113, 114, 115}};
        for (int channel = 0; channel < 8; ++channel)
        {
            // The last channel, 7 here, starts at 75 + 35 = 110 and ends at 114, which is
            // kLastBlockIndex.
            const int action = kFirstBlockIndex + 5 * channel;
            const auto& ids = blocks[channel];
            for (const Tracked& word : {Tracked{action, ids[0]}, Tracked{action + 1, ids[1]}, Tracked{action + 2, ids[1]},
                                        Tracked{action + 3, ids[2]}, Tracked{action + 4, ids[2]}})
                t.push_back(word);
        }
        return t;
    }();
    return table;
}

// Position of a word inside its calibration block, 0 for the action up to 4 for the second offset
// word, or -1 outside the blocks. Word 82 gives (82 - 75) % 5 = 2, the second gain word.
int blockPosition(int index)
{
    return index >= kFirstBlockIndex && index <= kLastBlockIndex ? (index - kFirstBlockIndex) % 5 : -1;
}

std::string localStamp()
{
    return halvane::CompactStamp(halvane::CurrentLocalTime());
}

std::string imageText(const CNode* node)
{
    return NodeStateFile::Compose(NodeStateFile::PageEntries(node->m_eepromSnapshot), NodeStateFile::Kind::RestorePoint);
}

void factoryFailed(const fs::path& folder, const std::string& reason)
{
    halvane::Prompt(nullptr,
                    "Factory default value failed to be created.  If you are saving your files across a network,\n"
                    "then make sure you're already connected to the network server.\n\nSave Directory: " +
                        folder.string() + "\n\nError String:\n" + reason,
                    "Error", halvane::PromptButtons::Ok, halvane::PromptIcon::Warning);
}

// The factory folder, made when it is the backups folder of our own.
fs::path factoryFolder(bool& fromSetting)
{
    fs::path folder = halvane::FactoryFileFolder(&fromSetting);
    std::error_code error;
    // The error is dropped here because a folder that could not be made shows up as a failed save
    // of the factory file. A folder named by the setting is not created.
    if (!fromSetting)
        fs::create_directories(folder, error);
    return folder;
}
} // namespace

// `page` must hold at least kPageWords words. The comment is left alone, so one prepared
// beforehand survives.
int SetNodePageImage(CNode* node, const std::uint16_t* page)
{
    std::copy(page, page + NodeStateFile::kPageWords, node->m_eepromSnapshot.begin());
    node->m_snapshotValid = true;
    return 0;
}

int PrepareRestorePointComment(CNode* node, const std::uint16_t* page)
{
    // With no earlier image there is nothing to compare, so the first page read is always due for
    // a restore point.
    if (!node->m_snapshotValid)
    {
        node->m_restorePointComment = "Initial restore point";
        return 0;
    }
    const auto& table = trackedLocations();
    std::string text;
    for (std::size_t i = 0; i < table.size(); ++i)
    {
        const int index = table[i].index;
        if (node->m_eepromSnapshot[index] == page[index])
            continue;
        text += "\r\n" + HostText(table[i].name);
        // One name for a whole block or a whole pair.
        const int position = blockPosition(index);
        // The loop's own ++i adds one more step. A changed action skips the block's other four
        // rows, so its gain and offset are not named; a changed first word of gain or offset skips
        // only its second word. If just the second word differs, it is reached normally and gives
        // the name itself.
        if (position == 0)
            i += 4;
        else if (position == 1 || position == 3)
            i += 1;
    }
    if (text.empty())
        return -1;
    node->m_restorePointComment = HostText(kChangesHeader) + text;
    return 0;
}

int TrackEepromChange(CNode* node, std::uint16_t address, std::uint16_t value)
{
    // Byte address to word index: 164 becomes 82.
    const std::size_t index = address / 2;
    // The bounds test must come before the image is read at `index`. A write of the value already
    // held counts as no change.
    if (!node->m_snapshotValid || index >= NodeStateFile::kPageWords || node->m_eepromSnapshot[index] == value)
        return -1;
    // The first tracked change after a save starts a new list; until one is noted, the comment is
    // reset to the bare header.
    if (!node->m_changesNoted)
        node->m_restorePointComment = HostText(kChangesHeader);
    // Every word written keeps the image current, tracked or not: the next restore point must hold what the node
    // holds.
    node->m_eepromSnapshot[index] = value;
    const auto& table = trackedLocations();
    std::size_t entry = 0;
    while (entry < table.size() && table[entry].index != static_cast<int>(index))
        ++entry;
    if (entry == table.size())
        return -1;
    node->m_changesNoted = true;
    // Gain and offset words of the calibration blocks, bytes 150 to 229. When the block's action
    // is already named in the comment, they add nothing. Address 164 is word 82: 164 % 10 = 4, so
    // the action is two rows back, at word 80.
    if (address >= 151 && address <= 228 && address % 10 != 0)
    {
        const std::size_t action = entry - (address % 10) / 2;
        if (node->m_restorePointComment.find(HostText(table[action].name)) != std::string::npos)
            return 0;
    }
    node->m_restorePointComment += "\r\n" + HostText(table[entry].name);
    return 0;
}

int SaveRestorePoint(CNode* node)
{
    if (!node->m_snapshotValid)
        return -1;
    halvane::SqliteDatabase db;
    if (!db.Open(halvane::RestorePointDatabase()))
        return -1;
    const std::string key = halvane::RestorePointKey(node->m_eepromSnapshot);
    const std::string text = imageText(node);

    const fs::path backups = halvane::RestorePointFolder();
    std::error_code error;
    fs::create_directories(backups, error);
    if (error)
        return -1;
    // Asked before anything is written; a node whose settings already hold a factory path keeps
    // that file.
    const bool factoryNeeded = !halvane::FactoryFilePath(key);

    // Names go by the second; a second point within it gets a name of its own rather than replacing the first's
    // file under the first's row.
    const std::string stem = key + "_" + localStamp();
    fs::path file = backups / (stem + ".pxn");
    // A second save in the same second gets the suffix _2, the next _3. When the existence check
    // itself fails, it returns false and the loop ends.
    for (int n = 2; fs::exists(file, error); ++n)
        file = backups / (stem + "_" + std::to_string(n) + ".pxn");
    // The file is written before its row, so a row is not added for a file that failed to save. A
    // failed insert leaves the file without a row.
    if (!NodeStateFile::Save(file, text).empty())
        return -1;
    if (factoryNeeded)
    {
        bool fromSetting = false;
        const fs::path folder = factoryFolder(fromSetting);
        const fs::path factory = folder / (key + ".pxn");
        const std::string failure = NodeStateFile::Save(factory, text);
        // A failed factory file does not fail the restore point. Its path is not stored, and the
        // user is told only when the folder came from the setting.
        if (failure.empty())
            halvane::StoreFactoryFilePath(key, factory);
        else if (fromSetting)
            factoryFailed(folder, failure);
    }

    halvane::SqliteStatement insert(
        db, "INSERT INTO restore_points (serial_number, date_created, location, comment) VALUES (?1, ?2, ?3, ?4)");
    insert.Bind(1, key).Bind(2, halvane::UtcTimestampText()).Bind(3, file.string()).Bind(4, node->m_restorePointComment);
    // An engine code of 0 is turned into -1, so a failed insert cannot look like success.
    // m_changesNoted then stays as it was, and later changes add to the same list.
    if (!insert.Run())
        return db.ErrorCode() != 0 ? db.ErrorCode() : -1;
    node->m_changesNoted = false;
    return 0;
}

int LoadLatestRestorePoint(CNode* node, const std::string& key)
{
    if (node->m_restorePointLoaded)
        return -1;
    // Set before any work, so a failed attempt also counts as the one try.
    node->m_restorePointLoaded = true;
    halvane::SqliteDatabase db;
    if (!db.Open(halvane::RestorePointDatabase()))
        return -1;
    // Rows with equal dates are ordered by id, the later insert first.
    halvane::SqliteStatement rows(
        db, "SELECT location FROM restore_points WHERE serial_number = ?1 ORDER BY date_created DESC, id DESC");
    rows.Bind(1, key);
    while (rows.Next())
    {
        const fs::path file = rows.Text(0);
        std::string content;
        // A file that cannot be read, or one without a whole page, sends the search to the next
        // older row; a file that does not parse ends it with -1.
        if (!halvane::readWholeFile(file, content))
            continue;
        std::string reason;
        auto parsed = NodeStateFile::Parse(content, reason);
        if (!parsed)
        {
            Log(0, 1, "Restore point " + file.string() + " is not read: " + reason);
            return -1;
        }
        auto image = parsed->RestoreImage(reason);
        if (!image)
        {
            Log(0, 1, "Restore point " + file.string() + " is skipped: " + reason);
            continue;
        }
        node->m_eepromSnapshot = *image;
        node->m_snapshotValid = true;
        return 0;
    }
    return -1;
}

int CreateFactoryRestorePoint(CNode* node)
{
    // The link must be open for the page read, which gets up to four attempts.
    if (OpenNodeLink(node, kCommandVerifyRetries) != 0)
        return -1;
    std::array<std::uint16_t, NodeStateFile::kPageWords> page{};
    bool read = false;
    for (int attempt = 0; attempt < 4 && !read; ++attempt)
        read = node->DownloadPage(0, page.data()) == 0;
    // Closed before the result of the read is looked at, so a failed read also releases the link.
    // A failed close discards even a good page.
    if (CloseNodeLink(node, LinkClose::Checked) != 0)
        return -1;
    if (!read)
    {
        halvane::Prompt(nullptr, "Downloading the page for a factory restore point failed.  Please try again.", "Error",
                        halvane::PromptButtons::Ok, halvane::PromptIcon::Warning);
        return -1;
    }
    // The node's image is replaced even if saving the file then fails.
    SetNodePageImage(node, page.data());
    const std::string key = halvane::RestorePointKey(node->m_eepromSnapshot);
    bool fromSetting = false;
    const fs::path folder = factoryFolder(fromSetting);
    const fs::path factory = folder / (key + ".pxn");
    const std::string failure = NodeStateFile::Save(factory, imageText(node));
    if (!failure.empty())
    {
        // The user is told whichever folder was used, unlike in SaveRestorePoint.
        factoryFailed(folder, failure);
        return -1;
    }
    halvane::StoreFactoryFilePath(key, factory);
    return 0;
}

} // namespace pellum
