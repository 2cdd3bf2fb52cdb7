#pragma once
// The data of ID_NODE_GROUP_CONFIGURE: the nodes configured together, and the result of the configuration window
// (1 for OK), which the plug-in fills.
#include <vector>

class CNode;

struct SGroupConfigureRequest
{
    std::vector<CNode*> nodes;
    int result = 0;
};
