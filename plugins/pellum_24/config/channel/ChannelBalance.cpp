/*
 * Carries out the channel dialog's two node operations, an auto-balance and a single converter
 * reading. Both open and verify the link, take the amplifier's gain and offset words into the
 * caller's AmplifierWords, change them on the node, read the converter and write the old words
 * back. That struct is at once a cache for later runs and the source of the restore, so its values
 * must stay what the node held before the first change. BalanceAccess retries and asks the user
 * during a balance, while the reading uses a fixed number of silent tries. AmplifierRestore keeps
 * track of which words still have to go back and tries again in its destructor.
 */
#include "config/channel/ChannelBalance.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "EepromRetry.h"
#include "config/channel/ChannelConversions.h"
#include "model/CNode.h"
#include "model/FeatureSet.h"
#include "model/NodeLink.h"
#include "model/Pause.h"
#include "services/IProgress.h"
#include "services/PromptService.h"

namespace pellum::config
{
namespace
{
using namespace std::chrono_literals;
using halvane::IProgress;

// The question comes with the 21st failure in a row, and again after 21 more if the answer was
// Yes.
constexpr int kBalanceFailuresBeforeAsking = 21;
constexpr int kSampleAccessTries = 11;
// The words are put back even after the user stopped; a node that does not answer that often is gone.
constexpr int kRestoreTries = 21;

// A node without a feature set counts as not full resolution, so its values are halved: 4095
// becomes 2047, the half count being dropped.
bool fullResolution(CNode* node)
{
    FeatureSet* f = node->GetFeatureSet();
    return f && f->SupportsFullResolutionData();
}

void say(IProgress& progress, const char* text)
{
    progress.SetText(std::string(text));
    progress.StepIt();
    progress.PeekAndPump();
}

// Counts tries in total, not retries after a first one, and neither pauses nor asks. It serves the
// restore and the single reading, where the user is not consulted about each failure.
bool tryTimes(int times, const std::function<bool()>& access)
{
    for (int i = 0; i < times; ++i)
        if (access())
            return true;
    return false;
}

// The balance's node accesses: retried until they succeed; after 21 failures in a row the user decides.
class BalanceAccess
{
  public:
    // The progress window is held by reference and must outlive this object.
    BalanceAccess(CNode* node, IProgress& progress, QWidget* parent)
        : m_node(node), m_progress(progress), m_parent(parent)
    {
    }

    // False when the user gave up (No) or cancelled.
    bool run(const std::function<bool()>& access, bool sample = false)
    {
        // Two counters, because a Yes resets `failures` but not `earlier`: a sample's waits go on
        // growing over the whole call. They run 0, 10, 20 ms and so on, which makes 2.1 seconds
        // over the first 21 failures.
        int failures = 0;
        int earlier = 0;
        while (!access())
        {
            ++failures;
            m_progress.StepIt();
            if (sample)
                halvane::ModelPause(std::chrono::milliseconds(10 * earlier++));
            m_progress.PeekAndPump();
            // Looked at after the pump, so that a click made during the access is seen. Cancel
            // takes effect only after a failed access, and it goes before the question when both
            // fall on the same failure.
            if (m_progress.Cancelled())
            {
                m_end = BalanceEnd::Cancelled;
                return false;
            }
            if (failures >= kBalanceFailuresBeforeAsking)
            {
                const auto answer =
                    halvane::Prompt(m_parent, "Exceeded maximum read attempts.  Would you like to try again?", "Error",
                                    halvane::PromptButtons::YesNo, halvane::PromptIcon::Warning);
                if (answer != halvane::PromptAnswer::Yes)
                {
                    m_end = BalanceEnd::GaveUp;
                    return false;
                }
                failures = 0;
            }
        }
        return true;
    }
    bool read(int location, std::uint16_t* value)
    {
        return run([&] { return m_node->ReadEeprom(location, value) == 0; });
    }
    bool write(int location, std::uint16_t value)
    {
        return run([&] { return m_node->WriteEeprom(location, value) == 0; });
    }
    // Has a meaning only after run, read or write returned false; a success does not set it.
    BalanceEnd end() const { return m_end; }

  private:
    CNode* m_node;
    IProgress& m_progress;
    QWidget* m_parent;
    BalanceEnd m_end = BalanceEnd::GaveUp;
};

// Puts the node's gain and offset words back as they were found, on every way out of a balance or a sample.
class AmplifierRestore
{
  public:
    // Keeps a reference to the words, not a copy. Create it only after both were read, since
    // whatever they hold is what gets written to the node.
    AmplifierRestore(CNode* node, int channel, const AmplifierWords& words)
        : m_node(node), m_gainAt(GainWordLocation(node->m_modelType, channel)), m_offsetAt(OffsetWordLocation(channel)),
          m_words(words)
    {
    }
    // Covers the early returns. It writes nothing once both flags are clear, and otherwise makes
    // up to 21 more tries for each word still pending.
    ~AmplifierRestore() { restore(); }

    // Call this before the write, not after it: a write that reports failure may still have
    // reached the node.
    void gainChanged() { m_gainChanged = true; }
    void offsetMayHaveChanged() { m_offsetChanged = true; }
    // The completed path restores in its own steps and says what is left.
    void offsetSeen(std::uint16_t offset) { m_offsetChanged = offset != m_words.offset; }
    // A flag is cleared only by a successful write, so a second call repeats just the words that
    // are still pending.
    bool restore()
    {
        if (m_gainChanged)
            m_gainChanged = !tryTimes(kRestoreTries, [&] { return m_node->WriteEeprom(m_gainAt, m_words.gain) == 0; });
        if (m_offsetChanged)
            m_offsetChanged =
                !tryTimes(kRestoreTries, [&] { return m_node->WriteEeprom(m_offsetAt, m_words.offset) == 0; });
        // Once false this stays false, even if a later call gets the word written.
        m_ok = m_ok && !m_gainChanged && !m_offsetChanged;
        return m_ok;
    }
    // Both words are back through the completed path's own steps.
    void settled() { m_gainChanged = m_offsetChanged = false; }
    bool pendingGain() const { return m_gainChanged; }
    bool pendingOffset() const { return m_offsetChanged; }
    bool ok() const { return m_ok; }

  private:
    CNode* m_node;
    int m_gainAt;
    int m_offsetAt;
    const AmplifierWords& m_words;
    bool m_gainChanged = false;
    bool m_offsetChanged = false;
    bool m_ok = true;
};
} // namespace

BalanceResult BalanceChannel(CNode* node, int channel, int target, int gainCode, AmplifierWords& words, QWidget* parent)
{
    // The window lives until the run has returned, as the run works on a reference to it.
    auto progress = OpenNodeProgress(parent, "Balancing channel " + std::to_string(channel + 1), 20);
    progress->SetText(std::string("Loading..."));
    return BalanceChannelIn(node, channel, target, gainCode, words, *progress, parent);
}

namespace
{
// A balance as its phases, in their order: the link, the amplifier's words, the gain, the node's own balance, the
// node back from it, a sample, the offset it found, the words put back, the report. Before the words are held a
// failing phase closes the link itself; after, it ends in finish, which puts them back before the link closes (and
// the restore tries once more, link or not, when the run is over).
class BalanceRun
{
  public:
    BalanceRun(CNode* node, int channel, int target, int gainCode, AmplifierWords& words, IProgress& progress,
               QWidget* parent)
        : m_node(node), m_channel(channel), m_target(target), m_words(words), m_progress(progress), m_parent(parent),
          m_gainAt(GainWordLocation(node->m_modelType, channel)), m_offsetAt(OffsetWordLocation(channel)),
          m_code(static_cast<std::uint16_t>(gainCode)), m_access(node, progress, parent)
    {
    }

    BalanceResult Run()
    {
        // The empty result reads as LinkFailed with `restored` true, which holds because nothing
        // on the node has been changed yet.
        if (!openLink())
            return {};
        if (!readWord(m_words.gainRead, "Reading channel gain", m_gainAt, m_words.gain) ||
            !readWord(m_words.offsetRead, "Reading channel offset", m_offsetAt, m_words.offset))
        {
            // No restore is needed here: up to this point the node's words were only read.
            CloseNodeLink(m_node, LinkClose::Each);
            return {m_access.end()};
        }
        // From here on every exit has to put the words back, so the guard must exist before the
        // first phase that writes.
        m_restore.emplace(m_node, m_channel, m_words);
        using Phase = std::optional<BalanceEnd> (BalanceRun::*)();
        // A phase returns nothing to let the run go on, or the end to report, which stops the
        // loop. The order matters: the gain must be set before the node balances at it, and the
        // sample taken before the old words return.
        for (Phase phase : {&BalanceRun::setGain, &BalanceRun::balance, &BalanceRun::awaitNode, &BalanceRun::sample,
                            &BalanceRun::readOffset, &BalanceRun::restoreWords})
            if (const auto end = (this->*phase)())
                return finish(*end);
        return report();
    }

  private:
    // On true the link is left open and the caller has to close it; on false it has been closed
    // here, also when opening it was what failed.
    bool openLink()
    {
        say(m_progress, "Opening connection");
        if (m_node->OpenPorts() != 0)
        {
            CloseNodeLink(m_node, LinkClose::Each);
            return false;
        }
        say(m_progress, "Testing link");
        if (m_node->VerifyBasestations(kDialogVerifyRetries) != 0)
        {
            CloseNodeLink(m_node, LinkClose::Each);
            return false;
        }
        return true;
    }

    // A word read once and kept in `words` for the next balance.
    bool readWord(bool& read, const char* text, int location, std::uint16_t& word)
    {
        if (read)
            return true;
        m_progress.SetText(std::string(text));
        if (!m_access.read(location, &word))
            return false;
        // Set only after a successful read, so a word that could not be read is tried again by the
        // next balance.
        read = true;
        return true;
    }

    // Skips the write when the node already has the wanted code; the gain then needs no restore
    // either.
    std::optional<BalanceEnd> setGain()
    {
        if (m_code == m_words.gain)
            return std::nullopt;
        m_progress.SetText(std::string("Updating hardware gain"));
        m_restore->gainChanged();
        if (!m_access.write(m_gainAt, m_code))
            return m_access.end();
        return std::nullopt;
    }

    // The node numbers channels from 1 here, so channel 0 is sent as 1. The offset is marked first
    // because the node may have altered it even if the command reports a failure. The command is
    // sent once, without the retries of the other accesses.
    std::optional<BalanceEnd> balance()
    {
        say(m_progress, "Balancing node");
        m_restore->offsetMayHaveChanged();
        if (m_node->AutoBalance(m_channel + 1, m_target) != 0)
            return BalanceEnd::CommandFailed;
        return std::nullopt;
    }

    // Gives the node 800 ms for the balance, then pings it every 10 ms until it answers. There is
    // no limit on the pings: without an answer, only Cancel ends the wait.
    std::optional<BalanceEnd> awaitNode()
    {
        halvane::ModelPause(800ms);
        m_progress.SetText(std::string("Sampling the node"));
        std::uint8_t reply[32] = {};
        while (m_node->Ping(reply, 0) != 0)
        {
            halvane::ModelPause(10ms);
            m_progress.PeekAndPump();
            if (m_progress.Cancelled())
                return BalanceEnd::Cancelled;
        }
        return std::nullopt;
    }

    // Takes up to four values and stops at the first of 10 or more. After 3, 5 and 2040 it ends
    // with 2040; if all four are below 10, the last one is kept and reported.
    std::optional<BalanceEnd> sample()
    {
        for (int i = 0; i < 4; ++i)
        {
            if (!m_access.run([&] { return m_node->SampleChannel(m_channel, &m_value) == 0; }, true))
                return m_access.end();
            if (m_value >= 10)
                break;
            halvane::ModelPause(50ms);
        }
        return std::nullopt;
    }

    // Reads the offset the balance arrived at, for the report. If it equals the word found at the
    // start, the pending mark is dropped and no offset write follows.
    std::optional<BalanceEnd> readOffset()
    {
        m_progress.SetText(std::string("Reading channel offset"));
        if (!m_access.read(m_offsetAt, &m_found))
            return m_access.end();
        m_restore->offsetSeen(m_found);
        return std::nullopt;
    }

    // Writes through BalanceAccess, so the user sees the retry question and can cancel. If that
    // happens the marks are still set, and finish() makes its own silent tries.
    std::optional<BalanceEnd> restoreWords()
    {
        if (m_restore->pendingGain())
        {
            m_progress.SetText(std::string("Restoring hardware gain"));
            if (!m_access.write(m_gainAt, m_words.gain))
                return m_access.end();
        }
        if (m_restore->pendingOffset())
        {
            m_progress.SetText(std::string("Restoring hardware offset"));
            if (!m_access.write(m_offsetAt, m_words.offset))
                return m_access.end();
        }
        // Cleared only when both words are back. If the offset fails after the gain went through,
        // finish() writes the gain a second time, with the same value.
        m_restore->settled();
        return std::nullopt;
    }

    // The restore has to come before the close, as its writes need the link. A false `restored`
    // tells the caller that the node still has a changed word.
    BalanceResult finish(BalanceEnd end)
    {
        BalanceResult ended;
        ended.end = end;
        ended.restored = m_restore->restore();
        CloseNodeLink(m_node, LinkClose::Each);
        return ended;
    }

    BalanceResult report()
    {
        say(m_progress, "Closing connection");
        CloseNodeLink(m_node, LinkClose::Checked);
        // The message below waits for the user, so the link is closed and the progress window
        // hidden first.
        m_progress.Hide();
        BalanceResult result;
        result.end = BalanceEnd::Balanced;
        result.offset = m_found;
        result.value = fullResolution(m_node) ? m_value : m_value / 2;
        const std::string text = "Channel " + std::to_string(m_channel + 1) + " balanced to " +
                                 std::to_string(result.value) + ".  The offset for this\nchannel has been updated to " +
                                 std::to_string(m_found);
        halvane::Prompt(m_parent, text, "Information", halvane::PromptButtons::Ok, halvane::PromptIcon::Information);
        return result;
    }

    CNode* m_node;
    int m_channel;
    int m_target;
    AmplifierWords& m_words;
    IProgress& m_progress;
    QWidget* m_parent;
    int m_gainAt;
    int m_offsetAt;
    std::uint16_t m_code;
    BalanceAccess m_access;
    std::optional<AmplifierRestore> m_restore;
    std::uint16_t m_value = 0;
    std::uint16_t m_found = 0;
};
} // namespace

BalanceResult BalanceChannelIn(CNode* node, int channel, int target, int gainCode, AmplifierWords& words,
                               IProgress& progress, QWidget* parent)
{
    return BalanceRun(node, channel, target, gainCode, words, progress, parent).Run();
}

// For a channel that is not a bridge, the gain code, the offset and `words` are ignored and the
// converter is read as the node stands. A link that cannot be opened or verified returns
// LinkFailed without a message.
SampleResult SampleChannelValue(CNode* node, int channel, bool bridge, int gainCode, int offset, AmplifierWords& words,
                                QWidget* parent)
{
    SampleResult result;
    if (node->OpenPorts() != 0)
    {
        CloseNodeLink(node, LinkClose::Each);
        return result;
    }
    if (node->VerifyBasestations(kDialogVerifyRetries) != 0)
    {
        CloseNodeLink(node, LinkClose::Each);
        return result;
    }
    auto noCommunication = [&]
    {
        CloseNodeLink(node, LinkClose::Each);
        halvane::Prompt(parent, "Unable to communicate with node", "Error While Sampling", halvane::PromptButtons::Ok,
                        halvane::PromptIcon::Warning);
        return SampleResult{SampleEnd::NoCommunication, 0};
    };
    const int gainAt = GainWordLocation(node->m_modelType, channel);
    const int offsetAt = OffsetWordLocation(channel);
    auto read = [&](int at, std::uint16_t* v)
    { return tryTimes(kSampleAccessTries, [&] { return node->ReadEeprom(at, v) == 0; }); };
    auto write = [&](int at, std::uint16_t v)
    { return tryTimes(kSampleAccessTries, [&] { return node->WriteEeprom(at, v) == 0; }); };

    std::optional<AmplifierRestore> restore;
    if (bridge)
    {
        // The assignment stores the outcome of the read, so a failed read leaves the word marked
        // unread and a later call tries again.
        if (!words.gainRead && !(words.gainRead = read(gainAt, &words.gain)))
            return noCommunication();
        if (!words.offsetRead && !(words.offsetRead = read(offsetAt, &words.offset)))
            return noCommunication();
        // Placed between the reads and the writes: earlier it would hold values never read, later
        // a failed write would go without a restore.
        restore.emplace(node, channel, words);
        if (gainCode != words.gain)
        {
            restore->gainChanged();
            if (!write(gainAt, static_cast<std::uint16_t>(gainCode)))
                return noCommunication();
        }
        if (offset != words.offset)
        {
            restore->offsetMayHaveChanged();
            if (!write(offsetAt, static_cast<std::uint16_t>(offset)))
                return noCommunication();
        }
    }

    std::uint16_t value = 0;
    bool sampled = false;
    // Five tries, with waits of 10, 20, 30, 40 and 50 ms after the failures, 150 ms in all.
    for (int i = 0; i < 5 && !sampled; ++i)
    {
        sampled = node->SampleChannel(channel, &value) == 0;
        if (!sampled)
            halvane::ModelPause(std::chrono::milliseconds(10 * (i + 1)));
    }
    // Done before the link closes and before `sampled` is looked at, so the words go back even
    // when no value came. A failed restore outranks a good sample: the value is dropped and
    // NoCommunication returned.
    if (restore && !restore->restore())
        return noCommunication();
    CloseNodeLink(node, LinkClose::Checked);
    if (!sampled)
        return {SampleEnd::NoValue, 0};
    return {SampleEnd::Sampled, fullResolution(node) ? value : value / 2};
}
} // namespace pellum::config
