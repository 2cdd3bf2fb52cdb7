#include "WizardSimFixture.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimer>
#include <filesystem>
#include <optional>
#include <set>

#include "CalibrationCache.h"
#include "CStrainConfig.h"
#include "CalibrationGraphs.h"
#include "TensoraOps.h"
#include "ui/CStaticColor.h"
#include "ui/GraphControl.h"

using namespace tensora;
using namespace tensoratest;
using halvane::PromptAnswer;

namespace
{

class WizardEndToEnd : public WizardSimFixture
{
};

TEST_F(WizardEndToEnd, TheFullWizardWritesTheChannelsCalibrationAndVerifiesIt)
{
    FullWizard w(node.get(), 255, nullptr);
    w.sheet->OnInitDialog();
    CNewWizDialog& sheet = *w.sheet;
    ASSERT_FALSE(sheet.Button(CNewWizDialog::ID_WIZNEXT)->isEnabled());

    // The link test, then on.
    w.start.OnTestSettings();
    EXPECT_EQ(w.start.Status()->text(), "Node settings sucessfully tested.");
    ASSERT_TRUE(sheet.Button(CNewWizDialog::ID_WIZNEXT)->isEnabled());
    sheet.OnNext();
    ASSERT_EQ(sheet.GetActiveIndex(), 1);

    // Auto-balance: three commands for channel 1 with the target 2048, after which the bridge sits there. The
    // commands wait for no answer, and the pauses between them are instant here: each write waits until the
    // simulator has it, as on a line of real speed.
    {
        pellumtest::DeliveredWrites delivered(base->m_comm, *simulator);
        w.balance.OnAutoBalance();
    }
    EXPECT_EQ(w.balance.Status()->text(), "Auto-balance completed successfully");
    ASSERT_TRUE(simulator->waitUntil([&] { return simNode->autoBalances().size() == 3; }, 2000ms));
    for (const auto& b : simNode->autoBalances())
        EXPECT_EQ(b, (std::array<std::uint8_t, 3>{1, 0x08, 0x00}));
    sheet.OnNext();
    sheet.OnNext(); // the node's own shunt
    ASSERT_EQ(sheet.GetPage(sheet.GetActiveIndex()), &w.shunt);
    EXPECT_EQ(w.shunt.SimulatedStrainText()->text(), "500.00");

    // Calibrate: the run charts the stream and finds both levels; Accept takes them.
    whenModal<CShuntCalibrationGraph>(
        [](CShuntCalibrationGraph* graph)
        {
            graph->OnCalibrate();
            EXPECT_GT(graph->Graph()->plotData(CalibrationGraphDialog::kDataPlot).size(), 0u);
            EXPECT_EQ(graph->StatusLine()->text(), "To accept calibration, click Accept");
            EXPECT_TRUE(graph->BaselineEdit()->isEnabled());
            // The window as the user sees it: the waveform and both level lines inside the plot area.
            QCoreApplication::processEvents();
            const QImage shot = graph->grab().toImage();
            std::filesystem::create_directories(HALVANE_TEST_OUTPUT_DIR);
            shot.save(QString(HALVANE_TEST_OUTPUT_DIR) + "/tensora-shunt-calibration.png");
            const QRect area = graph->Graph()->plotArea().translated(graph->Graph()->mapTo(graph, QPoint(0, 0)));
            std::set<QRgb> seen;
            for (int y = area.top() + 1; y < area.bottom(); ++y)
                for (int x = area.left() + 1; x < area.right(); ++x)
                    seen.insert(shot.pixelColor(x, y).rgb() & 0xFFFFFF);
            for (int plot : {1, 2, 3})
                EXPECT_TRUE(seen.count(graph->Graph()->plotColor(plot).rgb() & 0xFFFFFF)) << "plot " << plot;
            graph->OnAccept();
        });
    w.shunt.OnCalibrate();
    ASSERT_TRUE(w.shunt.Calibrated());
    EXPECT_EQ(w.shunt.baseline, 2048);
    EXPECT_EQ(w.shunt.shunted, 2048 + 300);
    EXPECT_NEAR(w.shunt.slope, 500.0 / 300.0, 1e-4);
    EXPECT_NEAR(w.shunt.offset, -500.0 / 300.0 * 2048, 1e-1);
    EXPECT_EQ(w.shunt.SlopeLine()->text(), "1.66667 µ-strain/bit");
    // The run put the node's settings back.
    EXPECT_EQ(simNode->eepromWord(12), kMask);
    EXPECT_EQ(simNode->eepromWord(56), 0);

    // Another shunt resistor changes the simulated strain and the result shown at once.
    const QString slopeBefore = w.shunt.SlopeLine()->text();
    w.shunt.ShuntResistanceList()->setCurrentIndex(0);
    emit w.shunt.ShuntResistanceList()->activated(0);
    EXPECT_EQ(w.shunt.SimulatedStrainText()->text(), "1243.78");
    EXPECT_NE(w.shunt.SlopeLine()->text(), slopeBefore);
    w.shunt.ShuntResistanceList()->setCurrentIndex(1);
    emit w.shunt.ShuntResistanceList()->activated(1);
    EXPECT_EQ(w.shunt.SlopeLine()->text(), slopeBefore);

    // Next writes the block after asking, each word verified.
    prompts.expect("Calibration values will now be written to the node.\nAny previous values for channel 1",
                   PromptAnswer::Yes);
    ASSERT_TRUE(sheet.Button(CNewWizDialog::ID_WIZNEXT)->isEnabled());
    sheet.OnNext();
    ASSERT_EQ(sheet.GetPage(sheet.GetActiveIndex()), &w.complete);
    EXPECT_EQ(simNode->eepromWord(150), 1027);
    EXPECT_FLOAT_EQ(nodeFloat(152), w.shunt.slope);
    EXPECT_FLOAT_EQ(nodeFloat(156), w.shunt.offset);
    const auto reads = simNode->eepromReads();
    for (int location : {150, 152, 154, 156, 158})
        EXPECT_NE(std::find(reads.begin(), reads.end(), location), reads.end()) << location << " was not read back";
    EXPECT_EQ(progress.windows().back()->options.title, "Saving channel action");

    // The host converts with it, and the completion page shows it.
    const SChannelCalibration& record = node->m_channels.m_calibrations[0];
    EXPECT_EQ(record.equation, 4);
    EXPECT_FLOAT_EQ(record.slope, w.shunt.slope);
    EXPECT_FLOAT_EQ(record.offset, w.shunt.offset);
    EXPECT_EQ(node->m_channels.m_names[0], "Strain");
    EXPECT_EQ(w.complete.SlopeText()->text(), "1.67 µ-strains/bit");
    EXPECT_EQ(w.complete.OffsetText()->text(), "-3413.33 µ-strain");
    EXPECT_TRUE(sheet.Button(CNewWizDialog::ID_WIZFINISH)->isEnabled());
    sheet.OnFinish();
    EXPECT_EQ(sheet.result(), CNewWizDialog::ID_WIZFINISH);
    EXPECT_EQ(prompts.pending(), 0u);
}

TEST_F(WizardEndToEnd, NoToTheQuestionKeepsThePageAndWritesNothing)
{
    FullWizard w(node.get(), 255, nullptr);
    w.sheet->OnInitDialog();
    CNewWizDialog& sheet = *w.sheet;
    w.start.OnTestSettings();
    sheet.OnNext();
    sheet.OnNext();
    sheet.OnNext();
    ASSERT_EQ(sheet.GetPage(sheet.GetActiveIndex()), &w.shunt);
    whenModal<CShuntCalibrationGraph>(
        [](CShuntCalibrationGraph* graph)
        {
            graph->OnCalibrate();
            graph->OnAccept();
        });
    w.shunt.OnCalibrate();
    ASSERT_TRUE(w.shunt.Calibrated());
    const SChannelCalibration before = node->m_channels.m_calibrations[0];
    prompts.expect("Calibration values will now be written to the node.\nAny previous values for channel 1 will be "
                   "erased.\nDo you want to continue?",
                   PromptAnswer::No);
    sheet.OnNext();
    EXPECT_EQ(sheet.GetPage(sheet.GetActiveIndex()), &w.shunt);
    ASSERT_EQ(prompts.asked().size(), 1u);
    EXPECT_EQ(prompts.asked()[0].title, "Question");
    EXPECT_EQ(prompts.asked()[0].icon, halvane::PromptIcon::Question);
    for (int location : {150, 152, 154, 156, 158})
        EXPECT_EQ(simNode->eepromWord(location), 0xFFFF) << location;
    EXPECT_EQ(node->m_channels.m_calibrations[0].equation, before.equation);
    EXPECT_EQ(node->m_channels.m_calibrations[0].slope, before.slope);
    EXPECT_TRUE(sheet.Button(CNewWizDialog::ID_WIZNEXT)->isEnabled()) << "the user may still write it";
}

TEST_F(WizardEndToEnd, TheReducedWizardHandsBackItsResultAndWritesNoCalibration)
{
    simNode->setEepromWord(128, 7);
    simNode->setEepromWord(26, 1234);
    ReducedWizard w(node.get(), 0, 1000, 500, nullptr);
    w.sheet->OnInitDialog();
    w.sheet->OnNext();
    ASSERT_EQ(w.sheet->GetPage(w.sheet->GetActiveIndex()), &w.shunt);
    EXPECT_FALSE(w.sheet->Button(CNewWizDialog::ID_WIZFINISH)->isEnabled());
    whenModal<CShuntCalibrationGraph>(
        [](CShuntCalibrationGraph* graph)
        {
            graph->OnCalibrate();
            graph->OnAccept();
        });
    w.shunt.OnCalibrate();
    ASSERT_TRUE(w.shunt.Calibrated());
    EXPECT_TRUE(w.sheet->Button(CNewWizDialog::ID_WIZFINISH)->isEnabled());
    EXPECT_FALSE(w.sheet->Button(CNewWizDialog::ID_WIZNEXT)->isEnabled());
    EXPECT_EQ(w.shunt.Status()->text(), "Click Finish to exit the wizard.");
    w.sheet->OnFinish();
    float slope = 0, offset = 0;
    EXPECT_EQ(w.Result(w.sheet->result(), &slope, &offset), CNewWizDialog::IDOK);
    EXPECT_FLOAT_EQ(slope, 500.0f / 300.0f);
    EXPECT_NEAR(offset, -500.0 / 300.0 * 1700, 1e-1);
    // The node's block is untouched; the gain and offset the run wrote are back.
    EXPECT_EQ(simNode->eepromWord(150), 0xFFFF);
    EXPECT_EQ(simNode->eepromWord(128), 7);
    EXPECT_EQ(simNode->eepromWord(26), 1234);
    const auto reads = simNode->eepromReads();
    EXPECT_NE(std::find(reads.begin(), reads.end(), 128), reads.end()) << "gain saved before the run";
}

TEST_F(WizardEndToEnd, BridgeValuesThatSimulateNoFiniteStrainGiveNoCalibration)
{
    ReducedWizard w(node.get(), 0, 1000, 500, nullptr);
    w.sheet->OnInitDialog();
    w.sheet->OnNext();
    w.shunt.GaugesList()->setEditText("0");
    emit w.shunt.GaugesList()->lineEdit()->textEdited("0");
    whenModal<CShuntCalibrationGraph>(
        [](CShuntCalibrationGraph* graph)
        {
            graph->OnCalibrate();
            graph->OnAccept();
        });
    w.shunt.OnCalibrate();
    EXPECT_FALSE(w.shunt.Calibrated());
    EXPECT_EQ(w.shunt.Status()->DrawnTextColor(), QColor(200, 0, 0));
    EXPECT_TRUE(w.shunt.Status()->text().startsWith("No calibration"));
    EXPECT_FALSE(w.sheet->Button(CNewWizDialog::ID_WIZFINISH)->isEnabled());
    EXPECT_FALSE(w.sheet->Button(CNewWizDialog::ID_WIZNEXT)->isEnabled());
}

TEST_F(WizardEndToEnd, WhileTheShuntRunStreamsTheNodeMeasuresTheChannelAloneWithTheGainAskedFor)
{
    struct Case
    {
        const char* name;
        int channel;
        bool apply;
        int gainAt, offsetAt;
        std::uint16_t mask, gainWhileStreaming, offsetWhileStreaming;
    } cases[] = {
        // Gain 1000 is amplifier code 206 on this model.
        {"channel 1 with the gain and offset asked for", 0, true, 128, 26, 0x01, 206, 500},
        {"channel 2 keeps its own gain and offset", 1, false, 130, 28, 0x02, 7, 1234},
    };
    prompts.answerOthersWith(PromptAnswer::Ok);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        simNode->setEepromWord(12, kMask);
        simNode->setEepromWord(c.gainAt, 7);
        simNode->setEepromWord(c.offsetAt, 1234);
        ShuntRunSettings s;
        s.channel = c.channel;
        s.hardwareGain = 1000;
        s.hardwareOffset = 500;
        s.hasGainAndOffset = true;
        s.applyGainAndOffset = c.apply;
        CShuntCalibrationGraph graph(node.get(), s, nullptr);
        std::optional<std::array<std::uint16_t, 4>> streaming;
        QTimer watcher;
        QObject::connect(&watcher, &QTimer::timeout,
                         [&]
                         {
                             if (!streaming && graph.Graph()->plotData(CalibrationGraphDialog::kDataPlot).size() > 0)
                                 streaming = {simNode->eepromWord(12), simNode->eepromWord(56),
                                              simNode->eepromWord(c.gainAt), simNode->eepromWord(c.offsetAt)};
                         });
        watcher.start(1);
        graph.OnCalibrate();
        watcher.stop();
        ASSERT_TRUE(streaming);
        EXPECT_EQ(*streaming, (std::array<std::uint16_t, 4>{c.mask, std::uint16_t(c.channel + 1), c.gainWhileStreaming,
                                                            c.offsetWhileStreaming}));
        EXPECT_EQ(graph.StatusLine()->text(), "To accept calibration, click Accept");
        EXPECT_EQ(simNode->eepromWord(12), kMask);
        EXPECT_EQ(simNode->eepromWord(56), 0);
        EXPECT_EQ(simNode->eepromWord(c.gainAt), 7);
        EXPECT_EQ(simNode->eepromWord(c.offsetAt), 1234);
    }
}

TEST_F(WizardEndToEnd, AStopInTheMiddlePutsBackEverySettingTheRunChanged)
{
    // A node with a hardware gain and offset; the stream runs until the node has sent 40 sets.
    simNode->setEepromWord(16, 40);
    simNode->setEepromWord(128, 7);
    simNode->setEepromWord(26, 1234);
    ShuntRunSettings s;
    s.channel = 0;
    s.hardwareGain = 1000;
    s.hardwareOffset = 500;
    s.hasGainAndOffset = true;
    s.applyGainAndOffset = true;
    CShuntCalibrationGraph graph(node.get(), s, nullptr);
    // Stop once the chart has its first points: the run ends at once, with the shunt on.
    QTimer stopper;
    QObject::connect(&stopper, &QTimer::timeout,
                     [&]
                     {
                         if (graph.Graph()->plotData(CalibrationGraphDialog::kDataPlot).size() > 0)
                             graph.OnStop();
                     });
    stopper.start(5);
    prompts.expect("You appear to have exited the calibration early", PromptAnswer::Ok);
    // The node still streams for a while; the reapply is tried until it gets through.
    prompts.answerOthersWith(PromptAnswer::Yes);
    graph.OnCalibrate();
    stopper.stop();
    EXPECT_TRUE(graph.Journal().Clean());
    EXPECT_EQ(simNode->eepromWord(12), kMask);
    EXPECT_EQ(simNode->eepromWord(56), 0);
    EXPECT_EQ(simNode->eepromWord(128), 7);
    EXPECT_EQ(simNode->eepromWord(26), 1234);
}

TEST_F(WizardEndToEnd, AStopBeforeTheFirstSweepsWarnsAboutTheLevelsThoughTheRestoreFails)
{
    // A converter so wide that the levels a stream without sweeps leaves (65535 and 0) are a small step in it.
    node->m_adcMax = 4000000;
    ShuntRunSettings s;
    s.channel = 0;
    CShuntCalibrationGraph graph(node.get(), s, nullptr);
    // Stop while the run waits before its first read: the loop never runs, the levels are found from nothing, and
    // the first restore write finds the run stopped.
    QTimer stopper;
    QObject::connect(&stopper, &QTimer::timeout,
                     [&]
                     {
                         if (graph.StatusLine()->text() == "Streaming node")
                             graph.OnStop();
                     });
    stopper.start(1);
    prompts.expect("Warning: The magnitude of the measured shunt calibration", PromptAnswer::Ok);
    prompts.expect("You appear to have exited the calibration early", PromptAnswer::Ok);
    prompts.answerOthersWith(PromptAnswer::Yes);
    graph.OnCalibrate();
    stopper.stop();
    ASSERT_GE(prompts.asked().size(), 2u);
    EXPECT_EQ(prompts.asked()[0].title, "Small Shunt Warning");
    EXPECT_EQ(prompts.asked()[0].icon, halvane::PromptIcon::Warning);
    EXPECT_EQ(prompts.pending(), 0u);
    EXPECT_EQ(simNode->eepromWord(56), 0) << "the reapply turned the shunt off";
}

TEST_F(WizardEndToEnd, AStopInTheExternalRunPutsTheNodesSettingsBack)
{
    simNode->setEepromWord(56, 1);
    simNode->setEepromWord(16, 40);
    simNode->setEepromWord(100, 1);
    simNode->setEepromWord(128, 7);
    simNode->setEepromWord(26, 1234);
    ShuntRunSettings s;
    s.hardwareGain = 1000;
    s.hardwareOffset = 500;
    s.hasGainAndOffset = true;
    s.applyGainAndOffset = true;
    CManual_graph graph(node.get(), s, nullptr);
    graph.DurationEdit()->setValue(3); // the node goes on streaming for the rest of it after the Stop
    QTimer stopper;
    QObject::connect(&stopper, &QTimer::timeout,
                     [&]
                     {
                         if (graph.Graph()->plotData(CalibrationGraphDialog::kDataPlot).size() > 0)
                             graph.OnStop();
                     });
    stopper.start(5);
    prompts.expect("You appear to have exited the shunt calibration early requiring the node's original "
                   "configurations to be reapplied.",
                   PromptAnswer::Ok);
    prompts.answerOthersWith(PromptAnswer::Yes);
    graph.OnCalibrate();
    stopper.stop();
    ASSERT_FALSE(prompts.asked().empty());
    EXPECT_EQ(prompts.asked()[0].title, "Information");
    EXPECT_TRUE(graph.Journal().Clean());
    for (const auto& [location, value] :
         std::vector<std::pair<int, int>>{{12, kMask}, {16, 40}, {100, 1}, {128, 7}, {26, 1234}})
        EXPECT_EQ(simNode->eepromWord(location), value) << location;
    // The levels seen so far are offered; the user can run again.
    EXPECT_TRUE(graph.LowEdit()->isEnabled());
    EXPECT_TRUE(graph.CalibrateButton()->isEnabled());
    EXPECT_FALSE(graph.StopButton()->isEnabled());
}

TEST_F(WizardEndToEnd, TheExternalShuntRunFindsTheLevelsTheUserSwitches)
{
    // The user's own resistor across the bridge, as the node's shunt would be.
    simNode->setEepromWord(56, 1);
    ShuntRunSettings s;
    CManual_graph graph(node.get(), s, nullptr);
    graph.DurationEdit()->setValue(1); // 7 sets
    graph.OnCalibrate();
    EXPECT_EQ(graph.StatusLine()->text(), "Calibration streaming complete");
    EXPECT_EQ(graph.LowEdit()->value(), 1700);
    EXPECT_EQ(graph.HighEdit()->value(), 2000);
    EXPECT_EQ(graph.MiddleEdit()->value(), 2000);
    // The run's samples per data set and continuous flag are back as they were.
    EXPECT_EQ(simNode->eepromWord(16), 4);
    EXPECT_EQ(simNode->eepromWord(100), 0);
    EXPECT_EQ(simNode->eepromWord(12), kMask);
    EXPECT_EQ(graph.Graph()->chartLength(), 700u);
}

TEST_F(WizardEndToEnd, EscapeAndTheCloseBoxLeaveAGraphWindowOpenUntilItsRunHasEnded)
{
    simNode->setEepromWord(56, 1); // the external run's resistor across the bridge
    prompts.answerOthersWith(PromptAnswer::Ok);
    ShuntRunSettings s;
    CShuntCalibrationGraph shunt(node.get(), s, nullptr);
    CManual_graph external(node.get(), s, nullptr);
    external.DurationEdit()->setValue(1);
    struct Case
    {
        const char* name;
        CalibrationGraphDialog* dialog;
        std::function<void()> calibrate;
        const char* doneText;
    } cases[] = {
        {"node's shunt", &shunt, [&] { shunt.OnCalibrate(); }, "To accept calibration, click Accept"},
        {"external shunt", &external, [&] { external.OnCalibrate(); }, "Calibration streaming complete"},
    };
    auto escape = [](QWidget* w)
    {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QCoreApplication::sendEvent(w, &press);
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        c.dialog->show();
        bool tried = false;
        QTimer user;
        QObject::connect(&user, &QTimer::timeout,
                         [&]
                         {
                             if (tried || c.dialog->Graph()->plotData(CalibrationGraphDialog::kDataPlot).size() == 0)
                                 return;
                             tried = true;
                             escape(c.dialog);
                             c.dialog->close();
                             EXPECT_TRUE(c.dialog->isVisible()) << "closed in the middle of the run";
                         });
        user.start(5);
        c.calibrate();
        user.stop();
        EXPECT_TRUE(tried);
        EXPECT_TRUE(c.dialog->isVisible());
        EXPECT_EQ(c.dialog->StatusLine()->text(), c.doneText);
        // Idle again, Esc is the Cancel it stands for.
        escape(c.dialog);
        EXPECT_FALSE(c.dialog->isVisible());
        EXPECT_EQ(c.dialog->result(), QDialog::Rejected);
    }
}

TEST_F(WizardEndToEnd, TheExternalShuntPageWritesItsResultAndTheHostConvertsWithIt)
{
    simNode->setEepromWord(56, 1); // the user's resistor across the bridge
    FullWizard w(node.get(), 255, nullptr);
    w.sheet->OnInitDialog();
    w.start.OnTestSettings();
    w.sheet->OnNext();
    w.sheet->OnNext();
    ASSERT_EQ(w.sheet->GetPage(w.sheet->GetActiveIndex()), &w.method);
    w.method.ExternalButton()->setChecked(true);
    w.sheet->OnNext();
    ASSERT_EQ(w.sheet->GetPage(w.sheet->GetActiveIndex()), &w.external);
    EXPECT_EQ(w.external.SimulatedStrainText()->text(), "500");
    whenModal<CManual_graph>(
        [](CManual_graph* graph)
        {
            graph->DurationEdit()->setValue(1);
            graph->OnCalibrate();
            graph->MiddleEdit()->setValue(1850);
            graph->OnAccept();
        });
    w.external.OnCalibrate();
    ASSERT_TRUE(w.external.Calibrated());
    EXPECT_FLOAT_EQ(w.external.slope, 500.0f / 300.0f);
    EXPECT_NEAR(w.external.offset, -500.0 / 300.0 * 1850, 0.1);

    prompts.expect("Calibration values will now be written", PromptAnswer::Yes);
    w.sheet->OnNext();
    ASSERT_EQ(w.sheet->GetPage(w.sheet->GetActiveIndex()), &w.complete);
    EXPECT_EQ(progress.windows().back()->options.title, "Triggering Node");
    EXPECT_EQ(simNode->eepromWord(150), 1027);
    EXPECT_FLOAT_EQ(nodeFloat(152), w.external.slope);
    EXPECT_FLOAT_EQ(nodeFloat(156), w.external.offset);
    // The host's record follows what the node now holds, so the next stream is shown in micro-strain.
    const SChannelCalibration& record = node->m_channels.m_calibrations[0];
    EXPECT_EQ(record.equation, 4);
    EXPECT_FLOAT_EQ(record.slope, w.external.slope);
    EXPECT_FLOAT_EQ(record.offset, w.external.offset);
    // Back leads to the page of the method chosen.
    w.sheet->OnBack();
    EXPECT_EQ(w.sheet->GetPage(w.sheet->GetActiveIndex()), &w.external);
}

TEST_F(WizardEndToEnd, TheConfigurationDialogWritesCorrectedNumbersAndTheHostFollows)
{
    // A channel never calibrated in this run: nothing to correct.
    CNode other(0x0124, base.get(), base.get(), 77);
    {
        CStrainConfig dialog(&other, 1, nullptr);
        EXPECT_FALSE(dialog.GainEdit()->isEnabled());
        EXPECT_FALSE(dialog.ApplyButton()->isEnabled());
    }

    node->m_treeItem = 78;
    SNodeChannelResult* cached = GetNodeChannelCache(node.get())->Result(1);
    cached->slope = 1.5f;
    cached->offset = -20.0f;
    node->m_channels.m_calibrations[0].equation = 4;
    simNode->setEepromWord(150, 1027);
    CStrainConfig dialog(node.get(), 0, nullptr);
    ASSERT_TRUE(dialog.GainEdit()->isEnabled());
    EXPECT_EQ(dialog.GainEdit()->text(), "1.5");
    // The same value typed again changes nothing.
    dialog.GainEdit()->setText("1.5");
    dialog.OnGainKillFocus();
    EXPECT_FALSE(dialog.ApplyButton()->isEnabled());
    dialog.GainEdit()->setText("2.25");
    dialog.OnGainKillFocus();
    ASSERT_TRUE(dialog.ApplyButton()->isEnabled());

    prompts.expect("Any previous values for channel 1 will be erased.", PromptAnswer::Yes);
    dialog.OnApply();
    EXPECT_EQ(progress.windows().back()->texts.front(), "Applying channel action");
    EXPECT_NE(
        std::find(progress.windows().back()->texts.begin(), progress.windows().back()->texts.end(), "Testling link"),
        progress.windows().back()->texts.end());
    EXPECT_FLOAT_EQ(nodeFloat(152), 2.25f);
    EXPECT_FLOAT_EQ(nodeFloat(156), -20.0f);
    EXPECT_EQ(simNode->eepromWord(150), 1027); // the action word is not written
    EXPECT_FLOAT_EQ(cached->slope, 2.25f);
    EXPECT_FLOAT_EQ(node->m_channels.m_calibrations[0].slope, 2.25f);
    EXPECT_FLOAT_EQ(node->m_channels.m_calibrations[0].offset, -20.0f);
}

TEST_F(WizardEndToEnd, AFailedPingShowsItsErrorAndKeepsNextDisabled)
{
    simNode->setSilent(true);
    FullWizard w(node.get(), 2, nullptr);
    w.sheet->OnInitDialog();
    EXPECT_EQ(w.start.ChannelList()->currentIndex(), 1);
    EXPECT_FALSE(w.start.ChannelList()->isEnabled());
    w.start.OnTestSettings();
    EXPECT_EQ(w.start.Status()->text().toStdString(), ErrorText(530));
    EXPECT_EQ(w.start.Status()->DrawnTextColor(), QColor(200, 0, 0));
    EXPECT_FALSE(w.sheet->Button(CNewWizDialog::ID_WIZNEXT)->isEnabled());
}

} // namespace
