/*
 * Checks the arithmetic and the text rules behind the calibration pages with tables of cases, none
 * of which needs a node or a window. The main chain runs from the bridge values to a simulated
 * strain, and from that strain and two measured levels to a slope and an offset. Around it stand
 * the search for the levels in a waveform, the warnings about them, the entries of the bridge
 * lists and the memory locations of each channel. The last test stores bridge values and loads
 * them again, so it alone works on isolated directories.
 */
#include "StrainMath.h"

#include "BridgeValues.h"
#include "TestEnv.h"

#include <cmath>
#include <gtest/gtest.h>

using namespace tensora;

namespace
{

TEST(StrainMath, SimulatedStrainAndTheResultsOfBothMethods)
{
    // The strain agrees with 1e6 x rg / (gauges x factor x (rg + rs)): 1e6 x 1000 / (2 x 2.0 x
    // 500000) = 500. The slope is the strain over high minus low, and the offset is minus the
    // slope times the zero level, so 500 / 1000 = 0.5 and -0.5 x 1500 = -750.
    struct Case
    {
        const char* name;
        double gauges, factor, rg, rs;
        float strain;
        int low, high, zero;
        float slope, offset;
    } cases[] = {
        // The node's shunt: baseline 2000, shunted 2500, the offset from the second baseline.
        {"shunt page", 2, 2.0, 1000, 499000, 500.0f, 2000, 2500, 2000, 1.0f, -2000.0f},
        // The external shunt: low 1000, high 2000, the offset from the middle level.
        {"external page", 2, 2.0, 1000, 499000, 500.0f, 1000, 2000, 1500, 0.5f, -750.0f},
        {"a quarter bridge on 350 ohm", 1, 2.0, 350, 200000, 873.47143f, 1000, 1100, 1000, 8.7347143f, -8734.7143f},
        // A shunted level below the baseline gives a negative slope, not a wrong sign of the offset.
        {"inverted step", 2, 2.0, 1000, 499000, 500.0f, 2500, 2000, 2500, -1.0f, 2500.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const float strain = SimulatedStrain(c.gauges, c.factor, c.rg, c.rs);
        EXPECT_NEAR(strain, c.strain, 1e-3);
        EXPECT_EQ(FormatNumber("%.2f", strain), FormatNumber("%.2f", c.strain));
        auto result = CalibrationFromLevels(strain, c.low, c.high, c.zero);
        ASSERT_TRUE(result);
        EXPECT_NEAR(result->slope, c.slope, 1e-5);
        EXPECT_NEAR(result->offset, c.offset, 1e-2);
    }
    EXPECT_EQ(FormatNumber("%.6g µ-strain/bit", 1.0), "1 µ-strain/bit");
    EXPECT_EQ(FormatNumber("%.6g µ-strain", -2000.0), "-2000 µ-strain");
    EXPECT_EQ(FormatNumber("%.2f µ-strains/bit", 0.5), "0.50 µ-strains/bit");
    EXPECT_EQ(FormatNumber("%.2f µ-strain", -12.5), "-12.50 µ-strain");
}

TEST(StrainMath, NoFiniteCalibrationIsOffered)
{
    struct Case
    {
        // No gauges, no factor and no resistance leave a division by zero in the strain, and equal
        // levels leave one in the slope. Levels of 65535 and 0 still differ, so 500 / -65535 is a
        // small but finite slope.
        const char* name;
        double gauges, factor, rg, rs;
        int low, high;
        bool offered;
    } cases[] = {
        {"no gauges", 0, 2.0, 1000, 499000, 1000, 2000, false},
        {"no gauge factor", 2, 0, 1000, 499000, 1000, 2000, false},
        {"no resistance", 2, 2.0, 0, 0, 1000, 2000, false},
        {"no step", 2, 2.0, 1000, 499000, 2000, 2000, false},
        // What a run that kept too few values leaves: finite if useless; the user sees it and may edit the levels.
        {"levels never found", 2, 2.0, 1000, 499000, 65535, 0, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto result = CalibrationFromLevels(SimulatedStrain(c.gauges, c.factor, c.rg, c.rs), c.low, c.high, c.low);
        EXPECT_EQ(result.has_value(), c.offered);
        if (result)
        {
            EXPECT_TRUE(IsFinite(*result));
        }
    }
}

TEST(StrainMath, LevelsOfAShuntWaveform)
{
    // The first highLength values of each period take the second level. With 1000 values, a period
    // of 400 and a length of 120, that is 360 values against 640 at rest, so the level held
    // longest is the baseline even when it is the larger number.
    auto wave = [](int count, int every, int low, int high, int highLength)
    {
        std::vector<int> v;
        for (int i = 0; i < count; ++i)
            v.push_back(i % every < highLength ? high : low);
        return v;
    };
    struct Case
    {
        const char* name;
        std::vector<int> kept;
        int baseline, shunted;
    } cases[] = {
        {"mostly at rest, shunt up", wave(1000, 400, 2000, 2500, 120), 2000, 2500},
        {"mostly at rest, shunt down", wave(1000, 400, 2500, 2000, 120), 2500, 2000},
        {"too few values", wave(100, 40, 2000, 2500, 10), 65535, 0},
        {"just enough", wave(101, 101, 2000, 2500, 0), 2000, 2000},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const ShuntLevels l = FindShuntLevels(c.kept);
        EXPECT_EQ(l.baseline, c.baseline);
        EXPECT_EQ(l.shunted, c.shunted);
    }
    // Both bounds are indexes and both are included. An even count averages the two middle values
    // in whole numbers, so the range from 3 to 4 of the last line gives (4 + 9) / 2 = 6.
    EXPECT_EQ(MedianOfRange({1, 2, 3, 4}, 0, 3), 2); // (2 + 3) / 2 truncated
    EXPECT_EQ(MedianOfRange({1, 2, 3, 4, 9}, 0, 4), 3);
    EXPECT_EQ(MedianOfRange({1, 2, 3, 4, 9}, 3, 4), 6);
}

TEST(StrainMath, Warnings)
{
    struct Case
    {
        // The rail limits lie at 1 and 99 percent of full scale, which is 40.95 and 4054.05 for
        // 4095. Levels of 65535 and 0 must raise no rail warning, although 0 is below the low
        // limit, and a full scale of 0 turns the checks off.
        int baseline, shunted, adcMax;
        bool small, lowRail, highRail;
    } cases[] = {
        {2000, 2098, 4095, true, false, false},  // 98 < 0.024 x 4095 = 98.28
        {2000, 2099, 4095, false, false, false}, // the threshold is 0.024, not 0.025
        {40, 1000, 4095, false, true, false},    // 40 <= 40.95
        {41, 1000, 4095, false, false, false},   {2000, 4055, 4095, false, false, true}, // 4055 >= 4054.05
        {2000, 4054, 4095, false, false, false}, {65535, 0, 4095, false, false, false},  // levels never found
        {65535, 0, 65535, false, false, false},  {1000, 1001, 0, false, false, false},   // no full scale known
    };
    for (const Case& c : cases)
    {
        const ShuntWarnings w = CheckShuntLevels({c.baseline, c.shunted}, c.adcMax);
        EXPECT_EQ(w.smallShunt, c.small) << c.baseline << " " << c.shunted;
        EXPECT_EQ(w.lowRail, c.lowRail) << c.baseline << " " << c.shunted;
        EXPECT_EQ(w.highRail, c.highRail) << c.baseline << " " << c.shunted;
    }
    const ShuntWarnings w = CheckShuntLevels({2000, 2050}, 4095);
    EXPECT_NE(SmallShuntText(w, 4095).find("waveform is 50 bits, or 1.22% of full scale"), std::string::npos);
    EXPECT_NE(SmallShuntText(w, 4095).find("greater than\n98.28 bits"), std::string::npos);
    EXPECT_NE(RailText(true, 12, 4095).find("near the max of the ADC (12-bits, 0-4095 bits full scale)"),
              std::string::npos);
    EXPECT_NE(RailText(false, 12, 4095).find("not near the min of the ADC."), std::string::npos);
}

TEST(StrainMath, BridgeTexts)
{
    struct Case
    {
        // The check goes by characters and not by number syntax: a sign, an exponent or a space is
        // refused, while "2..5" passes. The point counts only when decimals are allowed and it is
        // the separator given.
        const char* text;
        bool decimal;
        char point;
        bool ok;
    } cases[] = {
        {"2", false, '.', true},  {"350.5", false, '.', false}, {"2.5", true, '.', true},  {"", true, '.', false},
        {"-3", true, '.', false}, {"1e3", true, '.', false},    {" 3", true, '.', false},  {"2..5", true, '.', true},
        {"2,5", true, ',', true}, {"2.5", true, ',', false},    {"abc", true, '.', false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsNumericText(c.text, c.decimal, c.point), c.ok) << c.text;
    EXPECT_EQ(static_cast<int>(TextNumber("2.5", '.')), 2); // handed on as a byte: 2
    EXPECT_DOUBLE_EQ(TextNumber("2,25", ','), 2.25);
}

TEST(StrainMath, BridgeListsFromTheStoredValues)
{
    struct Case
    {
        // A stored value that the list already has selects its entry, counted from zero, so "3"
        // gives index 2. Another value is put on top and selected, and with nothing stored the
        // default entry is chosen.
        const char* name;
        BridgeList list;
        std::vector<std::string> entries;
        int selected;
    } cases[] = {
        {"gauges default", GaugesList(std::nullopt, '.'), {"1", "2", "3", "4", "5", "6", "7", "8"}, 1},
        {"gauges 3 selects its entry", GaugesList("3", '.'), {"1", "2", "3", "4", "5", "6", "7", "8"}, 2},
        {"gauges 12 goes on top", GaugesList("12", '.'), {"12", "1", "2", "3", "4", "5", "6", "7", "8"}, 0},
        {"factor default", GaugeFactorList(std::nullopt, '.'), {"2.00"}, 0},
        {"factor 2.00 adds nothing", GaugeFactorList("2.00", '.'), {"2.00"}, 0},
        {"factor 2.1 as stored", GaugeFactorList("2.1", '.'), {"2.1", "2.00"}, 0},
        {"gauge resistance default", GaugeResistanceList(std::nullopt), {"350", "1000", "5000"}, 1},
        {"gauge resistance 350", GaugeResistanceList(350), {"350", "1000", "5000"}, 0},
        {"gauge resistance 120", GaugeResistanceList(120), {"120", "350", "1000", "5000"}, 0},
        {"gauge resistance 0 is none", GaugeResistanceList(0), {"350", "1000", "5000"}, 1},
        {"shunt default", ShuntResistanceList(std::nullopt), {"200000", "499000", "1000000"}, 1},
        {"shunt 100000", ShuntResistanceList(100000), {"100000", "200000", "499000", "1000000"}, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.list.entries, c.entries);
        EXPECT_EQ(c.list.selected, c.selected);
    }
}

TEST(StrainMath, StartPageChannels)
{
    struct Case
    {
        // A preselected channel counts from one and the list index from zero, so 2 selects index 1
        // and locks the list. Channel 6 of a four-channel model is ignored and left as it was.
        // Models 9, 27 and 20 are locked to the first channel whatever was asked, and the
        // preselection is changed to 1.
        int model, preselected;
        int count, selected;
        bool locked;
        int preselectedAfter;
    } cases[] = {
        {28, 255, 8, 0, false, 255}, {10, 255, 4, 0, false, 255}, {10, 2, 4, 1, true, 2},
        {10, 6, 4, 0, false, 6},     {28, 6, 8, 5, true, 6},      {9, 3, 4, 0, true, 1},
        {27, 0, 4, 0, true, 1},      {20, 255, 4, 0, true, 1},    {16, 0, 4, 0, false, 0},
    };
    for (const Case& c : cases)
    {
        const ChannelChoice choice = StartChannels(c.model, c.preselected);
        EXPECT_EQ(choice.count, c.count) << c.model << "/" << c.preselected;
        EXPECT_EQ(choice.selected, c.selected) << c.model << "/" << c.preselected;
        EXPECT_EQ(choice.locked, c.locked) << c.model << "/" << c.preselected;
        EXPECT_EQ(choice.preselected, c.preselectedAfter) << c.model << "/" << c.preselected;
    }
}

TEST(StrainMath, NodeLocationsAndLengths)
{
    struct Loc
    {
        // Channels here count from zero. Offsets run from 26 in steps of two for the first four
        // channels and go on at 504, so channel 7 is at 504 + 2 x 3 = 510. The gain location also
        // depends on the model and the gain class, and several channels can share one.
        int model, gainClass, channel;
        int offset, gain;
        std::uint16_t mask;
    } locations[] = {
        {10, 1, 0, 26, 128, 0x01},  {10, 1, 3, 32, 134, 0x08}, {28, 1, 4, 504, 128, 0x10},
        {28, 1, 7, 510, 128, 0x80}, {24, 3, 1, 28, 128, 0x02}, {24, 3, 2, 30, 130, 0x04},
        {30, 3, 3, 32, 134, 0x08},  {22, 1, 2, 30, 128, 0x04}, {10, 1, 8, 512, 144, 0x00},
    };
    for (const Loc& l : locations)
    {
        EXPECT_EQ(HardwareOffsetLocation(l.channel), l.offset) << l.model << "/" << l.channel;
        EXPECT_EQ(HardwareGainLocation(l.model, l.gainClass, l.channel), l.gain) << l.model << "/" << l.channel;
        EXPECT_EQ(ChannelMaskBit(l.channel), l.mask) << l.channel;
    }
    // The number of sets is not a plain multiple of the seven for one second: 20 seconds take 147,
    // not 140.
    EXPECT_EQ(StreamSets(1), 7);
    EXPECT_EQ(StreamSets(20), 147);
    EXPECT_EQ(StreamSets(35), 257);
    EXPECT_EQ(ClampDuration(36), 35);
    EXPECT_EQ(ClampDuration(0), 1);
    EXPECT_EQ(ClampLevel(70000), 65535);
    EXPECT_EQ(ClampLevel(-5), 1);
    EXPECT_EQ(kStrainActionWord, 1027);
    // Channels count from one here, and each block is ten bytes further on: the slope of channel 2
    // is at 152 + 10 and the offset of channel 8 at 156 + 70.
    EXPECT_EQ(CalibrationActionLocation(1), 150);
    EXPECT_EQ(CalibrationSlopeLocation(2), 162);
    EXPECT_EQ(CalibrationOffsetLocation(8), 226);
}

} // namespace

namespace
{
TEST(BridgeValues, OnlyTextsThatPassTheirCheckAndAreNotZeroAreKept)
{
    struct Case
    {
        const char* name;
        const char *gauges, *factor, *rg, *rs;
        std::optional<std::string> storedGauges, storedFactor;
        std::optional<int> storedRg, storedRs;
    } cases[] = {
        {"all kept", "4", "2.1", "350", "200000", "4", "2.1", 350, 200000},
        // Calibrate accepts 2.5 gauges, but only a whole number is remembered; resistances are whole ohms.
        {"none kept", "2.5", "2,1", "350.5", "0", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"zeros", "0", "0.0", "0", "abc", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases)
    {
        // Each case needs its own directories, or the values kept by the first would show up in
        // the second, which expects none.
        SCOPED_TRACE(c.name);
        halvane::test::IsolatedDirs dirs;
        SaveBridgeValues(c.gauges, c.factor, c.rg, c.rs, '.');
        const StoredBridgeValues v = LoadBridgeValues();
        EXPECT_EQ(v.gauges, c.storedGauges);
        EXPECT_EQ(v.gaugeFactor, c.storedFactor);
        EXPECT_EQ(v.gaugeResistance, c.storedRg);
        EXPECT_EQ(v.shuntResistance, c.storedRs);
    }
    // A later good value replaces the earlier one; a bad one leaves it.
    halvane::test::IsolatedDirs dirs;
    SaveBridgeValues("3", "2.05", "1000", "499000", '.');
    // The four values are judged one by one: "x" and "12.5" are refused and leave 3 and 1000 in
    // place, while 2.2 and 100000 in the same call are stored.
    SaveBridgeValues("x", "2.2", "12.5", "100000", '.');
    const StoredBridgeValues v = LoadBridgeValues();
    EXPECT_EQ(v.gauges, "3");
    EXPECT_EQ(v.gaugeFactor, "2.2");
    EXPECT_EQ(v.gaugeResistance, 1000);
    EXPECT_EQ(v.shuntResistance, 100000);
}
} // namespace
