#pragma once
// The simulated base station's line as text, for a failed test to say what went over it and when.
#include <chrono>
#include <cstdio>
#include <string>

#include "Simulator.h"

namespace halvane::test
{
// The last `entries` exchanges, each with its time since the first one shown, its direction ("PC>" for what the
// program wrote, "<BS" for what the base station sent) and its bytes in hex; long ones are shortened.
inline std::string transcriptText(const sim::Simulator& simulator, std::size_t entries = 60)
{
    const auto all = simulator.transcript();
    const std::size_t first = all.size() > entries ? all.size() - entries : 0;
    std::string text = "line of COM" + std::to_string(simulator.comNumber()) + ", last " +
                       std::to_string(all.size() - first) + " of " + std::to_string(all.size()) + " entries";
    // A starved simulator shows as a silence on a line that is otherwise never quiet for long.
    double longest = 0;
    std::size_t after = 0;
    for (std::size_t i = 1; i < all.size(); ++i)
        if (const double gap = std::chrono::duration<double, std::milli>(all[i].start - all[i - 1].start).count();
            gap > longest)
        {
            longest = gap;
            after = i - 1;
        }
    if (all.size() > 1)
    {
        char gap[96];
        std::snprintf(gap, sizeof gap, "; longest silence %.1f ms, after entry %zu of %zu", longest, after + 1,
                      all.size());
        text += gap;
    }
    text += ":\n";
    if (first == all.size())
        return text;
    const auto origin = all[first].start;
    for (std::size_t i = first; i < all.size(); ++i)
    {
        const auto& e = all[i];
        char head[64];
        std::snprintf(head, sizeof head, "%+10.3f ms %s ",
                      std::chrono::duration<double, std::milli>(e.start - origin).count(),
                      e.direction == sim::Direction::ToBase ? "PC>" : "<BS");
        text += head;
        const std::size_t shown = e.bytes.size() > 24 ? 16 : e.bytes.size();
        for (std::size_t b = 0; b < shown; ++b)
        {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%02X ", e.bytes[b]);
            text += hex;
        }
        if (shown < e.bytes.size())
            text += "... (" + std::to_string(e.bytes.size()) + " bytes) ";
        if (e.direction == sim::Direction::FromBase)
        {
            char took[48];
            std::snprintf(took, sizeof took, "until %+.3f ms ",
                          std::chrono::duration<double, std::milli>(e.end - origin).count());
            text += took;
        }
        if (e.ignored)
            text += "[ignored] ";
        text += e.note + "\n";
    }
    return text;
}
} // namespace halvane::test
