// A benchmark's goal beside its figure. A goal that is a ratio to a peer (or to a physical limit) measured in the
// same run fails the benchmark when the ratio misses it by more than the margin for noise, a fifth: a loaded machine
// slows both sides and passes, a regression of our side does not.
#pragma once

#include <benchmark/benchmark.h>

#include <string>

namespace halvane::bench
{
constexpr double kRatioSlack = 1.2;

// Ours over the peer's time (lower is better), or our rate over the peer's (higher is better).
enum class Better
{
    Lower,
    Higher
};

inline bool RatioGoal(benchmark::State& state, const std::string& name, double ratio, double goal, Better better,
                      double slack = kRatioSlack)
{
    state.counters[name] = ratio;
    state.counters["goal_" + name] = goal;
    state.counters["margin_" + name] = slack;
    const bool missed = better == Better::Lower ? !(ratio <= goal * slack) : !(ratio >= goal / slack);
    if (missed)
    {
        // A benchmark that fails prints no counters: the figures it measured go with the message.
        std::string figures;
        for (const auto& [counter, value] : state.counters)
            if (counter.rfind("goal_", 0) != 0 && counter.rfind("margin_", 0) != 0 && counter != name)
                figures += " " + counter + "=" + std::to_string(value.value);
        state.SkipWithError((name + " " + std::to_string(ratio) + " misses its goal " + std::to_string(goal) +
                             " by more than " + std::to_string(slack) + " times;" + figures)
                                .c_str());
    }
    return !missed;
}
} // namespace halvane::bench
