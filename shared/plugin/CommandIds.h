#pragma once
// Every command number the program and the plug-ins exchange, and the names of the plug-ins the program binds by
// default. The program, the base-station plug-ins and the node plug-ins are built separately and agree on these
// numbers alone: a number mistyped in one of them routes a menu choice nowhere, so each is written here once and
// everywhere else by name.
//
// Several numbers reach one operation (a tree menu, a tool-bar button and a group menu each have their own); those
// get one name each, grouped by where the choice comes from.

#include <string_view>

namespace halvane::commands
{
// Messages the program sends to every bound plug-in, base station or node.
enum : int
{
    ID_ATTACH_OWNER = 23500,      // data: the tree-callback record the plug-in keeps
    ID_NODE_PAINT_NOTIFY = 23501, // nothing to do
    ID_PREFERENCES_CHANGED = 23600, // to the device tree after the preferences were confirmed; nothing to do
    ID_BUILD_GROUP_MENU = 23601,  // data: the group-menu record
    ID_GET_STATUS_TEXT = 32502,   // data: the string the status lines are appended to
};

// The transport plug-in's own commands.
enum : int
{
    ID_COMM_START_READER = 23100,
    ID_COMM_OPEN_WITH_READER = 23104,
};

// Base-station commands (the base station's plug-in table, slot 0).
enum : int
{
    ID_BASE_DEBUG_COMMANDS = 23001,
    ID_BASE_INITIALIZE = 23003,
    ID_BASE_CONFIGURE = 23004,
    ID_RADIO_CONFIGURE = 23005,
    ID_BASE_IS_SUPPORTED_MODEL = 23007,
    ID_BASE_READ_INFO = 23008,
    ID_BASE_SCAN_FREQUENCIES = 23009,
    ID_BASE_UPGRADE_FIRMWARE = 23010,
    ID_BASE_ADD_NODE = 23011,
    ID_BASE_MONITOR_MODE = 23012,
    ID_BASE_STOP_MONITORING = 23013,
    ID_BASE_NODE_DISCOVERY = 23014,
    ID_BASE_EXIT_MONITOR_CONTINUE = 23015,
    ID_BASE_EXIT_MONITOR_STOP = 23016,
    ID_BASE_CONFIGURE_END_OF_STREAM = 23017,
    ID_BASE_ATTACH_LISTENER = 23018,
    ID_BASE_MONITOR_VIEW = 23019,
    ID_BASE_BEACON_ON = 23020,
    ID_BASE_BEACON_OFF = 23021,
    ID_BASE_STOP_NODES = 23022,
    ID_BASE_LOAD_NODE_INFO = 23023,
    ID_SYNC_SAMPLING_START = 23024, // also passed on to every node
    ID_BASE_CONFIGURE_TIMEOUT = 23025,
    ID_BASE_NODE_DISCOVERED = 23102,
    ID_BASE_NODE_DISCOVERED_SHORT = 23103,
    ID_BASE_ENABLE_BEACON = 23110,
    ID_BASE_DISABLE_BEACON = 23111,
    ID_BASE_REVERIFY = 33020,     // carried by the base station's menu, run by the program
    ID_BASE_SCAN_NETWORK = 33021, // carried by the base station's menu, run by the program
    ID_BASE_LOCK_OPTIONS = 33085,
};

// The radio channel commands: one number per channel 11..26, the same for a base station and a node.
enum : int
{
    ID_SET_FREQUENCY = 25389, // + the channel
    ID_SET_FREQUENCY_FIRST = ID_SET_FREQUENCY + 11,
    ID_SET_FREQUENCY_LAST = ID_SET_FREQUENCY + 26,
};

constexpr int ChannelCommand(int channel)
{
    return ID_SET_FREQUENCY + channel;
}
constexpr int CommandChannel(int command)
{
    return command - ID_SET_FREQUENCY;
}
constexpr bool IsChannelCommand(int command)
{
    return command >= ID_SET_FREQUENCY_FIRST && command <= ID_SET_FREQUENCY_LAST;
}

// Node commands from a node's menu, the tree or another plug-in (the node plug-in's table, slot 0).
enum : int
{
    ID_NODE_UPGRADE_FIRMWARE = 23233,
    ID_NODE_INITIALIZE = 23234,
    ID_NODE_CONFIGURE = 23235,
    ID_NODE_GROUP_CONFIGURE = 23236,
    ID_NODE_BROWSE_TRIGGERS = 23237,
    ID_NODE_CALIBRATION_COEFFICIENTS = 23238,
    ID_NODE_LOCK_OPTIONS = 23239,
    ID_PING = 23400,
    ID_NODE_RANGE_TEST = 23401,
    ID_NODE_READ_WRITE_FLOAT = 26234,
    ID_NODE_MODBUS = 32400,
    ID_ARMED_DATALOGGING = 32401,
    ID_NODE_LONG_PACKET_TEST = 32402,
    ID_SLEEP = 32403,
    ID_WAKE = 32404,
    ID_TRIGGER_SESSION = 32405,
    ID_ERASE = 32406,
    ID_READ_WRITE_EEPROM = 32407,
    ID_NODE_LOAD_INFO = 32408,
    ID_NODE_DOWNLOAD = 32409,
    ID_CYCLE_POWER = 32410,
    ID_NODE_AUTO_BALANCE = 32412,
    ID_NODE_STATE = 32413,
    ID_NODE_GRAPH_PROPERTIES = 32414,
    ID_NODE_ESTREL_SETUP = 32415,
    ID_NODE_SYNC_SAMPLING = 32422,
    ID_NODE_START_SAMPLING_DATALOG = 32423,
    ID_NODE_SAVE_LOAD_STATE = 32424,
    ID_NODE_SCAN = 32435,
    ID_LDC_START = 32436,
    ID_REMOVE = 32445,
    ID_NODE_FACTORY_RESTORE_POINT = 32452,
    ID_STOP_NODE = 32454,
    ID_NODE_START_SAMPLING = 32457,
    ID_NODE_DOWNLOAD_TRIGGERS = 32463,
    ID_NODE_STREAM_RESYNC = 33018,
    ID_NODE_STREAM_START = 33019,
};

// Requests the program or another plug-in makes of a node plug-in; no menu shows them.
enum : int
{
    ID_NODE_MATCH_MODEL = 32411, // data: the legacy model number
    ID_NODE_READ_CHANNEL = 32421,
    ID_NODE_MOVE_BASE_TO_NODE = 32432,
    ID_NODE_MARK_AVAILABLE = 32433,
    ID_NODE_FORWARD_SWEEP = 32437,
    ID_NODE_REMOVE_LDC_LISTENER = 32438,
    ID_NODE_COMPARE_RESTORE_POINT = 32447,
    ID_NODE_SET_REFERENCE_IMAGE = 32448,
    ID_NODE_CREATE_RESTORE_POINT = 32449,
    ID_NODE_LOAD_LAST_RESTORE_POINT = 32450,
    ID_NODE_EEPROM_WRITTEN = 32451,
    ID_NODE_CHECK_FREQUENCY = 32453,
    ID_NODE_GROUP_FINISH_START = 32458,
    ID_NODE_GROUP_MEMBER_START = 32459,
    ID_NODE_APPLY_MODEL_NUMBER = 32465, // data: the model family number
};

// Commands of the menu a selection of several nodes shows.
enum : int
{
    ID_GROUP_STREAM = 32439,
    ID_GROUP_LDC_START = 32440, // the nodes of one base station
    ID_GROUP_SLEEP = 32441,
    ID_GROUP_PING = 32442,
    ID_GROUP_LOAD_INFO = 32443,
    ID_GROUP_CYCLE_POWER = 32444,
    ID_GROUP_TRIGGER_DATALOGGING = 32455,
    ID_GROUP_SYNC_SAMPLING = 32456,
    ID_GROUP_SCAN = 32460,
    ID_GROUP_STOP_NODES = 32461,
    ID_GROUP_UPGRADE_FIRMWARE = 32462,
    ID_GROUP_LDC_START_ANY = 32464, // nodes of several base stations
};

// Tool plug-ins.
enum : int
{
    ID_TOOL_TENSORA = 24001, // the strain-gauge wizard's menu item
    ID_TOOL_AXIEL_WIZARD = 24010,
    ID_TOOL_SERVES_CHANNEL = 32416, // data: the channel's equation byte
    ID_TOOL_CONFIGURE = 32417,      // data: the channel index
    ID_TOOL_AFTER_SETUP = 32418,    // data: the channel record
    ID_TOOL_BEFORE_SETUP = 32419,   // data: the channel record
    ID_TOOL_RUN_WIZARD = 32420,     // data: the channel number
};

// The program's own menus; node plug-ins find their place in the node menu by these.
enum : int
{
    ID_REMOVE_NODE = 32788,
    ID_ADD_COM_PORT = 32792,
    ID_SCAN_COM_PORTS = 32793,
    ID_VERIFY_BASE_STATION = 32794,
    ID_ADD_NODE = 32799,
    ID_SCAN_NETWORK = 32800,
    ID_REMOVE_BASE_STATION = 32801,
    ID_STREAM = 32878,
    ID_REVERIFY_BASE_STATION = 32988,
    ID_NODE_TITLE = 32989,
    ID_STREAM_RESYNC = 33008,
    ID_STREAM_START = 33009,
    ID_REMOVE_GREYED_COM_PORTS = 33016,
    ID_CONFIGURE_TIMEOUT = 33089,
    ID_LOG_LEVEL_MEDIUM = 33001,
    ID_LOG_LEVEL_VERBOSE = 33002,
    ID_LOG_LEVEL_DEBUG = 33003,
    ID_LOG_LEVEL_SIMPLE = 33004,
    ID_VIEW_CONTROLLER = 32843,
    ID_VIEW_ACTION_LOG = 32844,
    ID_VIEW_COM_BAR = 32919,
    ID_VIEW_NODE_BAR = 32920,
    ID_VIEW_STREAM_BAR = 32921,
    ID_PREFERENCES = 32960,
    ID_EXPLORE_DATA = 32961,
    ID_MANUAL = 32968,
    ID_CHECK_UPDATE = 32984,
    ID_VIEW_GRAPH_KEY = 32991,
    ID_ADD_APPLICATION = 33057,
    ID_REMOVE_APPLICATION = 33077,
    ID_UPLOAD_DATA = 33088,
    ID_APP_ABOUT = 57664,
    ID_APP_EXIT = 57665,
    ID_VIEW_STATUS_BAR = 59393,
};

// The program's tool bars. The node buttons reach the node plug-in under their own numbers.
enum : int
{
    ID_TOOLBAR_RESTREAM = 32895,
    ID_TOOLBAR_SAVE_STREAM = 32897,
    ID_TOOLBAR_ZOOM_IN = 32898,
    ID_TOOLBAR_ZOOM_OUT = 32899,
    ID_TOOLBAR_PAN = 32900,
    ID_TOOLBAR_GRAPH_PROPERTIES = 32901,
    ID_TOOLBAR_GRAPH_KEY = 32902,
    ID_TOOLBAR_LOAD_INFO = 32903,
    ID_TOOLBAR_CONFIGURE = 32904,
    ID_TOOLBAR_STREAM = 32905,
    ID_TOOLBAR_TRIGGER_SESSION = 32906,
    ID_TOOLBAR_DOWNLOAD = 32908,
    ID_TOOLBAR_BROWSE_TRIGGERS = 32909,
    ID_TOOLBAR_ERASE = 32911,
    ID_TOOLBAR_RANGE_TEST = 32912,
    ID_TOOLBAR_LONG_PACKET_TEST = 32913,
    ID_TOOLBAR_SLEEP = 32914,
    ID_TOOLBAR_CYCLE_POWER = 32916,
    ID_TOOLBAR_READ_WRITE_EEPROM = 32917,
    ID_TOOLBAR_SCAN_PORTS = 32926,
    ID_TOOLBAR_ADD_BASESTATION = 32927,
    ID_TOOLBAR_REMOVE_BASESTATION = 32928,
    ID_TOOLBAR_WAKE = 32929,
    ID_TOOLBAR_NODE_DISCOVERY = 32930,
    ID_TOOLBAR_PING = 32947,
    ID_TOOLBAR_STOP_NODE = 33073,
};

// Menus carry their command in a 16-bit field, and the blocks above must not run into each other. The blocks are
// distinct enums, so their values are compared as int.
static_assert(int(ID_BASE_DEBUG_COMMANDS) > 0 && int(ID_VIEW_STATUS_BAR) <= 0xFFFF);
static_assert(int(ID_BASE_DISABLE_BEACON) < int(ID_NODE_UPGRADE_FIRMWARE), "base-station block below the node block");
static_assert(int(ID_COMM_START_READER) > int(ID_BASE_CONFIGURE_TIMEOUT) &&
              int(ID_COMM_OPEN_WITH_READER) < int(ID_BASE_ENABLE_BEACON) &&
              int(ID_COMM_OPEN_WITH_READER) != int(ID_BASE_NODE_DISCOVERED) &&
              int(ID_COMM_OPEN_WITH_READER) != int(ID_BASE_NODE_DISCOVERED_SHORT));
static_assert(int(ID_SET_FREQUENCY_LAST) - int(ID_SET_FREQUENCY_FIRST) == 15, "sixteen channels, 11 to 26");
static_assert(int(ID_SET_FREQUENCY_FIRST) > int(ID_PING) + 1 && int(ID_SET_FREQUENCY_LAST) < int(ID_NODE_READ_WRITE_FLOAT));
static_assert(int(ID_NODE_MODBUS) <= int(ID_GROUP_STREAM) && int(ID_NODE_APPLY_MODEL_NUMBER) < int(ID_GET_STATUS_TEXT),
              "node and group commands share one block");
static_assert(int(ID_TOOLBAR_RESTREAM) > int(ID_REMOVE_BASE_STATION) && int(ID_TOOLBAR_STOP_NODE) > int(ID_TOOLBAR_PING));
static_assert(int(ID_ATTACH_OWNER) > int(ID_NODE_RANGE_TEST) && int(ID_BUILD_GROUP_MENU) < int(ID_SET_FREQUENCY_FIRST));
} // namespace halvane::commands

namespace halvane
{
// The plug-ins the program binds a new device to by default.
inline constexpr char kDefaultNodePlugin[] = "Pellum 2.4 Ghz";
inline constexpr char kDefaultBasestationPlugin[] = "MasterSlave 2.4 Ghz";
inline constexpr char kDefaultTransportPlugin[] = "Serial";
// The base-station plug-in of the stations with analog outputs and a button that starts their nodes streaming.
inline constexpr char kAnalogBasestationPlugin[] = "Analog 2.4 Ghz";

inline bool IsAnalogBasestationPlugin(std::string_view pluginName)
{
    return pluginName == kAnalogBasestationPlugin;
}
} // namespace halvane
