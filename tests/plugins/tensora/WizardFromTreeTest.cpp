// The user's road: the node's "Tensora" menu item in the device tree reaches the loaded wizard plug-in, which is
// then walked by its buttons alone, as a user clicks them, to the end.
#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <cstring>

#include "SimNode.h"
#include "model/CNode.h"
#include "plugin/CommandIds.h"
#include "tests/e2e/tree/TreeFixture.h"

using namespace halvane;
using namespace halvane::test;

namespace
{
using namespace std::chrono_literals;

class WizardFromTree : public NodeTreeEndToEnd
{
  protected:
    void SetUp() override
    {
        NodeTreeEndToEnd::SetUp();
        auto loaded = LoadPluginFileWithResult(&registry, host,
                                               std::string(std::getenv("HALVANE_BIN_DIR")) + "/plugins/tensora.so");
        ASSERT_EQ(loaded.outcome, PluginLoadOutcome::Stored) << loaded.reason;
    }

    // Clicks the visible, enabled button of that name in the window the user sees on top.
    static bool click(const char* name)
    {
        QWidget* top = QApplication::activeModalWidget();
        if (!top)
            return false;
        for (auto* b : top->findChildren<QAbstractButton*>(QString::fromUtf8(name)))
            if (b->isVisibleTo(top) && b->isEnabled())
            {
                b->click();
                return true;
            }
        return false;
    }
    static QString visibleText(const char* name)
    {
        QWidget* top = QApplication::activeModalWidget();
        if (!top)
            return {};
        for (auto* l : top->findChildren<QLabel*>(QString::fromUtf8(name)))
            if (l->isVisibleTo(top))
                return l->text();
        return {};
    }

    // What the window on top shows, for a script that found nothing to click.
    static std::string describeTop(const std::vector<std::string>& done)
    {
        std::string text = "the script stopped after:";
        for (const auto& d : done)
            text += " \"" + d + "\"";
        QWidget* top = QApplication::activeModalWidget();
        if (!top)
            return text + "\nno modal window";
        text += "\nmodal window " + top->objectName().toStdString() + " \"" + top->windowTitle().toStdString() + "\"";
        for (auto* l : top->findChildren<QLabel*>())
            if (l->isVisibleTo(top) && !l->text().isEmpty())
                text += "\n  " + l->objectName().toStdString() + ": " + l->text().toStdString();
        for (auto* b : top->findChildren<QAbstractButton*>())
            if (b->isVisibleTo(top))
                text += "\n  " + b->objectName().toStdString() + (b->isEnabled() ? " enabled" : " disabled");
        return text;
    }

    float nodeFloat(sim::SimNode& n, int address)
    {
        const std::uint32_t first = n.eepromWord(address), second = n.eepromWord(address + 2);
        const std::uint32_t bits = (first >> 8) | (first & 0xFF) << 8 | (second >> 8) << 16 | (second & 0xFF) << 24;
        float f = 0;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }
};

TEST_F(WizardFromTree, TheStrainWizardFromTheNodesMenuToFinish)
{
    auto& sim = startSim(usbBasestation());
    auto strain = sim::SimNode::addTo(sim, 4, 3);
    strain->setChannel(17);
    strain->setEepromWord(112, 2110);
    strain->setEepromWord(12, 0x03);
    strain->setEepromWord(16, 4);
    strain->setEepromWord(100, 0);
    strain->setStream(2, 736, 0);
    strain->setBridge(sim::SimBridge{0, 1700, 300, 400, 120});
    CBasestation* base = addBasestation(sim);
    ASSERT_NE(base, nullptr);
    const TreeItemId item = page->AddNodeToBasestation(base, 4);
    ASSERT_NE(item, kNoTreeItem);
    CNode* node = page->NodeOf(item);
    ASSERT_EQ(page->IdentifyNode(node), 0);
    ASSERT_EQ(node->m_modelType, 10);

    // The user's clicks, each once the window shows what it needs. A click that finds its button not yet shown
    // or enabled is made again on a later tick.
    std::vector<std::string> done;
    QString complete, slope;
    std::string stuck;
    const auto started = std::chrono::steady_clock::now();
    QTimer user;
    user.setInterval(20);
    QObject::connect(
        &user, &QTimer::timeout,
        [&]
        {
            // A wizard that never shows what the next click waits for fails the test with what it does show,
            // instead of holding it until the run's time-out.
            if (stuck.empty() && std::chrono::steady_clock::now() - started > 60s)
                stuck = describeTop(done) + "\n" + simLines();
            if (!stuck.empty())
            {
                if (auto* open = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
                    QTimer::singleShot(0, open, &QDialog::reject);
                return;
            }
            auto step = [&](const char* what, auto&& ready, auto act)
            {
                if (std::find(done.begin(), done.end(), what) != done.end() || !ready())
                    return false;
                done.push_back(what);
                // Outside the timer's own call: a click that opens a modal window waits in it, and a timer never
                // fires while its own call is running.
                QTimer::singleShot(0, [&done, what, act]
                                   {
                                       if (!act())
                                           std::erase(done, std::string(what));
                                   });
                return true;
            };
            const auto bar = [] { return true; };
            step("test", bar, [] { return click("button1037"); }) ||
                step(
                    "next to balance", [] { return visibleText("status1038") == "Node settings sucessfully tested."; },
                    [] { return click("button12324"); }) ||
                step(
                    "balance", [] { return !visibleText("static1042").isEmpty(); },
                    [] { return click("button1025"); }) ||
                step(
                    "next to method",
                    [] { return visibleText("status16003") == "Auto-balance completed successfully"; },
                    [] { return click("button12324"); }) ||
                step(
                    "next to shunt", [] { return visibleText("static1042").isEmpty(); },
                    [] { return click("button12324"); }) ||
                step(
                    "calibrate", [] { return visibleText("static1046") == "500.00"; },
                    [] { return click("button1027"); }) ||
                step(
                    "run", [] { return QApplication::activeModalWidget()->objectName() == "dialog153"; },
                    [] { return click("button1002"); }) ||
                step(
                    "accept", [] { return visibleText("status16003") == "To accept calibration, click Accept"; },
                    [] { return click("button1"); }) ||
                step(
                    "write", [&] { return visibleText("static1003").endsWith("µ-strain/bit"); },
                    [&]
                    {
                        slope = visibleText("static1003");
                        return click("button12324");
                    }) ||
                step(
                    "finish", [] { return !visibleText("static16006").isEmpty(); },
                    [&]
                    {
                        complete = visibleText("static16006");
                        return click("button12325");
                    });
        });
    user.start();
    page->SetSelection({item});
    page->OnCmdMsg(halvane::commands::ID_TOOL_TENSORA, 0, 0, nullptr);
    user.stop();

    ASSERT_TRUE(stuck.empty()) << stuck << "\n" << TreeLog::instance().text();
    ASSERT_EQ(done.back(), "finish") << "stopped after " << done.back() << "\n" << TreeLog::instance().text();
    EXPECT_TRUE(complete.startsWith("Tensora calibration completed successfully for node 4 on channel 1."));
    // The node's block reads back as written: the action word, and the slope and offset the page showed and the
    // host now converts with. The node plug-in hands this node's stream values on halved (its feature set), so the
    // 300-count step arrives as 150 and the balanced baseline 2048 as 1024.
    const SChannelCalibration& record = node->m_channels.m_calibrations[0];
    EXPECT_EQ(record.equation, 4);
    EXPECT_EQ(slope.toStdString(), std::to_string(record.slope).substr(0, 7) + " µ-strain/bit");
    EXPECT_EQ(strain->eepromWord(150), 1027);
    EXPECT_FLOAT_EQ(nodeFloat(*strain, 152), record.slope);
    EXPECT_FLOAT_EQ(nodeFloat(*strain, 156), record.offset);
    EXPECT_FLOAT_EQ(record.slope, 500.0f / 150.0f);
    EXPECT_NEAR(record.offset, -500.0 / 150.0 * 1024, 0.01);
    EXPECT_EQ(node->m_channels.m_names[0], "Strain");
}
} // namespace
