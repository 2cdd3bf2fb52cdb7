/*
 * Holds a second copy of the table that maps names to EEPROM addresses and compares the two entry
 * by entry, so a change to either has to be made in both. Further tests guard what the lookup
 * needs: names in strict byte order, exact matches only, and -1 for whatever is not found.
 */
#include "tables/EepromLocations.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{

// Must stand in the same order as the table, because the entries are compared by position. The
// order is by byte, where the underscore follows the capitals: DATALOGGING_SAMPLE_RATE comes
// before DATA_SETS_STORED, since L is less than the underscore.
const std::vector<std::pair<std::string, int>> kLocations = {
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
};

TEST(EepromLocations, EveryNameGivesItsAddress)
{
    for (const auto& [name, address] : kLocations)
        EXPECT_EQ(FindEepromLocation(name.c_str()), address) << name;
}

TEST(EepromLocations, TableHoldsTheseNamesAndNoOthers)
{
    // Words that code reaches by number (the radio channel at 90, the upgrade flag at 238) have no name here.
    ASSERT_EQ(NODE_EEPROM_LOCATIONS.size(), kLocations.size());
    for (std::size_t i = 0; i < kLocations.size(); ++i)
    {
        EXPECT_STREQ(NODE_EEPROM_LOCATIONS[i].name, kLocations[i].first.c_str()) << i;
        EXPECT_EQ(NODE_EEPROM_LOCATIONS[i].address, kLocations[i].second) << i;
    }
    EXPECT_EQ(FindEepromLocation("FREQUENCY_CHANNEL"), -1);
    EXPECT_EQ(FindEepromLocation("UPGRADE_FLAG"), -1);
}

// Comparing each entry with the one before it is enough to prove the order. The strict comparison
// also rejects a name listed twice.
TEST(EepromLocations, TableIsStrictlySortedByteByByte)
{
    // The lookup is a binary search; an entry out of order would become unreachable.
    for (std::size_t i = 1; i < NODE_EEPROM_LOCATIONS.size(); ++i)
        EXPECT_LT(std::strcmp(NODE_EEPROM_LOCATIONS[i - 1].name, NODE_EEPROM_LOCATIONS[i].name), 0) << i;
}

TEST(EepromLocations, UnknownNamesGiveMinusOne)
{
    // Near misses of real names: other case, a prefix, a letter too few or too many, blanks around
    // the name. AAA and ZZZ sort before the first and after the last entry, and so test both ends
    // of the search.
    const std::vector<const char*> names = {
        "fw_version",
        "Fw_Version",
        "SERIAL",
        "SERIAL_ID_",
        "",
        "ZZZ",
        "AAA",
        "FW_VERSION ",
        " FW_VERSION",
        "ACTIVE_CHANNEL_MAS",
        "USER_INACTIVITY_TIMEOUTS",
        "TRAVOLEN_A3_UPPER",
    };
    for (const char* name : names)
        EXPECT_EQ(FindEepromLocation(name), -1) << '"' << name << '"';
    // A null name is allowed and counts as not found.
    EXPECT_EQ(FindEepromLocation(nullptr), -1);
}

TEST(EepromLocations, TwoNamesShareOneWord)
{
    // The addresses are not unique, so an address cannot be turned back into a single name, and a
    // check for duplicate addresses would fail.
    EXPECT_EQ(FindEepromLocation("AXIEL_AZ_OFFSET"), 140);
    EXPECT_EQ(FindEepromLocation("TRAVOLEN_A2_UPPER"), 140);
}

} // namespace
