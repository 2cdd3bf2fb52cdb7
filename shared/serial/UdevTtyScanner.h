#pragma once
// The tty devices as udev lists them, with the /dev/serial names from udev's
// own database. Same filter and fields as the sysfs walk.
#include <vector>

#include "serial/TtyScanner.h"

namespace halvane::serial
{

std::vector<TtyDevice> scanUdevTtyDevices();

// Where a udev daemon runs (its control socket exists), the udev listing;
// elsewhere the sysfs walk. Nothing while $HALVANE_PORT_FOLDER_ONLY is set
// (and not "0"): then only the port folder's links are ports.
std::vector<TtyDevice> scanSystemTtyDevices();

} // namespace halvane::serial
