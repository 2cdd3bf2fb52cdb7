/*
 * Pins down the tables that sort numbered node model types into families and describe them. The
 * family lists, the lookup from type to family and the set of legacy types state the same facts
 * from different sides, so a new type has to be entered in each that concerns it. Other tests
 * cover the channels a type has, its radio and its descriptive texts. Types outside the known
 * range are included, because each function has its own answer for them.
 */
#include "tables/ModelFamilies.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace
{

struct FamilyCase
{
    int family;
    const char* name;
    std::vector<NodeModelType> current;
    std::vector<NodeModelType> legacy;
};

// The order inside each list counts, because vectors are compared element by element: {56, 47} is
// expected as it stands, not sorted.
const std::vector<FamilyCase> kFamilies = {
    {1, "Solvi", {15}, {49}},
    {2, "Ravik", {}, {58}},
    {3, "Nuvel", {}, {16}},
    {4, "Pardo", {56, 47}, {55}},
    {5, "Axiel", {12, 13, 38, 39, 40}, {1, 2}},
    {6, "Axiel2", {33, 29, 34, 35, 36, 37}, {}},
    {7, "Lunet", {}, {53, 54}},
    {8, "Jorvel", {50}, {}},
    {9, "Gorlan", {}, {59}},
    {10, "Fennic", {3}, {}},
    {11, "Omber", {}, {57}},
    {12, "Wendal", {}, {20}},
    {13, "Zantor", {48}, {}},
    {14, "Morva", {28, 14, 11, 17, 18, 22, 27, 19}, {8, 9, 10, 21}},
    {15, "Tivra", {25, 26}, {}},
    {16, "Ulvin", {5, 6, 7}, {}},
    {17, "Ivrel", {}, {52}},
    {18, "Quorin", {45, 23, 46, 31, 32}, {42, 44, 43}},
    {19, "Brevon", {60}, {}},
    {20, "Yelvo", {}, {51}},
    {21, "Estrel", {30}, {24, 41}},
    {22, "Cobrin", {4}, {}},
};

TEST(ModelFamilies, NamesAndModelLists)
{
    for (const FamilyCase& c : kFamilies)
    {
        SCOPED_TRACE(c.family);
        EXPECT_EQ(GetModelFamilyName(c.family), c.name);
        EXPECT_EQ(GetCurrentFamilyModels(c.family), c.current);
        EXPECT_EQ(GetLegacyFamilyModels(c.family), c.legacy);
    }
    // Numbers on both sides of the families 1 to 22 give a fallback name and empty lists, not an
    // error.
    for (int family : {0, 23, -1, 100})
    {
        EXPECT_EQ(GetModelFamilyName(family), "Other") << family;
        EXPECT_TRUE(GetCurrentFamilyModels(family).empty()) << family;
        EXPECT_TRUE(GetLegacyFamilyModels(family).empty()) << family;
    }
}

TEST(ModelFamilies, FamilyIndexOfEachType)
{
    // The reverse of the family lists, with current and legacy types together: family 4 has {56,
    // 47} and {55} there and {47, 55, 56} here. Types without a family give 0.
    const std::vector<std::pair<int, std::vector<NodeModelType>>> cases = {
        {5, {1, 2, 12, 13, 38, 39, 40}},
        {10, {3}},
        {22, {4}},
        {16, {5, 6, 7}},
        {14, {8, 9, 10, 11, 14, 17, 18, 19, 21, 22, 27, 28}},
        {1, {15, 49}},
        {3, {16}},
        {12, {20}},
        {18, {23, 31, 32, 42, 43, 44, 45, 46}},
        {21, {24, 30, 41}},
        {15, {25, 26}},
        {6, {29, 33, 34, 35, 36, 37}},
        {4, {47, 55, 56}},
        {13, {48}},
        {8, {50}},
        {20, {51}},
        {17, {52}},
        {7, {53, 54}},
        {11, {57}},
        {2, {58}},
        {9, {59}},
        {19, {60}},
        {0, {0, 61, -1}},
    };
    for (const auto& [family, types] : cases)
    {
        for (NodeModelType type : types)
            EXPECT_EQ(GetModelFamilyIndex(type), family) << type;
    }
}

TEST(ModelFamilies, LegacyModelTypes)
{
    // Has the same members as the legacy lists of all the families above, so a type moved between
    // current and legacy changes both places.
    const std::set<NodeModelType> legacy = {1,  2,  8,  9,  10, 16, 20, 21, 24, 41, 42,
                                            43, 44, 49, 51, 52, 53, 54, 55, 57, 58, 59};
    // Runs one step past each end of the known types, 0 to 60, so that unknown numbers are shown
    // to be not legacy.
    for (NodeModelType type = -1; type <= 61; ++type)
        EXPECT_EQ(IsLegacyModelType(type), legacy.count(type) == 1) << type;
}

TEST(ModelFamilies, ModelHasChannel)
{
    struct Case
    {
        NodeModelType type;
        std::vector<int> channels; // channels 1..16 that exist
    };
    // The hex notes are masks in which bit n - 1 stands for channel n: 0x0C has bits 2 and 3 set,
    // hence channels 3 and 4. Types 0 and 61 have no model of their own and get channels 1 to 8,
    // whereas type 51 has none.
    const std::vector<Case> cases = {
        {15, {3, 4}},          // 0x0C
        {17, {1, 3}},          // 0x05
        {45, {1, 7, 8}},       // 0xC1
        {53, {1, 5, 6, 7, 8}}, // 0xF1
        {51, {}},              // 0x00
        {61, {1, 2, 3, 4, 5, 6, 7, 8}},
        {0, {1, 2, 3, 4, 5, 6, 7, 8}},
    };
    for (const Case& c : cases)
    {
        // Goes past both ends of the channels 1 to 16: 0 and 17 must give false, also for types
        // that get the default channels.
        for (int channel = 0; channel <= 17; ++channel)
        {
            const bool exists = std::find(c.channels.begin(), c.channels.end(), channel) != c.channels.end();
            EXPECT_EQ(ModelHasChannel(c.type, channel), exists) << c.type << " channel " << channel;
        }
    }
}

TEST(ModelFamilies, Descriptions)
{
    // Some types add a radio, a resolution or other details to the family name and some give the
    // name alone: 24 and 41 are of one family but only 24 has additions. Type 0 is described as
    // unknown, although its family name is "Other".
    const std::vector<std::pair<NodeModelType, std::string>> cases = {
        {24, "Estrel (ZQWJ) [12-bit]"},
        {32, "Quorin 6CH IP67 (ZQWJ) + RH"},
        {31, "Quorin 6CH IP67 (ZQWJ)"},
        {14, "Morva OEM (ZJ)"},
        {41, "Estrel"},
        {16, "Nuvel"},
        {0, "Unknown"},
    };
    for (const auto& [type, text] : cases)
        EXPECT_EQ(GetModelDescription(type), text) << type;
}

TEST(ModelFamilies, ExtendedRangeModels)
{
    // Not simply the types that are not legacy: 24 and 53 are legacy and still listed, while 14 is
    // current and missing.
    const std::set<NodeModelType> extended = {3,  4,  5,  6,  7,  11, 12, 13, 15, 17, 18, 19, 22,
                                              23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35,
                                              36, 37, 38, 39, 40, 45, 46, 47, 48, 50, 53, 56};
    for (NodeModelType type = -1; type <= 61; ++type)
        EXPECT_EQ(IsExtendedRangeModel(type), extended.count(type) == 1) << type;
}

TEST(ModelFamilies, RadioAndCapabilityTexts)
{
    struct Case
    {
        NodeModelType type;
        bool lossless;
        const char* radio;
        const char* capability;
    };
    // The lossless flag changes the first letter of the radio text and puts "Lossless" before the
    // other capabilities. Type 14 lacks the extended range, so that part is left out. Types 2, 16
    // and 61 give empty texts whereas type 0 gives "Unknown", so callers have to expect both.
    const std::vector<Case> cases = {
        {45, false, "yQWJ", "Extended Range, Synchronized"},
        {45, true, "ZQWJ", "Lossless, Extended Range, Synchronized"},
        {3, true, "ZQWJ", "Lossless, Extended Range, Synchronized"},
        {14, true, "ZJ", "Lossless, Synchronized"},
        {14, false, "yJ", "Synchronized"},
        {2, true, "", ""},
        {16, false, "", ""},
        {61, true, "", ""},
        {0, true, "Unknown", "Unknown"},
        {0, false, "Unknown", "Unknown"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(GetNodeRadioText(c.type, c.lossless), c.radio) << c.type << " " << c.lossless;
        EXPECT_EQ(GetNodeCapabilityText(c.type, c.lossless), c.capability) << c.type << " " << c.lossless;
    }
}

} // namespace
