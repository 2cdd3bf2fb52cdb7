// The synchronized sampling window's own behaviour without a radio: the help boxes its "?" links open (and a link
// meant for another window opens nothing), the capacity tables written while F1 is held, the group
// configuration refused for nodes of different classes, and the rows of plans made one after the other while the
// window shows the messages of the one before.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QScreen>
#include <QSpinBox>
#include <QTest>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QLabel>
#include <QTreeWidget>
#include <fstream>

#include "FakeNodePlugin.h"
#include "ScriptedDesktop.h"
#include "ScriptedPrompt.h"
#include "TestEnv.h"
#include "WaitUntil.h"
#include "messages/RegisteredMessages.h"
#include "model/CBasestation.h"
#include "model/CNode.h"
#include "plugin/CommandIds.h"
#include "plugin/PluginHost.h"
#include "prefs/CPreferences.h"
#include "sync/SyncHelpDialogs.h"
#include "sync/SyncNetwork.h"
#include "sync/SynchronizedSampling.h"
#include "ui/KeyState.h"

using namespace halvane;
using halvane::test::WaitUntil;

namespace
{
// Shared ground for the tests below: each test gets its own directories and preferences, and the
// host that the window asks for its preferences is pointed at them for the length of the test. The
// host outlives a test, so whatever is changed in it has to be put back in TearDown.
class SyncWindow : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        previous = ThePluginHost()->prefs;
        // Everything the window derives from the base directory lands under the test's own data
        // folder: the capacity tables are read back from there, and the save location shows that
        // path at first.
        prefs.m_baseDir = dirs.data().string();
        ThePluginHost()->prefs = &prefs;
    }
    void TearDown() override
    {
        // The key state is one shared instance, so an F1 left down by a test that failed halfway
        // would make later windows write their capacity tables too.
        KeyState::instance().clear();
        // This runs before the fixture's members are destroyed, so the host does not keep a
        // pointer to preferences that are gone.
        ThePluginHost()->prefs = previous;
    }

    // A window over nodes whose base station has no plug-in: each reads as "Poor Communication".
    QPointer<SynchronizedSampling> open(const NodeMap& nodes)
    {
        // Nothing here deletes the window. The QPointer turns null by itself once the window is
        // destroyed, and close() relies on that to know when it is gone.
        QPointer<SynchronizedSampling> window = new SynchronizedSampling(nodes, nullptr);
        window->show();
        // Loading is over when no row reads "Waiting..." any more and the window is no longer
        // busy. With an empty node map there are no rows, so only the second condition counts.
        EXPECT_TRUE(WaitUntil([&] {
            QCoreApplication::processEvents();
            for (int i = 0; i < window->List()->topLevelItemCount(); ++i)
                if (window->List()->topLevelItem(i)->text(SynchronizedSampling::kColumnStatus) == "Waiting...")
                    return false;
            return !window->Busy();
        }));
        // One more pass handles whatever was posted between the last look at the rows and the end
        // of the work.
        QCoreApplication::processEvents();
        return window;
    }

    // Cancels the window and waits until it is really destroyed, so that no window is left when
    // the test's nodes, base station and preferences go out of scope.
    void close(QPointer<SynchronizedSampling>& window)
    {
        window->OnCancel();
        EXPECT_TRUE(WaitUntil([&] {
            QCoreApplication::processEvents();
            // Qt leaves deferred deletions out of a plain processEvents() call made outside an
            // event loop, so they are sent explicitly. Without this line the pointer might never
            // turn null and the wait would fail.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return window.isNull();
        }));
    }

    test::IsolatedDirs dirs;
    CPreferences prefs;
    CPreferences* previous = nullptr;
};

// Closes the box that opens next and notes its caption.
void closeNextBox(QString* caption)
{
    // Must be called before the box opens. The timer fires inside the box's own event loop, while
    // the call that opened it is still blocked. It fires once: if no modal box is up at that
    // moment, the caption stays as it was and nothing closes a later box. The string must live
    // until then.
    QTimer::singleShot(0, [caption] {
        if (QWidget* box = QApplication::activeModalWidget())
        {
            *caption = box->windowTitle();
            box->close();
        }
    });
}

TEST_F(SyncWindow, HelpLinksOpenTheirBoxesOnlyForThisWindow)
{
    QPointer<SynchronizedSampling> window = open({});
    struct Case
    {
        MessageId id;
        const char* caption;
    } cases[] = {{WhatIsLosslessCallbackMessage, "Lossless"},
                 {WhatIsHighCapCallbackMessage, "High Capacity"},
                 {WhatIsBeaconCallbackMessage, "Enable Beacon on Start"}};
    for (const Case& c : cases)
    {
        QString caption;
        closeNextBox(&caption);
        // The notification carries the address of the window the link belongs to as an integer.
        // OpenSyncHelp answers 1 when it takes the message and 0 when it leaves it alone, as the
        // two refusals further down show.
        Message click(c.id, 0, 0,
                      std::make_unique<HyperLinkNotification>(1, reinterpret_cast<std::uintptr_t>(window.data())));
        // The call returns only after the queued closer has shut the box, so the caption is
        // already filled in when the next line compares it.
        EXPECT_EQ(OpenSyncHelp(window, click), 1);
        EXPECT_EQ(caption, c.caption);
    }
    QString caption;
    // This value stands in place of a window's address and is accepted by whichever window gets
    // the message.
    Message anyWindow(WhatIsBeaconCallbackMessage, 0, 0, std::make_unique<HyperLinkNotification>(1, kHyperLinkAnyWindow));
    closeNextBox(&caption);
    EXPECT_EQ(OpenSyncHelp(window, anyWindow), 1);

    QWidget other;
    // The same link and the same first value as in the accepted case, with only the window's
    // address changed, so a refusal can come from nothing but the address.
    Message elsewhere(WhatIsLosslessCallbackMessage, 0, 0,
                      std::make_unique<HyperLinkNotification>(1, reinterpret_cast<std::uintptr_t>(&other)));
    EXPECT_EQ(OpenSyncHelp(window, elsewhere), 0);
    Message notAClick(WhatIsLosslessCallbackMessage, 0, 0,
                      std::make_unique<HyperLinkNotification>(2, reinterpret_cast<std::uintptr_t>(window.data())));
    EXPECT_EQ(OpenSyncHelp(window, notAClick), 0);
    QCoreApplication::processEvents(); // the queued closer finds no box

    // A click on the link beside "Lossless" reaches the window through its message and opens the box.
    SyncHelpLink* lossless = nullptr;
    int links = 0;
    for (QLabel* label : window->findChildren<QLabel*>())
        if (auto* link = dynamic_cast<SyncHelpLink*>(label))
        {
            ++links;
            if (link->toolTip() == "What is Lossless?")
                lossless = link;
        }
    EXPECT_EQ(links, 3);
    ASSERT_NE(lossless, nullptr);
    // The string still holds the caption of an earlier box, which would end the wait below before
    // the link had opened anything.
    caption.clear();
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(lossless, &release);
    // The first timer only queues the second, which puts the closer off by one turn. The closer
    // gives up if it runs before the box is up, and here the box opens by way of a message and not
    // by a direct call.
    QTimer::singleShot(0, [&caption] { closeNextBox(&caption); });
    // The box runs its own event loop inside processEvents(), so the closer works in there, and
    // the caption is set by the time that call returns.
    EXPECT_TRUE(WaitUntil([&] {
        QCoreApplication::processEvents();
        return !caption.isEmpty();
    }));
    EXPECT_EQ(caption, "Lossless");
    close(window);
}

// Each help box shows its texts in order and an OK button that closes it.
TEST_F(SyncWindow, HelpBoxesSayWhatTheirOptionDoes)
{
    QPointer<SynchronizedSampling> window = open({});
    const struct
    {
        MessageId id;
        std::vector<QString> texts;
    } cases[] = {
        {WhatIsLosslessCallbackMessage,
         {"What is Lossless?",
          "-The Lossless feature enables buffering and retransmissions in order to provide 100% packet success rate "
          "under most operating conditions.",
          "Pros:", "-Overcomes intermittent data loss caused by interference or other factors.",
          "-Useful for systems coming in and out of range of the ZUPH base station.", "Cons:",
          "-Possible increase in latency, especially in poor RF environments."}},
        {WhatIsHighCapCallbackMessage,
         {"What is High Capacity?",
          "-Reduces transmit rates in order to optimize bandwidth and power savings among nodes with slower sample "
          "rates.",
          "Pros:", "-Expands the max network capacity from 127 nodes, to more than 2000 nodes.",
          "-Reduces overall power consumption.", "Cons:",
          "-Increases transmit interval from 1 second to (1 - 16) seconds."}},
        {WhatIsBeaconCallbackMessage,
         {"What is Enable Beacon on Start?",
          "When the \"Start Sampling\" button is pressed, a command is sent to each Node in the network to start "
          "Synchronized Sampling. However, they will not actually start until they hear an initial beacon from a "
          "Base Station.",
          "In most cases, enabling the beacon on the current Base Station, with the start timestamp from the current "
          "PC, is the ideal behavior. However, you may wish to not enable the Beacon on the Base Station in certain "
          "scenarios, such",
          "as with a ZUPH-1000 that may already have an active Beacon started from a GPS time source."}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.texts.front().toStdString());
        std::vector<QString> shown;
        bool closedByOk = false;
        // The lambda refers to locals of this round of the loop. It runs while OpenSyncHelp is
        // blocked on the box, before they go out of scope.
        QTimer::singleShot(0, [&] {
            QWidget* box = QApplication::activeModalWidget();
            if (!box)
                return;
            // Labels without text are passed over. The rest are collected in the order they are
            // found and compared as a whole list, so a missing, extra or moved paragraph fails the
            // test.
            for (QLabel* label : box->findChildren<QLabel*>())
                if (!label->text().isEmpty())
                    shown.push_back(label->text());
            for (QPushButton* button : box->findChildren<QPushButton*>())
                if (button->text() == "OK")
                {
                    button->click();
                    // The flag only records that OK was pressed. That the press closes the box
                    // shows in OpenSyncHelp returning at all.
                    closedByOk = true;
                }
            // Without an OK button the modal call would never return. Closing the box here turns a
            // hang into a failed expectation.
            if (!closedByOk)
                box->close();
        });
        Message click(c.id, 0, 0,
                      std::make_unique<HyperLinkNotification>(1, reinterpret_cast<std::uintptr_t>(window.data())));
        EXPECT_EQ(OpenSyncHelp(window, click), 1);
        EXPECT_EQ(shown, c.texts);
        EXPECT_TRUE(closedByOk);
    }
    close(window);
}

TEST_F(SyncWindow, HoldingF1WritesTheCapacityTables)
{
    // The key is set straight in the shared state, with no key event, and before the window
    // exists, so it counts as held from the constructor on.
    KeyState::instance().setKeyDown(Qt::Key_F1, true);
    QPointer<SynchronizedSampling> window = open({});
    close(window);
    // Binary mode keeps the line ends as they were written. A file that is missing reads as an
    // empty string, which fails the prefix checks below.
    auto read = [&](const char* name) {
        std::ifstream in(dirs.data() / name, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    };
    const std::string lossless = read("SyncTDMA_Lossless.csv");
    const std::string plain = read("SyncTDMA.csv");
    // Searching backwards from position 0 can only match at the very start, so a result of 0 means
    // the file begins with this text.
    EXPECT_EQ(lossless.rfind("Synchronized Sampling Table - Lossless \nStandard Capacity \n\nSample Rate, # Channels, "
                             "Tx/Group-Low BW",
                             0),
              0u);
    // After the rate and the channel count come two groups of three figures. In the rows checked
    // here, each percentage is the first figure divided by the second, times 0.782014: 1 and 1
    // give 0.782014%, 2 and 1 give 1.56403%, 4 and 1 give 3.12805%.
    EXPECT_NE(lossless.find("\n1 sample per 60 min,1,1,1,0.782014%,1,1,0.782014%\n"), std::string::npos);
    // 32 Hz, 2 channels: 128 bytes a second; 2 packets of 64, or 4 of 32 with the larger allowance.
    EXPECT_NE(lossless.find("\n32 Hz,2,2,1,1.56403%,4,1,3.12805%\n"), std::string::npos);
    EXPECT_EQ(plain.rfind("Synchronized Sampling Table - Non-Lossless \n", 0), 0u);
    // A combination that needs more than the whole bandwidth is still listed, with its figure
    // above 100%: 512 times 0.782014 is 400.391.
    EXPECT_NE(plain.find("\n512 Hz,16,512,1,400.391%,1024,1,800.782%\n"), std::string::npos);
    // The searches that follow start at this offset, so rows for the same rates earlier in the
    // file cannot satisfy or spoil them.
    const auto high = plain.find("High Capacity \n\n");
    ASSERT_NE(high, std::string::npos);
    // Here the second figure is 2, which halves the share: 1 / 2 times 0.782014 is 0.391007%.
    EXPECT_NE(plain.find("\n16 Hz,1,1,2,0.391007%,1,1,0.782014%\n", high), std::string::npos);
    EXPECT_EQ(plain.find("\n16 Hz,2,", high), std::string::npos) << "16 Hz takes one channel in high capacity";
    EXPECT_EQ(plain.find("\n32 Hz,", high), std::string::npos);

    // The first window left this file behind. Only with it removed does its absence after the
    // second window prove that nothing was written without the key.
    std::filesystem::remove(dirs.data() / "SyncTDMA.csv");
    KeyState::instance().setKeyDown(Qt::Key_F1, false);
    window = open({});
    close(window);
    EXPECT_FALSE(std::filesystem::exists(dirs.data() / "SyncTDMA.csv"));
}

TEST_F(SyncWindow, NodesOfDifferentGroupClassesAreNotConfiguredTogether)
{
    // Declared before the nodes, which point to its operations, so it is destroyed after them. The
    // base station comes before the nodes for the same reason.
    test::FakeNodePlugin plugin;
    CBasestation base(5, BASESTATION_STATE_AVAILABLE, kNoTreeItem);
    std::vector<std::unique_ptr<CNode>> owned;
    // The vector owns the nodes and the caller gets a plain pointer. The pointer stays good when
    // the vector grows, because only the owning pointers move, not the nodes.
    auto node = [&](std::uint16_t address, int type) {
        owned.push_back(std::make_unique<CNode>(address, &base, &base, kNoTreeItem));
        owned.back()->m_pluginOps = &plugin.ops;
        owned.back()->m_modelType = type;
        return owned.back().get();
    };
    struct Case
    {
        int first;
        int second;
        // The first pair is refused because the two model types differ. The second pair has equal
        // types and is refused all the same, with another text, because that type is configured
        // one node at a time.
        const char* text;
    } cases[] = {{23, 29, "The selected nodes cannot be configured as a group."},
                 {39, 39, "The selected nodes only support single node configuration.\n"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        // Taken before the two nodes are added, so the first case uses addresses 1 and 2 and the
        // second 3 and 4.
        const auto a = static_cast<std::uint16_t>(owned.size() + 1);
        NodeMap nodes{{a, node(a, c.first)}, {std::uint16_t(a + 1), node(std::uint16_t(a + 1), c.second)}};
        QPointer<SynchronizedSampling> window = open(nodes);
        EXPECT_EQ(window->RowOf(nodes.begin()->second->GetAddress())->text(SynchronizedSampling::kColumnStatus),
                  "Poor Communication");
        test::ScriptedPrompt prompt;
        // The answer has to be in place before OnConfigure() runs, since that call asks the
        // question. A pending count of 0 afterwards means the expected question was really put.
        prompt.expect(c.text, PromptAnswer::Ok);
        plugin.ClearCalls();
        window->List()->selectAll();
        window->OnConfigure();
        EXPECT_EQ(prompt.pending(), 0u);
        ASSERT_FALSE(prompt.asked().empty());
        EXPECT_EQ(prompt.asked().back().title, "Group Configure Error");
        for (const auto& access : plugin.Accesses())
            EXPECT_NE(access.address, commands::ID_NODE_GROUP_CONFIGURE);
        close(window);
    }
}

// The worker plans while the window shows what it posted: the planner reorders its records and a crowded network
// turns nodes that do not fit into slot contention after the plan, so the window must show the copies it was sent
// and never read the records themselves meanwhile (the thread checker sees any such read).
TEST_F(SyncWindow, ReplanningWhileTheWindowShowsThePreviousPlanShowsEachNodesOwnRow)
{
    CBasestation base(5, BASESTATION_STATE_AVAILABLE, kNoTreeItem);
    std::vector<std::unique_ptr<CNode>> owned;
    NodeMap nodes;
    for (std::uint16_t address = 1; address <= 40; ++address)
    {
        owned.push_back(std::make_unique<CNode>(address, &base, &base, kNoTreeItem));
        nodes.emplace(address, owned.back().get());
    }
    QPointer<SynchronizedSampling> window = open(nodes);
    sync::SyncNetwork& network = window->Network();
    // The records belong to the worker while it runs. They may be changed from here only because
    // it is idle, and the next plan is started after the last change.
    ASSERT_FALSE(network.Busy());
    // As a load leaves them: continuous nodes from 32 Hz to 512 Hz with two or three channels, more than one frame
    // holds, some of them lossless.
    for (const auto& r : network.Records())
    {
        const int i = r->address;
        // The addresses cycle through five rate codes: address 5 gets 104, address 9 gets 108 and
        // address 10 gets 104 again.
        r->rateCode = 104 + i % 5;
        // The period in seconds is the inverse of the rate, so 32 Hz gives 0.03125. It is computed
        // from the code just set, so the two cannot disagree.
        r->samplePeriod = static_cast<float>(1.0 / sync::SyncRateHz(r->rateCode));
        // Mask 0x7 switches on channels 0 to 2 for every third address, and 0x3 switches on
        // channels 0 and 1 for the others. The count is raised along with each flag, so the two
        // agree.
        const std::uint16_t mask = i % 3 == 0 ? 0x7 : 0x3;
        r->activeChannels = 0;
        for (int c = 0; c < 16; ++c)
            if (mask & (1u << c))
            {
                r->channelActive[c] = true;
                ++r->activeChannels;
            }
        r->samplingMode = sync::kModeContinuous;
        r->modelType = 2;
        r->dataFormat = 1;
        r->supportsLossless = i % 2 == 0;
        // Opening the window left these nodes marked as not answering. This status puts them all
        // in the network, and the planner then has to turn some of them out.
        r->status = sync::kSyncInNetwork;
    }
    network.m_baseFirmware3 = true;
    network.m_losslessUnavailable = false;
    window->LosslessBox()->setChecked(true);
    for (int plan = 0; plan < 12; ++plan)
    {
        // Even plans tick High Capacity and odd ones clear it, so each plan differs from the one
        // before. The last is number 11, so the rows checked below come from a plan without it.
        window->HighCapacityBox()->setChecked(plan % 2 == 0);
        window->OnOptionChanged();
        // Handling events while the worker plans is the point of the test: the window redraws from
        // the messages it was sent at the same time as the records change. The test itself reads
        // no record until the window is idle.
        ASSERT_TRUE(WaitUntil([&] {
            QCoreApplication::processEvents();
            return !window->Busy();
        }));
    }
    QCoreApplication::processEvents();

    ASSERT_EQ(window->List()->topLevelItemCount(), 40);
    bool outside = false;
    int inNetwork = 0;
    for (int i = 0; i < window->List()->topLevelItemCount(); ++i)
    {
        QTreeWidgetItem* row = window->List()->topLevelItem(i);
        const int address = row->data(SynchronizedSampling::kColumnNodes, Qt::UserRole).toInt();
        // The row is matched to its record by the address stored in it and not by its position,
        // because planning changes the order of the records.
        const sync::SyncNodeRecord* r = network.FindRecord(address);
        ASSERT_NE(r, nullptr);
        SCOPED_TRACE(address);
        EXPECT_EQ(row->text(SynchronizedSampling::kColumnStatus).toStdString(), SyncStatusText(*r));
        EXPECT_EQ(row->text(SynchronizedSampling::kColumnBandwidth),
                  QString::asprintf("%.3f %%", r->bandwidthPercent));
        if (r->status == sync::kSyncInNetwork)
        {
            ++inNetwork;
            // Once a row outside the network has been seen, no row inside it may follow.
            EXPECT_FALSE(outside) << "a node in the network is listed after one outside it";
        }
        else
            outside = true;
    }
    EXPECT_GT(inNetwork, 0);
    // If all 40 nodes had fitted, the order check above would have passed without testing
    // anything.
    EXPECT_TRUE(outside) << "the network was meant to be crowded";
    close(window);
}
// The window as it opens, before anything was read: options off until the nodes say what they support, Lossless and
// the beacon ticked, nothing to refresh or apply, no bandwidth; its height, its place and how far it may shrink; a
// larger window gives the list the room.
TEST_F(SyncWindow, TheWindowOpensWithItsOptionsOffAndGrowsItsList)
{
    // Built directly and not through open(), which would show the window and wait for its loading
    // to end. The checks up to show() see it as the constructor left it.
    QPointer<SynchronizedSampling> window = new SynchronizedSampling({}, nullptr);
    EXPECT_FALSE(window->HighCapacityBox()->isEnabled());
    EXPECT_FALSE(window->LosslessBox()->isEnabled());
    EXPECT_TRUE(window->LosslessBox()->isChecked());
    EXPECT_TRUE(window->BeaconBox()->isChecked());
    EXPECT_FALSE(window->RefreshButton()->isEnabled());
    EXPECT_FALSE(window->ApplyButton()->isEnabled());
    EXPECT_EQ(window->BandwidthText()->text(), "0 %");
    EXPECT_EQ(window->BandwidthBar()->minimum(), 0);
    EXPECT_EQ(window->BandwidthBar()->maximum(), 100);
    auto* limit = window->findChild<QSpinBox*>("limitMb");
    ASSERT_NE(limit, nullptr);
    EXPECT_EQ(limit->minimum(), 1);
    EXPECT_EQ(limit->maximum(), 512000);
    EXPECT_EQ(limit->value(), 1);
    auto* folder = window->findChild<QLineEdit*>("saveLocation");
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(folder->text().toStdString(), dirs.data().string());

    window->show();
    const QRect desk = window->screen()->availableGeometry();
    // The window is 600 high unless the desktop offers less, and then it stays 20 below what is
    // there: a desktop of 1040 gives 600, one of 580 gives 560.
    const int height = desk.height() < 600 ? desk.height() - 20 : 600;
    EXPECT_EQ(window->height(), height);
    // Halving whole pixel heights can put the two centres one pixel apart.
    EXPECT_NEAR(window->geometry().center().y(), desk.center().y(), 1);
    EXPECT_EQ(window->minimumWidth(), int(window->width() / 1.1));
    // The quotient is cut to a whole number: a height of 600 gives a minimum of 400.
    EXPECT_EQ(window->minimumHeight(), int(window->height() / 1.5));

    QTreeWidget* list = window->List();
    const QSize before = list->size();
    const QPoint corner = list->pos();
    window->resize(window->width() + 100, window->height() + 80);
    QCoreApplication::processEvents();
    EXPECT_EQ(list->pos(), corner);
    // The list takes the full 100 by 80 and its corner stays put, so none of the added room goes
    // to the controls around it.
    EXPECT_EQ(list->size(), before + QSize(100, 80));
    close(window);
}

// "Configure": one row asks the node plug-in to configure that node, several rows the last of them to configure the
// group; only an OK reads the nodes again. A double click on a row is the same as the button.
TEST_F(SyncWindow, ConfigureAsksForOneNodeOrTheGroupAndOnlyAnOkRereadsThem)
{
    test::FakeNodePlugin plugin;
    CBasestation base(5, BASESTATION_STATE_AVAILABLE, kNoTreeItem);
    std::vector<std::unique_ptr<CNode>> owned;
    NodeMap nodes;
    for (std::uint16_t address : {6, 9})
    {
        owned.push_back(std::make_unique<CNode>(address, &base, &base, kNoTreeItem));
        owned.back()->m_pluginOps = &plugin.ops;
        // Both nodes get the same type, one that can be configured as a group, so the cases with
        // two rows get past the class check.
        owned.back()->m_modelType = 29;
        nodes.emplace(address, owned.back().get());
    }
    QPointer<SynchronizedSampling> window = open(nodes);
    QTreeWidget* list = window->List();
    QTreeWidgetItem* first = window->RowOf(6);
    ASSERT_NE(first, nullptr);
    const auto rowButtons = [&] {
        return std::vector<bool>{window->ConfigureButton()->isEnabled(), window->RemoveButton()->isEnabled(),
                                 window->RefreshButton()->isEnabled()};
    };
    const std::vector<bool> on{true, true, true}, off{false, false, false};

    // A row's rectangle is given in the coordinates of the viewport, so the click goes there and
    // not to the list itself.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(first).center());
    ASSERT_EQ(list->selectedItems(), QList<QTreeWidgetItem*>{first});
    EXPECT_EQ(rowButtons(), on) << "a row chosen with the mouse can be configured, removed and read again";

    // The result is what the plug-in will answer: 1 counts as OK and leads to a new reading, 2
    // does not. The group is the number of nodes handed over with the command, 0 when a single
    // node is configured.
    struct Case
    {
        bool doubleClick;
        bool bothRows;
        int result;
        int command;
        int address;
        std::size_t group;
        bool rereads;
    } cases[] = {
        {false, false, 2, commands::ID_NODE_CONFIGURE, 6, 0, false},
        {false, false, 1, commands::ID_NODE_CONFIGURE, 6, 0, true},
        {true, false, 1, commands::ID_NODE_CONFIGURE, 6, 0, true},
        {false, true, 2, commands::ID_NODE_GROUP_CONFIGURE, 9, 2, false},
        {false, true, 1, commands::ID_NODE_GROUP_CONFIGURE, 9, 2, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "double click " << c.doubleClick << " both " << c.bothRows << " result "
                                        << c.result);
        // A case that ended with an OK leaves the window reading its nodes again. The next case
        // must not begin before that is over, as the buttons are off until then.
        ASSERT_TRUE(WaitUntil([&] {
            QCoreApplication::processEvents();
            return !window->Busy();
        }));
        list->clearSelection();
        if (c.bothRows)
            list->selectAll();
        else
            first->setSelected(true);
        plugin.configureResult = c.result;
        // Dropped only after the wait, so that what an earlier case or its rereading sent is not
        // counted for this one.
        plugin.ClearCalls();
        if (c.doubleClick)
        {
            // A double click is a click and then the second press, which the list reads as the double click.
            const QPoint at = list->visualItemRect(first).center();
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
            QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
        }
        else
            QTest::mouseClick(window->ConfigureButton(), Qt::LeftButton);
        const auto sent = plugin.Commands();
        // Exactly one command also shows that the single click that comes before a double click
        // configures nothing by itself.
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].command, c.command);
        EXPECT_EQ(sent[0].address, c.address);
        EXPECT_EQ(sent[0].group, c.group);
        // Looked at straight after the click, because a rereading that had been waited for would
        // look the same as none.
        EXPECT_EQ(window->Busy(), c.rereads) << "an OK reads the rows again";
        EXPECT_FALSE(window->StartButton()->isEnabled());
        if (c.bothRows)
        {
            // While the rows are read again the buttons that act on them are off. After a refused
            // configuration they stay on, since the selection has not changed.
            EXPECT_EQ(rowButtons(), c.rereads ? off : on);
        }
    }
    close(window);
}

// "Browse" asks for the folder with its own title and shows the chosen one; rows that failed to answer are red, and
// so is the note that some nodes cannot get a slot.
TEST_F(SyncWindow, BrowseAsksForTheFolderAndFailedRowsAndTheContentionNoteAreRed)
{
    CBasestation base(5, BASESTATION_STATE_AVAILABLE, kNoTreeItem);
    CNode node(7, &base, &base, kNoTreeItem);
    QPointer<SynchronizedSampling> window = open({{7, &node}});
    const std::filesystem::path chosen = dirs.data() / "elsewhere";
    std::filesystem::create_directories(chosen);
    test::ScriptedChooser chooser;
    // The answer is queued before the click, because the chooser is asked while the click is being
    // handled.
    chooser.answer(chosen.string());
    QTest::mouseClick(window->findChild<QPushButton*>("browseButton"), Qt::LeftButton);
    ASSERT_EQ(chooser.requests().size(), 1u);
    EXPECT_EQ(chooser.requests()[0].title, "Select the folder where you would like to save data.");
    EXPECT_EQ(window->findChild<QLineEdit*>("saveLocation")->text().toStdString(), chosen.string());

    QTreeWidgetItem* row = window->RowOf(7);
    ASSERT_EQ(row->text(SynchronizedSampling::kColumnStatus), "Poor Communication");
    // The loop goes up to and including the status column, so the whole row must be red and not
    // just the text that names the failure.
    for (int column = 0; column <= SynchronizedSampling::kColumnStatus; ++column)
        EXPECT_EQ(row->foreground(column).color(), QColor(255, 0, 0)) << column;
    QLabel* note = window->ContentionNote();
    // The colour is looked up under the role the label itself draws its text with, so the check
    // holds whichever role that is.
    EXPECT_EQ(note->palette().color(note->foregroundRole()), QColor(255, 0, 0));
    close(window);
}

} // namespace
