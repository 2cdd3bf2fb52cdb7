#pragma once
// Every pause the device objects make between retries goes through here, so that a test can see the pauses and
// run without waiting for them. Waits with a time limit read the time here too, so that a test can move it.
#include <chrono>
#include <functional>

namespace halvane
{
// Sleeps for the time; 0 yields the processor.
void ModelPause(std::chrono::milliseconds duration);
// Replaces the sleep (an empty function restores it). Returns the previous hook.
std::function<void(std::chrono::milliseconds)> SetModelPauseHook(std::function<void(std::chrono::milliseconds)> hook);

// The steady clock, unless a test has replaced it.
std::chrono::steady_clock::time_point ModelNow();
// Replaces the clock (an empty function restores it). Returns the previous hook.
std::function<std::chrono::steady_clock::time_point()>
SetModelClockHook(std::function<std::chrono::steady_clock::time_point()> hook);
} // namespace halvane
