// A benchmark's goal beside its figure. A goal that is a ratio to a peer measured in the same run fails the
// benchmark when the ratio misses it by more than half again: a loaded machine slows both sides and passes, a
// regression of our side does not.
#pragma once

#include <benchmark/benchmark.h>

#include <string>

namespace halvane::bench
{
constexpr double kRatioSlack = 1.5;

// Ours over the peer's time (lower is better), or our rate over the peer's (higher is better).
enum class Better
{
    Lower,
    Higher
};

inline bool RatioGoal(benchmark::State& state, const std::string& name, double ratio, double goal, Better better)
{
    state.counters[name] = ratio;
    state.counters["goal_" + name] = goal;
    const bool missed = better == Better::Lower ? !(ratio <= goal * kRatioSlack) : !(ratio >= goal / kRatioSlack);
    if (missed)
        state.SkipWithError((name + " " + std::to_string(ratio) + " misses its goal " + std::to_string(goal) +
                             " by more than half again")
                                .c_str());
    return !missed;
}
} // namespace halvane::bench
