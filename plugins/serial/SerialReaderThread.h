#pragma once
// The reader thread of a port: frames the unasked traffic of the line and
// offers every frame to the port object's listeners.
#include "model/CommPluginOps.h"

namespace halvane::serial
{

// Transport slot 0: a suspended reader for COM_START_READER, null (and the
// block untouched) for any other request.
ReaderThread* StartReader(int request, SReaderStartBlock* block);

// The thread body; takes ownership of the block. Exit code 0. A readable wake descriptor makes it look at the
// running flag again; without one (-1) it looks every millisecond.
int SerialReaderThread(SReaderStartBlock* block, int wakeFd = -1);

} // namespace halvane::serial
