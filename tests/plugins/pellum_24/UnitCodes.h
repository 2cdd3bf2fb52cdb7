#pragma once
#include "tables/UnitTables.h"

namespace pellumtest
{
// The unit code whose symbol this is, -1 for none: tests name units as the window shows them.
inline int UnitCode(const char* symbol)
{
    for (int u = 0; u <= kLastUnitCode; ++u)
        if (GetUnitSymbol(u) == symbol)
            return u;
    return -1;
}
} // namespace pellumtest
