#pragma once
// "Stop All Nodes": broadcasts Stop Node on one base station for growing periods and probes each node still
// listed until every one answers or the user gives up. The broadcasting and probing run on a worker thread that
// reports to the dialog by queued calls only.
#include <QDialog>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <thread>

class CBasestation;
class CNode;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QTimer;

// The node's short ping as a stop probe: true only when it answered 0x02, which a sampling node never does.
bool ProbeNodeStopped(CBasestation* base, std::uint16_t address);

// The analog base station's form of the dialog keeps fixed texts where the USB one names the frequency.
struct StopNodesTexts
{
    const char* heading;
    const char* listLabel;
};

class CStopLDCNodes : public QDialog
{
  public:
    // Only the nodes of this base station are taken: the broadcast cannot reach the others.
    CStopLDCNodes(CBasestation* base, const std::map<std::uint16_t, CNode*>& nodes, QWidget* parent = nullptr);
    ~CStopLDCNodes() override;

    // False when there is nothing to show: an empty list, or one node handed to the node plug-in's own Stop Node.
    bool Initialize();
    void UseTexts(const StopNodesTexts* texts);
    // "Cancel Stop Node", Esc, and the end once every node stopped: waits for the worker, then closes.
    void reject() override;

    // The length of a broadcast second; tests shorten it.
    static void SetSecondLength(std::chrono::milliseconds second);

    std::size_t Remaining() const { return m_nodes.size(); }
    int Stopped() const { return m_stopped; }

    QListWidget* m_list;      // 10036
    QLabel* m_status;         // 10035
    QLineEdit* m_remaining;   // 10017
    QLineEdit* m_stoppedText; // 10018
    QProgressBar* m_progress; // 10043
    QLabel* m_heading;        // 10139
    QLabel* m_listLabel;
    QPushButton* m_cancel; // 2

  private:
    void OnBroadcastProgress(int period, int remaining);
    void OnProbingNode(std::uint16_t address);
    void OnNodeStopped(std::uint16_t address);
    void OnTimer();
    void RefreshNodeList();
    void StepProgress();
    void StopNodesThread(std::map<std::uint16_t, CNode*> nodes);

    CBasestation* m_base;
    std::map<std::uint16_t, CNode*> m_nodes;
    bool m_broadcastShown = false;
    std::atomic<bool> m_cancelFlag{false};
    std::thread m_worker;
    int m_stopped = 0;
    std::atomic<bool> m_workerRunning{false};
    int m_extraSteps = 0; // steps still due after a countdown, one per tick
    bool m_closing = false;
    const char* m_fixedHeading = nullptr;
    QTimer* m_timer;
};

namespace halvane::station
{
int RunStopNodes(CBasestation* base, const std::map<std::uint16_t, CNode*>& nodes,
                 const StopNodesTexts* texts = nullptr);
}
