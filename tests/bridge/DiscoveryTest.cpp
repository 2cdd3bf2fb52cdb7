#include "BridgeTestSupport.h"
#include "discovery/MDNSListener.h"
#include "discovery/UPnPService.h"

#include <gtest/gtest.h>

#include <csignal>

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
    d.list->AddRemovedListener([&](const std::shared_ptr<ZUPH>&) { ++removed; });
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
    Child later(nodeScript("ssdp-device.js", {"uuid:agg-later", "ZUPH", kType, kBase}), {"PRESENTATION_HOST=127.0.0.2"});
    ASSERT_TRUE(waitUntil([&] { return d.listed("uuid:agg-later"); }, 10s)) << later.output();
    EXPECT_FALSE(d.listed("uuid:agg-leaving")) << "a device that said goodbye stays away";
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
    send({"big", "zuph-bbbbbbbbbbbbbbbb.local"});    // more than 512 bytes
    send({"probe", "zuph-0123456789abcdef.local"});
    ASSERT_TRUE(waitUntil([&] { return count() >= 2; }, 10s)) << count();
    std::lock_guard l(m);
    EXPECT_EQ(found[0]->m_serial, "bbbbbbbbbbbbbbbb");
    EXPECT_EQ(found[1]->m_serial, "0123456789abcdef");
    EXPECT_EQ(found[1]->m_ip, "127.0.0.1");
    EXPECT_EQ(found.size(), 2u);
}
} // namespace
