// Decoding speed of the sampled-data packets, every type in turn, as the reader thread runs it; and the whole
// listener path a packet takes on the reader thread: node found (or added to the tree), decoded, handed to the view.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "CNS24LowDutyCycleRule.h"
#include "LowDutyCycleDecoder.h"
#include "PacketBytes.h"
#include "StationHost.h"
#include "TestEnv.h"
#include "model/CBasestation.h"
#include "model/CNode.h"
#include "model/CPXFormViewList.h"
#include "model/STreeCallbacks.h"
#include "prefs/CPreferences.h"

using namespace halvane::ldc;
using halvane::test::Bytes;
using halvane::test::ldc;

namespace
{
// Counts the values that arrive and folds each sweep (its mask, count and value bits) into a digest, so a run
// that decodes other values than the first run did is told.
struct DigestSink final : SweepSink
{
    std::uint64_t seen = 0;
    std::uint64_t digest = 0xCBF29CE484222325ull;
    std::vector<SSampleSweep> kept; // the sweeps of one pass, when asked
    bool keep = false;
    void mix(std::uint32_t word)
    {
        for (int i = 0; i < 4; ++i)
            digest = (digest ^ ((word >> (8 * i)) & 0xFF)) * 0x100000001B3ull;
    }
    void Deliver(SSampleSweep& s) override
    {
        seen += s.valueCount;
        mix(s.channelMask);
        mix(static_cast<std::uint32_t>(s.valueCount));
        for (std::size_t i = 0; i < s.values.size() && i < static_cast<std::size_t>(s.valueCount); ++i)
            mix(static_cast<std::uint32_t>(s.values[i].i));
        if (keep)
            kept.push_back(s);
    }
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

// What everyType() must decode to, read off its bytes, sweep by sweep: the channel mask, then the values (floats for
// data type 2), or the named values of the diagnostic packet. The eight 16-bit words are 0x0001, 0x0203, ...; a
// packet of four channels carries them four to a sweep.
struct ExpectedSweep
{
    std::uint16_t mask;
    std::vector<double> values;
    std::map<int, std::string> named;
};

std::vector<ExpectedSweep> everyTypeDecoded()
{
    std::vector<double> words, low, high;
    for (int i = 0; i < 8; ++i)
        words.push_back((2 * i) << 8 | (2 * i + 1));
    low.assign(words.begin(), words.begin() + 4);
    high.assign(words.begin() + 4, words.end());
    const double nan = std::numeric_limits<double>::quiet_NaN();
    return {
        {0xFF, words, {}},                                  // 0x04
        {0xFF, words, {}},                                  // 0x14
        {0x03, {1.0, 2.0}, {}},                             // 0x09: 0x3F800000, 0x40000000
        {0x0F, low, {}}, {0x0F, high, {}}, {0x0F, low, {}}, {0x0F, high, {}}, // 0x0C: sixteen words
        {0x0F, low, {}}, {0x0F, high, {}},                  // 0x0D
        {0x0F, low, {}}, {0x0F, high, {}},                  // 0x1D
        {0x0F, low, {}}, {0x0F, high, {}},                  // 0x0A
        {0x0F, low, {}}, {0x0F, high, {}},                  // 0x1A
        {0x05, {1, 1}, {}}, {0x05, {0, 1}, {}},             // 0x0E: bits 0101 and 0100 on channels 1 and 3
        {0x0F, {1, 9, 1, 10}, {}}, {0x0F, {1, 11, 0, nan}, {}}, // 0x0F: (valid, value) for two channels
        {0, {}, {{1, "4660"}, {2, "5"}, {3, "6"}, {4, "7"}, {5, "60 sec"}}}, // 0x11
    };
}

// Empty when the sweeps are the expected ones; else the first that is not.
std::string compareSweeps(const std::vector<SSampleSweep>& got, const std::vector<ExpectedSweep>& expected)
{
    if (got.size() != expected.size())
        return std::to_string(got.size()) + " sweeps where " + std::to_string(expected.size()) + " were due";
    for (std::size_t k = 0; k < got.size(); ++k)
    {
        const SSampleSweep& s = got[k];
        const ExpectedSweep& e = expected[k];
        bool right = s.channelMask == e.mask && s.valueCount == e.values.size() && s.values.size() >= e.values.size() &&
                     s.namedValues == e.named;
        for (std::size_t i = 0; right && i < e.values.size(); ++i)
            right = s.dataType == 2 ? (std::isnan(e.values[i]) ? std::isnan(s.values[i].f)
                                                                : static_cast<double>(s.values[i].f) == e.values[i])
                                    : s.values[i].i == e.values[i];
        if (!right)
            return "sweep " + std::to_string(k + 1) + " decoded wrong";
    }
    return {};
}

void BM_DecodeEveryPacketType(benchmark::State& state)
{
    const auto packets = everyType();
    Options options;
    options.showDropout = true;
    options.samplePeriod = &period;
    SSampleSweep record;
    std::size_t failures = 0;
    auto decodeAll = [&](DigestSink& sink)
    {
        for (const Bytes& p : packets)
        {
            NodeState node;
            const PacketInfo info = Inspect(p.data(), int(p.size()));
            if (Decode(info, p.data(), int(p.size()), node, options, record, sink) != Reject::None)
                ++failures;
        }
    };
    // One pass first, checked against the bytes.
    DigestSink reference;
    reference.keep = true;
    decodeAll(reference);
    const std::string wrong = compareSweeps(reference.kept, everyTypeDecoded());
    if (failures || !wrong.empty())
    {
        state.SkipWithError(("a benchmark packet was refused or decoded wrong: " + wrong).c_str());
        return;
    }
    bool same = true;
    for (auto _ : state)
    {
        DigestSink sink;
        decodeAll(sink);
        same = same && sink.digest == reference.digest && sink.seen == reference.seen;
        benchmark::DoNotOptimize(sink.digest);
    }
    if (failures || !same)
        state.SkipWithError("a timed pass refused a packet or decoded other values than the checked one");
    state.counters["values_per_pass"] = static_cast<double>(reference.seen);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(packets.size()));
}
BENCHMARK(BM_DecodeEveryPacketType);

// A sampled-data view that counts what reaches it, and each sweep that is not the one the node in turn sent: its
// address, one channel, tick 1 and the value 16.
class CountingView : public CPXFormView
{
  public:
    CountingView() : CPXFormView(FORM_VIEW_SAMPLED_DATA) {}
    int OnNodeEvent(int code, void* data) override
    {
        if (code != VIEW_EVENT_SWEEP)
            return -1;
        ++sweeps;
        const auto* s = static_cast<const SSampleSweep*>(data);
        if (!s->node || s->node->GetAddress() != sender || s->channelMask != 1 || s->valueCount != 1 ||
            s->values.size() != 1 || s->values[0].i != 16 || s->tick != 1)
            ++wrong;
        return 0;
    }
    std::atomic<std::int64_t> sweeps{0};
    std::atomic<std::int64_t> wrong{0};
    int sender = 0;
};

// A tree that hands out item ids at once, as the real one does, and queues nothing.
std::atomic<TreeItemId> g_nextItem{1};
TreeItemId addNode(CNode*)
{
    return g_nextItem++;
}
void noImage(TreeItemId, int, bool) {}
void noExpand(TreeItemId, bool) {}
void noItem(TreeItemId) {}
int noIdentify(CNode*)
{
    return 0;
}
void noLines(TreeItemId, const std::vector<STreeInfoLine>&) {}

// range(0) nodes take turns sending one-sweep low-duty-cycle packets to one base station's listener; the first
// round adds them to the tree. Fails unless every packet's sweep reached the view as its node sent it and every node
// was added once.
void BM_ListenerPath(benchmark::State& state)
{
    const int nodes = static_cast<int>(state.range(0));
    halvane::test::TempDir folder;
    CPreferences prefs;
    prefs.m_baseDir = folder.path().string();
    CPXFormViewList views;
    SPluginHost host{};
    host.prefs = &prefs;
    host.formViews = &views;
    halvane::station::SetHost(&host);
    CountingView view;
    views.Add(&view);
    STreeCallbacks tree{};
    tree.SetItemImage = &noImage;
    tree.ExpandItem = &noExpand;
    tree.RemoveItem = &noItem;
    tree.AddNode = &addNode;
    tree.IdentifyNode = &noIdentify;
    tree.RefreshItem = &noItem;
    tree.SetInfoLines = &noLines;
    CBasestation base{9, BASESTATION_STATE_MONITORING, kNoTreeItem};
    base.m_radioChannel = 17;
    base.m_treeCallbacks = &tree;
    CNS24LowDutyCycleRule rule(&base, &view);

    std::vector<Bytes> packets;
    for (int address = 1; address <= nodes; ++address)
        packets.push_back(halvane::test::fromNode(0x07, 0x04, static_cast<std::uint16_t>(address),
                                                  {0x02, 0x01, 0x00, 0x03, 0x00, 0x01, 0x00, 0x10}));
    std::int64_t offered = 0;
    for (auto _ : state)
        for (int address = 1; address <= nodes; ++address)
        {
            const Bytes& p = packets[static_cast<std::size_t>(address - 1)];
            view.sender = address;
            rule.OfferPacket(p.data(), static_cast<int>(p.size()));
            ++offered;
        }
    halvane::station::SetHost(nullptr);
    if (view.sweeps != offered)
        state.SkipWithError("sweeps were lost on the way to the view");
    else if (view.wrong != 0)
        state.SkipWithError("a sweep reached the view changed or under another node");
    else if (base.m_nodes.size() != static_cast<std::size_t>(nodes))
        state.SkipWithError("the listener did not add each node once");
    state.SetItemsProcessed(offered);
}
BENCHMARK(BM_ListenerPath)->Arg(1)->Arg(200)->Arg(2000);
} // namespace

BENCHMARK_MAIN();
