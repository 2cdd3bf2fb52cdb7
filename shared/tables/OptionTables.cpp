/*
 * Holds the fixed choices that dialogs offer, each row pairing a display label with the number
 * stored for it, plus a few lookups over those rows. The rate tables spell out only a label and a
 * code; helpers parse the label while the tables are being initialised and derive the key, period,
 * frequency and signed integer rate from it. Initialisation runs from top to bottom, so helpers
 * and source tables must stay above the tables built from them. The remaining functions turn codes
 * into text, or hand out meter registers and bridge ranges by category or model.
 */
#include "tables/OptionTables.h"

#include <limits>
#include <string_view>

namespace
{

// Rates are written as "n Hz", "n kHz", "1 sample per n sec", "1 sample per
// n min" or "1 sample per 24 hours"; everything else in a row follows from that.
struct ParsedRate
{
    // Identifies the rate without spaces: "100 kHz" becomes "100kHz", and slow rates are
    // normalised to seconds, so "1 sample per 2 min" becomes "120sec". Hz labels are not
    // normalised, so "50 kHz" and "50000 Hz" get different keys for the same rate.
    std::string key;
    double periodSeconds;
    bool fast; // 1 Hz or more
};

// Works out the key and the period from the label alone. Three forms are tried in order: the exact
// 24 hour text, then the "1 sample per" prefix, and whatever is left is taken as Hz or kHz. A new
// label must fit one of these forms, since nothing here reports a label that doesn't.
ParsedRate parseRate(std::string_view text)
{
    constexpr std::string_view slowPrefix = "1 sample per ";
    // Reads leading digits and stops at the first other character, so "104170 Hz" gives 104170 and
    // "30 min" gives 30. Without a leading digit the result is 0, and a thousands separator would
    // cut the number short, so rate labels are written without one.
    const auto number = [](std::string_view digits)
    {
        long value = 0;
        for (char c : digits)
        {
            if (c < '0' || c > '9')
                break;
            value = value * 10 + (c - '0');
        }
        return value;
    };
    // Must come before the prefix test, which this text also passes: there the 24 would be read as
    // 24 seconds instead of 86400.
    if (text == "1 sample per 24 hours")
        return {"24hour", 86400.0, false};
    if (text.starts_with(slowPrefix))
    {
        std::string_view rest = text.substr(slowPrefix.size());
        long seconds = number(rest);
        // Only minutes are scaled; any other ending counts as seconds. "1 sample per 60 min" gives
        // 3600 and the key "3600sec".
        if (rest.ends_with(" min"))
            seconds *= 60;
        return {std::to_string(seconds) + "sec", static_cast<double>(seconds), false};
    }
    std::string key;
    for (char c : text)
    {
        if (c != ' ')
            key += c;
    }
    double hz = static_cast<double>(number(text));
    // The number was read without its unit, so kHz is applied here: "100 kHz" gives 100000 Hz and
    // a period of 0.00001 s. The key was built from the text and keeps its unit.
    if (text.ends_with(" kHz"))
        hz *= 1000.0;
    return {key, 1.0 / hz, true};
}

// Builds a row for the selection lists. The code is passed through unchanged because it can't be
// derived from the rate: the same frequency has different codes in different tables.
SRateOption rateOption(const char* text, uint16_t code)
{
    const ParsedRate rate = parseRate(text);
    return {text, rate.key, code, rate.periodSeconds};
}

// Lets a constant calibration be initialised in one expression, since slope and offset are
// assigned after construction.
SChannelCalibration calibration(int32_t equation, int32_t unit, float slope, float offset)
{
    SChannelCalibration result(equation, unit);
    result.slope = slope;
    result.offset = offset;
    return result;
}

// Builds a row that also carries the rate as a frequency and as one signed integer. "2 kHz" gives
// intRate 2000, while "1 sample per 2 min" gives hz of about 0.00833 and intRate -120. The sign
// therefore tells whether the number is Hz or seconds.
SRateInfo rateInfo(const char* text, uint16_t code)
{
    const ParsedRate rate = parseRate(text);
    const double hz = 1.0 / rate.periodSeconds;
    // The frequency comes from inverting the period, which was itself an inverse, so it can land
    // slightly below the whole number. Adding 0.5 before the cast keeps truncation from losing 1.
    const int32_t intRate =
        rate.fast ? static_cast<int32_t>(hz + 0.5) : -static_cast<int32_t>(rate.periodSeconds + 0.5);
    return {text, rate.key, hz, code, intRate};
}

} // namespace

// These rows have no code, so a text is identified by its position alone.
const std::array<std::string, 4> RADIO_RANGE_TEXTS = {
    "2 kilometers Line of Sight (LOS)",
    "1 kilometer Line of Sight (LOS)",
    "X meters Line of Sight (LOS)",
    "70 meters Line of Sight (LOS)",
};

// The codes all have a non-zero high byte, which is how GetTxPowerText tells them from the small
// codes of BuildPowerLevelList. REGION_OPTIONS refers to these rows by index, so reordering or
// inserting rows here means updating that table too.
const std::array<SCodedOption, 4> TX_POWER_OPTIONS = {{
    {"16 dBm (39 mw) Extended Range (QW)", 0x6413},
    {"10 dBm (10 mw) Standard Range", 0x640F},
    {"5 dBm (3 mw)", 0x640B},
    {"0 dBm (1 mw) Low Power (LP)", 0x6407},
}};

// The third value picks a row of TX_POWER_OPTIONS: Europe's 1 is the 10 dBm row, Japan's 2 the 5
// dBm row, and the 0 of USA and Brazil the 16 dBm row.
const std::array<SCodedOptionEx, 5> REGION_OPTIONS = {{
    {"USA", 0, 0},
    {"Europe", 1, 1},
    {"Japan", 2, 2},
    {"Other", 3, 1},
    {"Brazil", 4, 0},
}};

// Labels are not unique: "-10 dBm", "-8 dBm" and "3 dBm" each stand for two codes, so a row must
// be found by its code, not its text. The codes are a numbering of their own and should not go to
// GetTxPowerText: 0x07 is -14 dBm here but -15 dBm there.
const std::array<SCodedOption, 27> POWER_LEVEL_OPTIONS = {{
    {"-30 dBm", 0x01}, {"-25 dBm", 0x02}, {"-22 dBm", 0x03}, {"-19 dBm", 0x04}, {"-17 dBm", 0x05}, {"-15 dBm", 0x06},
    {"-14 dBm", 0x07}, {"-12 dBm", 0x08}, {"-11 dBm", 0x09}, {"-10 dBm", 0x0A}, {"-10 dBm", 0x0B}, {"-9 dBm", 0x0C},
    {"-8 dBm", 0x0D},  {"-8 dBm", 0x0E},  {"-7 dBm", 0x0F},  {"-6 dBm", 0x50},  {"-5 dBm", 0x60},  {"-3 dBm", 0x70},
    {"-2 dBm", 0x80},  {"-1 dBm", 0x90},  {"0 dBm", 0xA0},   {"1 dBm", 0xB0},   {"2 dBm", 0xC0},   {"3 dBm", 0xD0},
    {"3 dBm", 0xE0},   {"4 dBm", 0xF0},   {"5 dBm", 0xFF},
}};

// Replaces whatever the caller's vector held, so calling it again does not add duplicates.
void BuildPowerLevelList(std::vector<SCodedOption>& levels)
{
    levels = {{"0 dBm", 31},  {"-1 dBm", 27},  {"-3 dBm", 23}, {"-5 dBm", 19},
              {"-7 dBm", 15}, {"-10 dBm", 11}, {"-15 dBm", 7}, {"-25 dBm", 3}};
}

// Accepts two families of codes, those of TX_POWER_OPTIONS and those of BuildPowerLevelList. The
// returned text is the bare level, such as "10 dBm", so it does not equal the longer labels in
// TX_POWER_OPTIONS. An unlisted code in either family reads as "0 dBm", so the result can't be
// used to check whether a code is known.
std::string GetTxPowerText(uint16_t code)
{
    // The families have to be separated first because their low bytes overlap: 0x640F means 10
    // dBm, while plain 15, which is 0x0F, means -7 dBm.
    if (code >> 8)
    {
        switch (code)
        {
        case 0x640B:
            return "5 dBm";
        case 0x640F:
            return "10 dBm";
        case 0x6413:
            return "16 dBm";
        // The listed code 0x6407 has no case of its own and gets its text here.
        default:
            return "0 dBm";
        }
    }
    switch (code)
    {
    case 3:
        return "-25 dBm";
    case 7:
        return "-15 dBm";
    case 11:
        return "-10 dBm";
    case 15:
        return "-7 dBm";
    case 19:
        return "-5 dBm";
    case 23:
        return "-3 dBm";
    case 27:
        return "-1 dBm";
    // Code 31, the strongest level of BuildPowerLevelList, is answered here.
    default:
        return "0 dBm";
    }
}

const std::array<SIntOption, 2> BAUD_RATE_OPTIONS = {{{"115200", 0}, {"921600", 3}}};
const std::array<SByteChoice, 3> MODBUS_DATA_TYPE_OPTIONS = {
    {{"16-bit integer", 3}, {"32-bit integer", 4}, {"32-bit float", 2}}};
// In this table and the write table the values are the function codes of the Modbus protocol
// itself, so they can't be renumbered.
const std::array<SByteChoice, 2> MODBUS_READ_FUNCTION_OPTIONS = {
    {{"Read Holding Registers", 3}, {"Read Input Registers", 4}}};
const std::array<SByteChoice, 2> MODBUS_WRITE_FUNCTION_OPTIONS = {
    {{"Write Single Register", 6}, {"Write Multiple Registers", 16}}};

const std::string CRLF = "\r\n";
const float FLOAT_MAX_VALUE = std::numeric_limits<float>::max();
const SChannelCalibration DEFAULT_VOLTS_CONVERSION = calibration(4, 6, 0.000732f, 0.0f);
const SChannelCalibration DEFAULT_TEMPERATURE_CONVERSION = calibration(4, 9, 0.117188f, -67.84f);

const MessageId HyperLinkCallbackMessage = halvane::registerMessage("HyperLinkCallbackMessage");

// Rows run from fastest to slowest, but the codes follow no such order, so neither can be computed
// from the other. The 50000, 10000 and 1000 Hz rows share codes 75, 71 and 62 with the kHz rows
// elsewhere, yet their keys differ; match these by code.
const std::array<SRateOption, 8> SAMPLE_RATES_104170HZ = {
    rateOption("104170 Hz", 60), rateOption("78125 Hz", 58), rateOption("62500 Hz", 57), rateOption("50000 Hz", 75),
    rateOption("25000 Hz", 56),  rateOption("12500 Hz", 55), rateOption("10000 Hz", 71), rateOption("1000 Hz", 62),
};

// The rates from 512 to 32 Hz use codes 104 to 108 here, whereas RATE_TABLE_3200HZ gives the same
// rates codes 3 to 7.
const std::array<SRateOption, 8> SAMPLE_RATES_3200HZ = {
    rateOption("3200 Hz", 49), rateOption("1600 Hz", 48), rateOption("800 Hz", 47), rateOption("512 Hz", 104),
    rateOption("256 Hz", 105), rateOption("128 Hz", 106), rateOption("64 Hz", 107), rateOption("32 Hz", 108),
};

const std::array<SRateOption, 19> SAMPLE_RATES_100KHZ = {
    rateOption("100 kHz", 80), rateOption("90 kHz", 79), rateOption("80 kHz", 78), rateOption("70 kHz", 77),
    rateOption("60 kHz", 76),  rateOption("50 kHz", 75), rateOption("40 kHz", 74), rateOption("30 kHz", 73),
    rateOption("20 kHz", 72),  rateOption("10 kHz", 71), rateOption("9 kHz", 70),  rateOption("8 kHz", 69),
    rateOption("7 kHz", 68),   rateOption("6 kHz", 67),  rateOption("5 kHz", 66),  rateOption("4 kHz", 65),
    rateOption("3 kHz", 64),   rateOption("2 kHz", 63),  rateOption("1 kHz", 62),
};

const std::array<SRateOption, 15> SAMPLE_RATES_10KHZ = {
    rateOption("10 kHz", 71),  rateOption("9 kHz", 70),  rateOption("8 kHz", 69),   rateOption("7 kHz", 68),
    rateOption("6 kHz", 67),   rateOption("5 kHz", 66),  rateOption("4 kHz", 65),   rateOption("3 kHz", 64),
    rateOption("2 kHz", 63),   rateOption("1 kHz", 62),  rateOption("512 Hz", 104), rateOption("256 Hz", 105),
    rateOption("128 Hz", 106), rateOption("64 Hz", 107), rateOption("32 Hz", 108),
};

// Must stay below its source. Objects in one source file are initialised in order of definition,
// so a copy placed above it would be taken before the rows were filled in.
const std::array<SRateOption, 15> SAMPLE_RATES_10KHZ_2 = SAMPLE_RATES_10KHZ;

// In this table the code equals the frequency in Hz, which does not hold for the tables in
// general.
const std::array<SRateOption, 6> SAMPLE_RATES_400HZ = {
    rateOption("400 Hz", 400), rateOption("200 Hz", 200), rateOption("100 Hz", 100),
    rateOption("50 Hz", 50),   rateOption("25 Hz", 25),   rateOption("12 Hz", 12),
};

// Codes rise by one per row from 101 to 123 as the rate falls. The 60 sec row has the key "60sec"
// and the 60 min row "3600sec", so the two stay distinct.
const std::array<SRateOption, 23> SAMPLE_RATES_4096HZ = {
    rateOption("4096 Hz", 101),
    rateOption("2048 Hz", 102),
    rateOption("1024 Hz", 103),
    rateOption("512 Hz", 104),
    rateOption("256 Hz", 105),
    rateOption("128 Hz", 106),
    rateOption("64 Hz", 107),
    rateOption("32 Hz", 108),
    rateOption("16 Hz", 109),
    rateOption("8 Hz", 110),
    rateOption("4 Hz", 111),
    rateOption("2 Hz", 112),
    rateOption("1 Hz", 113),
    rateOption("1 sample per 2 sec", 114),
    rateOption("1 sample per 5 sec", 115),
    rateOption("1 sample per 10 sec", 116),
    rateOption("1 sample per 30 sec", 117),
    rateOption("1 sample per 60 sec", 118),
    rateOption("1 sample per 2 min", 119),
    rateOption("1 sample per 5 min", 120),
    rateOption("1 sample per 10 min", 121),
    rateOption("1 sample per 30 min", 122),
    rateOption("1 sample per 60 min", 123),
};

// Uses its own numbering, so a code means nothing without knowing its table. Code 12 is one sample
// per 5 sec here, 12 Hz in SAMPLE_RATES_400HZ and 1 Hz in SAMPLE_RATES_512HZ. Code 5 is 5 Hz here
// but 128 Hz in RATE_TABLE. From 1 to 250 Hz the code equals the frequency, but 500 Hz is 251.
const std::array<SRateOption, 19> SAMPLE_RATES_500HZ = {
    rateOption("500 Hz", 251),
    rateOption("250 Hz", 250),
    rateOption("100 Hz", 100),
    rateOption("50 Hz", 50),
    rateOption("25 Hz", 25),
    rateOption("10 Hz", 10),
    rateOption("5 Hz", 5),
    rateOption("2 Hz", 2),
    rateOption("1 Hz", 1),
    rateOption("1 sample per 2 sec", 11),
    rateOption("1 sample per 5 sec", 12),
    rateOption("1 sample per 10 sec", 13),
    rateOption("1 sample per 30 sec", 14),
    rateOption("1 sample per 60 sec", 15),
    rateOption("1 sample per 2 min", 16),
    rateOption("1 sample per 5 min", 17),
    rateOption("1 sample per 10 min", 18),
    rateOption("1 sample per 30 min", 19),
    rateOption("1 sample per 60 min", 20),
};

// The slow end of SAMPLE_RATES_4096HZ with the same codes, 112 to 123; a change to a code there
// has to be repeated here.
const std::array<SRateOption, 12> SAMPLE_RATES_2HZ = {
    rateOption("2 Hz", 112),
    rateOption("1 Hz", 113),
    rateOption("1 sample per 2 sec", 114),
    rateOption("1 sample per 5 sec", 115),
    rateOption("1 sample per 10 sec", 116),
    rateOption("1 sample per 30 sec", 117),
    rateOption("1 sample per 60 sec", 118),
    rateOption("1 sample per 2 min", 119),
    rateOption("1 sample per 5 min", 120),
    rateOption("1 sample per 10 min", 121),
    rateOption("1 sample per 30 min", 122),
    rateOption("1 sample per 60 min", 123),
};

// Numbers its rates from 3 upwards. The first five rows agree with the low codes in RATE_TABLE,
// not with the 104 to 108 that other lists use for the same rates.
const std::array<SRateOption, 10> SAMPLE_RATES_512HZ = {
    rateOption("512 Hz", 3), rateOption("256 Hz", 4), rateOption("128 Hz", 5), rateOption("64 Hz", 6),
    rateOption("32 Hz", 7),  rateOption("16 Hz", 8),  rateOption("8 Hz", 9),   rateOption("4 Hz", 10),
    rateOption("2 Hz", 11),  rateOption("1 Hz", 12),
};

// Each code occurs once, so a search by code has at most one answer. Rates do not: 4096 to 32 Hz
// appear with codes 0 to 7 and again with 101 to 108, so a search by key or frequency from the top
// finds the low code first. Keep codes unique when adding rows.
const std::array<SRateInfo, 59> RATE_TABLE = {
    rateInfo("4096 Hz", 0),
    rateInfo("2048 Hz", 1),
    rateInfo("1024 Hz", 2),
    rateInfo("512 Hz", 3),
    rateInfo("256 Hz", 4),
    rateInfo("128 Hz", 5),
    rateInfo("64 Hz", 6),
    rateInfo("32 Hz", 7),
    rateInfo("100 kHz", 80),
    rateInfo("90 kHz", 79),
    rateInfo("80 kHz", 78),
    rateInfo("70 kHz", 77),
    rateInfo("60 kHz", 76),
    rateInfo("50 kHz", 75),
    rateInfo("40 kHz", 74),
    rateInfo("30 kHz", 73),
    rateInfo("20 kHz", 72),
    rateInfo("10 kHz", 71),
    rateInfo("9 kHz", 70),
    rateInfo("8 kHz", 69),
    rateInfo("7 kHz", 68),
    rateInfo("6 kHz", 67),
    rateInfo("5 kHz", 66),
    rateInfo("4 kHz", 65),
    rateInfo("3 kHz", 64),
    rateInfo("2 kHz", 63),
    rateInfo("1 kHz", 62),
    rateInfo("3200 Hz", 49),
    rateInfo("1600 Hz", 48),
    rateInfo("800 Hz", 47),
    rateInfo("4096 Hz", 101),
    rateInfo("2048 Hz", 102),
    rateInfo("1024 Hz", 103),
    rateInfo("512 Hz", 104),
    rateInfo("256 Hz", 105),
    rateInfo("128 Hz", 106),
    rateInfo("64 Hz", 107),
    rateInfo("32 Hz", 108),
    rateInfo("16 Hz", 109),
    rateInfo("8 Hz", 110),
    rateInfo("4 Hz", 111),
    rateInfo("2 Hz", 112),
    rateInfo("1 Hz", 113),
    rateInfo("1 sample per 2 sec", 114),
    rateInfo("1 sample per 5 sec", 115),
    rateInfo("1 sample per 10 sec", 116),
    rateInfo("1 sample per 30 sec", 117),
    rateInfo("1 sample per 60 sec", 118),
    rateInfo("1 sample per 2 min", 119),
    rateInfo("1 sample per 5 min", 120),
    rateInfo("1 sample per 10 min", 121),
    rateInfo("1 sample per 30 min", 122),
    rateInfo("1 sample per 60 min", 123),
    rateInfo("1 sample per 24 hours", 127),
    rateInfo("104170 Hz", 60),
    rateInfo("78125 Hz", 58),
    rateInfo("62500 Hz", 57),
    rateInfo("25000 Hz", 56),
    rateInfo("12500 Hz", 55),
};

// Lists the same rates in the same order as SAMPLE_RATES_10KHZ, so the keys agree row by row. The
// codes differ for the last five: 512 Hz is 3 here and 104 there.
const std::array<SRateInfo, 15> RATE_TABLE_10KHZ = {
    rateInfo("10 kHz", 71), rateInfo("9 kHz", 70), rateInfo("8 kHz", 69), rateInfo("7 kHz", 68), rateInfo("6 kHz", 67),
    rateInfo("5 kHz", 66),  rateInfo("4 kHz", 65), rateInfo("3 kHz", 64), rateInfo("2 kHz", 63), rateInfo("1 kHz", 62),
    rateInfo("512 Hz", 3),  rateInfo("256 Hz", 4), rateInfo("128 Hz", 5), rateInfo("64 Hz", 6),  rateInfo("32 Hz", 7),
};

// A separate copy, taken during initialisation, so it too has to stay below its source.
const std::array<SRateInfo, 15> RATE_TABLE_10KHZ_2 = RATE_TABLE_10KHZ;

const std::array<SRateInfo, 8> RATE_TABLE_3200HZ = {
    rateInfo("3200 Hz", 49), rateInfo("1600 Hz", 48), rateInfo("800 Hz", 47), rateInfo("512 Hz", 3),
    rateInfo("256 Hz", 4),   rateInfo("128 Hz", 5),   rateInfo("64 Hz", 6),   rateInfo("32 Hz", 7),
};

// The value is the cutoff in Hz except in the first row: 100000 does not fit in 16 bits, so the
// largest value, 65535, stands for it.
const std::array<SWordChoice, 16> FILTER_CUTOFF_OPTIONS_100KHZ = {{
    {"100,000 Hz", 65535},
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
    {"1 Hz", 1},
}};

// Here each value equals its label, since 33000 still fits in an unsigned 16-bit number. It would
// not fit in a signed one.
const std::array<SWordChoice, 11> FILTER_CUTOFF_OPTIONS_33KHZ = {{
    {"33,000 Hz", 33000},
    {"20,000 Hz", 20000},
    {"10,000 Hz", 10000},
    {"5,000 Hz", 5000},
    {"2,000 Hz", 2000},
    {"1,000 Hz", 1000},
    {"500 Hz", 500},
    {"200 Hz", 200},
    {"100 Hz", 100},
    {"50 Hz", 50},
    {"26 Hz", 26},
}};

// The value 120 belongs to two rows with different rejection figures. A stored 120 can't tell them
// apart, and a search by value from the top finds the 80dB row.
const std::array<SWordChoice, 12> SETTLING_TIME_OPTIONS = {{
    {"4 ms (Fastest Settling)", 4},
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
    {"200 ms (Highest Resolution)", 200},
}};

// Differs from SETTLING_TIME_OPTIONS only in that the 32 ms label is not marked as the default,
// which is why it is written out and not copied.
const std::array<SWordChoice, 12> SETTLING_TIME_OPTIONS_2 = {{
    {"4 ms (Fastest Settling)", 4},
    {"8 ms", 8},
    {"16 ms", 16},
    {"32 ms", 32},
    {"40 ms", 40},
    {"48 ms", 50},
    {"60 ms", 60},
    {"101 ms (90dB [60Hz Rejection])", 101},
    {"120 ms (80dB [50Hz Rejection])", 120},
    {"120 ms (65dB [50+60Hz Rejection])", 120},
    {"160 ms (69dB [50+60Hz Rejection])", 160},
    {"200 ms (Highest Resolution)", 200},
}};

// The boot mode tables give a mode the same value wherever it appears, but list different subsets.
// Position and value differ: synchronized sampling is the third row here with value 6, ahead of
// sleep with 5. Convert through the row, not the list index.
const std::array<SByteChoice, 4> BOOT_MODE_OPTIONS_LDC_SYNC = {{
    {"Normal Boot Mode", 0},
    {"Low Duty Cycle on Startup", 1},
    {"Synchronized Sampling on Startup", 6},
    {"Sleep on Startup", 5},
}};

const std::array<SByteChoice, 6> BOOT_MODE_OPTIONS_STREAM = {{
    {"Normal Boot Mode", 0},
    {"Low Duty Cycle on Startup", 1},
    {"Stream on Startup", 2},
    {"High Speed Stream on Startup", 3},
    {"Datalog on Startup", 4},
    {"Sleep on Startup", 5},
}};

// Matches the stream table except that synchronized sampling is offered and high speed streaming
// is not.
const std::array<SByteChoice, 6> BOOT_MODE_OPTIONS_SYNC_STREAM = {{
    {"Normal Boot Mode", 0},
    {"Low Duty Cycle on Startup", 1},
    {"Synchronized Sampling on Startup", 6},
    {"Stream on Startup", 2},
    {"Datalog on Startup", 4},
    {"Sleep on Startup", 5},
}};

// Copied during initialisation, so BOOT_MODE_OPTIONS_LDC_SYNC has to be defined first.
const std::array<SByteChoice, 4> BOOT_MODE_OPTIONS_LDC_SYNC_2 = BOOT_MODE_OPTIONS_LDC_SYNC;

const std::array<SByteChoice, 3> BOOT_MODE_OPTIONS_SYNC = {{
    {"Normal Boot Mode", 0},
    {"Synchronized Sampling on Startup", 6},
    {"Sleep on Startup", 5},
}};

// The combined choice, 3, is the sum of the two single ones, 1 and 2.
const std::array<SByteChoice, 3> SAMPLING_ACTION_OPTIONS = {
    {{"Log only", 1}, {"Transmit only", 2}, {"Log and Transmit", 3}}};
const std::array<SByteChoice, 2> DATA_FORMAT_OPTIONS = {{{"Standard bits mode", 1}, {"Floating point mode", 2}}};
const std::array<SIntChoice, 2> CONTINUOUS_BURST_OPTIONS = {{{"Continuous", 0x7400}, {"Burst", 0xF600}}};

// Values count from 1, so each is one more than the row's index.
const std::array<SWordChoice, 16> CHANNEL_OPTIONS = {{
    {"Channel 1", 1},
    {"Channel 2", 2},
    {"Channel 3", 3},
    {"Channel 4", 4},
    {"Channel 5", 5},
    {"Channel 6", 6},
    {"Channel 7", 7},
    {"Channel 8", 8},
    {"Channel 9", 9},
    {"Channel 10", 10},
    {"Channel 11", 11},
    {"Channel 12", 12},
    {"Channel 13", 13},
    {"Channel 14", 14},
    {"Channel 15", 15},
    {"Channel 16", 16},
}};

const std::array<SWordChoice, 2> THRESHOLD_DIRECTION_OPTIONS = {{{"greater than (>)", 1}, {"less than (<)", 2}}};

// The ids are what GetMeterRegisters and FindMeterRegister switch on. A new category needs a row
// here, a register table and a case in both functions.
const std::array<SMeterCategory, 6> METER_CATEGORIES = {{
    {0, "Energy"},
    {1, "Power"},
    {2, "Voltage"},
    {3, "Current"},
    {4, "Demand"},
    {5, "Frequency"},
}};

// Each row names one quantity by its register in two blocks. In this table the two numbers are
// always 200 apart and both advance by 2, but that does not carry over to the other meter tables.
const std::array<SMeterRegister, 23> METER_ENERGY_REGISTERS = {{
    {1201, 1001, "Energy Sum"},
    {1203, 1003, "Energy Positive Sum"},
    {1205, 1005, "Total Net Energy"},
    {1207, 1007, "Total Positive Energy"},
    {1301, 1101, "Energy, Phase A"},
    {1303, 1103, "Energy, Phase B"},
    {1305, 1105, "Energy, Phase C"},
    {1307, 1107, "Positive Energy, Phase A"},
    {1309, 1109, "Positive Energy, Phase B"},
    {1311, 1111, "Positive Energy, Phase C"},
    {1313, 1113, "Negative Energy, Sum of Active Phases"},
    {1315, 1115, "Negative Energy, Sum of Active Phases, NR"},
    {1317, 1117, "Negative Energy, Phase A"},
    {1319, 1119, "Negative Energy, Phase B"},
    {1321, 1121, "Negative Energy, Phase C"},
    {1323, 1123, "Reactive Energy, Sum of Active Phases"},
    {1325, 1125, "Net Reactive Energy, Phase A"},
    {1327, 1127, "Net Reactive Energy, Phase B"},
    {1329, 1129, "Net Reactive Energy, Phase C"},
    {1331, 1131, "Apparent Energy, Sum of Active Phases"},
    {1333, 1133, "Apparent Energy, Phase A"},
    {1335, 1135, "Apparent Energy, Phase B"},
    {1337, 1137, "Apparent Energy, Phase C"},
}};

// The upper numbers advance by 1 where the lower ones advance by 2 within a run, so the distance
// between the blocks shrinks: 1210 pairs with 1011, 1350 with 1161. One can't be calculated from
// the other. The numbers also jump from 1212 to 1339, so a category is not one continuous range.
const std::array<SMeterRegister, 16> METER_POWER_REGISTERS = {{
    {1209, 1009, "Power Sum"},
    {1210, 1011, "Power, Phase A"},
    {1211, 1013, "Power, Phase B"},
    {1212, 1015, "Power, Phase C"},
    {1339, 1139, "Average Power Factor"},
    {1340, 1141, "Power Factor, Phase A"},
    {1341, 1143, "Power Factor, Phase B"},
    {1342, 1145, "Power Factor, Phase C"},
    {1343, 1147, "Reactive Power Sum"},
    {1344, 1149, "Reactive Power, Phase A"},
    {1345, 1151, "Reactive Power, Phase B"},
    {1346, 1153, "Reactive Power, Phase C"},
    {1347, 1155, "Apparent Power Sum"},
    {1348, 1157, "Apparent Power, Phase A"},
    {1349, 1159, "Apparent Power, Phase B"},
    {1350, 1161, "Apparent Power, Phase C"},
}};

// Fills part of the gap in the power registers, with 1213 to 1220 in the upper block; the
// frequency register 1221 follows directly.
const std::array<SMeterRegister, 8> METER_VOLTAGE_REGISTERS = {{
    {1213, 1017, "Average Line to Neutral Voltage"},
    {1214, 1019, "Voltage, Phase A"},
    {1215, 1021, "Voltage, Phase B"},
    {1216, 1023, "Voltage, Phase C"},
    {1217, 1025, "Average Line to Line Voltage"},
    {1218, 1027, "Voltage, Phase A to B"},
    {1219, 1029, "Voltage, Phase B to C"},
    {1220, 1031, "Voltage, Phase A to C"},
}};

const std::array<SMeterRegister, 3> METER_CURRENT_REGISTERS = {{
    {1351, 1163, "Current, Phase A"},
    {1352, 1165, "Current, Phase B"},
    {1353, 1167, "Current, Phase C"},
}};

const std::array<SMeterRegister, 7> METER_DEMAND_REGISTERS = {{
    {1354, 1169, "Real Power Demand Average"},
    {1355, 1171, "Min Demand"},
    {1356, 1173, "Max Demand"},
    {1357, 1175, "Apparent Power Demand"},
    {1358, 1177, "Demand, Phase A"},
    {1359, 1179, "Demand, Phase B"},
    {1360, 1181, "Demand, Phase C"},
}};

const std::array<SMeterRegister, 1> METER_FREQUENCY_REGISTERS = {{{1221, 1033, "Frequency"}}};

// The value is a selector from 0 to 3, not the averaging time in seconds.
const std::array<SWordChoice, 4> AVERAGING_OPTIONS = {{
    {"1 second (Fastest)", 0},
    {"5 seconds (Fast [Default])", 1},
    {"20 seconds (Medium)", 2},
    {"60 seconds (Slow)", 3},
}};

// Here the value is the angle in degrees itself, unlike the selectors in AVERAGING_OPTIONS.
const std::array<SWordChoice, 5> PHASE_ANGLE_OPTIONS = {{
    {"0° (Single-phase)", 0},
    {"60° (Three-phase grounded delta)", 60},
    {"90° (Four-wire delta)", 90},
    {"120° (Three-phase [Default])", 120},
    {"180° (Single-phase Three-wire)", 180},
}};

// Returns the rows as a vector of its own, so the caller may sort or change it without touching
// the shared table. Use FindMeterRegister when a single row is enough.
std::vector<SMeterRegister> GetMeterRegisters(int category)
{
    // The tables have different lengths and so different types; a generic lambda handles them all
    // and gives the switch one return type.
    auto copy = [](const auto& table) { return std::vector<SMeterRegister>(table.begin(), table.end()); };
    switch (category)
    {
    case 0:
        return copy(METER_ENERGY_REGISTERS);
    case 1:
        return copy(METER_POWER_REGISTERS);
    case 2:
        return copy(METER_VOLTAGE_REGISTERS);
    case 3:
        return copy(METER_CURRENT_REGISTERS);
    case 4:
        return copy(METER_DEMAND_REGISTERS);
    case 5:
        return copy(METER_FREQUENCY_REGISTERS);
    default:
        return {};
    }
}

namespace
{

// Scans one table for a number in either column. The upper and lower blocks do not overlap, so a
// number can't match one row by its upper register and another by its lower: in the power table
// both 1210 and 1011 lead to "Power, Phase A".
template <std::size_t N>
const SMeterRegister* findIn(const std::array<SMeterRegister, N>& table, uint16_t registerNumber)
{
    // Iterating by reference matters, because the address of the row is returned; with a copy it
    // would point at a local that is gone after the loop.
    for (const SMeterRegister& row : table)
    {
        if (row.upperBlockRegister == registerNumber || row.lowerBlockRegister == registerNumber)
            return &row;
    }
    return nullptr;
}

} // namespace

// Searches only the given category: 1213 is found under category 2, but category 1 gives null. The
// pointer refers to a row of the constant table, so the caller must not free it, and it stays
// usable as long as the tables exist.
const SMeterRegister* FindMeterRegister(int category, uint16_t registerNumber)
{
    switch (category)
    {
    case 0:
        return findIn(METER_ENERGY_REGISTERS, registerNumber);
    case 1:
        return findIn(METER_POWER_REGISTERS, registerNumber);
    case 2:
        return findIn(METER_VOLTAGE_REGISTERS, registerNumber);
    case 3:
        return findIn(METER_CURRENT_REGISTERS, registerNumber);
    case 4:
        return findIn(METER_DEMAND_REGISTERS, registerNumber);
    case 5:
        return findIn(METER_FREQUENCY_REGISTERS, registerNumber);
    default:
        return nullptr;
    }
}

// Ordered from the widest range to the narrowest while the values climb from 5 to 255. The steps
// are uneven, so a value can't be interpolated from a range.
const std::array<SIntChoice, 10> BRIDGE_GAIN_OPTIONS = {{
    {"±70 mV [21]", 5},
    {"±50 mV [30]", 76},
    {"±20 mV [75]", 184},
    {"±10 mV [147]", 219},
    {"±5 mV [291]", 237},
    {"±2.5 mV [569]", 246},
    {"±1 mV [1214]", 251},
    {"±600 µV [2222]", 253},
    {"±350 µV [3799]", 254},
    {"±100 µV [13074]", 255},
}};

// Appends the bridge ranges when the model's gain class is the input range class and otherwise
// leaves the vector as it was. Existing entries are kept, so a caller that reuses a vector must
// clear it first or the rows pile up.
void GetModelBridgeRanges(NodeModelType type, std::vector<SIntChoice>& ranges)
{
    if (GetHardwareGainClass(type) == GAIN_CLASS_INPUT_RANGES)
        ranges.insert(ranges.end(), BRIDGE_GAIN_OPTIONS.begin(), BRIDGE_GAIN_OPTIONS.end());
}

// The row order is the row index of both thermocouple range tables below, so all three must change
// together. Each row has 21 bytes, exactly the 20 characters of the longest name plus its
// terminator.
const char THERMOCOUPLE_TYPE_NAMES[10][21] = {
    "Uncompensated (NONE)", "K", "J", "R", "S", "T", "E", "B", "N", "Polynomial",
};

// Type K is row 1, so with gain 5 the index is 1 * 8 + 5 = 13, "-210 to 880 °C". The blank cells
// hold positions: removing one still compiles but shifts the ranges after it to the wrong type and
// gain.
const std::array<std::string, 80> THERMOCOUPLE_RANGE_MATRIX = {
    // columns 0..7; only the gains 4, 5 and 7 have a range
    "",
    "",
    "",
    "",
    "+/- 73.1 mV",
    "+/- 36.6 mV",
    "",
    "+/- 9.14 mV",
    "",
    "",
    "",
    "",
    "-210 to 1372 °C",
    "-210 to 880 °C",
    "",
    "-210 to 225 °C",
    "",
    "",
    "",
    "",
    "-200 to 760 °C",
    "-200 to 655 °C",
    "",
    "-200 to 170 °C",
    "",
    "",
    "",
    "",
    "-50 to 1664 °C",
    "-50 to 1664 °C",
    "",
    "-50 to 890 °C",
    "",
    "",
    "",
    "",
    "-50 to 1664 °C",
    "-50 to 1664 °C",
    "",
    "-50 to 960 °C",
    "",
    "",
    "",
    "",
    "-200 to 400 °C",
    "-200 to 400 °C",
    "",
    "-200 to 195 °C",
    "",
    "",
    "",
    "",
    "-200 to 1000 °C",
    "-200 to 480 °C",
    "",
    "-200 to 140 °C",
    "",
    "",
    "",
    "",
    "250 to 1820 °C",
    "250 to 1820 °C",
    "",
    "250 to 1410 °C",
    "",
    "",
    "",
    "",
    "-200 to 1300 °C",
    "-200 to 1000 °C",
    "",
    "-200 to 290 °C",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
};

// The matrix without its unused columns, and with the others reversed: columns 0, 1 and 2
// correspond to gains 7, 5 and 4. For type K, column 1 is index 1 * 3 + 1 = 4, the same text as
// index 13 of the matrix. A range changed in one table has to be changed in the other.
const std::array<std::string, 30> THERMOCOUPLE_RANGE_LIST = {
    "+/- 9.14 mV",
    "+/- 36.6 mV",
    "+/- 73.1 mV", //
    "-210 to 225 °C",
    "-210 to 880 °C",
    "-210 to 1372 °C", //
    "-200 to 170 °C",
    "-200 to 655 °C",
    "-200 to 760 °C", //
    "-50 to 890 °C",
    "-50 to 1664 °C",
    "-50 to 1664 °C", //
    "-50 to 960 °C",
    "-50 to 1664 °C",
    "-50 to 1664 °C", //
    "-200 to 195 °C",
    "-200 to 400 °C",
    "-200 to 400 °C", //
    "-200 to 140 °C",
    "-200 to 480 °C",
    "-200 to 1000 °C", //
    "250 to 1410 °C",
    "250 to 1820 °C",
    "250 to 1820 °C", //
    "-200 to 290 °C",
    "-200 to 1000 °C",
    "-200 to 1300 °C", //
    "",
    "",
    "", //
};

// The values are the same numbers as the filled gain columns of THERMOCOUPLE_RANGE_MATRIX, in the
// column order of THERMOCOUPLE_RANGE_LIST. For type K, 7 leads to matrix index 15 and position 0
// to list index 3, both "-210 to 225 °C". Reordering these rows would break that agreement.
const std::array<SWordChoice, 3> BANDWIDTH_OPTIONS = {{{"Narrow", 7}, {"Standard", 5}, {"Wide", 4}}};
