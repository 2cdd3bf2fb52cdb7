/*
 * Checks the model tables in both directions: an index gives a name, a part number and the numbers
 * a model is written with, and those numbers have to lead back to the index. A model is looked up
 * by a legacy number or by a pair of family and option. Index 0 means unknown, and index 4 is a
 * gap inside the range that gives the same name.
 */
#include "tables/BasestationModelTables.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace
{

TEST(BasestationModelTables, NamesByIndex)
{
    // The list goes one past the last model and below zero: indexes outside the table give the
    // unknown name.
    const std::vector<std::pair<int, std::string>> cases = {
        {0, "Unknown"},
        {1, "USB 2.4 Ghz"},
        {2, "Serial 2.4 Ghz"},
        {3, "Analog 2.4 Ghz"},
        {4, "Unknown"},
        {5, "ZUPH-Base-101   Analog"},
        {6, "ZUPH-Base-102   RS-232"},
        {7, "ZUPH-Base-103   RS-422/485"},
        {8, "ZUPH-Base-104   USB"},
        {9, "ZUPH-Base-105   Ethernet"},
        {10, "ZUPH-1000"},
        {11, "ZUPH-1500"},
        {12, "ZUPH-2000"},
        {13, "Unknown"},
        {-1, "Unknown"},
    };
    for (const auto& [index, name] : cases)
        EXPECT_EQ(GetBasestationModelName(index), name) << index;
}

TEST(BasestationModelTables, EveryListedModelIsFoundFromTheNumbersItIsWrittenWith)
{
    std::set<std::string> partNumbers;
    for (int index = 1; index <= 12; ++index)
    {
        if (index == 4)
            continue;
        SCOPED_TRACE(index);
        const uint16_t legacy = GetBasestationLegacyModelNumber(index);
        const uint16_t family = GetBasestationModelFamily(index);
        const uint16_t option = GetBasestationModelOption(index);
        // Each model is known by at least one kind of number.
        EXPECT_TRUE(legacy != 0 || family > 1);
        if (legacy != 0)
        {
            // Legacy numbers stay below the values that the firmware packages read as two-part numbers.
            EXPECT_LE(legacy, 10000);
            // Starts at a value that is no index, so a lookup that leaves it untouched fails.
            int found = -1;
            GetBasestationModelIndex(legacy, &found);
            EXPECT_EQ(found, index);
        }
        // Families 0 and 1 count as having no two-part number, so the pair lookup is tried only
        // above them.
        if (family > 1)
        {
            EXPECT_LE(family, 9999);
            EXPECT_LE(option, 9999);
            int found = -1;
            GetBasestationModelIndexByFamily(family, option, &found);
            EXPECT_EQ(found, index);
        }
        const std::string part = GetBasestationPartNumber(index);
        // insert reports false for a part number seen before, so no two models may share one.
        EXPECT_TRUE(partNumbers.insert(part).second) << part;
        EXPECT_EQ(GetBasestationModelNameWithNumber(index), "(" + part + ") " + GetBasestationModelName(index));
    }
}

TEST(BasestationModelTables, UnknownNumbersGiveIndexZero)
{
    for (uint16_t legacy : {uint16_t{0}, uint16_t{1}, uint16_t{0xAAAA}, uint16_t{0xFFFF}})
    {
        int found = -1;
        GetBasestationModelIndex(legacy, &found);
        EXPECT_EQ(found, 0) << legacy;
    }
    // The last pair joins the family of model 5 with an option it is not listed with: the family
    // alone must not match.
    const std::vector<std::pair<uint16_t, uint16_t>> pairs = {
        {0, 0}, {1, 0xFFFF}, {0xFFFF, 0xFFFF}, {0xAAAA, 0xAAAA}, {GetBasestationModelFamily(5), 9999}};
    for (const auto& [family, option] : pairs)
    {
        int found = -1;
        GetBasestationModelIndexByFamily(family, option, &found);
        EXPECT_EQ(found, 0) << family << "-" << option;
    }
    EXPECT_EQ(GetBasestationLegacyModelNumber(4), 0);
    EXPECT_EQ(GetBasestationModelFamily(4), 0);
    // The unknown name comes without a number in brackets before it.
    EXPECT_EQ(GetBasestationModelNameWithNumber(4), "Unknown");
    EXPECT_EQ(GetBasestationPartNumber(0), "Unknown");
}

} // namespace
