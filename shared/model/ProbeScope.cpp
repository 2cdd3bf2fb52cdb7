#include "model/ProbeScope.h"

#include "plugin/PluginInterface.h"

namespace halvane
{
namespace
{
// In the shared library, so that the program and every plug-in see one depth per thread.
thread_local int t_probeDepth = 0;
} // namespace

ProbeScope::ProbeScope()
{
    ++t_probeDepth;
}

ProbeScope::~ProbeScope()
{
    --t_probeDepth;
}

int ProbedLogLevel(int level, int kind)
{
    return t_probeDepth > 0 && kind == LOG_KIND_ERROR && level < 6 ? 6 : level;
}

int ProbedLogKind(int kind)
{
    return t_probeDepth > 0 && kind == LOG_KIND_ERROR ? LOG_KIND_NORMAL : kind;
}
} // namespace halvane
