#include <gtest/gtest.h>

#include <string>

#include "model/CNode.h"
#include "sampled/SessionFileText.h"
#include "tables/OptionTables.h"

using namespace halvane;

TEST(SessionFileText, MasterColumnRateTakesTheListOfTheNodesModel)
{
    struct Case
    {
        int modelType;
        int firmwareMajor;
        std::uint8_t code;
        std::string rate;
    };
    const Case cases[] = {
        {30, 6, 71, SAMPLE_RATES_10KHZ[0].key},  // the 10 kHz list's own code
        {39, 6, 49, SAMPLE_RATES_3200HZ[0].key}, // the 3200 Hz list's own code
        {40, 6, 47, SAMPLE_RATES_3200HZ[2].key},
        {8, 6, 71, "unknown"},                    // an ordinary node does not know the 10 kHz code
        {8, 6, 49, "unknown"},                    // nor the 3200 Hz one
        {8, 6, 251, SAMPLE_RATES_500HZ[0].key},   // older firmware: the 500 Hz list
        {30, 8, 104, SAMPLE_RATES_4096HZ[3].key}, // newer firmware: the 4096 Hz list has the last word
    };
    for (const Case& c : cases)
    {
        CNode node(1, nullptr, nullptr, TreeItemId{1});
        node.m_modelType = c.modelType;
        node.SetFirmwareVersion(c.firmwareMajor, 0);
        EXPECT_EQ(MasterColumnRate(node, c.code), c.rate) << "model " << c.modelType << " code " << int(c.code);
    }
}

TEST(SessionFileText, ModelNameTakesTheRadioVariantOfTheNodesFirmware)
{
    struct Case
    {
        int modelType;
        int major, minor;
        std::string line;
    };
    const Case cases[] = {
        {45, 8, 0, "ModelName,Quorin 1CH (ZQWJ)\r\n"}, // lossless from 8.0
        {45, 7, 29, "ModelName,Quorin 1CH (QWJ)\r\n"},
        {45, 0, 0, "ModelName,Quorin 1CH\r\n"}, // firmware not read yet: no variant
        {14, 7, 0, "ModelName,Morva OEM (J)\r\n"},
        {14, 8, 1, "ModelName,Morva OEM (ZJ)\r\n"},
        {16, 8, 0, "ModelName,Nuvel\r\n"}, // a model without variants
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.line);
        CNode node(3, nullptr, nullptr, TreeItemId{1});
        node.m_modelType = c.modelType;
        node.m_legacyModelNumber = 1234;
        node.SetFirmwareVersion(c.major, c.minor);
        node.RefreshFeatureSet();
        SSampleSweep sweep;
        SampledSweepRecord record;
        record.rateText = "32 Hz";
        UnitTexts units;
        const std::string header = NodeFileHeader(node, {&sweep, &record, {}}, CsvSymbols{}, units);
        EXPECT_NE(std::string::npos, header.find(c.line)) << header;
    }
}
