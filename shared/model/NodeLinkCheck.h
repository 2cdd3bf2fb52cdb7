#pragma once
// The wizards' start-page test of a node's link: open, verify the base stations, ping the node, close; each step's
// text shown first, and the link closed after any failing step.
#include <functional>

class CNode;

namespace halvane
{
// 0, or the first failing step's code.
int TestNodeLink(CNode* node, const std::function<void(const char* text)>& status);
} // namespace halvane
