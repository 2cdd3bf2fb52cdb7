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

// While a progress window is shown, the waits of the thread that shows it keep it painted and its Cancel answered:
// the window installs its pump for that thread, and the pauses here and the port reads call it between short
// slices. The pump answers false once the window was cancelled. Returns the previous pump, which the window puts back
// when it goes.
std::function<bool()> SetWaitPump(std::function<bool()> pump);
// True when the calling thread has a pump.
bool HasWaitPump();
// Runs the calling thread's pump, if it has one; false when its window was cancelled.
bool PumpWhileWaiting();
// The longest a pumped wait goes without pumping: with a pass of the window's own work and its paint beside it, the
// window is still held for less than a frame (16 ms).
inline constexpr std::chrono::milliseconds kWaitPumpSlice{5};
// How long a pumped wait may go on before it pumps again: what is left of the slice since the calling thread's last
// pump began (at least 1 ms), so that a pump that ran the window's work for most of a slice is not followed by a whole
// slice more without one.
std::chrono::milliseconds WaitPumpDue();

// The steady clock, unless a test has replaced it.
std::chrono::steady_clock::time_point ModelNow();
// Replaces the clock (an empty function restores it). Returns the previous hook.
std::function<std::chrono::steady_clock::time_point()>
SetModelClockHook(std::function<std::chrono::steady_clock::time_point()> hook);
} // namespace halvane
