// The start and auto-balance pages against a node whose answers a case chooses.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QPushButton>
#include <gtest/gtest.h>

#include "FakeBasestationPlugin.h"
#include "FakeNodePlugin.h"
#include "FakeTransport.h"
#include "TensoraHost.h"
#include "TensoraOps.h"
#include "model/CBasestation.h"
#include "model/CNode.h"
#include "model/Pause.h"
#include "ui/CStaticColor.h"

using namespace tensora;

namespace
{
std::vector<int> g_balanceResults;
std::vector<std::array<int, 2>> g_balanceCalls;

int scriptedBalance(CNode*, int channel, int target)
{
    g_balanceCalls.push_back({channel, target});
    const std::size_t i = g_balanceCalls.size() - 1;
    return i < g_balanceResults.size() ? g_balanceResults[i] : 0;
}

struct FakeNode
{
    halvane::test::FakeBasestationPlugin basePlugin;
    halvane::test::FakeTransport transport;
    halvane::test::FakeNodePlugin nodePlugin;
    CBasestation base{4, BASESTATION_STATE_AVAILABLE, 900};
    CNode node{7, &base, &base, 901};
    std::function<void(std::chrono::milliseconds)> oldPause =
        halvane::SetModelPauseHook([](std::chrono::milliseconds) {});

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
    ~FakeNode() { halvane::SetModelPauseHook(oldPause); }
};

TEST(WizardPages, AutoBalanceRuns)
{
    struct Case
    {
        const char* name;
        std::vector<int> pings;
        std::vector<int> balances;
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
        w.start.OnTestSettings();
        w.sheet->Button(CNewWizDialog::ID_WIZNEXT)->click();
        ASSERT_EQ(w.sheet->GetActiveIndex(), c.pings.empty() ? 1 : 0);
        if (!c.pings.empty())
        {
            // The start page's own test failed the same way: no way on.
            EXPECT_EQ(w.start.Status()->text().toStdString(), ErrorText(c.failure));
            EXPECT_FALSE(w.sheet->Button(CNewWizDialog::ID_WIZNEXT)->isEnabled());
            f.nodePlugin.pingResults = {0};
            w.start.OnTestSettings();
            w.sheet->Button(CNewWizDialog::ID_WIZNEXT)->click();
            f.nodePlugin.pingResults = c.pings;
        }
        // The page is optional: Next is there before any balance.
        EXPECT_TRUE(w.sheet->Button(CNewWizDialog::ID_WIZNEXT)->isEnabled());
        const int closesBefore = f.basePlugin.Calls("ClosePort");
        w.balance.OnAutoBalance();
        EXPECT_EQ(g_balanceCalls.size(), c.balanceCalls);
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
    w.start.ChannelList()->setCurrentIndex(5);
    w.start.OnTestSettings();
    w.sheet->Button(CNewWizDialog::ID_WIZNEXT)->click();
    // Channel 6 reaches the balance page; back on the start page the link must be tested again.
    w.balance.OnAutoBalance();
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
        const char* strain;
    } cases[] = {{"350.5", "175.228"}, {"1000 ohm", "500"}, {" 1000", "500"}, {"ohm", "0"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.typed);
        FakeNode f;
        ReducedWizard w(&f.node, 0, 0, 0, nullptr);
        w.sheet->OnInitDialog();
        w.method.ExternalButton()->setChecked(true);
        w.sheet->Button(CNewWizDialog::ID_WIZNEXT)->click();
        ASSERT_EQ(w.sheet->GetPage(w.sheet->GetActiveIndex()), &w.external);
        w.external.GaugeResistanceList()->setEditText(c.typed);
        emit w.external.GaugeResistanceList()->lineEdit()->textEdited(c.typed);
        EXPECT_EQ(w.external.SimulatedStrainText()->text(), c.strain);
    }
}
} // namespace
