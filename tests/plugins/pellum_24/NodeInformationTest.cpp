// What the node information command makes of the node's words, and the node's status text.
#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "NodeInformation.h"
#include "model/CNode.h"
#include "model/FeatureSet.h"

namespace
{
// A float as a node keeps it in two EEPROM words: its bytes from the lowest up, high byte of each word first.
void putFloat(pellum::NodePage0& page, int location, float value)
{
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    // For 1.0f the bits are 0x3F800000, so the bytes from the lowest up are 00 00 80 3F and the
    // two words become 0x0000 and 0x803F. The page is indexed by word, hence the location divided
    // by 2.
    page[location / 2] = static_cast<std::uint16_t>(((bits & 0xFF) << 8) | ((bits >> 8) & 0xFF));
    page[location / 2 + 1] = static_cast<std::uint16_t>((((bits >> 16) & 0xFF) << 8) | ((bits >> 24) & 0xFF));
}

TEST(NodeMemory, PercentFullFromLogPointer)
{
    struct Case
    {
        std::uint16_t page, offset, size;
        int expected;
    };
    // Used half pages are 2 * page, plus one when the offset is 264 or more, taken as a percentage
    // of size. Page 2 with offset 100 gives 4 of 3, or 133. Page 1000 of size 1 would be 200000
    // and is held at 255, while the row of 0xFFFF words gives 131071 of 65535, just over 200.
    const Case cases[] = {
        {0, 263, 1000, 0}, // nothing written yet
        {0, 0, 0, 0},      // zero size shows 0
        {0, 264, 100, 1},  // the offset counts one half page from 264 on
        {3, 264, 70, 10},  // 7 half pages of 70
        {5, 0, 1000, 1},   // 1.0 exactly
        {2, 100, 3, 133},  // truncated toward zero
        {3, 264, 7, 100},  // full
        {1000, 0, 1, 255}, // a size word that does not fit stays within the byte
        {0xFFFF, 0xFFFF, 0xFFFF, 200},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pellum::MemoryPercentFull(c.page, c.offset, c.size), c.expected)
            << c.page << " " << c.offset << " " << c.size;
}

struct CalibrationCase
{
    // Also becomes the test's name suffix, so it may hold only letters, digits and underscores and
    // must differ from row to row.
    const char* name;
    int modelType;
    int firmwareMajor;
    // The high byte is the equation and the low byte the unit: 0x0407 is equation 4 with unit 7.
    std::uint16_t action; // written for every channel
    int equation;
    int unit;
    int lastUnit; // unit of the eighth channel
};

// GoogleTest finds this overload by argument lookup and prints the case's name instead of the
// bytes of the struct.
void PrintTo(const CalibrationCase& c, std::ostream* os)
{
    *os << c.name;
}

class NodeCalibrations : public ::testing::TestWithParam<CalibrationCase>
{
};

TEST_P(NodeCalibrations, FromTheCalibrationBlocks)
{
    const CalibrationCase& c = GetParam();
    CNode node(5, nullptr, nullptr, kNoTreeItem);
    node.m_modelType = c.modelType;
    node.SetFirmwareVersion(c.firmwareMajor, 0);
    // The feature set depends on model type and firmware, so it is refreshed after both are set
    // and before the calibrations are applied, which treat temperature nodes differently.
    node.RefreshFeatureSet();
    pellum::NodePage0 page{};
    for (int ch = 0; ch < 8; ++ch)
    {
        // A channel's block is ten bytes: the action word at 150 + 10 * ch, the slope two bytes on
        // and the offset six bytes on. Slope and offset differ from channel to channel, so a block
        // read for the wrong channel would show.
        page[(150 + 10 * ch) / 2] = c.action;
        putFloat(page, 152 + 10 * ch, 0.1f + ch);
        putFloat(page, 156 + 10 * ch, -2.25f * ch);
    }
    // Word 212 lies inside the seventh channel's slope.
    const std::uint16_t word212 = page[212 / 2];
    // The seventh channel's slope is at 152 + 60 = 212, so the word is part of 6.1 here. It must
    // not be 0, or a kept word could not be told from one left at 0.
    ASSERT_NE(word212, 0);
    pellum::ApplyChannelCalibrations(&node, page);
    for (int ch = 0; ch < 8; ++ch)
    {
        const SChannelCalibration& cal = node.m_channels.m_calibrations[ch];
        EXPECT_EQ(cal.equation, c.equation) << ch;
        EXPECT_EQ(cal.unit, ch == 7 ? c.lastUnit : c.unit) << ch;
        EXPECT_FLOAT_EQ(cal.slope, 0.1f + ch) << ch;
        EXPECT_FLOAT_EQ(cal.offset, -2.25f * ch) << ch;
    }
    // Word 212 is copied to the node for nodes with legacy temperature data and for types 55 and
    // 56. For the others m_word212 stays 0, although the page holds a value there.
    const bool keeps212 = node.GetFeatureSet()->UsesLegacyTemperatureData() || c.modelType == 55 || c.modelType == 56;
    EXPECT_EQ(node.m_word212, keeps212 ? word212 : 0);
    // Channels beyond the eighth are left alone.
    EXPECT_EQ(node.m_channels.m_calibrations[8].equation, 0);
}

// The unit follows the equation in the word, before a model forces its own. Type 55 with 0x0209
// ends with equation 4, yet has unit 4 because the word said equation 2. With legacy temperature
// data the word's unit 9 is kept instead and the eighth channel gets 32. Type 45 counts as such a
// node on firmware 7.0 but as an ordinary one on 8.0.
INSTANTIATE_TEST_SUITE_P(ActionWords, NodeCalibrations,
                         ::testing::Values(CalibrationCase{"polynomial_keeps_its_unit", 5, 8, 0x0407, 4, 7, 7},
                                           CalibrationCase{"equation_2_is_unit_4", 5, 8, 0x0209, 2, 4, 4},
                                           CalibrationCase{"equation_1_is_unit_3", 5, 8, 0x0109, 1, 3, 3},
                                           CalibrationCase{"other_equations_become_0", 5, 8, 0x0307, 0, 7, 7},
                                           CalibrationCase{"types_55_and_56_force_equation_4", 56, 8, 0x0307, 4, 7, 7},
                                           CalibrationCase{"type_55_with_equation_2", 55, 8, 0x0209, 4, 4, 4},
                                           CalibrationCase{"legacy_temperature_data", 42, 8, 0x0209, 4, 9, 32},
                                           CalibrationCase{"new_temperature_node_before_7_29", 45, 7, 0x0209, 4, 9, 32},
                                           CalibrationCase{"new_temperature_node_on_8", 45, 8, 0x0209, 2, 4, 4}),
                         [](const ::testing::TestParamInfo<CalibrationCase>& info) { return info.param.name; });

TEST(NodeIdentity, SerialFirmwareMicrocontrollerAndMemoryFromTheImage)
{
    struct Case
    {
        std::uint16_t msw, lsw, serialId;
        std::uint32_t serial;
    };
    // The two words make one serial, 0x0001 and 0x0002 giving 0x00010002. When both are 0, 0xAAAA
    // or 0xFFFF, the id from location 114 is used instead. A zero high word alone is valid: 0 and
    // 0x1234 give 0x1234. The ids differ by row, so a fallback can be recognised.
    const Case cases[] = {
        {0x0001, 0x0002, 77, 0x00010002}, {0, 0, 77, 77}, {0xAAAA, 0xAAAA, 78, 78}, {0xFFFF, 0xFFFF, 79, 79},
        {0x0000, 0x1234, 80, 0x1234},
    };
    for (const Case& c : cases)
    {
        CNode node(5, nullptr, nullptr, kNoTreeItem);
        node.m_modelType = 5;
        pellum::NodePage0 page{};
        page[20 / 2] = c.msw;
        page[22 / 2] = c.lsw;
        page[114 / 2] = c.serialId;
        // The major version is the high byte and the minor the low byte: 0x08 is 8 and 0x16 is 22.
        page[108 / 2] = 0x0816;
        // Index 0 is location 0 and index 1 is location 2. Page 3 with an offset of 300, beyond
        // 264, gives 7 half pages, which is 10% of 70.
        page[0] = 3;
        page[1] = 300;
        page[4 / 2] = 9;
        page[116 / 2] = 70;
        const pellum::SNodeMemoryUse memory = pellum::ApplyIdentity(&node, page);
        EXPECT_EQ(node.m_serialNumber, c.serial);
        EXPECT_EQ(node.GetFirmwareText(), "8.22");
        EXPECT_EQ(node.GetFeatureSet()->m_firmwareMajor, 8) << "the feature set follows the firmware";
        EXPECT_EQ(memory.percentFull, 10);
        EXPECT_EQ(memory.triggers, 9);
    }
}

TEST(NodeInformationLines, MemoryLinesExceptForLoggersAndMeters)
{
    for (int type : {0, 4, 5, 14, 42, 43, 44, 50, 55, 58, 60})
    {
        CNode node(5, nullptr, nullptr, kNoTreeItem);
        node.m_modelType = type;
        node.m_legacyModelNumber = 2105;
        node.m_serialNumber = 321;
        node.SetFirmwareVersion(7, 5);
        node.RefreshFeatureSet();
        const auto lines = pellum::NodeInformationLines(&node, {42, 3});
        std::vector<std::string> texts;
        std::vector<int> images;
        for (const auto& l : lines)
        {
            texts.push_back(l.text);
            images.push_back(l.image);
        }
        // The expectation is spelled out by type, apart from the code under test. A type can lack
        // the memory lines and still have an options line, as 4 and 50 do.
        const bool memory =
            type != 4 && type != 42 && type != 43 && type != 44 && type != 50 && type != 55 && type != 58;
        const bool options = type == 0 || type == 4 || type == 5 || type == 14 || type == 50;
        std::vector<int> expectedImages{2};
        if (options)
            expectedImages.push_back(5);
        // The order is fixed: model, options if there are any, serial, firmware, then the memory
        // pair. A missing options line moves the later ones up by one, which the index choices
        // below allow for.
        expectedImages.insert(expectedImages.end(), {3, 4});
        if (memory)
            expectedImages.insert(expectedImages.end(), {6, 7});
        EXPECT_EQ(images, expectedImages) << type;
        ASSERT_GE(texts.size(), 3u);
        EXPECT_EQ(texts[0].rfind("Model: ", 0), 0u);
        if (options)
        {
            EXPECT_EQ(texts[1], type == 0 ? "Options: Unknown" : type == 14 ? "Options: yJ" : "Options: yQWJ");
        }
        // The serial is padded to four digits, 321 becoming 0321, and the minor version below to
        // two, 5 becoming 05.
        EXPECT_EQ(texts[options ? 2 : 1], "S/N: 2105-0321");
        EXPECT_EQ(texts[options ? 3 : 2], "Firmware: 7.05");
        if (memory)
        {
            EXPECT_EQ(texts[texts.size() - 2], "Memory Full: 42%");
            EXPECT_EQ(texts.back(), "Num Triggers: 3");
        }
    }
}

struct StatusCase
{
    const char* name;
    int modelType;
    int firmwareMajor;
    int state;
    bool channelKnown;
    int rssi;
    // Holds just the part that is added; the test puts the caller's "Node 5" in front.
    std::string expected;
};

void PrintTo(const StatusCase& c, std::ostream* os)
{
    *os << c.name;
}

class NodeStatusText : public ::testing::TestWithParam<StatusCase>
{
};

TEST_P(NodeStatusText, AppendedToTheCallersText)
{
    const StatusCase& c = GetParam();
    CNode node(5, nullptr, nullptr, kNoTreeItem);
    node.m_modelType = c.modelType;
    node.SetFirmwareVersion(c.firmwareMajor, 0);
    node.RefreshFeatureSet();
    node.m_state = c.state;
    node.m_infoCached = c.channelKnown;
    // The channel is 15 in every case, known or not, so a missing frequency line comes from
    // m_infoCached or the state and not from an empty channel.
    node.m_radioChannel = 15;
    node.m_rssi = c.rssi;
    std::string text = "Node 5";
    EXPECT_EQ(pellum::GetNodeStatusText(&node, &text), 0);
    EXPECT_EQ(text, "Node 5" + c.expected);
}

const std::string kUlvin = "\nModel: Ulvin-T\nOptions: Extended Range, Synchronized";
const std::string kFrequency = "\nFrequency: 15 (2.425 Ghz)";

// Frequency and RSSI appear for states 1 and 2, and only when the channel is known. An RSSI from
// -95 to 50, both included, is printed as a number; -96 and 51 give "Unknown". Firmware 8 adds
// "Lossless" in front of the type 5 options, and type 2 has no options line.
INSTANTIATE_TEST_SUITE_P(
    StatesAndRssi, NodeStatusText,
    ::testing::Values(
        StatusCase{"unknown", 5, 7, 0, true, -40, kUlvin + "\nStatus: Unknown"},
        StatusCase{"unavailable", 5, 7, 3, true, -40, kUlvin + "\nStatus: Unavailable"},
        StatusCase{"available", 5, 7, 1, true, -40, kUlvin + "\nStatus: Available" + kFrequency + "\r\nRSSI: -40 dBm"},
        StatusCase{"other_frequency", 5, 7, 2, true, -40,
                   kUlvin + "\nStatus: On other frequency" + kFrequency + "\r\nRSSI: -40 dBm"},
        StatusCase{"channel_not_known", 5, 7, 1, false, -40, kUlvin + "\nStatus: Available"},
        StatusCase{"rssi_lowest_shown", 5, 7, 1, true, -95,
                   kUlvin + "\nStatus: Available" + kFrequency + "\r\nRSSI: -95 dBm"},
        StatusCase{"rssi_below_range", 5, 7, 1, true, -96,
                   kUlvin + "\nStatus: Available" + kFrequency + "\r\nRSSI: Unknown"},
        StatusCase{"rssi_highest_shown", 5, 7, 1, true, 50,
                   kUlvin + "\nStatus: Available" + kFrequency + "\r\nRSSI: 50 dBm"},
        StatusCase{"rssi_above_range", 5, 7, 1, true, 51,
                   kUlvin + "\nStatus: Available" + kFrequency + "\r\nRSSI: Unknown"},
        StatusCase{"lossless", 5, 8, 3, false, 0,
                   "\nModel: Ulvin-T\nOptions: Lossless, Extended Range, Synchronized\nStatus: Unavailable"},
        StatusCase{"no_options_text", 2, 8, 3, false, 0, "\nModel: Axiel 10G\nStatus: Unavailable"},
        StatusCase{"unknown_model", 0, 8, 0, false, 0, "\nModel: Unknown\nOptions: Unknown\nStatus: Unknown"}),
    [](const ::testing::TestParamInfo<StatusCase>& info) { return info.param.name; });
} // namespace
