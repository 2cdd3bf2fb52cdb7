/*
 * Checks the text of the context menus built for a base station and for a group. Each menu is
 * flattened to one string, where "Text#id" is an entry, "Name{...}" a submenu, "-" a separator,
 * "|" the divider between items and a trailing "*" a check mark. The parameterized test sets up
 * model, preference and held keys from a MenuCase, lets BuildContextMenu work on a menu that
 * already has host entries, and compares the result with the case's string. The long expected
 * strings are put together from the shared pieces below.
 */
#include <QMenu>
#include <gtest/gtest.h>
#include <string>

#include "MenuText.h"
#include "StationDispatch.h"
#include "StationHost.h"
#include "TestEnv.h"
#include "model/CBasestation.h"
#include "prefs/CPreferences.h"
#include "settings/RegistryAccess.h"
#include "ui/KeyState.h"
#include "ui/MenuCommand.h"

namespace
{
using halvane::test::flatten;
using halvane::test::hostMenu;

// Expected Frequency submenu for channels 11 to last. The table has sixteen entries, so last may
// be at most 26; a checked value outside the range marks nothing.
std::string channels(int last, int checked)
{
    const char* ghz[] = {"2.405", "2.410", "2.415", "2.420", "2.425", "2.430", "2.435", "2.440",
                         "2.445", "2.450", "2.455", "2.460", "2.465", "2.470", "2.475", "2.480"};
    std::string out;
    // The id is 25389 plus the channel: channel 15 takes ghz[4] and, when checked, gives "15
    // (2.425 Ghz)#25404*".
    for (int c = 11; c <= last; ++c)
        out += (c > 11 ? "|" : "") + std::to_string(c) + " (" + ghz[c - 11] + " Ghz)#" + std::to_string(25389 + c) +
               (c == checked ? "*" : "");
    return "Frequency{" + out + "}";
}

const std::string kAddNodes = "Add Nodes{Add Single Node#23011|Node Discovery#23014|Scan Network#33021|Scan "
                              "Frequencies#23009}";
// The second closing brace ends the Network Broadcast submenu that availableMenu opens.
const std::string kCommunicate = "Communicate{Ping#23400|Stop Node#32454|Wake Node#32404|Sleep#32403|Cycle "
                                 "Power#32410}|Configure{Read/Write EEPROM#32407}}";
// The closing brace ends Sample, also opened in availableMenu, so these pieces balance only when
// joined in that order.
const std::string kSampleTail =
    "Low Duty Cycle Start#32436|Armed Datalogging#32401|Trigger Datalogging Session#32405|Erase#32406}";

// The zuph variant adds two things: the Beacon submenu and Synchronized Sampling Start as the
// first Sample entry.
std::string availableMenu(bool zuph)
{
    return "Monitor Mode#23012|Reverify Base Station#33020|-|" + kAddNodes +
           "|Configure{Configure Base Station#23004|Configure Timeout#23025|" + channels(24, 15) + "}|-|" +
           (zuph ? "Beacon{Enable Beacon#23110|Disable Beacon#23111}|" : "") + "Network Broadcast{Sample{" +
           (zuph ? "Synchronized Sampling Start#23024|" : "") + kSampleTail + "|" + kCommunicate +
           "|-|Remove Base Station#32801";
}

struct MenuCase
{
    // Also becomes the test's name suffix, so it must be unique and hold only letters, digits and
    // underscores.
    std::string name;
    int state;
    bool zuph = false;
    // Keys held down together while the menu is built.
    std::vector<int> keys = {};
    bool lowDutyCyclePreference = true;
    bool debug = false;
    std::string expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of a raw
// byte dump.
void PrintTo(const MenuCase& c, std::ostream* os)
{
    *os << c.name;
}

class StationMenus : public ::testing::TestWithParam<MenuCase>
{
  protected:
    void SetUp() override
    {
        configDir = std::make_unique<halvane::test::ScopedEnv>("HALVANE_CONFIG_DIR", folder.path().string());
        host.prefs = &prefs;
        halvane::station::SetHost(&host);
    }
    void TearDown() override
    {
        // The key state is shared by the whole process; a key left down would change the menu of
        // the next case.
        halvane::KeyState::instance().clear();
        // The host is a member of this fixture, so the plug-in must let go of it before the
        // fixture is destroyed.
        halvane::station::SetHost(nullptr);
    }
    // Declared before configDir, so the environment override is destroyed before the folder it
    // points to.
    halvane::test::TempDir folder;
    std::unique_ptr<halvane::test::ScopedEnv> configDir;
    CPreferences prefs;
    SPluginHost host{};
};

TEST_P(StationMenus, BuiltFromStateAndModel)
{
    const MenuCase& c = GetParam();
    CBasestation base(7, c.state, kNoTreeItem);
    // Matches the channel that the expected strings check.
    base.m_radioChannel = 15;
    base.m_modelNumber = 2201;
    if (c.zuph)
    {
        base.m_modelNumber6xxx = 6316;
        base.m_modelClass = 104;
        // Stops here if the model numbers no longer mean beacon support, rather than failing later
        // on a long menu mismatch.
        ASSERT_TRUE(base.SupportsBeacon());
    }
    prefs.m_enableLowDutyCycle = c.lowDutyCyclePreference;
    if (c.debug)
        WriteRegistryString(HKEY_CURRENT_USER, halvane::station::kRegistryKey, "Debug",
                            "{5A1F7E20-9B6C-4F81-A3D5-617C0E9F4B2A}");
    for (int key : c.keys)
        halvane::KeyState::instance().setKeyDown(key, true);
    QMenu menu;
    // The host entries must survive for states 0 and 5 without keys, and must be gone in the other
    // cases, even where state 3 leaves the menu empty.
    hostMenu(menu);
    EXPECT_EQ(BuildContextMenu(&base, &menu, c.state), 0);
    EXPECT_EQ(flatten(&menu), c.expected);
}

const std::string kHost = "Host Item#40000|-|Remove Base Station#32801";
// Ends in a divider, so an entry must follow it.
const std::string kMonitorHead = "Base Station in Monitor Mode#1|-|";
const std::string kMonitorExits = "Exit Monitoring - Stop Nodes#23016|Exit Monitoring - Nodes continue sampling#23015";

INSTANTIATE_TEST_SUITE_P(
    EveryState, StationMenus,
    ::testing::Values(
        MenuCase{"available_usb", 1, false, {}, true, false, availableMenu(false)},
        MenuCase{"available_with_beacon_and_sync", 1, true, {}, true, false, availableMenu(true)},
        MenuCase{"available_debug_mode",
             1,
             false,
             {},
             true,
             true,
             []
             {
                 std::string m = availableMenu(false);
                 // Inserts just before the last entry, after the separator already there; the new
                 // text brings its own closing separator, giving "-|Debug Commands{...}|-|Remove
                 // Base Station#32801". Its channel list runs to 26, while the ordinary one stops
                 // at 24.
                 m.insert(m.size() - std::string("Remove Base Station#32801").size(),
                          "Debug Commands{Initialize#23003|Debug Commands#23001|Upgrade Firmware#23010|Lock "
                          "Options#33085|" +
                              channels(26, 15) + "}|-|");
                 return m;
             }()},
        MenuCase{"available_f1", 1, false, {Qt::Key_F1}, true, false, "Upgrade Firmware#23010"},
        MenuCase{"available_ctrl_f2",
             1,
             false,
             {Qt::Key_F2, Qt::Key_Control},
             true,
             false,
             "Initialize#23003|Debug Commands#23001|" + channels(26, 15)},
        MenuCase{"available_shift_f3", 1, false, {Qt::Key_Shift, Qt::Key_F3}, true, false, "Lock Options#33085"},
        MenuCase{"monitoring",
             2,
             false,
             {},
             true,
             false,
             kMonitorHead + "Broadcast Low Duty Cycle Start#32436|" + kMonitorExits},
        MenuCase{"monitoring_without_ldc_preference", 2, false, {}, false, false, kMonitorHead + kMonitorExits},
        MenuCase{"sampling_network", 3, false, {}, true, false, ""},
        MenuCase{"unverified_unchanged", 0, false, {}, true, false, kHost},
        MenuCase{"unverified_f1", 0, false, {Qt::Key_F1}, true, false, "Upgrade Firmware#23010"},
        MenuCase{"unverified_ctrl_f2", 0, false, {Qt::Key_F2, Qt::Key_Control}, true, false, "Monitor Mode#23012"},
        MenuCase{"unknown_state_unchanged", 5, false, {}, true, false, kHost}),
    [](const ::testing::TestParamInfo<MenuCase>& info) { return info.param.name; });

TEST(StationGroupMenu, RemoveOnlyForSelectionKindsOneAndTwo)
{
    // Kinds 0 and 3 still get a menu, but an empty one.
    for (int kind : {0, 1, 2, 3})
    {
        SGroupMenu record{nullptr, kind};
        BuildGroupMenu(nullptr, &record);
        ASSERT_NE(record.menu, nullptr);
        EXPECT_EQ(flatten(record.menu), kind == 1 || kind == 2 ? "Remove#32445" : "") << kind;
        QMenu* first = record.menu;
        // The second call must neither replace the menu nor add Remove twice.
        BuildGroupMenu(nullptr, &record);
        EXPECT_EQ(record.menu, first) << "a menu already there is kept";
        EXPECT_EQ(flatten(record.menu), kind == 1 || kind == 2 ? "Remove#32445" : "");
        delete record.menu;
    }
}
} // namespace
