/*
 * Applies the link time-outs to a caller's TCP socket through five setsockopt calls, and leaves
 * the descriptor open whatever the result.
 */
#include "endpoints/LinkWatch.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace linkwatch
{
bool watch(int fd)
{
    const int on = 1;
    const int idle = static_cast<int>(kIdleBeforeProbe.count());
    const int interval = static_cast<int>(kProbeInterval.count());
    const int probes = kProbes;
    // TCP_USER_TIMEOUT counts in milliseconds, the keep-alive times in seconds: 22 s becomes
    // 22000.
    const unsigned limit = static_cast<unsigned>(std::chrono::milliseconds(kUnacknowledgedLimit).count());
    bool ok = ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0;
    // The call stands before ok, so an earlier refusal does not skip it.
    ok = ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) == 0 && ok;
    ok = ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) == 0 && ok;
    ok = ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes) == 0 && ok;
    ok = ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &limit, sizeof limit) == 0 && ok;
    return ok;
}
} // namespace linkwatch
