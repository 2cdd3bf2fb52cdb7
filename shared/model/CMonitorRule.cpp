/*
 * Gives the packet listener base its out-of-line virtual destructor, which anchors its vtable
 * here.
 */
#include "model/CMonitorRule.h"

CMonitorRule::~CMonitorRule() = default;
