/*
 * Runs a calibration on a worker thread while the window stays responsive. The worker reports
 * through Sink, which posts messages; handle() receives them on the user-interface thread and
 * updates chart, axis and status line. RunWorker keeps a nested event loop going until the
 * worker's last message arrives, then joins the thread. Each window's OnCalibrate locks the
 * buttons, passes its run to RunWorker, copies the results and, for exit codes below -1, has the
 * journalled settings put back. OnAccept takes the final levels from the spin boxes, so the user's
 * corrections count.
 */
#include "CalibrationGraphs.h"

#include <QEventLoop>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <thread>

#include "StrainMath.h"
#include "TensoraHost.h"
#include "messages/QtMessageTarget.h"
#include "messages/RegisteredMessages.h"
#include "model/CBasestation.h"
#include "model/CNode.h"
#include "tables/NodeModelTables.h"
#include "ui/CStaticColor.h"
#include "ui/GraphControl.h"
#include "services/PromptService.h"
#include "ui/StatusText.h"

namespace tensora
{
namespace
{
constexpr char kGraphData[] = "WMU_GRAPH_DATA-{3F9BFDF0-1609-4d10-BEC2-6A58C97E73F7}";
constexpr char kSetText[] = "WMU_SET_TEXT-{00FD8A52-368A-4699-9F4F-0BB19492E67D}";
// The two windows use different names for the maximum message, and each passes its own to the base
// constructor.
constexpr char kShuntMaxY[] = "WMU_UPDATE_MAX_Y-{2FEC08FC-3CD5-4c9c-9E1F-1EACC7A164F1}";
constexpr char kManualMaxY[] = "WMU_UPDATE_MAX_Y-{B6C0F6BE-DC53-4b8d-B144-8499AD24276B}";
constexpr char kWorkerEnded[] = "Tensora calibration worker ended";
// The level lines first, so the waveform is drawn over them.
constexpr int kHighLine = 1;
constexpr int kLowLine = 2;
// The highest plot number; setPlotCount(3) in the constructor has to cover it.
constexpr int kDataPlot = CalibrationGraphDialog::kDataPlot;

// The status record a worker posts: text, COLORREF and font weight.
class SStatusTextMessage : public halvane::MessagePayload
{
  public:
    SStatusTextMessage(std::string t, unsigned c, int w) : text(std::move(t)), colour(c), weight(w) {}
    std::string text;
    unsigned colour;
    int weight;
};

// Carries one batch of samples from the worker to the chart. The vector is moved in, so the two
// threads share no sample buffer.
class BatchPayload : public halvane::MessagePayload
{
  public:
    explicit BatchPayload(std::vector<std::uint16_t> v) : values(std::move(v)) {}
    std::vector<std::uint16_t> values;
};

QString graphCaption(CNode* node, int channel)
{
    // A node without a base station is captioned with Com: 0.
    const int com = node->m_pBasestation ? node->m_pBasestation->m_comPort : 0;
    return QString::asprintf("Shunt Calibration   Node: %i   Channel: %i   Com: %i", node->GetAddress(), channel, com);
}

QSpinBox* levelEdit(QWidget* parent, const char* name)
{
    auto* box = new QSpinBox(parent);
    box->setObjectName(QString::fromUtf8(name));
    // A spin box forces its value into its range, so these boxes hold 1 to 65535 at all times,
    // even before the first run. They start disabled and are opened when a run has ended.
    box->setRange(1, 65535);
    box->setEnabled(false);
    return box;
}
} // namespace

// The worker's way to the window. Its methods run on the worker thread, so they only post messages
// and touch no widget. It reads the message numbers from the dialog without a lock, which works
// because they are set in the constructor and not changed afterwards.
class CalibrationGraphDialog::Sink : public RunSink
{
  public:
    Sink(halvane::MessageTargetHandle target, const CalibrationGraphDialog& d) : m_target(std::move(target)), m_d(d) {}
    void Text(const std::string& text, unsigned colour, int weight) override
    {
        m_target.post(
            halvane::Message(m_d.m_setText, 0, 0, std::make_unique<SStatusTextMessage>(text, colour, weight)));
    }
    void Batch(std::vector<std::uint16_t> values) override
    {
        m_target.post(halvane::Message(m_d.m_graphData, 0, 0, std::make_unique<BatchPayload>(std::move(values))));
    }
    void YMaximum(int maximum) override
    {
        // The maximum travels in the message's number and needs no payload; handle() narrows it to
        // 16 bits, so it must not exceed 65535.
        m_target.post(halvane::Message(m_d.m_updateMaxY, static_cast<std::uintptr_t>(maximum)));
    }

  private:
    halvane::MessageTargetHandle m_target;
    const CalibrationGraphDialog& m_d;
};

CalibrationGraphDialog::CalibrationGraphDialog(CNode* node, QWidget* parent, const char* caption,
                                               const char* maxYMessage)
    : QDialog(parent), m_node(node)
{
    setWindowTitle(QString::fromUtf8(caption));
    // The numbers are obtained at run time, so handle() compares them with ifs; they are no
    // constants a switch could use.
    m_graphData = halvane::registerMessage(kGraphData);
    m_setText = halvane::registerMessage(kSetText);
    m_updateMaxY = halvane::registerMessage(maxYMessage);
    m_workerEnded = halvane::registerMessage(kWorkerEnded);
    m_target = new halvane::QtMessageTarget(this, [this](halvane::Message& m) { return handle(m); });

    // A white window, as the wizard's pages.
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);
    setAutoFillBackground(true);

    auto* layout = new QVBoxLayout(this);
    m_graph = new halvane::GraphControl(this);
    m_graph->setObjectName(QStringLiteral("graph16000"));
    m_graph->setMinimumSize(560, 300);
    m_graph->setAxisCaption(halvane::GraphControl::Axis::X, QStringLiteral("Sweep Number"));
    m_graph->setAxisCaption(halvane::GraphControl::Axis::Y, QStringLiteral("Sweep Value"));
    // With automatic scaling off, the axes keep the ranges set by the code, and a run can raise
    // the Y maximum by message.
    m_graph->setAutoScale(halvane::GraphControl::Axis::X, false);
    m_graph->setAutoScale(halvane::GraphControl::Axis::Y, false);
    m_graph->setRange(halvane::GraphControl::Axis::X, 0, 1000);
    m_graph->setTickColor(halvane::GraphControl::Axis::X, QColor(45, 45, 45));
    m_graph->setTickColor(halvane::GraphControl::Axis::Y, QColor(45, 45, 45));
    m_graph->setBackgroundColors(Qt::white, QColor(242, 242, 242));
    m_graph->setGridColor(Qt::white);
    m_graph->setPlotCount(3);
    m_graph->setPlotColor(kDataPlot, QColor(0, 90, 200));
    m_graph->setPlotColor(kHighLine, QColor(200, 0, 0));
    m_graph->setPlotColor(kLowLine, QColor(0, 150, 0));
    layout->addWidget(m_graph, 1);
    m_status = new CStaticColor(this);
    m_status->setObjectName(QStringLiteral("status16003"));
    layout->addWidget(m_status);
    // Left empty here; each derived constructor gives it a layout with its own fields.
    m_controls = new QWidget(this);
    layout->addWidget(m_controls);
    auto* buttons = new QHBoxLayout;
    auto button = [&](const char* text, const char* name)
    {
        auto* b = new QPushButton(QString::fromUtf8(text), this);
        b->setObjectName(QString::fromUtf8(name));
        // Keeps Enter in a spin box from pressing a button, which could start a run or close the
        // window.
        b->setAutoDefault(false);
        buttons->addWidget(b);
        return b;
    };
    buttons->addStretch(1);
    m_calibrate = button("Calibrate", "button1002");
    m_stop = button("Stop", "button1003");
    m_accept = button("Accept", "button1");
    m_cancel = button("Cancel", "button2");
    layout->addLayout(buttons);
    // Stop is live only during a run. Calibrate and Accept are connected in the derived
    // constructors, since their handlers belong to those classes.
    m_stop->setEnabled(false);
    connect(m_stop, &QPushButton::clicked, this, [this] { OnStop(); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { reject(); });
}

CalibrationGraphDialog::~CalibrationGraphDialog() = default;

void CalibrationGraphDialog::OnStop()
{
    // Only lowers the flag that the worker's body was given by reference. The window stays locked
    // until the body returns and RunWorker has joined the thread.
    m_running.store(false);
}

void CalibrationGraphDialog::reject()
{
    // A run disables Cancel, and the nested event loop still delivers Esc and close events.
    // Without this check they could close the dialog while the worker is using its node, journal
    // and flag.
    if (m_cancel->isEnabled())
        QDialog::reject();
}

void CalibrationGraphDialog::SetStatus(const std::string& text, unsigned colour, int weight)
{
    halvane::ShowStatusText(*m_status, QString::fromStdString(text), halvane::ColorFromRef(colour), weight);
}

// Called on the user-interface thread, during a run from the loop in RunWorker. Messages with
// other numbers are ignored.
std::intptr_t CalibrationGraphDialog::handle(halvane::Message& m)
{
    if (m.id == m_setText)
    {
        if (auto* s = m.payloadAs<SStatusTextMessage>())
            SetStatus(s->text, s->colour, s->weight);
    }
    else if (m.id == m_graphData)
    {
        if (auto* b = m.payloadAs<BatchPayload>())
        {
            std::vector<double> x(b->values.size()), y(b->values.size());
            for (std::size_t i = 0; i < b->values.size(); ++i)
            {
                // The count goes on across batches: after 300 samples, a batch of 100 gets x 300
                // to 399. ClearChart sets it back to 0 for the next run.
                x[i] = m_nextX++;
                y[i] = b->values[i];
            }
            m_graph->appendPoints(kDataPlot, x.data(), y.data(), x.size());
        }
    }
    else if (m.id == m_updateMaxY)
        m_graph->setMaximum(halvane::GraphControl::Axis::Y, static_cast<std::uint16_t>(m.wParam));
    else if (m.id == m_workerEnded)
        m_workerDone = true;
    return 0;
}

int CalibrationGraphDialog::RunWorker(std::function<int(RunSink&, std::atomic<bool>&)> body)
{
    // Both flags are set before the thread starts. A true m_workerDone left from the previous run
    // would end the loop below at once, and raising m_running later could undo an early Stop.
    m_workerDone = false;
    m_running.store(true);
    int exitCode = 0;
    Sink sink(m_target->handle(), *this);
    QEventLoop loop;
    const MessageId ended = m_workerEnded;
    auto handle = m_target->handle();
    // The body, the sink and exitCode are captured by reference, which holds because this method
    // does not return before the join. The body must not throw: an exception leaving a thread ends
    // the process.
    std::thread worker(
        [&, handle]() mutable
        {
            // Written by the worker and read here only after the join, so it needs no lock.
            exitCode = body(sink, m_running);
            handle.post(halvane::Message(ended));
        });
    // The ended message comes after every message the worker posted, so all of them are shown first.
    while (!m_workerDone)
        loop.processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::AllEvents, 50);
    // The worker has nothing left to do after its last post, so this wait is short. It also makes
    // everything the body wrote visible to the caller.
    worker.join();
    m_running.store(false);
    return exitCode;
}

void CalibrationGraphDialog::ReapplyAfterEarlyEnd(const char* notice)
{
    halvane::Prompt(this, notice, "Information", halvane::PromptButtons::Ok, halvane::PromptIcon::Error);
    // Starts only after the notice is closed, since the notice asks the user to wait until the
    // node has finished streaming. A failed attempt is repeated for as long as the user answers
    // Yes; any other answer leaves the loop.
    while (!ReapplySettings(m_node, m_journal))
        if (halvane::Prompt(this, "Resetting the node appears to have failed.  Try Again?", "Error",
                            halvane::PromptButtons::YesNo, halvane::PromptIcon::Error) != halvane::PromptAnswer::Yes)
            break;
}

void CalibrationGraphDialog::ClearChart()
{
    m_graph->clearData();
    m_nextX = 0;
}

void CalibrationGraphDialog::DrawLevelLines(int high, int low)
{
    // The lines span the X range in force now, so they have to be drawn again after that range
    // changes. With 0 to 1000 and level 2048 the points are (0, 2048) and (1000, 2048).
    const double x[2] = {m_graph->minimum(halvane::GraphControl::Axis::X),
                         m_graph->maximum(halvane::GraphControl::Axis::X)};
    auto line = [&](int plot, int level)
    {
        const double y[2] = {static_cast<double>(level), static_cast<double>(level)};
        // Cleared first, or the two new points would be added to the old line.
        m_graph->clearPlot(plot);
        m_graph->appendPoints(plot, x, y, 2);
    };
    line(kHighLine, high);
    line(kLowLine, low);
}

// ---- the node's shunt ---------------------------------------------------------------------------------------------

CShuntCalibrationGraph::CShuntCalibrationGraph(CNode* node, const ShuntRunSettings& settings, QWidget* parent)
    : CalibrationGraphDialog(node, parent, "Shunt Calibration Graph", kShuntMaxY), m_settings(settings)
{
    setObjectName(QStringLiteral("dialog153"));
    auto* row = new QHBoxLayout(m_controls);
    row->addWidget(new QLabel(QStringLiteral("Baseline:"), m_controls));
    m_baselineEdit = levelEdit(m_controls, "edit16024");
    row->addWidget(m_baselineEdit);
    row->addWidget(new QLabel(QStringLiteral("Offset:"), m_controls));
    m_shuntedEdit = levelEdit(m_controls, "edit16026");
    row->addWidget(m_shuntedEdit);
    row->addStretch(1);
    SetStatus("Click calibrate to begin shunt calibration", kColorProgress, 0);
    // There are no levels to accept until a run has ended; OnCalibrate enables the button then.
    m_accept->setEnabled(false);
    m_graph->setCaption(graphCaption(node, settings.channel + 1));
    m_graph->setRange(halvane::GraphControl::Axis::Y, 0, 4096);
    connect(m_calibrate, &QPushButton::clicked, this, [this] { OnCalibrate(); });
    connect(m_accept, &QPushButton::clicked, this, [this] { OnAccept(); });
    connect(m_baselineEdit, &QSpinBox::valueChanged, this,
            [this](int v)
            {
                // baseline and baseline2 are set together wherever this class assigns them; keep
                // them equal.
                baseline = baseline2 = v;
                redraw();
            });
    connect(m_shuntedEdit, &QSpinBox::valueChanged, this,
            [this](int v)
            {
                shunted = v;
                redraw();
            });
}

void CShuntCalibrationGraph::redraw()
{
    // The shunted level takes the high line's colour and the baseline the low line's, even when
    // shunting moves the signal down.
    DrawLevelLines(shunted, baseline);
}

void CShuntCalibrationGraph::OnCalibrate()
{
    ClearChart();
    m_graph->setRange(halvane::GraphControl::Axis::X, 0, 1000);
    // The buttons are switched before RunWorker because its loop keeps delivering clicks: a second
    // click on Calibrate would start a run inside the run.
    m_stop->setEnabled(true);
    m_calibrate->setEnabled(false);
    m_accept->setEnabled(false);
    m_cancel->setEnabled(false);
    // The model decides which of the run's two procedures is used; both fill the same results.
    const bool onNode = ModelIs(m_node->m_modelType, TRAIT_SHUNT_ON_NODE);
    ShuntLevels levels;
    bool levelsFound = false;
    float runSlope = 0, runOffset = 0;
    // The worker fills locals, not members. During a second run the spin boxes are still enabled,
    // and their handlers may write baseline and shunted on this thread; the locals are copied over
    // only after the worker has been joined.
    const int code = RunWorker(
        [&](RunSink& sink, std::atomic<bool>& running)
        {
            ShuntCalibrationRun run(m_node, m_settings, m_journal, sink, running);
            const int r = onNode ? run.RunOnNode() : run.Run();
            levels = run.levels;
            levelsFound = run.levelsFound;
            runSlope = run.slope;
            runOffset = run.offset;
            return r;
        });
    baseline = baseline2 = levels.baseline;
    shunted = levels.shunted;
    slope = runSlope;
    offset = runOffset;
    // The levels are warned about once they are found, also when a restore step failed after them.
    if (levelsFound)
        showWarnings();
    // Exit codes steer what follows: 0 shows the levels, anything below -1 puts the node's
    // settings back, and -1 does neither.
    if (code < -1)
        ReapplyAfterEarlyEnd("You appear to have exited the calibration early requiring the node's original "
                             "configurations to be reapplied.\nPlease wait for the node to finish streaming, then, "
                             "click OK for Halvane to reapply these settings.");
    if (code == 0)
    {
        // Blocked so that the handlers don't redraw after each box, the first time with values
        // only half entered. The explicit redraw below then draws both lines once.
        const QSignalBlocker b1(m_baselineEdit), b2(m_shuntedEdit);
        m_baselineEdit->setValue(baseline);
        m_shuntedEdit->setValue(shunted);
        m_baselineEdit->setEnabled(true);
        m_shuntedEdit->setEnabled(true);
        redraw();
    }
    m_stop->setEnabled(false);
    m_calibrate->setEnabled(true);
    m_accept->setEnabled(true);
    m_cancel->setEnabled(true);
}

void CShuntCalibrationGraph::showWarnings()
{
    // The three warnings are independent, so one run can bring up several prompts, one after
    // another. The limits come from the node's own converter range, not from the chart's.
    const ShuntWarnings w = CheckShuntLevels({baseline, shunted}, m_node->m_adcMax);
    if (w.smallShunt)
        halvane::Prompt(this, SmallShuntText(w, m_node->m_adcMax), "Small Shunt Warning", halvane::PromptButtons::Ok,
                        halvane::PromptIcon::Warning);
    if (w.lowRail)
        halvane::Prompt(this, RailText(false, m_node->m_adcBits, m_node->m_adcMax), "Low Rail",
                        halvane::PromptButtons::Ok, halvane::PromptIcon::Warning);
    if (w.highRail)
        halvane::Prompt(this, RailText(true, m_node->m_adcBits, m_node->m_adcMax), "High Rail",
                        halvane::PromptButtons::Ok, halvane::PromptIcon::Warning);
}

void CShuntCalibrationGraph::OnAccept()
{
    // Read from the boxes, so what is returned lies within 1 to 65535 and includes the user's
    // changes.
    baseline = baseline2 = m_baselineEdit->value();
    shunted = m_shuntedEdit->value();
    done(QDialog::Accepted);
}

// ---- the external shunt -------------------------------------------------------------------------------------------

CManual_graph::CManual_graph(CNode* node, const ShuntRunSettings& settings, QWidget* parent)
    : CalibrationGraphDialog(node, parent, "Shunt Calibration Graph", kManualMaxY), m_settings(settings)
{
    setObjectName(QStringLiteral("dialog16002"));
    auto* grid = new QGridLayout(m_controls);
    grid->addWidget(new QLabel(QStringLiteral("Stream Duration in Seconds:"), m_controls), 0, 0);
    m_duration = new QSpinBox(m_controls);
    m_duration->setObjectName(QStringLiteral("edit16011"));
    // The box limits the stream to between 1 and 35 seconds; OnCalibrate clamps the value again
    // before using it.
    m_duration->setRange(1, 35);
    m_duration->setValue(20);
    grid->addWidget(m_duration, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Low Bit:"), m_controls), 1, 0);
    m_lowEdit = levelEdit(m_controls, "edit16014");
    grid->addWidget(m_lowEdit, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("High Bit:"), m_controls), 1, 2);
    m_highEdit = levelEdit(m_controls, "edit16016");
    grid->addWidget(m_highEdit, 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("Middle Bit:"), m_controls), 1, 4);
    // The middle level has no line on the chart and hence no change handler; OnAccept reads it
    // from the box.
    m_middleEdit = levelEdit(m_controls, "edit16023");
    grid->addWidget(m_middleEdit, 1, 5);
    m_graph->setCaption(graphCaption(node, settings.channel));
    m_graph->setRange(halvane::GraphControl::Axis::Y, 1, 4096);
    connect(m_calibrate, &QPushButton::clicked, this, [this] { OnCalibrate(); });
    connect(m_accept, &QPushButton::clicked, this, [this] { OnAccept(); });
    connect(m_lowEdit, &QSpinBox::valueChanged, this,
            [this](int v)
            {
                lowLevel = v;
                redraw();
            });
    connect(m_highEdit, &QSpinBox::valueChanged, this,
            [this](int v)
            {
                highLevel = v;
                redraw();
            });
    // The menu opens on release of the right button; other buttons are left to the graph's own
    // tracking.
    connect(m_graph, &halvane::GraphControl::mouseUp, this,
            [this](Qt::MouseButton button, Qt::KeyboardModifiers, QPoint at)
            {
                if (button == Qt::RightButton)
                    contextMenu(at);
            });
}

void CManual_graph::redraw()
{
    DrawLevelLines(highLevel, lowLevel);
}

void CManual_graph::OnCalibrate()
{
    m_stop->setEnabled(true);
    m_calibrate->setEnabled(false);
    m_accept->setEnabled(false);
    m_cancel->setEnabled(false);
    m_duration->setEnabled(false);
    const int seconds = ClampDuration(m_duration->value());
    // One figure sets both the chart's length and its X range, so the whole stream fits: 12 sets
    // would give 1200 points and an axis from 0 to 1200.
    const int points = StreamSets(seconds) * 100;
    ClearChart();
    m_graph->setChartLength(static_cast<std::size_t>(points));
    m_graph->setRange(halvane::GraphControl::Axis::X, 0, points);
    // Set again for each run because an earlier run may have moved the maximum, and zooming or
    // panning may have moved the view.
    m_graph->setRange(halvane::GraphControl::Axis::Y, 1, 4096);
    int low = 65535, high = 1;
    // As in the other window, the worker writes locals that are copied to the members after the
    // join.
    const int code = RunWorker(
        [&](RunSink& sink, std::atomic<bool>& running)
        {
            ExternalShuntRun run(m_node, m_settings, seconds, m_journal, sink, running);
            const int r = run.Run();
            low = run.low;
            high = run.high;
            return r;
        });
    lowLevel = low;
    highLevel = high;
    if (code < -1)
        ReapplyAfterEarlyEnd("You appear to have exited the shunt calibration early requiring the node's original "
                             "configurations to be reapplied.\nPlease wait for the node to finish streaming, then, "
                             "click OK for Halvane to reapply these settings.");
    m_stop->setEnabled(false);
    m_calibrate->setEnabled(true);
    m_accept->setEnabled(true);
    m_cancel->setEnabled(true);
    {
        // Without the blockers, each setValue that changes a box would run its handler, which
        // stores the clamped value in the member and redraws. The lines are drawn once, further
        // down.
        const QSignalBlocker b1(m_lowEdit), b2(m_highEdit), b3(m_middleEdit);
        m_lowEdit->setValue(ClampLevel(lowLevel));
        m_highEdit->setValue(ClampLevel(highLevel));
        m_middleEdit->setValue(ClampLevel(highLevel));
    }
    // Opened after any exit code, so levels can still be typed in by hand when the run failed.
    for (QSpinBox* box : {m_lowEdit, m_highEdit, m_middleEdit, m_duration})
        box->setEnabled(true);
    // The lines are drawn only for a completed run; after other codes they appear once the user
    // changes the low or high box.
    if (code == 0)
        redraw();
}

void CManual_graph::OnAccept()
{
    lowLevel = m_lowEdit->value();
    highLevel = m_highEdit->value();
    middleLevel = m_middleEdit->value();
    done(QDialog::Accepted);
}

// Works as a toggle. From no tracking or from panning it switches zooming on and leaves the view
// alone; from zooming it switches tracking off and resets both axes.
void CManual_graph::OnZoom()
{
    if (m_graph->trackMode() != halvane::TrackMode::ZoomXY)
    {
        m_graph->setTrackMode(halvane::TrackMode::ZoomXY);
        return;
    }
    m_graph->setTrackMode(halvane::TrackMode::None);
    m_graph->setAutoScale(halvane::GraphControl::Axis::X, false);
    m_graph->setAutoScale(halvane::GraphControl::Axis::Y, false);
    // The X range follows the duration box as it stands now: 20 seconds gives 0 to 34000. Y opens
    // to 65535, wider than the 4096 a run starts with.
    m_graph->setRange(halvane::GraphControl::Axis::X, 0, static_cast<unsigned>(m_duration->value() * 1700));
    m_graph->setRange(halvane::GraphControl::Axis::Y, 1, 65535);
}

void CManual_graph::OnPan()
{
    // Panning lasts until OnZoom selects another mode.
    m_graph->setTrackMode(halvane::TrackMode::PanXY);
}

void CManual_graph::contextMenu(QPoint at)
{
    QMenu menu(this);
    // The caption tests the same condition as OnZoom, so it names what the click will do; change
    // the two together.
    menu.addAction(m_graph->trackMode() == halvane::TrackMode::ZoomXY ? QStringLiteral("Zoom Out")
                                                                      : QStringLiteral("Zoom In"),
                   this, [this] { OnZoom(); });
    menu.addAction(QStringLiteral("Pan"), this, [this] { OnPan(); });
    // The point is relative to the graph, while the menu needs screen coordinates. exec returns
    // only after the menu has closed, so the menu can live on the stack.
    menu.exec(m_graph->mapToGlobal(at));
}
} // namespace tensora
