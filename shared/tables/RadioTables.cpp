/*
 * Keeps fixed tables that translate between list ids, stored codes and display names. An id is a
 * row's position in its table, and row 0 is the "Invalid" entry to which failed lookups fall back.
 * The Find functions scan for a code and hand the matching position to the Get functions, which
 * build the record. The channel functions use no table and only check the range before formatting.
 */
#include "tables/RadioTables.h"

#include <array>
#include <cstdio>

namespace
{

struct Entry
{
    const char* name;
    uint16_t code;
};

constexpr std::array<Entry, 2> kBands = {{{"Invalid", 0}, {"CC2420 2.4 GHz Band", 31}}};

constexpr std::array<Entry, 6> kMicrocontrollers = {{
    {"Invalid", 0},
    {"18F452, 20 MHz", 31},
    {"18F4620, 20 MHz", 32},
    {"18F46K20, 40 MHz", 33},
    {"18F67K90, 40 MHz", 34},
    {"EFM32WG990F256, 48Mhz", 35},
}};

} // namespace

SRadioBand GetRadioBand(int id)
{
    if (id < 1 || id >= static_cast<int>(kBands.size()))
        id = 0;
    return {id, kBands[id].name, kBands[id].code};
}

SRadioBand FindRadioBand(uint16_t code)
{
    for (int id = 0; id < static_cast<int>(kBands.size()); ++id)
    {
        if (kBands[id].code == code)
            return GetRadioBand(id);
    }
    // An unknown code yields the record with code 0; the code looked for is not kept in it.
    return GetRadioBand(0);
}

void BuildRadioBandList(std::vector<SRadioBand>& bands)
{
    bands.clear();
    for (int id = 1; id < static_cast<int>(kBands.size()); ++id)
        bands.push_back(GetRadioBand(id));
}

std::string FormatRadioChannel(int channel)
{
    return IsRadioChannel(channel) ? std::to_string(channel) : "Unknown";
}

std::string FormatRadioChannelFrequency(int channel)
{
    if (!IsRadioChannel(channel))
        return "Unknown";
    // Whole megahertz, so the text needs no floating point and no locale.
    const int megahertz = 2405 + 5 * (channel - kFirstRadioChannel);
    char text[32];
    // Channel 15 gives 2405 + 5 * 4 = 2425, split into 2425 / 1000 = 2 and 2425 % 1000 = 425.
    std::snprintf(text, sizeof text, "%d (%d.%03d Ghz)", channel, megahertz / 1000, megahertz % 1000);
    return text;
}

SMicrocontroller GetMicrocontroller(int id)
{
    if (id < 1 || id >= static_cast<int>(kMicrocontrollers.size()))
        id = 0;
    return {id, kMicrocontrollers[id].name, kMicrocontrollers[id].code};
}

SMicrocontroller FindMicrocontroller(uint16_t code)
{
    for (int id = 0; id < static_cast<int>(kMicrocontrollers.size()); ++id)
    {
        if (kMicrocontrollers[id].code == code)
            return GetMicrocontroller(id);
    }
    return GetMicrocontroller(0);
}
