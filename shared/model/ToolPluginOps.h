#pragma once
// The function table of a "NodePlugin" tool (the calibration wizards). Positions are a contract between separately
// built libraries: never reorder.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CNode;

struct SToolPluginOps
{
    // 0: 0 when the tool handled the command; a non-zero flag does nothing and answers 0.
    int (*RunCommand)(CNode* node, int command, int flag, int a, int b, std::uint8_t* channel);
    int (*ShowConfigDialog)(CNode* node, int channel); // 1: 0 after the dialog closes
    // 2: 1 when the user finished the wizard; slope and offset then hold the results.
    int (*RunCalibration)(CNode* node, int channel, int a, int b, int c, float* slope, float* offset);
    // 3: fills the outputs when the tool offers a menu entry.
    int (*GetMenuItem)(std::vector<int>* modelClasses, int* commandId, std::string* caption);
};

static_assert(sizeof(SToolPluginOps) == 4 * sizeof(void*));
static_assert(offsetof(SToolPluginOps, RunCommand) == 0 * sizeof(void*));
static_assert(offsetof(SToolPluginOps, ShowConfigDialog) == 1 * sizeof(void*));
static_assert(offsetof(SToolPluginOps, RunCalibration) == 2 * sizeof(void*));
static_assert(offsetof(SToolPluginOps, GetMenuItem) == 3 * sizeof(void*));
