// Linked into every benchmark: like the tests, a benchmark sees only the port folder's links, never the machine's
// own serial ports.
#include <cstdlib>

namespace
{
const bool g_portFolderOnly = [] { return ::setenv("HALVANE_PORT_FOLDER_ONLY", "1", 0) == 0; }();
} // namespace
