#pragma once
// SIGTERM, SIGINT and SIGHUP end the program the way closing its window does, so the profile and the preferences
// are written as at a normal exit.
namespace halvane
{
// Installs the handlers; call first thing in main, before any thread starts.
void CatchTerminationSignals();
// Once the application object exists: a caught signal closes every window and ends the event loop.
void QuitOnTerminationSignals();
// A signal was caught (also before the event loop ran, when ending it could not be asked yet).
bool TerminationRequested();
} // namespace halvane
