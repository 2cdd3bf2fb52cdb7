#pragma once
// The arithmetic of the sampling tabs: durations and sweep counts, their limits, the burst timing of synchronized
// sampling and its share of the network's bandwidth, and the sweep rate streaming reaches. No widgets, no node.
#include <cstdint>

namespace pellum::config
{
// Sweep counts of every tab are whole hundreds: the node keeps them in hundreds.
inline constexpr int kSweepStep = 100;

struct SweepLimits
{
    bool continuous = true;
    std::int32_t memoryBytes = 0;
    // The low duty cycle tab's packet-format index (1: floating point halves what a burst holds).
    int packetFormatIndex = 0;
    int modelType = 0;
    int activeChannels = 0;
};

int GetMaxSweeps(const SweepLimits& limits);
int DurationToSweeps(double seconds, double period);
// Within 100 sweeps and the maximum at the period; a period of 0 (nothing to sample) leaves the value.
double ClampDuration(double seconds, double period, int maxSweeps);
// A count made a whole number of hundreds within 100 .. the maximum.
int FitSweepCount(int sweeps, int maxSweeps);

int NextPowerOfTwoSlots(double x, int a, int b);
int BurstPayloadBytes(int bytesPerSweep, bool lossless);
int BurstMinGapSeconds(int packets, float duration, bool lossless);
// Transmissions per group; 64 (the most a group takes) when the gap leaves no time for the burst's packets.
int TxPerGroupFor(int packets, int timeBetween, double duration, bool lossless);

struct BurstTimingInput
{
    bool continuous = true;
    bool lossless = false;
    int activeChannels = 0;
    int dataFormat = 1; // 2: four bytes per sample
    int burstSweeps = 0;
    double duration = 0; // seconds of one burst
    int timeBetweenBursts = 0; // seconds
    double continuousRateHz = 0; // rate of the continuous selection
    bool logOnly = false; // "Log only" chosen
    int modelType = 0;
};

struct BurstTiming
{
    int packetsPerBurst = 0;
    int minTimeBetweenBursts = 0;
    int txPerGroup = 0;
    double bandwidthPercent = 0;
};

BurstTiming ComputeBurstTiming(const BurstTimingInput& input);

// The bounds of "Time Between Bursts" in a unit (0 sec, 1 min, 2 hours) for a minimum in seconds.
struct TimeBetweenBounds
{
    int minimum;
    int maximum;
    int factor;
};
TimeBetweenBounds TimeBetweenBoundsFor(int unitIndex, int minimumSeconds);

// Location 268: seconds when they fit and the unit is seconds, else whole minutes (rounded up) with bit 15.
std::uint16_t TimeBetweenSessionsWord(int seconds, bool inMinutes);

// Streaming: sweeps per second for the active channels; 0 without an active channel, so that a stream of no
// channel has no period rather than a division by zero.
int StreamingSweepsPerSecond(int modelType, int activeChannels);
double StreamingPeriod(int modelType, int activeChannels);
} // namespace pellum::config
