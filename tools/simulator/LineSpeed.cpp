// Kept apart: the kernel's termios2, which carries the real rate even for
// speeds set with BOTHER, cannot share a file with the C library's termios.
#include "LineSpeed.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>

extern "C" int ioctl(int fd, unsigned long request, ...);

namespace halvane::sim
{
int lineSpeed(int fd)
{
    struct termios2 t
    {
    };
    if (ioctl(fd, TCGETS2, &t) != 0)
        return 0;
    return static_cast<int>(t.c_ospeed);
}
} // namespace halvane::sim
