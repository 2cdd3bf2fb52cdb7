#include "BridgeTestSupport.h"
#include "discovery/MDNSListener.h"
#include "app/Brellin.h"
#include "discovery/UPnPService.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <algorithm>
#include <atomic>
#include <mutex>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
using namespace bridgetest;

const char kType[] = "urn:tessivo-com:device:zuph:1";
const char kBase[] = "urn:tessivo-com:service:Basestation:1";

TEST(UPnPDiscovery, FindsAnAggregatorOfTheRightModel)
{
    BRIDGE_TEST_IN_NET_NAMESPACE();
    TempDir dir;
    auto list = std::make_shared<ZUPHList>((dir / "Devices.xml").string());
    auto callback = std::make_shared<UPnPDeviceFinderCallback>(list, kBase);
    std::atomic<int> completes{0};
    callback->AddSearchCompleteListener([&] { ++completes; });
    UPnPService::Options o;
    o.searchWindow = std::chrono::milliseconds(1500);
    UPnPService service(callback, o);

    Child other(nodeScript("ssdp-device.js", {"uuid:other-1", "NotAZUPH", kType, kBase}));
    Child device(nodeScript("ssdp-device.js", {"uuid:agg-1", "ZUPH", kType, kBase}));
    ASSERT_TRUE(device.waitForOutput("ready")) << device.output();
    ASSERT_TRUE(other.waitForOutput("ready")) << other.output();
    ASSERT_TRUE(service.Search(kType));
    ASSERT_TRUE(waitUntil([&] { return list->FindByUDN("uuid:agg-1") != nullptr; }, 10s)) << device.output();
    auto r = list->FindByUDN("uuid:agg-1");
    EXPECT_EQ(r->DeviceKey(), "127.0.0.1:5000");
    EXPECT_EQ(r->ControlAddress().ToString(), "http://127.0.0.1");
    EXPECT_EQ(r->Name(), "Aggregator uuid:agg-1");
    EXPECT_EQ(r->Status(), Disconnected);
    EXPECT_EQ(r->SerialNumber(), "SN-uuid:agg-1");
    EXPECT_TRUE(waitUntil([&] { return completes > 0; }, 5s));
    EXPECT_EQ(list->FindByUDN("uuid:other-1"), nullptr) << "another model is ignored";
    // A discovered aggregator is never stored.
    std::vector<std::shared_ptr<ZUPH>> saved;
    DeviceListFile((dir / "Devices.xml").string()).Load(saved);
    EXPECT_TRUE(saved.empty());
}

struct Discovery
{
    TempDir dir;
    std::shared_ptr<ZUPHList> list = std::make_shared<ZUPHList>((dir / "Devices.xml").string());
    std::shared_ptr<UPnPDeviceFinderCallback> callback = std::make_shared<UPnPDeviceFinderCallback>(list, kBase);
    std::unique_ptr<UPnPService> service = std::make_unique<UPnPService>(callback, options());

    static UPnPService::Options options()
    {
        UPnPService::Options o;
        o.searchWindow = std::chrono::milliseconds(1500);
        return o;
    }
    bool listed(const char* udn) const { return list->FindByUDN(udn) != nullptr; }

    // A device whose description comes slowly, searched for until its
    // description has been asked for.
    std::unique_ptr<Child> searchSlowDevice(const char* udn, const char* delayMs)
    {
        auto c = std::make_unique<Child>(
            nodeScript("ssdp-device.js", {udn, "ZUPH", kType, kBase, "--slow-description", delayMs}));
        EXPECT_TRUE(c->waitForOutput("ready")) << c->output();
        EXPECT_TRUE(service->Search(kType));
        EXPECT_TRUE(c->waitForOutput("description requested")) << c->output();
        return c;
    }
};

TEST(UPnPDiscovery, AnAggregatorThatComesUpDuringTheSearchIsFound)
{
    BRIDGE_TEST_IN_NET_NAMESPACE();
    Discovery d;
    ASSERT_TRUE(d.service->Search(kType));
    Child later(nodeScript("ssdp-device.js", {"uuid:agg-new", "ZUPH", kType, kBase}));
    ASSERT_TRUE(later.waitForOutput("ready")) << later.output();
    EXPECT_TRUE(waitUntil([&] { return d.listed("uuid:agg-new"); }, 10s)) << later.output();
}

TEST(UPnPDiscovery, GoodbyeOfAFoundAggregatorRemovesItAtOnce)
{
    BRIDGE_TEST_IN_NET_NAMESPACE();
    Discovery d;
    std::atomic<int> removed{0};
    d.list->AddRemovedListener([&](const ZUPHList::Records& r) { removed += static_cast<int>(r.size()); });
    Child device(nodeScript("ssdp-device.js", {"uuid:agg-bye", "ZUPH", kType, kBase}));
    ASSERT_TRUE(device.waitForOutput("ready")) << device.output();
    ASSERT_TRUE(d.service->Search(kType));
    ASSERT_TRUE(waitUntil([&] { return d.listed("uuid:agg-bye"); }, 10s)) << device.output();
    ::kill(device.pid(), SIGUSR2);
    ASSERT_TRUE(device.waitForOutput("byebye sent")) << device.output();
    // Long before the announced lifetime runs out.
    EXPECT_TRUE(waitUntil([&] { return !d.listed("uuid:agg-bye"); }, 10s)) << device.output();
    EXPECT_EQ(removed, 1);
}

TEST(UPnPDiscovery, GoodbyeWhileTheDescriptionIsFetchedDropsTheDescription)
{
    BRIDGE_TEST_IN_NET_NAMESPACE();
    Discovery d;
    auto leaving = d.searchSlowDevice("uuid:agg-leaving", "1500");
    ::kill(leaving->pid(), SIGUSR2);
    ASSERT_TRUE(leaving->waitForOutput("byebye sent")) << leaving->output();
    ASSERT_TRUE(leaving->waitForOutput("description sent", 10s)) << leaving->output();
    // An aggregator found after the slow description has arrived shows that
    // the service has dealt with it.
    // Listed under the same address as the leaving one would have been: found only while that one is not.
    Child later(nodeScript("ssdp-device.js", {"uuid:agg-later", "ZUPH", kType, kBase}));
    ASSERT_TRUE(waitUntil([&] { return d.listed("uuid:agg-later"); }, 10s)) << later.output();
    EXPECT_FALSE(d.listed("uuid:agg-leaving")) << "a device that said goodbye stays away";
}

// A description may not send the row, its web page or Connect anywhere but the address it came from.
TEST(UPnPDiscovery, APresentationPageNotOnTheSenderListsNothing)
{
    BRIDGE_TEST_IN_NET_NAMESPACE();
    Discovery d;
    const char* refused[] = {"javascript:alert(1)", "http://[::1]:8080/", "http://127.0.0.2:8080/",
                             "http://127.0.0.1.evil:8080/", "ftp://127.0.0.1/"};
    std::vector<std::unique_ptr<Child>> devices;
    int i = 0;
    for (const char* url : refused)
    {
        const std::string udn = "uuid:agg-bad-" + std::to_string(i++);
        devices.push_back(std::make_unique<Child>(nodeScript("ssdp-device.js", {udn, "ZUPH", kType, kBase}),
                                                  std::vector<std::string>{std::string("PRESENTATION_URL=") + url}));
        ASSERT_TRUE(devices.back()->waitForOutput("ready")) << devices.back()->output();
    }
    ASSERT_TRUE(d.service->Search(kType));
    for (auto& device : devices)
        EXPECT_TRUE(device->waitForOutput("description sent")) << device->output();
    // A good one found after the bad ones were fetched shows that they have been dealt with.
    Child good(nodeScript("ssdp-device.js", {"uuid:agg-good", "ZUPH", kType, kBase}),
               {"PRESENTATION_URL=HTTP://127.0.0.1:8080/page"});
    ASSERT_TRUE(waitUntil([&] { return d.listed("uuid:agg-good"); }, 10s)) << good.output();
    std::vector<std::shared_ptr<ZUPH>> all;
    d.list->GetAll(all);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0]->DeviceKey(), "127.0.0.1:5000");
    EXPECT_EQ(all[0]->ControlAddress().ToString(), "http://127.0.0.1");
}

// A page named by a host name is the sender's when the name resolves to the sender's address: "localhost" and a
// name of the hosts file are listed; a name of another address, or one that does not resolve, is refused with a
// line that says which. The namespace has a hosts file of its own.
TEST(UPnPDiscovery, APageNamedByAHostNameIsListedWhenTheNameResolvesToTheSender)
{
    if (!insideNetNamespace())
    {
        if (!reRunInNamespace({"-U", "-r", "-n", "-m"},
                              "h=$(mktemp) && printf '127.0.0.1 localhost\\n127.0.0.1 agg.test\\n127.0.0.2 "
                              "elsewhere.test\\n' > $h && mount --bind $h /etc/hosts"))
            GTEST_SKIP() << "no user and mount namespace can be made here";
        return;
    }
    Discovery d;
    struct Case
    {
        const char* url;
        bool listed;
        const char* says;
    };
    const Case cases[] = {
        {"http://localhost:8080/", true, ""},
        {"http://agg.test/page", true, ""},
        {"http://elsewhere.test:8080/", false,
         "names elsewhere.test, which is not the address it announced itself from"},
        {"http://nowhere.invalid/", false, "names nowhere.invalid, which cannot be resolved"},
    };
    std::mutex toldLock;
    std::vector<std::string> told;
    d.callback->AddRefusalListener(
        [&](const std::string& why)
        {
            std::lock_guard lock(toldLock);
            told.push_back(why);
        });
    ::testing::internal::CaptureStderr();
    std::vector<std::unique_ptr<Child>> devices;
    int i = 0;
    for (const Case& c : cases)
    {
        const std::string udn = "uuid:agg-named-" + std::to_string(i++);
        devices.push_back(std::make_unique<Child>(nodeScript("ssdp-device.js", {udn, "ZUPH", kType, kBase}),
                                                  std::vector<std::string>{std::string("PRESENTATION_URL=") + c.url}));
        ASSERT_TRUE(devices.back()->waitForOutput("ready")) << devices.back()->output();
    }
    ASSERT_TRUE(d.service->Search(kType));
    for (auto& device : devices)
        EXPECT_TRUE(device->waitForOutput("description sent")) << device->output();
    EXPECT_TRUE(waitUntil([&] { return d.listed("uuid:agg-named-0") && d.listed("uuid:agg-named-1"); }, 10s));
    // The refusals come after their lookups, which a namespace without a name server ends at once.
    std::this_thread::sleep_for(2s);
    // Searched again: the same devices answer again, and are not told of twice.
    ASSERT_TRUE(d.service->Search(kType));
    std::this_thread::sleep_for(2s);
    const std::string said = ::testing::internal::GetCapturedStderr();
    std::lock_guard lock(toldLock);
    i = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.url);
        const std::string udn = "uuid:agg-named-" + std::to_string(i++);
        EXPECT_EQ(d.listed(udn.c_str()), c.listed);
        if (!c.listed)
        {
            const std::string line =
                "UPnP device " + udn + " at 127.0.0.1 is not listed: its page " + c.url + " " + c.says;
            EXPECT_NE(said.find(line), std::string::npos) << said;
            // Where the user looks, too, once.
            EXPECT_EQ(std::count(told.begin(), told.end(), line), 1) << ::testing::PrintToString(told);
        }
    }
    EXPECT_EQ(told.size(), 2u) << ::testing::PrintToString(told);
}

// A goodbye of an aggregator with a running bridge would take away the one row that disconnects it.
TEST(UPnPDiscovery, GoodbyeOfAConnectedAggregatorKeepsItsRowUntilDisconnected)
{
    BRIDGE_TEST_IN_NET_NAMESPACE();
    IsolatedFolders folders;
    Child echo(echoServer(5000));
    Brellin app(BrellinSettings{}, (folders.root / "Devices.xml").string(), [](const std::string&) {});
    app.StartServices("");
    Child device(nodeScript("ssdp-device.js", {"uuid:agg-on", "ZUPH", kType, kBase}));
    ASSERT_TRUE(device.waitForOutput("ready")) << device.output();
    app.StartSearch();
    ASSERT_TRUE(waitUntil([&] { return app.Devices().FindByUDN("uuid:agg-on") != nullptr; }, 10s)) << device.output();
    auto record = app.Devices().FindByUDN("uuid:agg-on");
    app.ConnectDevice(record);
    ASSERT_TRUE(waitUntil([&] { return record->Status() == Established; }, 10s)) << echo.output();
    ::kill(device.pid(), SIGUSR2);
    ASSERT_TRUE(device.waitForOutput("byebye sent")) << device.output();
    // A goodbye reaches the list at once when it removes anything: give it that moment.
    std::this_thread::sleep_for(500ms);
    ASSERT_EQ(app.Devices().Find(record->DeviceKey()), record) << "the connected aggregator's row went";
    EXPECT_NE(app.Service()->Get(Brellin::MakeDeviceKey(record)), nullptr);
    app.DisconnectDevice(record);
    EXPECT_TRUE(waitUntil([&] { return record->Status() == Disconnected; }, 5s));
    EXPECT_EQ(app.Service()->Get(Brellin::MakeDeviceKey(record)), nullptr);
    app.RefreshDiscovery();
    EXPECT_EQ(app.Devices().Find(record->DeviceKey()), nullptr) << "Refresh drops it once disconnected";
}

// The program tells the window why an aggregator that answered is not listed: the box the other service failures
// use, once for the device however often it answers.
TEST(UPnPDiscovery, TheProgramTellsWhyAnAnsweringAggregatorIsNotListed)
{
    BRIDGE_TEST_IN_NET_NAMESPACE();
    IsolatedFolders folders;
    std::mutex lock;
    std::vector<std::string> told;
    Brellin app(BrellinSettings{}, (folders.root / "Devices.xml").string(),
                [&](const std::string& text)
                {
                    std::lock_guard held(lock);
                    told.push_back(text);
                });
    app.StartServices("");
    Child device(nodeScript("ssdp-device.js", {"uuid:agg-elsewhere", "ZUPH", kType, kBase}),
                 {"PRESENTATION_URL=http://127.0.0.2:8080/"});
    ASSERT_TRUE(device.waitForOutput("ready")) << device.output();
    app.StartSearch();
    ASSERT_TRUE(device.waitForOutput("description sent")) << device.output();
    ASSERT_TRUE(waitUntil(
        [&]
        {
            std::lock_guard held(lock);
            return !told.empty();
        },
        10s));
    app.StartSearch();
    std::this_thread::sleep_for(2s);
    std::lock_guard held(lock);
    ASSERT_EQ(told.size(), 1u) << ::testing::PrintToString(told);
    EXPECT_EQ(told[0], "UPnP device uuid:agg-elsewhere at 127.0.0.1 is not listed: its page http://127.0.0.2:8080/ "
                       "is not on the address it announced itself from.");
    EXPECT_EQ(app.Devices().FindByUDN("uuid:agg-elsewhere"), nullptr);
}

// Description servers that take every connection and never answer, on several loopback addresses; they count the
// connections open at once, overall and on each address.
class SilentServers
{
  public:
    SilentServers(const std::vector<std::string>& addresses, int port)
    {
        for (const auto& a : addresses)
        {
            int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            int on = 1;
            ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            sockaddr_in sa{};
            sa.sin_family = AF_INET;
            sa.sin_port = htons(static_cast<uint16_t>(port));
            ::inet_pton(AF_INET, a.c_str(), &sa.sin_addr);
            if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 4096) != 0)
                throw std::runtime_error("listen on " + a + ": " + std::strerror(errno));
            m_listeners.push_back(fd);
        }
        m_thread = std::thread([this] { Run(); });
    }
    ~SilentServers()
    {
        m_stop = true;
        m_thread.join();
        for (int fd : m_listeners)
            ::close(fd);
        for (auto& [fd, from] : m_open)
            ::close(fd);
    }
    size_t mostAtOnce() const { return m_most; }
    size_t mostAtOnceFromOne() const { return m_mostFromOne; }
    size_t accepted() const { return m_accepted; }

  private:
    void Run()
    {
        char buf[4096];
        while (!m_stop)
        {
            std::vector<pollfd> fds;
            for (int fd : m_listeners)
                fds.push_back({fd, POLLIN, 0});
            for (auto& [fd, from] : m_open)
                fds.push_back({fd, POLLIN, 0});
            ::poll(fds.data(), fds.size(), 20);
            for (size_t i = 0; i < fds.size(); ++i)
            {
                if (!fds[i].revents)
                    continue;
                if (i < m_listeners.size())
                {
                    int c;
                    while ((c = ::accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)) >= 0)
                    {
                        m_open[c] = i;
                        ++m_accepted;
                    }
                    continue;
                }
                if (::read(fds[i].fd, buf, sizeof buf) == 0)
                {
                    ::close(fds[i].fd);
                    m_open.erase(fds[i].fd);
                }
            }
            // The accepts above also took connections that came after the poll; a connection closed before them
            // (as a fetch's slot goes to the next) is closed by now too, so each is looked at again before counting.
            for (auto it = m_open.begin(); it != m_open.end();)
            {
                ssize_t n;
                while ((n = ::recv(it->first, buf, sizeof buf, MSG_DONTWAIT)) > 0)
                {
                }
                if (n == 0)
                {
                    ::close(it->first);
                    it = m_open.erase(it);
                }
                else
                    ++it;
            }
            std::map<size_t, size_t> per;
            for (auto& [fd, from] : m_open)
                m_mostFromOne = std::max(m_mostFromOne.load(), ++per[from]);
            m_most = std::max(m_most.load(), m_open.size());
        }
    }
    std::vector<int> m_listeners;
    std::map<int, size_t> m_open;
    std::atomic<bool> m_stop{false};
    std::atomic<size_t> m_most{0}, m_mostFromOne{0}, m_accepted{0};
    std::thread m_thread;
};

// Sends NOTIFY alive announcements of new device ids from one loopback address, each pointing at that address.
void announce(const std::string& from, int port, int first, int count)
{
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local), 0) << std::strerror(errno);
    in_addr iface = local.sin_addr;
    ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &iface, sizeof iface);
    sockaddr_in group{};
    group.sin_family = AF_INET;
    group.sin_port = htons(1900);
    ::inet_pton(AF_INET, "239.255.255.250", &group.sin_addr);
    for (int i = first; i < first + count; ++i)
    {
        const std::string udn = "uuid:flood-" + from + "-" + std::to_string(i);
        const std::string m = "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nCACHE-CONTROL: max-age=1800\r\n"
                              "LOCATION: http://" +
                              from + ":" + std::to_string(port) + "/d.xml\r\nNT: " + kType +
                              "\r\nNTS: ssdp:alive\r\nUSN: " + udn + "::" + kType + "\r\n\r\n";
        ::sendto(fd, m.data(), m.size(), 0, reinterpret_cast<sockaddr*>(&group), sizeof group);
    }
    ::close(fd);
}

// Senders whose description servers accept and never answer, and a search whose fetches give up after 1.5 s.
struct SilentFlood
{
    explicit SilentFlood(const std::vector<std::string>& senders) : silent(senders, port) {}
    static UPnPService::Options Quick()
    {
        UPnPService::Options o;
        o.fetchTimeout = std::chrono::milliseconds(1500);
        return o;
    }
    const int port = freeTcpPort();
    SilentServers silent;
    TempDir dir;
    std::shared_ptr<ZUPHList> list = std::make_shared<ZUPHList>((dir / "Devices.xml").string());
    UPnPService::Options options = Quick();
    UPnPService service{std::make_shared<UPnPDeviceFinderCallback>(list, kBase), options};
};

// 3 x 1,500 announcements whose descriptions never come used every descriptor the program had. With a descriptor
// limit of 256 (set in the test's own namespace) the fetches stay within their caps, the descriptors last, and an
// aggregator announcing itself meanwhile from another address is found.
TEST(UPnPDiscovery, AFloodOfAnnouncementsWithSilentDescriptionsIsFetchedWithinItsCaps)
{
    BRIDGE_TEST_IN_LIMITED_NAMESPACE("ulimit -n 256");
    std::vector<std::string> senders;
    for (int i = 2; i <= 11; ++i)
        senders.push_back("127.0.0." + std::to_string(i));
    SilentFlood flood(senders);
    ASSERT_TRUE(flood.service.Search(kType));
    const int port = flood.port;
    SilentServers& silent = flood.silent;
    const auto& list = flood.list;
    const UPnPService::Options& o = flood.options;
    Child device(nodeScript("ssdp-device.js", {"uuid:agg-amid", "ZUPH", kType, kBase}));
    ASSERT_TRUE(device.waitForOutput("ready")) << device.output();
    for (int round = 0; round < 3; ++round)
        for (const auto& from : senders)
            announce(from, port, round * 150, 150);
    EXPECT_TRUE(waitUntil([&] { return list->FindByUDN("uuid:agg-amid") != nullptr; }, 10s)) << device.output();
    int spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    EXPECT_GE(spare, 0) << "descriptors ran out: " << std::strerror(errno);
    if (spare >= 0)
        ::close(spare);
    EXPECT_GT(silent.accepted(), 0u);
    EXPECT_LE(silent.mostAtOnce(), o.maxFetches);
    EXPECT_LE(silent.mostAtOnceFromOne(), o.maxFetchesPerSender);
    // Those that waited for their turn are asked in the end; the rest of the flood never is.
    EXPECT_LE(silent.accepted(), senders.size() * (o.maxFetchesPerSender + 1) * 3);
}

// 300 senders whose descriptions never come repeat their announcements for as long as the test runs; a genuine
// aggregator that announces itself in the middle of it is fetched and listed within seconds. The queue held 64
// announcements, the flood's repeats kept it full, and the aggregator was dropped at each of its announcements.
// An aggregator that sends each announcement twice, as devices do, was put behind the whole flood by its own copy.
TEST(UPnPDiscovery, ANewSenderIsFetchedBesideAFloodOfSlowSendersRepeats)
{
    BRIDGE_TEST_IN_LIMITED_NAMESPACE("ulimit -n 1024");
    std::vector<std::string> senders;
    for (int i = 1; i <= 300; ++i)
        senders.push_back("127.0." + std::to_string(1 + i / 250) + "." + std::to_string(i % 250 + 1));
    for (const int copies : {1, 2})
    {
        SCOPED_TRACE("each announcement sent " + std::to_string(copies) + " times");
        SilentFlood rig(senders);
        ASSERT_TRUE(rig.service.Search(kType));
        const int port = rig.port;
        SilentServers& silent = rig.silent;
        const auto& list = rig.list;
        const UPnPService::Options& o = rig.options;
        std::atomic<bool> flooding{true};
        // Each sender announces its one device again and again.
        std::thread flood(
            [&]
            {
                while (flooding)
                {
                    for (const auto& from : senders)
                        announce(from, port, 0, 1);
                    std::this_thread::sleep_for(100ms);
                }
            });
        // Long enough for the flood's first fetches to have failed.
        std::this_thread::sleep_for(3s);
        const std::string udn = "uuid:agg-beside-" + std::to_string(copies);
        Child device(nodeScript("ssdp-device.js", {udn, "ZUPH", kType, kBase}),
                     {"SSDP_COPIES=" + std::to_string(copies)});
        EXPECT_TRUE(device.waitForOutput("ready")) << device.output();
        const auto start = std::chrono::steady_clock::now();
        const bool listed = waitUntil([&] { return list->FindByUDN(udn) != nullptr; }, 15s);
        const auto seconds =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count() /
            1000.0;
        flooding = false;
        flood.join();
        EXPECT_TRUE(listed) << "not fetched beside the flood; " << device.output();
        // A slot frees within a fetch's time-out, and a new sender is next in line for it.
        EXPECT_LT(seconds, 4 * o.fetchTimeout.count() / 1000.0);
        std::cout << "figure: genuine aggregator sending each announcement " << copies
                  << " times beside a flood of 300 silent senders listed after " << seconds << " s\n";
        EXPECT_GT(silent.accepted(), 0u) << "the flood's descriptions were asked for";
        EXPECT_LE(silent.mostAtOnceFromOne(), o.maxFetchesPerSender);
    }
}

TEST(UPnPDiscovery, EndingTheServiceReleasesItsPendingWork)
{
    BRIDGE_TEST_IN_NET_NAMESPACE();
    Discovery d;
    auto slow = d.searchSlowDevice("uuid:agg-slow", "5000");
    // Receives, timers and a description on its way are pending now.
    d.service.reset();
    EXPECT_EQ(d.callback.use_count(), 1) << "the service's state outlived it";
}

TEST(MulticastDns, ListenerPicksOutProbesAndSurvivesBadDatagrams)
{
    BRIDGE_TEST_IN_NET_NAMESPACE();
    std::mutex m;
    std::vector<std::shared_ptr<MDNSZUPH>> found;
    auto cb = std::make_shared<ZUPHListenerCallback>(
        [&](std::shared_ptr<MDNSZUPH> z)
        {
            std::lock_guard l(m);
            found.push_back(z);
        });
    auto listener = std::make_shared<DNS::MDNSListener>(boost::asio::ip::make_address_v4("127.0.0.1"), cb);
    listener->Start();
    auto count = [&]
    {
        std::lock_guard l(m);
        return found.size();
    };
    auto send = [](std::vector<std::string> args)
    {
        Child c(nodeScript("mdns-send.js", std::move(args)));
        EXPECT_EQ(c.stop(0, 10s), 0) << c.output();
    };
    send({"raw", "0012"}); // cut header
    send({"raw", "000000000001000000000000"
                 "3f61"}); // label past the end
    send({"raw", "000000000001000000000000"
                 "c00c00010001"});                   // pointer to itself
    send({"answer", "zuph-aaaaaaaaaaaaaaaa.local"}); // an answer, not a probe
    send({"probe", "zuph"});                         // the bare prefix
    // A probe whose first 512 bytes decode, with more after them: dropped, neither read whole nor cut.
    send({"big", "zuph-bbbbbbbbbbbbbbbb.local"});
    send({"probe", "zuph-0123456789abcdef.local"});
    ASSERT_TRUE(waitUntil([&] { return count() >= 1; }, 10s)) << count();
    // Time for a late one, to see that none comes.
    std::this_thread::sleep_for(300ms);
    std::lock_guard l(m);
    ASSERT_EQ(found.size(), 1u) << found[0]->m_serial;
    EXPECT_EQ(found[0]->m_serial, "0123456789abcdef");
    EXPECT_EQ(found[0]->m_ip, "127.0.0.1");
}
} // namespace
