#include "model/Termination.h"

#include <atomic>

namespace halvane
{
namespace
{
// In the shared library: the program and every plug-in read the one flag.
std::atomic<bool> g_terminationRequested{false};
} // namespace

void RequestTermination()
{
    g_terminationRequested = true;
}

bool TerminationRequested()
{
    return g_terminationRequested;
}
} // namespace halvane
