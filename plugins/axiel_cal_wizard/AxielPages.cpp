#include "AxielPages.h"

#include <QComboBox>
#include <QEventLoop>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>
#include <thread>

#include "AxielHost.h"
#include "CNodeView.h"
#include "messages/QueuedCall.h"
#include "model/CBasestation.h"
#include "model/CNode.h"
#include "model/NodeLinkCheck.h"
#include "services/IProgress.h"
#include "services/PromptService.h"
#include "ui/CStaticColor.h"
#include "ui/GraphControl.h"
#include "ui/StatusText.h"
#include "ui/WizardText.h"

namespace axiel
{
namespace
{
using halvane::PageText;
using halvane::StatusLine;
constexpr int kHelpButton = 12326;
constexpr int kDataPlot = 1;
constexpr int kHighLine = 2;
constexpr int kLowLine = 3;

unsigned comOf(CNode* node)
{
    return node->m_pBasestation ? node->m_pBasestation->m_comPort : 0u;
}

void show(CStaticColor* line, const QString& text, unsigned colour, int weight)
{
    halvane::ShowStatusText(*line, text, halvane::ColorFromRef(colour), weight);
}

QPushButton* button(QWidget* parent, const char* text, int id)
{
    auto* b = new QPushButton(QString::fromUtf8(text), parent);
    b->setObjectName(QStringLiteral("button%1").arg(id));
    b->setAutoDefault(false);
    return b;
}

// COLORREF (red in the low byte) of an RGB value.
QColor fromRgb(unsigned rgb)
{
    return QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}
} // namespace

CAxielWizard::CAxielWizard(QWidget* parent) : CNewWizDialog(131, parent, 472, 329)
{
    setWindowTitle(QStringLiteral("Varnell Axiel Calibration Wizard"));
}

bool CAxielWizard::OnInitDialog()
{
    SetPlaceholderID(18000);
    return CNewWizDialog::OnInitDialog();
}

// ---- start ----------------------------------------------------------------------------------------------------------

CStart::CStart(CNode* node, QWidget* parent) : CNewWizPage(kPageStart, parent), m_node(node) {}

bool CStart::OnInitDialog()
{
    CNewWizPage::OnInitDialog();
    QWidget* c = Content();
    auto* layout = new QVBoxLayout(c);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->addWidget(halvane::PageHeading(c, QStringLiteral("Welcome to the Varnell Axiel Calibration Wizard")));
    layout->addWidget(PageText(c, QStringLiteral("Please select the Test Settings button to verify the node's "
                                                 "existence before continuing.")));
    auto* grid = new QGridLayout;
    grid->addWidget(PageText(c, QStringLiteral("Com:")), 0, 0);
    m_com = PageText(c, QString(), "static16004");
    grid->addWidget(m_com, 0, 1);
    grid->addWidget(PageText(c, QStringLiteral("Node:")), 1, 0);
    m_address = PageText(c, QString(), "static16005");
    grid->addWidget(m_address, 1, 1);
    grid->setColumnStretch(2, 1);
    layout->addLayout(grid);
    m_test = button(c, "Test Settings", 1037);
    layout->addWidget(m_test, 0, Qt::AlignLeft);
    m_status = StatusLine(c, "status1038");
    layout->addWidget(m_status);
    layout->addStretch(1);
    m_prompt = StatusLine(c, "status1007");
    m_prompt->setText(QStringLiteral("To continue, click Next."));
    layout->addWidget(m_prompt);
    QObject::connect(m_test, &QPushButton::clicked, m_test, [this] { OnTestSettings(); });
    return true;
}

void CStart::OnSetActive()
{
    Wizard()->EnableNext(false);
    m_com->setText(QString::number(comOf(m_node)));
    m_address->setText(QString::number(m_node->GetAddress()));
    show(m_prompt, QStringLiteral("Click the test button to verify the computer/node link"), kColorProgress, 0);
}

void CStart::OnTestSettings()
{
    const int r = halvane::TestNodeLink(m_node, [this](const char* text)
                                        { show(m_status, QString::fromUtf8(text), kColorProgress, 0); });
    if (r != 0)
    {
        show(m_status, QString::fromStdString(Context().ErrorText(r)), kColorFailure, kWeightHeavy);
        Wizard()->EnableNext(false);
        show(m_prompt, QStringLiteral("Click the test button to verify the computer/node link"), kColorProgress, 0);
        return;
    }
    show(m_status, QStringLiteral("Node settings sucessfully tested."), kColorSuccess, kWeightHeavy);
    Wizard()->EnableNext(true);
    show(m_prompt, QString(), kColorProgress, 0);
    show(m_prompt, QStringLiteral("To continue, click Next"), kColorSuccess, kWeightHeavy);
}

// ---- calibration ----------------------------------------------------------------------------------------------------

// The run's reports, carried to the page on the user-interface thread in the order they were made.
class PageSink : public RunSink
{
  public:
    explicit PageSink(CCalibrate* page) : m_page(page), m_target(page->Window()) {}
    void Status(const std::string& text, unsigned colour, int weight) override
    {
        post([p = m_page, t = QString::fromStdString(text), colour, weight] { show(p->m_status, t, colour, weight); });
    }
    void Prompt(const std::string& text, unsigned colour, int weight) override
    {
        post([p = m_page, t = QString::fromStdString(text), colour, weight] { show(p->m_prompt, t, colour, weight); });
    }
    void EnableNext(bool enable) override
    {
        post([p = m_page, enable] { p->Wizard()->EnableNext(enable); });
    }
    void ClearChart() override
    {
        post(
            [p = m_page]
            {
                p->m_graph->clearData();
                p->m_charted = 0;
            });
    }
    void ChartColour(unsigned rgb) override
    {
        post([p = m_page, rgb] { p->m_graph->setPlotColor(kDataPlot, fromRgb(rgb)); });
    }
    void Batch(std::vector<float> values) override
    {
        post(
            [p = m_page, v = std::move(values)]
            {
                std::vector<double> x(v.size()), y(v.begin(), v.end());
                for (std::size_t i = 0; i < v.size(); ++i)
                    x[i] = p->m_charted + static_cast<double>(i);
                p->m_charted += static_cast<int>(v.size());
                p->m_graph->appendPoints(kDataPlot, x.data(), y.data(), x.size());
            });
    }

  private:
    template <class F> void post(F&& f)
    {
        halvane::QueueCall(m_target, std::forward<F>(f));
    }
    CCalibrate* m_page;
    QWidget* m_target;
};

CCalibrate::CCalibrate(CNode* node, unsigned short channel, QWidget* parent)
    : CNewWizPage(kPageCalibrate, parent), m_node(node), m_channel(channel), m_fixed(channel >= 1 && channel <= 3)
{
}

bool CCalibrate::OnInitDialog()
{
    CNewWizPage::OnInitDialog();
    QWidget* c = Content();
    auto* layout = new QVBoxLayout(c);
    layout->setContentsMargins(10, 10, 10, 10);

    auto* top = new QHBoxLayout;
    m_view = new CNodeView(c);
    m_view->setMinimumSize(220, 170);
    top->addWidget(m_view, 1);
    auto* side = new QGridLayout;
    side->addWidget(PageText(c, QStringLiteral("Channel to Calibrate:")), 0, 0);
    m_channels = new QComboBox(c);
    m_channels->setObjectName(QStringLiteral("combo1021"));
    side->addWidget(m_channels, 0, 1);
    side->addWidget(PageText(c, QStringLiteral("Com:")), 1, 0);
    m_com = PageText(c, QString(), "static16004");
    side->addWidget(m_com, 1, 1);
    side->addWidget(PageText(c, QStringLiteral("Node:")), 2, 0);
    m_address = PageText(c, QString(), "static16005");
    side->addWidget(m_address, 2, 1);
    side->addWidget(PageText(c, QStringLiteral("Turn the node as the model turns, so that the axis points up and "
                                               "then down, while the calibration runs.")),
                    3, 0, 1, 2);
    side->setRowStretch(4, 1);
    top->addLayout(side);
    layout->addLayout(top, 3);

    m_graph = new halvane::GraphControl(c);
    m_graph->setObjectName(QStringLiteral("graph1005"));
    m_graph->setPlotCount(3);
    m_graph->setPlotColor(kHighLine, QColor(120, 120, 120));
    m_graph->setPlotColor(kLowLine, QColor(120, 120, 120));
    m_graph->setMinimumHeight(140);
    layout->addWidget(m_graph, 3);

    auto* controls = new QGridLayout;
    m_calibrate = button(c, "Calibrate", 1003);
    m_stop = button(c, "Stop", 1004);
    m_accept = button(c, "Accept", 1006);
    controls->addWidget(m_calibrate, 0, 0);
    controls->addWidget(m_stop, 0, 1);
    controls->addWidget(m_accept, 0, 2);
    m_lowLabel = PageText(c, QStringLiteral("Low Bit:"), "static1009");
    m_highLabel = PageText(c, QStringLiteral("High Bit:"), "static1010");
    m_low = new QSpinBox(c);
    m_low->setObjectName(QStringLiteral("edit1013"));
    m_high = new QSpinBox(c);
    m_high->setObjectName(QStringLiteral("edit1011"));
    for (QSpinBox* s : {m_low, m_high})
        s->setRange(0, kLevelLimit);
    controls->addWidget(m_lowLabel, 0, 3);
    controls->addWidget(m_low, 0, 4);
    controls->addWidget(m_highLabel, 0, 5);
    controls->addWidget(m_high, 0, 6);
    controls->addWidget(PageText(c, QStringLiteral("Slope:")), 1, 3);
    m_slopeText = PageText(c, QString(), "static1016");
    controls->addWidget(m_slopeText, 1, 4);
    controls->addWidget(PageText(c, QStringLiteral("Offset:")), 1, 5);
    m_offsetText = PageText(c, QString(), "static1017");
    controls->addWidget(m_offsetText, 1, 6);
    layout->addLayout(controls);
    m_status = StatusLine(c, "status1008");
    layout->addWidget(m_status);
    m_prompt = StatusLine(c, "status16001");
    m_prompt->setText(QStringLiteral("To continue, click Next."));
    layout->addWidget(m_prompt);

    if (m_fixed)
    {
        // Calibrate and Stop share the row that Accept leaves.
        m_accept->hide();
        controls->removeWidget(m_accept);
        controls->removeWidget(m_stop);
        controls->addWidget(m_stop, 0, 1, 1, 2);
        for (int id : std::initializer_list<int>{CNewWizDialog::ID_WIZBACK, CNewWizDialog::ID_WIZNEXT})
            if (QPushButton* b = Wizard()->Button(id))
                b->hide();
        if (QPushButton* finish = Wizard()->Button(CNewWizDialog::ID_WIZFINISH))
            finish->setText(QStringLiteral("OK"));
        sheetButton(CNewWizDialog::IDCANCEL, true);
    }

    m_timer = new QTimer(Window());
    m_timer->setInterval(100);
    QObject::connect(m_timer, &QTimer::timeout, m_view, [this] { m_view->DrawFrame(); });
    m_timer->start();
    m_channels->addItems({QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")});
    if (m_fixed)
    {
        m_channels->setCurrentIndex(m_channel - 1);
        m_channels->setEnabled(false);
    }
    else
    {
        m_channels->setCurrentIndex(0);
        m_channel = 1;
    }
    m_view->SetView(m_channel == 1 ? 0 : 1);
    m_graph->setAxisCaption(halvane::GraphControl::Axis::X, QStringLiteral("Sweep Number"));
    m_graph->setAutoScale(halvane::GraphControl::Axis::X, false);
    m_graph->setRange(halvane::GraphControl::Axis::X, 0, kRunSweeps);
    m_graph->setAxisCaption(halvane::GraphControl::Axis::Y, QStringLiteral("Sweep Value"));
    m_graph->setAutoScale(halvane::GraphControl::Axis::Y, false);
    m_graph->setRange(halvane::GraphControl::Axis::Y, 0, kLevelLimit);
    for (auto axis : {halvane::GraphControl::Axis::X, halvane::GraphControl::Axis::Y})
        m_graph->setTickColor(axis, QColor(45, 45, 45));
    m_graph->setBackgroundColors(Qt::white, QColor(242, 242, 242));
    m_graph->setChartLength(kRunSweeps);

    QObject::connect(m_channels, &QComboBox::currentIndexChanged, m_channels, [this](int i) { chooseChannel(i); });
    QObject::connect(m_calibrate, &QPushButton::clicked, m_calibrate, [this] { OnCalibrate(); });
    QObject::connect(m_stop, &QPushButton::clicked, m_stop, [this] { OnStop(); });
    QObject::connect(m_accept, &QPushButton::clicked, m_accept, [this] { OnAccept(); });
    for (QSpinBox* s : {m_low, m_high})
    {
        QObject::connect(s, &QSpinBox::valueChanged, s, [this] { levelsChanged(); });
        QObject::connect(s, &QSpinBox::editingFinished, s, [this] { DrawLevelLines(); });
    }
    m_view->DrawFrame();
    return true;
}

void CCalibrate::sheetButton(int id, bool enable)
{
    if (QPushButton* b = Wizard() ? Wizard()->Button(id) : nullptr)
        b->setEnabled(enable);
}

void CCalibrate::enableLevels(bool enable)
{
    for (QWidget* w : {static_cast<QWidget*>(m_lowLabel), static_cast<QWidget*>(m_highLabel),
                       static_cast<QWidget*>(m_low), static_cast<QWidget*>(m_high)})
        w->setEnabled(enable);
}

void CCalibrate::OnSetActive()
{
    Wizard()->EnableNext(false);
    if (!m_fixed)
        sheetButton(CNewWizDialog::IDCANCEL, false);
    m_accept->setEnabled(false);
    m_stop->setEnabled(false);
    enableLevels(false);
    m_com->setText(QString::number(comOf(m_node)));
    m_address->setText(QString::number(m_node->GetAddress()));
    show(m_prompt, QStringLiteral(" "), kColorProgress, 0);
    m_view->SetProjection(Window()->width(), Window()->height());
}

void CCalibrate::chooseChannel(int index)
{
    if (index < 0)
        return;
    m_channel = static_cast<unsigned short>(index + 1);
    m_view->SetView(index == 0 ? 0 : 1);
    // Levels of another axis are no calibration of this one.
    m_cleanRun = false;
    m_accept->setEnabled(false);
}

void CCalibrate::ComputeCoefficients()
{
    const Coefficients c = axiel::ComputeCoefficients(highest, lowest);
    slope = c.slope;
    offset = c.offset;
    m_slopeText->setText(QString::fromStdString(FormatFloat(slope)));
    m_offsetText->setText(QString::fromStdString(FormatFloat(offset)));
}

void CCalibrate::levelsChanged()
{
    lowest = m_low->value();
    highest = m_high->value();
    ComputeCoefficients();
    DrawLevelLines();
    if (!m_running.load())
        m_accept->setEnabled(Usable());
}

void CCalibrate::DrawLevelLines()
{
    for (const auto& [plot, level] : {std::pair{kHighLine, highest}, std::pair{kLowLine, lowest}})
    {
        const double x[] = {0, static_cast<double>(kRunSweeps)};
        const double y[] = {static_cast<double>(level), static_cast<double>(level)};
        m_graph->clearPlot(plot);
        m_graph->appendPoints(plot, x, y, 2);
    }
}

void CCalibrate::OnCalibrate()
{
    m_running.store(true);
    for (int id : std::initializer_list<int>{CNewWizDialog::ID_WIZFINISH, CNewWizDialog::ID_WIZBACK, kHelpButton,
                                             CNewWizDialog::IDCANCEL})
        sheetButton(id, false);
    m_accept->setEnabled(false);
    m_channels->setEnabled(false);
    m_stop->setEnabled(true);
    m_calibrate->setEnabled(false);
    enableLevels(false);
    m_cleanRun = false;

    // The worker reports through posted calls; the page keeps handling events (the model turns, the lines change)
    // until the worker's last post ends the loop.
    PageSink sink(this);
    AxisCalibrationRun run(m_node, m_channel, PluginSavedSettings(), sink, m_running);
    int code = kRunLinkFailed;
    QEventLoop loop;
    std::thread worker(
        [&]
        {
            code = run.Run();
            halvane::QueueCall(&loop, [&loop] { loop.quit(); });
        });
    loop.exec();
    worker.join();
    m_running.store(false);

    if (code < kRunLinkFailed)
    {
        halvane::Prompt(Window(),
                        "You appear to have exited the calibration earlier requiring the node's original "
                        "configurations to be reapplied.\nPlease wait for the node to finish streaming, then, click "
                        "OK for Halvane to reapply these settings.",
                        "Information", halvane::PromptButtons::Ok, halvane::PromptIcon::Error);
        while (!ReapplySettings(m_node, PluginSavedSettings()) &&
               halvane::Prompt(Window(), "Resetting the node appears to have failed.  Try Again?", "Error",
                               halvane::PromptButtons::YesNo, halvane::PromptIcon::Error) == halvane::PromptAnswer::Yes)
        {
        }
    }
    m_cleanRun = code == kRunDone;
    if (code != kRunLinkFailed)
    {
        highest = run.highest;
        lowest = run.lowest;
        const QSignalBlocker blockLow(m_low), blockHigh(m_high);
        m_low->setValue(lowest);
        m_high->setValue(highest);
        levelsChanged();
    }
    m_stop->setEnabled(false);
    m_calibrate->setEnabled(true);
    enableLevels(true);
    if (!m_fixed)
        m_channels->setEnabled(true);
    for (int id : std::initializer_list<int>{CNewWizDialog::ID_WIZFINISH, CNewWizDialog::ID_WIZBACK, kHelpButton})
        sheetButton(id, true);
    if (m_fixed)
        sheetButton(CNewWizDialog::IDCANCEL, true);
    m_accept->setEnabled(!m_fixed && Usable());
}

void CCalibrate::OnAccept()
{
    // Only what a clean run found, with a span and finite coefficients, goes to the node.
    if (!Usable())
        return;
    const QString question = QString::asprintf("Calibration values will now be written to the node.\nAny previous "
                                               "values for channel %i will be erased.\nDo you want to continue?",
                                               m_channel);
    if (halvane::Prompt(Window(), question.toStdString(), "Question", halvane::PromptButtons::YesNo,
                        halvane::PromptIcon::Question) != halvane::PromptAnswer::Yes)
        return;
    const halvane::CalibrationWrite result = halvane::WriteCalibrationBlockShown(
        Wizard(), "Saving channel action", m_node, m_channel, kAxielActionWord, slope, offset);
    if (result == halvane::CalibrationWrite::Failed)
    {
        show(m_prompt, QString::asprintf("Calculations for channel %i were not written to the node.", m_channel),
             kColorFailure, kWeightHeavy);
        return;
    }
    show(m_prompt, QString::asprintf("Calculations for channel %i accepted.", m_channel), kColorProgress, 0);
}
} // namespace axiel
