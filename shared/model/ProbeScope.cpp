#include "model/ProbeScope.h"
#include "model/ProbeSettled.h"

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

ProbeSettled::ProbeSettled() : m_depth(t_probeDepth)
{
    t_probeDepth = 0;
}

ProbeSettled::~ProbeSettled()
{
    t_probeDepth = m_depth;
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
