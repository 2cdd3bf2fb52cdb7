/*
 * Checks a device list that keeps one record per address, whether the user entered it or UPnP
 * discovery found it. Small helpers build both kinds of record, and the fixture gives each test a
 * list saved to a file in a temporary folder, with listeners that log what was added and removed.
 * The tests add, replace and drop records, then compare the list, those logs and the keys read
 * back from the file. Two tests use no list and check what a discovered record derives from its
 * device description.
 */
#include "BridgeTestSupport.h"
#include "devices/ZUPHList.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace
{
const char kBase[] = "urn:tessivo-com:service:Basestation:1";

std::shared_ptr<ZUPH> user(const std::string& data, const std::string& name = "user")
{
    auto a = NetAddress::Parse(data);
    return std::make_shared<ZUPH>(NetAddress(a.host, "http"), a, name);
}

std::shared_ptr<ZUPHUPnP> found(const std::string& presentation, const std::string& udn, bool basestation = true)
{
    UPnPDevice d;
    d.friendlyName = "Found " + udn;
    d.modelName = "ZUPH";
    d.udn = udn;
    d.presentationURL = presentation;
    // The foreign type comes first, so the match has to look past it, and a device without kBase
    // still offers some service.
    d.serviceTypes = {"urn:other:service:X:1"};
    if (basestation)
        d.serviceTypes.push_back(kBase);
    return std::make_shared<ZUPHUPnP>(d, kBase);
}

// Goes through DeviceListFile instead of the list under test, so it shows what is on disk, in file
// order.
std::vector<std::string> savedKeys(const std::filesystem::path& file)
{
    std::vector<std::shared_ptr<ZUPH>> r;
    DeviceListFile(file.string()).Load(r);
    std::vector<std::string> keys;
    for (auto& z : r)
        keys.push_back(z->DeviceKey());
    return keys;
}

struct Fixture : ::testing::Test
{
    bridgetest::TempDir dir;
    std::filesystem::path file = dir / "Devices.xml";
    // Must come after dir and file: members are built in this order and torn down in reverse, so
    // the list goes before its folder does.
    ZUPHList list{file.string()};
    std::vector<std::string> added, removed;
    int removals = 0; // changes told

    void SetUp() override
    {
        list.AddAddedListener([this](const std::shared_ptr<ZUPH>& r) { added.push_back(r->DeviceKey()); });
        list.AddRemovedListener(
            [this](const ZUPHList::Records& records)
            {
                // Counted per call while keys are logged per record, which tells one batch from
                // several single removals.
                ++removals;
                for (const auto& r : records)
                    removed.push_back(r->DeviceKey());
            });
    }
};

TEST(ZUPHUPnP, AddressesComeFromThePresentationHost)
{
    // The page's own port is dropped, so 8080 in the first row still gives data port 5000. In a:b
    // the colon belongs to the path, and in the last row the query ends the host without a slash.
    struct Case
    {
        const char* url;
        const char* host;
    } cases[] = {
        {"http://10.1.2.3:8080/index.html", "10.1.2.3"},
        {"http://10.1.2.3/", "10.1.2.3"},
        {"http://10.1.2.3", "10.1.2.3"},
        {"http://10.1.2.3/a:b", "10.1.2.3"},
        {"http://h.local?x=1", "h.local"},
    };
    for (const auto& c : cases)
    {
        auto z = found(c.url, "uuid:1");
        EXPECT_EQ(z->DataAddress().ToString(), std::string(c.host) + ":5000") << c.url;
        EXPECT_EQ(z->ControlAddress().ToString(), std::string("http://") + c.host) << c.url;
    }
    // With no presentation URL the host falls back to locationHost.
    UPnPDevice noPage;
    noPage.locationHost = "10.9.9.9";
    EXPECT_EQ(ZUPHUPnP(noPage, kBase).DataAddress().ToString(), "10.9.9.9:5000");
}

TEST(ZUPHUPnP, StatusTellsWhetherTheBasestationServiceIsThere)
{
    EXPECT_EQ(found("http://a", "u1", true)->Status(), Disconnected);
    EXPECT_EQ(found("http://a", "u2", false)->Status(), NoBasestation);
    EXPECT_STREQ(ZUPHStatusText(NoBasestation), "No Basestation");
}

TEST_F(Fixture, UserRecordReplacesDiscoveredOneAtItsAddress)
{
    std::shared_ptr<ZUPH> existing;
    auto u = found("http://10.0.0.1", "uuid:a");
    EXPECT_EQ(list.Add(u, existing), ZUPHList::Added);
    auto mine = user("10.0.0.1:5000", "mine");
    EXPECT_EQ(list.Add(mine, existing), ZUPHList::Replaced);
    // The displaced record is handed back here. Its key is told as removed and then added again,
    // so the added log holds it twice.
    EXPECT_EQ(existing, u);
    EXPECT_EQ(list.Find("10.0.0.1:5000"), mine);
    EXPECT_EQ(removed, std::vector<std::string>{"10.0.0.1:5000"});
    EXPECT_EQ(added, (std::vector<std::string>{"10.0.0.1:5000", "10.0.0.1:5000"}));
    EXPECT_EQ(list.FindByUDN("uuid:a"), nullptr);
}

TEST_F(Fixture, DiscoveredRecordNeverDisplacesAListedOne)
{
    std::shared_ptr<ZUPH> existing;
    auto mine = user("10.0.0.1:5000", "mine");
    list.Add(mine, existing);
    // Deleting the file lets the last check prove that an Add answered with Kept saves the list
    // too.
    std::filesystem::remove(file);
    EXPECT_EQ(list.Add(found("http://10.0.0.1:80/", "uuid:b"), existing), ZUPHList::Kept);
    EXPECT_EQ(list.Find("10.0.0.1:5000"), mine);
    EXPECT_EQ(list.Find("10.0.0.1:5000")->Name(), "mine");
    // Still written again.
    EXPECT_EQ(savedKeys(file), std::vector<std::string>{"10.0.0.1:5000"});
}

TEST_F(Fixture, FileHoldsUserRecordsOnceInKeyOrderAndNoDiscoveredOnes)
{
    std::shared_ptr<ZUPH> existing;
    // Hosts go in ending 9, 5, 2, 2: the discovered 5 stays out of the file, the second 2 replaces
    // the first, and the rest come back sorted as 2, 9.
    list.Add(user("10.0.0.9:5000"), existing);
    list.Add(found("http://10.0.0.5", "uuid:c"), existing);
    list.Add(user("10.0.0.2:5000"), existing);
    list.Add(user("10.0.0.2:5000", "again"), existing);
    EXPECT_EQ(savedKeys(file), (std::vector<std::string>{"10.0.0.2:5000", "10.0.0.9:5000"}));
    EXPECT_EQ(list.Find("10.0.0.2:5000")->Name(), "again");

    // A new list reads them back; no listener runs and the file is not rewritten.
    auto before = std::filesystem::last_write_time(file);
    ZUPHList again(file.string());
    std::vector<std::shared_ptr<ZUPH>> all;
    again.GetAll(all);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0]->Name(), "again");
    EXPECT_EQ(std::filesystem::last_write_time(file), before);
}

TEST_F(Fixture, RefreshRemovesOnlyIdleDiscoveredRecords)
{
    std::shared_ptr<ZUPH> existing;
    auto idle = found("http://10.0.0.1", "u1", false);
    auto disconnected = found("http://10.0.0.2", "u2");
    auto established = found("http://10.0.0.3", "u3");
    auto error = found("http://10.0.0.4", "u4");
    auto mine = user("10.0.0.5:5000");
    for (auto r : std::vector<std::shared_ptr<ZUPH>>{idle, disconnected, established, error, mine})
        list.Add(r, existing);
    established->SetStatus(Established);
    error->SetStatus(Error);
    // Disconnected and NoBasestation count as idle here; Established and Error keep a discovered
    // record, and a user record stays.
    list.RemoveIdleUPnP();
    std::vector<std::shared_ptr<ZUPH>> left;
    list.GetAll(left);
    EXPECT_EQ(left, (std::vector<std::shared_ptr<ZUPH>>{established, error, mine}));
    EXPECT_EQ(removed, (std::vector<std::string>{"10.0.0.1:5000", "10.0.0.2:5000"}));
    EXPECT_EQ(removals, 1) << "one change for the whole Refresh";
}

TEST_F(Fixture, ChangeListenersSeeStatusAndPortText)
{
    auto r = user("h:1");
    std::vector<std::string> seen;
    r->AddChangeListener([&](const std::shared_ptr<ZUPH>& z)
                         { seen.push_back(std::string(ZUPHStatusText(z->Status())) + "/" + z->PortText()); });
    r->SetStatus(Connecting);
    r->SetPortText("COM3");
    r->SetStatus(Established);
    // Each entry is built during its callback, so the first has no port text yet: SetPortText
    // comes after Connecting.
    EXPECT_EQ(seen, (std::vector<std::string>{"Connecting/", "Connecting/COM3", "Established/COM3"}));
}
} // namespace
