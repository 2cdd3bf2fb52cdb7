// The start and auto-balance pages against a node whose answers a case chooses.
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QPushButton>
#include <QSpinBox>
#include <gtest/gtest.h>

#include "CalibrationGraphs.h"
#include "FakeBasestationPlugin.h"
#include "FakeNodePlugin.h"
#include "FakeTransport.h"
#include "ScriptedPrompt.h"
#include "TensoraHost.h"
#include "TensoraOps.h"
#include "model/CBasestation.h"
#include "model/CNode.h"
#include "model/Pause.h"
#include "ui/CStaticColor.h"
#include "ui/GraphControl.h"

using namespace tensora;

namespace
{
// The nth entry is what the nth balance command answers. scriptedBalance is a free function with
// no argument for a test's own data, so the script and the record of calls live at namespace
// scope.
std::vector<int> g_balanceResults;
std::vector<std::array<int, 2>> g_balanceCalls;

// Records the call before looking up its answer, so the index is the number of earlier calls: with
// {0, 0x201, 0} the second call reads index 1 and returns 0x201. A call past the end of the script
// returns 0, which counts as success, so an empty script lets every balance command pass.
int scriptedBalance(CNode*, int channel, int target)
{
    g_balanceCalls.push_back({channel, target});
    const std::size_t i = g_balanceCalls.size() - 1;
    return i < g_balanceResults.size() ? g_balanceResults[i] : 0;
}

// The whole result block handed back by the on-node calibration. The tests look at elements 0 and
// 1 as the baseline and shunted levels, and at 6 and 7 as the slope and offset.
std::array<float, 8> g_onNodeResult;
std::vector<std::array<float, 4>> g_onNodeCalls;

// Copies all eight floats, so the caller must pass room for at least that many. The gauge count is
// stored as a float to let the four arguments be compared as one array.
int scriptedShuntCalibrate(CNode*, int gauges, float factor, float gaugeOhms, float shuntOhms, float* result)
{
    g_onNodeCalls.push_back({float(gauges), factor, gaugeOhms, shuntOhms});
    std::copy(g_onNodeResult.begin(), g_onNodeResult.end(), result);
    return 770; // not looked at
}

// A node on a base station whose plug-in slots are all fakes. The order of the members matters:
// the plug-ins and the transport come before the base and the node that point to their ops, so
// they are destroyed after them, and the base exists before the node takes its address.
struct FakeNode
{
    halvane::test::FakeBasestationPlugin basePlugin;
    halvane::test::FakeTransport transport;
    halvane::test::FakeNodePlugin nodePlugin;
    CBasestation base{4, BASESTATION_STATE_AVAILABLE, 900};
    CNode node{7, &base, &base, 901};
    // Setting the hook returns the one it replaces, which is kept for the destructor. With the
    // empty hook, waits that go through it take no time.
    std::function<void(std::chrono::milliseconds)> oldPause =
        halvane::SetModelPauseHook([](std::chrono::milliseconds) {});

    // Empties the balance script and its record, so a test must fill g_balanceResults after it has
    // built its FakeNode. The two on-node globals are not reset here; the test that uses them does
    // it for each case.
    FakeNode()
    {
        base.m_pluginOps = &basePlugin.ops;
        base.m_comm.m_pluginOps = &transport.ops;
        node.m_pluginOps = &nodePlugin.ops;
        nodePlugin.ops.AutoBalance = &scriptedBalance;
        node.m_modelType = 10;
        g_balanceCalls.clear();
        g_balanceResults.clear();
    }
    // Puts the earlier hook back, so that tests run later in the same process do not inherit the
    // empty one.
    ~FakeNode() { halvane::SetModelPauseHook(oldPause); }
};

TEST(WizardPages, AutoBalanceRuns)
{
    struct Case
    {
        const char* name;
        // Empty lets the link test pass. A filled list also marks the case that has to get past
        // the start page by a detour.
        std::vector<int> pings;
        std::vector<int> balances;
        // A run stops at its first failure: the script {0, 0x201, 0} is left after 2 commands,
        // while {0, 0, 770} fails only at the third.
        std::size_t balanceCalls;
        int failure; // 0: success
    } cases[] = {
        {"three commands", {}, {0, 0, 0}, 3, 0},
        {"the second command fails", {}, {0, 0x201, 0}, 2, 0x201},
        {"the ping fails", {530}, {}, 0, 530},
        {"the last command fails", {}, {0, 0, 770}, 3, 770},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        FakeNode f;
        f.nodePlugin.pingResults = c.pings;
        g_balanceResults = c.balances;
        FullWizard w(&f.node, 2, nullptr);
        w.sheet->OnInitDialog();
        // Next opens only after a passed link test. After a failed one the button stays disabled,
        // a click on it does nothing, and the wizard is still on page 0.
        w.start.OnTestSettings();
        w.sheet->Button(CNewWizDialog::ID_WIZNEXT)->click();
        ASSERT_EQ(w.sheet->GetActiveIndex(), c.pings.empty() ? 1 : 0);
        if (!c.pings.empty())
        {
            // The start page's own test failed the same way: no way on.
            EXPECT_EQ(w.start.Status()->text().toStdString(), ErrorText(c.failure));
            EXPECT_FALSE(w.sheet->Button(CNewWizDialog::ID_WIZNEXT)->isEnabled());
            // The ping succeeds just long enough to reach the balance page. The failure is then
            // put back, so that OnAutoBalance meets it itself and sends no balance command.
            f.nodePlugin.pingResults = {0};
            w.start.OnTestSettings();
            w.sheet->Button(CNewWizDialog::ID_WIZNEXT)->click();
            f.nodePlugin.pingResults = c.pings;
        }
        // The page is optional: Next is there before any balance.
        EXPECT_TRUE(w.sheet->Button(CNewWizDialog::ID_WIZNEXT)->isEnabled());
        // Counted just before the run, so that a port closed by the earlier link tests cannot
        // satisfy the check below.
        const int closesBefore = f.basePlugin.Calls("ClosePort");
        w.balance.OnAutoBalance();
        EXPECT_EQ(g_balanceCalls.size(), c.balanceCalls);
        // The channel is the one the wizard was built with, and each command of a run carries the
        // same target. When the ping fails there are no calls and the loop checks nothing.
        for (const auto& call : g_balanceCalls)
            EXPECT_EQ(call, (std::array<int, 2>{2, 2048}));
        EXPECT_GT(f.basePlugin.Calls("ClosePort"), closesBefore) << "the link is closed at the end";
        if (c.failure == 0)
        {
            EXPECT_EQ(w.balance.Status()->text(), "Auto-balance completed successfully");
            EXPECT_EQ(w.balance.Status()->DrawnTextColor(), QColor(0, 200, 0));
            EXPECT_TRUE(w.sheet->Button(CNewWizDialog::ID_WIZNEXT)->isEnabled());
        }
        else
        {
            EXPECT_EQ(w.balance.Status()->text().toStdString(), ErrorText(c.failure));
            EXPECT_EQ(w.balance.Status()->DrawnTextColor(), QColor(200, 0, 0));
            // Next was enabled before the run, so it is the failed balance that takes it away.
            EXPECT_FALSE(w.sheet->Button(CNewWizDialog::ID_WIZNEXT)->isEnabled());
        }
    }
}

TEST(WizardPages, StartPageChannelsAndRetestOnReturn)
{
    FakeNode f;
    f.node.m_modelType = 28;
    FullWizard w(&f.node, 255, nullptr);
    w.sheet->OnInitDialog();
    EXPECT_EQ(w.start.ChannelList()->count(), 8);
    EXPECT_TRUE(w.start.ChannelList()->isEnabled());
    // The list index counts from 0 and the channels from 1, so index 5 has to arrive at the
    // plug-in as channel 6.
    w.start.ChannelList()->setCurrentIndex(5);
    w.start.OnTestSettings();
    w.sheet->Button(CNewWizDialog::ID_WIZNEXT)->click();
    // Channel 6 reaches the balance page; back on the start page the link must be tested again.
    w.balance.OnAutoBalance();
    // Stops the test here if no command was sent, as front() on an empty vector is undefined.
    ASSERT_FALSE(g_balanceCalls.empty());
    EXPECT_EQ(g_balanceCalls.front()[0], 6);
    w.sheet->Button(CNewWizDialog::ID_WIZBACK)->click();
    EXPECT_FALSE(w.sheet->Button(CNewWizDialog::ID_WIZNEXT)->isEnabled());
    EXPECT_FALSE(w.sheet->Button(CNewWizDialog::ID_WIZBACK)->isEnabled());
}

TEST(WizardPages, ExternalShuntPageReadsTheResistancesAsIntegers)
{
    // What the user is typing counts by its leading whole number, as the resistances are whole ohms.
    struct Case
    {
        const char* typed;
        // The figures agree with gauge / (4 * (gauge + 499000)) in millionths: 350 / (4 * 499350)
        // gives 175.228 and 1000 / (4 * 500000) gives 500. Had the fraction of 350.5 counted, the
        // text would be about 175.478. Text with no leading number counts as 0.
        const char* strain;
    } cases[] = {{"350.5", "175.228"}, {"1000 ohm", "500"}, {" 1000", "500"}, {"ohm", "0"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.typed);
        FakeNode f;
        ReducedWizard w(&f.node, 0, 0, 0, nullptr);
        w.sheet->OnInitDialog();
        // The choice on the method page decides where Next leads, so it is made before the click.
        w.method.ExternalButton()->setChecked(true);
        w.sheet->Button(CNewWizDialog::ID_WIZNEXT)->click();
        ASSERT_EQ(w.sheet->GetPage(w.sheet->GetActiveIndex()), &w.external);
        w.external.GaugeResistanceList()->setEditText(c.typed);
        // Qt emits textEdited for edits by the user but not for text set by the program, so the
        // signal is sent by hand to stand for typing.
        emit w.external.GaugeResistanceList()->lineEdit()->textEdited(c.typed);
        EXPECT_EQ(w.external.SimulatedStrainText()->text(), c.strain);
    }
}

// A resistance typed in full is the one used, on both pages: 100000 is not completed to the listed 1000000, nor 35 to
// 350, and the field keeps what was typed when it is left.
TEST(WizardPages, ATypedResistanceIsNotCompletedToAListedOne)
{
    struct Case
    {
        int list; // 2 gauge resistance, 3 shunt resistance
        const char* typed;
    } cases[] = {{3, "100000"}, {3, "49"}, {2, "35"}, {2, "100"}};
    // Both pages share the BridgePage lists, and each typed value is tried on each of them.
    for (bool external : {false, true})
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::string(external ? "external shunt page: " : "shunt page: ") + c.typed);
            FakeNode f;
            ReducedWizard w(&f.node, 0, 0, 0, nullptr);
            w.sheet->OnInitDialog();
            w.sheet->show();
            w.method.ExternalButton()->setChecked(external);
            w.sheet->OnNext();
            // The two pages are of different classes, so one side is cast to the shared base to
            // give the conditional a single type.
            BridgePage* page = external ? static_cast<BridgePage*>(&w.external) : &w.shunt;
            ASSERT_EQ(w.sheet->GetPage(w.sheet->GetActiveIndex()), page);
            QComboBox* box = c.list == 2 ? page->GaugeResistanceList() : page->ShuntResistanceList();
            // The completion acts only in a window that has the keyboard.
            w.sheet->activateWindow();
            // Activation arrives through the event loop. The number of turns is limited, so a
            // window that never becomes active fails the assertion below instead of hanging the
            // test.
            for (int i = 0; i < 100 && !w.sheet->isActiveWindow(); ++i)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            ASSERT_TRUE(w.sheet->isActiveWindow());
            box->setFocus();
            QCoreApplication::processEvents();
            ASSERT_TRUE(box->lineEdit()->hasFocus());
            // With the old text selected, the first key replaces it; otherwise the digits would be
            // added to the value already shown.
            box->lineEdit()->selectAll();
            // The key code is computed from the distance to '0', which holds for digits only, so
            // the typed texts of the cases must contain nothing else.
            for (const char* k = c.typed; *k; ++k)
            {
                // Each digit as a key press, as the completion follows the keys typed.
                QKeyEvent press(QEvent::KeyPress, Qt::Key_0 + (*k - '0'), Qt::NoModifier, QString(QChar(*k)));
                QCoreApplication::sendEvent(box->lineEdit(), &press);
            }
            EXPECT_EQ(box->currentText().toStdString(), c.typed);
            // Moves the focus to another list, as leaving the field is a second moment at which
            // the text could be swapped for a listed one.
            page->GaugesList()->setFocus();
            QCoreApplication::processEvents();
            EXPECT_EQ(box->currentText().toStdString(), c.typed) << "once the field is left";
        }
}

TEST(WizardPages, ANodeThatCalibratesItsShuntItselfGivesItsOwnLevelsAndCoefficients)
{
    // Model 26 measures and computes on the node: no link or EEPROM step, the levels come from a waveform made of
    // the two levels it reports, the slope and offset are its own.
    struct Case
    {
        const char* name;
        std::array<float, 8> result;
        // The reported levels lose their fraction rather than being rounded: 1000.7 shows as 1000
        // and 6000.9 as 6000.
        int baseline, shunted;
        // A shunted level of 6000 does not fit the usual axis end of 4096, so the axis grows to
        // 6500. Levels below 4096 leave it as it was.
        double yMax;
        std::vector<std::string> warnings;
    } cases[] = {
        {"levels above the axis", {1000.7f, 6000.9f, 11, 12, 13, 14, 2.5f, -7.25f}, 1000, 6000, 6500, {}},
        // The level edits go from 1 to 65535, so the zero levels show as 1.
        {"a plug-in that fills nothing", {}, 1, 1, 4096, {"Small Shunt Warning", "Low Rail"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        FakeNode f;
        f.node.m_modelType = 26;
        // A 16-bit range, so that a level of 6000 is one this node can report.
        f.node.m_adcMax = 65535;
        f.node.m_adcBits = 16;
        f.nodePlugin.ops.ShuntCalibrate = &scriptedShuntCalibrate;
        // Set for each case, since building a FakeNode leaves these two globals as the previous
        // case left them.
        g_onNodeResult = c.result;
        g_onNodeCalls.clear();
        halvane::test::ScriptedPrompt prompts;
        for (std::size_t i = 0; i < c.warnings.size(); ++i)
            prompts.expect("Warning:", halvane::PromptAnswer::Ok);
        ShuntRunSettings s;
        s.channel = 1;
        s.gauges = 3;
        s.gaugeFactor = 2.1f;
        s.gaugeResistance = 350;
        s.shuntResistance = 100000;
        CShuntCalibrationGraph graph(&f.node, s, nullptr);
        graph.OnCalibrate();
        // Guards the indexing on the next line, and shows that one calibration asks the node once.
        ASSERT_EQ(g_onNodeCalls.size(), 1u);
        // Exact comparison of floats works here because the settings are passed through without
        // any arithmetic.
        EXPECT_EQ(g_onNodeCalls[0], (std::array<float, 4>{3, 2.1f, 350, 100000}));
        EXPECT_EQ(f.basePlugin.Calls("OpenPort"), 0);
        EXPECT_EQ(f.nodePlugin.Calls("Ping"), 0);
        EXPECT_TRUE(f.nodePlugin.Accesses().empty()) << "no EEPROM word is read or written";
        EXPECT_EQ(graph.StatusLine()->text(), "To accept calibration, click Accept");
        EXPECT_EQ(graph.Graph()->maximum(halvane::GraphControl::Axis::Y), c.yMax);
        EXPECT_EQ(graph.Graph()->plotData(CalibrationGraphDialog::kDataPlot).size(), 1000u);
        EXPECT_TRUE(graph.BaselineEdit()->isEnabled());
        EXPECT_EQ(graph.BaselineEdit()->value(), c.baseline);
        EXPECT_EQ(graph.ShuntedEdit()->value(), c.shunted);
        std::vector<std::string> asked;
        for (const auto& a : prompts.asked())
            asked.push_back(a.title);
        EXPECT_EQ(asked, c.warnings);
        graph.OnAccept();
        // Accept takes the levels from the edits but the slope and offset from the node's result.
        // The second case shows the difference: its levels are 1, while its slope and offset stay
        // 0.
        EXPECT_EQ(graph.baseline, c.baseline);
        EXPECT_EQ(graph.baseline2, c.baseline);
        EXPECT_EQ(graph.shunted, c.shunted);
        EXPECT_EQ(graph.slope, c.result[6]);
        EXPECT_EQ(graph.offset, c.result[7]);
    }
}

TEST(WizardPages, CalibrateRefusesBridgeTextsItCannotUseBeforeAnyRun)
{
    struct Case
    {
        // Index into the lists array built below, so the two orders must match.
        int list; // gauges, gauge factor, gauge resistance, shunt resistance
        // Calibrate is stricter than the strain shown while typing: there 350.5 counts as 350,
        // here it is refused. An exponent, a minus sign, an inner space and an empty field are
        // refused as well.
        const char* typed;
        const char* message;
    } cases[] = {
        {0, "two", "You cannot enter character values as\nthe number of gauges."},
        {0, "-2", "You cannot enter character values as\nthe number of gauges."},
        {1, "2e0", "You cannot enter character values as the gauge factor."},
        {2, "350.5", "You cannot enter a floating point number or character values as\nthe gauge resistance."},
        {3, "", "You cannot enter a floating point number or character values as\nthe shunt resistance."},
        {3, "499 000", "You cannot enter a floating point number or character values as\nthe shunt resistance."},
    };
    for (bool external : {false, true})
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::string(external ? "external shunt page: " : "shunt page: ") + c.typed);
            FakeNode f;
            halvane::test::ScriptedPrompt prompts;
            // The answer is scripted before the click, because the message box is asked for while
            // the click is being handled.
            prompts.expect(c.message, halvane::PromptAnswer::Ok);
            ReducedWizard w(&f.node, 0, 0, 0, nullptr);
            w.sheet->OnInitDialog();
            w.method.ExternalButton()->setChecked(external);
            w.sheet->OnNext();
            BridgePage* page = external ? static_cast<BridgePage*>(&w.external) : &w.shunt;
            ASSERT_EQ(w.sheet->GetPage(w.sheet->GetActiveIndex()), page);
            QComboBox* lists[] = {page->GaugesList(), page->GaugeFactorList(), page->GaugeResistanceList(),
                                  page->ShuntResistanceList()};
            lists[c.list]->setEditText(c.typed);
            page->CalibrateButton()->click();
            ASSERT_EQ(prompts.asked().size(), 1u);
            EXPECT_EQ(prompts.asked()[0].title, "Error");
            EXPECT_EQ(prompts.asked()[0].icon, halvane::PromptIcon::Warning);
            EXPECT_EQ(f.basePlugin.Calls("OpenPort"), 0) << "no run was started";
            EXPECT_FALSE(page->Calibrated());
            EXPECT_FALSE(w.sheet->Button(CNewWizDialog::ID_WIZFINISH)->isEnabled());
        }
}

TEST(WizardPages, BothGraphWindowsOpenIdleWithTheirAxesAndCaption)
{
    FakeNode f;
    ShuntRunSettings s;
    // Both windows get the same settings, so the different channel numbers in their captions come
    // from the windows themselves.
    s.channel = 2;
    CShuntCalibrationGraph shunt(&f.node, s, nullptr);
    CManual_graph external(&f.node, s, nullptr);
    using Axis = halvane::GraphControl::Axis;
    struct Case
    {
        const char* name;
        CalibrationGraphDialog* dialog;
        const char* caption; // the node shunt counts channels from 1, the external one passes the index
        double yMin;
        const char* status;
        // The external window opens with Accept already enabled, before any run, while the node's
        // own shunt window does not.
        bool acceptEnabled;
    } cases[] = {
        {"node's shunt", &shunt, "Shunt Calibration   Node: 7   Channel: 3   Com: 4", 0,
         "Click calibrate to begin shunt calibration", false},
        {"external shunt", &external, "Shunt Calibration   Node: 7   Channel: 2   Com: 4", 1, "", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.dialog->windowTitle(), "Shunt Calibration Graph");
        halvane::GraphControl& g = *c.dialog->Graph();
        EXPECT_EQ(g.caption(), c.caption);
        EXPECT_EQ(g.axisCaption(Axis::X), "Sweep Number");
        EXPECT_EQ(g.axisCaption(Axis::Y), "Sweep Value");
        EXPECT_EQ(g.minimum(Axis::X), 0);
        EXPECT_EQ(g.maximum(Axis::X), 1000);
        EXPECT_EQ(g.minimum(Axis::Y), c.yMin);
        EXPECT_EQ(g.maximum(Axis::Y), 4096);
        EXPECT_FALSE(g.autoScale(Axis::X));
        EXPECT_FALSE(g.autoScale(Axis::Y));
        EXPECT_EQ(c.dialog->StatusLine()->text(), c.status);
        EXPECT_TRUE(c.dialog->CalibrateButton()->isEnabled());
        EXPECT_FALSE(c.dialog->StopButton()->isEnabled());
        EXPECT_EQ(c.dialog->AcceptButton()->isEnabled(), c.acceptEnabled);
    }
    EXPECT_FALSE(shunt.BaselineEdit()->isEnabled());
    EXPECT_FALSE(shunt.ShuntedEdit()->isEnabled());
    EXPECT_EQ(shunt.BaselineEdit()->minimum(), 1);
    EXPECT_EQ(shunt.BaselineEdit()->maximum(), 65535);
    for (QSpinBox* level : {external.LowEdit(), external.HighEdit(), external.MiddleEdit()})
    {
        EXPECT_FALSE(level->isEnabled());
        EXPECT_EQ(level->minimum(), 1);
        EXPECT_EQ(level->maximum(), 65535);
    }
    EXPECT_EQ(external.DurationEdit()->value(), 20);
    EXPECT_EQ(external.DurationEdit()->minimum(), 1);
    EXPECT_EQ(external.DurationEdit()->maximum(), 35);
    // Before a run the limits are crossed: low starts at the top of the edits' range and high at
    // its bottom, so any level strictly between 1 and 65535 lies below the one and above the
    // other.
    EXPECT_EQ(external.lowLevel, 65535);
    EXPECT_EQ(external.highLevel, 1);
    EXPECT_EQ(external.middleLevel, 0);
}

TEST(WizardPages, TheExternalShuntIsOfferedOnlyToNodesThatDoNotCalibrateThemselves)
{
    struct Case
    {
        // Model 26 is the one that computes its calibration on the node, so it is the one for
        // which the external choice is disabled.
        int model;
        bool offered;
    } cases[] = {{10, true}, {28, true}, {26, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.model);
        FakeNode f;
        f.node.m_modelType = c.model;
        ReducedWizard w(&f.node, 0, 0, 0, nullptr);
        w.sheet->OnInitDialog();
        EXPECT_EQ(w.method.ExternalButton()->isEnabled(), c.offered);
        // The default choice leads to the node's own shunt.
        w.sheet->OnNext();
        EXPECT_EQ(w.sheet->GetPage(w.sheet->GetActiveIndex()), &w.shunt);
    }
}

TEST(WizardPages, ANodeThatDoesNotAnswerEndsEitherRunAtTheLinkWithItsErrorText)
{
    for (bool external : {false, true})
    {
        SCOPED_TRACE(external ? "external shunt" : "node's shunt");
        FakeNode f;
        // Set before either window runs, so the run ends at its first exchange with the node.
        f.nodePlugin.pingResults = {530};
        halvane::test::ScriptedPrompt prompts; // no early-end notice: nothing on the node was changed
        ShuntRunSettings s;
        CShuntCalibrationGraph shunt(&f.node, s, nullptr);
        CManual_graph manual(&f.node, s, nullptr);
        if (external)
            manual.OnCalibrate();
        else
            shunt.OnCalibrate();
        // Binds to the window that was run, through the base class, so one set of checks serves
        // both kinds.
        CalibrationGraphDialog& graph = external ? static_cast<CalibrationGraphDialog&>(manual) : shunt;
        EXPECT_EQ(graph.StatusLine()->text().toStdString(), ErrorText(530));
        EXPECT_EQ(graph.StatusLine()->DrawnTextColor(), QColor(200, 0, 0));
        EXPECT_TRUE(prompts.asked().empty());
        for (const auto& access : f.nodePlugin.Accesses())
            EXPECT_EQ(access.slot.find("Eeprom"), std::string::npos) << access.slot << " after a failed ping";
        // The port must be closed on the failure path too, not only after a completed run.
        EXPECT_GT(f.basePlugin.Calls("ClosePort"), 0);
        EXPECT_TRUE(graph.CalibrateButton()->isEnabled());
        EXPECT_FALSE(graph.StopButton()->isEnabled());
        EXPECT_EQ(graph.Graph()->plotData(CalibrationGraphDialog::kDataPlot).size(), 0u);
    }
}

TEST(WizardPages, ANodePlugInWithoutABalanceCommandFailsTheBalance)
{
    FakeNode f;
    // Replaces the function the FakeNode constructor put there. The link test does not use this
    // slot, so the wizard still reaches the balance page, where the empty slot is reported as
    // error -2.
    f.nodePlugin.ops.AutoBalance = nullptr;
    FullWizard w(&f.node, 1, nullptr);
    w.sheet->OnInitDialog();
    w.start.OnTestSettings();
    w.sheet->Button(CNewWizDialog::ID_WIZNEXT)->click();
    ASSERT_EQ(w.sheet->GetActiveIndex(), 1);
    w.balance.BalanceButton()->click();
    EXPECT_EQ(w.balance.Status()->text().toStdString(), ErrorText(-2));
    EXPECT_EQ(w.balance.Status()->DrawnTextColor(), QColor(200, 0, 0));
    EXPECT_FALSE(w.sheet->Button(CNewWizDialog::ID_WIZNEXT)->isEnabled());
}
} // namespace
