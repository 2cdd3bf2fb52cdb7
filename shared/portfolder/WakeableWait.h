#pragma once
// The wait of a thread that serves one descriptor until it is told to end.

namespace halvane::portfolder
{
// Waits until `fd` has input or `wake` is readable (an eventfd written to end
// the thread): true for input, false once woken or when waiting failed.
bool waitForInput(int fd, int wake);
} // namespace halvane::portfolder
