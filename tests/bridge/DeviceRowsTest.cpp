/*
 * Checks how device records, typed text and addresses become the values meant for display.
 * userRecord and discovered build the two kinds of record, ZUPH and ZUPHUPnP, which decide the
 * group and whether Remove is offered. Rows and buttons are tested once per status from a table.
 * The port field and the recovery list keep state between calls, so the order of the steps in
 * their tests matters.
 */
#include "CaseName.h"
#include "app/DeviceRows.h"
#include "app/ManualEntry.h"
#include "app/RecoveryList.h"
#include "app/WebPage.h"

#include <gtest/gtest.h>

namespace
{
std::shared_ptr<ZUPH> userRecord(int status, const std::string& port = {})
{
    auto r = std::make_shared<ZUPH>(NetAddress("10.0.0.5", "http"), NetAddress("10.0.0.5", "5000"), "Lab");
    r->SetStatus(status);
    r->SetPortText(port);
    return r;
}

// The constructor is given "base" as the service type to look for. With serviceTypes left empty it
// is not found, and ButtonsFor then offers no Connect.
std::shared_ptr<ZUPH> discovered(bool withBasestation)
{
    UPnPDevice d;
    d.friendlyName = "Found";
    d.udn = "uuid:1";
    d.presentationURL = "http://10.0.0.9/";
    if (withBasestation)
        d.serviceTypes = {"base"};
    return std::make_shared<ZUPHUPnP>(d, "base");
}

struct RowCase
{
    int status;
    const char* port;
    const char* statusText; // nullptr: the column keeps its text
    const char* portShown;
    bool connectEnabled;
    const char* connectText;
};

// The null text of status 7 must not reach a std::string, which cannot be built from a null
// pointer; that case is named "unknown status 7" instead.
std::string statusName(const RowCase& c)
{
    return c.statusText ? c.statusText : "unknown status " + std::to_string(c.status);
}

void PrintTo(const RowCase& c, std::ostream* os)
{
    *os << statusName(c);
}

// The button names what it would do next: Connect only when Disconnected, and Disconnect for
// Connecting, Established and also Error. An unknown status such as 7 still shows its port, but
// its button is off and has no text.
const RowCase kRows[] = {
    {Disconnected, "", "Disconnected", "", true, "Connect"},
    {Connecting, "COM3", "Connecting", "COM3", true, "Disconnect"},
    {Established, "COM3", "Established", "COM3", true, "Disconnect"},
    {Error, "", "Error", "", true, "Disconnect"},
    // No base station: no port, whatever the record holds, and no Connect.
    {NoBasestation, "COM9", "No Basestation", "", false, ""},
    {7, "COM4", nullptr, "COM4", false, ""},
};

class DeviceRowsByStatus : public ::testing::TestWithParam<RowCase>
{
};

TEST_P(DeviceRowsByStatus, RowAndButtonsFollowTheStatus)
{
    const RowCase& c = GetParam();
    auto r = userRecord(c.status, c.port);
    DeviceRows::Row row = DeviceRows::RowOf(*r);
    // The key is the data address as text, not the name or the control address.
    EXPECT_EQ(row.key, "10.0.0.5:5000");
    EXPECT_EQ(row.name, "Lab");
    if (c.statusText)
        EXPECT_EQ(row.status, std::optional<std::string>(c.statusText));
    else
        EXPECT_FALSE(row.status.has_value());
    EXPECT_EQ(row.port, c.portShown);
    DeviceRows::Buttons b = DeviceRows::ButtonsFor(r);
    EXPECT_EQ(b.connectEnabled, c.connectEnabled);
    EXPECT_EQ(b.connectText, c.connectText);
    // View and Remove do not depend on the status of a user's record, so they are expected for
    // each row of the table.
    EXPECT_TRUE(b.viewEnabled);
    EXPECT_TRUE(b.removeEnabled);
}

INSTANTIATE_TEST_SUITE_P(Table, DeviceRowsByStatus, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return halvane::test::CaseName(statusName(info.param)); });

TEST(DeviceRows, DiscoveredRecordsCanBeConnectedAndViewedButNotRemoved)
{
    auto found = discovered(true);
    EXPECT_EQ(DeviceRows::GroupOf(*found), DeviceRows::UPnPDiscovered);
    auto b = DeviceRows::ButtonsFor(found);
    EXPECT_TRUE(b.connectEnabled);
    EXPECT_TRUE(b.viewEnabled);
    EXPECT_FALSE(b.removeEnabled);
    EXPECT_FALSE(DeviceRows::ButtonsFor(discovered(false)).connectEnabled);
    EXPECT_EQ(DeviceRows::GroupOf(*userRecord(Disconnected)), DeviceRows::UserDefined);
    // Nothing selected: nothing offered.
    auto none = DeviceRows::ButtonsFor(nullptr);
    EXPECT_FALSE(none.connectEnabled || none.viewEnabled || none.removeEnabled);
}

// Only slashes at the two ends go: host/path/ with port 7 becomes host/path:7, keeping the inner
// one. An address with nothing left still gets its port, as in :5000.
TEST(ManualEntry, SlashesAroundTheAddressGoAndThePortFollows)
{
    struct
    {
        const char* address;
        const char* port;
        const char* joined;
    } cases[] = {
        {"10.0.0.5", "5000", "10.0.0.5:5000"},     {"//10.0.0.5/", "5000", "10.0.0.5:5000"},
        {"host/path/", "7", "host/path:7"},        {"", "5000", ":5000"},
        {"///", "5000", ":5000"},                  {"::1", "6000", "::1:6000"},
        {"[fe80::1]", "6000", "[fe80::1]:6000"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ManualEntry::HostAndPort(c.address, c.port), c.joined) << c.address;
}

TEST(ManualEntry, PortAbove65535OrNegativeTurnsBackToTheLastValid)
{
    // OnChange returns an empty string when it accepts the text, otherwise the text to put back.
    // After 700 and 7000 are accepted, 70000 is answered with 7000, and Value stays there.
    ManualEntry::PortField f;
    EXPECT_EQ(f.Value(), 5000);
    EXPECT_EQ(f.OnChange("700"), "");
    EXPECT_EQ(f.OnChange("7000"), "");
    EXPECT_EQ(f.OnChange("70000"), "7000");
    EXPECT_EQ(f.Value(), 7000);
    // Twenty nines do not fit in 64 bits, so the number has to be refused as too large and not
    // wrapped into the valid range.
    EXPECT_EQ(f.OnChange("99999999999999999999"), "7000");
    EXPECT_EQ(f.OnChange("-1"), "7000");
    EXPECT_EQ(f.OnChange("65535"), "");
    EXPECT_EQ(f.LastValid(), 65535);
}

TEST(WebPage, OnlyHttpAndHttpsAddressesOfUrlCharactersOpen)
{
    // The second argument is the scheme, so "5000" there is refused just as ws and file are. A
    // colon after the host needs a number behind it, an opening bracket needs its closing one, and
    // a path has to begin with a slash. A space in the host or path, or a newline in the path,
    // refuses the whole address.
    struct
    {
        NetAddress address;
        const char* url; // nullptr: never opened
    } cases[] = {
        {NetAddress("10.0.0.5", "http"), "http://10.0.0.5"},
        {NetAddress("agg.example:8443", "https", "/ui?x=1"), "https://agg.example:8443/ui?x=1"},
        {NetAddress("[::1]", "http"), "http://[::1]"},
        {NetAddress("10.0.0.5", "ws"), nullptr},
        {NetAddress("10.0.0.5", "5000"), nullptr},
        {NetAddress("/etc/passwd", "file"), nullptr},
        {NetAddress("", "http"), nullptr},
        {NetAddress("a b", "http"), nullptr},
        {NetAddress("host\"; rm -rf ~", "http"), nullptr},
        {NetAddress("host", "http", "/a b"), nullptr},
        {NetAddress("host", "http", "/x\n"), nullptr},
        {NetAddress("host:", "http"), nullptr},
        {NetAddress("host:99999x", "http"), nullptr},
        {NetAddress("[::1", "http"), nullptr},
        {NetAddress("host", "http", "x"), nullptr},
    };
    for (const auto& c : cases)
    {
        auto url = WebPageUrl(c.address);
        if (c.url)
            EXPECT_EQ(url, std::optional<std::string>(c.url)) << c.address.ToString();
        else
            EXPECT_FALSE(url.has_value()) << c.address.ToString();
    }
}

TEST(RecoveryList, OneRowPerSerialNewestOnTop)
{
    // Add returns true only for a serial not yet listed, and a new row goes to index 0. A repeat
    // neither moves its row to the top nor replaces the address first seen.
    RecoveryList l;
    EXPECT_TRUE(l.Add("aaaa", "10.0.0.1"));
    EXPECT_TRUE(l.Add("bbbb", "10.0.0.2"));
    // Probing again, even from another address, changes nothing.
    EXPECT_FALSE(l.Add("aaaa", "10.0.0.3"));
    // Ends the test on a wrong count, since the lines below index rows 0 and 1.
    ASSERT_EQ(l.Rows().size(), 2u);
    EXPECT_EQ(l.Rows()[0].serial, "bbbb");
    EXPECT_EQ(l.Rows()[1].serial, "aaaa");
    EXPECT_EQ(l.Rows()[1].ip, "10.0.0.1");
}
} // namespace
