#pragma once
// A termination signal asks the whole program to end, whatever it is doing: every progress window then reads as
// cancelled and every pumped wait ends early, so the operation behind a modal window or a nested loop winds down
// and the program reaches its saves.
namespace halvane
{
// From the user-interface thread's handler of the signal (not from the signal handler itself).
void RequestTermination();
// Any thread.
bool TerminationRequested();
} // namespace halvane
