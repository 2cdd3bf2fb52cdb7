// The accelerometer wizard's sheet, pages, tool table and configuration dialog against the simulated node, offscreen:
// the link test, a calibration run from the page with its chart and levels, Accept's verified writes, Accept kept
// off after a stopped run or for equal levels, and the single-page form the node plug-in opens.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

#include "AxielOps.h"
#include "AxielSimFixture.h"
#include "CNodeView.h"
#include "PaintedTexts.h"
#include "model/ToolPluginOps.h"
#include "plugin/CommandIds.h"
#include "ui/CStaticColor.h"
#include "ui/GraphControl.h"

using namespace axiel;
using namespace axieltest;
using halvane::PromptAnswer;
namespace cmd = halvane::commands;

namespace
{
// Drives the wizard by calling its handlers directly, with the sheet never run as a modal dialog,
// so a test can look at the widgets between two steps. A test builds the wizard on the fixture's
// node, calls OnInitDialog, passes the link test to unlock Next, and then works the calibration
// page. OnCalibrate and OnAccept return after their work is done. Answers to message boxes must
// therefore be scripted beforehand, and anything to be seen during a run needs a timer. Results
// are checked both on the page and in the simulated node's EEPROM.
class AxielWizard : public AxielSimFixture
{
  protected:
    // The cast is unchecked: it holds as long as the descriptor's function table really is an
    // SToolPluginOps.
    const SToolPluginOps& ops() { return *static_cast<const SToolPluginOps*>(Descriptor()->functions); }
};

// Goes once through the whole sheet in the order a user would: link test, channel choice, run,
// Accept, levels edited by hand, a failing Accept, Finish. Each stage starts from the state the
// one before left, so the blocks cannot be reordered.
TEST_F(AxielWizard, TheFullWizardCalibratesAnAxisAndWritesItVerified)
{
    // 255 stands for no channel, which leaves the list enabled. A real channel number, as
    // SinglePageWizard gets below, fixes the page to that channel.
    FullWizard w(node.get(), 255, nullptr);
    w.sheet->OnInitDialog();
    CNewWizDialog& sheet = *w.sheet;
    EXPECT_EQ(sheet.windowTitle(), "Varnell Axiel Calibration Wizard");
    ASSERT_FALSE(sheet.Button(CNewWizDialog::ID_WIZNEXT)->isEnabled());
    EXPECT_EQ(w.start.PromptLine()->text(), "Click the test button to verify the computer/node link");

    // The handler has finished the whole link test when it returns, so the result can be read on
    // the next line.
    w.start.OnTestSettings();
    EXPECT_EQ(w.start.Status()->text(), "Node settings sucessfully tested.");
    EXPECT_EQ(w.start.PromptLine()->text(), "To continue, click Next");
    ASSERT_TRUE(sheet.Button(CNewWizDialog::ID_WIZNEXT)->isEnabled());
    sheet.OnNext();
    ASSERT_EQ(sheet.GetPage(sheet.GetActiveIndex()), &w.calibrate);
    CCalibrate& page = w.calibrate;
    // No channel was given: the user chooses, starting at 1 with the view that turns about X.
    EXPECT_FALSE(page.FixedChannel());
    EXPECT_TRUE(page.ChannelList()->isEnabled());
    EXPECT_EQ(page.Channel(), 1);
    EXPECT_EQ(page.View()->View(), 0);
    EXPECT_FALSE(page.AcceptButton()->isEnabled());
    EXPECT_FALSE(page.StopButton()->isEnabled());
    EXPECT_FALSE(sheet.Button(CNewWizDialog::IDCANCEL)->isEnabled());
    // The list counts from 0 and channels from 1, so index 2 is channel 3.
    page.ChannelList()->setCurrentIndex(2);
    EXPECT_EQ(page.Channel(), 3);
    EXPECT_EQ(page.View()->View(), 1); // channel 3 turns as channel 2 does

    // While it runs only Stop is live; the chart fills as the node turns.
    bool checkedWhileRunning = false;
    // OnCalibrate blocks this test until the run is over, so the state during the run can be seen
    // only from a timer that fires while the page keeps processing events.
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout,
                     [&]
                     {
                         // Waits for the first charted value, then checks once; later ticks return
                         // here.
                         if (checkedWhileRunning || page.Graph()->plotData(1).size() == 0)
                             return;
                         checkedWhileRunning = true;
                         EXPECT_TRUE(page.StopButton()->isEnabled());
                         EXPECT_FALSE(page.CalibrateButton()->isEnabled());
                         EXPECT_FALSE(page.AcceptButton()->isEnabled());
                         EXPECT_FALSE(page.ChannelList()->isEnabled());
                         EXPECT_FALSE(sheet.Button(CNewWizDialog::ID_WIZFINISH)->isEnabled());
                         EXPECT_FALSE(sheet.Button(CNewWizDialog::ID_WIZBACK)->isEnabled());
                     });
    watcher.start(5);
    page.OnCalibrate();
    watcher.stop();
    // Without this, a run that charted nothing or processed no events would skip the checks in the
    // timer and still pass.
    EXPECT_TRUE(checkedWhileRunning);
    EXPECT_EQ(page.Status()->text(), "Node settings sucessfully tested.");
    EXPECT_EQ(page.PromptLine()->text(), "To accept calculations, click Accept");
    // The extremes of channel 3 are its zero plus and minus one g: 2032 - 420 = 1612 and 2032 +
    // 420 = 2452.
    EXPECT_EQ(page.LowEdit()->value(), kZero[2] - kBitsPerG[2]);
    EXPECT_EQ(page.HighEdit()->value(), kZero[2] + kBitsPerG[2]);
    // Two g lie between the levels, so the slope is 2 / (2452 - 1612) = 1/420, about 0.00238. The
    // offset brings the midpoint to 0 g: -2032 / 420, about -4.838.
    EXPECT_NEAR(page.slope, 1.0 / kBitsPerG[2], 1e-7);
    EXPECT_NEAR(page.offset, -kZero[2] / kBitsPerG[2], 1e-5);
    EXPECT_EQ(page.SlopeText()->text(), QString::fromStdString(FormatFloat(page.slope)));
    EXPECT_EQ(page.Graph()->plotColor(1), QColor(0, 0, 255));
    // A whole run is 30,000 sweeps less a few dropped at the start; the bound leaves room for
    // those.
    EXPECT_GT(page.Graph()->plotData(1).size(), 29000u);
    EXPECT_EQ(page.Graph()->plotData(2).size(), 2u); // the level lines
    EXPECT_TRUE(page.AcceptButton()->isEnabled());
    EXPECT_TRUE(sheet.Button(CNewWizDialog::ID_WIZFINISH)->isEnabled());
    // The run overwrites these three words to stream a single channel, so finding the fixture's
    // values again shows that it put them back.
    EXPECT_EQ(simNode->eepromWord(12), kMask);
    EXPECT_EQ(simNode->eepromWord(16), kSets);
    EXPECT_EQ(simNode->eepromWord(100), kContinuous);

    // The answer has to be queued before OnAccept, which asks the question and waits for it. A
    // fragment of the question's text is enough to match it.
    prompts.expect("Any previous values for channel 3 will be erased", PromptAnswer::Yes);
    page.OnAccept();
    EXPECT_EQ(page.PromptLine()->text(), "Calculations for channel 3 accepted.");
    // Each channel has a ten-byte block starting at 150 + 10 * (channel - 1), so 170 for channel
    // 3: the action word first, the slope two bytes on and the offset six bytes on, each float
    // filling two words.
    EXPECT_EQ(simNode->eepromWord(170), kAxielActionWord);
    EXPECT_FLOAT_EQ(nodeFloat(172), page.slope);
    EXPECT_FLOAT_EQ(nodeFloat(176), page.offset);
    EXPECT_EQ(progress.windows().back()->options.title, "Saving channel action");

    // Equal levels divide by zero: the infinite slope is shown, and Accept goes off.
    page.LowEdit()->setValue(2000);
    page.HighEdit()->setValue(2000);
    EXPECT_EQ(page.SlopeText()->text(), "inf");
    EXPECT_FALSE(page.AcceptButton()->isEnabled());
    // The box cuts 5000 down to its maximum of 4096, so no level beyond the sweep range reaches
    // the calculation.
    page.HighEdit()->setValue(5000);
    EXPECT_EQ(page.HighEdit()->value(), 4096);
    // Levels of 2000 and 2400 differ again, which turns Accept back on; the failing write below
    // needs a usable calibration.
    page.HighEdit()->setValue(2400);
    EXPECT_TRUE(page.AcceptButton()->isEnabled());

    // A node that takes no write any more: Accept says so instead of reporting success.
    simNode->writesDoNotStick(1000);
    prompts.expect("Any previous values", PromptAnswer::Yes);
    // Queued in the order the questions come: first the consent to write, then, after the
    // read-back differs, the question whether to keep trying. No ends the attempt as a failure.
    prompts.expect("does not match", PromptAnswer::No);
    page.OnAccept();
    EXPECT_EQ(page.PromptLine()->text(), "Calculations for channel 3 were not written to the node.");
    EXPECT_EQ(page.PromptLine()->DrawnTextColor(), QColor(200, 0, 0));
    simNode->writesDoNotStick(0);

    sheet.OnFinish();
    EXPECT_EQ(sheet.result(), CNewWizDialog::ID_WIZFINISH);
    // A scripted answer that is still pending means that a question the test relies on was not
    // asked.
    EXPECT_EQ(prompts.pending(), 0u);
}

TEST_F(AxielWizard, AcceptWritesTheCoefficientsOfTheLevelsShownOnlyWhenTheUserAgrees)
{
    // One row for each answer to the question; written tells whether the node's block may change.
    struct Case
    {
        const char* name;
        PromptAnswer answer;
        bool written;
    } cases[] = {{"yes", PromptAnswer::Yes, true}, {"no", PromptAnswer::No, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Fills all five words of channel 1's block. Without this the "no" case would find the
        // values written by the "yes" case and could not tell whether Accept wrote them.
        for (int location = 150; location < 160; location += 2)
            simNode->setEepromWord(location, 0xFFFF);
        FullWizard w(node.get(), 255, nullptr);
        w.sheet->OnInitDialog();
        w.start.OnTestSettings();
        w.sheet->OnNext();
        CCalibrate& page = w.calibrate;
        ASSERT_EQ(w.sheet->GetPage(w.sheet->GetActiveIndex()), &page);
        ASSERT_EQ(page.Channel(), 1);
        // The run comes first because Accept stays off until there is one; its levels are then
        // replaced by hand.
        page.OnCalibrate();
        ASSERT_TRUE(page.AcceptButton()->isEnabled());
        // Levels set by hand: +1 g at 1400, -1 g at 1000, so 200 bits per g about 1200.
        page.LowEdit()->setValue(1000);
        page.HighEdit()->setValue(1400);
        // 2 g over 1400 - 1000 = 400 bits gives 0.005, and the midpoint 1200 * 0.005 = 6 gives the
        // offset -6. Check: 1400 * 0.005 - 6 = 1 g and 1000 * 0.005 - 6 = -1 g.
        EXPECT_FLOAT_EQ(page.slope, 0.005f);
        EXPECT_FLOAT_EQ(page.offset, -6.0f);
        EXPECT_EQ(page.SlopeText()->text(), "0.005");
        EXPECT_EQ(page.OffsetText()->text(), "-6");
        prompts.expect("Calibration values will now be written to the node.\nAny previous values for channel 1 will be "
                       "erased.\nDo you want to continue?",
                       c.answer);
        page.OnAccept();
        // Stops here if nothing was asked, since back() on an empty list is undefined.
        ASSERT_FALSE(prompts.asked().empty());
        EXPECT_EQ(prompts.asked().back().title, "Question");
        if (c.written)
        {
            // The action word is spelled as a number, so a change to the constant that alters what
            // nodes store shows up here.
            EXPECT_EQ(simNode->eepromWord(150), 1028);
            EXPECT_FLOAT_EQ(nodeFloat(152), 0.005f);
            EXPECT_FLOAT_EQ(nodeFloat(156), -6.0f);
        }
        else
        {
            // After No, the action word and the start of both floats must still hold the filler.
            EXPECT_EQ(simNode->eepromWord(150), 0xFFFF);
            EXPECT_EQ(simNode->eepromWord(152), 0xFFFF);
            EXPECT_EQ(simNode->eepromWord(156), 0xFFFF);
        }
        EXPECT_EQ(prompts.pending(), 0u);
    }
}

TEST_F(AxielWizard, AcceptThatCannotReachTheBaseStationWritesNothingAndTheNextOneWritesAndSaysSo)
{
    for (int location = 150; location < 160; location += 2)
        simNode->setEepromWord(location, 0xFFFF);
    FullWizard w(node.get(), 255, nullptr);
    w.sheet->OnInitDialog();
    w.start.OnTestSettings();
    w.sheet->OnNext();
    CCalibrate& page = w.calibrate;
    ASSERT_EQ(w.sheet->GetPage(w.sheet->GetActiveIndex()), &page);
    // The page names the link it works on.
    QStringList labels;
    // The com port and node number have no accessor used here, so they are looked for among the
    // texts of all labels on the page.
    for (QLabel* l : page.Window()->findChildren<QLabel*>())
        labels << l->text();
    EXPECT_TRUE(labels.contains(QString::number(simulator->comNumber()))) << labels.join('|').toStdString();
    EXPECT_TRUE(labels.contains(QString::number(kAddress))) << labels.join('|').toStdString();
    page.OnCalibrate();
    ASSERT_TRUE(page.AcceptButton()->isEnabled());

    struct Case
    {
        const char* name;
        bool baseStationAnswers;
        // The exact step texts of the progress window, in order. The failed attempt ends at
        // "Testing link", so it shows no EEPROM step at all.
        std::vector<std::string> texts;
        bool written;
    } cases[] = {
        {"the base station does not answer", false,
         {"Applying Calibration Coefficients", "Opening connection", "Testing link"}, false},
        {"it answers again", true,
         {"Applying Calibration Coefficients", "Opening connection", "Testing link", "Writing EEPROM 150",
          "Writing EEPROM 152", "Writing EEPROM 156", "Closing connection"},
         true},
    };
    // The order of the cases matters: the failing one must come first, while word 150 still holds
    // the filler. After a successful write it would read 1028 and look written.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        simulator->faults().clear();
        if (!c.baseStationAnswers)
            simulator->faults().dropNextReply(halvane::sim::Match::ping(), halvane::sim::Faults::kAlways);
        prompts.expect("Calibration values will now be written to the node.", PromptAnswer::Yes);
        // The record of progress windows grows over the whole test, so each Accept is judged by
        // the one window it adds.
        const std::size_t windowsBefore = progress.windows().size();
        page.OnAccept();
        // The fault drops every ping reply for as long as it is set, so it is lifted as soon as
        // Accept has returned.
        simulator->faults().clear();
        ASSERT_EQ(progress.windows().size(), windowsBefore + 1);
        const auto& window = *progress.windows().back();
        EXPECT_EQ(window.options.title, "Saving channel action");
        EXPECT_EQ(window.texts, c.texts);
        // The record outlives its window, which lets the test see that the window was closed after
        // a failure as well as after a success.
        EXPECT_TRUE(window.destroyed);
        EXPECT_EQ(simNode->eepromWord(150) == 1028, c.written);
        // A write that did not happen is said so, in the failure colour.
        EXPECT_EQ(page.PromptLine()->text(), c.written ? "Calculations for channel 1 accepted."
                                                       : "Calculations for channel 1 were not written to the node.");
        EXPECT_EQ(page.PromptLine()->DrawnTextColor(), c.written ? QColor(0, 0, 0) : QColor(200, 0, 0));
    }
    EXPECT_EQ(prompts.pending(), 0u);
}

TEST_F(AxielWizard, TheSheetAndStartPageShowTheirTextsAndTheTestShowsEachStepAsItGoes)
{
    FullWizard w(node.get(), 255, nullptr);
    w.sheet->OnInitDialog();
    // isVisible() is false for any child of a window that is not shown, and the status line has to
    // be painted for the step check further down.
    w.sheet->show();
    QCoreApplication::processEvents();
    struct Button
    {
        int id;
        const char* text;
        bool visible;
    } buttons[] = {
        {CNewWizDialog::ID_WIZBACK, "< Back", true},
        {CNewWizDialog::ID_WIZNEXT, "Next >", true},
        {CNewWizDialog::IDCANCEL, "Cancel", true},
        {CNewWizDialog::ID_WIZFINISH, "Finish", true},
    };
    for (const Button& b : buttons)
    {
        SCOPED_TRACE(b.text);
        QPushButton* button = w.sheet->Button(b.id);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->text(), b.text);
        EXPECT_EQ(button->isVisible(), b.visible);
    }
    // Help is never shown.
    for (QPushButton* b : w.sheet->findChildren<QPushButton*>())
        EXPECT_FALSE(b->isVisible() && b->text().contains("Help"));
    QStringList labels;
    for (QLabel* l : w.start.Window()->findChildren<QLabel*>())
        labels << l->text();
    for (const QString& text :
         {QString("Welcome to the Varnell Axiel Calibration Wizard"),
          QString("Please select the Test Settings button to verify the node's existence before continuing."),
          QString("Com:"), QString("Node:"), QString::number(simulator->comNumber()), QString::number(kAddress)})
        EXPECT_TRUE(labels.contains(text)) << text.toStdString();
    EXPECT_EQ(w.start.TestButton()->text(), "Test Settings");

    // Each step of the test is on screen while it runs.
    halvane::test::PaintedTexts painted(w.start.Status());
    // Setting a label's text only schedules a paint. The list below is complete only if the page
    // gets each step painted before it starts the next, since the click does not return until the
    // test is over.
    w.start.TestButton()->click();
    EXPECT_EQ(painted.texts, (std::vector<std::string>{"Beginning node test", "Testing base station link",
                                                       "Pinging node", "Closing connection",
                                                       "Node settings sucessfully tested."}));
    // Leaving the page and coming back asks for a new test.
    QPushButton* next = w.sheet->Button(CNewWizDialog::ID_WIZNEXT);
    ASSERT_TRUE(next->isEnabled());
    w.sheet->OnNext();
    w.sheet->OnBack();
    ASSERT_EQ(w.sheet->GetPage(w.sheet->GetActiveIndex()), &w.start);
    // The earlier success does not carry over: coming back to the start page locks Next again.
    EXPECT_FALSE(next->isEnabled());
}

TEST_F(AxielWizard, EveryPressOfTestSettingsTestsTheLinkAgain)
{
    FullWizard w(node.get(), 255, nullptr);
    w.sheet->OnInitDialog();
    QPushButton* next = w.sheet->Button(CNewWizDialog::ID_WIZNEXT);
    // Failure, success, failure: the last step shows that an earlier success is forgotten, with
    // the colour, the prompt line and Next all going back.
    struct Step
    {
        bool silent;
        bool passes;
    } steps[] = {{true, false}, {false, true}, {true, false}};
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.passes ? "a node that answers" : "a silent node");
        simNode->setSilent(step.silent);
        w.start.TestButton()->click();
        if (step.passes)
        {
            EXPECT_EQ(w.start.Status()->text(), "Node settings sucessfully tested.");
            EXPECT_EQ(w.start.Status()->DrawnTextColor(), QColor(0, 200, 0));
            EXPECT_EQ(w.start.PromptLine()->text(), "To continue, click Next");
        }
        else
        {
            // Compared with the plug-in's own text for error 530, so rewording that text does not
            // break the test.
            EXPECT_EQ(w.start.Status()->text().toStdString(), Context().ErrorText(530));
            EXPECT_EQ(w.start.Status()->DrawnTextColor(), QColor(200, 0, 0));
            EXPECT_EQ(w.start.PromptLine()->text(), "Click the test button to verify the computer/node link");
        }
        EXPECT_EQ(next->isEnabled(), step.passes);
    }
    simNode->setSilent(false);
}

TEST_F(AxielWizard, TheCalibrationPageOpensWithTheChartOfAWholeRunAndIdleLevels)
{
    SinglePageWizard w(node.get(), 1, nullptr);
    w.sheet->OnInitDialog();
    CCalibrate& page = w.calibrate;
    using Axis = halvane::GraphControl::Axis;
    const halvane::GraphControl& g = *page.Graph();
    EXPECT_EQ(g.axisCaption(Axis::X), "Sweep Number");
    EXPECT_EQ(g.axisCaption(Axis::Y), "Sweep Value");
    EXPECT_EQ(g.minimum(Axis::X), 0);
    EXPECT_EQ(g.maximum(Axis::X), 30000);
    EXPECT_EQ(g.minimum(Axis::Y), 0);
    EXPECT_EQ(g.maximum(Axis::Y), 4096);
    // With automatic scaling off, the axes keep the range of a whole run while the chart fills.
    EXPECT_FALSE(g.autoScale(Axis::X));
    EXPECT_FALSE(g.autoScale(Axis::Y));
    for (QSpinBox* level : {page.LowEdit(), page.HighEdit()})
    {
        // There are no levels to adjust before a run, so both boxes start disabled, yet already
        // limited to the chart's value range.
        EXPECT_FALSE(level->isEnabled());
        EXPECT_EQ(level->minimum(), 0);
        EXPECT_EQ(level->maximum(), 4096);
    }
    EXPECT_FALSE(page.StopButton()->isEnabled());
    EXPECT_TRUE(page.CalibrateButton()->isEnabled());
}

TEST_F(AxielWizard, ARunThatLosesTheNodeShowsTheErrorAndOffersNoLevels)
{
    FullWizard w(node.get(), 255, nullptr);
    w.sheet->OnInitDialog();
    w.start.OnTestSettings();
    w.sheet->OnNext();
    CCalibrate& page = w.calibrate;
    ASSERT_EQ(w.sheet->GetPage(w.sheet->GetActiveIndex()), &page);
    // The node goes silent only after the link test has passed, so the failure falls within the
    // run itself.
    simNode->setSilent(true);
    page.CalibrateButton()->click();
    simNode->setSilent(false);
    EXPECT_EQ(page.Status()->text().toStdString(), Context().ErrorText(530));
    EXPECT_EQ(page.Status()->DrawnTextColor(), QColor(200, 0, 0));
    // The run blanks the prompt line with a single space when it starts, and a failed run puts
    // nothing in its place.
    EXPECT_EQ(page.PromptLine()->text(), " ");
    EXPECT_TRUE(prompts.asked().empty()) << "nothing on the node was changed, so nothing is reapplied";
    EXPECT_FALSE(page.AcceptButton()->isEnabled());
    EXPECT_FALSE(w.sheet->Button(CNewWizDialog::ID_WIZNEXT)->isEnabled());
    EXPECT_TRUE(page.CalibrateButton()->isEnabled());
    EXPECT_EQ(simNode->eepromWord(12), kMask);
    EXPECT_EQ(simNode->eepromWord(16), kSets);
}

TEST_F(AxielWizard, AStoppedRunPutsTheSettingsBackAndLeavesAcceptOff)
{
    FullWizard w(node.get(), 255, nullptr);
    w.sheet->OnInitDialog();
    w.start.OnTestSettings();
    w.sheet->OnNext();
    CCalibrate& page = w.calibrate;
    // Stop once the chart shows the node turning: the levels found so far are shown, but are no calibration.
    QTimer stopper;
    // The timer keeps ticking until OnCalibrate returns, so OnStop may be called more than once.
    // At 2000 of the 3000 sweeps the node takes to turn over and back, the levels have already
    // moved apart.
    QObject::connect(&stopper, &QTimer::timeout,
                     [&]
                     {
                         if (page.Graph()->plotData(1).size() >= 2000)
                             page.OnStop();
                     });
    stopper.start(5);
    // This notice must be the first question; the loop below therefore starts at index 1.
    prompts.expect("You appear to have exited the calibration earlier", PromptAnswer::Ok);
    // The node still streams for a while; the reapply is tried again until it gets through.
    prompts.answerOthersWith(PromptAnswer::Yes);
    page.OnCalibrate();
    stopper.stop();
    // Every later question is the reapply asking whether to go on.
    for (std::size_t i = 1; i < prompts.asked().size(); ++i)
        EXPECT_TRUE(prompts.asked()[i].text == "Resetting the node appears to have failed.  Try Again?" ||
                    prompts.asked()[i].text.find("attemps to the node.  Continue trying?") != std::string::npos)
            << prompts.asked()[i].text;
    EXPECT_EQ(page.Status()->text(), "Streaming node") << "the run ended at the Stop, before any restore step";
    EXPECT_EQ(prompts.pending(), 0u);
    // The levels differ, so they would give finite coefficients; Accept is off because the run was
    // stopped, not because of the values.
    EXPECT_GT(page.HighEdit()->value(), page.LowEdit()->value());
    EXPECT_FALSE(page.AcceptButton()->isEnabled());
    EXPECT_TRUE(page.CalibrateButton()->isEnabled());
    // A stopped run does not restore anything itself, so these values come from the reapply that
    // follows it.
    EXPECT_EQ(simNode->eepromWord(12), kMask);
    EXPECT_EQ(simNode->eepromWord(16), kSets);
    EXPECT_EQ(simNode->eepromWord(100), kContinuous);
}

TEST_F(AxielWizard, TheSinglePageHandsBackItsCoefficientsOnlyForAUsableRun)
{
    {
        // Channel 2 fixes the page: no Accept, "OK" for Finish, no Back or Next.
        SinglePageWizard w(node.get(), 2, nullptr);
        w.sheet->OnInitDialog();
        CCalibrate& page = w.calibrate;
        EXPECT_TRUE(page.FixedChannel());
        EXPECT_TRUE(page.AcceptButton()->isHidden());
        EXPECT_EQ(w.sheet->Button(CNewWizDialog::ID_WIZFINISH)->text(), "OK");
        EXPECT_TRUE(w.sheet->Button(CNewWizDialog::ID_WIZNEXT)->isHidden());
        EXPECT_TRUE(w.sheet->Button(CNewWizDialog::ID_WIZBACK)->isHidden());
        EXPECT_TRUE(w.sheet->Button(CNewWizDialog::IDCANCEL)->isEnabled());
        EXPECT_FALSE(page.ChannelList()->isEnabled());
        EXPECT_EQ(page.ChannelList()->currentText(), "2");
        page.OnCalibrate();
        EXPECT_FALSE(page.AcceptButton()->isEnabled());
        w.sheet->OnFinish();
        float slope = 0, offset = 0;
        EXPECT_EQ(w.Result(w.sheet->result(), &slope, &offset), CNewWizDialog::IDOK);
        // Channel 2 has its zero at 2061 and 395 bits per g: slope 1/395, about 0.00253, and
        // offset -2061/395, about -5.218.
        EXPECT_NEAR(slope, 1.0 / kBitsPerG[1], 1e-7);
        EXPECT_NEAR(offset, -kZero[1] / kBitsPerG[1], 1e-5);
        // Nothing was written to the node.
        EXPECT_EQ(simNode->eepromWord(160), 0xFFFF);
    }
    {
        // No run: slope 1 and offset 0.
        SinglePageWizard w(node.get(), 2, nullptr);
        w.sheet->OnInitDialog();
        w.sheet->OnFinish();
        // Starts from 5, which is neither result, so the check shows that Result really stored 1
        // and 0.
        float slope = 5, offset = 5;
        EXPECT_EQ(w.Result(w.sheet->result(), &slope, &offset), CNewWizDialog::IDOK);
        EXPECT_EQ(slope, 1.0f);
        EXPECT_EQ(offset, 0.0f);
    }
    {
        // Levels made equal by hand: the caller keeps its own values.
        SinglePageWizard w(node.get(), 1, nullptr);
        w.sheet->OnInitDialog();
        w.calibrate.OnCalibrate();
        w.calibrate.LowEdit()->setValue(1000);
        w.calibrate.HighEdit()->setValue(1000);
        w.sheet->OnFinish();
        float slope = 5, offset = 5;
        // Finish was pressed, but equal levels give an infinite slope, so Result reports a cancel
        // and leaves both outputs alone.
        EXPECT_EQ(w.Result(w.sheet->result(), &slope, &offset), CNewWizDialog::IDCANCEL);
        EXPECT_EQ(slope, 5.0f);
        EXPECT_EQ(offset, 5.0f);
    }
    {
        // Cancelled: the sheet's result, the outputs untouched.
        SinglePageWizard w(node.get(), 2, nullptr);
        w.sheet->OnInitDialog();
        w.sheet->OnCancel();
        float slope = 5, offset = 5;
        EXPECT_EQ(w.Result(w.sheet->result(), &slope, &offset), CNewWizDialog::IDCANCEL);
        EXPECT_EQ(slope, 5.0f);
    }
}

// Checks the plug-in as its host sees it: the descriptor, the return codes of RunCommand, the menu
// query and the idle state of the configuration dialog.
TEST_F(AxielWizard, TheToolTableAndTheConfigurationDialog)
{
    PXChPlugin* d = nullptr;
    ASSERT_TRUE(LoadPlugin(&d, &m_host));
    EXPECT_STREQ(d->name, "Axiel Calibrator");
    EXPECT_STREQ(d->category, "NodePlugin");
    EXPECT_EQ(d->versionMajor, 1);
    EXPECT_EQ(d->versionMinor, 0);
    EXPECT_STREQ(d->description, "Axiel Calibration Wizard & Converter");
    // A nonzero flag handles nothing, not even the wizard's own command.
    for (int command :
         std::initializer_list<int>{cmd::ID_TOOL_AXIEL_WIZARD, cmd::ID_TOOL_RUN_WIZARD, cmd::ID_TOOL_CONFIGURE, 12345})
        EXPECT_EQ(ops().RunCommand(node.get(), command, 1, 0, 0, nullptr), -1) << command;
    // 0 means the command was dealt with, even if there was nothing to do; -1 means it is not one
    // of this plug-in's.
    for (int command : {cmd::ID_TOOL_SERVES_CHANNEL, cmd::ID_TOOL_AFTER_SETUP, cmd::ID_TOOL_BEFORE_SETUP})
        EXPECT_EQ(ops().RunCommand(node.get(), command, 0, 0, 0, nullptr), 0) << command;
    EXPECT_EQ(ops().RunCommand(node.get(), 12345, 0, 0, 0, nullptr), -1);
    // The broadcast's configure command carries no channel: nothing opens.
    EXPECT_EQ(ops().RunCommand(node.get(), cmd::ID_TOOL_CONFIGURE, 0, 0, 0, nullptr), 0);
    // Starting values that would show any change: the query returns 0 and must leave the model
    // list and the caption as they were.
    std::vector<int> models{7};
    int id = 9;
    std::string caption = "x";
    EXPECT_EQ(ops().GetMenuItem(&models, &id, &caption), 0);
    EXPECT_EQ(models, std::vector<int>{7});
    EXPECT_EQ(caption, "x");

    // The dialog is only constructed, not run, so these are the states it has before the user or
    // the node changes anything.
    CAxielSetup setup(node.get(), 2, nullptr);
    EXPECT_EQ(setup.windowTitle(), "Axiel Configuration");
    EXPECT_EQ(setup.ChannelText()->text(), "2");
    EXPECT_EQ(setup.NodeText()->text(), QString::number(kAddress));
    EXPECT_FALSE(setup.GainEdit()->isEnabled());
    EXPECT_FALSE(setup.OffsetEdit()->isEnabled());
    EXPECT_FALSE(setup.Units()->isEnabled());
    EXPECT_FALSE(setup.ApplyButton()->isEnabled());
    EXPECT_EQ(setup.Units()->count(), 2);
    EXPECT_EQ(setup.Units()->itemText(0), "G's");
    EXPECT_EQ(setup.Units()->itemText(1), "m/s^2");
}
} // namespace
