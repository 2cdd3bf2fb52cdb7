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

constexpr int kBalanceFailuresBeforeAsking = 21;
constexpr int kSampleAccessTries = 11;
// The words are put back even after the user stopped; a node that does not answer that often is gone.
constexpr int kRestoreTries = 21;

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
    BalanceAccess(CNode* node, IProgress& progress, QWidget* parent)
        : m_node(node), m_progress(progress), m_parent(parent)
    {
    }

    // False when the user gave up (No) or cancelled.
    bool run(const std::function<bool()>& access, bool sample = false)
    {
        int failures = 0;
        int earlier = 0;
        while (!access())
        {
            ++failures;
            m_progress.StepIt();
            if (sample)
                halvane::ModelPause(std::chrono::milliseconds(10 * earlier++));
            m_progress.PeekAndPump();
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
    AmplifierRestore(CNode* node, int channel, const AmplifierWords& words)
        : m_node(node), m_gainAt(GainWordLocation(node->m_modelType, channel)), m_offsetAt(OffsetWordLocation(channel)),
          m_words(words)
    {
    }
    ~AmplifierRestore() { restore(); }

    void gainChanged() { m_gainChanged = true; }
    void offsetMayHaveChanged() { m_offsetChanged = true; }
    // The completed path restores in its own steps and says what is left.
    void offsetSeen(std::uint16_t offset) { m_offsetChanged = offset != m_words.offset; }
    bool restore()
    {
        if (m_gainChanged)
            m_gainChanged = !tryTimes(kRestoreTries, [&] { return m_node->WriteEeprom(m_gainAt, m_words.gain) == 0; });
        if (m_offsetChanged)
            m_offsetChanged =
                !tryTimes(kRestoreTries, [&] { return m_node->WriteEeprom(m_offsetAt, m_words.offset) == 0; });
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
    auto progress = OpenNodeProgress(parent, "Balancing channel " + std::to_string(channel + 1), 20);
    progress->SetText(std::string("Loading..."));
    return BalanceChannelIn(node, channel, target, gainCode, words, *progress, parent);
}

BalanceResult BalanceChannelIn(CNode* node, int channel, int target, int gainCode, AmplifierWords& words,
                               IProgress& progress, QWidget* parent)
{
    BalanceResult result;
    say(progress, "Opening connection");
    if (node->OpenPorts() != 0)
    {
        CloseNodeLink(node, LinkClose::Each);
        return result;
    }
    say(progress, "Testing link");
    if (node->VerifyBasestations(kDialogVerifyRetries) != 0)
    {
        CloseNodeLink(node, LinkClose::Each);
        return result;
    }

    const int gainAt = GainWordLocation(node->m_modelType, channel);
    const int offsetAt = OffsetWordLocation(channel);
    const auto code = static_cast<std::uint16_t>(gainCode);
    BalanceAccess access(node, progress, parent);
    BalanceResult ended;
    // Declared after the words it restores from and closed before the link.
    auto finish = [&](AmplifierRestore& restore, BalanceEnd end)
    {
        ended.end = end;
        ended.restored = restore.restore();
        CloseNodeLink(node, LinkClose::Each);
        return ended;
    };

    if (!words.gainRead)
    {
        progress.SetText(std::string("Reading channel gain"));
        if (!access.read(gainAt, &words.gain))
        {
            CloseNodeLink(node, LinkClose::Each);
            return {access.end()};
        }
        words.gainRead = true;
    }
    if (!words.offsetRead)
    {
        progress.SetText(std::string("Reading channel offset"));
        if (!access.read(offsetAt, &words.offset))
        {
            CloseNodeLink(node, LinkClose::Each);
            return {access.end()};
        }
        words.offsetRead = true;
    }

    AmplifierRestore restore(node, channel, words);
    if (code != words.gain)
    {
        progress.SetText(std::string("Updating hardware gain"));
        restore.gainChanged();
        if (!access.write(gainAt, code))
            return finish(restore, access.end());
    }

    say(progress, "Balancing node");
    restore.offsetMayHaveChanged();
    if (node->AutoBalance(channel + 1, target) != 0)
        return finish(restore, BalanceEnd::CommandFailed);

    halvane::ModelPause(800ms);
    progress.SetText(std::string("Sampling the node"));
    std::uint8_t reply[32] = {};
    while (node->Ping(reply, 0) != 0)
    {
        halvane::ModelPause(10ms);
        progress.PeekAndPump();
        if (progress.Cancelled())
            return finish(restore, BalanceEnd::Cancelled);
    }

    std::uint16_t value = 0;
    for (int i = 0; i < 4; ++i)
    {
        if (!access.run([&] { return node->SampleChannel(channel, &value) == 0; }, true))
            return finish(restore, access.end());
        if (value >= 10)
            break;
        halvane::ModelPause(50ms);
    }

    progress.SetText(std::string("Reading channel offset"));
    std::uint16_t found = 0;
    if (!access.read(offsetAt, &found))
        return finish(restore, access.end());
    restore.offsetSeen(found);

    if (restore.pendingGain())
    {
        progress.SetText(std::string("Restoring hardware gain"));
        if (!access.write(gainAt, words.gain))
            return finish(restore, access.end());
    }
    if (restore.pendingOffset())
    {
        progress.SetText(std::string("Restoring hardware offset"));
        if (!access.write(offsetAt, words.offset))
            return finish(restore, access.end());
    }
    restore.settled();

    say(progress, "Closing connection");
    CloseNodeLink(node, LinkClose::Checked);
    progress.Hide();
    result.end = BalanceEnd::Balanced;
    result.offset = found;
    result.value = fullResolution(node) ? value : value / 2;
    const std::string text = "Channel " + std::to_string(channel + 1) + " balanced to " + std::to_string(result.value) +
                             ".  The offset for this\nchannel has been updated to " + std::to_string(found);
    halvane::Prompt(parent, text, "Information", halvane::PromptButtons::Ok, halvane::PromptIcon::Information);
    return result;
}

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
        if (!words.gainRead && !(words.gainRead = read(gainAt, &words.gain)))
            return noCommunication();
        if (!words.offsetRead && !(words.offsetRead = read(offsetAt, &words.offset)))
            return noCommunication();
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
    for (int i = 0; i < 5 && !sampled; ++i)
    {
        sampled = node->SampleChannel(channel, &value) == 0;
        if (!sampled)
            halvane::ModelPause(std::chrono::milliseconds(10 * (i + 1)));
    }
    if (restore && !restore->restore())
        return noCommunication();
    CloseNodeLink(node, LinkClose::Checked);
    if (!sampled)
        return {SampleEnd::NoValue, 0};
    return {SampleEnd::Sampled, fullResolution(node) ? value : value / 2};
}
} // namespace pellum::config
