// A termination signal ends the program from inside a long operation behind a modal window as it does from the main
// loop: the operation reads Cancel, the loops end, and the program reaches its saves. Each case runs in a process of
// its own: the signal's handler stays installed and its request is never taken back.
#include "TreeFixture.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <csignal>
#include <unistd.h>

#include "SimAnnouncements.h"
#include "app/TerminationSignals.h"

using namespace std::chrono_literals;
using namespace halvane;
using namespace halvane::test;

namespace
{
class Termination : public NodeTreeEndToEnd
{
  protected:
    // Runs in the child: node discovery from the main loop, the signal once the progress window shows `signalAt`.
    // Ends the process: 0 when the main loop ended soon after the signal and the profile was saved.
    [[noreturn]] void discoverAndSignal(const std::string& signalAt, bool stopListening)
    {
        auto& sim = startSim(usbBasestation());
        CBasestation* base = addBasestation(sim);
        if (!base || !base->m_verified)
            std::_Exit(3);
        sim::AnnouncingNodeIdentity id;
        id.address = 0x0101;
        id.channel = 17;
        id.legacyModel = 2417;
        auto announcer = std::make_shared<sim::AnnouncingNode>(id);
        sim.addNode(announcer);
        RealProgressWindows real;
        CatchTerminationSignals();
        QuitOnTerminationSignals();

        using Clock = std::chrono::steady_clock;
        std::optional<Clock::time_point> signalled, returned;
        bool announced = false, stopped = false;
        QTimer watcher;
        watcher.setInterval(10);
        QObject::connect(&watcher, &QTimer::timeout,
                         [&]
                         {
                             QWidget* window = shownProgressWindow();
                             if (!window)
                                 return;
                             const auto* label = window->findChild<QLabel*>("progressText");
                             const std::string text = label ? label->text().toStdString() : "";
                             if (!announced && text.find("Please cycle the power") != std::string::npos)
                             {
                                 announced = true;
                                 announcer->announce();
                             }
                             // The node came; its information then takes long: the announcing node answers nothing.
                             if (stopListening && !stopped && base->FindNode(0x0101))
                             {
                                 stopped = true;
                                 window->findChild<QPushButton*>("progressCancel")->click();
                             }
                             if (!signalled && text.find(signalAt) != std::string::npos)
                             {
                                 signalled = Clock::now();
                                 ::kill(::getpid(), SIGTERM);
                             }
                         });
        watcher.start();
        QTimer::singleShot(0,
                           [&]
                           {
                               base->RunCommand(ID_BASE_NODE_DISCOVERY, 0, 0, 0, nullptr);
                               returned = Clock::now();
                           });
        // Without the signal reaching it, the operation would run on: the test ends it here.
        QTimer::singleShot(30s, [] { std::_Exit(4); });
        QApplication::exec();
        if (!signalled)
            std::_Exit(5);
        if (!returned || *returned - *signalled > 5s)
            std::_Exit(6);
        page.reset(); // what the program's exit does next
        if (profileText().find("<Port>" + std::to_string(sim.comNumber()) + "</Port>") == std::string::npos)
            std::_Exit(7);
        std::_Exit(0);
    }
};
} // namespace

TEST_F(Termination, ASignalEndsNodeDiscoveryWhileItListensAndWhileItLoadsTheNodes)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(discoverAndSignal("Please cycle the power", false), ::testing::ExitedWithCode(0), "")
        << "while it listens";
    EXPECT_EXIT(discoverAndSignal("Loading node information from Node", true), ::testing::ExitedWithCode(0), "")
        << "while it loads the node's information";
}
