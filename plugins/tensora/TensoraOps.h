#pragma once
// The "Strain" tool's entry, descriptor and four-slot table, and the two wizards it runs.
#include <cstdint>

#include "plugin/PluginInterface.h"

class CNode;
class QWidget;

namespace tensora
{
bool LoadPlugin(PXChPlugin** out, SPluginHost* host);
PXChPlugin* Descriptor();

// The full wizard; the sheet's result (12325 when it ended with Finish).
int RunFullWizard(CNode* node, std::uint8_t preselected, bool checkFrequency, QWidget* parent);
// The reduced wizard of the channel-units dialog: writes nothing to the node; 1 with the slope and offset when the
// user finished it, else the sheet's result and the outputs untouched.
int RunReducedWizard(CNode* node, int channelIndex, int gain, int hwOffset, float* slope, float* offset,
                     QWidget* parent);
} // namespace tensora
