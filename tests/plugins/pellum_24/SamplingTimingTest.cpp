// The sampling tabs' arithmetic and the pages a model shows, as tables of cases.
#include <cmath>
#include <gtest/gtest.h>

#include "config/ConfigTabs.h"
#include "config/SamplingTiming.h"

using namespace pellum::config;

TEST(SamplingTiming, DurationsBecomeWholeHundredsOfSweepsWithinTheLimits)
{
    // A period of 1/256 second is exact in binary, so the multiples below carry no rounding error
    // into the limits being tested.
    const double p = 1.0 / 256;
    struct Case
    {
        const char* name;
        double seconds;
        int sweeps;
    } cases[] = {
        {"105 sweeps round down", 105 * p, 100}, {"106 sweeps round up", 106 * p, 200},
        {"exact hundreds stay", 300 * p, 300},   {"1 to 5 over round down", 403 * p, 400},
    };
    // The turning point lies between 5 and 6 sweeps over a hundred: 105 gives 100 and 403 gives
    // 400, but 106 goes up to 200.
    for (const auto& c : cases)
        EXPECT_EQ(c.sweeps, DurationToSweeps(c.seconds, p)) << c.name;

    // Clamping works in sweeps but returns seconds: 10 sweeps are raised to the time of 100, and a
    // million seconds, 256 million sweeps, is cut to the time of 43300.
    EXPECT_DOUBLE_EQ(100 * p, ClampDuration(10 * p, p, 130000)) << "below 100 sweeps";
    EXPECT_DOUBLE_EQ(43300 * p, ClampDuration(1e6, p, 43300)) << "above the maximum";
    EXPECT_EQ(43300, FitSweepCount(50000, 43300));
    EXPECT_EQ(100, FitSweepCount(1, 43300));
    EXPECT_EQ(0, DurationToSweeps(10, 0)) << "no period, no sweeps";
}

TEST(SamplingTiming, MaximumSweepsByModeModelFormatAndChannels)
{
    struct Case
    {
        SweepLimits limits;
        int most;
    } cases[] = {
        {{true, 0x3FFFFF, 0, 28, 3}, 1000000}, {{true, 0x400000, 0, 28, 3}, 2000000},
        {{false, 0, 0, 28, 3}, 43300},         {{false, 0, 1, 28, 1}, 65000},
        {{false, 0, 1, 53, 1}, 130000},        {{false, 0, 0, 50, 4}, 37500},
        {{false, 0, 0, 28, 0}, 130000},
    };
    // For model 28 with three channels, 43300 is 130000 / 3 = 43333 brought down to a whole
    // hundred. With no active channels there is still a limit, 130000, and no division by zero.
    for (const auto& c : cases)
        EXPECT_EQ(c.most, GetMaxSweeps(c.limits)) << c.limits.modelType << " " << c.limits.activeChannels;
}

TEST(SamplingTiming, BurstTimingAndBandwidthOfThePartsExamples)
{
    // Both payloads hold whole sweeps of 6 bytes: 16 of them in 96 bytes, 13 in 78.
    EXPECT_EQ(96, BurstPayloadBytes(6, false));
    EXPECT_EQ(78, BurstPayloadBytes(6, true));

    BurstTimingInput burst;
    burst.continuous = false;
    burst.activeChannels = 3;
    burst.burstSweeps = 1000;
    burst.duration = 1000.0 / 256;
    burst.timeBetweenBursts = 60;
    const BurstTiming t = ComputeBurstTiming(burst);
    // Three channels of 2 bytes make a 6-byte sweep, so a 96-byte packet holds 16 sweeps, and 1000
    // / 16 = 62.5 rounds up to 63.
    EXPECT_EQ(63, t.packetsPerBurst);
    // 0.98 + 4 + 3.91 = 8.89 seconds, rounded up to 9.
    EXPECT_EQ(static_cast<int>(std::ceil(63.0 / 64 + 4 + burst.duration)), t.minTimeBetweenBursts);
    EXPECT_EQ(2, t.txPerGroup); // 63 packets over 60 - 4 - 3.9 seconds: 1.2 a second, the next power of two
    EXPECT_NEAR(16.0 / 1023 * 100, t.bandwidthPercent, 1e-9);

    BurstTimingInput continuous;
    continuous.activeChannels = 4;
    continuous.continuousRateHz = 256;
    continuous.duration = 10;
    // Compared as text with two decimals, because the expected figure is given only to that
    // precision.
    EXPECT_EQ("25.02", [&] {
        char text[16];
        std::snprintf(text, sizeof text, "%.2f", ComputeBurstTiming(continuous).bandwidthPercent);
        return std::string(text);
    }());
    // The 10 second duration plus the fixed 4 seconds.
    EXPECT_EQ(14, ComputeBurstTiming(continuous).minTimeBetweenBursts);

    // Logging alone uses no bandwidth, but model 18 is still charged for its transmissions, as the
    // last check shows.
    continuous.logOnly = true;
    EXPECT_EQ(0, ComputeBurstTiming(continuous).bandwidthPercent);
    continuous.modelType = 18;
    EXPECT_GT(ComputeBurstTiming(continuous).bandwidthPercent, 25);
}

TEST(SamplingTiming, TransmissionsPerGroupAreBoundedAlsoWithoutTimeBetweenBursts)
{
    struct Case
    {
        const char* name;
        int packets;
        int between;
        double duration;
        bool lossless;
        int tx;
    } cases[] = {
        {"one packet a second", 10, 20, 6, false, 1},
        {"many packets", 6300, 10, 1, false, 64},
        {"lossless needs twice", 40, 30, 6, true, 4},
        {"no gap left", 10, 5, 3, false, 64},
        {"negative gap", 10, 0, 3, true, 64},
    };
    // The gap is the time between bursts less 4 seconds and the duration. 40 packets over 30 - 4 -
    // 6 = 20 seconds need 2 a second, doubled to 4 for lossless. 6300 over 5 seconds would need
    // 1260 and stops at 64, and a gap below zero, such as 5 - 4 - 3 = -2, also gives 64.
    for (const auto& c : cases)
        EXPECT_EQ(c.tx, TxPerGroupFor(c.packets, c.between, c.duration, c.lossless)) << c.name;
    // 2048 / 96 is 21.3, and the next power of two is 32.
    EXPECT_EQ(32, NextPowerOfTwoSlots(2048, 1, 96));
}

TEST(SamplingTiming, TimeBetweenBurstsBoundsAndTheWordTheNodeKeeps)
{
    // The minimum is rounded up to the chosen unit so that it never falls short: 3700 seconds
    // become 2 hours, or 62 minutes below. The maximum is one day in either unit.
    const TimeBetweenBounds hours = TimeBetweenBoundsFor(2, 3700);
    EXPECT_EQ(2, hours.minimum);
    EXPECT_EQ(24, hours.maximum);
    EXPECT_EQ(3600, hours.factor);
    const TimeBetweenBounds minutes = TimeBetweenBoundsFor(1, 3700);
    EXPECT_EQ(62, minutes.minimum);
    EXPECT_EQ(1440, minutes.maximum);
    EXPECT_EQ(30, TimeBetweenBoundsFor(0, 30).minimum);

    struct Case
    {
        int seconds;
        bool inMinutes;
        std::uint16_t word;
    } cases[] = {{120, false, 120}, {32767, false, 32767}, {40000, false, 0x8000 + 667}, {300, true, 0x8005},
                 {7200, true, 0x8078}};
    // The top bit marks a value in minutes. Seconds fit up to 32767; beyond that minutes are used
    // even when not asked for, so 40000 / 60 = 666.7 is kept as 667. When asked for, 7200 seconds
    // become 120 minutes, 0x78 with the top bit set.
    for (const auto& c : cases)
        EXPECT_EQ(c.word, TimeBetweenSessionsWord(c.seconds, c.inMinutes)) << c.seconds;
}

TEST(SamplingTiming, StreamingRatesByActiveChannelsAndNoneWithoutChannels)
{
    EXPECT_EQ(617, StreamingSweepsPerSecond(28, 3));
    // Ten seconds at 617 a second are 6170 sweeps, which round up to 6200, well under the cap.
    EXPECT_EQ(6200, FitSweepCount(DurationToSweeps(10, StreamingPeriod(28, 3)), 1000000));
    EXPECT_EQ(1700, StreamingSweepsPerSecond(53, 1));
    EXPECT_EQ(0, StreamingSweepsPerSecond(28, 0));
    // A period of 0 stands for no streaming, with no channels or with too many, and
    // DurationToSweeps turns such a period into 0 sweeps.
    EXPECT_EQ(0.0, StreamingPeriod(28, 0));
    EXPECT_EQ(0.0, StreamingPeriod(28, 9));
}

TEST(ConfigTabs, TheTabsOfEachModel)
{
    using T = ConfigTab;
    const std::vector<T> all = {T::Channels, T::Streaming, T::SyncSampling, T::LowDutyCycle,
                                T::Datalogging, T::Power, T::RF, T::Info};
    struct Case
    {
        std::vector<int> types;
        bool axiel2;
        std::vector<T> tabs;
    } cases[] = {
        {{5, 6, 7, 50}, false, {T::Channels, T::SyncSampling, T::Power, T::RF, T::Info}},
        {{18, 19}, false, {T::Channels, T::SyncSampling, T::LowDutyCycle, T::Datalogging, T::Power, T::RF, T::Info}},
        // A transmit-only model loses its second tab once, whatever its feature set says.
        {{18, 19}, true, {T::Channels, T::SyncSampling, T::LowDutyCycle, T::Datalogging, T::Power, T::RF, T::Info}},
        {{29, 33}, true, {T::Channels, T::SyncSampling, T::LowDutyCycle, T::Datalogging, T::Power, T::RF, T::Info}},
        {{25}, false,
         {T::Channels, T::Rainflow, T::Streaming, T::SyncSampling, T::LowDutyCycle, T::Datalogging, T::Power, T::RF,
          T::Info}},
        {{26}, false, {T::Channels, T::Rainflow, T::LowDutyCycle, T::Power, T::Info}},
        {{53}, false, {T::Channels, T::Streaming, T::SyncSampling, T::Datalogging, T::Power, T::RF, T::Info}},
        {{54}, false, {T::Channels, T::Streaming, T::SyncSampling, T::Datalogging, T::Power, T::Info}},
        {{58}, false, {T::Channels, T::Streaming, T::LowDutyCycle, T::Info}},
        {{1, 8, 16, 28, 30}, false, all},
    };
    // Every type in a row is checked with the same flag. The lists are compared element by
    // element, so the order of the tabs counts as well as their presence.
    for (const auto& c : cases)
        for (int type : c.types)
            EXPECT_EQ(c.tabs, ConfigTabsFor(type, c.axiel2)) << type;
}
