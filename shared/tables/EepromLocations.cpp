/*
 * Looks up a node's EEPROM byte address by name. The table is constant and sorted by name, and the
 * search halves the remaining span on each pass, so the result depends on that order being kept.
 */
#include "tables/EepromLocations.h"

#include <cstring>

// Constant-initialized, so static initializers in other files can already search it. Insert a new
// name at its sorted place, where '_' sorts after the capitals, and raise the size here and in the
// header.
constinit const std::array<SEepromLocation, 47> NODE_EEPROM_LOCATIONS = {{
    {"ACTIVE_CHANNEL_MASK", 12},
    {"AUTO_BALANCE_INTERVAL", 74},
    {"AXIEL_AX_GAIN", 130},
    {"AXIEL_AX_OFFSET", 136},
    {"AXIEL_AY_GAIN", 132},
    {"AXIEL_AY_OFFSET", 138},
    {"AXIEL_AZ_GAIN", 134},
    {"AXIEL_AZ_OFFSET", 140},
    {"BRIDGE_SHUNT_CALIBRATION_CHANNEL", 56},
    {"CHECK_RADIO_INTERVAL", 72},
    {"CONTINUOUS_DATALOGGING_FLAG", 102},
    {"CONTINUOUS_STREAMING_FLAG", 100},
    {"CURRENT_LOG_PAGE", 0},
    {"CURRENT_PAGE_OFFSET", 2},
    {"CYCLE_POWER", 250},
    {"DATALOGGING_SAMPLE_RATE", 14},
    {"DATA_SETS_STORED", 4},
    {"EXPANDED_MEMORY_FLAG", 116},
    {"FW_VERSION", 108},
    {"GROUP_SIZE", 266},
    {"HARDWARE_GAIN", 54},
    {"MODEL_NUMBER", 112},
    {"NODE_ADDRESS", 50},
    {"PGA_OFFSET_1", 26},
    {"PGA_OFFSET_2", 28},
    {"PGA_OFFSET_3", 30},
    {"PGA_OFFSET_4", 32},
    {"SAMPLES_PER_DATA_SET", 16},
    {"SAMPLING_MODE", 262},
    {"SENSOR_TRIGGER_CHANNEL", 8},
    {"SENSOR_TRIGGER_TYPE", 10},
    {"SENSOR_TRIGGER_VALUE", 6},
    {"SERIAL_ID", 114},
    {"SERIAL_ID_EXPANDED_LSW", 22},
    {"SERIAL_ID_EXPANDED_MSW", 20},
    {"SLEEP_INTERVAL", 66},
    {"TDMA_ADDRESS", 36},
    {"TDMA_FRAME_REPEAT", 68},
    {"TIME_BETWEEN_SESSIONS", 268},
    {"TRAVOLEN_A0_LOWER", 48},
    {"TRAVOLEN_A0_UPPER", 46},
    {"TRAVOLEN_A1_LOWER", 44},
    {"TRAVOLEN_A1_UPPER", 42},
    {"TRAVOLEN_A2_LOWER", 142},
    {"TRAVOLEN_A2_UPPER", 140},
    {"TX_PER_GROUP", 264},
    {"USER_INACTIVITY_TIMEOUT", 70},
}};

int FindEepromLocation(const char* name)
{
    // strcmp needs a real string, so null is answered as an unknown name.
    if (!name)
        return -1;
    int low = 0;
    int high = static_cast<int>(NODE_EEPROM_LOCATIONS.size()) - 1;
    while (low <= high)
    {
        // For "NODE_ADDRESS" the probes are 23, 11, 17, 20, 21 and 22, which gives 50.
        const int middle = low + (high - low) / 2;
        // strcmp orders by unsigned byte value, which is the table's order.
        const int order = std::strcmp(name, NODE_EEPROM_LOCATIONS[middle].name);
        if (order == 0)
            return NODE_EEPROM_LOCATIONS[middle].address;
        if (order < 0)
            high = middle - 1;
        else
            low = middle + 1;
    }
    // The miss is -1 because 0 is a real address, that of CURRENT_LOG_PAGE.
    return -1;
}
