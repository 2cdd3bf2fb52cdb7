/*
 * Plots one node's live stream and runs the worker that reads it. The worker reports on its own
 * thread, where the event methods post a message or queue a call; onMessage and the queued lambdas
 * then touch the widgets on the user-interface thread. A stream first brings OnSetupGraph, which
 * computes the Y range and enables the controls, and then batches that OnGraphValues draws.
 * m_xWidth and m_lastX together decide the visible X span, while the Y zoom is measured against
 * m_yMin and m_yMax. Stops asked for by the user go through the container, which calls
 * StopStreaming back on its graphs.
 */
#include "streaming/CGraph.h"
#include "messages/QueuedCall.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSpinBox>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <filesystem>

#include "app/AppStartup.h"
#include "app/LogMessage.h"
#include "commands/NodeOperationCommands.h"
#include "frame/CControlBarRegistry.h"
#include "model/CBasestation.h"
#include "model/CNode.h"
#include "model/FeatureSet.h"
#include "prefs/CPreferences.h"
#include "streaming/CGraphKey.h"
#include "streaming/CRealtimeGraphProperties.h"
#include "services/ChooserService.h"
#include "services/PromptService.h"
#include "tables/NodeModelTables.h"

using halvane::GraphControl;
using halvane::PanZoomMode;
using Axis = halvane::GraphControl::Axis;

namespace
{
constexpr int kStopNode = 33073;
constexpr int kNodeBarStopOnly = 0x1000;
constexpr int kStreamingBarSingle = 0xB8;
constexpr int kStreamingBarGroup = 0xF8;
// The most pings StartStreaming sends before it reports the node as not responding; the first
// answer ends the loop.
constexpr int kPings = 5;

// A batch of values on its way from the worker to the window.
class GraphValuesPayload : public halvane::MessagePayload
{
  public:
    // The payload owns the matrix until onMessage moves it out, so the values cross the threads
    // without a copy.
    explicit GraphValuesPayload(std::unique_ptr<halvane::GraphMatrix> m) : values(std::move(m)) {}
    std::unique_ptr<halvane::GraphMatrix> values;
};

// Sets the three command bars for a starting stream; without a registry there is nothing to set
// and the stream starts all the same. The node bar passes through 0 before it gets its new state,
// the other two are set directly.
void setBars(int node, int comPort, int streaming)
{
    CControlBarRegistry* bars = TheControlBarRegistry();
    if (!bars)
        return;
    bars->SetState(halvane::kNodeBarKey, 0);
    bars->SetState(halvane::kNodeBarKey, node);
    bars->SetState(halvane::kComPortBarKey, comPort);
    bars->SetState(halvane::kStreamingBarKey, streaming);
}

void box(QWidget* owner, const std::string& text, const std::string& title = {},
         halvane::PromptIcon icon = halvane::PromptIcon::None)
{
    halvane::Prompt(owner, text, title, halvane::PromptButtons::Ok, icon);
}
} // namespace

Qt::CursorShape GraphCursorShape(halvane::GraphCursor c)
{
    switch (c)
    {
    case halvane::GraphCursor::Pan:
        return Qt::OpenHandCursor;
    case halvane::GraphCursor::PanHeld:
        return Qt::ClosedHandCursor;
    case halvane::GraphCursor::PanRefused:
    case halvane::GraphCursor::ZoomRefused:
        return Qt::ForbiddenCursor;
    case halvane::GraphCursor::Zoom:
        return Qt::CrossCursor;
    // Arrow leaves the switch for the return below, which also catches a value outside the
    // enumeration. Without a default label a compiler can still warn when a new cursor is not
    // handled.
    case halvane::GraphCursor::Arrow:
        break;
    }
    return Qt::ArrowCursor;
}

// The history preference is raised to at least 2, the value of m_minXWidth, because the spin box
// range and the clamp in OnGraphMouseUp need a minimum that is not above the maximum: a preference
// of 0 gives 2. The worker gets a reference to this object before the controls and m_selfHandle
// exist, so it must not be started before the constructor body has run.
CGraph::CGraph(CNode* node, QWidget* container, halvane::StreamWorkerSettings settings)
    : QWidget(container), m_maxXWidth(std::max(halvane::ThePreferences().m_chartHistory, 2)), m_node(node),
      m_container(container), m_containerHandle(halvane::messageTargetOf(container)),
      m_worker(node, *this, std::move(settings))
{
    m_target = new halvane::QtMessageTarget(this, [this](halvane::Message& m) { return onMessage(m); });
    m_selfHandle = m_target->handle();
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    setupControls();
}

// The worker calls back into this object, so its thread has to end before the members and the
// child widgets are destroyed. Unlike in StopStreaming, no callback that pumps events is passed to
// this wait.
CGraph::~CGraph()
{
    m_worker.requestStop();
    m_worker.join({});
}

// Builds the plot, the row of axis controls and their connections. Each axis has an editable list
// paired with a narrow spin box that adds the arrows; for Y the spin box holds the number that
// counts, for X the text of the list does.
void CGraph::setupControls()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 2);
    layout->setSpacing(2);
    m_graph = new GraphControl(this);
    m_graph->setObjectName("graph");
    m_graph->setBackgroundColors(QColor(225, 221, 221), Qt::white);
    m_graph->setGridColor(QColor(232, 232, 232));
    // Its axes' labels and a readable trace need this much; the window scrolls the graphs rather than squash them.
    m_graph->setMinimumHeight(kMinPlotHeight);
    layout->addWidget(m_graph, 1);

    auto* row = new QHBoxLayout;
    row->setContentsMargins(8, 0, 8, 0);
    m_yLabel = new QLabel("Y-Axis Zoom (%):", this);
    m_yBox = new QComboBox(this);
    m_yBox->setEditable(true);
    // A typed number is the value: no list entry that begins with it may complete it.
    m_yBox->setCompleter(nullptr);
    m_yBox->setObjectName("yZoom");
    for (const char* z : {"100", "200", "400", "800", "1200", "1600", "2000", "2500", "3000", "4000", "5000"})
        m_yBox->addItem(z);
    m_ySpin = new QSpinBox(this);
    m_ySpin->setRange(100, 80000);
    m_ySpin->setValue(100);
    m_ySpin->setFixedWidth(18);
    m_auto = new QCheckBox("Auto", this);
    m_xLabel = new QLabel("X-Axis Width:", this);
    m_xBox = new QComboBox(this);
    m_xBox->setEditable(true);
    m_xBox->setCompleter(nullptr);
    m_xBox->setObjectName("xWidth");
    for (int w : halvane::XWidthChoices(m_minXWidth, m_maxXWidth))
        m_xBox->addItem(QString::number(w));
    m_xSpin = new QSpinBox(this);
    m_xSpin->setRange(m_minXWidth, m_maxXWidth);
    // The handlers are connected further down, so setting start values here does not run them.
    m_xSpin->setValue(std::min(10000, m_maxXWidth));
    m_xSpin->setFixedWidth(18);
    row->addWidget(m_yLabel);
    row->addWidget(m_yBox);
    row->addWidget(m_ySpin);
    row->addWidget(m_auto);
    row->addSpacing(24);
    row->addWidget(m_xLabel);
    row->addWidget(m_xBox);
    row->addWidget(m_xSpin);
    row->addStretch(1);
    layout->addLayout(row);
    // The controls stay disabled until OnSetupGraph runs, since the real Y range is not known
    // before then.
    for (QWidget* w : std::initializer_list<QWidget*>{m_yBox, m_auto, m_ySpin, m_xBox, m_xSpin})
        w->setEnabled(false);

    // This listens to clicked, which a setChecked call does not emit, so SetYAutoScale can set the
    // box itself without being called again.
    connect(m_auto, &QCheckBox::clicked, this, [this](bool on) { SetYAutoScale(on); });
    // A choice equal to the spin box's present value emits no valueChanged, so the zoom is applied
    // here as well and not left to that handler alone.
    connect(m_yBox, &QComboBox::textActivated, this,
            [this](const QString& text)
            {
                m_yBox->setEditText(text);
                m_ySpin->setValue(text.toInt());
                ApplyYZoom();
            });
    connect(m_yBox->lineEdit(), &QLineEdit::textEdited, this,
            [this](const QString& text)
            {
                bool ok = false;
                const int v = text.toInt(&ok);
                if (ok)
                {
                    // The spin box clamps to 100..80000 and its handler would write the clamped
                    // number over the text being typed. Typing 250 goes through 2 and 25, which
                    // both set the spin box to 100, and ends at 250; with the signal blocked the
                    // typed digits stay as they are. Text that is no number leaves the last value
                    // in force.
                    const QSignalBlocker b(m_ySpin);
                    m_ySpin->setValue(v);
                }
                ApplyYZoom();
            });
    // Reached by the arrows and by a choice from the list. Writing the text from code does not
    // emit textEdited, so this does not loop back through the typing handler.
    connect(m_ySpin, &QSpinBox::valueChanged, this,
            [this](int v)
            {
                m_yBox->setEditText(QString::number(v));
                ApplyYZoom();
            });
    connect(m_xBox, &QComboBox::textActivated, this,
            [this](const QString& text)
            {
                m_xBox->setEditText(text);
                ApplyXWidth();
            });
    // The width follows each keystroke, but the text is left alone so that the user can finish the
    // number.
    connect(m_xBox->lineEdit(), &QLineEdit::textEdited, this, [this](const QString&) { ApplyXWidth(); });
    // Once editing ends, the text is replaced by the width in force, so a number that was not
    // taken as typed does not stay on display.
    connect(m_xBox->lineEdit(), &QLineEdit::editingFinished, this,
            [this] { m_xBox->setEditText(QString::number(m_xWidth)); });
    connect(m_xSpin, &QSpinBox::valueChanged, this,
            [this](int v)
            {
                m_xBox->setEditText(QString::number(v));
                ApplyXWidth();
            });

    connect(m_graph, &GraphControl::mouseUp, this,
            [this](Qt::MouseButton button, Qt::KeyboardModifiers, QPoint) { OnGraphMouseUp(button); });
    connect(m_graph, &GraphControl::mouseMove, this,
            [this](Qt::MouseButtons, Qt::KeyboardModifiers, QPoint) { UpdateKeyMode(); });
    // Space is not a keyboard modifier and cannot be queried like Ctrl, so its state is kept in
    // m_spaceDown from the key events.
    connect(m_graph, &GraphControl::keyDown, this,
            [this](int key, Qt::KeyboardModifiers)
            {
                if (key == Qt::Key_Space)
                    m_spaceDown = true;
                UpdateKeyMode();
            });
    connect(m_graph, &GraphControl::keyUp, this,
            [this](int key, Qt::KeyboardModifiers)
            {
                if (key == Qt::Key_Space)
                    m_spaceDown = false;
                UpdateKeyMode();
            });
    // A zoom made with the mouse inside the plot changes the Y view directly; the percentage shown
    // has to follow it.
    connect(m_graph, &GraphControl::zoomGraph, this, [this] { UpdateYZoomDisplay(); });
    // Placeholder ranges for a graph that has not streamed; OnSetupGraph replaces the Y range with
    // the one from the node's calibrations.
    m_graph->setRange(Axis::X, 0, std::min(m_maxXWidth, 10000));
    m_graph->setRange(Axis::Y, 0, 4096);
    if (m_node)
        ShowCaptions();
}

// ---- worker events (worker thread) --------------------------------------------------------------------------------

void CGraph::plotColor(int plot, const QColor& colour)
{
    // The colour travels as 0xRRGGBB in lParam with its alpha masked off: red 255, green 128, blue
    // 0 becomes 0xFF8000, which onMessage splits again.
    m_selfHandle.post(halvane::Message(WMU_SET_PLOT_COLOR, static_cast<std::uintptr_t>(plot),
                                       static_cast<std::intptr_t>(colour.rgb() & 0xFFFFFF)));
}

void CGraph::setupGraph()
{
    m_selfHandle.post(halvane::Message(WMU_SETUP_GRAPH));
}

void CGraph::graphValues(std::unique_ptr<halvane::GraphMatrix> values)
{
    m_selfHandle.post(
        halvane::Message(WMU_GRAPH_VALUES, 0, 0, std::make_unique<GraphValuesPayload>(std::move(values))));
}

void CGraph::streamComplete()
{
    // This goes to the container and not to the graph itself, because the end of one stream makes
    // the container stop all its graphs.
    m_containerHandle.post(halvane::Message(WMU_NODE_STREAM_COMPLETE));
}

void CGraph::lowDisk(double minimumGb, double freeGb)
{
    // The box belongs to the user interface: the worker goes on until the container stops the streams.
    halvane::QueueCall(
        this,
        [this, minimumGb, freeGb]
        {
            char text[400];
            // The output is cut to the buffer's 400 bytes and still terminated, whatever the two
            // numbers print as.
            std::snprintf(text, sizeof text,
                          "There is not enough disk space to continue saving data.\n\nThe minimum value can be set in "
                          "the Preferences\nmenu item and is currently %.2f GB.\n\nThe current remaining disk space "
                          "is %.2f GB.",
                          minimumGb, freeGb);
            box(this, text, "Low Disk Space", halvane::PromptIcon::Information);
            // The stop is posted after the box has returned, so until then the worker keeps
            // running.
            postToContainer(WMU_NODE_STREAM_STOP);
        });
}

void CGraph::failure(const std::string& text)
{
    // The text is captured by copy, because the worker's string need not exist any more when the
    // queued call runs.
    halvane::QueueCall(this, [this, text] { box(this, text); });
}

// The message is posted, not handled in place: the container's answer to a stop is to join this
// graph's worker, which the caller should not find happening inside its own call.
void CGraph::postToContainer(MessageId id)
{
    m_containerHandle.post(halvane::Message(id));
}

// ---- messages (user-interface thread) -----------------------------------------------------------------------------

std::intptr_t CGraph::onMessage(halvane::Message& m)
{
    if (m.id == WMU_SETUP_GRAPH)
        return OnSetupGraph();
    if (m.id == WMU_SET_PLOT_COLOR)
    {
        const auto rgb = static_cast<QRgb>(m.lParam);
        m_graph->setPlotColor(static_cast<int>(m.wParam), QColor(qRed(rgb), qGreen(rgb), qBlue(rgb)));
        return 0;
    }
    if (m.id == WMU_GRAPH_VALUES)
    {
        // The payload is taken out of the message, which makes this handler the owner of the
        // matrix. A message without one passes null on, and OnGraphValues answers that with -1.
        auto payload = m.takePayload<GraphValuesPayload>();
        return OnGraphValues(payload ? std::move(payload->values) : nullptr);
    }
    return 0;
}

// Finds the Y span that covers the calibrated output of the active channels, by applying each
// calibration to 0 and to the node's m_adcMax. Both limits start at 0, so zero is part of the
// result: outputs of 5 to 50 give 0..50, and a second channel with -100 to 20 widens that to
// -100..50. The node must not be null.
void CGraph::ComputeYRange()
{
    m_yMin = m_yMax = 0;
    const std::uint16_t mask = m_worker.channelMask();
    for (int c = 0; c < 16; ++c)
    {
        // Bit c of the mask stands for channel c; a mask of 0x0005 takes channels 0 and 2.
        if (!(mask & (1u << c)))
            continue;
        const SChannelCalibration& cal = m_node->m_channels.m_calibrations[c];
        const double lo = cal.Apply(0);
        const double hi = cal.Apply(m_node->m_adcMax);
        m_yMin = std::min(m_yMin, lo);
        m_yMax = std::max(m_yMax, hi);
    }
}

// Prepares the plot for a new stream when the worker asks for it. The stage is advanced before or
// between steps so that the number after the H in the error box tells how far the setup got. The
// node is used unchecked; StartStreaming and StartGroupStreaming do not start the worker without
// one.
long CGraph::OnSetupGraph()
{
    int stage = 0;
    try
    {
        ComputeYRange();
        stage = 1;
        // This has to come before SetYAutoScale below, which enables the Y zoom controls only if
        // the Auto box is enabled already.
        for (QWidget* w : std::initializer_list<QWidget*>{m_auto, m_yBox, m_ySpin, m_xBox, m_xSpin})
            w->setEnabled(true);
        stage = 6;
        m_graph->clearData();
        stage = 7;
        m_graph->setAutoScale(Axis::X, false);
        m_graph->setRange(Axis::X, 0, std::min(m_maxXWidth, 10000));
        stage = 11;
        // The width is read back from the plot, so m_xWidth matches the range really set: 10000,
        // or the history length when that is smaller.
        m_xWidth = static_cast<int>(m_graph->maximum(Axis::X) - m_graph->minimum(Axis::X));
        {
            // Without the block, valueChanged would run ApplyXWidth in the middle of the setup;
            // the text is written directly instead.
            const QSignalBlocker block(m_xSpin);
            m_xSpin->setValue(m_xWidth);
        }
        m_xBox->setEditText(QString::number(m_xWidth));
        stage = 12;
        // The view is set to the full range first, because SetYAutoScale then computes the
        // displayed zoom by comparing the two.
        m_graph->setRange(Axis::Y, m_yMin, m_yMax);
        stage = 15;
        // Auto scaling is remembered in the node's settings, so a new stream starts with the
        // choice last made for this node.
        SetYAutoScale(m_node->m_graphSettings.m_autoScale != 0);
        stage = 16;
        m_graph->setChartLength(static_cast<std::size_t>(m_maxXWidth));
        stage = 17;
        ShowCaptions();
    }
    catch (const std::exception&)
    {
        box(this, "Error while attempting to stream! Error code: H" + std::to_string(stage));
    }
    return 0;
}

long CGraph::OnGraphValues(std::unique_ptr<halvane::GraphMatrix> values)
{
    if (!values)
        return -1;
    int stage = 0;
    try
    {
        stage = 6;
        // Row 0 holds the X values and the rows after it the plots, so a batch with a single row
        // has nothing to draw.
        if (values->rows() > 1)
            m_graph->chartXY(*values);
        stage = 8;
        // The last column is the newest sample. A batch without columns leaves m_lastX as it was,
        // and the view stays in place.
        if (values->columns() > 0)
            m_lastX = values->at(0, values->columns() - 1);
        stage = 10;
        // The span is recomputed for each batch from the current m_xWidth, which is how a width
        // changed during a stream takes effect.
        const halvane::AxisSpan x = halvane::XRangeForWidth(m_xWidth, m_lastX);
        m_graph->setRange(Axis::X, x.min, x.max);
    }
    catch (const std::exception&)
    {
        box(this, "Error while attempting to stream! Error code: I" + std::to_string(stage));
        return -1;
    }
    return 0;
}

// ---- starting and stopping ------------------------------------------------------------------------------------------

void CGraph::StartStreaming()
{
    if (!m_node || !m_worker.canStart() || !m_worker.finished())
        return;
    int stage = 0;
    try
    {
        bool answered = false;
        stage = 3;
        if (m_node->OpenPorts() == 0)
        {
            stage = 4;
            if (m_node->VerifyBasestations(10) == 0)
            {
                // The object lives until the end of this block, so it covers the pings but not the
                // error logged after them.
                halvane::SuppressActionLog quiet;
                stage = 8;
                // The loop ends with the first ping that returns 0, so a node that answers at once
                // is pinged once.
                for (int i = 0; i < kPings && !answered; ++i)
                {
                    std::uint8_t reply[32] = {};
                    answered = m_node->Ping(reply, 0) == 0;
                }
            }
        }
        stage = 12;
        // The ports are closed whether or not the node answered, and before the worker starts.
        m_node->ClosePorts();
        if (!answered)
        {
            stage = 14;
            LogMessage(0, 1, "Error:Node is not responding");
            return;
        }
        stage = 17;
        FeatureSet* features = m_node->GetFeatureSet();
        // A node without a feature set is judged by its model type alone.
        if ((features && features->IsTemperatureFamily()) || RefusesStreamGraph(m_node->m_modelType))
        {
            stage = 18;
            box(this, "Streaming is not supported by this type of node.", "Streaming Not Supported");
            return;
        }
        stage = 22;
        // The bars change just before the worker starts, after the last check that can refuse the
        // stream, so a refused start leaves them untouched.
        setBars(kNodeBarStopOnly, 0, kStreamingBarSingle);
        m_worker.start();
    }
    catch (const std::exception&)
    {
        box(this, "Error while attempting to stream! Error code: D" + std::to_string(stage));
    }
}

// Used when the container starts a whole group. It keeps the guards of StartStreaming but neither
// pings the node nor checks its model, and passes the mask on to the worker.
void CGraph::StartGroupStreaming(std::uint16_t mask, bool fromAnalogButton)
{
    if (!m_node || !m_worker.canStart() || !m_worker.finished())
        return;
    setBars(kNodeBarStopOnly, 0, kStreamingBarGroup);
    m_worker.startGroup(mask, fromAnalogButton);
}

bool CGraph::StopStreaming(bool sendStopCommand)
{
    // This has to be read before the stop request, since after the join the worker is no longer
    // streaming.
    const bool wasStreaming = m_worker.streaming();
    m_worker.requestStop();
    // Each turn of the wait handles events for up to 5 ms, which keeps the window alive. Anything
    // can therefore run during this call, including code that changes the container's list of
    // graphs.
    m_worker.join([] { QCoreApplication::processEvents(QEventLoop::AllEvents, 5); });
    // A stream that ended by itself (a quiet line, a base station that no longer answers) left its node streaming,
    // which would keep the base station's line full: it gets the stop the user's Stop would have sent.
    const bool stopOwed = m_worker.takeStopOwed();
    // A stop is sent only if the caller wants one, there is a node, the stream was started here,
    // and it either ran until this call or ended owing a stop. A graph that never streamed thus
    // returns false.
    if (!sendStopCommand || !m_node || !m_worker.startedHere() || !(wasStreaming || stopOwed))
        return false;
    // A stream that ended on a base station that no longer answers: its stop waits for that base station only as
    // long as the stream did, instead of a stop window that waits for the user's Cancel.
    if (!wasStreaming && m_worker.endedOnSilentBase() && !m_worker.baseStationAnswers())
    {
        const CBasestation* base = m_node->m_pBasestation;
        LogMessage(0, 1,
                   "Node " + std::to_string(m_node->GetAddress()) + " was not sent its stop: the base station on com " +
                       std::to_string(base ? base->GetComPort() : 0) + " does not answer.");
        return false;
    }
    m_node->RunCommand(nullptr, kStopNode, 0, 0, 0, nullptr);
    return true;
}

// The container is told first so that it locks the frame's controls; the checks that follow may
// still refuse the start.
void CGraph::OnStartStream()
{
    postToContainer(WMU_NODE_STREAM_START);
    StartStreaming();
}

// The container does the stopping and unlocks the frame's controls afterwards. It stops all graphs
// that are streaming, not just the one whose menu was used.
void CGraph::OnStopStream()
{
    postToContainer(WMU_NODE_STREAM_STOP);
}

// Copies the file the worker wrote to a place the user chooses. A cancelled dialog leaves
// everything as it was.
void CGraph::SaveStream()
{
    if (!m_node)
        return;
    try
    {
        halvane::ChooseRequest request;
        request.parent = this;
        request.fileName = "Node " + std::to_string(m_node->GetAddress()) + " Stream.csv";
        request.defaultExtension = "csv";
        request.filter = "CSV Files (*.csv)|*.csv|Text Files (*.txt)|*.txt|All Files (*.*)|*.*||";
        const std::optional<std::string> target = halvane::ChooseSaveFile(request);
        if (!target)
            return;
        std::error_code ec;
        // The overload with an error code reports a failed copy, such as a missing source, through
        // ec instead of throwing, so the reason can be logged with the target.
        std::filesystem::copy_file(std::filesystem::path(StreamFolder()) / StreamFileName(), *target,
                                   std::filesystem::copy_options::overwrite_existing, ec);
        if (ec)
            LogMessage(0, 1, ec.message() + "  " + *target);
    }
    catch (const std::exception&)
    {
    }
}

// ---- axis controls --------------------------------------------------------------------------------------------------

halvane::AxisSpan CGraph::viewY() const
{
    return {m_graph->minimum(Axis::Y), m_graph->maximum(Axis::Y)};
}

// The one place that switches auto scaling: it keeps the node's setting, the plot, the check box
// and the zoom controls in step. Callers should not set the plot's Y auto scale by themselves.
void CGraph::SetYAutoScale(bool on)
{
    if (m_node)
        m_node->m_graphSettings.m_autoScale = on ? 1 : 0;
    m_graph->setAutoScale(Axis::Y, on);
    // The zoom can be edited only with auto scaling off and after setup has enabled the Auto box,
    // so before the first stream these stay disabled either way.
    m_yBox->setEnabled(!on && m_auto->isEnabled());
    m_ySpin->setEnabled(!on && m_auto->isEnabled());
    m_auto->setChecked(on);
    UpdateYZoomDisplay();
}

void CGraph::UpdateYZoomDisplay()
{
    if (m_graph->autoScale(Axis::Y))
    {
        m_yBox->setEditText("Auto");
        return;
    }
    // An unblocked setValue would run ApplyYZoom and so change the very view whose zoom is being
    // shown.
    const QSignalBlocker block(m_ySpin);
    const int percent = halvane::YZoomPercent(fullY(), viewY());
    m_ySpin->setValue(percent);
    // The text is taken back from the spin box, so both show the same number after clamping to
    // 100..80000.
    m_yBox->setEditText(QString::number(m_ySpin->value()));
}

// Turns the percentage in the spin box into a Y range around the present view. It does nothing
// under auto scaling, where the plot chooses its own range.
void CGraph::ApplyYZoom()
{
    if (m_graph->autoScale(Axis::Y))
        return;
    const halvane::AxisSpan y = halvane::YZoomRange(fullY(), viewY(), m_ySpin->value());
    m_graph->setRange(Axis::Y, y.min, y.max);
}

void CGraph::ApplyXWidth()
{
    m_xWidth = halvane::XWidthFromText(m_xBox->currentText().toStdString(), m_minXWidth, m_maxXWidth);
    // During a stream only the width is stored, and the next batch applies it in OnGraphValues.
    // Without a stream no batch will come, so the range is set here.
    if (!IsStreaming())
    {
        const halvane::AxisSpan x = halvane::XRangeForWidth(m_xWidth, m_lastX);
        m_graph->setRange(Axis::X, x.min, x.max);
    }
}

// Goes back to the widest X span and the full Y range, and ends the zoom or pan mode chosen from
// the menu.
void CGraph::ZoomOut()
{
    try
    {
        m_xWidth = m_maxXWidth;
        m_xBox->setEditText(QString::number(m_xWidth));
        if (!IsStreaming())
        {
            const halvane::AxisSpan x = halvane::XRangeForWidth(m_xWidth, m_lastX);
            m_graph->setRange(Axis::X, x.min, x.max);
            m_xBox->setEditText(QString::number(static_cast<int>(x.max - x.min)));
        }
        // The full Y range is skipped only while an auto-scaled stream runs, because the plot then
        // sets that range itself.
        if (!m_graph->autoScale(Axis::Y) || !IsStreaming())
            m_graph->setRange(Axis::Y, m_yMin, m_yMax);
        UpdateYZoomDisplay();
        m_menuMode = PanZoomMode::None;
        UpdateTrackMode();
    }
    catch (const std::exception&)
    {
    }
}

// The chosen mode stays in m_menuMode until Pan or Zoom Out replaces it; UpdateTrackMode combines
// it with the mode held by the keys.
void CGraph::EnterZoomMode()
{
    m_menuMode = PanZoomMode::Zoom;
    UpdateTrackMode();
}

void CGraph::EnterPanMode()
{
    m_menuMode = PanZoomMode::Pan;
    UpdateTrackMode();
}

void CGraph::wheelEvent(QWheelEvent* event)
{
    // The event's position is relative to this widget, while the plot area is compared in the
    // plot's own coordinates.
    const QPoint at = m_graph->mapFrom(this, event->position().toPoint());
    const QRect area = m_graph->plotArea();
    const double anchor =
        halvane::WheelAnchor(event->modifiers() & Qt::ControlModifier, at.y(), area.top(), area.height());
    if (!m_graph->autoScale(Axis::Y))
    {
        const halvane::AxisSpan y = halvane::WheelYRange(viewY(), fullY(), event->angleDelta().y(), anchor);
        m_graph->setRange(Axis::Y, y.min, y.max);
    }
    UpdateYZoomDisplay();
    // The event is accepted even when auto scaling ignores the wheel, so it does not go on to the
    // scroll area around the graphs.
    event->accept();
}

// Works out the mode held by the keys from the pointer's position, Space and Ctrl. The pointer and
// Ctrl are queried afresh, so moving the mouse over the plot is enough to correct the mode.
void CGraph::UpdateKeyMode()
{
    const bool inside = m_graph->rect().contains(m_graph->mapFromGlobal(QCursor::pos()));
    const bool control = QGuiApplication::queryKeyboardModifiers() & Qt::ControlModifier;
    m_keyMode = halvane::KeyMode(inside, m_spaceDown, control);
    UpdateTrackMode();
}

// Derives the tracking and the cursor from the whole present state rather than from what changed,
// so it can be called after any change to the modes, the stream or the button.
void CGraph::UpdateTrackMode()
{
    const bool leftDown = QGuiApplication::mouseButtons() & Qt::LeftButton;
    const halvane::TrackChoice choice = halvane::TrackFor(halvane::EffectiveMode(m_keyMode, m_menuMode), IsStreaming(),
                                                          m_graph->autoScale(Axis::Y), leftDown);
    m_graph->setTrackMode(choice.track);
    m_graph->setCursor(GraphCursorShape(choice.cursor));
}

void CGraph::OnGraphMouseUp(Qt::MouseButton button)
{
    if (button == Qt::RightButton)
    {
        QMenu menu(this);
        if (BuildContextMenu(menu))
            menu.exec(QCursor::pos());
        return;
    }
    // A drag may have changed the X span, so the width is taken over for later batches. It is cut
    // to a whole number and clamped: a span of 2500.7 gives 2500, one of 1.5 gives the minimum of
    // 2.
    m_xWidth =
        std::clamp(static_cast<int>(m_graph->maximum(Axis::X) - m_graph->minimum(Axis::X)), m_minXWidth, m_maxXWidth);
    UpdateYZoomDisplay();
    UpdateTrackMode();
}

bool CGraph::BuildContextMenu(QMenu& menu)
{
    if (!m_node)
        return false;
    const bool streaming = IsStreaming();
    // A graph whose node left the tree cannot start again, but what streams can still be stopped.
    if (streaming)
        menu.addAction("Stop Streaming", this, [this] { OnStopStream(); });
    else if (m_worker.canStart())
        menu.addAction("Start Stream", this, [this] { OnStartStream(); });
    QAction* save = menu.addAction("Save Stream", this, [this] { SaveStream(); });
    // Saving waits until the stream has ended, as the file is still being written before that.
    save->setEnabled(!streaming);
    menu.addSeparator();
    menu.addAction("Zoom In", this, [this] { EnterZoomMode(); });
    menu.addAction("Zoom Out", this, [this] { ZoomOut(); });
    menu.addSeparator();
    menu.addAction("Pan", this, [this] { EnterPanMode(); });
    menu.addSeparator();
    QAction* autoY = menu.addAction("Autoscale Y", this, [this] { SetYAutoScale(!m_graph->autoScale(Axis::Y)); });
    autoY->setCheckable(true);
    // The mark comes from the node's setting and the action flips the plot's state; SetYAutoScale
    // writes both, which keeps them equal.
    autoY->setChecked(m_node->m_graphSettings.m_autoScale != 0);
    menu.addSeparator();
    menu.addAction("Graph Properties", this, [this] { ShowProperties(); });
    menu.addAction("Show Key", this, [this] { ShowKey(); });
    return true;
}

void CGraph::ShowKey()
{
    ShowGraphKey(this, m_node);
}

void CGraph::ShowProperties()
{
    if (!m_node)
        return;
    CRealtimeGraphProperties dialog(m_node, this);
    // The captions are read from the node again only when the dialog was accepted.
    if (dialog.exec() == QDialog::Accepted)
        ShowCaptions();
}

void CGraph::ShowCaptions()
{
    if (!m_node)
        return;
    const SNodeGraphSettings& g = m_node->m_graphSettings;
    m_graph->setAxisCaption(Axis::X, QString::fromStdString(g.m_xLabel));
    m_graph->setAxisCaption(Axis::Y, QString::fromStdString(g.m_yLabel));
    // A node without a base station is shown with com 0.
    const int com = m_node->m_pBasestation ? m_node->m_pBasestation->GetComPort() : 0;
    m_graph->setCaption(QString::asprintf("%s       Com: %i   Node: %i   Frequency: %i", g.m_title.c_str(), com,
                                          m_node->GetAddress(), int(m_node->m_radioChannel)));
}
