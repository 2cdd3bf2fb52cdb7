#pragma once
// The single-node commands the dispatcher runs on the user-interface thread: the base station's channel brought to
// the node's first, ping, the two range tests, sleep, power cycle and the small
// channel requests.
#include <string>

class CNode;
class CBasestation;

namespace pellum
{
// The base station to the channel (11..26); `portHeld` when the caller keeps the port open.
int SetBaseChannel(CBasestation* base, int channel, bool portHeld);

int AlignBaseStationToNode(CNode* node);

void PingNodeCommand(CNode* node, int flag);
void ShortPacketRangeTest(CNode* node);
void LongPacketRangeTest(CNode* node);
void SleepNodeCommand(CNode* node);
void CyclePowerCommand(CNode* node);
int ReadNodeChannelCommand(CNode* node);
int MoveBaseToNodeChannel(CNode* node);
int MoveBaseToChannel(CNode* node, int channel);

// An answered ping means the node no longer samples: clears its sampling flags, refreshing its item on a change.
void ClearSamplingFlags(CNode* node);

// Raises the host's log suppression for its lifetime (or until Release).
class SuppressLog
{
  public:
    SuppressLog();
    ~SuppressLog();
    SuppressLog(const SuppressLog&) = delete;
    SuppressLog& operator=(const SuppressLog&) = delete;
    void Raise();
    void Release();

  private:
    bool m_raised = false;
};

// The counts and RSSI figures of the short-packet range test, and the lines it shows.
class RangeTestStatistics
{
  public:
    void CountGood() { ++m_good; }
    void CountBad() { ++m_bad; }
    int Good() const { return m_good; }
    int Bad() const { return m_bad; }
    // Every tenth ping, the first included.
    bool UpdateDue() const { return (m_good + m_bad) % 10 == 0; }
    // Takes the node's latest figures and builds the lines.
    void Update(int baseRssi, int nodeRssi);

    const std::string& BaseLine() const { return m_baseLine; }
    const std::string& NodeLine() const { return m_nodeLine; }
    const std::string& WindowText() const { return m_windowText; }
    int BaseValue() const { return m_baseValue; }
    int NodeValue() const { return m_nodeValue; }
    double SuccessRate() const { return m_rate; }

  private:
    struct Figure
    {
        int min = 100;
        int max = -100;
        std::string minText = "-";
        std::string maxText = "-";
    };
    static std::string Line(const char* name, int rssi, Figure& figure);

    int m_good = 0;
    int m_bad = 0;
    double m_rate = 0;
    Figure m_base;
    Figure m_node;
    int m_baseValue = -100;
    int m_nodeValue = -100;
    std::string m_baseLine;
    std::string m_nodeLine;
    std::string m_windowText;
};
} // namespace pellum
