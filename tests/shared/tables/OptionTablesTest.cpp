/*
 * Checks the option lists, rate tables and lookups of the option tables against literal rows:
 * text, code and order. rowsOf and expectRates reduce differently shaped tables to comparable
 * rows, while findRate searches the unified rate table as a reader of a rate code would. Many
 * lists reuse the same small numbers for different meanings, so much of the checking concerns
 * which code belongs to which list. Some tables are tied to each other by position or value, such
 * as regions to transmit powers, bandwidths to thermocouple ranges, and bridge ranges to amplifier
 * codes. Those pairs have to be edited together.
 */
#include "tables/OptionTables.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <string>
#include <vector>

namespace
{

// Turns an option table into text and number pairs, so that one comparison covers text, number,
// order and row count. The number is widened to long because the tables use different integer
// types for it.
template <typename Table> std::vector<std::pair<std::string, long>> rowsOf(const Table& table)
{
    std::vector<std::pair<std::string, long>> rows;
    for (const auto& row : table)
    {
        // Some row types call their number code and others value. The requires expression is
        // false, not an error, when the member is missing, because the type of row depends on the
        // template parameter. The branch not taken is then never compiled.
        if constexpr (requires { row.code; })
            rows.emplace_back(row.text, static_cast<long>(row.code));
        else
            rows.emplace_back(row.text, static_cast<long>(row.value));
    }
    return rows;
}

using Rows = std::vector<std::pair<std::string, long>>;

TEST(OptionTables, RadioTables)
{
    // The row order is part of the contract: the regions refer to these rows by index, so moving a
    // row would change which powers a region allows.
    EXPECT_EQ(rowsOf(TX_POWER_OPTIONS), (Rows{{"16 dBm (39 mw) Extended Range (QW)", 0x6413},
                                              {"10 dBm (10 mw) Standard Range", 0x640F},
                                              {"5 dBm (3 mw)", 0x640B},
                                              {"0 dBm (1 mw) Low Power (LP)", 0x6407}}));
    EXPECT_EQ(RADIO_RANGE_TEXTS[0], "2 kilometers Line of Sight (LOS)");
    EXPECT_EQ(RADIO_RANGE_TEXTS[1], "1 kilometer Line of Sight (LOS)");
    EXPECT_EQ(RADIO_RANGE_TEXTS[2], "X meters Line of Sight (LOS)");
    EXPECT_EQ(RADIO_RANGE_TEXTS[3], "70 meters Line of Sight (LOS)");
    // Texts repeat here, with "-10 dBm" for both 0x0A and 0x0B and likewise for -8 and 3 dBm. A
    // code leads to one text, but a text cannot be turned back into one code.
    EXPECT_EQ(rowsOf(POWER_LEVEL_OPTIONS),
              (Rows{{"-30 dBm", 0x01}, {"-25 dBm", 0x02}, {"-22 dBm", 0x03}, {"-19 dBm", 0x04}, {"-17 dBm", 0x05},
                    {"-15 dBm", 0x06}, {"-14 dBm", 0x07}, {"-12 dBm", 0x08}, {"-11 dBm", 0x09}, {"-10 dBm", 0x0A},
                    {"-10 dBm", 0x0B}, {"-9 dBm", 0x0C},  {"-8 dBm", 0x0D},  {"-8 dBm", 0x0E},  {"-7 dBm", 0x0F},
                    {"-6 dBm", 0x50},  {"-5 dBm", 0x60},  {"-3 dBm", 0x70},  {"-2 dBm", 0x80},  {"-1 dBm", 0x90},
                    {"0 dBm", 0xA0},   {"1 dBm", 0xB0},   {"2 dBm", 0xC0},   {"3 dBm", 0xD0},   {"3 dBm", 0xE0},
                    {"4 dBm", 0xF0},   {"5 dBm", 0xFF}}));
}

// A region stores only the index of its first allowed transmit power, and the rows from there to
// the end of TX_POWER_OPTIONS are allowed. Japan starts at 2 and so gets 5 dBm and 0 dBm. This
// works because the powers are sorted from highest to lowest.
TEST(OptionTables, RegionsAllowPowersFromTheirFirstOption)
{
    struct Case
    {
        const char* text;
        uint16_t code;
        std::vector<int> allowedPowers;
    };
    const std::vector<Case> cases = {
        {"USA", 0, {0, 1, 2, 3}}, {"Europe", 1, {1, 2, 3}},    {"Japan", 2, {2, 3}},
        {"Other", 3, {1, 2, 3}},  {"Brazil", 4, {0, 1, 2, 3}},
    };
    // The loop indexes both lists with i, so a length difference has to end the test first.
    ASSERT_EQ(REGION_OPTIONS.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i)
    {
        EXPECT_EQ(REGION_OPTIONS[i].text, cases[i].text);
        EXPECT_EQ(REGION_OPTIONS[i].code, cases[i].code);
        std::vector<int> allowed;
        for (int power = REGION_OPTIONS[i].firstPowerOption; power < static_cast<int>(TX_POWER_OPTIONS.size()); ++power)
            allowed.push_back(power);
        EXPECT_EQ(allowed, cases[i].allowedPowers) << cases[i].text;
    }
}

TEST(OptionTables, PowerLevelList)
{
    // The list is filled beforehand to show that BuildPowerLevelList replaces old content and does
    // not append to it.
    std::vector<SCodedOption> levels = {{"left over", 1}};
    BuildPowerLevelList(levels);
    // The codes fall in steps of 4 from 31 to 3, and GetTxPowerText gives the same texts for them.
    EXPECT_EQ(rowsOf(levels), (Rows{{"0 dBm", 31},
                                    {"-1 dBm", 27},
                                    {"-3 dBm", 23},
                                    {"-5 dBm", 19},
                                    {"-7 dBm", 15},
                                    {"-10 dBm", 11},
                                    {"-15 dBm", 7},
                                    {"-25 dBm", 3}}));
}

TEST(OptionTables, TxPowerText)
{
    // The whole 16-bit code is compared, not its low byte: 0x640B is 5 dBm, but 0x0B alone is -10
    // dBm. Likewise 0x0103 does not count as 3, which would be -25 dBm. Codes that match nothing,
    // such as 0 and 255, give "0 dBm", so that text does not prove the code was known.
    const std::vector<std::pair<uint16_t, std::string>> cases = {
        {0x640B, "5 dBm"}, {0x640F, "10 dBm"}, {0x6413, "16 dBm"}, {0x6407, "0 dBm"}, {0x0103, "0 dBm"},
        {0xFF1F, "0 dBm"}, {3, "-25 dBm"},     {7, "-15 dBm"},     {11, "-10 dBm"},   {15, "-7 dBm"},
        {19, "-5 dBm"},    {23, "-3 dBm"},     {27, "-1 dBm"},     {31, "0 dBm"},     {0, "0 dBm"},
        {0x0B, "-10 dBm"}, {0x13, "-5 dBm"},   {255, "0 dBm"},
    };
    // The code is printed in hexadecimal on failure, to match the way the transmit power codes are
    // written above.
    for (const auto& [code, text] : cases)
        EXPECT_EQ(GetTxPowerText(code), text) << std::hex << code;
}

TEST(OptionTables, SerialAndModbusChoices)
{
    EXPECT_EQ(rowsOf(BAUD_RATE_OPTIONS), (Rows{{"115200", 0}, {"921600", 3}}));
    // The values are not in ascending order, since the rows are sorted for display. A selection
    // has to be stored by its value and not by its position.
    EXPECT_EQ(rowsOf(MODBUS_DATA_TYPE_OPTIONS),
              (Rows{{"16-bit integer", 3}, {"32-bit integer", 4}, {"32-bit float", 2}}));
    // These are the standard Modbus function codes: 3 and 4 for reading, 6 and 16 for writing.
    EXPECT_EQ(rowsOf(MODBUS_READ_FUNCTION_OPTIONS), (Rows{{"Read Holding Registers", 3}, {"Read Input Registers", 4}}));
    EXPECT_EQ(rowsOf(MODBUS_WRITE_FUNCTION_OPTIONS),
              (Rows{{"Write Single Register", 6}, {"Write Multiple Registers", 16}}));
    EXPECT_EQ(CRLF, "\r\n");
    EXPECT_EQ(FLOAT_MAX_VALUE, FLT_MAX);
}

// One expected sample rate. The period is in seconds, so a larger value means a slower rate.
struct RateRow
{
    const char* text;
    const char* key;
    uint16_t code;
    double periodSeconds;
};

// Compares a rate list row by row, whatever its length. The ASSERT leaves only this helper, so
// after a size mismatch the calling test carries on with its next list.
template <std::size_t N> void expectRates(const std::array<SRateOption, N>& table, const std::vector<RateRow>& rows)
{
    ASSERT_EQ(table.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
    {
        SCOPED_TRACE(rows[i].text);
        EXPECT_EQ(table[i].text, rows[i].text);
        EXPECT_EQ(table[i].key, rows[i].key);
        EXPECT_EQ(table[i].code, rows[i].code);
        // The tolerance is relative, since the periods run from about 1e-5 to 3600 seconds and no
        // fixed margin would suit both. It leaves room for rounded literals: 9.59969281e-06
        // differs from 1 / 104170 by only about 2 parts in 10^11.
        EXPECT_NEAR(table[i].periodSeconds, rows[i].periodSeconds, rows[i].periodSeconds * 1e-9);
    }
}

TEST(OptionTables, SampleRateLists)
{
    // The list is sorted by rate and not by code. 50000, 10000 and 1000 Hz carry 75, 71 and 62,
    // the same codes as 50, 10 and 1 kHz in the kilohertz lists, which is why the codes jump.
    expectRates(SAMPLE_RATES_104170HZ, {{"104170 Hz", "104170Hz", 60, 9.59969281e-06},
                                        {"78125 Hz", "78125Hz", 58, 1.28e-05},
                                        {"62500 Hz", "62500Hz", 57, 1.6e-05},
                                        {"50000 Hz", "50000Hz", 75, 2e-05},
                                        {"25000 Hz", "25000Hz", 56, 4e-05},
                                        {"12500 Hz", "12500Hz", 55, 8e-05},
                                        {"10000 Hz", "10000Hz", 71, 1e-04},
                                        {"1000 Hz", "1000Hz", 62, 1e-03}});
    expectRates(SAMPLE_RATES_3200HZ, {{"3200 Hz", "3200Hz", 49, 1.0 / 3200},
                                      {"1600 Hz", "1600Hz", 48, 1.0 / 1600},
                                      {"800 Hz", "800Hz", 47, 1.0 / 800},
                                      {"512 Hz", "512Hz", 104, 1.0 / 512},
                                      {"256 Hz", "256Hz", 105, 1.0 / 256},
                                      {"128 Hz", "128Hz", 106, 1.0 / 128},
                                      {"64 Hz", "64Hz", 107, 1.0 / 64},
                                      {"32 Hz", "32Hz", 108, 1.0 / 32}});
    // In this list the code is the rate in hertz itself. The 12 Hz period is a true twelfth of a
    // second, not half of the 25 Hz rate.
    expectRates(SAMPLE_RATES_400HZ, {{"400 Hz", "400Hz", 400, 0.0025},
                                     {"200 Hz", "200Hz", 200, 0.005},
                                     {"100 Hz", "100Hz", 100, 0.01},
                                     {"50 Hz", "50Hz", 50, 0.02},
                                     {"25 Hz", "25Hz", 25, 0.04},
                                     {"12 Hz", "12Hz", 12, 1.0 / 12}});
    // 512 Hz has code 3 here but 104 in the 3200 Hz and 4096 Hz lists. A code can therefore be
    // read only together with the list it came from.
    expectRates(SAMPLE_RATES_512HZ, {{"512 Hz", "512Hz", 3, 1.0 / 512},
                                     {"256 Hz", "256Hz", 4, 1.0 / 256},
                                     {"128 Hz", "128Hz", 5, 1.0 / 128},
                                     {"64 Hz", "64Hz", 6, 1.0 / 64},
                                     {"32 Hz", "32Hz", 7, 1.0 / 32},
                                     {"16 Hz", "16Hz", 8, 1.0 / 16},
                                     {"8 Hz", "8Hz", 9, 0.125},
                                     {"4 Hz", "4Hz", 10, 0.25},
                                     {"2 Hz", "2Hz", 11, 0.5},
                                     {"1 Hz", "1Hz", 12, 1.0}});
    // Rates slower than 1 Hz, shared by three lists. The codes are 0 only until the loops below
    // assign them, because each list numbers these rows from a different start. The keys count in
    // seconds even where the text says minutes, so 2 min has the key "120sec".
    const std::vector<RateRow> slow = {
        {"1 sample per 2 sec", "2sec", 0, 2.0},        {"1 sample per 5 sec", "5sec", 0, 5.0},
        {"1 sample per 10 sec", "10sec", 0, 10.0},     {"1 sample per 30 sec", "30sec", 0, 30.0},
        {"1 sample per 60 sec", "60sec", 0, 60.0},     {"1 sample per 2 min", "120sec", 0, 120.0},
        {"1 sample per 5 min", "300sec", 0, 300.0},    {"1 sample per 10 min", "600sec", 0, 600.0},
        {"1 sample per 30 min", "1800sec", 0, 1800.0}, {"1 sample per 60 min", "3600sec", 0, 3600.0},
    };
    std::vector<RateRow> rows4096 = {
        {"4096 Hz", "4096Hz", 101, 1.0 / 4096},
        {"2048 Hz", "2048Hz", 102, 1.0 / 2048},
        {"1024 Hz", "1024Hz", 103, 1.0 / 1024},
        {"512 Hz", "512Hz", 104, 1.0 / 512},
        {"256 Hz", "256Hz", 105, 1.0 / 256},
        {"128 Hz", "128Hz", 106, 1.0 / 128},
        {"64 Hz", "64Hz", 107, 1.0 / 64},
        {"32 Hz", "32Hz", 108, 1.0 / 32},
        {"16 Hz", "16Hz", 109, 1.0 / 16},
        {"8 Hz", "8Hz", 110, 0.125},
        {"4 Hz", "4Hz", 111, 0.25},
        {"2 Hz", "2Hz", 112, 0.5},
        {"1 Hz", "1Hz", 113, 1.0},
    };
    std::vector<RateRow> rows2 = {{"2 Hz", "2Hz", 112, 0.5}, {"1 Hz", "1Hz", 113, 1.0}};
    // Continues the numbering after 1 Hz, which has code 113. The first slow rate gets 114 and the
    // last 123; "120sec" at index 5 gets 119. The 2 Hz list shares these codes, as it is the tail
    // of the 4096 Hz list.
    for (std::size_t i = 0; i < slow.size(); ++i)
    {
        // Works on a copy, because the rows of slow are used again below with other codes.
        RateRow row = slow[i];
        row.code = static_cast<uint16_t>(114 + i);
        rows4096.push_back(row);
        rows2.push_back(row);
    }
    expectRates(SAMPLE_RATES_4096HZ, rows4096);
    expectRates(SAMPLE_RATES_2HZ, rows2);

    // Up to 250 Hz the code equals the rate, while 500 Hz has 251.
    std::vector<RateRow> rows500 = {
        {"500 Hz", "500Hz", 251, 0.002}, {"250 Hz", "250Hz", 250, 0.004}, {"100 Hz", "100Hz", 100, 0.01},
        {"50 Hz", "50Hz", 50, 0.02},     {"25 Hz", "25Hz", 25, 0.04},     {"10 Hz", "10Hz", 10, 0.1},
        {"5 Hz", "5Hz", 5, 0.2},         {"2 Hz", "2Hz", 2, 0.5},         {"1 Hz", "1Hz", 1, 1.0}};
    for (std::size_t i = 0; i < slow.size(); ++i)
    {
        RateRow row = slow[i];
        // The slow rates take 11 to 20 here, directly after the codes of the hertz rows up to 10.
        // Code 11 thus means one sample per 2 seconds in this list but 2 Hz in the 512 Hz list.
        row.code = static_cast<uint16_t>(11 + i);
        rows500.push_back(row);
    }
    expectRates(SAMPLE_RATES_500HZ, rows500);
}

TEST(OptionTables, KilohertzListsAndTheirCopies)
{
    // The codes rise by one per row and not with the rate: 1 to 10 kHz are 62 to 71, then 20 to
    // 100 kHz in steps of ten are 72 to 80.
    const std::vector<std::pair<std::string, int>> khz = {
        {"100 kHz", 80}, {"90 kHz", 79}, {"80 kHz", 78}, {"70 kHz", 77}, {"60 kHz", 76}, {"50 kHz", 75}, {"40 kHz", 74},
        {"30 kHz", 73},  {"20 kHz", 72}, {"10 kHz", 71}, {"9 kHz", 70},  {"8 kHz", 69},  {"7 kHz", 68},  {"6 kHz", 67},
        {"5 kHz", 66},   {"4 kHz", 65},  {"3 kHz", 64},  {"2 kHz", 63},  {"1 kHz", 62}};
    // This check also protects the fixed index 18 below, the last of the 19 rows.
    ASSERT_EQ(SAMPLE_RATES_100KHZ.size(), khz.size());
    for (std::size_t i = 0; i < khz.size(); ++i)
    {
        EXPECT_EQ(SAMPLE_RATES_100KHZ[i].text, khz[i].first);
        EXPECT_EQ(SAMPLE_RATES_100KHZ[i].code, khz[i].second);
    }
    EXPECT_EQ(SAMPLE_RATES_100KHZ[0].key, "100kHz");
    EXPECT_DOUBLE_EQ(SAMPLE_RATES_100KHZ[0].periodSeconds, 1e-05);
    EXPECT_DOUBLE_EQ(SAMPLE_RATES_100KHZ[18].periodSeconds, 1e-03);

    const std::vector<std::pair<std::string, int>> tenKhz = {
        {"10 kHz", 71},  {"9 kHz", 70},   {"8 kHz", 69},   {"7 kHz", 68},  {"6 kHz", 67},
        {"5 kHz", 66},   {"4 kHz", 65},   {"3 kHz", 64},   {"2 kHz", 63},  {"1 kHz", 62},
        {"512 Hz", 104}, {"256 Hz", 105}, {"128 Hz", 106}, {"64 Hz", 107}, {"32 Hz", 108}};
    // Both tables must hold identical rows. The braced list needs pointers of a single type, so
    // giving the two tables different lengths would stop this loop from compiling if they are
    // arrays.
    for (const auto* table : {&SAMPLE_RATES_10KHZ, &SAMPLE_RATES_10KHZ_2})
    {
        ASSERT_EQ(table->size(), tenKhz.size());
        for (std::size_t i = 0; i < tenKhz.size(); ++i)
        {
            EXPECT_EQ((*table)[i].text, tenKhz[i].first);
            EXPECT_EQ((*table)[i].code, tenKhz[i].second);
        }
    }
}

// Searches in table order and returns the first row with the code, or null when there is none. The
// pointer refers to the row inside RATE_TABLE itself, so the caller must not free it.
const SRateInfo* findRate(uint16_t code)
{
    for (const SRateInfo& row : RATE_TABLE)
    {
        if (row.code == code)
            return &row;
    }
    return nullptr;
}

TEST(OptionTables, UnifiedRateTable)
{
    // One expected row at a fixed position. intRate holds whole hertz for 1 Hz and faster, and the
    // negated period in seconds below that: 0.5 Hz is -2, and one sample per 24 hours is -86400.
    // The sign tells the two units apart.
    struct Row
    {
        std::size_t index;
        const char* text;
        const char* key;
        double hz;
        uint16_t code;
        int intRate;
    };
    // The rows are sampled around the places where the code sequence jumps, such as from 7 to 80
    // between index 7 and 8, so an inserted or lost row shifts at least the samples after it.
    const std::vector<Row> rows = {
        {0, "4096 Hz", "4096Hz", 4096, 0, 4096},
        {7, "32 Hz", "32Hz", 32, 7, 32},
        {8, "100 kHz", "100kHz", 100000, 80, 100000},
        {17, "10 kHz", "10kHz", 10000, 71, 10000},
        {26, "1 kHz", "1kHz", 1000, 62, 1000},
        {27, "3200 Hz", "3200Hz", 3200, 49, 3200},
        {29, "800 Hz", "800Hz", 800, 47, 800},
        {30, "4096 Hz", "4096Hz", 4096, 101, 4096},
        {42, "1 Hz", "1Hz", 1, 113, 1},
        {43, "1 sample per 2 sec", "2sec", 0.5, 114, -2},
        {48, "1 sample per 2 min", "120sec", 1.0 / 120, 119, -120},
        {52, "1 sample per 60 min", "3600sec", 1.0 / 3600, 123, -3600},
        {53, "1 sample per 24 hours", "24hour", 1.0 / 86400, 127, -86400},
        {54, "104170 Hz", "104170Hz", 104170, 60, 104170},
        {58, "12500 Hz", "12500Hz", 12500, 55, 12500},
    };
    // Must come before the loop, which reads up to index 58 without a bounds check.
    ASSERT_EQ(RATE_TABLE.size(), 59u);
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.index);
        const SRateInfo& info = RATE_TABLE[row.index];
        EXPECT_EQ(info.text, row.text);
        EXPECT_EQ(info.key, row.key);
        EXPECT_NEAR(info.hz, row.hz, row.hz * 1e-9);
        EXPECT_EQ(info.code, row.code);
        EXPECT_EQ(info.intRate, row.intRate);
    }
}

TEST(OptionTables, RateCodesWithAndWithoutARow)
{
    // This adds up to 8 + 9 + 19 + 23 = 59 different codes, the same as the number of rows in
    // RATE_TABLE. With both tests passing, no code can occur twice in it.
    std::vector<int> withRow;
    for (int code = 0; code <= 7; ++code)
        withRow.push_back(code);
    for (int code : {47, 48, 49, 55, 56, 57, 58, 60, 127})
        withRow.push_back(code);
    for (int code = 62; code <= 80; ++code)
        withRow.push_back(code);
    for (int code = 101; code <= 123; ++code)
        withRow.push_back(code);
    for (int code : withRow)
        EXPECT_NE(findRate(static_cast<uint16_t>(code)), nullptr) << code;
    // Some of these are valid elsewhere: 8 to 12 in the 512 Hz list, and 250, 251 and 400 in the
    // 500 Hz and 400 Hz lists. Looking them up in RATE_TABLE finds nothing, so callers must handle
    // null. 59, 61, 100 and 124 lie right beside codes that do have a row.
    for (int code : {8, 9, 10, 11, 12, 20, 25, 50, 59, 61, 100, 124, 200, 250, 251, 400})
        EXPECT_EQ(findRate(static_cast<uint16_t>(code)), nullptr) << code;
    // The first row of a code wins: codes 0..7 name the first run.
    EXPECT_EQ(findRate(3)->text, "512 Hz");
}

TEST(OptionTables, SmallRateTables)
{
    // The rates match SAMPLE_RATES_10KHZ, but the last five rows use 3 to 7 where that list uses
    // 104 to 108. Swapping one table for the other would keep the texts and change the codes.
    const std::vector<std::pair<std::string, int>> tenKhz = {
        {"10 kHz", 71}, {"9 kHz", 70}, {"8 kHz", 69}, {"7 kHz", 68}, {"6 kHz", 67},
        {"5 kHz", 66},  {"4 kHz", 65}, {"3 kHz", 64}, {"2 kHz", 63}, {"1 kHz", 62},
        {"512 Hz", 3},  {"256 Hz", 4}, {"128 Hz", 5}, {"64 Hz", 6},  {"32 Hz", 7}};
    for (const auto* table : {&RATE_TABLE_10KHZ, &RATE_TABLE_10KHZ_2})
    {
        ASSERT_EQ(table->size(), tenKhz.size());
        for (std::size_t i = 0; i < tenKhz.size(); ++i)
        {
            EXPECT_EQ((*table)[i].text, tenKhz[i].first);
            EXPECT_EQ((*table)[i].code, tenKhz[i].second);
        }
    }
    const std::vector<std::pair<std::string, int>> rows3200 = {{"3200 Hz", 49}, {"1600 Hz", 48}, {"800 Hz", 47},
                                                               {"512 Hz", 3},   {"256 Hz", 4},   {"128 Hz", 5},
                                                               {"64 Hz", 6},    {"32 Hz", 7}};
    for (std::size_t i = 0; i < rows3200.size(); ++i)
    {
        EXPECT_EQ(RATE_TABLE_3200HZ[i].text, rows3200[i].first);
        EXPECT_EQ(RATE_TABLE_3200HZ[i].code, rows3200[i].second);
        // std::stod reads the leading number and stops at the space, so "3200 Hz" yields 3200.
        // This holds only for texts in hertz; "10 kHz" would yield 10.
        EXPECT_NEAR(RATE_TABLE_3200HZ[i].hz, std::stod(rows3200[i].first), 1e-9);
    }
}

TEST(OptionTables, FilterAndSettlingChoices)
{
    // The code is the cutoff in hertz except in the first row: 100000 does not fit in 16 bits, and
    // its code is 65535, the largest 16-bit value.
    EXPECT_EQ(rowsOf(FILTER_CUTOFF_OPTIONS_100KHZ), (Rows{{"100,000 Hz", 65535},
                                                          {"50,000 Hz", 50000},
                                                          {"20,000 Hz", 20000},
                                                          {"10,000 Hz", 10000},
                                                          {"5,000 Hz", 5000},
                                                          {"2,000 Hz", 2000},
                                                          {"1,000 Hz", 1000},
                                                          {"500 Hz", 500},
                                                          {"200 Hz", 200},
                                                          {"100 Hz", 100},
                                                          {"50 Hz", 50},
                                                          {"20 Hz", 20},
                                                          {"10 Hz", 10},
                                                          {"5 Hz", 5},
                                                          {"2 Hz", 2},
                                                          {"1 Hz", 1}}));
    EXPECT_EQ(rowsOf(FILTER_CUTOFF_OPTIONS_33KHZ), (Rows{{"33,000 Hz", 33000},
                                                         {"20,000 Hz", 20000},
                                                         {"10,000 Hz", 10000},
                                                         {"5,000 Hz", 5000},
                                                         {"2,000 Hz", 2000},
                                                         {"1,000 Hz", 1000},
                                                         {"500 Hz", 500},
                                                         {"200 Hz", 200},
                                                         {"100 Hz", 100},
                                                         {"50 Hz", 50},
                                                         {"26 Hz", 26}}));
    // The value is not always the number in the text, as "48 ms" has 50. Two rows share 120 and
    // differ only in their rejection, so the value alone cannot tell which of them was chosen.
    const Rows settling = {{"4 ms (Fastest Settling)", 4},
                           {"8 ms", 8},
                           {"16 ms", 16},
                           {"32 ms (Default)", 32},
                           {"40 ms", 40},
                           {"48 ms", 50},
                           {"60 ms", 60},
                           {"101 ms (90dB [60Hz Rejection])", 101},
                           {"120 ms (80dB [50Hz Rejection])", 120},
                           {"120 ms (65dB [50+60Hz Rejection])", 120},
                           {"160 ms (69dB [50+60Hz Rejection])", 160},
                           {"200 ms (Highest Resolution)", 200}};
    EXPECT_EQ(rowsOf(SETTLING_TIME_OPTIONS), settling);
    // The second table differs from the first in one text only, at index 3, where the "(Default)"
    // mark is absent. Deriving it from a copy checks that the other rows remain equal.
    Rows settling2 = settling;
    settling2[3].first = "32 ms";
    EXPECT_EQ(rowsOf(SETTLING_TIME_OPTIONS_2), settling2);
}

TEST(OptionTables, BootModesAndSamplingChoices)
{
    // A boot mode keeps its code in each of these lists, while the rows offered and their order
    // differ: synchronized sampling is 6 here in third place and 6 again in second place further
    // down. A list position must not be used as the mode.
    const Rows ldcSync = {{"Normal Boot Mode", 0},
                          {"Low Duty Cycle on Startup", 1},
                          {"Synchronized Sampling on Startup", 6},
                          {"Sleep on Startup", 5}};
    EXPECT_EQ(rowsOf(BOOT_MODE_OPTIONS_LDC_SYNC), ldcSync);
    EXPECT_EQ(rowsOf(BOOT_MODE_OPTIONS_LDC_SYNC_2), ldcSync);
    EXPECT_EQ(rowsOf(BOOT_MODE_OPTIONS_STREAM), (Rows{{"Normal Boot Mode", 0},
                                                      {"Low Duty Cycle on Startup", 1},
                                                      {"Stream on Startup", 2},
                                                      {"High Speed Stream on Startup", 3},
                                                      {"Datalog on Startup", 4},
                                                      {"Sleep on Startup", 5}}));
    EXPECT_EQ(rowsOf(BOOT_MODE_OPTIONS_SYNC_STREAM), (Rows{{"Normal Boot Mode", 0},
                                                           {"Low Duty Cycle on Startup", 1},
                                                           {"Synchronized Sampling on Startup", 6},
                                                           {"Stream on Startup", 2},
                                                           {"Datalog on Startup", 4},
                                                           {"Sleep on Startup", 5}}));
    EXPECT_EQ(rowsOf(BOOT_MODE_OPTIONS_SYNC),
              (Rows{{"Normal Boot Mode", 0}, {"Synchronized Sampling on Startup", 6}, {"Sleep on Startup", 5}}));
    EXPECT_EQ(rowsOf(SAMPLING_ACTION_OPTIONS), (Rows{{"Log only", 1}, {"Transmit only", 2}, {"Log and Transmit", 3}}));
    EXPECT_EQ(rowsOf(DATA_FORMAT_OPTIONS), (Rows{{"Standard bits mode", 1}, {"Floating point mode", 2}}));
    EXPECT_EQ(rowsOf(CONTINUOUS_BURST_OPTIONS), (Rows{{"Continuous", 29696}, {"Burst", 62976}}));
    EXPECT_EQ(rowsOf(THRESHOLD_DIRECTION_OPTIONS), (Rows{{"greater than (>)", 1}, {"less than (<)", 2}}));
    // Checks the length first, as the loop runs over the table itself and would pass on a shorter
    // one.
    ASSERT_EQ(CHANNEL_OPTIONS.size(), 16u);
    for (std::size_t i = 0; i < CHANNEL_OPTIONS.size(); ++i)
    {
        EXPECT_EQ(CHANNEL_OPTIONS[i].text, "Channel " + std::to_string(i + 1));
        // The values count from 1, unlike the channel argument of GetChannelKind, which counts
        // from 0. Passing a value from this list there needs a subtraction of 1.
        EXPECT_EQ(CHANNEL_OPTIONS[i].value, i + 1);
    }
}

TEST(OptionTables, MeterCategoriesAndRegisters)
{
    const std::vector<std::pair<int, std::string>> categories = {{0, "Energy"},  {1, "Power"},  {2, "Voltage"},
                                                                 {3, "Current"}, {4, "Demand"}, {5, "Frequency"}};
    ASSERT_EQ(METER_CATEGORIES.size(), categories.size());
    for (std::size_t i = 0; i < categories.size(); ++i)
    {
        EXPECT_EQ(METER_CATEGORIES[i].id, categories[i].first);
        EXPECT_EQ(METER_CATEGORIES[i].name, categories[i].second);
    }
    // Number of registers per category, 58 in total. An unknown category gives an empty list, so a
    // caller can loop over the result without checking the category first.
    const std::vector<std::pair<int, std::size_t>> sizes = {{0, 23}, {1, 16}, {2, 8}, {3, 3}, {4, 7}, {5, 1}};
    for (const auto& [category, size] : sizes)
        EXPECT_EQ(GetMeterRegisters(category).size(), size) << category;
    EXPECT_TRUE(GetMeterRegisters(6).empty());
    EXPECT_TRUE(GetMeterRegisters(-1).empty());

    // One register search: the category and number to look for, and the expected name.
    struct Lookup
    {
        int category;
        uint16_t number;
        const char* name; // null: no row
    };
    const std::vector<Lookup> lookups = {
        {5, 1033, "Frequency"},
        {5, 1221, "Frequency"},
        {0, 1201, "Energy Sum"},
        {0, 1001, "Energy Sum"},
        {0, 1337, "Apparent Energy, Phase C"},
        {0, 1115, "Negative Energy, Sum of Active Phases, NR"},
        {1, 1210, "Power, Phase A"},
        {1, 1011, "Power, Phase A"},
        {1, 1161, "Apparent Power, Phase C"},
        {2, 1220, "Voltage, Phase A to C"},
        {2, 1017, "Average Line to Neutral Voltage"},
        {3, 1352, "Current, Phase B"},
        {3, 1167, "Current, Phase C"},
        {4, 1360, "Demand, Phase C"},
        {4, 1169, "Real Power Demand Average"},
        {5, 1201, nullptr}, // a register of another category
        {0, 1221, nullptr},
        {0, 1002, nullptr},
        {7, 1033, nullptr},
    };
    for (const Lookup& l : lookups)
    {
        // The category limits the search: 1201 is found under 0 but not under 5, and 1033 is not
        // found under the unknown category 7. A failed search returns null, which is why the name
        // is read only after the assertion.
        const SMeterRegister* row = FindMeterRegister(l.category, l.number);
        if (l.name)
        {
            ASSERT_NE(row, nullptr) << l.category << " " << l.number;
            EXPECT_EQ(row->name, l.name);
        }
        else
        {
            EXPECT_EQ(row, nullptr) << l.category << " " << l.number;
        }
    }
}

TEST(OptionTables, MeterSettings)
{
    EXPECT_EQ(rowsOf(AVERAGING_OPTIONS), (Rows{{"1 second (Fastest)", 0},
                                               {"5 seconds (Fast [Default])", 1},
                                               {"20 seconds (Medium)", 2},
                                               {"60 seconds (Slow)", 3}}));
    // The value is the angle in degrees, whereas the averaging options above use plain numbers
    // from 0 to 3. The texts contain a degree sign and are compared byte by byte, so the tables
    // and this test need the same source encoding.
    EXPECT_EQ(rowsOf(PHASE_ANGLE_OPTIONS), (Rows{{"0° (Single-phase)", 0},
                                                 {"60° (Three-phase grounded delta)", 60},
                                                 {"90° (Four-wire delta)", 90},
                                                 {"120° (Three-phase [Default])", 120},
                                                 {"180° (Single-phase Three-wire)", 180}}));
}

TEST(OptionTables, BridgeRanges)
{
    // The number in brackets is the amplifier gain and the value is its code, as in the stepped
    // gain table of types 24 and 30: [147] goes with 219. A higher gain means a narrower input
    // range, so the rows run from the widest range to the narrowest.
    const Rows ranges = {{"±70 mV [21]", 5},      {"±50 mV [30]", 76},     {"±20 mV [75]", 184},
                         {"±10 mV [147]", 219},   {"±5 mV [291]", 237},    {"±2.5 mV [569]", 246},
                         {"±1 mV [1214]", 251},   {"±600 µV [2222]", 253}, {"±350 µV [3799]", 254},
                         {"±100 µV [13074]", 255}};
    EXPECT_EQ(rowsOf(BRIDGE_GAIN_OPTIONS), ranges);
    for (NodeModelType type = -1; type <= 61; ++type)
    {
        // A new vector for each type, so that ranges found for type 24 cannot carry over into the
        // check that type 25 has none.
        std::vector<SIntChoice> found;
        GetModelBridgeRanges(type, found);
        // Types 24 and 30 are also the ones with hardware gain class 3, whose codes these ranges
        // use.
        if (type == 24 || type == 30)
            EXPECT_EQ(rowsOf(found), ranges) << type;
        else
            EXPECT_TRUE(found.empty()) << type;
    }
}

TEST(OptionTables, ThermocoupleTables)
{
    // The position in this list is the row number in both range tables below, so inserting a name
    // means inserting a row at the same place in each of them.
    const std::vector<std::string> names = {
        "Uncompensated (NONE)", "K", "J", "R", "S", "T", "E", "B", "N", "Polynomial"};
    for (std::size_t row = 0; row < names.size(); ++row)
        EXPECT_EQ(std::string(THERMOCOUPLE_TYPE_NAMES[row]), names[row]);

    // Expected range texts of one thermocouple row, one for each of the matrix columns 4, 5 and 7.
    struct Ranges
    {
        const char* gain4;
        const char* gain5;
        const char* gain7;
    };
    const std::vector<Ranges> ranges = {
        {"+/- 73.1 mV", "+/- 36.6 mV", "+/- 9.14 mV"},
        {"-210 to 1372 °C", "-210 to 880 °C", "-210 to 225 °C"},
        {"-200 to 760 °C", "-200 to 655 °C", "-200 to 170 °C"},
        {"-50 to 1664 °C", "-50 to 1664 °C", "-50 to 890 °C"},
        {"-50 to 1664 °C", "-50 to 1664 °C", "-50 to 960 °C"},
        {"-200 to 400 °C", "-200 to 400 °C", "-200 to 195 °C"},
        {"-200 to 1000 °C", "-200 to 480 °C", "-200 to 140 °C"},
        {"250 to 1820 °C", "250 to 1820 °C", "250 to 1410 °C"},
        {"-200 to 1300 °C", "-200 to 1000 °C", "-200 to 290 °C"},
        {"", "", ""},
    };
    for (std::size_t row = 0; row < ranges.size(); ++row)
    {
        SCOPED_TRACE(row);
        for (int column : {0, 1, 2, 3, 6})
            EXPECT_EQ(THERMOCOUPLE_RANGE_MATRIX[row * 8 + column], "") << column;
        // The matrix is stored flat with 8 columns per row. Type K is row 1, so its column 7 is at
        // 1 * 8 + 7 = 15 and reads "-210 to 225 °C".
        EXPECT_EQ(THERMOCOUPLE_RANGE_MATRIX[row * 8 + 4], ranges[row].gain4);
        EXPECT_EQ(THERMOCOUPLE_RANGE_MATRIX[row * 8 + 5], ranges[row].gain5);
        EXPECT_EQ(THERMOCOUPLE_RANGE_MATRIX[row * 8 + 7], ranges[row].gain7);
        // The list holds the same ranges, narrowest first.
        EXPECT_EQ(THERMOCOUPLE_RANGE_LIST[row * 3 + 0], ranges[row].gain7);
        // The list is flat too, with 3 entries per row: the middle range of type K is at 1 * 3 + 1
        // = 4.
        EXPECT_EQ(THERMOCOUPLE_RANGE_LIST[row * 3 + 1], ranges[row].gain5);
        EXPECT_EQ(THERMOCOUPLE_RANGE_LIST[row * 3 + 2], ranges[row].gain4);
    }
    // The values 7, 5 and 4 are the matrix columns checked above, and their order matches the
    // three entries per row of the list. The chosen bandwidth can therefore select a range in
    // either table, by value in the matrix or by position in the list.
    EXPECT_EQ(rowsOf(BANDWIDTH_OPTIONS), (Rows{{"Narrow", 7}, {"Standard", 5}, {"Wide", 4}}));
}

} // namespace
