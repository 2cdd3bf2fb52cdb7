/*
 * Translates the numbers of a base station into the index of its row in one constant table, and
 * reads names, numbers and traits back by that index. The two searches give 0 for an unknown
 * number, and the getters answer index 0 with fallback values, so a failed search can be passed
 * straight on to them. Row 4 is kept from the searches and the identity getters by listed, but its
 * traits can still be read.
 */
#include "tables/BasestationModelTables.h"

#include <array>

namespace
{

// A row's position in kBasestations is its model index, so rows can't be reordered, and a new one
// goes at the end together with a higher kLastBasestationModelIndex.
struct BasestationRow
{
    const char* name;
    const char* partNumber;
    uint16_t legacyNumber; // 0: none
    uint16_t family;       // 1: no two-part number
    uint16_t option;
    SBasestationTraits traits{};
};

// The 2.4 GHz base stations carry a legacy number only; the ZUPH base
// stations and aggregators a two-part number, and older builds of most of them
// a legacy number too (kMoreLegacyNumbers).
// clang-format off
constexpr std::array<BasestationRow, kLastBasestationModelIndex + 1> kBasestations = {{
    {"Unknown", "Unknown", 0, 0, 0},
    {"USB 2.4 Ghz", "2201", 2201, 1, 0xFFFF},
    {"Serial 2.4 Ghz", "2202", 2202, 1, 0xFFFF},
    {"Analog 2.4 Ghz", "2203", 2203, 1, 0xFFFF},
    {"Unknown", "Unknown", 0, 0, 0, {.alwaysEchoes = true}},
    {"ZUPH-Base-101   Analog", "6316-0101", 0, 6316, 101,
     {.beaconMode = 6, .analogOutputs = true, .alwaysEchoes = true}},
    {"ZUPH-Base-102   RS-232", "6316-0102", 0, 6316, 102, {.beaconMode = 6, .baudRateWord = true}},
    {"ZUPH-Base-103   RS-422/485", "6316-0103", 0, 6316, 103, {.beaconMode = 6, .alwaysEchoes = true}},
    {"ZUPH-Base-104   USB", "6316-0104", 0, 6316, 104, {.beaconMode = 6, .alwaysEchoes = true}},
    {"ZUPH-Base-105   Ethernet", "6316-0105", 0, 6316, 105, {.alwaysEchoes = true}},
    {"ZUPH-1000", "6317-1000", 0, 6317, 1000, {.beaconMode = 5, .alwaysEchoes = true}},
    {"ZUPH-1500", "6317-1500", 0, 6317, 1500, {.beaconMode = 7, .alwaysEchoes = true}},
    {"ZUPH-2000", "6317-2000", 0, 6317, 2000, {.beaconMode = 7, .alwaysEchoes = true}},
}};

// Legacy numbers beside a row's own, which are the ones written to a base station: numbers that earlier builds
// of the same models carried and still report.
struct LegacyAlias
{
    uint16_t number;
    int index;
};
constexpr LegacyAlias kMoreLegacyNumbers[] = {
    {2211, 1}, {2212, 2}, {2301, 5}, {2302, 6}, {2303, 7}, {2304, 8},
    {2314, 8}, {2305, 9}, {2310, 10}, {2311, 10}, {2320, 12},
};
// clang-format on

bool listed(int index)
{
    return index >= 1 && index <= kLastBasestationModelIndex && index != 4;
}

} // namespace

void GetBasestationModelIndex(uint16_t legacyModelNumber, int* index)
{
    int found = 0;
    for (int i = 1; i <= kLastBasestationModelIndex && found == 0; ++i)
    {
        // Rows 5 to 12 hold 0 for no legacy number; without the test against 0, a
        // legacyModelNumber of 0 would find row 5.
        if (listed(i) && kBasestations[i].legacyNumber != 0 && kBasestations[i].legacyNumber == legacyModelNumber)
            found = i;
    }
    // Aliases count only when no row matched. 2314 is in no row and gives 8, whose own legacy
    // number is 0, so GetBasestationLegacyModelNumber doesn't lead back to 2314.
    for (const LegacyAlias& alias : kMoreLegacyNumbers)
        if (found == 0 && legacyModelNumber != 0 && alias.number == legacyModelNumber)
            found = alias.index;
    if (index)
        *index = found;
}

void GetBasestationModelIndexByFamily(uint16_t family, uint16_t option, int* index)
{
    int found = 0;
    for (int i = 1; i <= kLastBasestationModelIndex && found == 0; ++i)
    {
        // Family 1 marks rows without a two-part number, so the pair 1 and 0xFFFF gives 0 and not
        // row 1. The pair 6317 and 1500 gives 11.
        if (listed(i) && kBasestations[i].family > 1 && kBasestations[i].family == family &&
            kBasestations[i].option == option)
            found = i;
    }
    if (index)
        *index = found;
}

std::string GetBasestationModelName(int index)
{
    return listed(index) ? kBasestations[index].name : "Unknown";
}

std::string GetBasestationModelNameWithNumber(int index)
{
    if (!listed(index))
        return "Unknown";
    // Index 1 gives "(2201) USB 2.4 Ghz".
    return std::string("(") + kBasestations[index].partNumber + ") " + kBasestations[index].name;
}

std::string GetBasestationPartNumber(int index)
{
    return listed(index) ? kBasestations[index].partNumber : "Unknown";
}

uint16_t GetBasestationLegacyModelNumber(int index)
{
    return listed(index) ? kBasestations[index].legacyNumber : 0;
}

uint16_t GetBasestationModelFamily(int index)
{
    return listed(index) ? kBasestations[index].family : 0;
}

uint16_t GetBasestationModelOption(int index)
{
    return listed(index) ? kBasestations[index].option : 0;
}

SBasestationTraits GetBasestationTraits(int index)
{
    // Checks the range alone and not listed, so index 4 keeps its alwaysEchoes; an index outside
    // the table gives the default traits.
    if (index < 0 || index > kLastBasestationModelIndex)
        return {};
    return kBasestations[static_cast<size_t>(index)].traits;
}
