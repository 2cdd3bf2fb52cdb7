#pragma once
// The "Strain" tool's entry, descriptor and four-slot table, and the two wizards it runs.
#include <cstdint>
#include <memory>

#include "BridgePages.h"
#include "WizardPages.h"
#include "plugin/PluginInterface.h"

class CNode;
class QWidget;

namespace tensora
{
bool LoadPlugin(PXChPlugin** out, SPluginHost* host);
PXChPlugin* Descriptor();

// The sheet and pages of the full wizard, added in their order. The pages come first, so the sheet goes before them.
struct FullWizard
{
    FullWizard(CNode* node, std::uint8_t preselected, QWidget* parent);
    CStart start;
    CAutoBalance balance;
    CStrainManual method;
    CNodeStats shunt;
    CManualConfig external;
    CComplete complete;
    std::unique_ptr<CMasterDlg> sheet;
};

// The reduced wizard's sheet: method, the two calibration pages and a page never shown.
struct ReducedWizard
{
    ReducedWizard(CNode* node, int channelIndex, int gain, int hwOffset, QWidget* parent);
    // 1 with the finishing page's slope and offset (1 and 0 when it gave none), else the sheet's result.
    int Result(int sheetResult, float* slope, float* offset) const;
    CStrainManual method;
    CNodeStats shunt;
    CManualConfig external;
    CNewWizPage extra{0};
    std::unique_ptr<CMasterDlg> sheet;
};

// The full wizard; the sheet's result (12325 when it ended with Finish).
int RunFullWizard(CNode* node, std::uint8_t preselected, bool checkFrequency, QWidget* parent);
// The reduced wizard of the channel-units dialog: writes nothing to the node; 1 with the slope and offset when the
// user finished it, else the sheet's result and the outputs untouched.
int RunReducedWizard(CNode* node, int channelIndex, int gain, int hwOffset, float* slope, float* offset,
                     QWidget* parent);
} // namespace tensora
