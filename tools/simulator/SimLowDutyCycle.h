#pragma once
// A simulated node that samples on its own and sends its data unasked: low-duty-cycle sweeps (0x04, 0x14),
// float sweeps (0x09), buffered sweeps (0x0C, 0x0D, 0x1D), synchronized sweeps (0x0A, 0x1A), events (0x0E),
// timestamped sweeps (0x0F) and diagnostic reports (0x11), at a configurable rate.
//
// Values are a function of the packet's tick so that a test can predict them: sweep d of a packet with tick t,
// channel number c (1-based) carries sampleWord(t + d, c) for the 16-bit types and sampleFloat(t + d, c) for
// floats.
#include "NodeHook.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

namespace halvane::sim
{

struct SampledStream
{
    std::uint8_t type = 0x04;
    std::uint16_t channelMask = 0x0003; // bit 0 = channel 1
    std::uint8_t dataType = 3;          // 1, 2, 3, 5, 6 or 7
    std::uint8_t rateCode = 0;
    std::uint8_t header = 2; // payload byte 0 (0x0A: the sub-mode)
    int sweepsPerPacket = 1; // buffered, synchronized, events and timestamped packets
    std::uint32_t utcSeconds = 1700000000;
    std::uint32_t nanoseconds = 0;
    std::uint32_t sweepNanoseconds = 1000000; // time between sweeps of synchronized packets
    std::uint16_t offsetStep = 32;            // 1/32768 s between events and timestamped sweeps
    std::int8_t nodeRssi = -50;
    std::int8_t baseRssi = -52;
};

std::uint16_t sampleWord(std::uint32_t sweep, int channel);
float sampleFloat(std::uint32_t sweep, int channel);

// One packet of the stream with the given tick; the time fields advance with the tick.
Bytes sampledPacket(std::uint16_t address, const SampledStream& stream, std::uint32_t tick);

class SamplingNode : public NodeHook
{
  public:
    // `limit` 0 sends until stopped.
    SamplingNode(std::uint16_t address, SampledStream stream, double packetsPerSecond, std::uint32_t limit = 0);
    std::uint16_t address() const override { return address_; }
    void onFrame(const NodeFrame&) override {}
    void tick() override;
    std::chrono::steady_clock::time_point nextTick() const override;

    void start();
    void stop();
    std::uint32_t sent() const { return sent_; }

  private:
    std::uint16_t address_;
    SampledStream stream_;
    std::chrono::nanoseconds interval_;
    std::uint32_t limit_;
    std::atomic<bool> running_{false};
    std::atomic<std::uint32_t> sent_{0};
    std::chrono::steady_clock::time_point next_;
    mutable std::mutex mutex_;
};

} // namespace halvane::sim
