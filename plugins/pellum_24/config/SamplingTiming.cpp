/*
 * Pure arithmetic from arguments to results, with no state kept between calls. ComputeBurstTiming
 * ties the burst helpers together: the payload gives the packets, the packets give the smallest
 * gap and the transmissions per group, and the latter gives the bandwidth share. The sweep helpers
 * work in whole hundreds. A period of 0, which StreamingPeriod returns without a valid channel
 * count, passes through DurationToSweeps and ClampDuration without a division.
 */
#include "config/SamplingTiming.h"

#include <algorithm>
#include <cmath>

#include "tables/NodeModelTables.h"

namespace pellum::config
{
namespace
{
constexpr int kStreamRates[8] = {736, 679, 617, 565, 520, 485, 452, 424};
constexpr int kFastStreamRates[8] = {1700, 1200, 829, 670, 550, 470, 410, 365};
} // namespace

int GetMaxSweeps(const SweepLimits& l)
{
    int most = 0;
    if (l.continuous)
        most = l.memoryBytes < 0x400000 ? 1000000 : 2000000;
    else
    {
        most = GetBurstSweepLimit(l.modelType, l.packetFormatIndex == 1);
        if (l.activeChannels != 0)
            most /= l.activeChannels;
    }
    // Rounds down so that the result stays within the limit: 2730 becomes 2700.
    return most / kSweepStep * kSweepStep;
}

int DurationToSweeps(double seconds, double period)
{
    if (period <= 0)
        return 0;
    const int c = static_cast<int>(std::floor(seconds / period));
    // Up to 5 sweeps past a hundred are dropped, more go up to the next: 1005 gives 1000, 1006
    // gives 1100.
    const int rest = c % kSweepStep;
    if (rest > 5)
        return c - rest + kSweepStep;
    if (rest >= 1)
        return c - rest;
    return c;
}

double ClampDuration(double seconds, double period, int maxSweeps)
{
    if (period <= 0)
        return seconds;
    // std::clamp needs its low bound no higher than its high one, so a maximum under 100 sweeps is
    // raised to 100.
    return std::clamp(seconds, kSweepStep * period, std::max(kSweepStep, maxSweeps) * period);
}

int FitSweepCount(int sweeps, int maxSweeps)
{
    int count = (sweeps + kSweepStep - 1) / kSweepStep * kSweepStep;
    count = std::max(std::min(count, maxSweeps), kSweepStep);
    // The maximum may not be a whole hundred: 1001 with a maximum of 1050 goes to 1100, then 1050,
    // then 1000.
    return count / kSweepStep * kSweepStep;
}

int NextPowerOfTwoSlots(double x, int a, int b)
{
    const double slotCount = std::ceil(a * x / b);
    if (slotCount <= 1)
        return 1;
    return static_cast<int>(std::pow(2.0, std::ceil(std::log2(slotCount))));
}

int BurstPayloadBytes(int bytesPerSweep, bool lossless)
{
    const int k = lossless ? 80 : 96;
    // A packet holds whole sweeps: 10 bytes per sweep fill 90 of 96, and a sweep larger than k
    // gives 0.
    return bytesPerSweep <= 0 ? 0 : bytesPerSweep * (k / bytesPerSweep);
}

int BurstMinGapSeconds(int packets, float duration, bool lossless)
{
    const float q = lossless ? 32.0f : 64.0f;
    return static_cast<int>(std::ceil(packets / q + 4.0f + duration));
}

int TxPerGroupFor(int packets, int timeBetween, double duration, bool lossless)
{
    const double room = timeBetween - 4 - duration;
    int r = 64;
    if (room > 0 && packets > 0)
    {
        const double exponent = std::ceil(std::log2(packets / room));
        r = static_cast<int>(std::clamp(std::pow(2.0, exponent), 1.0, 64.0));
    }
    else if (packets <= 0)
        r = 1;
    // 100 packets, a 30 s gap and a 10 s burst leave 16 s: 6.25 a second becomes 8. Lossless
    // counts the packets twice, 10 + 25 + 4 = 39 s, which is over 30, so 16 is returned.
    if (lossless && r < 64 && duration + 2.0 * packets / r + 4 > timeBetween)
        return 2 * r;
    return r;
}

BurstTiming ComputeBurstTiming(const BurstTimingInput& in)
{
    BurstTiming t;
    const int b = in.dataFormat == 2 ? 4 : 2;
    const int n = in.activeChannels;
    double slotCount = 0;
    if (!in.continuous)
    {
        // Widened before multiplying, so that a large burst does not overflow int.
        const long long bytes = static_cast<long long>(in.burstSweeps) * b * n;
        const int payload = BurstPayloadBytes(b * n, in.lossless);
        t.packetsPerBurst = payload > 0 ? static_cast<int>((bytes + payload - 1) / payload) : 0;
        t.minTimeBetweenBursts = BurstMinGapSeconds(t.packetsPerBurst, static_cast<float>(in.duration), in.lossless);
        t.txPerGroup = bytes == 0 ? 0 : TxPerGroupFor(t.packetsPerBurst, in.timeBetweenBursts, in.duration, in.lossless);
        slotCount = t.txPerGroup * 8.0;
    }
    else
    {
        t.minTimeBetweenBursts = static_cast<int>(std::ceil(in.duration + 4));
        const double f = in.continuousRateHz;
        const double v = f * n * b;
        // 256 Hz on 3 two-byte channels, not lossless, is 1536 bytes a second, or 16 times 96, so
        // slotCount becomes 128.
        const int k = f >= 512 ? 48 : (in.lossless ? 64 : 96);
        slotCount = v > 0 ? 8.0 * NextPowerOfTwoSlots(v, 1, k) : 0;
    }
    t.bandwidthPercent = slotCount / 1023.0 * 100.0;
    if (in.logOnly && !ModelHas(in.modelType, MODEL_TRANSMIT_ONLY))
        t.bandwidthPercent = 0;
    return t;
}

TimeBetweenBounds TimeBetweenBoundsFor(int unitIndex, int s)
{
    switch (unitIndex)
    {
    case 2:
        return {std::max(1, (s + 3599) / 3600), 24, 3600};
    case 1:
        return {std::max(1, (s + 59) / 60), 1440, 60};
    default:
        return {s, 86400, 1};
    }
}

std::uint16_t TimeBetweenSessionsWord(int seconds, bool inMinutes)
{
    if (!inMinutes && seconds <= 32767)
        return static_cast<std::uint16_t>(std::max(seconds, 0));
    // Bit 15 marks minutes, so the count is held to 15 bits: 32768 s gives 547 minutes, stored as
    // 0x8223.
    const int minutes = std::clamp((seconds + 59) / 60, 0, 0x7FFF);
    return static_cast<std::uint16_t>(0x8000 | minutes);
}

int StreamingSweepsPerSecond(int modelType, int activeChannels)
{
    if (activeChannels < 1 || activeChannels > 8)
        return 0;
    return (ModelHas(modelType, MODEL_FAST_STREAMING) ? kFastStreamRates : kStreamRates)[activeChannels - 1];
}

double StreamingPeriod(int modelType, int activeChannels)
{
    const int rate = StreamingSweepsPerSecond(modelType, activeChannels);
    return rate == 0 ? 0.0 : 1.0 / rate;
}
} // namespace pellum::config
