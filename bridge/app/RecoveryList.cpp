/*
 * Keeps the rows unique by serial, so a repeated Add of one serial changes nothing.
 */
#include "app/RecoveryList.h"

#include <algorithm>

bool RecoveryList::Add(const std::string& serial, const std::string& ip)
{
    if (std::any_of(m_rows.begin(), m_rows.end(), [&](const Row& r) { return r.serial == serial; }))
        return false;
    m_rows.insert(m_rows.begin(), Row{serial, ip});
    return true;
}
