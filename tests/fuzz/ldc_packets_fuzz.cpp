// Any bytes as a framed packet from a node: no read outside the packet, and every packet either delivered or
// refused with a reason (or silently, as the layout checks allow).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "plugins/stationusb24/LowDutyCycleDecoder.h"

using namespace halvane::ldc;

namespace
{
struct CountingSink final : SweepSink
{
    std::size_t sweeps = 0;
    void Deliver(SSampleSweep& s) override
    {
        if (s.values.size() != s.valueCount)
            std::abort();
        ++sweeps;
    }
};

double period(std::uint8_t code)
{
    return code * 0.001;
}

std::size_t g_accepted = 0;
std::size_t g_rejected = 0;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1 + 16)
        return 0;
    // The first bytes seed the node's state; the rest is the packet, copied so that ASan sees its exact end.
    NodeState node;
    std::memcpy(&node.lastSampleTime, data, 8);
    std::memcpy(&node.lastTick, data + 8, 4);
    node.tickSeen = data[12] & 1;
    Options options;
    options.showDropout = data[12] & 2;
    options.samplePeriod = &period;
    std::vector<std::uint8_t> packet(data + 16, data + size);
    const int length = static_cast<int>(packet.size());
    // Make most inputs pass the length and sum checks so that the parsers get exercised.
    if (length >= 10 && (data[13] & 1))
    {
        packet[5] = static_cast<std::uint8_t>(length - 10);
        std::uint16_t sum = 0;
        for (int i = 1; i <= length - 5; ++i)
            sum = static_cast<std::uint16_t>(sum + packet[i]);
        packet[length - 2] = static_cast<std::uint8_t>(sum >> 8);
        packet[length - 1] = static_cast<std::uint8_t>(sum);
    }
    CountingSink sink;
    SSampleSweep record;
    PacketInfo info = Inspect(packet.data(), length);
    Reject result =
        info.reject == Reject::None ? Decode(info, packet.data(), length, node, options, record, sink) : info.reject;
    if (result == Reject::None)
        ++g_accepted;
    else
        ++g_rejected;
    if (g_accepted + g_rejected == 0)
        std::abort();
    return 0;
}
