// The EEPROM and Modbus tools' "configuration" link: its tip, and a click that opens the node's configuration
// window on top of the tool.
#include <QApplication>
#include <QLabel>
#include <QTimer>

#include "ModelConfigFixture.h"
#include "ScriptedPrompt.h"
#include "maintenance/CReadWriteEEPROM.h"
#include "maintenance/ReadWriteModBus.h"

using namespace pellumtest;

namespace
{
class ServiceToolLink : public ModelConfigFixture
{
  protected:
    void SetUp() override
    {
        ModelConfigFixture::SetUp();
        startBareModel(28, 3); // a model with the general configuration window
        node = makeNode(kAddress);
    }
};
} // namespace

TEST_F(ServiceToolLink, TheConfigurationLinkOpensTheNodesConfigurationWindow)
{
    std::unique_ptr<QDialog> tools[] = {
        std::make_unique<CReadWriteEEPROM>(node.get(), pellum::EepromAccess::Word),
        std::make_unique<CReadWriteEEPROM>(node.get(), pellum::EepromAccess::Float),
        std::make_unique<ReadWriteModBus>(node.get()),
    };
    for (auto& tool : tools)
    {
        SCOPED_TRACE(tool->windowTitle().toStdString());
        tool->show();
        auto* text = tool->findChild<QLabel*>("11326");
        ASSERT_NE(nullptr, text);
        EXPECT_TRUE(text->text().contains("configuration"));
        EXPECT_TRUE(text->text().contains("Most node options can be changed via the"));
        EXPECT_EQ("Open Node 291's configuration screen", text->toolTip().toStdString());
        const auto links = text->text().toStdString();
        const auto href = links.find("href=\"");
        ASSERT_NE(std::string::npos, href) << links;
        const std::string target = links.substr(href + 6, links.find('"', href + 6) - href - 6);

        // The plug-in's own copy of the window class opens it, so it is known by its title.
        std::string opened;
        int looks = 0;
        std::function<void()> look = [&]
        {
            for (QWidget* top : QApplication::topLevelWidgets())
                if (auto* window = qobject_cast<QDialog*>(top); window && window->isVisible() &&
                                                                window->windowTitle().contains("Configuration"))
                {
                    opened = window->windowTitle().toStdString();
                    window->reject();
                    return;
                }
            if (++looks > 1000) // nothing came in 20 s: end whatever holds the loop
            {
                if (QWidget* modal = QApplication::activeModalWidget(); modal && modal != tool.get())
                    if (auto* window = qobject_cast<QDialog*>(modal))
                        window->reject();
                return;
            }
            QTimer::singleShot(20, look);
        };
        QTimer::singleShot(0, look);
        halvane::test::ScriptedPrompt prompts; // any question fails the test
        emit text->linkActivated(QString::fromStdString(target));
        EXPECT_NE(std::string::npos, opened.find("Node 291")) << opened;
        EXPECT_TRUE(tool->isVisible()) << "the tool stays open under it";
    }
}
