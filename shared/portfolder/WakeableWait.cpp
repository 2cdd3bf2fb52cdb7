/*
 * Polls a work descriptor and a wake descriptor together without a timeout, retrying after
 * signals.
 */
#include "WakeableWait.h"

#include <cerrno>
#include <poll.h>

namespace halvane::portfolder
{
bool waitForInput(int fd, int wake)
{
    for (;;)
    {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        // The wake descriptor wins when both are ready.
        return fds[1].revents == 0;
    }
}
} // namespace halvane::portfolder
