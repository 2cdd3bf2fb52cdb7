#include "ShuntStream.h"
#include "StrainMath.h"

#include <gtest/gtest.h>

using namespace tensora;

namespace
{

struct Fed
{
    int batches = 0;
    std::vector<int> yMaxima;
    int roundsUntilEnd = -1;
};

Fed feed(StreamCollector& c, const std::vector<std::pair<int, std::uint16_t>>& rounds)
{
    Fed f;
    for (std::size_t i = 0; i < rounds.size(); ++i)
    {
        const auto out = c.Round(rounds[i].first, rounds[i].second);
        if (out.batch)
        {
            EXPECT_EQ(out.batch->size(), 40u);
            ++f.batches;
        }
        if (out.yMaximum)
            f.yMaxima.push_back(*out.yMaximum);
        if (out.ended)
        {
            f.roundsUntilEnd = static_cast<int>(i);
            break;
        }
    }
    return f;
}

std::vector<std::pair<int, std::uint16_t>> sweeps(int count, std::uint16_t value)
{
    return std::vector<std::pair<int, std::uint16_t>>(static_cast<std::size_t>(count), {kStreamSweep, value});
}

TEST(StreamCollector, DropsChartsAndKeeps)
{
    struct Case
    {
        const char* name;
        int rounds;
        int kept;
        int batches;
    } cases[] = {
        {"only dropped", 10, 0, 0},
        {"charted only", 10 + 101, 0, 2},
        // A stream that ends before 212 rounds keeps no more than 100 values: the levels stay unknown.
        {"ends at 211", 211, 100, 5},
        {"212 rounds", 212, 101, 5},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        StreamCollector collector;
        auto rounds = sweeps(c.rounds, 2000);
        rounds.push_back({kStreamEnded, 0});
        const Fed f = feed(collector, rounds);
        EXPECT_EQ(f.roundsUntilEnd, c.rounds);
        EXPECT_EQ(static_cast<int>(collector.Kept().size()), c.kept);
        EXPECT_EQ(f.batches, c.batches);
        const ShuntLevels levels = FindShuntLevels(collector.Kept());
        EXPECT_EQ(levels.baseline, c.kept > 100 ? 2000 : 65535);
        EXPECT_EQ(levels.shunted, c.kept > 100 ? 2000 : 0);
    }
}

TEST(StreamCollector, RoundsWithoutASweepAndTheEndOfTheLoop)
{
    StreamCollector c;
    // Before any sweep a round without one adds nothing, and is no round.
    for (int i = 0; i < 50; ++i)
        EXPECT_FALSE(c.Round(kStreamNoSweep, 0).ended);
    feed(c, sweeps(10, 100)); // the ten dropped rounds
    EXPECT_EQ(c.Processed(), 0);
    c.Round(kStreamSweep, 300);
    c.Round(kStreamNoSweep, 0); // repeats 300
    EXPECT_EQ(c.Processed(), 2);
    EXPECT_EQ(c.Low(), 300);
    EXPECT_EQ(c.High(), 300);
    EXPECT_TRUE(c.Round(530, 0).ended);

    // The external graph's defaults when nothing was charted.
    StreamCollector none;
    feed(none, sweeps(9, 5));
    EXPECT_EQ(none.Low(), 65535);
    EXPECT_EQ(none.High(), 1);
}

TEST(StreamCollector, YMaximumFollowsTheSignal)
{
    StreamCollector c;
    auto rounds = sweeps(10, 0);
    for (std::uint16_t v : {4000, 4097, 4500, 4597, 4598, 65036, 65535})
        rounds.push_back({kStreamSweep, v});
    const Fed f = feed(c, rounds);
    EXPECT_EQ(f.yMaxima, (std::vector<int>{4597, 5098, 65535}));
}

TEST(NodeSettingsJournal, WhatARunLeavesBehind)
{
    struct Case
    {
        const char* name;
        std::vector<int> applied;  // in order
        std::vector<int> restored; // afterwards
        std::vector<std::pair<int, std::uint16_t>> outstanding;
    } cases[] = {
        {"a run that completed", {12, 128, 26, 56}, {56, 12, 26, 128}, {}},
        // Stop after the stream started: nothing was put back, and every setting must be, not only the shunt.
        {"stopped while streaming", {12, 128, 26, 56}, {}, {{12, 0x0F}, {128, 7}, {26, 2000}, {56, 0}}},
        // A restore that failed half-way: the settings already back are not written again.
        {"restore failed at the mask", {12, 128, 26, 56}, {56}, {{12, 0x0F}, {128, 7}, {26, 2000}}},
        {"set-up failed at the gain", {12, 128}, {}, {{12, 0x0F}, {128, 7}}},
        {"nothing changed yet", {}, {}, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        NodeSettingsJournal j;
        j.Saved(12, 0x0F);
        j.Saved(128, 7);
        j.Saved(26, 2000);
        j.Saved(56, 0);
        for (int l : c.applied)
            j.Applied(l);
        for (int l : c.restored)
            j.Restored(l);
        EXPECT_EQ(j.Outstanding(), c.outstanding);
        EXPECT_EQ(j.Clean(), c.outstanding.empty());
    }
}

TEST(NodeSettingsJournal, ASecondRunKeepsTheValueFromBeforeTheFirst)
{
    NodeSettingsJournal j;
    j.Saved(12, 0x0F);
    j.Applied(12);
    // The reapply failed; the next run reads the mask the first one left.
    j.Saved(12, 0x01);
    EXPECT_EQ(j.Outstanding(), (std::vector<std::pair<int, std::uint16_t>>{{12, 0x0F}}));
    j.Restored(12);
    j.Saved(12, 0x03);
    j.Applied(12);
    EXPECT_EQ(j.Outstanding(), (std::vector<std::pair<int, std::uint16_t>>{{12, 0x03}}));
}

} // namespace
