#include "serial/PortTable.h"

namespace halvane::serial
{

std::shared_ptr<PortNumberStore> settingsPortNumberStore()
{
    static auto store = std::make_shared<MemoryPortNumberStore>();
    return store;
}

} // namespace halvane::serial
