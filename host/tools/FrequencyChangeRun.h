#pragma once
// Moving several nodes of one base station to a new radio channel, without a
// widget: the worker's passes over the nodes, and the texts each step shows.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

class CNode;

namespace halvane
{

enum class FrequencyStep : int
{
    Changing = 1,
    Failed = 2,
    Retrying = 3,
    Stopped = 4,
    Succeeded = 5,
};

struct FrequencyStepText
{
    std::string row;
    std::optional<std::string> status; // nothing: the status line stays as it is
};

// The row and status texts of a step; `nodeChannel` is the node's channel when the step is shown.
FrequencyStepText DescribeFrequencyStep(FrequencyStep step, int address, int newChannel, int nodeChannel);
// "Waiting...Currently on Frequency <channel>".
std::string WaitingText(int nodeChannel);
inline constexpr char kFrequencyChangeComplete[] = "Frequency change complete!";

class FrequencyChangeRun
{
  public:
    using Report = std::function<void(int address, FrequencyStep step)>;

    // The nodes keyed by address, walked in ascending order.
    FrequencyChangeRun(std::map<int, CNode*> nodes, int channel, Report report, std::function<void()> complete);

    // The worker: passes over the nodes not yet moved until one pass has no failure or Cancel.
    void Run();
    void Cancel() { m_cancel = true; }
    bool Cancelled() const { return m_cancel; }
    bool Running() const { return m_running; }
    bool Completed() const { return m_completed; }
    // Before the worker starts, so that a close that comes at once still waits for it.
    void MarkRunning() { m_running = true; }

    // The base station onto `channel` (when not on it yet), then a ping of the node there.
    bool TryChannel(CNode* node, int channel);
    // Writes the channel word (at most 3 attempts), cycles the power and looks for the node there.
    bool MoveNode(CNode* node, int channel);

  private:
    bool moveOne(CNode* node);

    std::map<int, CNode*> m_nodes;
    int m_channel;
    Report m_report;
    std::function<void()> m_complete;
    std::atomic<bool> m_cancel{false};
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_completed{false};
};

} // namespace halvane
