#pragma once
// Serial-device entries the discovery tests hand to the program.
#include "serial/PortTable.h"

namespace halvane::test
{
// A port that is a link in the port folder (the simulator's or a bridge's), not a device of its own.
inline serial::SerialPortInfo PortFolderLink(int number)
{
    serial::SerialPortInfo info;
    info.number = number;
    info.portFolderLink = true;
    return info;
}
} // namespace halvane::test
