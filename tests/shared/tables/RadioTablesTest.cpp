/*
 * Pins the results of the radio band, channel and microcontroller lookups, row by row. Bands and
 * microcontrollers are looked up both by id and by code, and a value with no entry has to give the
 * record with id 0 named "Invalid". Channels are turned into display texts and into command ids
 * and back. The tests share no state, so they can run in any order.
 */
#include "tables/RadioTables.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

TEST(RadioTables, RadioBandById)
{
    // expectedId is separate from id because a failed lookup answers with id 0: asking for 2 or -1
    // gives 0, not the number asked for.
    struct Case
    {
        int id;
        int expectedId;
        std::string name;
        uint16_t code;
    };
    const std::vector<Case> cases = {
        {0, 0, "Invalid", 0},
        {1, 1, "CC2420 2.4 GHz Band", 31},
        {2, 0, "Invalid", 0},
        {-1, 0, "Invalid", 0},
    };
    for (const Case& c : cases)
    {
        const SRadioBand band = GetRadioBand(c.id);
        EXPECT_EQ(band.id, c.expectedId) << c.id;
        EXPECT_EQ(band.name, c.name) << c.id;
        EXPECT_EQ(band.code, c.code) << c.id;
    }
}

TEST(RadioTables, RadioBandByStoredCode)
{
    // 30 and 32 sit on either side of the one valid code, and 0xFFFF is the largest value the type
    // can hold.
    const std::vector<std::pair<uint16_t, std::string>> cases = {
        {31, "CC2420 2.4 GHz Band"}, {0, "Invalid"}, {30, "Invalid"}, {32, "Invalid"}, {0xFFFF, "Invalid"}};
    for (const auto& [code, name] : cases)
        EXPECT_EQ(FindRadioBand(code).name, name) << code;
    EXPECT_EQ(FindRadioBand(31).id, 1);
    EXPECT_EQ(FindRadioBand(7).id, 0);
}

TEST(RadioTables, BandListHoldsOnlyValidBands)
{
    // The list starts with a stale entry, so a build that appended without clearing would give two
    // bands and fail the size check.
    std::vector<SRadioBand> bands = {{5, "left over", 5}};
    BuildRadioBandList(bands);
    ASSERT_EQ(bands.size(), 1u);
    EXPECT_EQ(bands[0].id, 1);
    EXPECT_EQ(bands[0].name, "CC2420 2.4 GHz Band");
    EXPECT_EQ(bands[0].code, 31);
}

TEST(RadioTables, ChannelTexts)
{
    // The frequencies rise 5 MHz per channel from 2.405 at channel 11, so 20 gives 2.405 + 9 x
    // 0.005 = 2.450. 10 and 27 are the first values outside the range.
    const std::vector<std::tuple<int, std::string, std::string>> cases = {
        {11, "11", "11 (2.405 Ghz)"}, {15, "15", "15 (2.425 Ghz)"}, {20, "20", "20 (2.450 Ghz)"},
        {26, "26", "26 (2.480 Ghz)"}, {10, "Unknown", "Unknown"},   {27, "Unknown", "Unknown"},
        {0, "Unknown", "Unknown"},    {-11, "Unknown", "Unknown"},
    };
    for (const auto& [channel, number, frequency] : cases)
    {
        EXPECT_EQ(FormatRadioChannel(channel), number) << channel;
        EXPECT_EQ(FormatRadioChannelFrequency(channel), frequency) << channel;
    }
}

TEST(RadioTables, ChannelCommandIds)
{
    EXPECT_EQ(ChannelToCommandId(11), 25400);
    EXPECT_EQ(ChannelToCommandId(26), 25415);
    EXPECT_EQ(CommandIdToChannel(25400), 11);
    EXPECT_EQ(CommandIdToChannel(25415), 26);
    // Ids run in step with the channels: 25407 - 25400 + 11 = 18.
    EXPECT_EQ(CommandIdToChannel(25407), 18);
}

TEST(RadioTables, Microcontrollers)
{
    struct Case
    {
        uint16_t code;
        int id;
        std::string name;
    };
    const std::vector<Case> cases = {
        {0, 0, "Invalid"},           {31, 1, "18F452, 20 MHz"},   {32, 2, "18F4620, 20 MHz"},
        {33, 3, "18F46K20, 40 MHz"}, {34, 4, "18F67K90, 40 MHz"}, {35, 5, "EFM32WG990F256, 48Mhz"},
        {36, 0, "Invalid"},          {30, 0, "Invalid"},          {0xFFFF, 0, "Invalid"},
    };
    for (const Case& c : cases)
    {
        const SMicrocontroller found = FindMicrocontroller(c.code);
        EXPECT_EQ(found.id, c.id) << c.code;
        EXPECT_EQ(found.name, c.name) << c.code;
        // Rows with an unknown code carry id 0, so this also checks that id 0 gives "Invalid".
        const SMicrocontroller byId = GetMicrocontroller(c.id);
        EXPECT_EQ(byId.name, c.name) << c.id;
    }
    EXPECT_EQ(GetMicrocontroller(6).name, "Invalid");
    EXPECT_EQ(GetMicrocontroller(-1).name, "Invalid");
}

} // namespace
