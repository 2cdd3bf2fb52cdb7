/*
 * Groups model types into named families and builds the texts that describe a model. The family
 * questions search one table whose row position is the family index, with row 0 standing for no
 * family. The channel, name and radio texts are put together from the lookups of the model tables.
 */
#include "tables/ModelFamilies.h"

#include <algorithm>
#include <array>

namespace
{

struct FamilyRow
{
    const char* name;
    std::vector<NodeModelType> current;
    std::vector<NodeModelType> legacy;
};

const std::array<FamilyRow, kLastModelFamilyIndex + 1>& families()
{
    // Built on the first call and kept for the rest of the program, so the returned reference
    // stays valid. The order of the rows is the family index: inserting one renumbers the families
    // after it.
    static const std::array<FamilyRow, kLastModelFamilyIndex + 1> rows = {{
        {"Other", {}, {}},
        {"Solvi", {15}, {49}},
        {"Ravik", {}, {58}},
        {"Nuvel", {}, {16}},
        {"Pardo", {56, 47}, {55}},
        {"Axiel", {12, 13, 38, 39, 40}, {1, 2}},
        {"Axiel2", {33, 29, 34, 35, 36, 37}, {}},
        {"Lunet", {}, {53, 54}},
        {"Jorvel", {50}, {}},
        {"Gorlan", {}, {59}},
        {"Fennic", {3}, {}},
        {"Omber", {}, {57}},
        {"Wendal", {}, {20}},
        {"Zantor", {48}, {}},
        {"Morva", {28, 14, 11, 17, 18, 22, 27, 19}, {8, 9, 10, 21}},
        {"Tivra", {25, 26}, {}},
        {"Ulvin", {5, 6, 7}, {}},
        {"Ivrel", {}, {52}},
        {"Quorin", {45, 23, 46, 31, 32}, {42, 44, 43}},
        {"Brevon", {60}, {}},
        {"Yelvo", {}, {51}},
        {"Estrel", {30}, {24, 41}},
        {"Cobrin", {4}, {}},
    }};
    return rows;
}

bool validFamily(int family)
{
    // Index 0 is refused too, so "Other" has a name but no model lists.
    return family >= 1 && family <= kLastModelFamilyIndex;
}

} // namespace

std::string GetModelFamilyName(int family)
{
    return validFamily(family) ? families()[family].name : "Other";
}

int GetModelFamilyIndex(NodeModelType type)
{
    // Starts at 1 because row 0 lists no types. Type 41 is found among the legacy types of row 21.
    for (int family = 1; family <= kLastModelFamilyIndex; ++family)
    {
        const FamilyRow& row = families()[family];
        if (std::find(row.current.begin(), row.current.end(), type) != row.current.end() ||
            std::find(row.legacy.begin(), row.legacy.end(), type) != row.legacy.end())
            return family;
    }
    return 0;
}

std::vector<NodeModelType> GetCurrentFamilyModels(int family)
{
    return validFamily(family) ? families()[family].current : std::vector<NodeModelType>{};
}

std::vector<NodeModelType> GetLegacyFamilyModels(int family)
{
    return validFamily(family) ? families()[family].legacy : std::vector<NodeModelType>{};
}

bool IsLegacyModelType(NodeModelType type)
{
    for (int family = 1; family <= kLastModelFamilyIndex; ++family)
    {
        const auto& legacy = families()[family].legacy;
        if (std::find(legacy.begin(), legacy.end(), type) != legacy.end())
            return true;
    }
    return false;
}

bool ModelHasChannel(NodeModelType type, int channel)
{
    // Keeps the shift below between 0 and 15. With the mask 0x0C of type 15, channels 3 and 4 are
    // present.
    if (channel < 1 || channel > 16)
        return false;
    return (GetDefaultChannelMask(type) >> (channel - 1)) & 1;
}

std::string GetModelDescription(NodeModelType type)
{
    // A null listed name means that the lossless name with its variant suffix serves, such as
    // "Tivra (ZQWJ)" for type 25.
    if (const char* listed = GetModelListedName(type))
        return listed;
    return GetModelName(type, true, true);
}

bool IsExtendedRangeModel(NodeModelType type)
{
    return GetRadioReach(type) == RADIO_EXTENDED;
}

std::string GetNodeRadioText(NodeModelType type, bool lossless)
{
    if (type == 0)
        return "Unknown";
    // A model with plain radio has no variant to show, so the text is empty rather than "Unknown".
    if (GetRadioReach(type) == RADIO_PLAIN)
        return "";
    return (lossless ? "Z" : "y") + std::string(GetRadioVariant(type));
}

std::string GetNodeCapabilityText(NodeModelType type, bool lossless)
{
    if (type == 0)
        return "Unknown";
    std::string text;
    switch (GetRadioReach(type))
    {
    case RADIO_EXTENDED:
        text = "Extended Range, Synchronized";
        break;
    case RADIO_SYNCHRONIZED:
        text = "Synchronized";
        break;
    case RADIO_PLAIN:
        // Returns at once so that "Lossless, " is not put before an empty text.
        return "";
    }
    return lossless ? "Lossless, " + text : text;
}
