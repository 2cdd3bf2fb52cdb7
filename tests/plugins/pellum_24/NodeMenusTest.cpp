// The node's context menu by model, base-station state and features, the debug items, and the menu of a
// multi-selection whatever the order of the selected nodes.
#include <QMenu>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

#include "NodeMenus.h"
#include "PellumHost.h"
#include "TestEnv.h"
#include "TestRegistry.h"
#include "model/CBasestation.h"
#include "model/CNode.h"
#include "model/SGroupMenuRequest.h"
#include "model/ToolPluginOps.h"
#include "prefs/CPreferences.h"
#include "settings/RegistryAccess.h"
#include "strings/StringTable.h"
#include "ui/KeyState.h"
#include "ui/MenuCommand.h"

namespace
{
// The tests write the Debug and DebugAccessCode values under this key of HKEY_CURRENT_USER; the
// menu code has to look in the same place for the debug rows to hold.
constexpr char kProductKey[] = "Software\\Tessivo\\Pravex";
// Written as the Debug value, this code brings up the "Debug Commands" popup as long as no
// DebugAccessCode is set. Once that setting holds another code, this one leaves the ordinary menu
// unchanged.
constexpr char kDefaultCode[] = "{5A1F7E20-9B6C-4F81-A3D5-617C0E9F4B2A}";

// The menu as one line: "text#id" per command, "-" per separator, "title{...}" per popup, "*" after a check mark,
// "!" after a disabled command.
std::string flatten(const QMenu* menu)
{
    // Popups are flattened by recursion, so one string comparison covers texts, ids, order,
    // nesting, check marks and disabled state. The host's own menu, for example, reads "Node
    // 291#32989|-|Remove Node#32788".
    std::string out;
    for (QAction* a : menu->actions())
    {
        // The bar goes before every item but the first, so a menu without items gives "", which is
        // what the rows with an empty expectation compare against.
        if (!out.empty())
            out += "|";
        // Separators and popups are sorted out first, because only the remaining actions are
        // written with a command id.
        if (a->isSeparator())
            out += "-";
        else if (a->menu())
            out += a->text().toStdString() + "{" + flatten(a->menu()) + "}";
        else
            out += a->text().toStdString() + "#" + std::to_string(halvane::MenuCommandId(a)) +
                   (a->isChecked() ? "*" : "") + (a->isEnabled() ? "" : "!");
    }
    return out;
}

// Every command id of the menu and its popups, with the titles of the popups it lies in.
void commandsWithPath(const QMenu* menu, const std::string& path, std::vector<std::pair<int, std::string>>& out)
{
    // Results are appended and out is not cleared, which lets the recursion collect into one list.
    // A popup gives no entry of its own, only a further "/title" in the path: starting from "", a
    // channel in the debug popup has the path "/Debug Commands/Frequency".
    for (QAction* a : menu->actions())
    {
        if (a->menu())
            commandsWithPath(a->menu(), path + "/" + a->text().toStdString(), out);
        else if (!a->isSeparator())
            out.push_back({halvane::MenuCommandId(a), path});
    }
}

// The three items the host has already put in the menu before the plugin's builder runs. Most rows
// expect the title and its separator to be gone and "Remove Node" to stay last; a sampling network
// keeps only the title, and monitoring keeps none of the three.
void hostMenu(QMenu& menu)
{
    menu.addAction(halvane::MakeMenuCommand(&menu, "Node 291", 32989));
    menu.addSeparator();
    menu.addAction(halvane::MakeMenuCommand(&menu, "Remove Node", 32788));
}

// Indexed by channel minus 11, in steps of 0.005: channel 11 is entry 0, channel 15 is entry 4
// ("2.425") and channel 26 is the last, entry 15.
const char* kGhz[] = {"2.405", "2.410", "2.415", "2.420", "2.425", "2.430", "2.435", "2.440",
                      "2.445", "2.450", "2.455", "2.460", "2.465", "2.470", "2.475", "2.480"};

std::string channelItems(int last, int checked)
{
    // Each id is 25389 plus the channel, so a checked channel 15 reads "15 (2.425 Ghz)#25404*". A
    // value of last above 26 would read past the end of kGhz; a value of checked outside the range
    // marks no item.
    std::string out;
    for (int c = 11; c <= last; ++c)
        out += (c > 11 ? "|" : "") + std::to_string(c) + " (" + kGhz[c - 11] + " Ghz)#" + std::to_string(25389 + c) +
               (c == checked ? "*" : "");
    return out;
}

// Ordinary menus stop at channel 24, and the debug and Ctrl+F2 items pass 26. The check mark is
// fixed at 15 because makeNode puts its nodes on that channel by default.
std::string frequency(int last = 24)
{
    return "Frequency{" + channelItems(last, 15) + "|-|Scan for node#32435}";
}

// Commands inside a popup are joined by bars without one at either end, so these constants can be
// placed between other parts; the bar between two parts is added where they are joined.
const std::string kStream = "Stream{Start#33019|Resync#33018}";
const std::string kDatalogging =
    "Datalogging{Trigger Session#32405|Download Triggers#32463|Browse downloaded data#23237|Erase#32406}";
// The full popup, expected for most models. The limited one below lacks Range Test, Sleep and Wake
// and is expected for types 51 and 52.
const std::string kCommunicate = "Communicate{Ping#23400|Range Test#23401|-|Stop Node#32454|Load Node "
                                 "Information#32903|Power Management{Sleep#32403|Wake#32404|Cycle Power#32410}}";
const std::string kCommunicateLimited =
    "Communicate{Ping#23400|-|Stop Node#32454|Load Node Information#32903|Power Management{Cycle Power#32410}}";
// Starts with its own bar and separator, so it is appended directly to the last popup of a menu.
const std::string kTail = "|-|Remove Node#32788";

// The Configure popup with "Configure Node" first; extra items after "Read/Write EEPROM".
std::string configureNode(const std::string& afterEeprom = "", const std::string& calibration = "")
{
    // The two extras bring their own bar on opposite sides: afterEeprom must end with "|", as
    // kModbus does, and calibration must begin with "|". Left empty, neither leaves a stray bar.
    // Types 3 and 60 have no "Configure Node" command, so their rows spell the popup out.
    return "Configure{Configure Node#23235|Read/Write EEPROM#32407|" + afterEeprom + frequency() + calibration + "}";
}

const std::string kModbus = "Read/Write Modbus Registers#32400|";

// Ends with a bar in both variants, so something must follow it: Lock Options in the debug popup,
// the Frequency popup in the Ctrl+F2 row. The wizard line is expected for types 12 and 13 and not
// for type 5.
std::string maintenance(bool axiel)
{
    return std::string("Initialize#23234|Save/Load Node State#32424|Node State#32413|Create Factory Restore "
                       "Point#32452|Read/Write "
                       "Float#26234|Auto-Balance#32412|Long Packet Range Test#32402|") +
           (axiel ? "Axiel Calibration Wizard#24010|" : "");
}

// Holds in one popup what the key rows get singly: the firmware command of F1, the maintenance
// commands and 26 channels of Ctrl+F2, and the Lock Options of Shift+F3. It ends with a separator
// and a bar because "Remove Node" follows directly.
std::string debugPopup(bool axiel)
{
    return "Debug Commands{Upgrade Firmware#23233|" + maintenance(axiel) + "Lock Options#23239|" + frequency(26) +
           "}|-|";
}

// Calibration tools as the wizards offer them: one for model class 3, one that offers nothing.
int strainWizardItem(std::vector<int>* classes, int* id, std::string* caption)
{
    // CalibrationModelClasses gives type 8 the class 3 and type 5 a list without 3. So with the
    // tools registered, type 8 gets "Tensora#24001" under Calibration Coefficients, while type 5
    // gets only "Configure".
    classes->assign({3});
    *id = 24001;
    *caption = "Tensora";
    return 0;
}
// Reports success but leaves all three outputs as the caller set them. The expected menus have no
// entry for it, so a tool that fills in nothing must not show up as an empty or stray command.
int silentWizardItem(std::vector<int>*, int*, std::string*)
{
    return 0;
}
// Only the fourth entry is set; calling one of the first three through this table would call a
// null pointer. Both tables have static storage, so the addresses given to the registry stay valid
// for the whole run.
const SToolPluginOps kStrainWizard{nullptr, nullptr, nullptr, &strainWizardItem};
const SToolPluginOps kSilentWizard{nullptr, nullptr, nullptr, &silentWizardItem};

// The defaults describe an idle base station on channel 15 without synchronized sampling, tools,
// debug value or keys, so a row names only what differs. The rows use designated initializers,
// which must follow the order of the fields here.
struct MenuCase
{
    std::string name;
    int modelType;
    int baseState = BASESTATION_STATE_AVAILABLE;
    // Compared with the node's channel, 15 in every row, when the base station is monitoring: 15
    // offers the start command, 20 gives only the disabled notice about a different channel.
    int baseChannel = 15;
    bool syncBase = false;
    bool lowDutyCycle = false;
    bool tools = false;
    std::string debugValue = ""; // the per-user Debug value; empty: none
    // Once set, it takes the place of the default code: the Debug value then has to equal this
    // one, and kDefaultCode no longer opens the popup.
    std::string accessCode = ""; // the access-code setting; empty: the default
    // Keys held down during the build. F1, Ctrl+F2 and Shift+F3 each put their items in front of
    // the ordinary menu, while F2 alone adds nothing. Keys also add nothing in monitor mode or
    // when the debug popup is already there.
    std::vector<int> keys = {};
    std::string expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// MenuCase. Without it a failing row would be printed as raw bytes instead of its name.
void PrintTo(const MenuCase& c, std::ostream* os)
{
    *os << c.name;
}

// Not derived from a GoogleTest class, so each suite can combine it with either Test or
// TestWithParam; a base of its own would give the parameterized suites two Test subobjects. The
// suites therefore have to call setUpHost and tearDownHost from their own SetUp and TearDown.
class MenuFixture
{
  protected:
    void setUpHost(bool tools)
    {
        // The host only gets pointers to members of this fixture, so it is valid no longer than
        // the test object itself.
        host.prefs = &prefs;
        if (tools)
        {
            registry.Add("NodePlugin", "Axiel Wizard", &kSilentWizard);
            registry.Add("NodePlugin", "Tensora", &kStrainWizard);
        }
        host.registry = &registry.registry;
        pellum::SetHost(&host);
    }
    void tearDownHost()
    {
        // KeyState is one instance for the whole process, so a key left down here would add its
        // items to the menus of later tests.
        halvane::KeyState::instance().clear();
        // GoogleTest builds a new fixture object for each test; without this the plugin would keep
        // the address of a host that has been destroyed.
        pellum::SetHost(nullptr);
    }
    std::unique_ptr<CBasestation> makeBase(int state, int channel, bool sync)
    {
        auto base = std::make_unique<CBasestation>(7, state, kNoTreeItem);
        base->m_radioChannel = static_cast<std::uint16_t>(channel);
        base->m_modelNumber = 2201;
        // Synchronized sampling is switched on through the model fields, not by a flag, so the
        // real feature check takes part in the test.
        if (sync)
        {
            base->m_modelNumber6xxx = 6316;
            base->m_modelClass = 104;
        }
        // Checks the setup itself: if the rule behind SupportsSyncSampling changes, the failure
        // shows up here and not only as a puzzling difference in a menu string.
        EXPECT_EQ(base->SupportsSyncSampling(), sync);
        return base;
    }
    // The node gets a plain pointer to the base station, so callers must keep the base alive
    // longer than the node; the tests do so by creating the base first. The default channel of 15
    // matches the check mark that frequency() expects.
    std::unique_ptr<CNode> makeNode(CBasestation* base, int type, bool ldc = false, int channel = 15)
    {
        auto node = std::make_unique<CNode>(291, base, base, kNoTreeItem);
        node->m_modelType = type;
        node->m_radioChannel = static_cast<std::uint16_t>(channel);
        node->m_lowDutyCycle = ldc;
        return node;
    }

    // Must stay above configDir: members are initialized in the order of declaration, and
    // configDir takes its value from this folder's path. Destruction runs the other way, so the
    // environment guard goes before the folder does.
    halvane::test::TempDir folder;
    halvane::test::ScopedEnv configDir{"HALVANE_CONFIG_DIR", folder.path().string()};
    CPreferences prefs;
    halvane::test::TestRegistry registry;
    // Value-initialized, since setUpHost fills in only the preferences and the registry.
    SPluginHost host{};
};

class NodeMenus : public MenuFixture, public ::testing::TestWithParam<MenuCase>
{
  protected:
    // GetParam is already available in SetUp, so the tools can be registered before the test body
    // builds a menu.
    void SetUp() override { setUpHost(GetParam().tools); }
    void TearDown() override { tearDownHost(); }
};

TEST_P(NodeMenus, BuiltFromStateModelAndFeatures)
{
    const MenuCase& c = GetParam();
    auto base = makeBase(c.baseState, c.baseChannel, c.syncBase);
    auto node = makeNode(base.get(), c.modelType, c.lowDutyCycle);
    // An empty debugValue means the value is not written at all. This, the access code and the
    // keys all have to be in place before the menu is built, as the expected text depends on them.
    if (!c.debugValue.empty())
    {
        ASSERT_TRUE(WriteRegistryString(HKEY_CURRENT_USER, kProductKey, "Debug", c.debugValue));
    }
    if (!c.accessCode.empty())
    {
        ASSERT_TRUE(WriteRegistryString(HKEY_CURRENT_USER, kProductKey, "DebugAccessCode", c.accessCode));
    }
    for (int key : c.keys)
        halvane::KeyState::instance().setKeyDown(key, true);
    QMenu menu;
    hostMenu(menu);
    // The result is 0 in every row, also where the menu ends up empty, as for type 50 in monitor
    // mode; the return value does not tell whether anything was offered.
    EXPECT_EQ(pellum::BuildNodeContextMenu(node.get(), &menu), 0);
    EXPECT_EQ(flatten(&menu), c.expected);
}

// Strings at namespace scope are initialized from top to bottom within a file, so these two must
// stay below the parts they are joined from.
const std::string kOrdinarySample = "Sample{Low Duty Cycle#32436|" + kStream + "|" + kDatalogging + "}";
const std::string kOrdinary = kOrdinarySample + "|" + kCommunicate + "|" + configureNode() + kTail;

// The rows go from the outside in. First the base station's state, which in monitoring or network
// sampling replaces the ordinary menu; then a node in low duty cycle, which keeps only Stop Node
// and Ping between the host's items; then type 0, which gets its commands without Sample,
// Communicate or Configure popups; then the models, the debug value and the keys. The case name
// becomes part of the test name, so it must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    ModelsAndStates, NodeMenus,
    ::testing::Values(
        MenuCase{.name = "monitor_same_channel",
                 .modelType = 5,
                 .baseState = BASESTATION_STATE_MONITORING,
                 .baseChannel = 15,
                 .expected = "Low Duty Cycle Start#32436"},
        MenuCase{.name = "monitor_same_channel_temperature_logger",
                 .modelType = 43,
                 .baseState = BASESTATION_STATE_MONITORING,
                 .baseChannel = 15,
                 .expected = "Start Sampling#32436|Start Sampling with Datalogging#32423"},
        MenuCase{.name = "monitor_same_channel_type_50",
                 .modelType = 50,
                 .baseState = BASESTATION_STATE_MONITORING,
                 .baseChannel = 15,
                 .expected = ""},
        MenuCase{.name = "monitor_other_channel",
                 .modelType = 5,
                 .baseState = BASESTATION_STATE_MONITORING,
                 .baseChannel = 20,
                 .expected = "Sampling initiated on different channel#0!"},
        MenuCase{.name = "sampling_network",
                 .modelType = 5,
                 .baseState = BASESTATION_STATE_SAMPLING_NETWORK,
                 .expected = "Node 291#32989"},
        MenuCase{.name = "low_duty_cycle_node",
                 .modelType = 5,
                 .lowDutyCycle = true,
                 .expected = "Node 291#32989|-|Stop Node#32454|Ping#23400|-|Remove Node#32788"},
        MenuCase{.name = "unknown_model",
                 .modelType = 0,
                 .expected = "Load Node Information#32903|Ping#23400|Stop Node#32454|Read/Write EEPROM#32407|" +
                             frequency() + kTail},
        MenuCase{.name = "ordinary", .modelType = 5, .expected = kOrdinary},
        MenuCase{.name = "ordinary_with_sync_base",
                 .modelType = 5,
                 .syncBase = true,
                 .expected = "Sample{Synchronized Sampling#32422|Low Duty Cycle#32436|" + kStream + "|" + kDatalogging +
                             "}|" + kCommunicate + "|" + configureNode() + kTail},
        MenuCase{.name = "ordinary_with_tools",
                 .modelType = 5,
                 .tools = true,
                 .expected = kOrdinarySample + "|" + kCommunicate + "|" +
                             configureNode("", "|Calibration Coefficients{Configure#23238}") + kTail},
        MenuCase{.name = "strain_class_with_tools",
                 .modelType = 8,
                 .tools = true,
                 .expected = kOrdinarySample + "|" + kCommunicate + "|" +
                             configureNode("", "|Calibration Coefficients{Configure#23238|Tensora#24001}") + kTail},
        MenuCase{.name = "type_3",
                 .modelType = 3,
                 .syncBase = true,
                 .tools = true,
                 .expected = "Sample{Low Duty Cycle#32436}|" + kCommunicate + "|Configure{Read/Write EEPROM#32407|" +
                             kModbus + frequency() + "|Calibration Coefficients{Configure#23238}}" + kTail},
        MenuCase{.name = "type_4",
                 .modelType = 4,
                 .syncBase = true,
                 .tools = true,
                 .expected = "Sample{Synchronized Sampling#32422|Low Duty Cycle#32436}|" + kCommunicate + "|" +
                             configureNode(kModbus) + kTail},
        MenuCase{.name = "type_26",
                 .modelType = 26,
                 .syncBase = true,
                 .expected = "Sample{Low Duty Cycle#32436}|" + kCommunicate + "|" + configureNode() + kTail},
        MenuCase{.name = "type_42",
                 .modelType = 42,
                 .syncBase = true,
                 .tools = true,
                 .expected = "Sample{Start Sampling#32436|Datalogging{Start Sampling with Datalogging#32423|Download "
                             "Triggers#32409|Browse downloaded data#23237|Erase#32406}}|" +
                             kCommunicate + "|" + configureNode() + kTail},
        MenuCase{.name = "new_temperature_node_with_sync_base",
                 .modelType = 45,
                 .syncBase = true,
                 .expected = "Sample{Synchronized Sampling#32422|Low Duty Cycle#32436|Datalogging{Download "
                             "Triggers#32463|Browse downloaded data#23237|Erase#32406}}|" +
                             kCommunicate + "|" + configureNode() + kTail},
        MenuCase{.name = "type_50",
                 .modelType = 50,
                 .syncBase = true,
                 .tools = true,
                 .expected = "Sample{Synchronized Sampling#32422}|" + kCommunicate + "|" + configureNode() + kTail},
        MenuCase{.name = "type_51",
                 .modelType = 51,
                 .syncBase = true,
                 .tools = true,
                 .expected = kCommunicateLimited + "|" + configureNode() + kTail},
        MenuCase{.name = "type_52",
                 .modelType = 52,
                 .tools = true,
                 .expected = kCommunicateLimited + "|" + configureNode() + kTail},
        MenuCase{.name = "type_58",
                 .modelType = 58,
                 .syncBase = true,
                 .expected = "Sample{Low Duty Cycle#32436|" + kStream + "}|" + kCommunicate + "|" + configureNode() +
                             kTail},
        MenuCase{.name = "type_60",
                 .modelType = 60,
                 .tools = true,
                 .expected = "Sample{Low Duty Cycle#32436|" + kDatalogging + "}|" + kCommunicate +
                             "|Configure{Read/Write EEPROM#32407|" + frequency() + "}" + kTail},
        MenuCase{.name = "axiel2_has_no_stream",
                 .modelType = 33,
                 .expected = "Sample{Low Duty Cycle#32436|" + kDatalogging + "}|" + kCommunicate + "|" +
                             configureNode() + kTail},
        MenuCase{.name = "debug_code",
                 .modelType = 5,
                 .debugValue = kDefaultCode,
                 .expected = kOrdinarySample + "|" + kCommunicate + "|" + configureNode() + "|-|" + debugPopup(false) +
                             "Remove Node#32788"},
        MenuCase{.name = "debug_code_axiel",
                 .modelType = 12,
                 .debugValue = kDefaultCode,
                 .expected = kOrdinarySample + "|" + kCommunicate + "|" + configureNode() + "|-|" + debugPopup(true) +
                             "Remove Node#32788"},
        MenuCase{.name = "debug_value_not_the_code",
                 .modelType = 5,
                 .debugValue = "{00000000-0000-0000-0000-000000000000}",
                 .expected = kOrdinary},
        MenuCase{.name = "debug_code_from_the_setting",
                 .modelType = 5,
                 .debugValue = "{11111111-2222-3333-4444-555555555555}",
                 .accessCode = "{11111111-2222-3333-4444-555555555555}",
                 .expected = kOrdinarySample + "|" + kCommunicate + "|" + configureNode() + "|-|" + debugPopup(false) +
                             "Remove Node#32788"},
        MenuCase{.name = "default_code_no_longer_opens_when_the_setting_changed",
                 .modelType = 5,
                 .debugValue = kDefaultCode,
                 .accessCode = "{11111111-2222-3333-4444-555555555555}",
                 .expected = kOrdinary},
        MenuCase{.name = "debug_code_ignores_keys",
                 .modelType = 5,
                 .debugValue = kDefaultCode,
                 .keys = {Qt::Key_F1},
                 .expected = kOrdinarySample + "|" + kCommunicate + "|" + configureNode() + "|-|" + debugPopup(false) +
                             "Remove Node#32788"},
        MenuCase{.name = "f1", .modelType = 5, .keys = {Qt::Key_F1}, .expected = "Upgrade Firmware#23233|" + kOrdinary},
        MenuCase{.name = "f2_alone_adds_nothing", .modelType = 5, .keys = {Qt::Key_F2}, .expected = kOrdinary},
        MenuCase{.name = "ctrl_f2",
                 .modelType = 13,
                 .keys = {Qt::Key_Control, Qt::Key_F2},
                 .expected = maintenance(true) + frequency(26) + "|" + kOrdinary},
        MenuCase{.name = "shift_f3",
                 .modelType = 5,
                 .keys = {Qt::Key_Shift, Qt::Key_F3},
                 .expected = "Lock Options#23239|" + kOrdinary},
        MenuCase{.name = "keys_in_monitor_mode_add_nothing",
                 .modelType = 5,
                 .baseState = BASESTATION_STATE_MONITORING,
                 .baseChannel = 15,
                 .keys = {Qt::Key_F1},
                 .expected = "Low Duty Cycle Start#32436"}),
    [](const ::testing::TestParamInfo<MenuCase>& info) { return info.param.name; });

// Instead of picking single models, the first two tests here run through types 0 to 61, so a menu
// rule that catches one type too many is noticed.
class NodeMenuChannels : public MenuFixture, public ::testing::Test
{
  protected:
    void SetUp() override { setUpHost(true); }
    void TearDown() override { tearDownHost(); }
};

// "Estrel Setup" opens the voltage node's tool window; only the voltage models offer it.
TEST_F(NodeMenuChannels, EstrelSetupOnlyOnVoltageNodes)
{
    auto base = makeBase(BASESTATION_STATE_AVAILABLE, 15, true);
    for (int type = 0; type <= 61; ++type)
    {
        // Node and menu are made anew for each type, because the build changes the menu it is
        // given and leftovers would count for the next type.
        auto node = makeNode(base.get(), type);
        QMenu menu;
        hostMenu(menu);
        pellum::BuildNodeContextMenu(node.get(), &menu);
        // Text and id are searched together and at any depth, since flatten writes popups inline.
        const bool offered = flatten(&menu).find("Estrel Setup#32415") != std::string::npos;
        EXPECT_EQ(type == 24 || type == 30 || type == 41, offered) << "type " << type;
    }
}

// Channels 25 and 26 (ids 25414, 25415) are for the debug items only, for every model type.
TEST_F(NodeMenuChannels, TwentyFiveAndTwentySixOnlyInTheDebugPopup)
{
    auto base = makeBase(BASESTATION_STATE_AVAILABLE, 15, true);
    // The same sweep runs twice, first expecting channels 25 and 26 nowhere, then expecting both
    // in the debug popup. A fault in the ordinary Frequency popup thus shows up with and without
    // the debug items.
    for (bool debug : {false, true})
    {
        ASSERT_TRUE(WriteRegistryString(HKEY_CURRENT_USER, kProductKey, "Debug", debug ? kDefaultCode : ""));
        for (int type = 0; type <= 61; ++type)
        {
            auto node = makeNode(base.get(), type);
            QMenu menu;
            hostMenu(menu);
            pellum::BuildNodeContextMenu(node.get(), &menu);
            std::vector<std::pair<int, std::string>> commands;
            commandsWithPath(&menu, "", commands);
            int highChannels = 0;
            for (const auto& [id, path] : commands)
            {
                // The ids follow from channelItems: 25389 + 25 = 25414 and 25389 + 26 = 25415.
                if (id != 25414 && id != 25415)
                    continue;
                ++highChannels;
                EXPECT_EQ(path, "/Debug Commands/Frequency") << "type " << type;
            }
            // The path check alone would pass if the channels were missing altogether; the count
            // also catches that, and a channel listed twice.
            EXPECT_EQ(highChannels, debug ? 2 : 0) << "type " << type;
        }
    }
}

// The table the host names wins; the program's table answers the ids it lacks.
TEST_F(NodeMenuChannels, TextsFromTheHostStringTable)
{
    // Only two texts are replaced. The checks below look at each of them together with its
    // neighbour, "Range Test" and "Download Triggers", which this table lacks and which must come
    // from the program's own.
    const halvane::StringTable table({{421, "Ping (host)"}, {427, "Trigger (host)"}});
    prefs.m_resourceModule = &table;
    auto base = makeBase(BASESTATION_STATE_AVAILABLE, 15, false);
    auto node = makeNode(base.get(), 5);
    QMenu menu;
    hostMenu(menu);
    pellum::BuildNodeContextMenu(node.get(), &menu);
    const std::string flat = flatten(&menu);
    EXPECT_NE(flat.find("Communicate{Ping (host)#23400|Range Test#23401"), std::string::npos) << flat;
    EXPECT_NE(flat.find("Datalogging{Trigger (host)#32405|Download Triggers#32463"), std::string::npos) << flat;
    // The preferences belong to the fixture and outlive the local table, so the pointer is taken
    // back before the table goes out of scope. The checks above are EXPECTs, so a failure there
    // does not skip this line.
    prefs.m_resourceModule = nullptr;
}

// ---------------------------------------------------------------- group menu

struct Member
{
    // With all defaults, written as {} in the rows, this is an ordinary idle node.
    int type = 5;
    // The rows write the state as a number: 2 in the monitor_mode rows and 3 in the sampling
    // network row.
    int baseState = BASESTATION_STATE_AVAILABLE;
    bool lowDutyCycle = false;
    // The node's channel only; build always puts the base station on 15, so 20 here makes the two
    // differ.
    int channel = 15;
};

// Most rows fill this by position, so the order of the fields is part of the table. A new field
// belongs at the end, with a default.
struct GroupCase
{
    std::string name;
    // Passed on unchanged in the request. The rows for several base stations use 5 and get Low
    // Duty Cycle#32464 and Stream; those for one base station use 6 and get Low Duty Cycle#32440
    // and Download Triggers, with Synchronized Sampling if the base supports it.
    int kind;
    Member first;
    Member second;
    // The level left in the request after both nodes: 1 for ordinary menus, 2 for a node in low
    // duty cycle, 3 for monitoring, 4 for a sampling network.
    int level;
    std::string expected;
    bool syncBase = false;
    bool debug = false;
    std::vector<int> keys = {};
    // The menu and level when the second node comes first, where they differ: a node replaces the menu only at a
    // higher level, so of two at one level the first one's menu stands.
    std::optional<std::string> reversed = std::nullopt;
    // Read only when reversed is set. A row that gives a reversed menu must also give this level,
    // even if it is the same, or the test compares against -1.
    int reversedLevel = -1;
};

void PrintTo(const GroupCase& c, std::ostream* os)
{
    *os << c.name;
}

class GroupMenus : public MenuFixture, public ::testing::TestWithParam<GroupCase>
{
  protected:
    void SetUp() override { setUpHost(false); }
    void TearDown() override { tearDownHost(); }

    // Both nodes share one base station object per state, as a selection under one base station would.
    std::string build(const GroupCase& c, const Member& a, const Member& b, int* level)
    {
        // Declared before the nodes so that it is destroyed after them, as the nodes point to
        // these base stations. The vector may move its unique_ptrs while it grows, but the objects
        // stay where they are.
        std::vector<std::unique_ptr<CBasestation>> bases;
        std::vector<std::unique_ptr<CNode>> nodes;
        for (const Member* m : {&a, &b})
        {
            bases.push_back(makeBase(m->baseState, 15, c.syncBase));
            nodes.push_back(makeNode(bases.back().get(), m->type, m->lowDutyCycle, m->channel));
        }
        // Starts without a menu and at level 0, below every level the rows expect. The same
        // request goes to each node in turn, so the second call sees the menu and level the first
        // one left, and this is where the order matters.
        SGroupMenuRequest request{nullptr, c.kind, 0};
        for (auto& node : nodes)
            EXPECT_EQ(pellum::BuildGroupMenu(node.get(), &request), 0);
        // The request came in without a menu, so the one found here was created by the build, and
        // the test takes over deleting it.
        std::unique_ptr<QMenu> owned(request.menu);
        // Tells a missing menu from an empty one, which would both read "" below. An ASSERT cannot
        // be used in a function that returns a value, so the return line has to handle null
        // itself.
        EXPECT_NE(owned, nullptr);
        *level = request.level;
        return owned ? flatten(owned.get()) : "";
    }
};

TEST_P(GroupMenus, AHigherLevelReplacesTheMenuInEitherOrder)
{
    const GroupCase& c = GetParam();
    if (c.debug)
    {
        ASSERT_TRUE(WriteRegistryString(HKEY_CURRENT_USER, kProductKey, "Debug", kDefaultCode));
    }
    for (int key : c.keys)
        halvane::KeyState::instance().setKeyDown(key, true);
    int level = -1;
    // The selection is built twice, each time with new nodes, base stations and request, so
    // nothing but the registry value and the keys carries over to the second order.
    EXPECT_EQ(build(c, c.first, c.second, &level), c.expected) << "first, second";
    EXPECT_EQ(level, c.level);
    EXPECT_EQ(build(c, c.second, c.first, &level), c.reversed.value_or(c.expected)) << "second, first";
    EXPECT_EQ(level, c.reversed ? c.reversedLevel : c.level);
}

// The -1 matches no channel, so no item is checked. Unlike the popup of a single node, this one
// has no separator before the scan command, which also has another text and id.
std::string groupFrequency()
{
    return "Frequency{" + channelItems(24, -1) + "|Scan for nodes#32460}";
}

const std::string kGroupCommunicate = "Communicate{Ping#32442|Stop Nodes#32454|Sleep#32441|Cycle Power#32444|Load "
                                      "Node Information#32443}";
const std::string kGroupTail = "|Configure{" + groupFrequency() + "}|-|Remove#32445";
// Ping has the id 23400 here, the same as in the menu of a single node, while kGroupCommunicate
// uses 32442.
const std::string kGroupLowDutyCycle = "Stop Nodes#32454|Ping#23400|-|Remove#32445";
// Neither a Sample popup nor Sleep: one type 51 node in the selection reduces the menu to this,
// whichever node comes first.
const std::string kGroup51 =
    "Communicate{Ping#32442|Stop Nodes#32454|Cycle Power#32444|Load Node Information#32443}" + kGroupTail;
const std::string kGroupOrdinaryOneBase =
    "Sample{Synchronized Sampling#32456|Low Duty Cycle#32440|Trigger Datalogging#32455|Download Triggers#32463}|" +
    kGroupCommunicate + kGroupTail;

// Type 51 is the exception to the rule of levels: after a low duty cycle node at level 2 it starts
// the menu again at level 1, while in the reverse order the low duty cycle node comes last and
// level 2 stands. F1 on one base station leaves only the firmware command, whereas the debug value
// puts that command in front of the full menu. Type 53 first gives Stream without Low Duty Cycle,
// type 3 first gives the opposite; neither adds to the other's menu.
INSTANTIATE_TEST_SUITE_P(
    Selections, GroupMenus,
    ::testing::Values(
        GroupCase{"two_ordinary_nodes_several_bases",
                  5,
                  {},
                  {},
                  1,
                  "Sample{Low Duty Cycle#32464|Stream#32439|Trigger Datalogging#32455}|" + kGroupCommunicate +
                      kGroupTail},
        GroupCase{"two_ordinary_nodes_one_base_with_sync_and_debug",
                  6,
                  {},
                  {},
                  1,
                  "Upgrade Firmware#32462|-|Sample{Synchronized Sampling#32456|Low Duty Cycle#32440|Trigger "
                  "Datalogging#32455|Download Triggers#32463}|" +
                      kGroupCommunicate + kGroupTail,
                  true,
                  true},
        GroupCase{"low_duty_cycle_node_and_idle_node", 5, {.lowDutyCycle = true}, {}, 2, kGroupLowDutyCycle},
        GroupCase{"type_51_after_a_low_duty_cycle_node_starts_again",
                  7,
                  {.lowDutyCycle = true},
                  {.type = 51},
                  1,
                  kGroup51,
                  false,
                  false,
                  {},
                  kGroupLowDutyCycle,
                  2},
        GroupCase{"type_51_and_ordinary_node", 5, {.type = 51}, {}, 1, kGroup51},
        GroupCase{"type_3_and_ordinary_node",
                  5,
                  {.type = 3},
                  {},
                  1,
                  "Sample{Low Duty Cycle#32464}|" + kGroupCommunicate + kGroupTail,
                  false,
                  false,
                  {},
                  "Sample{Low Duty Cycle#32464|Stream#32439|Trigger Datalogging#32455}|" + kGroupCommunicate +
                      kGroupTail,
                  1},
        GroupCase{"type_4_keeps_synchronized_sampling",
                  6,
                  {.type = 4},
                  {},
                  1,
                  "Sample{Synchronized Sampling#32456|Low Duty Cycle#32440}|" + kGroupCommunicate + kGroupTail,
                  true,
                  false,
                  {},
                  kGroupOrdinaryOneBase,
                  1},
        GroupCase{"type_3_has_no_synchronized_sampling",
                  6,
                  {.type = 3},
                  {},
                  1,
                  "Sample{Low Duty Cycle#32440}|" + kGroupCommunicate + kGroupTail,
                  true,
                  false,
                  {},
                  kGroupOrdinaryOneBase,
                  1},
        GroupCase{"type_53_and_type_3_leave_an_empty_sample_popup_out",
                  5,
                  {.type = 53},
                  {.type = 3},
                  1,
                  "Sample{Stream#32439|Trigger Datalogging#32455}|" + kGroupCommunicate + kGroupTail,
                  false,
                  false,
                  {},
                  "Sample{Low Duty Cycle#32464}|" + kGroupCommunicate + kGroupTail,
                  1},
        GroupCase{"monitor_mode_same_channel", 5, {.baseState = 2}, {.baseState = 2}, 3, "Low Duty Cycle Start#32464"},
        GroupCase{"monitor_mode_one_base", 6, {.baseState = 2}, {.baseState = 2}, 3, "Low Duty Cycle Start#32440"},
        GroupCase{"monitor_mode_one_node_on_other_channel",
                  5,
                  {.baseState = 2},
                  {.baseState = 2, .channel = 20},
                  3,
                  "Low Duty Cycle Start#32464",
                  false,
                  false,
                  {},
                  "Sampling initiated on different channel#0!",
                  3},
        GroupCase{"monitor_mode_type_50_first_offers_no_low_duty_cycle",
                  5,
                  {.baseState = 2},
                  {.type = 50, .baseState = 2},
                  3,
                  "Low Duty Cycle Start#32464",
                  false,
                  false,
                  {},
                  "",
                  3},
        GroupCase{"monitor_mode_beats_low_duty_cycle",
                  5,
                  {.baseState = 2},
                  {.lowDutyCycle = true},
                  3,
                  "Low Duty Cycle Start#32464"},
        GroupCase{"sampling_network_beats_everything", 7, {.baseState = 3}, {.baseState = 2, .channel = 20}, 4, ""},
        GroupCase{"f1_on_one_base", 6, {}, {.type = 51}, 1, "Upgrade Firmware#32462", false, false, {Qt::Key_F1}},
        GroupCase{"f1_on_several_bases_changes_nothing",
                  5,
                  {.type = 3},
                  {.type = 3},
                  1,
                  "Sample{Low Duty Cycle#32464}|" + kGroupCommunicate + kGroupTail,
                  false,
                  false,
                  {Qt::Key_F1}}),
    [](const ::testing::TestParamInfo<GroupCase>& info) { return info.param.name; });

class GroupMenuRecord : public MenuFixture, public ::testing::Test
{
  protected:
    void SetUp() override { setUpHost(false); }
    void TearDown() override { tearDownHost(); }
};

TEST_F(GroupMenuRecord, AMenuAlreadyThereIsFilledNotReplaced)
{
    auto base = makeBase(BASESTATION_STATE_AVAILABLE, 15, false);
    auto node = makeNode(base.get(), 5);
    QMenu menu;
    // Stands for items from an earlier use of the menu; the build has to remove it.
    menu.addAction(halvane::MakeMenuCommand(&menu, "Left over", 1));
    SGroupMenuRequest request{&menu, 5, 0};
    EXPECT_EQ(pellum::BuildGroupMenu(node.get(), &request), 0);
    // With a menu supplied, the build must work on that object. This one lives on the stack and
    // stays the test's own, unlike the menu that GroupMenus has to delete.
    EXPECT_EQ(request.menu, &menu);
    EXPECT_EQ(request.level, 1);
    // Searching backwards from position 0 can only match at the start, so this is a prefix test:
    // it fails if "Left over" is still in front.
    EXPECT_EQ(flatten(&menu).rfind("Sample{", 0), 0u) << flatten(&menu);
    // A missing node or a missing request is answered with 0 like a normal call, so callers cannot
    // tell from the result that nothing was built.
    EXPECT_EQ(pellum::BuildGroupMenu(nullptr, &request), 0);
    EXPECT_EQ(pellum::BuildGroupMenu(node.get(), nullptr), 0);
}

TEST(CalibrationClasses, ByModelType)
{
    // Each row pairs model types with the list expected for all of them. Vectors compare element
    // by element, so the order of the classes counts too, as in {11, 4, 7, 8, 10, 9}. Types that
    // are not listed, such as 43, 45, 51, 52 and 58, are not checked here although the menu rows
    // use them.
    const std::vector<std::pair<std::vector<int>, std::vector<int>>> table = {
        {{1, 2, 12, 13, 29, 33, 34, 35, 36, 37, 38}, {2, 5}},
        {{39, 40}, {2}},
        {{8, 9, 10, 11, 14, 16, 17, 18, 19, 21, 22, 24, 25, 26, 27, 28, 30, 41, 50, 53, 54}, {3}},
        {{0, 3, 4, 5, 6, 7, 15, 20, 23, 31, 32, 42, 49, 55, 60, 61}, {11, 4, 7, 8, 10, 9}},
    };
    for (const auto& [types, classes] : table)
        for (int type : types)
            EXPECT_EQ(pellum::CalibrationModelClasses(type), classes) << type;
}
} // namespace
