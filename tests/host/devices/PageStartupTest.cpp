// The page's start-up over an in-memory base-station plug-in: which serial-device entries become base stations,
// the COM number of a port name, and the watcher's findings reaching the page until it goes.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <mutex>

#include "FakeBasestationPlugin.h"
#include "RecordedLog.h"
#include "ScriptedProgress.h"
#include "plugin/PluginHost.h"
#include "serial/ComPortEnumerator.h"
#include "PortInfos.h"
#include "TestEnv.h"
#include "TestRegistry.h"
#include "WaitUntil.h"
#include "model/CBasestation.h"
#include "devices/PageStartup.h"

using namespace halvane;

namespace
{
// Runs the server page against an in-memory plug-in and checks how port names become base stations
// through the start-up list, the watcher's looks, a single arriving port and a posted scan result.
// The fixture registers the fake plug-in first, and makePage then builds pages on that registry.
// The work is finished through Qt's event loop, so the tests pump events until the expected state
// shows. Two paths are kept apart: the scan fills the known ports, while the start-up list and
// arrivals leave them alone. Tests that swap the plug-in host's log put the saved one back at
// their end.
class PageStartupTest : public ::testing::Test
{
  protected:
    // Runs before the test body, so the plug-in and the EEPROM values are in place before a page
    // can look for them.
    void SetUp() override
    {
        registry.Add("Basestation", kDefaultBasestationPlugin, &fake.ops);
        fake.eeprom[112] = 2201;
        fake.eeprom[108] = 0x0303;
    }
    // Pages of one test share the registry and the data folder, so a second page can read the
    // profile that an earlier one flushed.
    std::unique_ptr<CServerPage> makePage()
    {
        CServerPage::Options options;
        options.registry = &registry.registry;
        options.dataFolder = dirs.data();
        // Waits made through this hook return at once, so retries and the initialization wait cost
        // no real time.
        options.sleep = [](std::chrono::milliseconds) {};
        // The page does not read the profile by itself; a test that wants it read leaves that to
        // StartPage, which has its own option.
        options.loadProfile = false;
        return std::make_unique<CServerPage>(options);
    }
    // Gives the COM numbers in the page's own order, so a comparison with the result also checks
    // how the page sorts its base stations.
    static std::vector<int> ports(const CServerPage& page)
    {
        std::vector<int> out;
        for (auto* base : page.Basestations())
            out.push_back(base->m_comPort);
        return out;
    }

    // An entry with USB ids, which the scan takes for a base station and puts among the known
    // ports; a PortFolderLink entry is a port too, but is not put there.
    static serial::SerialPortInfo usbPort(int number)
    {
        serial::SerialPortInfo info;
        info.number = number;
        info.vendorId = 0x10C4;
        info.productId = 0xEA60;
        info.driver = "cp210x";
        return info;
    }
    // Handles waiting events before each check, because the findings are delivered on this thread;
    // a condition that looked without pumping would not see them arrive.
    template <class Condition> static bool pumpUntil(Condition condition)
    {
        return test::WaitUntil(
            [&]
            {
                QCoreApplication::processEvents();
                return condition();
            });
    }

    test::IsolatedDirs dirs;
    // The registry is given a pointer to fake.ops. Members are destroyed in reverse order, so the
    // fake, declared first, outlives the registry.
    test::FakeBasestationPlugin fake;
    test::TestRegistry registry;
    // Collects the progress windows of the whole test; a test notes windows().size() before a step
    // and finds that step's first window at this index.
    test::ScopedScriptedProgress progress;
};

} // namespace

// The number is read from the digits after an upper-case COM wherever it stands in the text, so
// the closing bracket after 250 does no harm. Accepted numbers run from 1 to 65535, and 0 means
// that the name gives no port.
TEST(ComNumber, OfAPortName)
{
    struct Case
    {
        std::string name;
        int number;
    };
    // Two numbers are too large for different reasons: 65536 cut to 16 bits would be 0 and look
    // right by chance, while 9999999 would become 38527, so the second one shows a missing range
    // check.
    for (const Case& c : std::vector<Case>{{"COM7", 7},
                                           {"COM12", 12},
                                           {"\\\\.\\COM3", 3},
                                           {"USB\\VID_10C4 (COM250)", 250},
                                           {"COM", 0},
                                           {"COMX", 0},
                                           {"com5", 0},
                                           {"COM0", 0},
                                           {"COM65536", 0},
                                           {"COM9999999", 0},
                                           {"", 0}})
        EXPECT_EQ(ComNumberOf(c.name), c.number) << c.name;
}

TEST_F(PageStartupTest, OnlyEntriesOfTheBaseStationDriversAreAdded)
{
    auto page = makePage();
    // The device name decides, in either case of letters, and not the COM name: 3, 12, 7 and 9 are
    // taken, 1 and 4 are refused for their device. COMX has no number, so that entry could not
    // become a port anyway.
    page->AddSerialCommBasestations({{"\\Device\\silabser0", "COM3"},
                                     {"\\Device\\SILABSER1", "COM12"},
                                     {"\\Device\\serial0", "COM1"},
                                     {"\\Device\\ftvspc0", "COM7"},
                                     {"\\Device\\cyg_reg0", "COM9"},
                                     {"\\Device\\ftdi_sio0", "COM4"},
                                     {"\\Device\\vserial0", "COMX"}});
    // COM12 was second in the list and is expected last, so the page orders its base stations by
    // port and not by arrival.
    EXPECT_EQ(ports(*page), (std::vector<int>{3, 7, 9, 12}));
    for (auto* base : page->Basestations())
        EXPECT_TRUE(base->m_verified) << base->m_comPort;
    EXPECT_TRUE(page->KnownPorts().empty()) << "the start-up list registers nothing";

    // A port already in the tree (from the profile) keeps its base station.
    CBasestation* before = page->FindBasestationByPort(7);
    page->AddSerialCommBasestations({{"\\Device\\ftvspc0", "COM7"}});
    EXPECT_EQ(page->FindBasestationByPort(7), before);
    // The pointer check alone would not notice a second base station for port 7 beside the old
    // one; the count still being 4 does.
    EXPECT_EQ(page->Basestations().size(), 4u);
}

// The one scripted result serves every Verify call here, so the base station stays silent at the
// first rate and at the second.
TEST_F(PageStartupTest, ABaseStationSilentAtBothRatesStaysGreyWithItsRateUnknown)
{
    fake.verifyResults = {530};
    auto page = makePage();
    page->AddSerialCommBasestations({{"\\Device\\silabser0", "COM5"}});
    CBasestation* base = page->FindBasestationByPort(5);
    ASSERT_NE(base, nullptr);
    EXPECT_FALSE(base->m_verified);
    EXPECT_FALSE(base->m_baudKnown);
    // The rate holds 921600 even though nothing answered; m_baudKnown is what tells a found rate
    // from this one.
    EXPECT_EQ(base->m_baudRate, 921600);
    EXPECT_EQ(base->m_readTimeout, 1) << "still automatic";
    EXPECT_TRUE(page->Item(base->m_treeItem)->grey);
    // Two rates with 1 + 3 pings each make 8 calls.
    EXPECT_EQ(fake.Calls("Verify"), 8) << "a ping and three retries at each rate";
}

TEST_F(PageStartupTest, WatcherFindingsReachThePageAndStopWithIt)
{
    std::mutex lock;
    // The watcher calls the lister while the test changes this list, so both sides take the lock.
    std::vector<serial::SerialPortInfo> present{usbPort(4)};
    auto page = makePage();
    PageStartupOptions options;
    options.loadProfile = false;
    // The start-up list is empty, so a base station in this test can come from the watcher alone.
    options.serialComm = [] { return std::vector<std::pair<std::string, std::string>>{}; };
    options.lister = [&]
    {
        std::lock_guard guard(lock);
        return present;
    };
    options.watch.interval = std::chrono::milliseconds(20);
    StartPage(*page, options);
    ASSERT_TRUE(pumpUntil([&] { return page->KnownPorts() == std::vector<int>{4}; }));
    // Checked without further waiting: a port found by the scan is expected to be verified by the
    // time it is among the known ports.
    EXPECT_TRUE(page->FindBasestationByPort(4)->m_verified);

    {
        std::lock_guard guard(lock);
        present = {usbPort(6)};
    }
    // Asks for a look with the list changed from {4} to {6}; one finding then has to add port 6
    // and disable port 4.
    page->StartPortScanThread();
    ASSERT_TRUE(pumpUntil([&] { return page->KnownPorts() == std::vector<int>{6}; }));
    // Port 4 keeps its base station in the tree after it vanished, so the lookup still finds one;
    // just its state changes.
    EXPECT_FALSE(page->FindBasestationByPort(4)->m_verified);
    EXPECT_EQ(page->FindBasestationByPort(4)->GetState(), BASESTATION_STATE_UNAVAILABLE);
    EXPECT_TRUE(page->FindBasestationByPort(6)->m_verified);

    // The page goes while the watcher keeps looking: no look may reach it afterwards.
    page.reset();
    {
        std::lock_guard guard(lock);
        // A new port gives the watcher something to report after the page is gone.
        present = {usbPort(8)};
    }
    // Delivers whatever was still queued for the page; it must not touch the destroyed object.
    QCoreApplication::processEvents();
    EXPECT_EQ(CServerPage::Instance(), nullptr);
}

// A port that arrives is added when the serial-device map has it on a base-station driver, with the texts of a
// device arrival, and is not put among the known ports, which are the USB scan's; one that goes is disabled with the
// texts of a device removal and stays out of them too. Plugged in again it is verified again.
TEST_F(PageStartupTest, APortThatArrivesOnABaseStationDriverIsAddedAndOneThatGoesIsDisabled)
{
    SPluginHost* host = ThePluginHost();
    // The plug-in host outlives this test, so its log function is saved here and put back at the
    // end.
    const auto savedLog = host->log;
    host->log = &test::RecordedLog::record;
    test::RecordedLog::instance().clear();
    std::mutex lock;
    std::vector<serial::SerialPortInfo> present{usbPort(3)};
    // A port without USB ids on a driver that is not a base station's: the watcher sees it arrive,
    // but it must not be added.
    serial::SerialPortInfo plain;
    plain.number = 5;
    plain.driver = "serial8250";
    auto page = makePage();
    PageStartupOptions options;
    options.loadProfile = false;
    // Built from the same list as the lister's result, so the driver map and the ports the watcher
    // sees change together.
    options.serialComm = [&]
    {
        std::lock_guard guard(lock);
        return serial::serialCommEntries(present);
    };
    options.lister = [&]
    {
        std::lock_guard guard(lock);
        return present;
    };
    options.watch.interval = std::chrono::milliseconds(20);
    StartPage(*page, options);
    // Also waits for the checks of the start, so that their windows and log lines are over before
    // the first change is marked.
    ASSERT_TRUE(pumpUntil([&] { return page->KnownPorts() == std::vector<int>{3} && !page->StartupChecksPending(); }));
    // The windows made since the change.
    std::size_t mark = 0;
    // The log is cleared and the mark taken before the list changes. The other way round, a quick
    // look could log or open a window first, and its traces would be lost or counted to the wrong
    // change.
    const auto change = [&](std::function<void(std::vector<serial::SerialPortInfo>&)> edit)
    {
        test::RecordedLog::instance().clear();
        mark = progress.windows().size();
        std::lock_guard guard(lock);
        edit(present);
    };

    change([&](auto& ports) { ports.push_back(test::PortFolderLink(8)); });
    // The lookup gives null until the port is added, so it has to be tested before m_verified is
    // read.
    ASSERT_TRUE(pumpUntil([&] { return page->FindBasestationByPort(8) && page->FindBasestationByPort(8)->m_verified; }));
    CBasestation* bridged = page->FindBasestationByPort(8);
    EXPECT_EQ(page->KnownPorts(), std::vector<int>{3}) << "an arrival is not the scan's";
    // The base station may be verified a little before the closing line is logged, so the line is
    // waited for by itself.
    ASSERT_TRUE(pumpUntil([&] { return test::RecordedLog::instance().contains("Basestation addition complete"); }));
    EXPECT_TRUE(test::RecordedLog::instance().contains("------- Basestation Auto-add -------"));
    ASSERT_GT(progress.windows().size(), mark);
    EXPECT_EQ(progress.windows()[mark]->options.title, "Auto-adding Base Station");

    change([&](auto& ports) { ports.push_back(plain); });
    // The heading is logged for a refused port too. Waiting for it proves that port 5 was looked
    // at; without it the null check below could pass before the watcher saw the port.
    ASSERT_TRUE(pumpUntil([&] { return test::RecordedLog::instance().contains("------- Basestation Auto-add -------"); }));
    pumpUntil([&] { return !page->StartupChecksPending(); });
    EXPECT_EQ(page->FindBasestationByPort(5), nullptr) << "a port of no base-station driver is not added";
    EXPECT_FALSE(test::RecordedLog::instance().contains("Basestation addition complete"));

    change([&](auto& ports) { std::erase_if(ports, [](const auto& p) { return p.number == 8; }); });
    // The pointer taken at the arrival stays usable, since a port that goes is disabled and its
    // base station is not deleted.
    ASSERT_TRUE(pumpUntil([&] { return !bridged->m_verified; }));
    EXPECT_EQ(bridged->GetState(), BASESTATION_STATE_UNAVAILABLE);
    EXPECT_TRUE(page->Item(bridged->m_treeItem)->grey);
    ASSERT_TRUE(pumpUntil([&] { return test::RecordedLog::instance().contains("Basestation removal complete"); }));
    EXPECT_TRUE(test::RecordedLog::instance().contains("------- Basestation Auto-remove -------"));
    ASSERT_GT(progress.windows().size(), mark);
    EXPECT_EQ(progress.windows()[mark]->options.title, "Auto-disabling Base Station");
    EXPECT_EQ(progress.windows()[mark]->texts,
              (std::vector<std::string>{"Loading...", "Finding Base Station", "Removing Base Station"}));
    EXPECT_EQ(page->KnownPorts(), std::vector<int>{3});

    change([&](auto& ports) { ports.push_back(test::PortFolderLink(8)); });
    EXPECT_TRUE(pumpUntil([&] { return bridged->m_verified; })) << "plugged in again, it is verified again";
    // The same object comes back to life, so what the tree and the profile hold for port 8 is not
    // made anew.
    EXPECT_EQ(page->FindBasestationByPort(8), bridged);
    EXPECT_EQ(page->KnownPorts(), std::vector<int>{3});
    // The page goes while the recording log is still set, so lines it may write while closing do
    // not reach the restored one.
    page.reset();
    host->log = savedLog;
}

// The program reads its profile while the window comes up: a port on a base-station driver that the profile also
// keeps is the profile's base station, as it is when the file is read at once.
TEST_F(PageStartupTest, ThePortsOfTheStartComeAfterTheProfileReadInTheBackground)
{
    {
        auto page = makePage();
        page->AddBasestation(7);
        // The label marks the profile's base station: one made afresh from the COM7 entry would
        // not carry it.
        page->FindBasestationByPort(7)->m_label = "kept";
        page->FlushProfile();
    }
    for (auto mode : {CServerPage::LoadMode::AtOnce, CServerPage::LoadMode::InBackground})
    {
        auto page = makePage();
        PageStartupOptions options;
        options.loadMode = mode;
        options.serialComm = []
        { return std::vector<std::pair<std::string, std::string>>{{"\\Device\\ftvspc0", "COM7"}}; };
        // Without the watcher just two sources are left, the profile and the COM7 entry, and both
        // name port 7.
        options.startWatcher = false;
        StartPage(*page, options);
        ASSERT_TRUE(test::WaitUntil(
            [&]
            {
                QCoreApplication::processEvents();
                return !page->LoadPending();
            }));
        // A single 7 shows that neither load mode leaves two base stations for the port.
        ASSERT_EQ(ports(*page), std::vector<int>{7});
        EXPECT_EQ(page->FindBasestationByPort(7)->m_label, "kept") << static_cast<int>(mode);
    }
}

// A port that arrives, through every way its addition can go: the window's steps and texts up to the identification,
// the rate found, what is logged, and that the known-port list, the scan's, is left alone. A cancelled addition
// leaves the base station greyed, as the scan's does.
TEST_F(PageStartupTest, AnArrivedPortIsAddedWithItsStepsAndRate)
{
    const std::string wait = "Waiting for basestation initialization to complete";
    const std::vector<std::string> opening{"Loading...", "Creating Base Station", "Opening com port", wait};
    const std::string identify = "Attempting to identify Base Station";
    struct Case
    {
        const char* name;
        std::vector<int> verifyResults;
        std::string cancelWhenText;
        std::string port; // what arrived; the map holds COM8 on a bridge's virtual port, COM9 on a plain UART
        bool added;       // a base station for the port afterwards
        bool verified;
        bool baudKnown;
        const char* lastLog;
        std::vector<std::string> texts; // up to the identification, each text once however often it was set; empty:
                                        // no window at all
    };
    // Takes the list by value, so adding the last text leaves `opening` unchanged for the other
    // rows.
    auto with = [](std::vector<std::string> a, const std::string& b)
    {
        a.push_back(b);
        return a;
    };
    // A base station that never answers still ends with "addition complete": it is added, but
    // stays unverified with its rate unknown. The cancelled row leaves the same state and differs
    // in its log line and in stopping before the identification.
    const Case cases[] = {
        {"answers", {}, "", "COM8", true, true, true, "Basestation addition complete", with(opening, identify)},
        {"never answers", {530}, "", "COM8", true, false, false, "Basestation addition complete", with(opening, identify)},
        {"cancelled while it waits", {}, "Waiting for basestation", "COM8", true, false, false,
         "Basestation addition cancelled", opening},
        {"not on a base-station driver", {}, "", "COM9", false, false, false, "------- Basestation Auto-add -------", {}},
    };
    SPluginHost* host = ThePluginHost();
    const auto savedLog = host->log;
    host->log = &test::RecordedLog::record;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        fake.verifyResults = c.verifyResults;
        // The text given is just the beginning of the waiting text, so the script matches on a
        // part of what the window shows.
        progress.setScript({.cancelWhenText = c.cancelWhenText});
        test::RecordedLog::instance().clear();
        const std::size_t mark = progress.windows().size();
        auto page = makePage();
        // StartPage is not called here, so the page gets its device map directly and AutoAddPort
        // looks the port up in it.
        page->SetSerialDeviceMap(
            []
            {
                return std::vector<std::pair<std::string, std::string>>{{"\\Device\\ftvspc0", "COM8"},
                                                                        {"\\Device\\Serial0", "COM9"}};
            });
        page->AutoAddPort(c.port);
        pumpUntil([&] { return !page->StartupChecksPending(); });
        const auto lines = test::RecordedLog::instance().lines();
        ASSERT_FALSE(lines.empty());
        // For COM9 the first and the last line carry the same text, so neither a completion nor a
        // cancellation ends its log.
        EXPECT_EQ(lines.front().text, "------- Basestation Auto-add -------");
        EXPECT_EQ(lines.back().text, c.lastLog) << test::RecordedLog::instance().text();
        EXPECT_TRUE(page->KnownPorts().empty()) << "an arrival is not the scan's";
        CBasestation* base = page->FindBasestationByPort(ComNumberOf(c.port));
        ASSERT_EQ(base != nullptr, c.added);
        if (base)
        {
            EXPECT_EQ(base->m_verified, c.verified);
            EXPECT_EQ(base->m_baudRate, 921600);
            EXPECT_EQ(base->m_baudKnown, c.baudKnown);
            EXPECT_EQ(page->Item(base->m_treeItem)->grey, !c.verified);
        }
        if (c.texts.empty())
        {
            EXPECT_EQ(progress.windows().size(), mark) << "no window for a port that is not added";
            continue;
        }
        ASSERT_EQ(progress.windows().size(), mark + 1);
        const auto& window = *progress.windows()[mark];
        EXPECT_EQ(window.options.title, "Auto-adding Base Station");
        EXPECT_TRUE(window.options.smooth);
        EXPECT_TRUE(window.modal);
        EXPECT_EQ(window.lower, 0);
        EXPECT_EQ(window.upper, 20);
        std::vector<std::string> shown = window.texts;
        // std::unique joins neighbours only: a text set three times in a row counts once, but one
        // that comes back later would still show twice.
        shown.erase(std::unique(shown.begin(), shown.end()), shown.end());
        const auto upTo = std::find(shown.begin(), shown.end(), identify);
        // The range includes the identification text itself, hence the + 1. When the addition was
        // cancelled that text is not found, and stepping past end() would be invalid, so the whole
        // list is compared.
        EXPECT_EQ(std::vector<std::string>(shown.begin(), upTo == shown.end() ? upTo : upTo + 1), c.texts);
        EXPECT_TRUE(window.destroyed) << "the window is closed at the end";
    }
    host->log = savedLog;
}

// The scan's findings: a base station already verified is only registered, not asked again; in one scan the
// additions come before the removals.
TEST_F(PageStartupTest, AScanRegistersAVerifiedPortAndAddsBeforeItRemoves)
{
    SPluginHost* host = ThePluginHost();
    const auto savedLog = host->log;
    host->log = &test::RecordedLog::record;
    auto page = makePage();
    // Puts port 4 into the state the scan has to handle: verified already, but not among the known
    // ports.
    page->AddSerialCommBasestations({{"\\Device\\silabser0", "COM4"}});
    CBasestation* verified = page->FindBasestationByPort(4);
    ASSERT_NE(verified, nullptr);
    ASSERT_TRUE(verified->m_verified);
    ASSERT_TRUE(page->KnownPorts().empty());
    // Counts the Verify calls for one base station, because port 6 is verified in the same scan
    // and would spoil a plain total.
    const auto asked = [&](CBasestation* base)
    {
        const auto calls = fake.Callers();
        return std::count_if(calls.begin(), calls.end(),
                             [base](const auto& call) { return call.first == "Verify" && call.second == base; });
    };
    const auto before = asked(verified);
    // The list is everything present and not a difference: {4, 6} followed by {6, 9} means that 9
    // came, 4 went and 6 stayed.
    page->PostPortChanges({4, 6});
    ASSERT_TRUE(pumpUntil([&] { return page->KnownPorts() == std::vector<int>{4, 6}; }));
    EXPECT_EQ(asked(verified), before) << "a verified base station is only registered";
    ASSERT_NE(page->FindBasestationByPort(6), nullptr);
    EXPECT_TRUE(page->FindBasestationByPort(6)->m_verified);

    test::RecordedLog::instance().clear();
    page->PostPortChanges({6, 9});
    ASSERT_TRUE(pumpUntil([&] { return page->KnownPorts() == std::vector<int>{6, 9} && !page->StartupChecksPending(); }));
    std::vector<std::string> order;
    // Keeps the two closing lines and drops the rest, so the comparison checks their order and
    // that each comes once.
    for (const auto& line : test::RecordedLog::instance().lines())
        if (line.text == "Basestation addition complete" || line.text == "Basestation removal complete")
            order.push_back(line.text);
    EXPECT_EQ(order, (std::vector<std::string>{"Basestation addition complete", "Basestation removal complete"}));
    EXPECT_FALSE(verified->m_verified) << "port 4 went";
    page.reset();
    host->log = savedLog;
}
