/*
 * Checks the per-type lookups of the node model tables against literal expected values, so a
 * changed table row fails with the type number in the message. Model types act as plain integers:
 * 1 to 60 are known, and neighbours such as 0, 61 and -1 exercise the fallback results. The number
 * tests are round trips, from a type to its family and option or its legacy number and back to the
 * same type. kTypesWithFamily divides the models between those two numbering schemes, and several
 * tests depend on that division. The gain tests follow a requested gain to an amplifier code and
 * back, including the clamping to the range of the type.
 */
#include "tables/NodeModelTables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <vector>

namespace
{

// One expected name. Names repeat across types, as Estrel does for 24, 30 and 41, so a row is
// identified by its type number and not by its name.
struct NameCase
{
    NodeModelType type;
    const char* name;
    bool takesSuffix;
};

// Every type with its plain name and whether it takes the radio-variant suffix.
const std::vector<NameCase> kNames = {
    {1, "Axiel 2G", false},
    {2, "Axiel 10G", false},
    {3, "Fennic", true},
    {4, "Cobrin", true},
    {5, "Ulvin-T", true},
    {6, "Ulvin-A", true},
    {7, "Ulvin-D", true},
    {8, "Morva 1CH", false},
    {9, "Morva OEM", false},
    {10, "Morva 2CH", false},
    {11, "Morva", true},
    {12, "Axiel 2G", true},
    {13, "Axiel 10G", true},
    {14, "Morva OEM", true},
    {15, "Solvi", true},
    {16, "Nuvel", false},
    {17, "Morva OEM", true},
    {18, "Morva OEM PG", true},
    {19, "Desmor", true},
    {20, "Wendal", false},
    {21, "Morva MIL", false},
    {22, "Morva-RGD", true},
    {23, "Quorin 6CH", true},
    {24, "Estrel", true},
    {25, "Tivra", true},
    {26, "Tivra2", true},
    {27, "Morva-Hermetic", true},
    {28, "Morva 8CH", true},
    {29, "Axiel2 2G-Internal", true},
    {30, "Estrel", true},
    {31, "Quorin 6CH IP67", true},
    {32, "Quorin 6CH IP67", true},
    {33, "Axiel2 Cust-Internal", true},
    {34, "Axiel2 10G-Internal", true},
    {35, "Axiel2 Cust-External", true},
    {36, "Axiel2 2G-External", true},
    {37, "Axiel2 10G-External", true},
    {38, "Axiel-RGD 10G", true},
    {39, "Axiel-PG-16", true},
    {40, "Axiel-PG-200", true},
    {41, "Estrel", false},
    {42, "Quorin 6CH", false},
    {43, "Quorin OEM", false},
    {44, "Quorin 1CH", false},
    {45, "Quorin 1CH", true},
    {46, "Quorin 3CH", true},
    {47, "Pardo-Mini", true},
    {48, "Zantor", true},
    {49, "Solvi", false},
    {50, "Jorvel", true},
    {51, "Yelvo", false},
    {52, "Ivrel MIL", false},
    {53, "Lunet-EH", true},
    {54, "Lunet", false},
    {55, "Pardo", false},
    {56, "Pardo-Pro", true},
    {57, "Omber", false},
    {58, "Ravik", false},
    {59, "Gorlan", false},
    {60, "Brevon-3600", true},
};

TEST(NodeModelTables, NamesWithAndWithoutRadioVariantSuffix)
{
    for (const NameCase& c : kNames)
    {
        SCOPED_TRACE(c.type);
        const std::string plain = c.name;
        // Type 14 has shorter radio letters than the other types that take a suffix. With both
        // flags set type 3 becomes "Fennic (ZQWJ)", with the second flag alone "Fennic (QWJ)".
        const std::string lossless = c.type == 14 ? " (ZJ)" : " (ZQWJ)";
        const std::string standard = c.type == 14 ? " (J)" : " (QWJ)";
        EXPECT_EQ(GetModelName(c.type, false, false), plain);
        // The first flag only chooses between the two suffixes. Without the second flag no suffix
        // is added, whatever the type.
        EXPECT_EQ(GetModelName(c.type, true, false), plain);
        EXPECT_EQ(GetModelName(c.type, true, true), c.takesSuffix ? plain + lossless : plain);
        EXPECT_EQ(GetModelName(c.type, false, true), c.takesSuffix ? plain + standard : plain);
    }
}

TEST(NodeModelTables, NamesOfUnknownTypes)
{
    // 0 and 61 lie just outside the known range, while -1 and 1000 would be out of bounds if the
    // type were used as an index unchecked. The flags must not add a suffix to "Unknown" either.
    for (NodeModelType type : {0, 61, -1, 1000})
    {
        EXPECT_EQ(GetModelName(type, false, false), "Unknown") << type;
        EXPECT_EQ(GetModelName(type, true, true), "Unknown") << type;
    }
}

TEST(NodeModelTables, NamedExamples)
{
    EXPECT_EQ(GetModelName(45, true, true), "Quorin 1CH (ZQWJ)");
    EXPECT_EQ(GetModelName(14, false, true), "Morva OEM (J)");
    EXPECT_EQ(GetModelName(16, true, true), "Nuvel");
}

// The lookup compares the full name including the suffix, and the lowest matching type wins.
// "Axiel 2G" belongs to types 1 and 12 and gives 1, but "Axiel 2G (QWJ)" gives 12, because type 1
// takes no suffix. Case and trailing spaces count, and 0 means that nothing matched. "Lunet (QWJ)"
// gives 0 for the same reason: type 54 never carries a suffix.
TEST(NodeModelTables, FindModelTypeTakesTheFirstTypeWithThatName)
{
    const std::vector<std::pair<std::string, NodeModelType>> cases = {
        {"Axiel 2G", 1},       {"Axiel 2G (QWJ)", 12}, {"Axiel 2G (ZQWJ)", 12},  {"Morva OEM", 9},
        {"Morva OEM (J)", 14}, {"Morva OEM (ZJ)", 14}, {"Morva OEM (QWJ)", 17},  {"Estrel", 24},
        {"Estrel (ZQWJ)", 24}, {"Quorin 1CH", 44},     {"Quorin 1CH (QWJ)", 45}, {"Brevon-3600 (ZQWJ)", 60},
        {"Lunet (QWJ)", 0},    {"axiel 2G", 0},        {"Axiel 2G ", 0},         {"", 0},
    };
    for (const auto& [name, type] : cases)
        EXPECT_EQ(FindModelType(name), type) << name;
}

TEST(NodeModelTables, ConverterClass)
{
    // Types whose full scale is 65535, which is 2^16 - 1. The loop runs from 0 to 62, so unknown
    // types are covered too and must land in the 12-bit default at the end.
    const std::set<NodeModelType> sixteenBit = {22, 25, 26, 28, 29, 30, 33, 34, 35, 36, 37, 39, 40, 53, 54};
    for (NodeModelType type = 0; type <= 62; ++type)
    {
        SCOPED_TRACE(type);
        const SModelConverter converter = GetModelConverter(type);
        if (sixteenBit.count(type))
        {
            EXPECT_EQ(converter.adcMax, 65535);
            EXPECT_EQ(converter.adcBits, 16);
        }
        else if (type == 50)
        {
            // 0x7FFFFF is 8388607, or 2^23 - 1, which agrees with the 23 bits expected below.
            EXPECT_EQ(converter.adcMax, 0x7FFFFF);
            EXPECT_EQ(converter.adcBits, 23);
        }
        else if (type == 51 || type == 52)
        {
            // For these two types the maximum does not follow from the bit count: 4095 is a 12-bit
            // full scale, yet adcBits is 16. Code that needs the maximum must read adcMax and not
            // compute it from adcBits.
            EXPECT_EQ(converter.adcMax, 4095);
            EXPECT_EQ(converter.adcBits, 16);
        }
        else
        {
            EXPECT_EQ(converter.adcMax, 4095);
            EXPECT_EQ(converter.adcBits, 12);
        }
    }
}

TEST(NodeModelTables, DefaultChannelMask)
{
    // Together the lists name each type from 1 to 60 once, so a new type needs an entry here. The
    // last row also holds 0, 61 and -1: an unknown type gets the full mask 0xFF, whereas an empty
    // mask is a real answer for 51 and 52.
    const std::vector<std::pair<uint16_t, std::vector<NodeModelType>>> cases = {
        {0x0F, {1, 2, 12, 13, 20, 27, 29, 33, 34, 35, 36, 37, 38, 49, 57}},
        {0x0D, {8, 9, 11, 14, 18, 19}},
        {0x0C, {15}},
        {0x05, {17}},
        {0x03, {10, 59}},
        {0x07, {39, 40}},
        {0x09, {50}},
        {0x7F, {23, 31, 32, 42, 43}},
        {0x41, {44}},
        {0xC1, {45, 48}},
        {0xC7, {46, 47}},
        {0xF1, {53, 54}},
        {0x00, {51, 52}},
        {0xFF, {0, 3, 4, 5, 6, 7, 16, 21, 22, 24, 25, 26, 28, 30, 41, 55, 56, 58, 60, 61, -1}},
    };
    for (const auto& [mask, types] : cases)
    {
        for (NodeModelType type : types)
            EXPECT_EQ(GetDefaultChannelMask(type), mask) << type;
    }
}

TEST(NodeModelTables, GroupConfigClass)
{
    // Class 0 is the result for types without a group class and for the unknown types 0 and 61.
    // Its list is a sample, while the lists above it name the types expected in classes 1 to 6.
    const std::vector<std::pair<int, std::vector<NodeModelType>>> cases = {
        {1, {53, 54}},
        {2, {23, 31, 32, 42, 43, 46, 47, 55, 56}},
        {3, {44, 45, 48}},
        {4, {39, 40, 50}},
        {5, {30}},
        {6, {29, 33, 34, 35, 36, 37}},
        {0, {0, 1, 14, 28, 38, 41, 49, 57, 60, 61}},
    };
    for (const auto& [groupClass, types] : cases)
    {
        for (NodeModelType type : types)
            EXPECT_EQ(GetGroupConfigClass(type), groupClass) << type;
    }
}

// Collects the labels in table order, so the comparisons below check the order of the options as
// well as their text.
std::vector<std::string> labelsOf(NodeModelType type)
{
    std::vector<std::string> labels;
    for (const SModelOption& option : GetModelOptions(type))
        labels.push_back(option.label);
    return labels;
}

TEST(NodeModelTables, ModelOptionLabels)
{
    using Labels = std::vector<std::string>;
    EXPECT_EQ(labelsOf(4), (Labels{"3Y-208", "3D-240", "3Y-400", "3D-400", "3Y-480", "3D-480", "3Y-600"}));
    EXPECT_EQ(labelsOf(26), (Labels{"BETA"}));
    EXPECT_EQ(labelsOf(27), (Labels{"2600 belt assembly", "2700 belt assembly", "2800 belt assembly"}));
    // These types, together with 4, 26 and 27 above, are exactly the members of kTypesWithFamily.
    // A model numbered by family therefore always has a real option to combine with it.
    for (NodeModelType type : {11, 12, 13, 14, 15, 17, 18, 19, 22, 23, 25, 29, 30, 31, 32,
                               33, 34, 35, 36, 37, 38, 39, 40, 45, 46, 47, 48, 50, 60})
        EXPECT_EQ(labelsOf(type), (Labels{"Standard"})) << type;
    for (NodeModelType type : {0, 1, 2, 3, 5, 16, 20, 21, 24, 28, 41, 44, 49, 53, 56, 59, 61})
    {
        const auto options = GetModelOptions(type);
        // A model without options still returns one placeholder entry, not an empty list. The
        // assertion stops the test before options[0] could read past the end. The placeholder
        // 0xFFFF cannot pass for a real option, since those stay below 10000.
        ASSERT_EQ(options.size(), 1u) << type;
        EXPECT_EQ(options[0].label, "Not Available") << type;
        EXPECT_EQ(options[0].option, 0xFFFF) << type;
    }
}

// Types numbered by family and option. The remaining types from 1 to 60 have a legacy number
// instead, so moving a type between the two schemes means changing this set along with the tables.
const std::set<NodeModelType> kTypesWithFamily = {4,  11, 12, 13, 14, 15, 17, 18, 19, 22, 23, 25, 26, 27, 29, 30,
                                                  31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 45, 46, 47, 48, 50, 60};

TEST(NodeModelTables, FamilyNumbersExistExactlyForTheTwoPartModels)
{
    EXPECT_EQ(GetModelFamily(0), 0);
    std::set<uint16_t> families;
    for (NodeModelType type = 1; type <= 60; ++type)
    {
        SCOPED_TRACE(type);
        const uint16_t family = GetModelFamily(type);
        if (kTypesWithFamily.count(type))
        {
            // Four digits, so family * 10000 + option stays apart from legacy numbers.
            EXPECT_GE(family, 1000);
            // Packed in decimal, the smallest family gives 1000 * 10000 = 10000000, far above the
            // largest legacy number 9999. The largest pair, 9999 and 9999, gives 99999999, which
            // still fits in 32 bits.
            EXPECT_LE(family, 9999);
            // insert() reports false in its second member when the value is already present, so a
            // family shared by two types fails here. Decoding relies on this, as the family has to
            // lead to one type.
            EXPECT_TRUE(families.insert(family).second) << "family shared: " << family;
        }
        else
        {
            // Family 1 marks a known model without a family of its own, and 0 marks an unknown
            // type, as the checks before and after the loop show.
            EXPECT_EQ(family, 1);
        }
    }
    EXPECT_EQ(GetModelFamily(61), 0);
}

TEST(NodeModelTables, EveryTwoPartModelDecodesBackToItsType)
{
    for (NodeModelType type : kTypesWithFamily)
    {
        const uint16_t family = GetModelFamily(type);
        for (const SModelOption& option : GetModelOptions(type))
        {
            SCOPED_TRACE(std::to_string(type) + " " + option.label);
            // An option of 10000 or more would carry into the family digits of family * 10000 +
            // option and make two models collide.
            EXPECT_LT(option.option, 10000);
            EXPECT_EQ(FindModelTypeByOption(family, option.option), type);
            // The packed number holds the family in the upper 16 bits and the option in the lower
            // 16. Widening the family first keeps the shift in unsigned 32-bit arithmetic.
            const SFamilyModelDecoding decoded = DecodeModelFamily((uint32_t{family} << 16) | option.option);
            EXPECT_TRUE(decoded.familyInRange);
            EXPECT_EQ(decoded.type, type);
        }
    }
}

TEST(NodeModelTables, EveryLegacyNumberDecodesBackToItsType)
{
    std::set<uint16_t> numbers;
    for (NodeModelType type = 1; type <= 60; ++type)
    {
        SCOPED_TRACE(type);
        const uint16_t legacy = GetLegacyModelNumber(type);
        if (kTypesWithFamily.count(type))
        {
            // Models with a family report legacy number 0, so there is nothing to decode and the
            // uniqueness check below must not see the repeated zeros.
            EXPECT_EQ(legacy, 0);
            continue;
        }
        // Every model without a two-part number is known by a four-digit legacy number.
        EXPECT_GE(legacy, 1000);
        EXPECT_LE(legacy, 9999);
        EXPECT_TRUE(numbers.insert(legacy).second);
        EXPECT_EQ(FindModelTypeByLegacyNumber(legacy), type);
        // Sub-number 0 is enough for each of these types, including 41, whose number is the shared
        // one, because only sub-number 9 changes its meaning.
        const SLegacyModelDecoding decoded = DecodeLegacyModelNumber(legacy, 0);
        EXPECT_TRUE(decoded.known);
        EXPECT_EQ(decoded.type, type);
        EXPECT_EQ(decoded.storedLegacy, legacy);
    }
    EXPECT_EQ(GetLegacyModelNumber(0), 0);
    // Many types report legacy number 0, so a bare table search for 0 could return one of the
    // family models. The lookup has to answer 0, the unknown type.
    EXPECT_EQ(FindModelTypeByLegacyNumber(0), 0);
}

// One legacy number stands for two models. Sub-number 9 selects type 42, and the other values
// tried fall back to 41. In the first case storedLegacy is the own number of type 42 and not the
// shared one, so the stored number later identifies the model without the sub-number.
TEST(NodeModelTables, SharedLegacyNumberDecodesBySubNumber)
{
    struct Case
    {
        uint16_t subNumber;
        NodeModelType type;
        uint16_t stored;
    };
    const std::vector<Case> cases = {
        {9, 42, GetLegacyModelNumber(42)},
        {0, 41, kSharedLegacyModelNumber},
        {8, 41, kSharedLegacyModelNumber},
        {0xFFFF, 41, kSharedLegacyModelNumber},
    };
    // If both numbers were equal, the expected stored values would be the same in all four rows
    // and could not show which one was returned.
    ASSERT_NE(GetLegacyModelNumber(42), kSharedLegacyModelNumber);
    EXPECT_EQ(GetLegacyModelNumber(41), kSharedLegacyModelNumber);
    for (const Case& c : cases)
    {
        const SLegacyModelDecoding decoded = DecodeLegacyModelNumber(kSharedLegacyModelNumber, c.subNumber);
        EXPECT_TRUE(decoded.known) << c.subNumber;
        EXPECT_EQ(decoded.type, c.type) << c.subNumber;
        EXPECT_EQ(decoded.storedLegacy, c.stored) << c.subNumber;
    }
    // Sub-number 9 means nothing to any other number.
    const SLegacyModelDecoding other = DecodeLegacyModelNumber(GetLegacyModelNumber(44), 9);
    EXPECT_EQ(other.type, 44);
}

TEST(NodeModelTables, UnknownNumbersDecodeToNothing)
{
    for (uint16_t legacy : {uint16_t{0}, uint16_t{1}, uint16_t{9999}, uint16_t{0xAAAA}, uint16_t{0xFFFF}})
        EXPECT_FALSE(DecodeLegacyModelNumber(legacy, 0).known) << legacy;

    // Starting from opposite extremes lets the loop find the real lowest and highest family, so
    // the range checks below need no literals and keep working when a family is added at either
    // end.
    uint16_t lowest = 0xFFFF;
    uint16_t highest = 0;
    for (NodeModelType type : kTypesWithFamily)
    {
        lowest = std::min(lowest, GetModelFamily(type));
        highest = std::max(highest, GetModelFamily(type));
    }
    // One step beyond either end must be refused. Families start at 1000, so subtracting 1 cannot
    // go below zero.
    EXPECT_FALSE(DecodeModelFamily(uint32_t(lowest - 1) << 16).familyInRange);
    EXPECT_FALSE(DecodeModelFamily(uint32_t(highest + 1) << 16).familyInRange);
    EXPECT_FALSE(DecodeModelFamily(0xAAAAAAAAu).familyInRange);
    EXPECT_FALSE(DecodeModelFamily(0xFFFFFFFFu).familyInRange);
    // A known family with an option it does not list.
    const SFamilyModelDecoding unlisted = DecodeModelFamily((uint32_t{GetModelFamily(4)} << 16) | 9999);
    // familyInRange speaks for the family alone. Callers must also check the type, which is 0 when
    // the option is not listed.
    EXPECT_TRUE(unlisted.familyInRange);
    EXPECT_EQ(unlisted.type, 0);
    EXPECT_EQ(FindModelTypeByOption(GetModelFamily(4), 9999), 0);
    // Families are not interchangeable: the Cobrin's options under the Morva's family.
    EXPECT_EQ(FindModelTypeByOption(GetModelFamily(11), GetModelOptions(4)[0].option), 0);
}

// The family and option are packed as upper and lower 16 bits unless both are 0, both 0xAAAA or
// both 0xFFFF; then the legacy number is used. A mixed pair counts as real: family 0 with option 5
// gives 5, and family 1 with option 0 gives 0x10000. 7001 and 100 give 7001 * 65536 + 100 =
// 458817636.
TEST(NodeModelTables, ComposeModelNumber)
{
    struct Case
    {
        uint16_t legacy, family, option;
        uint32_t expected;
    };
    const std::vector<Case> cases = {
        {2101, 7001, 100, (7001u << 16) | 100},
        {2101, 0, 0, 2101},
        {2101, 0xAAAA, 0xAAAA, 2101},
        {2101, 0xFFFF, 0xFFFF, 2101},
        {2101, 0xAAAA, 0xFFFF, 0xAAAAFFFFu},
        {2101, 0, 5, 5},
        {2101, 1, 0, 0x10000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ComposeModelNumber(c.legacy, c.family, c.option), c.expected) << c.family << " " << c.option;
}

TEST(NodeModelTables, ChannelCount)
{
    // The count is independent of the default mask: types 53 and 54 share the mask 0xF1 but have 4
    // channels and 1. Unknown types get 8, in line with their full mask.
    const std::vector<std::pair<int, std::vector<NodeModelType>>> cases = {
        {4, {1,  2,  5,  6,  7,  8,  9,  11, 12, 13, 14, 15, 17, 18, 19,
             20, 27, 29, 33, 34, 35, 36, 37, 38, 39, 40, 49, 50, 53, 57}},
        {2, {10, 59}},
        {1, {54}},
        {0, {51, 52}},
        {8, {0, 3, 4, 16, 21, 22, 23, 24, 25, 26, 28, 30, 31, 32, 41, 42, 48, 55, 56, 58, 60, 61}},
    };
    for (const auto& [count, types] : cases)
    {
        for (NodeModelType type : types)
            EXPECT_EQ(GetModelChannelCount(type), count) << type;
    }
}

TEST(NodeModelTables, ChannelKindPerChannel)
{
    // Kinds of channels 1 to 8.
    using Kinds = std::array<int, 8>;
    // The kinds are not trimmed to the channel count. Type 10 has 2 channels but kinds for eight
    // positions, so a caller has to limit the channel itself.
    const std::vector<std::pair<Kinds, std::vector<NodeModelType>>> cases = {
        {{5, 5, 5, 4, 0, 0, 0, 0}, {1, 2, 12, 13, 29, 33, 34, 35, 36, 37, 38, 39, 40}},
        {{1, 2, 4, 3, 0, 0, 0, 0}, {8, 9, 11, 14, 17, 18, 19, 20, 27}},
        {{1, 4, 4, 3, 5, 5, 5, 4}, {10}},
        {{1, 2, 4, 3, 5, 5, 5, 4}, {15, 49}},
        {{1, 1, 1, 0, 5, 5, 5, 4}, {16, 25, 26}},
        {{1, 1, 1, 1, 5, 5, 5, 4}, {21, 22}},
        {{4, 4, 4, 4, 4, 4, 4, 4}, {23, 31, 32, 42, 43, 44, 45, 46, 47, 48, 55, 56}},
        {{1, 1, 1, 1, 3, 3, 3, 4}, {24, 30, 41}},
        {{1, 1, 1, 1, 1, 1, 1, 1}, {28, 54, 57}},
        {{5, 5, 5, 4, 5, 5, 5, 4}, {50}},
        {{5, 5, 4, 3, 5, 5, 5, 4}, {53}},
        {{1, 3, 6, 4, 5, 5, 5, 0}, {58}},
        {{1, 4, 4, 4, 4, 4, 4, 4}, {59}},
        {{0, 0, 0, 0, 0, 0, 0, 0}, {0, 3, 4, 5, 6, 7, 51, 52, 60, 61}},
    };
    for (const auto& [kinds, types] : cases)
    {
        for (NodeModelType type : types)
        {
            for (int channel = 0; channel < 8; ++channel)
                EXPECT_EQ(GetChannelKind(type, channel), kinds[channel]) << type << " channel " << channel;
            // Channels are counted from 0, so 8 is the first index past the end. Both out-of-range
            // directions give kind 0.
            EXPECT_EQ(GetChannelKind(type, 8), 0) << type;
            EXPECT_EQ(GetChannelKind(type, -1), 0) << type;
        }
    }
}

TEST(NodeModelTables, ChannelKindPictures)
{
    // Kinds 0 and 6 have no picture of their own and share the one of kind 1.
    const std::vector<std::pair<int, std::string>> cases = {
        {0, "BridgeOverview.png"}, {1, "BridgeOverview.png"}, {2, "BatteryOverview.png"}, {3, "VoltOverview.png"},
        {4, "TempOverview.png"},   {5, "AccelOverview.png"},  {6, "BridgeOverview.png"},
    };
    for (const auto& [kind, picture] : cases)
        EXPECT_EQ(GetChannelKindPicture(kind), picture) << kind;
}

TEST(NodeModelTables, HardwareGainClassAndRange)
{
    struct Case
    {
        std::vector<NodeModelType> types;
        int gainClass;
        int low, high;
    };
    const std::vector<Case> cases = {
        {{8, 11, 15, 49}, 1, 104, 1800},
        {{9, 14, 17, 18, 19, 20, 27}, 2, 20, 2560},
        {{10, 41, 58, 59}, 1, 210, 4844},
        {{16, 25, 26, 28}, 1, 129, 1629},
        {{22}, 1, 31, 595},
        {{24, 30}, 3, 21, 13074},
        {{53, 54}, 1, 30, 2360},
        {{0, 1, 21, 23, 50, 57, 60, 61}, 0, 0, 0},
    };
    for (const Case& c : cases)
    {
        for (NodeModelType type : c.types)
        {
            // The -1 start values prove that the call writes both outputs even for gain class 0,
            // where they have to become 0.
            int low = -1;
            int high = -1;
            GetHardwareGainRange(type, &low, &high);
            EXPECT_EQ(GetHardwareGainClass(type), c.gainClass) << type;
            EXPECT_EQ(low, c.low) << type;
            EXPECT_EQ(high, c.high) << type;
        }
    }
}

TEST(NodeModelTables, HardwareGainToCodeAndBack)
{
    struct Case
    {
        NodeModelType type;
        double gain;
        int code;
        int gainOfCode; // what the node really uses
    };
    // Type 10 follows gain = 10 + 1.02e6 / (5151 - 20 * code). A gain of 1000 needs code 206.03,
    // rounded to 206, and that code gives 999.3, reported as 999. Type 9 doubles per step: code 5
    // is 20 * 32 = 640. Types in gain class 0 give 0 for both.
    const std::vector<Case> cases = {
        {8, 500, 69, 503},       {8, 5000, 248, 1800}, // clamped to 1800; code 248 gives 1803, clamped again
        {8, 1, 14, 104},         {9, 640, 5, 640},     {9, 5000, 7, 2560},  {9, 1, 0, 20},
        {10, 1000, 206, 999},    {16, 1000, 148, 999}, {22, 300, 122, 300}, {24, 147, 219, 147},
        {30, 13074, 255, 13074}, {24, 148, 0, 21}, // not a step of the amplifier
        {53, 1000, 248, 1055},   {54, 10, 0, 30},  // clamped up to 30
        {50, 1000, 0, 0},        {0, 1000, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.type) + " gain " + std::to_string(c.gain));
        EXPECT_EQ(HardwareGainToCode(c.type, c.gain), c.code);
        EXPECT_EQ(HardwareCodeToGain(c.type, c.code), c.gainOfCode);
        // The nearest gain is the round trip through the code, so a user sees the gain the node
        // will apply and not the one requested.
        EXPECT_EQ(NearestHardwareGain(c.type, c.gain), c.gainOfCode);
    }
}

TEST(NodeModelTables, SteppedGainTableOfTypes24And30)
{
    // The same gains and codes appear in the labels and values of BRIDGE_GAIN_OPTIONS, so the two
    // tables have to change together.
    const std::vector<std::pair<int, int>> steps = {{21, 5},    {30, 76},    {75, 184},   {147, 219},  {291, 237},
                                                    {569, 246}, {1214, 251}, {2222, 253}, {3799, 254}, {13074, 255}};
    for (NodeModelType type : {24, 30})
    {
        for (const auto& [gain, code] : steps)
        {
            EXPECT_EQ(HardwareGainToCode(type, gain), code) << type << " " << gain;
            EXPECT_EQ(HardwareCodeToGain(type, code), gain) << type << " " << code;
        }
        // A code outside the table gives no gain, which the range lifts to its lowest.
        EXPECT_EQ(HardwareCodeToGain(type, 220), 21);
    }
}

TEST(NodeModelTables, CodeToGainAtTheEndsOfTheCodeRange)
{
    struct Case
    {
        NodeModelType type;
        int code;
        int gain;
    };
    // A raw formula result outside the range of GetHardwareGainRange is replaced by the nearer
    // limit, so code 0 gives the low limit and code 255 the high one.
    const std::vector<Case> cases = {
        {10, 0, 210},    // 10 + 1.02e6 / 5151 = 208.02, below the range
        {10, 255, 4844}, // 10 - 1.02e6 / (5100 - 5151) = 20010, above it
        {16, 0, 129},    {16, 255, 1629}, {22, 0, 31}, {22, 255, 595}, {53, 255, 2360},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HardwareCodeToGain(c.type, c.code), c.gain) << c.type << " code " << c.code;
}

} // namespace

TEST(NodeModelTables, StreamingDatalogDownloadAndTemperatureLoggersByType)
{
    // A type missing from this set is expected to stream and to log data, and that includes the
    // unknown types at both ends of the loop. The bound kLastNodeModelType + 1 follows the tables
    // when a type is added.
    const std::set<NodeModelType> withoutStreaming = {3, 4, 26, 50, 51, 52};
    const std::set<NodeModelType> temperatureLoggers = {42, 43, 44, 55};
    for (NodeModelType type = 0; type <= kLastNodeModelType + 1; ++type)
    {
        SCOPED_TRACE(type);
        const bool streams = !withoutStreaming.count(type);
        EXPECT_EQ(streams, ModelHas(type, MODEL_STREAMING));
        EXPECT_EQ(streams, ModelHas(type, MODEL_DATALOGGING));
        EXPECT_EQ(temperatureLoggers.count(type) == 1, IsTemperatureLogger(type));
    }
}

TEST(NodeModelTables, StreamGraphRefusalAndImpliedArchVersionByType)
{
    const std::set<NodeModelType> refusedByStreamGraph = {51, 52};
    for (NodeModelType type = 0; type <= kLastNodeModelType + 1; ++type)
    {
        SCOPED_TRACE(type);
        EXPECT_EQ(refusedByStreamGraph.count(type) == 1, RefusesStreamGraph(type));
        // Only type 45 combined with the value 34 implies version 1. The neighbouring value 35 and
        // the value 0 must give 0 for type 45 as well.
        EXPECT_EQ(type == 45 ? 1 : 0, ImpliedArchVersion(type, 34));
        EXPECT_EQ(0, ImpliedArchVersion(type, 0));
        EXPECT_EQ(0, ImpliedArchVersion(type, 35));
    }
}
