#pragma once
// The two calibration windows: the shunt run (the node switches its shunt) and the external shunt run (the user
// does). Each charts its run's stream on the graph control while a worker drives the node, shows the levels it
// found in editable spin boxes with two level lines on the chart, and puts the node's settings back when a run ended
// early.
#include <QDialog>
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "CalibrationRuns.h"
#include "messages/Message.h"
#include "ShuntStream.h"

class CNode;
class CStaticColor;
class QPushButton;
class QSpinBox;
class QLabel;

namespace halvane
{
class GraphControl;
class QtMessageTarget;
} // namespace halvane

namespace tensora
{
class CalibrationGraphDialog : public QDialog
{
    Q_OBJECT

  public:
    static constexpr int kDataPlot = 3; // the stream's plot on the graph
    ~CalibrationGraphDialog() override;

    halvane::GraphControl* Graph() const { return m_graph; }
    CStaticColor* StatusLine() const { return m_status; }
    QPushButton* CalibrateButton() const { return m_calibrate; }
    QPushButton* StopButton() const { return m_stop; }
    QPushButton* AcceptButton() const { return m_accept; }
    // Stops the run in progress (the Stop button).
    void OnStop();
    // Esc and the close box do what Cancel does, and only while Cancel is live: a run in progress keeps its window.
    void reject() override;
    // The journal of what runs of this window changed on the node.
    const NodeSettingsJournal& Journal() const { return m_journal; }

  protected:
    CalibrationGraphDialog(CNode* node, QWidget* parent, const char* caption, const char* maxYMessage);
    // Runs the body on a worker while this thread keeps handling the window's messages; its exit code.
    int RunWorker(std::function<int(RunSink&, std::atomic<bool>&)> body);
    // After an exit code below -1: says so, then puts back what the journal holds, as long as the user asks.
    void ReapplyAfterEarlyEnd(const char* notice);
    void DrawLevelLines(int high, int low);
    void ClearChart();
    void SetStatus(const std::string& text, unsigned colour, int weight);

    CNode* m_node;
    NodeSettingsJournal m_journal;
    std::atomic<bool> m_running{false};
    halvane::GraphControl* m_graph = nullptr;
    CStaticColor* m_status = nullptr;
    QPushButton* m_calibrate = nullptr;
    QPushButton* m_stop = nullptr;
    QPushButton* m_accept = nullptr;
    QPushButton* m_cancel = nullptr;
    QWidget* m_controls = nullptr; // the row of the window's own fields, above the buttons

  private:
    class Sink;
    std::intptr_t handle(halvane::Message& message);
    halvane::QtMessageTarget* m_target = nullptr;
    double m_nextX = 0;
    MessageId m_graphData = 0;
    MessageId m_setText = 0;
    MessageId m_updateMaxY = 0;
    MessageId m_workerEnded = 0;
    bool m_workerDone = false;
};

// Node shunt run: the two levels of the waveform (or, for the node that computes by itself, its slope and offset).
class CShuntCalibrationGraph : public CalibrationGraphDialog
{
    Q_OBJECT

  public:
    CShuntCalibrationGraph(CNode* node, const ShuntRunSettings& settings, QWidget* parent);

    void OnCalibrate();
    void OnAccept();
    QSpinBox* BaselineEdit() const { return m_baselineEdit; }
    QSpinBox* ShuntedEdit() const { return m_shuntedEdit; }

    int baseline = 0;
    int baseline2 = 0;
    int shunted = 0;
    float slope = 0;
    float offset = 0;

  private:
    void showWarnings();
    void redraw();
    ShuntRunSettings m_settings;
    QSpinBox* m_baselineEdit = nullptr;
    QSpinBox* m_shuntedEdit = nullptr;
};

// External shunt run: the lowest, highest and middle levels the user accepts.
class CManual_graph : public CalibrationGraphDialog
{
    Q_OBJECT

  public:
    CManual_graph(CNode* node, const ShuntRunSettings& settings, QWidget* parent);

    void OnCalibrate();
    void OnAccept();
    void OnZoom();
    void OnPan();
    QSpinBox* DurationEdit() const { return m_duration; }
    QSpinBox* LowEdit() const { return m_lowEdit; }
    QSpinBox* HighEdit() const { return m_highEdit; }
    QSpinBox* MiddleEdit() const { return m_middleEdit; }

    int lowLevel = 65535;
    int highLevel = 1;
    int middleLevel = 0;

  private:
    void redraw();
    void contextMenu(QPoint at);
    ShuntRunSettings m_settings;
    QSpinBox* m_duration = nullptr;
    QSpinBox* m_lowEdit = nullptr;
    QSpinBox* m_highEdit = nullptr;
    QSpinBox* m_middleEdit = nullptr;
};
} // namespace tensora
