// The per-model configuration windows over a node that stops answering before its load: none of them opens half
// loaded, the only boxes are the node services' retry questions, the link is closed and nothing is written. The
// node's configure command opens the window of its model, modally, and hands its result back.
#include "FirmwareVersions.h"
#include "ModelConfigFixture.h"
#include "ScriptedPrompt.h"
#include "config/models/IvrelConfig.h"
#include "config/models/LockOptionsConfig.h"
#include "config/models/OrmelConfigContainer.h"
#include "config/models/PardoConfigContainer.h"
#include "config/models/QuorinConfig.h"

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <functional>

using namespace pellumtest;
using namespace pellum::config;
using halvane::PromptAnswer;

namespace
{
class ModelWindowsLoad : public ModelConfigFixture
{
};
} // namespace

// Each case gives a fresh node its model while it still answers, silences it, then runs one
// window's Initialize, which must return false.
TEST_F(ModelWindowsLoad, ANodeThatStopsAnsweringOpensNoWindow)
{
    const struct
    {
        const char* window;
        int type;
        std::uint16_t firmware;
        // Builds the window as a temporary, so it is already destroyed when the checks on the link
        // and the writes run. Type 23 stands in two rows with different windows, so this call
        // picks the window, not the type.
        std::function<bool(CNode*)> open;
    } cases[] = {
        {"thermocouple", 23, kFirmware729, [](CNode* n) { return QuorinConfig(n).Initialize(); }},
        {"shock", 52, 0x0710, [](CNode* n) { return IvrelConfig(n).Initialize(); }},
        {"energy meter", 4, 0x0710, [](CNode* n) { return OrmelConfigContainer(n).Initialize(); }},
        {"environmental", 55, 0x0710, [](CNode* n) { return PardoConfigContainer(n).Initialize(); }},
        {"region lock", 23, kFirmware729, [](CNode* n) { return LockOptionsConfig(n).Initialize(); }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.window);
        startModel(c.type, c.firmware, {});
        // Silenced only now, because startModel has to read the model from an answering node. It
        // also clears the recorded writes, so those checked below come from the window alone.
        simNode->setSilent(true);
        halvane::test::ScriptedPrompt prompts;
        // No declines the retry question, so the load gives up instead of asking again.
        prompts.answerOthersWith(PromptAnswer::No);
        EXPECT_FALSE(c.open(node.get())) << "the window is cancelled";
        simNode->setSilent(false);
        for (const auto& asked : prompts.asked())
            EXPECT_EQ("Failed to read from the node.  Continue trying?", asked.text);
        EXPECT_EQ(nullptr, base->m_comm.m_handle) << "the link is closed";
        // Looks at the raw list, not settingWrites(), so even a write to word 250 fails here.
        EXPECT_TRUE(simNode->eepromWrites().empty());
    }
}

TEST_F(ModelWindowsLoad, TheConfigureCommandOpensTheWindowOfTheNodesModel)
{
    const struct
    {
        int type;
        QString caption;
    } cases[] = {
        {4, "Cobrin Configuration"},
        {55, QString("Node %1 Configuration").arg(kAddress)},
        {56, QString("Node %1 Configuration").arg(kAddress)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.type);
        startModel(c.type, 0x0710, {});
        for (std::uint16_t reg = 1604; reg <= 1619; ++reg)
            simNode->setModbusRegister(1, reg, 100); // the energy meter behind the node
        QString seen;
        QTimer look;
        // RunCommand blocks while the window is modal, so the window is inspected and closed from
        // this timer, which fires inside the dialog's own event loop.
        QObject::connect(&look, &QTimer::timeout,
                         [&]
                         {
                             // Null until a modal dialog is up; the timer then keeps running and
                             // looks again 20 ms later.
                             auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
                             if (!dialog)
                                 return;
                             look.stop();
                             seen = dialog->windowTitle();
                             dialog->accept();
                         });
        look.start(20);
        // 99 is neither Accepted (1) nor Rejected (0), so a command that never sets the result
        // fails the check below.
        int result = 99;
        halvane::test::ScriptedPrompt prompts;
        EXPECT_EQ(0, node->RunCommand(nullptr, 23235, 0, 0, 0, &result));
        look.stop();
        for (const auto& asked : prompts.asked())
            ADD_FAILURE() << asked.title << ": " << asked.text;
        EXPECT_EQ(c.caption, seen);
        EXPECT_EQ(QDialog::Accepted, result) << "OK with nothing changed";
        // settingWrites() skips word 250, so a power cycle alone would not fail this.
        EXPECT_TRUE(settingWrites().empty());
    }
}
