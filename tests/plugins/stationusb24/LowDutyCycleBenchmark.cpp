// Decoding speed of the sampled-data packets, every type in turn, as the reader thread runs it.
#include <benchmark/benchmark.h>

#include "LowDutyCycleDecoder.h"
#include "PacketBytes.h"

using namespace halvane::ldc;
using halvane::test::Bytes;
using halvane::test::ldc;

namespace
{
struct NullSink final : SweepSink
{
    std::uint64_t seen = 0;
    void Deliver(SSampleSweep& s) override { seen += s.valueCount; }
};

double period(std::uint8_t)
{
    return 0.001;
}

std::vector<Bytes> everyType()
{
    const Bytes time = {0, 0, 0, 10, 0, 0, 0, 5};
    auto with = [](Bytes head, const Bytes& tail)
    {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    Bytes eightWords;
    for (int i = 0; i < 16; ++i)
        eightWords.push_back(std::uint8_t(i));
    return {
        ldc(0x04, with({0x02, 0xFF, 0x07, 0x03, 0x00, 0x01}, eightWords)),
        ldc(0x14, with({0x00, 0xFF, 0x07, 0x03, 0x00, 0x01}, eightWords)),
        ldc(0x09, {0x01, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01, 0x3F, 0x80, 0, 0, 0x40, 0, 0, 0}),
        ldc(0x0C, with(with({0x00, 0x0F, 0x03, 0x03, 0x00, 0x10}, eightWords), eightWords)),
        ldc(0x0D, with({0x00, 0x0F, 0x03, 0x03, 0x00, 0x10}, eightWords)),
        ldc(0x1D, with({0x00, 0x0F, 0x03, 0x53, 0x00, 0x10}, eightWords)),
        ldc(0x0A, with(with({0x01, 0x0F, 0x01, 0x03, 0x00, 0x20}, time), eightWords)),
        ldc(0x1A, with(with({0x00, 0x0F, 0x01, 0x13, 0x00, 0x20}, time), eightWords)),
        ldc(0x0E, with(with({0x00, 0x05, 0x00, 0x07}, time), {0x40, 0, 0, 5, 0x80, 0, 0, 4})),
        ldc(0x0F, with(with({0x00, 0x03, 0x03, 0x00, 0x02}, time), {0, 0x20, 0, 3, 0, 9, 0, 10, 0, 0x40, 0, 1, 0, 11})),
        ldc(0x11, {0x00, 0x12, 0x34, 0x0B, 0x01, 0, 0, 0, 5, 0, 0, 0, 6, 0, 7, 0x05, 0x02, 0, 0, 0, 0x3C}),
    };
}

void BM_DecodeEveryPacketType(benchmark::State& state)
{
    const auto packets = everyType();
    NullSink sink;
    Options options;
    options.showDropout = true;
    options.samplePeriod = &period;
    SSampleSweep record;
    std::size_t failures = 0;
    for (auto _ : state)
    {
        for (const Bytes& p : packets)
        {
            NodeState node;
            const PacketInfo info = Inspect(p.data(), int(p.size()));
            if (Decode(info, p.data(), int(p.size()), node, options, record, sink) != Reject::None)
                ++failures;
        }
    }
    if (failures)
        state.SkipWithError("a benchmark packet was refused");
    benchmark::DoNotOptimize(sink.seen);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(packets.size()));
}
BENCHMARK(BM_DecodeEveryPacketType);
} // namespace

BENCHMARK_MAIN();
