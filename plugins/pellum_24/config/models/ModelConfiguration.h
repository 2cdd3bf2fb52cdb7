#pragma once
// What the per-model configuration dialogs share: the change set that records only the user's edits and is emptied
// only by a save that wrote everything, the load (progress window, link opened and verified, whole pages with the
// word-by-word fallback, the node's identity, the restore-point bookkeeping, the close) and the save as a table of
// writes run in order, then the power cycle and the close. Each dialog is its tables over these.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class CNode;
class QWidget;

namespace halvane
{
class IProgress;
}

namespace pellum::config
{
using NodeWords = std::map<std::uint16_t, std::uint16_t>;

// The user's changes, by key. Filling a dialog is no change: keys go in only once tracking has started.
class ChangeSet
{
  public:
    void StartTracking() { m_tracking = true; }
    bool Tracking() const { return m_tracking; }
    void Mark(int key)
    {
        if (m_tracking)
            MarkCorrected(key);
    }
    // A value the load itself corrected: the node gets it with the next save even though nobody touched it.
    void MarkCorrected(int key)
    {
        m_keys.insert(key);
        m_pending = true;
    }
    bool Has(int key) const { return m_keys.count(key) != 0; }
    bool Empty() const { return m_keys.empty(); }
    std::size_t Size() const { return m_keys.size(); }
    // Only after every change was written: a failed save keeps them all for the next one.
    void Clear()
    {
        m_keys.clear();
        m_pending = false;
    }
    // A save that went through, for a dialog whose node keeps some settings marked after it: `written` are cleared,
    // the rest wait to be written again with the next save that a new change brings.
    void Saved(std::initializer_list<int> written)
    {
        for (int key : written)
            m_keys.erase(key);
        m_pending = false;
    }
    // A change since the last save that went through.
    bool Pending() const { return m_pending; }
    const std::set<int>& Keys() const { return m_keys; }

  private:
    bool m_tracking = false;
    bool m_pending = false;
    std::set<int> m_keys;
};

struct WordRead
{
    std::uint16_t location;
    std::string text; // empty: read without a status step
};

// One load of a node's settings. The link is closed on every way out; the window goes with the object.
class ModelLoad
{
  public:
    static constexpr std::size_t kPageWords = 132;

    ModelLoad(CNode* node, QWidget* parent, const std::string& title, int upper, const std::string& text);
    ~ModelLoad();
    ModelLoad(const ModelLoad&) = delete;
    ModelLoad& operator=(const ModelLoad&) = delete;

    halvane::IProgress* Progress() const { return m_progress.get(); }
    // Text (when given), one step, the window pumped: false once the user cancelled.
    bool Step(const std::string& text);
    bool Cancelled();
    // Opens and verifies the link, each up to `tries` times.
    bool Open(const std::string& openText, const std::string& verifyText, int tries);
    // Page 0 or 1 into the words, up to `tries` downloads.
    bool Page(int page, int tries);
    bool PageZeroLoaded() const { return m_pageZero; }
    bool Read(std::uint16_t location, const std::string& text = {});
    bool ReadAll(const std::vector<WordRead>& reads);
    // Serial number and firmware from the words (the model too when page 0 came), the feature set refreshed.
    void ApplyIdentity();
    // A restore point of the node's page 0 when it differs from the last one (or there is none).
    void FeedRestorePoints();
    // The node's clock into `text` over the open link, up to `tries` reads; false once the user cancelled.
    bool ReadClock(std::string& text, int tries);
    // Closes the link (once more when that fails): false when it would not close. The first shows its text and
    // steps the bar, and pauses `settle` with that text shown before the link closes.
    bool Close(const std::string& text, std::chrono::milliseconds settle = {});
    bool Close();
    // The bar at `position` for a moment, so that what the window says can be read.
    void Linger(int position, std::chrono::milliseconds wait);

    std::uint16_t At(std::uint16_t location, std::uint16_t fallback = 0) const;
    bool Has(std::uint16_t location) const { return m_words.count(location) != 0; }
    float FloatAt(std::uint16_t location) const;
    NodeWords& Words() { return m_words; }

  private:
    CNode* m_node;
    std::unique_ptr<halvane::IProgress> m_progress;
    NodeWords m_words;
    std::array<std::uint16_t, kPageWords> m_page{};
    bool m_pageZero = false;
    bool m_closed = false;
};

enum class WriteKind
{
    Word,       // verified, with the status text of each pass
    SignedWord, // the same through the signed-word write
    Float,      // two words, verified as one value
    Modbus,     // holding registers of the meter behind the node (function 16, slave 1)
};

struct SettingWrite
{
    std::string text; // empty: no status step
    std::uint16_t location = 0;
    std::uint16_t value = 0;
    float floatValue = 0;
    std::vector<std::uint16_t> registers; // Modbus
    WriteKind kind = WriteKind::Word;
    // ID_NODE_EEPROM_WRITTEN after the write, for the restore points.
    bool notify = true;
    // "Writing EEPROM %i" in the window while a word is written.
    bool status = true;
    // A failure here also asks for a restore point of what was written before it.
    bool restorePointOnFailure = false;
    // The node object's cached settings, after the write succeeded.
    std::function<void()> written;
};

struct SaveSequence
{
    std::string title;
    std::string text;
    int upper = 10;
    std::string openText = "Opening connection";
    std::string verifyText = "Testing link";
    std::vector<SettingWrite> writes;
    // Runs once the link is open, before the table: adds the writes that depend on what the node holds; false
    // fails the save.
    std::function<bool(halvane::IProgress*, std::vector<SettingWrite>*)> prepare;
    // Runs after the table (a dialog's own image of further locations); false fails the save.
    std::function<bool(halvane::IProgress*)> afterWrites;
    bool restorePointBeforeCycle = false;
    bool cyclePower = true;
    std::string cycleText = "Cycling node's power";
    int cycleTries = 1;
    std::chrono::milliseconds pauseBeforeCycle{0};
    std::string closeText = "Closing connection";
    std::string doneText = "Saving Configuration Complete!";
    // Where the bar stands under the completion text (-1: at the upper end), and how long the text stays up.
    int donePosition = -1;
    std::chrono::milliseconds doneWait{0};
};

// 0 when every write, the power cycle and the close succeeded; -1 otherwise (the link closed, the window gone).
int RunSave(CNode* node, QWidget* parent, const SaveSequence& sequence);

// Nodes sampled by rate and duration. The period of the chosen rate (0 without one), the sweep limit of the node's
// memory, and a duration as the whole hundreds of sweeps the node keeps (at least 100, at most the limit).
template <typename Rates>
double PeriodOfRate(const Rates& rates, int rate)
{
    return rate >= 0 && rate < static_cast<int>(rates.size()) ? rates[static_cast<std::size_t>(rate)].period : 0.0;
}
int SweepLimitOf(const CNode* node);
int SweepsForDuration(double seconds, double period, int limit);
// The sampling period of the nodes sampled by period: whole 64ths of a second within 0.5..1023 s.
double FitSamplingPeriod(double seconds);
// A click of the period's arrows: the whole seconds shown, one more or fewer, as a period the node can keep.
double StepSamplingPeriod(double seconds, int direction);

// Region word as the radio dialogs read it: 0xFFFE is Europe, anything above 3 the USA.
int RegionOfWord(std::uint16_t word);
int FirstPowerOptionOf(int region);
// Transmit power can be chosen when bit 0 of the radio options word is set (and the word is not blank).
bool TxPowerSelectable(std::uint16_t radioOptions);

// The transmit powers a region allows, from its strongest, with the node's power chosen (-1 when it is none of
// them) and its range text.
struct TxPowerChoices
{
    int firstPowerOption = 0;
    std::vector<std::string> powers;
    int power = -1;
    std::string rangeEstimate = "Unknown";
};
TxPowerChoices TxPowerChoicesFor(std::uint16_t regionWord, std::uint16_t powerCode);
// The user's choice of the list's `index`, with its range text; false for no such entry.
bool ChooseTxPower(TxPowerChoices& choices, int index);
// The code the node stores for the chosen power; nothing when none of the known powers is chosen.
std::optional<std::uint16_t> ChosenTxPowerCode(const TxPowerChoices& choices);

// The position of the first entry whose value is `value`; `fallback` when none is.
template <typename List>
int IndexOfValue(const List& list, unsigned value, int fallback = -1)
{
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].value == value)
            return static_cast<int>(i);
    return fallback;
}

// The node's clock in the locale's date and time: 1 when read and shown, -1 otherwise ("--" when the read failed;
// the text kept when the link did not open). A load that holds the link open reads over it.
int ReadNodeClockText(CNode* node, std::string* text, bool linkOpen = false);
// "Match Node Time to CPU": the PC's time set on the node and read back (up to `reads` tries); 1 when shown.
int MatchNodeClock(CNode* node, std::string* text, int reads);
} // namespace pellum::config
