#pragma once

namespace halvane::sim
{
// The output speed in bits per second set on the terminal behind `fd` (a
// pseudo-terminal master reports its slave's settings); 0 when unknown.
int lineSpeed(int fd);
} // namespace halvane::sim
