#pragma once
// Every pause the device objects make between retries goes through here, so that a test can see the pauses and
// run without waiting for them.
#include <chrono>
#include <functional>

namespace halvane
{
// Sleeps for the time; 0 yields the processor.
void ModelPause(std::chrono::milliseconds duration);
// Replaces the sleep (an empty function restores it). Returns the previous hook.
std::function<void(std::chrono::milliseconds)> SetModelPauseHook(std::function<void(std::chrono::milliseconds)> hook);
} // namespace halvane
