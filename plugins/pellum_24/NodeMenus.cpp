/*
 * Builds the context menu of a single node and the shared menu of a group, choosing items by base
 * station state, model capabilities, feature set, held keys and debug mode. Nothing is executed
 * here: each item only carries a command id. BuildNodeContextMenu reshapes a menu that already has
 * the host's items, first stripping it and then inserting around "Remove Node". BuildGroupMenu
 * handles one node per call and keeps its progress in the request, where a node with a higher
 * level replaces the content built so far. Popups are created with a parent menu, and the removal
 * code relies on that parent to decide what to delete.
 */
#include "NodeMenus.h"

#include <QAction>
#include <QMenu>
#include <set>

#include "PellumHost.h"
#include "SettingsCheck.h"
#include "model/CBasestation.h"
#include "model/CNode.h"
#include "model/FeatureSet.h"
#include "model/HostHelpers.h"
#include "model/SGroupMenuRequest.h"
#include "model/ToolPluginOps.h"
#include "settings/RegistryAccess.h"
#include "tables/NodeModelTables.h"
#include "tables/RadioTables.h"
#include "ui/MenuCommand.h"
#include "plugin/CommandIds.h"

using halvane::FindMenuCommand;
using halvane::MakeMenuCommand;
using halvane::MenuCommandId;

namespace pellum
{
using namespace halvane::commands;

namespace
{
// Host string ids of menu texts.
constexpr unsigned kTextPing = 421;
constexpr unsigned kTextRangeTest = 422;
constexpr unsigned kTextSleep = 424;
constexpr unsigned kTextWake = 425;
constexpr unsigned kTextCyclePower = 426;
constexpr unsigned kTextTriggerSession = 427;
constexpr unsigned kTextErase = 428;
constexpr unsigned kTextDownloadTriggers = 431;
constexpr unsigned kTextBrowseData = 433;

constexpr int kLastNormalChannel = 24;
// Used by the debug popup and the Ctrl+F2 items; the ordinary node and group popups stop at
// channel 24.
constexpr int kLastDebugChannel = 26;
constexpr char kDefaultDebugAccessCode[] = "{5A1F7E20-9B6C-4F81-A3D5-617C0E9F4B2A}";

bool oneOf(int v, std::initializer_list<int> values)
{
    for (int x : values)
        if (v == x)
            return true;
    return false;
}

QString text(unsigned id)
{
    return QString::fromStdString(HostText(id));
}

// Creates the item without putting it in the menu, so that callers can add it at the end, insert
// it at a position or collect it first.
QAction* command(QMenu* owner, const QString& caption, int id)
{
    return MakeMenuCommand(owner, caption, id);
}

void add(QMenu* menu, const QString& caption, int id)
{
    menu->addAction(command(menu, caption, id));
}

void add(QMenu* menu, unsigned textId, int id)
{
    add(menu, text(textId), id);
}

// Takes an item out of the menu and frees what the menu owns of it.
void discard(QMenu* menu, QAction* action)
{
    // Removing an action only detaches it. A submenu or action is deleted only when this menu is
    // its parent; what belongs to someone else stays alive. Deleting a QMenu also deletes its own
    // menu action, so the two branches must exclude each other.
    menu->removeAction(action);
    if (QMenu* sub = action->menu(); sub && sub->parent() == menu)
        delete sub;
    else if (action->parent() == menu)
        delete action;
}

void removeAllExcept(QMenu* menu, std::initializer_list<int> keep)
{
    // actions() returns a list by value, so discarding items does not disturb the loop. Separators
    // and submenus go even if their id is in the keep list.
    for (QAction* action : menu->actions())
    {
        const bool kept = !action->isSeparator() && !action->menu() && oneOf(MenuCommandId(action), keep);
        if (!kept)
            discard(menu, action);
    }
}

// Inserts before the host's "Remove Node" (appends when it is missing).
class Inserter
{
  public:
    explicit Inserter(QMenu* menu) : m_menu(menu) {}
    QMenu* menu() const { return m_menu; }
    void command(const QString& caption, int id)
    {
        // The position is looked up again at each insertion, so successive calls leave their items
        // in call order above "Remove Node". With a null position Qt appends.
        m_menu->insertAction(before(), MakeMenuCommand(m_menu, caption, id));
    }
    void command(unsigned textId, int id) { command(text(textId), id); }
    void separator() { m_menu->insertSeparator(before()); }
    void popup(QMenu* sub) { m_menu->insertMenu(before(), sub); }

  private:
    QAction* before() const { return FindMenuCommand(m_menu, ID_REMOVE_NODE); }
    QMenu* m_menu;
};

QMenu* frequencyPopup(QMenu* parent, int lastChannel, int checkedChannel, const char* scanText, int scanId,
                      bool scanSeparator)
{
    // QMenu::addMenu takes no ownership, so the popup needs its parent to be freed with it.
    auto* sub = new QMenu("Frequency", parent);
    for (int channel = kFirstRadioChannel; channel <= lastChannel; ++channel)
    {
        QAction* action =
            command(sub, QString::fromStdString(FormatRadioChannelFrequency(channel)), ChannelCommand(channel));
        // A negative channel makes plain items without check marks, as the group menu wants.
        // Otherwise only the item for that channel is checked, and a channel outside the list
        // leaves all of them unchecked.
        if (checkedChannel >= 0)
        {
            action->setCheckable(true);
            action->setChecked(channel == checkedChannel);
        }
        sub->addAction(action);
    }
    if (scanSeparator)
        sub->addSeparator();
    add(sub, scanText, scanId);
    return sub;
}

QMenu* nodeFrequencyPopup(QMenu* parent, CNode* node, int lastChannel)
{
    return frequencyPopup(parent, lastChannel, node->m_radioChannel, "Scan for node", ID_NODE_SCAN, true);
}

// Samples the keyboard while the menu is being built; pressing a key once the menu is open changes
// nothing.
bool held(int key)
{
    return IsKeyDown(key) != 0;
}

int baseState(const CNode* node)
{
    // A node without a base station counts as available, so it gets the ordinary menu instead of a
    // monitoring or sampling one.
    return node->m_pBasestation ? node->m_pBasestation->m_state.load() : BASESTATION_STATE_AVAILABLE;
}

bool baseSupportsSync(const CNode* node)
{
    return node->m_pBasestation && node->m_pBasestation->SupportsSyncSampling();
}

bool onOtherChannel(const CNode* node)
{
    // False without a base station. The comparison uses the channel stored in the node, not a
    // fresh reading.
    return node->m_pBasestation && node->m_pBasestation->m_radioChannel != node->m_radioChannel;
}

bool axiel2(CNode* node)
{
    return node->GetFeatureSet()->IsAxiel2();
}

bool offersAxielWizard(CNode* node)
{
    return ModelHas(node->m_modelType, MODEL_AXIEL_WIZARD) || axiel2(node);
}

bool has(const CNode* node, ModelCapability capability)
{
    return ModelHas(node->m_modelType, capability);
}

void addStreamPopup(QMenu* sample)
{
    auto* stream = new QMenu("Stream", sample);
    add(stream, "Start", ID_NODE_STREAM_START);
    add(stream, "Resync", ID_NODE_STREAM_RESYNC);
    sample->addMenu(stream);
}

QMenu* samplePopup(QMenu* parent, CNode* node)
{
    auto* sample = new QMenu("Sample", parent);
    // The special kinds are tested first and each returns its own complete popup; the capability
    // tests at the end apply only to models that none of them claimed. Moving a branch changes
    // which popup a model gets when it matches more than one.
    if (has(node, MODEL_TEMPERATURE_LOGGER))
    {
        add(sample, "Start Sampling", ID_LDC_START);
        auto* log = new QMenu("Datalogging", sample);
        add(log, "Start Sampling with Datalogging", ID_NODE_START_SAMPLING_DATALOG);
        // This kind downloads through ID_NODE_DOWNLOAD, unlike the other branches, which share the
        // same caption but use ID_NODE_DOWNLOAD_TRIGGERS.
        add(log, kTextDownloadTriggers, ID_NODE_DOWNLOAD);
        add(log, "Browse downloaded data", ID_NODE_BROWSE_TRIGGERS);
        add(log, kTextErase, ID_ERASE);
        sample->addMenu(log);
        return sample;
    }
    if (node->GetFeatureSet()->IsNewTemperatureNode())
    {
        if (baseSupportsSync(node))
            add(sample, "Synchronized Sampling", ID_NODE_SYNC_SAMPLING);
        add(sample, "Low Duty Cycle", ID_LDC_START);
        auto* log = new QMenu("Datalogging", sample);
        add(log, kTextDownloadTriggers, ID_NODE_DOWNLOAD_TRIGGERS);
        add(log, kTextBrowseData, ID_NODE_BROWSE_TRIGGERS);
        add(log, kTextErase, ID_ERASE);
        sample->addMenu(log);
        return sample;
    }
    if (has(node, MODEL_STREAM_ONLY_SAMPLING))
    {
        add(sample, "Low Duty Cycle", ID_LDC_START);
        addStreamPopup(sample);
        return sample;
    }
    // Synchronized sampling needs both ends: the model's capability and a base station that
    // supports it. A node without a base station is not offered it.
    if (has(node, MODEL_SYNC_SAMPLING) && baseSupportsSync(node))
        add(sample, "Synchronized Sampling", ID_NODE_SYNC_SAMPLING);
    if (has(node, MODEL_LOW_DUTY_CYCLE))
        add(sample, "Low Duty Cycle", ID_LDC_START);
    if (has(node, MODEL_STREAM_MENU) && !axiel2(node))
        addStreamPopup(sample);
    if (has(node, MODEL_DATALOG_MENU))
    {
        auto* log = new QMenu("Datalogging", sample);
        add(log, kTextTriggerSession, ID_TRIGGER_SESSION);
        add(log, kTextDownloadTriggers, ID_NODE_DOWNLOAD_TRIGGERS);
        add(log, kTextBrowseData, ID_NODE_BROWSE_TRIGGERS);
        add(log, kTextErase, ID_ERASE);
        sample->addMenu(log);
    }
    return sample;
}

QMenu* communicatePopup(QMenu* parent, CNode* node)
{
    // Limited-radio models lose the range test, sleep and wake, so their power popup holds only
    // the power cycle.
    const bool limited = has(node, MODEL_LIMITED_RADIO);
    auto* communicate = new QMenu("Communicate", parent);
    add(communicate, kTextPing, ID_PING);
    if (!limited)
        add(communicate, kTextRangeTest, ID_NODE_RANGE_TEST);
    communicate->addSeparator();
    add(communicate, "Stop Node", ID_STOP_NODE);
    add(communicate, "Load Node Information", ID_TOOLBAR_LOAD_INFO);
    auto* power = new QMenu("Power Management", communicate);
    if (!limited)
    {
        add(power, kTextSleep, ID_SLEEP);
        add(power, kTextWake, ID_WAKE);
    }
    add(power, kTextCyclePower, ID_CYCLE_POWER);
    communicate->addMenu(power);
    return communicate;
}

bool sharesClass(const std::vector<int>& a, const std::vector<int>& b)
{
    // One common class is enough: {1, 3} and {3, 5} match, while an empty list matches nothing.
    for (int x : a)
        for (int y : b)
            if (x == y)
                return true;
    return false;
}

// Null when no calibration tool is registered at all.
QMenu* calibrationPopup(QMenu* parent, CNode* node)
{
    SPluginHost* host = Host();
    // Each link of the chain may be null, and any gap ends in a null popup, which configurePopup
    // then leaves out.
    _VEXAInterface* tools =
        host && host->registry ? host->registry->FindCategory(halvane::kCategoryNodePlugin) : nullptr;
    if (!tools)
        return nullptr;
    auto* popup = new QMenu("Calibration Coefficients", parent);
    add(popup, "Configure", ID_NODE_CALIBRATION_COEFFICIENTS);
    // Tools are matched by model class. A popup whose tools all fail to match is still returned,
    // with "Configure" as its only item.
    const std::vector<int> classes = GetCalibrationModelClasses(node->m_modelType);
    for (const auto& [name, descriptor] : tools->plugins)
    {
        // A plugin may be registered without a function table or without a menu entry; such a one
        // is skipped rather than ending the loop.
        const auto* ops = descriptor ? static_cast<const SToolPluginOps*>(descriptor->functions) : nullptr;
        if (!ops || !ops->GetMenuItem)
            continue;
        std::vector<int> toolClasses;
        int id = 0;
        std::string caption;
        // The three outputs count only when the call returns 0, so the class test comes second.
        if (ops->GetMenuItem(&toolClasses, &id, &caption) == 0 && sharesClass(toolClasses, classes))
            add(popup, QString::fromStdString(caption), id);
    }
    return popup;
}

QMenu* configurePopup(QMenu* parent, CNode* node)
{
    auto* configure = new QMenu("Configure", parent);
    if (has(node, MODEL_CONFIGURE_MENU) || axiel2(node))
        add(configure, "Configure Node", ID_NODE_CONFIGURE);
    add(configure, "Read/Write EEPROM", ID_READ_WRITE_EEPROM);
    // The voltage node hands its channels to the calibration tools from its own window.
    if (ModelIs(node->m_modelType, TRAIT_ESTREL_SETUP))
        add(configure, "Estrel Setup", ID_NODE_ESTREL_SETUP);
    if (has(node, MODEL_MODBUS))
        add(configure, "Read/Write Modbus Registers", ID_NODE_MODBUS);
    configure->addMenu(nodeFrequencyPopup(configure, node, kLastNormalChannel));
    // Two separate conditions: the model must take calibrations, and the tool category must exist
    // in the registry.
    if (has(node, MODEL_CALIBRATION))
        if (QMenu* calibration = calibrationPopup(configure, node))
            configure->addMenu(calibration);
    return configure;
}

void fullMenu(CNode* node, QMenu* menu)
{
    // Only "Remove Node" survives, as the anchor the Inserter looks for; the host's title item
    // goes too, unlike in the low duty cycle menu.
    removeAllExcept(menu, {ID_REMOVE_NODE});
    Inserter in(menu);
    // With no model known yet, capabilities cannot be asked for, so only commands that do not
    // depend on them are offered, flat, with loading the information first.
    if (node->m_modelType == 0)
    {
        in.command("Load Node Information", ID_TOOLBAR_LOAD_INFO);
        in.command(kTextPing, ID_PING);
        in.command("Stop Node", ID_STOP_NODE);
        in.command("Read/Write EEPROM", ID_READ_WRITE_EEPROM);
        in.popup(nodeFrequencyPopup(menu, node, kLastNormalChannel));
        in.separator();
        return;
    }
    // Limited-radio models get no Sample popup at all.
    if (!has(node, MODEL_LIMITED_RADIO))
        in.popup(samplePopup(menu, node));
    in.popup(communicatePopup(menu, node));
    in.popup(configurePopup(menu, node));
    in.separator();
}

// "Initialize" to "Axiel Calibration Wizard": what the debug popup and Ctrl+F2 share.
void addMaintenanceItems(QMenu* owner, std::vector<QAction*>& out, CNode* node)
{
    // Only creates and collects the items. The debug popup adds them to itself, while the Ctrl+F2
    // path inserts them at the top of the node's menu, so the owner passed in must be the menu
    // they end up in.
    out.push_back(command(owner, "Initialize", ID_NODE_INITIALIZE));
    out.push_back(command(owner, "Save/Load Node State", ID_NODE_SAVE_LOAD_STATE));
    // The grid has no other way in.
    out.push_back(command(owner, "Node State", ID_NODE_STATE));
    out.push_back(command(owner, "Create Factory Restore Point", ID_NODE_FACTORY_RESTORE_POINT));
    out.push_back(command(owner, "Read/Write Float", ID_NODE_READ_WRITE_FLOAT));
    out.push_back(command(owner, "Auto-Balance", ID_NODE_AUTO_BALANCE));
    out.push_back(command(owner, "Long Packet Range Test", ID_NODE_LONG_PACKET_TEST));
    if (offersAxielWizard(node))
        out.push_back(command(owner, "Axiel Calibration Wizard", ID_TOOL_AXIEL_WIZARD));
}

void extraItems(CNode* node, QMenu* menu)
{
    // Debug mode returns early, so the key combinations below have no effect while it is on; its
    // popup already offers the same commands.
    if (NodeDebugMode())
    {
        auto* debug = new QMenu("Debug Commands", menu);
        std::vector<QAction*> items{command(debug, "Upgrade Firmware", ID_NODE_UPGRADE_FIRMWARE)};
        addMaintenanceItems(debug, items, node);
        items.push_back(command(debug, "Lock Options", ID_NODE_LOCK_OPTIONS));
        for (QAction* a : items)
            debug->addAction(a);
        debug->addMenu(nodeFrequencyPopup(debug, node, kLastDebugChannel));
        Inserter in(menu);
        in.popup(debug);
        in.separator();
        return;
    }
    std::vector<QAction*> top;
    if (held(Qt::Key_F1))
        top.push_back(command(menu, "Upgrade Firmware", ID_NODE_UPGRADE_FIRMWARE));
    if (held(Qt::Key_F2) && held(Qt::Key_Control))
    {
        addMaintenanceItems(menu, top, node);
        // A popup's menuAction lets it travel in the same list as plain items and be inserted like
        // them.
        top.push_back(nodeFrequencyPopup(menu, node, kLastDebugChannel)->menuAction());
    }
    if (held(Qt::Key_F3) && held(Qt::Key_Shift))
        top.push_back(command(menu, "Lock Options", ID_NODE_LOCK_OPTIONS));
    for (std::size_t i = 0; i < top.size(); ++i)
    {
        // The list is fetched again each round because the previous insertion shifted it. With F1
        // and Shift+F3 held, "Upgrade Firmware" lands at 0 and "Lock Options" at 1, above what
        // fullMenu built. Past the end, a null position appends.
        const auto actions = menu->actions();
        const int position = static_cast<int>(i);
        menu->insertAction(position < actions.size() ? actions[position] : nullptr, top[i]);
    }
}

// ---------------------------------------------------------------- group menu

int groupLevel(CNode* node)
{
    // The base station's state outranks the node's own flag: a node in low duty cycle under a
    // monitoring base station still gets the monitoring level.
    switch (baseState(node))
    {
    case BASESTATION_STATE_MONITORING:
        return GROUP_MENU_MONITOR;
    case BASESTATION_STATE_SAMPLING_NETWORK:
        return GROUP_MENU_SAMPLING_NETWORK;
    default:
        break;
    }
    if (node->m_lowDutyCycle)
        return GROUP_MENU_LOW_DUTY_CYCLE;
    return GROUP_MENU_FULL;
}

// What this node alone would show at its level.
void groupContent(CNode* node, int kind, int level, QMenu* menu)
{
    // Kind 6 selects the single-base commands; other kinds use the variants without that
    // restriction, such as ID_GROUP_LDC_START_ANY, and get no firmware upgrade.
    const bool oneBase = kind == 6;
    const int lowDutyCycle = oneBase ? ID_GROUP_LDC_START : ID_GROUP_LDC_START_ANY;
    switch (level)
    {
    case GROUP_MENU_MONITOR:
        if (onOtherChannel(node))
        {
            // An explanatory line, not a command: id 0 and disabled.
            QAction* note = command(menu, "Sampling initiated on different channel", 0);
            note->setEnabled(false);
            menu->addAction(note);
        }
        else if (has(node, MODEL_LOW_DUTY_CYCLE))
            add(menu, "Low Duty Cycle Start", lowDutyCycle);
        return;
    case GROUP_MENU_SAMPLING_NETWORK:
        // Adds nothing on purpose of the level: the menu stays empty, and BuildGroupMenu still
        // records the level so that lower ones do not refill it.
        return;
    case GROUP_MENU_LOW_DUTY_CYCLE:
        add(menu, "Stop Nodes", ID_STOP_NODE);
        add(menu, kTextPing, ID_PING);
        menu->addSeparator();
        add(menu, "Remove", ID_REMOVE);
        return;
    default:
        break;
    }
    // Holding F1 replaces the whole content with this one item. It is tested before debug mode,
    // where the same item is merely put above the usual content.
    if (oneBase && held(Qt::Key_F1))
    {
        add(menu, "Upgrade Firmware", ID_GROUP_UPGRADE_FIRMWARE);
        return;
    }
    if (oneBase && NodeDebugMode())
    {
        add(menu, "Upgrade Firmware", ID_GROUP_UPGRADE_FIRMWARE);
        menu->addSeparator();
    }
    const bool noLogging = !has(node, MODEL_GROUP_DATALOG);
    if (!has(node, MODEL_LIMITED_RADIO))
    {
        auto* sample = new QMenu("Sample", menu);
        if (oneBase)
        {
            if (has(node, MODEL_GROUP_SYNC_SAMPLING) && baseSupportsSync(node))
                add(sample, "Synchronized Sampling", ID_GROUP_SYNC_SAMPLING);
            if (has(node, MODEL_LOW_DUTY_CYCLE))
                add(sample, "Low Duty Cycle", ID_GROUP_LDC_START);
            // The same logging capability opens different items by kind: trigger and download for
            // a single base station, stream and trigger otherwise.
            if (!noLogging)
            {
                add(sample, "Trigger Datalogging", ID_GROUP_TRIGGER_DATALOGGING);
                add(sample, "Download Triggers", ID_NODE_DOWNLOAD_TRIGGERS);
            }
        }
        else
        {
            if (has(node, MODEL_LOW_DUTY_CYCLE))
                add(sample, "Low Duty Cycle", ID_GROUP_LDC_START_ANY);
            if (!noLogging)
            {
                add(sample, "Stream", ID_GROUP_STREAM);
                add(sample, "Trigger Datalogging", ID_GROUP_TRIGGER_DATALOGGING);
            }
        }
        menu->addMenu(sample);
    }
    auto* communicate = new QMenu("Communicate", menu);
    add(communicate, "Ping", ID_GROUP_PING);
    add(communicate, "Stop Nodes", ID_STOP_NODE);
    if (!has(node, MODEL_LIMITED_RADIO))
        add(communicate, "Sleep", ID_GROUP_SLEEP);
    add(communicate, "Cycle Power", ID_GROUP_CYCLE_POWER);
    add(communicate, "Load Node Information", ID_GROUP_LOAD_INFO);
    menu->addMenu(communicate);
    auto* configure = new QMenu("Configure", menu);
    // The nodes of a group may sit on different channels, so -1 is passed and no channel is
    // checked.
    configure->addMenu(frequencyPopup(configure, kLastNormalChannel, -1, "Scan for nodes", ID_GROUP_SCAN, false));
    menu->addMenu(configure);
    menu->addSeparator();
    add(menu, "Remove", ID_REMOVE);
}

void clearMenu(QMenu* menu)
{
    for (QAction* a : menu->actions())
        discard(menu, a);
}
} // namespace

std::string NodeDebugAccessCode()
{
    // An empty or unreadable registry value falls back to the built-in default, so the result is
    // never empty through the registry.
    std::string code;
    if (ReadRegistryString(HKEY_CURRENT_USER, kProductKey, "DebugAccessCode", code) && !code.empty())
        return code;
    return kDefaultDebugAccessCode;
}

bool NodeDebugMode()
{
    return ReadProductSetting(HKEY_CURRENT_USER, "Debug", NodeDebugAccessCode());
}

std::vector<int> CalibrationModelClasses(int type)
{
    return GetCalibrationModelClasses(type);
}

int BuildNodeContextMenu(CNode* node, QMenu* menu)
{
    // Returns 0 in every case, a null argument included; a caller cannot tell from the result
    // whether the menu was changed.
    if (!node || !menu)
        return 0;
    switch (baseState(node))
    {
    case BASESTATION_STATE_MONITORING:
    {
        // Everything goes, the host's title and "Remove Node" included. If neither the channel
        // note nor a start command applies, the menu is left empty.
        clearMenu(menu);
        if (onOtherChannel(node))
        {
            QAction* note = command(menu, "Sampling initiated on different channel", 0);
            note->setEnabled(false);
            menu->addAction(note);
        }
        else if (has(node, MODEL_TEMPERATURE_LOGGER))
        {
            add(menu, "Start Sampling", ID_LDC_START);
            add(menu, "Start Sampling with Datalogging", ID_NODE_START_SAMPLING_DATALOG);
        }
        else if (has(node, MODEL_MONITOR_LOW_DUTY_CYCLE))
            add(menu, "Low Duty Cycle Start", ID_LDC_START);
        return 0;
    }
    case BASESTATION_STATE_SAMPLING_NETWORK:
        // While the network is sampling only the title remains, so no command can be chosen for
        // the node.
        removeAllExcept(menu, {ID_NODE_TITLE});
        return 0;
    default:
        break;
    }
    if (node->m_lowDutyCycle)
    {
        // "Remove Node" is kept both as a command and as the Inserter's anchor, which puts the
        // stop and ping items above it between two separators.
        removeAllExcept(menu, {ID_NODE_TITLE, ID_REMOVE_NODE});
        Inserter in(menu);
        in.separator();
        in.command("Stop Node", ID_STOP_NODE);
        in.command(kTextPing, ID_PING);
        in.separator();
        return 0;
    }
    // Order matters: fullMenu strips the menu down to "Remove Node" and would discard the extra
    // items if they were added first.
    fullMenu(node, menu);
    extraItems(node, menu);
    return 0;
}

int BuildGroupMenu(CNode* node, SGroupMenuRequest* request)
{
    if (!node || !request)
        return 0;
    // Created without a parent, so Qt will not free it with another widget; the request holds the
    // pointer, and later calls with it go on using the same menu.
    if (!request->menu)
        request->menu = new QMenu();
    QMenu* menu = request->menu;
    // A node of the limited-radio models starts the menu again from nothing.
    if (node->m_modelType == 51 || node->m_modelType == 52)
    {
        clearMenu(menu);
        // Resetting the level lets this node's content replace a menu that an earlier node built
        // at the same or a higher level.
        request->level = GROUP_MENU_NONE;
    }
    const int level = groupLevel(node);
    // Only a strictly higher level rebuilds the menu. Among nodes of equal level the first one
    // decides the items, and later ones neither add nor remove any, whatever their capabilities.
    if (level <= request->level)
        return 0;
    clearMenu(menu);
    groupContent(node, request->kind, level, menu);
    // Stored after the rebuild as the mark the next node has to exceed; the request must therefore
    // be kept between the calls for one group.
    request->level = level;
    return 0;
}
} // namespace pellum
