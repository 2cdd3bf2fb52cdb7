// The device tree's base stations found, identified, kept and lost through the real plug-ins and the simulator.
#include "TreeFixture.h"
#include "errors/ErrorText.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <set>

#include "services/IProgress.h"

using namespace halvane;
using namespace halvane::test;

namespace
{
std::uint64_t pings(const sim::Simulator& sim)
{
    return sim.counters().count(sim::CommandKind::Ping);
}

} // namespace

TEST_F(TreeEndToEnd, AddComPortFindsABaseStationThatAnswersOnlyAt115200)
{
    auto d = usbBasestation();
    d.baudRate = 115200;
    d.strictBaud = true;
    auto& sim = startSim(d);
    const int com = sim.comNumber();
    makePage(false);

    page->AddBasestation(com);

    CBasestation* base = page->FindBasestationByPort(com);
    ASSERT_NE(base, nullptr);
    EXPECT_TRUE(base->m_verified) << TreeLog::instance().text();
    EXPECT_EQ(base->GetState(), BASESTATION_STATE_AVAILABLE);
    EXPECT_EQ(base->m_baudRate, 115200);
    EXPECT_TRUE(base->m_baudKnown);
    EXPECT_GT(sim.counters().ignoredBytes, 0u) << "921600 was tried first";
    EXPECT_EQ(base->m_modelNumber, 2201);
    EXPECT_EQ(base->m_serialNumber, 0x00012345u);
    EXPECT_EQ(base->m_firmwareMajor, 3);
    EXPECT_EQ(base->m_firmwareMinor, 3);
    EXPECT_EQ(base->m_radioChannel, 17);
    EXPECT_EQ(base->GetPluginName(), kDefaultBasestationPlugin);
    EXPECT_EQ(base->m_readTimeout, 20) << "the automatic time-out settled for this model";
    auto item = page->Item(base->m_treeItem);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->image, 9);
    EXPECT_FALSE(item->grey);
    EXPECT_EQ(item->text, "Base Station Com " + std::to_string(com));
    EXPECT_EQ(page->KnownPorts(), std::vector<int>{com});
    EXPECT_TRUE(TreeLog::instance().contains("------- Basestation Add -------"));

    page.reset();
    const std::string text = profileText();
    EXPECT_NE(text.find("<Port>" + std::to_string(com) + "</Port>"), std::string::npos) << text;
    EXPECT_NE(text.find("<BaudRate>115200</BaudRate>"), std::string::npos) << text;
    EXPECT_NE(text.find("<Model>2201</Model>"), std::string::npos) << text;
    EXPECT_NE(text.find("<Timeout>20</Timeout>"), std::string::npos) << text;
}

// Trying the first rate is a probe: its failure is a plain line; an error is logged only when no rate answers.
TEST_F(TreeEndToEnd, AddComPortLogsAnErrorOnlyWhenNoRateAnswers)
{
    struct Case
    {
        int rate;
        bool answers;
    };
    for (const Case c : {Case{115200, true}, Case{9600, false}})
    {
        SCOPED_TRACE(c.rate);
        TreeLog::instance().clear();
        auto d = usbBasestation();
        d.baudRate = c.rate;
        d.strictBaud = true;
        auto& sim = startSim(d);
        makePage(false);
        page->AddBasestation(sim.comNumber());
        EXPECT_EQ(page->FindBasestationByPort(sim.comNumber())->m_verified, c.answers);
        std::vector<std::string> errors;
        for (const auto& line : TreeLog::instance().lines())
            if (line.kind == LOG_KIND_ERROR)
                errors.push_back(line.text);
        EXPECT_EQ(errors.empty(), c.answers) << TreeLog::instance().text();
        EXPECT_TRUE(TreeLog::instance().contains("did not answer at 921600 baud; trying 115200 baud"));
        page.reset();
    }
}

// A COM number whose port never opened was asked nothing at either rate: its error says why, and no line says that a
// rate went unanswered.
TEST_F(TreeEndToEnd, APortThatNeverOpensIsNotSaidToHaveGoneUnanswered)
{
    TreeLog::instance().clear();
    makePage(false);
    const int com = 231; // no link of the port folder leads there
    page->AddBasestation(com);
    CBasestation* base = page->FindBasestationByPort(com);
    ASSERT_NE(base, nullptr);
    EXPECT_FALSE(base->m_verified);
    EXPECT_FALSE(TreeLog::instance().contains("did not answer at")) << TreeLog::instance().text();
    bool error = false;
    for (const auto& line : TreeLog::instance().lines())
        error = error || line.kind == LOG_KIND_ERROR;
    EXPECT_TRUE(error) << "why it did not open\n" << TreeLog::instance().text();
    page.reset();
}

// A COM number may come to lead to another device than the one its base station was found on (a bridge's number
// that a serial device took once the bridge had gone): that device is sent nothing and the base station stays greyed.
TEST_F(TreeEndToEnd, ABaseStationIsVerifiedOnlyOnTheDeviceItWasFoundOn)
{
    auto& sim = startSim(usbBasestation());
    const int com = sim.comNumber();
    std::string deviceNow = kPortFolderDevice;
    auto options = pageOptions();
    options.portIdentity = [&](int) { return deviceNow; };
    page = std::make_unique<CServerPage>(options);
    page->AddBasestation(com);
    ASSERT_TRUE(page->FindBasestationByPort(com)->m_verified);
    page.reset();
    ASSERT_NE(profileText().find("<Device>port folder</Device>"), std::string::npos) << profileText();

    struct Case
    {
        const char* name;
        std::string device;
        bool verified;
    };
    const Case cases[] = {
        {"a serial device has the number now", "/dev/serial/by-id/usb-FTDI_FT232R_A1B2-if00-port0", false},
        {"a link again", kPortFolderDevice, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TreeLog::instance().clear();
        deviceNow = c.device;
        const auto pingsBefore = pings(sim);
        page = std::make_unique<CServerPage>(options);
        page->LoadProfile();
        CBasestation* base = page->FindBasestationByPort(com);
        ASSERT_NE(base, nullptr);
        EXPECT_EQ(base->m_verified, c.verified);
        EXPECT_EQ(page->Item(base->m_treeItem)->grey, !c.verified);
        EXPECT_EQ(pings(sim) > pingsBefore, c.verified);
        EXPECT_EQ(TreeLog::instance().contains("it is not verified there"), !c.verified) << TreeLog::instance().text();
        page.reset();
    }
}

TEST_F(TreeEndToEnd, ARestartRestoresTheTreeAndVerifiesAtTheStoredRate)
{
    auto d = usbBasestation();
    d.baudRate = 115200;
    d.strictBaud = true;
    auto& sim = startSim(d);
    const int com = sim.comNumber();
    makePage(false);
    page->AddBasestation(com);
    ASSERT_TRUE(page->FindBasestationByPort(com)->m_verified);
    page->FindBasestationByPort(com)->SetLabel("Bench unit");
    page.reset(); // the program ends: the profile is written

    const auto ignoredBefore = sim.counters().ignoredBytes;
    const auto pingsBefore = pings(sim);
    makePage(true); // the program starts again

    CBasestation* base = page->FindBasestationByPort(com);
    ASSERT_NE(base, nullptr);
    EXPECT_TRUE(base->m_verified);
    EXPECT_EQ(base->GetState(), BASESTATION_STATE_AVAILABLE);
    EXPECT_EQ(base->m_baudRate, 115200);
    EXPECT_EQ(base->m_label, "Bench unit") << "the base station came from the profile";
    EXPECT_EQ(base->m_serialNumber, 0x00012345u);
    EXPECT_EQ(sim.counters().ignoredBytes, ignoredBefore) << "only the stored rate was tried";
    EXPECT_GT(pings(sim), pingsBefore);
    EXPECT_EQ(page->Basestations().size(), 1u);

    // The first scan finds the verified port and only registers it.
    const auto pingsAfterLoad = pings(sim);
    ASSERT_TRUE(pumpUntil([&] { return page->KnownPorts() == std::vector<int>{com}; }));
    EXPECT_EQ(pings(sim), pingsAfterLoad);

    page.reset();
    EXPECT_NE(profileText().find("<Label>Bench unit</Label>"), std::string::npos) << profileText();
}

// A base station the start verified, lost and plugged in again, is verified again by itself, each time it comes: a
// USB one through the port scan, whose known ports it leaves and joins again, and one on a virtual port (a bridge
// program's, a simulator's) through its device arrival, which leaves the known ports alone.
TEST_F(TreeEndToEnd, ABaseStationVerifiedAtTheStartIsVerifiedAgainEachTimeItComesBack)
{
    for (const bool usb : {true, false})
    {
        SCOPED_TRACE(usb ? "USB" : "virtual port");
        auto d = usbBasestation();
        auto& first = startSim(d);
        const int com = first.comNumber();
        d.comNumber = com;
        if (!usb)
            virtualPorts.insert(com);
        makePage(false);
        page->AddBasestation(com);
        page.reset(); // the profile holds it

        // As the program starts: the profile's base stations are verified once its window is up.
        auto options = pageOptions();
        options.verifyAtStartLater = true;
        page = std::make_unique<CServerPage>(options);
        StartPage(*page, startupOptions());
        ASSERT_TRUE(pumpUntil([&] { return !page->LoadPending(); }));
        page->VerifyStartupBasestations();
        ASSERT_TRUE(pumpUntil([&] { return !page->StartupChecksPending(); }));
        CBasestation* base = page->FindBasestationByPort(com);
        ASSERT_NE(base, nullptr);
        ASSERT_TRUE(base->m_verified);
        const std::vector<int> known = usb ? std::vector<int>{com} : std::vector<int>{};
        EXPECT_EQ(page->KnownPorts(), known);

        sim::Simulator* running = &first;
        for (int round = 1; round <= 2; ++round)
        {
            SCOPED_TRACE(round);
            running->stop();
            ASSERT_TRUE(pumpUntil([&] { return !base->m_verified && page->Item(base->m_treeItem)->grey; }));
            running = &startSim(d);
            EXPECT_TRUE(pumpUntil([&] { return base->m_verified; })) << TreeLog::instance().text();
            EXPECT_FALSE(page->Item(base->m_treeItem)->grey);
            EXPECT_GT(pings(*running), 0u);
            EXPECT_EQ(page->Basestations().size(), 1u);
            ASSERT_TRUE(pumpUntil([&] { return !page->StartupChecksPending(); }));
            EXPECT_EQ(page->KnownPorts(), known);
        }
        running->stop();
        page.reset();
        std::filesystem::remove(dirs.data() / "profiles" / "localhost" / "config.xml");
    }
}

TEST_F(TreeEndToEnd, StartUpAddsTheBaseStationsOfTheKnownDrivers)
{
    auto& sim = startSim(usbBasestation());
    const int com = sim.comNumber();
    makePage(true);

    // Added and verified by the start-up itself, before anything was queued.
    CBasestation* base = page->FindBasestationByPort(com);
    ASSERT_NE(base, nullptr);
    EXPECT_TRUE(base->m_verified);
    EXPECT_EQ(base->m_baudRate, 921600);
    EXPECT_TRUE(page->KnownPorts().empty()) << "the start-up list registers nothing";
    EXPECT_TRUE(TreeLog::instance().contains("Basestation addition complete"));

    const auto pingsAfterStart = pings(sim);
    ASSERT_TRUE(pumpUntil([&] { return page->KnownPorts() == std::vector<int>{com}; }));
    EXPECT_EQ(pings(sim), pingsAfterStart) << "a verified base station is not verified again";
}

TEST_F(TreeEndToEnd, ABaseStationOfUnknownModelIsGreyedWithTheTextOfItsClassCode)
{
    auto d = usbBasestation();
    d.model = 0xFFFF;
    auto& sim = startSim(d);
    const int com = sim.comNumber();
    makePage(false);
    page->AddBasestation(com);
    CBasestation* base = page->FindBasestationByPort(com);
    ASSERT_NE(base, nullptr);
    EXPECT_FALSE(base->m_verified);
    EXPECT_TRUE(page->Item(base->m_treeItem)->grey);
    // The class word was read without fault: its code is 0, and no plug-in is missing.
    EXPECT_TRUE(TreeLog::instance().contains(GetErrorText(0)));
    EXPECT_FALSE(TreeLog::instance().contains("No communication plugin"));
}

TEST_F(TreeEndToEnd, APortThatAppearsIsAddedAndOneThatGoesIsGreyedAndForgotten)
{
    makePage(true);
    ASSERT_TRUE(page->Basestations().empty());

    auto d = usbBasestation();
    d.comNumber = 9;
    auto& first = startSim(d);
    ASSERT_TRUE(pumpUntil(
        [&]
        {
            CBasestation* base = page->FindBasestationByPort(9);
            return base && base->m_verified && page->KnownPorts() == std::vector<int>{9};
        }));
    CBasestation* base = page->FindBasestationByPort(9);
    const TreeItemId item = base->m_treeItem;
    EXPECT_EQ(base->GetState(), BASESTATION_STATE_AVAILABLE);
    EXPECT_EQ(base->m_modelNumber, 2201);
    EXPECT_FALSE(page->Item(item)->grey);
    EXPECT_EQ(progress.windows().front()->options.title, "Auto-adding Base Station");

    first.stop();
    ASSERT_TRUE(pumpUntil([&] { return page->KnownPorts().empty(); }));
    EXPECT_EQ(page->FindBasestationByPort(9), base) << "greyed, not deleted";
    EXPECT_EQ(base->GetState(), BASESTATION_STATE_UNAVAILABLE);
    EXPECT_FALSE(base->m_verified);
    auto view = page->Item(item);
    ASSERT_TRUE(view);
    EXPECT_TRUE(view->grey);
    EXPECT_EQ(view->image, TREE_IMAGE_UNREACHABLE);
    EXPECT_EQ(view->colour, kGreyItemColour);
    EXPECT_TRUE(TreeLog::instance().contains("------- Basestation Auto-remove -------"));

    // Plugged in again: the next scan verifies it again, in the same item.
    auto& second = startSim(d);
    ASSERT_TRUE(pumpUntil([&] { return base->m_verified && page->KnownPorts() == std::vector<int>{9}; }));
    EXPECT_EQ(base->m_treeItem, item);
    EXPECT_FALSE(page->Item(item)->grey);
    EXPECT_GT(pings(second), 0u);
    EXPECT_EQ(page->Basestations().size(), 1u);
}

TEST_F(TreeEndToEnd, ABaseStationRemovedByTheUserLeavesTheTreeAndIsForgotten)
{
    auto& sim = startSim(usbBasestation());
    const int com = sim.comNumber();
    makePage(true);
    ASSERT_TRUE(pumpUntil([&] { return page->KnownPorts() == std::vector<int>{com}; }));

    page->RemoveBasestation(page->FindBasestationByPort(com)->m_treeItem);
    EXPECT_EQ(page->FindBasestationByPort(com), nullptr);
    EXPECT_TRUE(page->RootItems().empty());
    ASSERT_TRUE(pumpUntil([&] { return page->KnownPorts().empty(); }));

    page.reset();
    EXPECT_EQ(profileText().find("<Basestation>"), std::string::npos) << profileText();
}

// A port that opens but never answers (a bridged aggregator that is down): while it is tried the window goes on
// handling events, shows its texts and takes a Cancel, which ends the addition soon with the base station greyed.
TEST_F(TreeEndToEnd, AutoAddingAPortThatDoesNotAnswerKeepsItsWindowAnsweringAndCancellable)
{
    using Clock = std::chrono::steady_clock;
    auto d = usbBasestation();
    d.baudRate = 9600; // it answers at neither of the rates the program tries
    d.strictBaud = true;
    auto& sim = startSim(d);
    const int com = sim.comNumber();
    makePage(false);
    RealProgressWindows real;

    std::set<std::string> texts;
    Clock::time_point lastTick{};
    Clock::duration longestGap{};
    std::optional<Clock::time_point> cancelledAt;
    QTimer watcher;
    watcher.setInterval(10);
    QObject::connect(&watcher, &QTimer::timeout,
                     [&]
                     {
                         const auto now = Clock::now();
                         if (lastTick != Clock::time_point{})
                             longestGap = std::max(longestGap, now - lastTick);
                         lastTick = now;
                         QWidget* window = shownProgressWindow();
                         if (!window)
                             return;
                         if (auto* label = window->findChild<QLabel*>("progressText"))
                             texts.insert(label->text().toStdString());
                         // Cancelled once the program is inside the waits for an answer that does not come.
                         if (!cancelledAt && sim.counters().ignoredBytes >= 2)
                         {
                             cancelledAt = now;
                             window->findChild<QPushButton*>("progressCancel")->click();
                         }
                     });
    watcher.start();
    EXPECT_EQ(page->OnAutoAddBasestation(com), -1);
    watcher.stop();
    const auto ended = Clock::now();

    ASSERT_TRUE(cancelledAt) << "no event was handled while the port was tried";
    EXPECT_LT(ended - *cancelledAt, std::chrono::seconds(4)) << "the Cancel ended the addition";
    // A read that is not sliced holds the window for its whole time-out of 750 ms.
    EXPECT_LT(longestGap, std::chrono::milliseconds(700)) << "the window went unpumped for a whole read time-out";
    EXPECT_TRUE(texts.count("Attempting to identify Base Station") || texts.count("Testing Link") ||
                texts.count("Waiting for basestation initialization to complete"));
    CBasestation* base = page->FindBasestationByPort(com);
    ASSERT_NE(base, nullptr);
    EXPECT_FALSE(base->m_verified);
    EXPECT_TRUE(page->Item(base->m_treeItem)->grey);
    EXPECT_EQ(page->KnownPorts(), std::vector<int>{com}) << "a cancelled port is not offered again by the next scan";
    EXPECT_TRUE(TreeLog::instance().contains("Basestation addition cancelled"));
    EXPECT_FALSE(TreeLog::instance().contains("Basestation addition complete"));
}

// The program's start keeps the profile's base stations for after its window is up: one on a port that does not
// answer then holds nothing but a progress window, whose Cancel leaves it (and those after it) greyed.
TEST_F(TreeEndToEnd, TheStartLeavesTheProfilesPortsToAWindowWithACancel)
{
    auto& live = startSim(usbBasestation());
    auto d = usbBasestation();
    d.baudRate = 9600; // it answers at neither of the rates the program tries
    d.strictBaud = true;
    auto& silent = startSim(d);
    ASSERT_LT(live.comNumber(), silent.comNumber());
    makePage(false);
    page->AddBasestation(live.comNumber());
    page->AddBasestation(silent.comNumber());
    ASSERT_TRUE(page->FindBasestationByPort(live.comNumber())->m_verified);
    page.reset(); // the profile holds both

    struct Case
    {
        const char* name;
        bool cancel;
    };
    for (const Case c : {Case{"left to answer", false}, Case{"cancelled", true}})
    {
        SCOPED_TRACE(c.name);
        const auto pingsBefore = pings(live);
        const auto ignoredBefore = silent.counters().ignoredBytes;
        auto options = pageOptions();
        options.verifyAtStartLater = true;
        page = std::make_unique<CServerPage>(options);
        auto startup = startupOptions();
        startup.startWatcher = false;
        StartPage(*page, std::move(startup));
        EXPECT_EQ(pings(live), pingsBefore) << "nothing is asked before the window is up";
        EXPECT_EQ(silent.counters().ignoredBytes, ignoredBefore);
        for (int com : {live.comNumber(), silent.comNumber()})
        {
            CBasestation* base = page->FindBasestationByPort(com);
            ASSERT_NE(base, nullptr);
            EXPECT_FALSE(base->m_verified);
            EXPECT_TRUE(page->Item(base->m_treeItem)->grey);
        }

        RealProgressWindows real;
        std::set<std::string> titles;
        bool cancelled = false;
        QTimer watcher;
        watcher.setInterval(10);
        QObject::connect(&watcher, &QTimer::timeout,
                         [&]
                         {
                             QWidget* window = shownProgressWindow();
                             if (!window)
                                 return;
                             titles.insert(window->windowTitle().toStdString());
                             if (c.cancel && !cancelled && silent.counters().ignoredBytes >= ignoredBefore + 2)
                             {
                                 cancelled = true;
                                 window->findChild<QPushButton*>("progressCancel")->click();
                             }
                         });
        watcher.start();
        page->VerifyStartupBasestations();
        watcher.stop();

        EXPECT_EQ(titles, std::set<std::string>{"Checking Base Station Communication"});
        EXPECT_GT(silent.counters().ignoredBytes, ignoredBefore) << "the silent port was tried";
        EXPECT_TRUE(page->FindBasestationByPort(live.comNumber())->m_verified);
        EXPECT_GT(pings(live), pingsBefore);
        CBasestation* dead = page->FindBasestationByPort(silent.comNumber());
        EXPECT_FALSE(dead->m_verified);
        EXPECT_TRUE(page->Item(dead->m_treeItem)->grey);
        EXPECT_EQ(cancelled, c.cancel);
        EXPECT_EQ(TreeLog::instance().contains("Base station verification cancelled"), c.cancel);
        TreeLog::instance().clear();
        page.reset();
    }
}

// The port discovery's first scan finds the profile's port before the window is up: its addition waits for the
// start's verification, whose try stands for it, so the port is neither tried before the window nor tried twice.
TEST_F(TreeEndToEnd, AnAdditionOfAPortTheStartVerifiesWaitsForThatVerification)
{
    auto d = usbBasestation();
    d.baudRate = 9600; // it answers at neither of the rates the program tries
    d.strictBaud = true;
    auto& silent = startSim(d);
    const int com = silent.comNumber();
    makePage(false);
    page->AddBasestation(com);
    page.reset();

    auto options = pageOptions();
    options.verifyAtStartLater = true;
    page = std::make_unique<CServerPage>(options);
    StartPage(*page, startupOptions()); // with the port watcher
    const auto before = silent.counters().ignoredBytes;
    pumpUntil([] { return false; }, std::chrono::milliseconds(1500)); // the first scans come and go
    EXPECT_EQ(silent.counters().ignoredBytes, before) << "nothing was tried before the window";
    EXPECT_TRUE(page->KnownPorts().empty());
    // What times a start (the program's --quit-after-profile) waits for the whole of it.
    EXPECT_TRUE(page->StartupChecksPending()) << "the profile's port waits for its check";

    progress.setScript({.cancelWhenText = "Testing Link"});
    page->VerifyStartupBasestations();
    const auto afterStart = silent.counters().ignoredBytes;
    EXPECT_GT(afterStart, before);
    EXPECT_TRUE(page->StartupChecksPending()) << "the addition that waited for the check is still to come";
    ASSERT_TRUE(pumpUntil([&] { return page->KnownPorts() == std::vector<int>{com}; }));
    EXPECT_EQ(silent.counters().ignoredBytes, afterStart) << "the addition did not try the port again";
    EXPECT_FALSE(page->FindBasestationByPort(com)->m_verified);
    EXPECT_TRUE(pumpUntil([&] { return !page->StartupChecksPending(); })) << "the start's checks never ended";
}

// A port of the profile that is not there at the start is tried in vain then; when its base station comes later,
// the port watcher's addition verifies it, as it does any base station that is plugged in. The start's try stands
// only for a port it reached.
TEST_F(TreeEndToEnd, AProfilesPortAbsentAtTheStartIsVerifiedWhenItsBaseStationComesLater)
{
    constexpr int com = 12;
    makePage(false);
    page->AddBasestation(com);
    ASSERT_FALSE(page->FindBasestationByPort(com)->m_verified);
    page.reset();

    auto options = pageOptions();
    options.verifyAtStartLater = true;
    page = std::make_unique<CServerPage>(options);
    StartPage(*page, startupOptions()); // with the port watcher
    ASSERT_TRUE(pumpUntil([&] { return !page->LoadPending(); }));
    page->VerifyStartupBasestations();
    ASSERT_TRUE(pumpUntil([&] { return !page->StartupChecksPending(); }));
    CBasestation* base = page->FindBasestationByPort(com);
    ASSERT_NE(base, nullptr);
    EXPECT_FALSE(base->m_verified);
    EXPECT_TRUE(page->Item(base->m_treeItem)->grey);

    auto d = usbBasestation();
    d.comNumber = com;
    startSim(d);
    EXPECT_TRUE(pumpUntil([&] { return base->m_verified; })) << TreeLog::instance().text();
    EXPECT_FALSE(page->Item(base->m_treeItem)->grey);
    EXPECT_EQ(page->KnownPorts(), std::vector<int>{com});
}

// A port change that comes while another is handled (its waits pump events) runs after it, not inside it.
TEST_F(TreeEndToEnd, APortChangeThatComesDuringAnAutomaticAdditionRunsAfterIt)
{
    auto d = usbBasestation();
    auto& first = startSim(d);
    d.comNumber = first.comNumber() + 1;
    auto& second = startSim(d);
    makePage(false);
    RealProgressWindows real;
    std::vector<int> order;
    QObject::connect(page.get(), &CServerPage::checkingPort, page.get(),
                     [&](int port)
                     {
                         if (order.empty() || order.back() != port)
                             order.push_back(port);
                     });
    QMetaObject::invokeMethod(
        page.get(), [&] { page->OnAutoAddBasestation(second.comNumber()); }, Qt::QueuedConnection);
    EXPECT_EQ(page->OnAutoAddBasestation(first.comNumber()), 0);
    ASSERT_TRUE(pumpUntil([&] { return page->KnownPorts().size() == 2; }));
    EXPECT_EQ(order, (std::vector<int>{first.comNumber(), second.comNumber()}));
    EXPECT_TRUE(page->FindBasestationByPort(first.comNumber())->m_verified);
    EXPECT_TRUE(page->FindBasestationByPort(second.comNumber())->m_verified);
}
