/*
 * Drives the calibration wizard, its graph windows and the configuration dialog against a
 * simulated node, and checks both what the user sees and what the node's memory holds afterwards.
 * The tests call the handlers of the pages directly, and since a calibration blocks its caller
 * while it streams, timers and modal callbacks act as the user in the middle of a run. Questions
 * go to a scripted prompt service, whose answers have to be set before the step that asks. Many
 * tests first put known words into the node's memory, because a run must save its settings, change
 * them for the stream and put them back, even when it is stopped early.
 */
#include "WizardSimFixture.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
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
#include "PaintedTexts.h"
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

// What a run hands to its window, kept in order.
struct RecordingSink : RunSink
{
    // Text, colour and weight all take part in the comparison, so a whole run can be checked
    // against a list of expected lines with one ==.
    struct Line
    {
        std::string text;
        unsigned colour;
        int weight;
        bool operator==(const Line&) const = default;
    };
    void Text(const std::string& text, unsigned colour, int weight) override { lines.push_back({text, colour, weight}); }
    void Batch(std::vector<std::uint16_t> values) override { batches.push_back(std::move(values)); }
    void YMaximum(int maximum) override { yMaxima.push_back(maximum); }
    std::vector<std::string> texts() const
    {
        std::vector<std::string> t;
        for (const Line& l : lines)
            t.push_back(l.text);
        return t;
    }
    std::vector<Line> lines;
    std::vector<std::vector<std::uint16_t>> batches;
    std::vector<int> yMaxima;
};

// Lets a test act on the node at the moment a question is asked, before the scripted answer is given.
class PromptHook : public halvane::IPromptService
{
  public:
    explicit PromptHook(std::function<void(const halvane::PromptRequest&)> before) : m_before(std::move(before))
    {
        // SetPromptService hands back the service that was active before, and the hook keeps it to
        // pass the questions on. The earlier service therefore has to outlive the hook.
        m_inner = halvane::SetPromptService(this);
    }
    // Puts the earlier service back. Hooks that are nested must end in the reverse order of their
    // creation, or an ended one would become the active service again.
    ~PromptHook() override { halvane::SetPromptService(m_inner); }
    halvane::PromptReply ask(const halvane::PromptRequest& request) override
    {
        // The callback runs before the answer is given, while the code that asked is still
        // waiting, so a change made to the node here is in force when that code goes on.
        m_before(request);
        return m_inner->ask(request);
    }

  private:
    std::function<void(const halvane::PromptRequest&)> m_before;
    // Not owned: the service that was active when the hook was made.
    halvane::IPromptService* m_inner = nullptr;
};

// Returns the writes from index first onwards. The index is cut to the length of the list, so a
// log shorter than expected gives an empty result and not an iterator past the end.
std::vector<halvane::sim::SimWrite> writesFrom(const std::vector<halvane::sim::SimWrite>& all, std::size_t first)
{
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(first, all.size())), all.end()};
}

TEST_F(WizardEndToEnd, TheFullWizardWritesTheChannelsCalibrationAndVerifiesIt)
{
    // 255 asks for no particular channel, so the start page leaves the choice open and the first
    // channel is used.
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
    // The bytes are the channel and then the target with its high byte first: 0x08, 0x00 is
    // 0x0800, or 2048.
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
            // The calibration has already ended when OnCalibrate returns, so the points, the
            // status line and the level fields can be checked right after it.
            EXPECT_GT(graph->Graph()->plotData(CalibrationGraphDialog::kDataPlot).size(), 0u);
            EXPECT_EQ(graph->StatusLine()->text(), "To accept calibration, click Accept");
            EXPECT_TRUE(graph->BaselineEdit()->isEnabled());
            // The window as the user sees it: the waveform and both level lines inside the plot area.
            QCoreApplication::processEvents();
            const QImage shot = graph->grab().toImage();
            std::filesystem::create_directories(HALVANE_TEST_OUTPUT_DIR);
            shot.save(QString(HALVANE_TEST_OUTPUT_DIR) + "/tensora-shunt-calibration.png");
            // The plot area is given in the coordinates of the graph control, but the picture is
            // of the whole dialog, so the rectangle is moved by the control's place in it.
            const QRect area = graph->Graph()->plotArea().translated(graph->Graph()->mapTo(graph, QPoint(0, 0)));
            std::set<QRgb> seen;
            // The outermost rows and columns are left out, so the frame of the plot area does not
            // count as a drawn line.
            for (int y = area.top() + 1; y < area.bottom(); ++y)
                for (int x = area.left() + 1; x < area.right(); ++x)
                    seen.insert(shot.pixelColor(x, y).rgb() & 0xFFFFFF);
            // Each plot needs at least one pixel of exactly its own colour. The mask drops the
            // alpha byte on both sides, so the comparison goes by red, green and blue alone.
            for (int plot : {1, 2, 3})
                EXPECT_TRUE(seen.count(graph->Graph()->plotColor(plot).rgb() & 0xFFFFFF)) << "plot " << plot;
            graph->OnAccept();
        });
    // The page opens the graph as a modal window, so this call returns only after the callback
    // registered above has run the calibration and accepted it. Registering the callback
    // afterwards would be too late.
    w.shunt.OnCalibrate();
    ASSERT_TRUE(w.shunt.Calibrated());
    EXPECT_EQ(w.shunt.baseline, 2048);
    EXPECT_EQ(w.shunt.shunted, 2048 + 300);
    // The simulated strain of 500 is spread over a step of 300 bits, which gives 1.66667 per bit.
    // The offset makes the baseline read as zero: -1.66667 x 2048 = -3413.33.
    EXPECT_NEAR(w.shunt.slope, 500.0 / 300.0, 1e-4);
    EXPECT_NEAR(w.shunt.offset, -500.0 / 300.0 * 2048, 1e-1);
    EXPECT_EQ(w.shunt.SlopeLine()->text(), "1.66667 µ-strain/bit");
    // The run put the node's settings back.
    EXPECT_EQ(simNode->eepromWord(12), kMask);
    EXPECT_EQ(simNode->eepromWord(56), 0);

    // Another shunt resistor changes the simulated strain and the result shown at once.
    const QString slopeBefore = w.shunt.SlopeLine()->text();
    w.shunt.ShuntResistanceList()->setCurrentIndex(0);
    // setCurrentIndex does not send activated, which Qt keeps for a choice made by the user, so
    // the test sends it itself. The first entry is 200000 ohm, and 1e6 x 1000 / (4 x 201000) =
    // 1243.78.
    emit w.shunt.ShuntResistanceList()->activated(0);
    EXPECT_EQ(w.shunt.SimulatedStrainText()->text(), "1243.78");
    EXPECT_NE(w.shunt.SlopeLine()->text(), slopeBefore);
    // Going back to 499000 ohm must give the first slope again, so the result is worked out anew
    // from the measured levels and not from the slope shown before.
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
    // The slope and the offset are floats of two words each, at 152 and 154 and at 156 and 158.
    // With the action word at 150 that makes five words, and each must have been read back after
    // it was written.
    for (int location : {150, 152, 154, 156, 158})
        EXPECT_NE(std::find(reads.begin(), reads.end(), location), reads.end()) << location << " was not read back";
    EXPECT_EQ(progress.windows().back()->options.title, "Saving channel action");

    // The host converts with it, and the completion page shows it.
    const SChannelCalibration& record = node->m_channels.m_calibrations[0];
    // The host's own record has to change together with the node's memory, or the next stream
    // would be converted with the old values.
    EXPECT_EQ(record.equation, 4);
    EXPECT_FLOAT_EQ(record.slope, w.shunt.slope);
    EXPECT_FLOAT_EQ(record.offset, w.shunt.offset);
    EXPECT_EQ(node->m_channels.m_names[0], "Strain");
    EXPECT_EQ(w.complete.SlopeText()->text(), "1.67 µ-strains/bit");
    EXPECT_EQ(w.complete.OffsetText()->text(), "-3413.33 µ-strain");
    EXPECT_TRUE(sheet.Button(CNewWizDialog::ID_WIZFINISH)->isEnabled());
    sheet.OnFinish();
    EXPECT_EQ(sheet.result(), CNewWizDialog::ID_WIZFINISH);
    // No scripted question may be left over, which shows that the question before the write was
    // really asked.
    EXPECT_EQ(prompts.pending(), 0u);
}

TEST_F(WizardEndToEnd, NoToTheQuestionKeepsThePageAndWritesNothing)
{
    FullWizard w(node.get(), 255, nullptr);
    w.sheet->OnInitDialog();
    CNewWizDialog& sheet = *w.sheet;
    w.start.OnTestSettings();
    // Three steps lead from the start page over the balance page and the choice of method to the
    // node's own shunt. The auto-balance is passed over here, as it is not needed to go on.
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
    // A copy and not a reference, so that the later comparison would notice a change to the host's
    // record.
    const SChannelCalibration before = node->m_channels.m_calibrations[0];
    prompts.expect("Calibration values will now be written to the node.\nAny previous values for channel 1 will be "
                   "erased.\nDo you want to continue?",
                   PromptAnswer::No);
    sheet.OnNext();
    EXPECT_EQ(sheet.GetPage(sheet.GetActiveIndex()), &w.shunt);
    ASSERT_EQ(prompts.asked().size(), 1u);
    EXPECT_EQ(prompts.asked()[0].title, "Question");
    EXPECT_EQ(prompts.asked()[0].icon, halvane::PromptIcon::Question);
    // The five words of the block still hold 0xFFFF, the value they have when nothing has been
    // written there, so the refusal came before the first write and not in the middle of the
    // block.
    for (int location : {150, 152, 154, 156, 158})
        EXPECT_EQ(simNode->eepromWord(location), 0xFFFF) << location;
    EXPECT_EQ(node->m_channels.m_calibrations[0].equation, before.equation);
    EXPECT_EQ(node->m_channels.m_calibrations[0].slope, before.slope);
    EXPECT_TRUE(sheet.Button(CNewWizDialog::ID_WIZNEXT)->isEnabled()) << "the user may still write it";
}

TEST_F(WizardEndToEnd, TheReducedWizardHandsBackItsResultAndWritesNoCalibration)
{
    // Gives the channel a gain and an offset of its own that differ from the 1000 and 500 passed
    // to the wizard, so the checks at the end can tell a restored word from one the run left
    // behind.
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
    // In the reduced wizard the shunt page is the last one: a calibration enables Finish, while
    // Next stays disabled.
    EXPECT_FALSE(w.sheet->Button(CNewWizDialog::ID_WIZNEXT)->isEnabled());
    EXPECT_EQ(w.shunt.Status()->text(), "Click Finish to exit the wizard.");
    w.sheet->OnFinish();
    float slope = 0, offset = 0;
    // The result is handed out through the two pointers, and IDOK tells the caller that there is
    // one. The slope is 500 / 300 as in the full wizard, but the bridge was not balanced, so the
    // offset belongs to a baseline of 1700.
    EXPECT_EQ(w.Result(w.sheet->result(), &slope, &offset), CNewWizDialog::IDOK);
    EXPECT_FLOAT_EQ(slope, 500.0f / 300.0f);
    EXPECT_NEAR(offset, -500.0 / 300.0 * 1700, 1e-1);
    // The node's block is untouched; the gain and offset the run wrote are back.
    EXPECT_EQ(simNode->eepromWord(150), 0xFFFF);
    EXPECT_EQ(simNode->eepromWord(128), 7);
    EXPECT_EQ(simNode->eepromWord(26), 1234);
    // The restored gain alone would not prove much, so the read log must also show that the run
    // fetched it from the node.
    const auto reads = simNode->eepromReads();
    EXPECT_NE(std::find(reads.begin(), reads.end(), 128), reads.end()) << "gain saved before the run";
}

TEST_F(WizardEndToEnd, BridgeValuesThatSimulateNoFiniteStrainGiveNoCalibration)
{
    ReducedWizard w(node.get(), 0, 1000, 500, nullptr);
    w.sheet->OnInitDialog();
    w.sheet->OnNext();
    w.shunt.GaugesList()->setEditText("0");
    // setEditText does not send textEdited, which Qt keeps for typing, so the signal is sent by
    // hand to make the page take over the new value. Zero gauges put a zero under the fraction of
    // the simulated strain.
    emit w.shunt.GaugesList()->lineEdit()->textEdited("0");
    whenModal<CShuntCalibrationGraph>(
        [](CShuntCalibrationGraph* graph)
        {
            graph->OnCalibrate();
            graph->OnAccept();
        });
    // The graph finds its levels and is accepted as usual. The calibration is refused afterwards
    // by the page, which has to combine the levels with a strain that is not finite.
    w.shunt.OnCalibrate();
    EXPECT_FALSE(w.shunt.Calibrated());
    EXPECT_EQ(w.shunt.Status()->DrawnTextColor(), QColor(200, 0, 0));
    EXPECT_TRUE(w.shunt.Status()->text().startsWith("No calibration"));
    EXPECT_FALSE(w.sheet->Button(CNewWizDialog::ID_WIZFINISH)->isEnabled());
    EXPECT_FALSE(w.sheet->Button(CNewWizDialog::ID_WIZNEXT)->isEnabled());
}

TEST_F(WizardEndToEnd, WhileTheShuntRunStreamsTheNodeMeasuresTheChannelAloneWithTheGainAskedFor)
{
    // Each case gives the locations of its channel's gain and offset and the values expected there
    // during the stream. The second case has the same gain and offset in its settings but does not
    // apply them, so 7 and 1234 must stay.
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
        // The words are set again for each case, so the second does not depend on how well the
        // first was put back.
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
        // OnCalibrate blocks the test but still lets timers run, so the watcher can read the
        // node's memory during the stream. The first charted point shows that the set-up is
        // complete, and only that first sample is kept, because later ones could already see
        // restored words.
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
        // In order: the mask holds just this channel's bit, word 56 names the shunted channel
        // counted from one, and then come the gain and the offset. For channel 2 that is 0x02, 2,
        // 7 and 1234.
        EXPECT_EQ(*streaming, (std::array<std::uint16_t, 4>{c.mask, std::uint16_t(c.channel + 1), c.gainWhileStreaming,
                                                            c.offsetWhileStreaming}));
        EXPECT_EQ(graph.StatusLine()->text(), "To accept calibration, click Accept");
        // The same four words after the run: both channels are enabled again, the shunt is off,
        // and the gain and offset are back, whether or not the run had changed them.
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
    // These are the values that have to come back: the run writes code 206 and 500 over them
    // before it streams.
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
                         // By the first charted point the mask, the shunt, the gain and the offset
                         // have all been changed, so a stop here leaves the most to put back.
                         if (graph.Graph()->plotData(CalibrationGraphDialog::kDataPlot).size() > 0)
                             graph.OnStop();
                     });
    stopper.start(5);
    prompts.expect("You appear to have exited the calibration early", PromptAnswer::Ok);
    // The node still streams for a while; the reapply is tried until it gets through.
    prompts.answerOthersWith(PromptAnswer::Yes);
    graph.OnCalibrate();
    stopper.stop();
    // A clean journal means that no applied setting is still waiting to be restored. The reads of
    // the node's memory below check the same thing from the other side.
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
    // The small-step limit is 0.024 x 4000000 = 96000 here, and the difference of 65535 lies below
    // it. With a full scale of 4095 the same levels would give no warning.
    ShuntRunSettings s;
    s.channel = 0;
    CShuntCalibrationGraph graph(node.get(), s, nullptr);
    // Stop while the run waits before its first read: the loop never runs, the levels are found from nothing, and
    // the first restore write finds the run stopped.
    QTimer stopper;
    QObject::connect(&stopper, &QTimer::timeout,
                     [&]
                     {
                         // The status line is the test's only sign of this moment, since no point
                         // is charted yet. The stop therefore depends on the exact text "Streaming
                         // node".
                         if (graph.StatusLine()->text() == "Streaming node")
                             graph.OnStop();
                     });
    stopper.start(1);
    // The order matters: the warning about the levels comes first and the notice about the early
    // exit second, although the restore has failed in between.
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
    // Word 56 switches the shunt of channel 1 on in the simulator, which takes the place of the
    // user's resistor. The other words get values that differ from those the run writes, so a
    // setting that was not put back shows up below.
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
                         // OnStop is called again at each tick as long as the run has not
                         // returned, so it must bear being called more than once.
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
    // Five words are checked: the mask, the samples per data set, the continuous flag, the gain
    // and the offset. Word 56 is not among them, because the external run does not switch the
    // node's shunt.
    for (const auto& [location, value] :
         std::vector<std::pair<int, int>>{{12, kMask}, {16, 40}, {100, 1}, {128, 7}, {26, 1234}})
        EXPECT_EQ(simNode->eepromWord(location), value) << location;
    // The levels seen so far are offered; the user can run again.
    EXPECT_TRUE(graph.LowEdit()->isEnabled());
    // The window is idle again after the stop: Calibrate can be used and Stop cannot.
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
    // The levels are the lowest and the highest value seen, and the middle one starts out equal to
    // the high level until the user changes it.
    EXPECT_EQ(graph.LowEdit()->value(), 1700);
    EXPECT_EQ(graph.HighEdit()->value(), 2000);
    EXPECT_EQ(graph.MiddleEdit()->value(), 2000);
    // The run's samples per data set and continuous flag are back as they were.
    EXPECT_EQ(simNode->eepromWord(16), 4);
    EXPECT_EQ(simNode->eepromWord(100), 0);
    EXPECT_EQ(simNode->eepromWord(12), kMask);
    // A set holds 100 sweeps, so the seven sets of one second make a chart of 700.
    EXPECT_EQ(graph.Graph()->chartLength(), 700u);
}

TEST_F(WizardEndToEnd, TheExternalRunSaysEachStepAndChangesTheNodeInTurn)
{
    using W = halvane::sim::SimWrite;
    using Line = RecordingSink::Line;
    // The last line of a good run has its own colour and a heavier weight, while the lines of the
    // single steps share one colour and a weight of 0.
    const Line done{"Calibration streaming complete", kColorSuccess, 900};
    auto step = [](const char* text) { return Line{text, kColorProgress, 0}; };
    struct Case
    {
        const char* name;
        bool gainAndOffset;
        std::vector<Line> lines;
        std::vector<std::uint16_t> savedFirst;
        std::vector<W> writes;
    } cases[] = {
        {"with the hardware gain and offset",
         true,
         {step("Opening connection"), step("Testing link"), step("Pinging node"), step("Saving channel mask"),
          step("Saving samples per data set"), step("Saving continuous streaming setting"),
          step("Saving hardware gain setting"), step("Saving hardware offset setting"),
          step("Applying calibration channel mask"), step("Applying calibration samples per data set"),
          step("disabling continuous streaming"), step("setting hardware offset"), step("setting hardware gain"),
          step("Initiating stream"), step("Restoring original hardware gain"),
          step("Restoring original hardware offset"), step("Restoring original continuous streaming setting"),
          step("Restoring original samples per data set"), step("Restoring original channel mask"),
          step("Closing connection"), done},
         {12, 16, 100, 130, 28},
         // Channel 2's bit, 7 sets for one second; gain 1000 is amplifier code 206 on this model.
         {{12, 2}, {16, 7}, {100, 0}, {28, 500}, {130, 206}, {130, 7}, {28, 1234}, {100, 1}, {16, 4}, {12, 3}}},
        {"without them",
         false,
         {step("Opening connection"), step("Testing link"), step("Pinging node"), step("Saving channel mask"),
          step("Saving samples per data set"), step("Saving continuous streaming setting"),
          step("Applying calibration channel mask"), step("Applying calibration samples per data set"),
          step("disabling continuous streaming"), step("Initiating stream"),
          step("Restoring original continuous streaming setting"), step("Restoring original samples per data set"),
          step("Restoring original channel mask"), step("Closing connection"), done},
         {12, 16, 100},
         {{12, 2}, {16, 7}, {100, 0}, {100, 1}, {16, 4}, {12, 3}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case starts from the same memory, with values that differ from those the run
        // applies. With equal values a missing restore could not be told from a correct one.
        simNode->setEepromWord(56, 1); // the user's resistor across the bridge
        simNode->setEepromWord(12, kMask);
        simNode->setEepromWord(16, 4);
        simNode->setEepromWord(100, 1);
        simNode->setEepromWord(130, 7);
        simNode->setEepromWord(28, 1234);
        simNode->clearEepromWrites();
        // The log of reads goes on from the earlier case, unlike the log of writes, which was just
        // cleared. The count marks where this case begins.
        const std::size_t readsBefore = simNode->eepromReads().size();
        ShuntRunSettings s;
        s.channel = 1;
        s.hardwareGain = 1000;
        s.hardwareOffset = 500;
        s.hasGainAndOffset = c.gainAndOffset;
        s.applyGainAndOffset = c.gainAndOffset;
        NodeSettingsJournal journal;
        RecordingSink sink;
        std::atomic<bool> running{true};
        // The run is used here without its window: it gets the duration of one second, a journal,
        // a sink for its output and the flag that a stop would clear. The journal and the sink are
        // new for each case, so nothing is carried over.
        ExternalShuntRun run(node.get(), s, 1, journal, sink, running);
        EXPECT_EQ(run.Run(), 0);
        EXPECT_EQ(sink.lines, c.lines);
        // The settings are put back in the reverse of the order in which they were changed: the
        // gain, written last, is restored first, and the mask, written first, comes last. Without
        // the gain and offset the same rule holds for the three words that remain.
        EXPECT_EQ(simNode->eepromWrites(), c.writes);
        // Everything the run changes is read first.
        const auto reads = simNode->eepromReads();
        std::vector<std::uint16_t> first;
        // Reads of other locations are passed over, and the search ends once as many matches are
        // found as there are settings. Later reads, such as those that verify a write, therefore
        // do not count.
        for (std::size_t i = readsBefore; i < reads.size() && first.size() < c.savedFirst.size(); ++i)
            if (std::find(c.savedFirst.begin(), c.savedFirst.end(), reads[i]) != c.savedFirst.end())
                first.push_back(reads[i]);
        EXPECT_EQ(first, c.savedFirst);
        // 700 sweeps, the first 10 dropped: 17 whole batches of 40, all below the first Y maximum.
        EXPECT_EQ(sink.batches.size(), 17u);
        EXPECT_TRUE(sink.yMaxima.empty());
        EXPECT_TRUE(journal.Clean());
    }
}

// Right-clicks the graph, notes the items of the menu that opens and chooses the one of `choice`.
QStringList chooseFromGraphMenu(halvane::GraphControl* graph, const QString& choice)
{
    // Stays empty when no menu opens, and then the comparison with the expected items fails in the
    // caller.
    QStringList items;
    QTimer chooser;
    chooser.setInterval(5);
    // The open menu holds up the code that sent the mouse event, so the choice has to come from a
    // timer. It looks every 5 ms until a popup is there and then acts once.
    QObject::connect(&chooser, &QTimer::timeout,
                     [&]
                     {
                         auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                         if (!menu)
                             return;
                         chooser.stop();
                         for (QAction* a : menu->actions())
                         {
                             items << a->text();
                             if (a->text() == choice)
                                 menu->setActiveAction(a);
                         }
                         // Return triggers the active action and closes the menu, which lets the
                         // waiting mouse event finish. If no item has the wanted text, nothing was
                         // made active before the key is sent.
                         QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
                         QCoreApplication::sendEvent(menu, &enter);
                     });
    chooser.start();
    const QPoint at = graph->plotArea().center();
    QMouseEvent press(QEvent::MouseButtonPress, at, graph->mapToGlobal(at), Qt::RightButton, Qt::RightButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(graph, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, graph->mapToGlobal(at), Qt::RightButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(graph, &release);
    // Ends the timer also when no menu has appeared. Its callback refers to local variables and
    // must not run after the function has returned.
    chooser.stop();
    return items;
}

// Copies the points of a plot into a plain vector, so that a whole line can be compared with ==.
std::vector<std::pair<double, double>> points(const halvane::PlotRing& plot)
{
    std::vector<std::pair<double, double>> p;
    for (std::size_t i = 0; i < plot.size(); ++i)
        p.push_back(plot.at(i));
    return p;
}

TEST_F(WizardEndToEnd, TheExternalRunLeavesOnlyStopLiveAndEndsWithItsLevelsEditableAndDrawn)
{
    using Axis = halvane::GraphControl::Axis;
    using P = std::vector<std::pair<double, double>>;
    simNode->setEepromWord(56, 1); // the user's resistor across the bridge
    ShuntRunSettings s;
    CManual_graph graph(node.get(), s, nullptr);
    graph.show();
    // The dialog offers no accessor for Cancel here, so the button is looked up by its object
    // name. The check of its text makes sure that it is the right one.
    auto* cancel = graph.findChild<QPushButton*>("button2");
    ASSERT_NE(cancel, nullptr);
    ASSERT_EQ(cancel->text(), "Cancel");
    EXPECT_EQ(graph.CalibrateButton()->text(), "Calibrate");
    EXPECT_EQ(graph.StopButton()->text(), "Stop");
    EXPECT_EQ(graph.AcceptButton()->text(), "Accept");
    QStringList labels;
    for (QLabel* l : graph.findChildren<QLabel*>())
        labels << l->text();
    for (const char* label : {"Stream Duration in Seconds:", "Low Bit:", "High Bit:", "Middle Bit:"})
        EXPECT_TRUE(labels.contains(label)) << label;
    graph.DurationEdit()->setValue(1);

    // Stays empty until the first point is charted, so a run that charts nothing fails at the
    // assertion below and is not compared with five default values.
    std::optional<std::array<bool, 5>> whileRunning;
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout,
                     [&]
                     {
                         if (!whileRunning && graph.Graph()->plotData(CalibrationGraphDialog::kDataPlot).size() > 0)
                             whileRunning = {graph.StopButton()->isEnabled(), graph.CalibrateButton()->isEnabled(),
                                             graph.AcceptButton()->isEnabled(), cancel->isEnabled(),
                                             graph.DurationEdit()->isEnabled()};
                     });
    watcher.start(1);
    graph.OnCalibrate();
    watcher.stop();
    ASSERT_TRUE(whileRunning);
    // The order is Stop, Calibrate, Accept, Cancel and the duration field: while the node streams,
    // the one way out is Stop.
    EXPECT_EQ(*whileRunning, (std::array<bool, 5>{true, false, false, false, false}));
    // Idle again with the levels shown, the middle one starting at the high level, every field editable.
    EXPECT_FALSE(graph.StopButton()->isEnabled());
    EXPECT_TRUE(graph.CalibrateButton()->isEnabled());
    EXPECT_TRUE(graph.AcceptButton()->isEnabled());
    EXPECT_TRUE(cancel->isEnabled());
    for (QSpinBox* edit : {graph.DurationEdit(), graph.LowEdit(), graph.HighEdit(), graph.MiddleEdit()})
        EXPECT_TRUE(edit->isEnabled());
    EXPECT_EQ(graph.LowEdit()->value(), 1700);
    EXPECT_EQ(graph.HighEdit()->value(), 2000);
    EXPECT_EQ(graph.MiddleEdit()->value(), 2000);
    // The two level lines span the X axis of the run: 700 sweeps.
    EXPECT_EQ(graph.Graph()->minimum(Axis::X), 0);
    EXPECT_EQ(graph.Graph()->maximum(Axis::X), 700);
    // Plot 1 is the line of the high level and plot 2 that of the low level. Each is made of two
    // points, one at either end of the X axis.
    EXPECT_EQ(points(graph.Graph()->plotData(1)), (P{{0, 2000}, {700, 2000}}));
    EXPECT_EQ(points(graph.Graph()->plotData(2)), (P{{0, 1700}, {700, 1700}}));

    // The arrows of the low and high spin boxes move their line at once; a typed value does when it is left.
    graph.LowEdit()->stepBy(5);
    EXPECT_EQ(points(graph.Graph()->plotData(2)), (P{{0, 1705}, {700, 1705}}));
    graph.HighEdit()->stepBy(-10);
    EXPECT_EQ(points(graph.Graph()->plotData(1)), (P{{0, 1990}, {700, 1990}}));
    // The text is put into the line edit inside the spin box, as typing would do, and
    // editingFinished stands for leaving the field. The line may move to 2100 only at that signal.
    QLineEdit* typed = graph.HighEdit()->findChild<QLineEdit*>();
    ASSERT_NE(typed, nullptr);
    typed->setText("2100");
    emit graph.HighEdit()->editingFinished();
    EXPECT_EQ(points(graph.Graph()->plotData(1)), (P{{0, 2100}, {700, 2100}}));

    // The graph's menu: zoom in and out, and pan.
    struct Step
    {
        // The steps build on each other: the first item of the menu depends on the mode the step
        // before has left. After Zoom In the menu offers Zoom Out, and after Zoom Out it offers
        // Zoom In again.
        const char* choose;
        QStringList offered;
        halvane::TrackMode mode;
    } steps[] = {
        {"Zoom In", {"Zoom In", "Pan"}, halvane::TrackMode::ZoomXY},
        {"Zoom Out", {"Zoom Out", "Pan"}, halvane::TrackMode::None},
        {"Pan", {"Zoom In", "Pan"}, halvane::TrackMode::PanXY},
    };
    for (const Step& st : steps)
    {
        SCOPED_TRACE(st.choose);
        EXPECT_EQ(chooseFromGraphMenu(graph.Graph(), st.choose), st.offered);
        EXPECT_EQ(graph.Graph()->trackMode(), st.mode);
    }
    // Zooming out shows the whole range a run of this duration could have, not only the points charted.
    EXPECT_EQ(graph.Graph()->minimum(Axis::X), 0);
    EXPECT_EQ(graph.Graph()->maximum(Axis::X), 1700);
    EXPECT_EQ(graph.Graph()->minimum(Axis::Y), 1);
    EXPECT_EQ(graph.Graph()->maximum(Axis::Y), 65535);
    EXPECT_FALSE(graph.Graph()->autoScale(Axis::X));
    EXPECT_FALSE(graph.Graph()->autoScale(Axis::Y));
    // Accept hands back what the edits hold.
    graph.MiddleEdit()->setValue(1850);
    graph.OnAccept();
    EXPECT_EQ(graph.result(), QDialog::Accepted);
    // 1705 is the found level of 1700 moved five steps up, and 2100 is the typed value, so Accept
    // takes the fields as edited and not the levels the run measured.
    EXPECT_EQ(graph.lowLevel, 1705);
    EXPECT_EQ(graph.highLevel, 2100);
    EXPECT_EQ(graph.middleLevel, 1850);
}

TEST_F(WizardEndToEnd, AnExternalRunStoppedWhileItCannotTurnStreamingOffPutsBackWhatItChangedAskingAsItGoes)
{
    using W = halvane::sim::SimWrite;
    simNode->setEepromWord(100, 1);
    // The node will not take continuous streaming off: each write is answered, and 1 stays.
    simNode->keepWritesWrongly(100, 1, 100000);
    ShuntRunSettings s;
    CManual_graph graph(node.get(), s, nullptr);
    graph.DurationEdit()->setValue(1);
    // Counts how often a location has been read so far. Each try to write the flag is checked by
    // reading it back, so the reads of location 100 tell how far the retries have come.
    auto readsOf = [&](std::uint16_t location)
    {
        const auto reads = simNode->eepromReads();
        return std::count(reads.begin(), reads.end(), location);
    };
    // The run tries far beyond any bound while it is not stopped; then the node goes out of reach and Stop is
    // pressed, so the next failure ends the run.
    std::size_t writesAtStop = 0;
    QTimer stopper;
    QObject::connect(&stopper, &QTimer::timeout,
                     [&]
                     {
                         // Thirty reads are more than the 20 attempts after which the later steps
                         // ask the user, so the run is seen to go on without a question until it
                         // is stopped.
                         if (readsOf(100) < 30)
                             return;
                         stopper.stop();
                         // The node is silenced before Stop is pressed, so the try that is under
                         // way fails and the run ends with an error. The number of writes is noted
                         // here so that the earlier tries can be left out of the check at the end.
                         simNode->setSilent(true);
                         writesAtStop = simNode->eepromWrites().size();
                         graph.OnStop();
                     });
    stopper.start(1);
    // Taken when the question is asked, because the restore that follows may put new texts on the
    // status line.
    std::optional<std::pair<QString, QColor>> statusAtEnd;
    int tryAgain = 0;
    // The hook changes the node's behaviour from question to question. A round of tries is the
    // first one and 20 repeats, so 42 unanswered writes of the mask use up two rounds and bring up
    // the write question twice.
    PromptHook hook(
        [&](const halvane::PromptRequest& r)
        {
            if (r.text.find("exited the shunt calibration early") != std::string::npos)
            {
                statusAtEnd = {graph.StatusLine()->text(), graph.StatusLine()->DrawnTextColor()};
                // Back in reach, but the mask's writes go unanswered for two rounds of tries.
                simNode->setSilent(false);
                simNode->leaveWritesUnanswered(12, 42);
            }
            else if (r.text.find("Try Again?") != std::string::npos && ++tryAgain == 1)
                simNode->setSilent(true); // the next round cannot even ping the node
            else if (r.text.find("Try Again?") != std::string::npos)
            {
                // At the second "Try Again?" the node answers again, but 21 reads of location 16
                // are lost. That is one round, so the read question appears once, and after Yes
                // the next read succeeds.
                simNode->setSilent(false);
                simNode->leaveReadsUnanswered(16, 21);
            }
        });
    prompts.expect("You appear to have exited the shunt calibration early requiring the node's original "
                   "configurations to be reapplied.\nPlease wait for the node to finish streaming, then, click OK "
                   "for Halvane to reapply these settings.",
                   PromptAnswer::Ok);
    prompts.expect("Failed 20 write attemps to the node.  Continue trying?", PromptAnswer::Yes);
    // The No gives up on the mask and leads to the question about resetting the node. The Yes to
    // that one starts the restore again.
    prompts.expect("Failed 20 write attemps to the node.  Continue trying?", PromptAnswer::No);
    prompts.expect("Resetting the node appears to have failed.  Try Again?", PromptAnswer::Yes);
    prompts.expect("Resetting the node appears to have failed.  Try Again?", PromptAnswer::Yes);
    prompts.expect("Failed 20 read attemps to the node.  Continue trying?", PromptAnswer::Yes);
    graph.OnCalibrate();
    stopper.stop();
    EXPECT_EQ(prompts.pending(), 0u);
    const auto& asked = prompts.asked();
    // One notice, two questions about writes, two about the reset and one about reads make six.
    // The loop below uses the same index for the table of shapes, so the count has to be right
    // before it starts.
    ASSERT_EQ(asked.size(), 6u);
    struct Shape
    {
        const char* title;
        halvane::PromptIcon icon;
        halvane::PromptButtons buttons;
    } shapes[] = {
        {"Information", halvane::PromptIcon::Error, halvane::PromptButtons::Ok},
        {"Error", halvane::PromptIcon::Question, halvane::PromptButtons::YesNo},
        {"Error", halvane::PromptIcon::Question, halvane::PromptButtons::YesNo},
        {"Error", halvane::PromptIcon::Error, halvane::PromptButtons::YesNo},
        {"Error", halvane::PromptIcon::Error, halvane::PromptButtons::YesNo},
        {"Error", halvane::PromptIcon::Question, halvane::PromptButtons::YesNo},
    };
    for (std::size_t i = 0; i < asked.size(); ++i)
    {
        SCOPED_TRACE(asked[i].text);
        EXPECT_EQ(asked[i].title, shapes[i].title);
        EXPECT_EQ(asked[i].icon, shapes[i].icon);
        EXPECT_EQ(asked[i].buttons, shapes[i].buttons);
    }
    // The failure that ended the run was on the status line, in the failure colour.
    ASSERT_TRUE(statusAtEnd);
    EXPECT_FALSE(statusAtEnd->first.isEmpty());
    EXPECT_EQ(statusAtEnd->second, QColor(200, 0, 0));
    // The mask and the number of sets are put back in that order, and the streaming flag too: a write of it went
    // out, and a write whose answer was lost may still have taken effect.
    EXPECT_EQ(writesFrom(simNode->eepromWrites(), writesAtStop), (std::vector<W>{{12, kMask}, {16, 4}, {100, 1}}));
    EXPECT_EQ(simNode->eepromWord(100), 1);
    EXPECT_TRUE(graph.Journal().Clean());
    // No sweep came: the edits show the levels the run started from.
    EXPECT_EQ(graph.LowEdit()->value(), 65535);
    EXPECT_EQ(graph.HighEdit()->value(), 1);
    EXPECT_TRUE(graph.CalibrateButton()->isEnabled());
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
    // Sends Esc straight to the window, so the test does not depend on which widget has the
    // keyboard focus.
    auto escape = [](QWidget* w)
    {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QCoreApplication::sendEvent(w, &press);
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The window has to be visible first, or the checks of isVisible would say nothing about
        // Esc and the close box.
        c.dialog->show();
        bool tried = false;
        QTimer user;
        QObject::connect(&user, &QTimer::timeout,
                         [&]
                         {
                             if (tried || c.dialog->Graph()->plotData(CalibrationGraphDialog::kDataPlot).size() == 0)
                                 return;
                             // Set before the keys are sent, so a later tick of the timer does not
                             // try a second time. The check after the run needs it too: without a
                             // charted point nothing was tried, and the test must not pass for
                             // that reason.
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
        // The same key that was ignored during the run now closes the window and reports it as
        // rejected, so the block on closing has to be lifted when the run ends.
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
    // This page shows the strain as "500", while the page of the node's own shunt shows "500.00"
    // for the same value.
    EXPECT_EQ(w.external.SimulatedStrainText()->text(), "500");
    whenModal<CManual_graph>(
        [](CManual_graph* graph)
        {
            graph->DurationEdit()->setValue(1);
            graph->OnCalibrate();
            // The middle level is changed after the run and before Accept. It moves only the
            // offset, -1.66667 x 1850 = -3083.33, while the slope still comes from the step
            // between 1700 and 2000.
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
    // The write from this page runs under another window title than the one from the page of the
    // node's own shunt, which is "Saving channel action".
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
        // The cache has no slope for this node yet, so the dialog opens with its field and its
        // Apply button disabled.
        CStrainConfig dialog(&other, 1, nullptr);
        EXPECT_FALSE(dialog.GainEdit()->isEnabled());
        EXPECT_FALSE(dialog.ApplyButton()->isEnabled());
    }

    node->m_treeItem = 78;
    // The cache counts channels from one, while the dialog below and the host's list of
    // calibrations count from zero, so 1 and 0 mean the same channel. The pointer refers to the
    // cache's own record, which is how the test sees the change after Apply.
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
    // Setting the text does not move the keyboard focus, so the handler is called directly. It
    // compares the new number with the present one, and 1.5 against 1.5 leaves Apply disabled.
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
    // The new slope has to reach three places: the node's memory, the plug-in's cache and the
    // host's record. The offset is written along with it and keeps its value of -20.
    EXPECT_FLOAT_EQ(nodeFloat(152), 2.25f);
    EXPECT_FLOAT_EQ(nodeFloat(156), -20.0f);
    EXPECT_EQ(simNode->eepromWord(150), 1027); // the action word is not written
    EXPECT_FLOAT_EQ(cached->slope, 2.25f);
    EXPECT_FLOAT_EQ(node->m_channels.m_calibrations[0].slope, 2.25f);
    EXPECT_FLOAT_EQ(node->m_channels.m_calibrations[0].offset, -20.0f);
}

TEST_F(WizardEndToEnd, TheStartPageShowsItsTextsAndEachStepOfTheTestAsItRuns)
{
    FullWizard w(node.get(), 255, nullptr);
    w.sheet->OnInitDialog();
    w.sheet->show();
    QCoreApplication::processEvents();
    auto labels = [&]
    {
        QStringList texts;
        // The labels are collected anew at each call, because their texts change while the page is
        // in use.
        for (QLabel* l : w.start.Window()->findChildren<QLabel*>())
            texts << l->text();
        return texts;
    };
    for (const QString& text :
         {QString("Welcome to the Varnell Tensora"),
          QString("Please select the com, node, and channel you wish to operate on."), QString("Com:"),
          QString("Node:"), QString("Channel:"), QString::number(simulator->comNumber()), QString::number(kAddress),
          QString("Click test settings before continuing")})
        EXPECT_TRUE(labels().contains(text)) << text.toStdString();
    EXPECT_EQ(w.start.TestButton()->text(), "Test Settings");

    struct Case
    {
        // The painted list holds each step in the order in which it was drawn. For a silent node
        // the steps end at the ping, and the text of error 530 takes the place of the last two
        // lines.
        const char* name;
        bool silent;
        std::vector<std::string> painted;
        QColor last;
        bool next;
    } cases[] = {
        {"a node that answers", false,
         {"Beginning node test", "Testing base station link", "Pinging node", "Closing connection",
          "Node settings sucessfully tested."},
         QColor(0, 200, 0), true},
        {"a silent node", true, {"Beginning node test", "Testing base station link", "Pinging node", ErrorText(530)},
         QColor(200, 0, 0), false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        simNode->setSilent(c.silent);
        // Made anew for each case, so the list starts empty and holds no lines from the case
        // before.
        halvane::test::PaintedTexts painted(w.start.Status());
        w.start.TestButton()->click();
        QCoreApplication::processEvents();
        // Goes by what was painted and not by the final text, so a step that was set but replaced
        // before the label could redraw would be missing here.
        EXPECT_EQ(painted.texts, c.painted);
        EXPECT_EQ(w.start.Status()->DrawnTextColor(), c.last);
        EXPECT_EQ(w.sheet->Button(CNewWizDialog::ID_WIZNEXT)->isEnabled(), c.next);
        if (c.next)
        {
            EXPECT_TRUE(labels().contains("To continue, click Next"));
        }
    }
    simNode->setSilent(false);
}

TEST_F(WizardEndToEnd, AFailedPingShowsItsErrorAndKeepsNextDisabled)
{
    simNode->setSilent(true);
    FullWizard w(node.get(), 2, nullptr);
    w.sheet->OnInitDialog();
    // The wizard was opened for channel 2, which is index 1 in the list, and the list is locked to
    // it.
    EXPECT_EQ(w.start.ChannelList()->currentIndex(), 1);
    EXPECT_FALSE(w.start.ChannelList()->isEnabled());
    w.start.OnTestSettings();
    EXPECT_EQ(w.start.Status()->text().toStdString(), ErrorText(530));
    EXPECT_EQ(w.start.Status()->DrawnTextColor(), QColor(200, 0, 0));
    // Next depends on a link test that has passed, so a failed one has to leave the user on this
    // page.
    EXPECT_FALSE(w.sheet->Button(CNewWizDialog::ID_WIZNEXT)->isEnabled());
}

} // namespace
