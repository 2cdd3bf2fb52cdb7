#pragma once
// Included by the WebSocket library's user, which is built as C++17.
#include <chrono>

// How long an aggregator's host may be silent before its link counts as dead: keep-alive probes on an idle link,
// and a limit on data left unacknowledged, so that a host gone without a word is seen within half a minute.
namespace linkwatch
{
constexpr std::chrono::seconds kIdleBeforeProbe{8};
constexpr std::chrono::seconds kProbeInterval{5};
constexpr int kProbes = 3;
constexpr std::chrono::seconds kUnacknowledgedLimit{22};
// A WebSocket link is also pinged this often, and dead when no pong came within the wait.
constexpr std::chrono::seconds kPingInterval{10};
constexpr std::chrono::seconds kPongWait{10};

// Sets the keep-alive and the limit on a connected TCP socket; false when the system refused one of them.
bool watch(int fd);
} // namespace linkwatch
