#pragma once
// What the tree asks of the main frame's tool bars: each entry sets one bar's word of enable bits, in order. The
// tree emits them; the frame, which owns the bars, applies them.
#include <string>
#include <vector>

struct ToolbarState
{
    std::string key; // the bar's key text
    int state = 0;
};
using ToolbarStates = std::vector<ToolbarState>;

// The keys of the program's three bars.
namespace halvane
{
inline constexpr char kComPortBarKey[] = "{D3CEB673-DF81-4f16-81AC-E64FFF333046}";
inline constexpr char kNodeBarKey[] = "{37691615-4478-4314-B2AC-2FF7A6D91059}";
inline constexpr char kStreamingBarKey[] = "{BDD00472-7B3C-4b92-B7C6-9C13F2E9BA14}";
} // namespace halvane
