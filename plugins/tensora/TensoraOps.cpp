/*
 * Runs the strain wizards for the host, which reaches them through the table of functions that the
 * descriptor carries. runCommand opens the full wizard on a node and boils its outcome down to 0
 * or -1, while runCalibration opens the reduced one and passes a slope and offset back through
 * pointers. Each wizard object owns its pages and its sheet and lives on the stack of the function
 * that runs it, so the pages are still there to be read once DoModal returns.
 */
#include "TensoraOps.h"

#include <QWidget>
#include <memory>

#include "CStrainConfig.h"
#include "TensoraHost.h"
#include "model/CNode.h"
#include "plugin/CommandIds.h"
#include "plugin/WizardEntry.h"

namespace tensora
{
namespace cmd = halvane::commands;

FullWizard::FullWizard(CNode* node, std::uint8_t preselected, QWidget* parent)
    : start(node, preselected), balance(node, &start), method(node), shunt(node, &start), external(node, &start),
      complete(node, &start, &method), sheet(std::make_unique<CMasterDlg>(parent))
{
    // The ids are the ones a page's Next or Back handler returns to jump, as the method page does
    // with kPageExternalShunt; otherwise the order of adding sets the path.
    sheet->AddPage(&start, kPageStart);
    sheet->AddPage(&balance, kPageAutoBalance);
    sheet->AddPage(&method, kPageMethod);
    sheet->AddPage(&shunt, kPageShunt);
    sheet->AddPage(&external, kPageExternalShunt);
    sheet->AddPage(&complete, kPageComplete);
}

int RunFullWizard(CNode* node, std::uint8_t preselected, bool checkFrequency, QWidget* parent)
{
    FullWizard wizard(node, preselected, parent);
    // Brings the base station onto the node's channel; a failure shows on the pages that use the node.
    if (checkFrequency)
        node->RunCommand(nullptr, cmd::ID_NODE_CHECK_FREQUENCY, 0, 0, 0, nullptr);
    return wizard.sheet->DoModal();
}

ReducedWizard::ReducedWizard(CNode* node, int channelIndex, int gain, int hwOffset, QWidget* parent)
    : method(node), shunt(node, channelIndex, gain, hwOffset), external(node, channelIndex, gain, hwOffset),
      sheet(std::make_unique<CMasterDlg>(parent))
{
    sheet->AddPage(&method, kPageMethod);
    sheet->AddPage(&shunt, kPageShunt);
    sheet->AddPage(&external, kPageExternalShunt);
    sheet->AddPage(&extra, 0);
}

int ReducedWizard::Result(int sheetResult, float* slope, float* offset) const
{
    if (sheetResult != CNewWizDialog::ID_WIZFINISH)
        return sheetResult;
    // The page on which the user finished tells which calibration counts, so the other page's
    // values are ignored; finishing on the method page leaves slope 1 and offset 0.
    const CNewWizPage* active = sheet->GetPage(sheet->GetActiveIndex());
    float s = 1.0f, o = 0.0f;
    if (active == &shunt)
    {
        s = shunt.slope;
        o = shunt.offset;
    }
    else if (active == &external)
    {
        s = external.slope;
        o = external.offset;
    }
    if (slope)
        *slope = s;
    if (offset)
        *offset = o;
    return CNewWizDialog::IDOK;
}

int RunReducedWizard(CNode* node, int channelIndex, int gain, int hwOffset, float* slope, float* offset,
                     QWidget* parent)
{
    ReducedWizard wizard(node, channelIndex, gain, hwOffset, parent);
    return wizard.Result(wizard.sheet->DoModal(), slope, offset);
}

namespace
{
int runCommand(CNode* node, int command, int flag, int, int, std::uint8_t* data)
{
    if (flag != 0 || !node)
        return -1;
    switch (command)
    {
    case cmd::ID_TOOL_TENSORA:
    case cmd::ID_TOOL_RUN_WIZARD:
        // Without data the channel is 255, meaning none preselected. Leaving by any way but Finish
        // reports -1, the same as a refused command.
        return RunFullWizard(node, data ? *data : 255, true, MainWindow()) == CNewWizDialog::ID_WIZFINISH ? 0 : -1;
    case cmd::ID_TOOL_CONFIGURE:
        // The program's command broadcast carries no channel; there is nothing to configure then.
        if (data)
            halvane::ShowChannelDialog<CStrainConfig>(node, *data, MainWindow());
        return 0;
    case cmd::ID_TOOL_SERVES_CHANNEL:
    case cmd::ID_TOOL_AFTER_SETUP:
    case cmd::ID_TOOL_BEFORE_SETUP:
        return 0;
    default:
        return -1;
    }
}

int showConfigDialog(CNode* node, int channel)
{
    return halvane::ShowChannelDialog<CStrainConfig>(node, channel, MainWindow());
}

int runCalibration(CNode* node, int channel, int gain, int hwOffset, int, float* slope, float* offset)
{
    // Without a node this counts as cancelled and the outputs stay untouched.
    if (!node)
        return CNewWizDialog::IDCANCEL;
    return RunReducedWizard(node, static_cast<std::uint8_t>(channel), gain, hwOffset, slope, offset, MainWindow());
}

int getMenuItem(std::vector<int>* modelClasses, int* commandId, std::string* caption)
{
    // Each output may be null, and a caller's list is emptied before the single class 3 goes in.
    if (modelClasses)
    {
        modelClasses->clear();
        modelClasses->push_back(3);
    }
    if (commandId)
        *commandId = cmd::ID_TOOL_TENSORA;
    if (caption)
        *caption = "Tensora";
    return 0;
}

// The entries are matched to the table's slots by position, so their order must follow
// SToolPluginOps.
const SToolPluginOps kOps{&runCommand, &showConfigDialog, &runCalibration, &getMenuItem};

PXChPlugin kDescriptor = halvane::WizardDescriptor("Strain", 1, 2, "Tensora", &kOps);
} // namespace

PXChPlugin* Descriptor()
{
    return &kDescriptor;
}

bool LoadPlugin(PXChPlugin** out, SPluginHost* host)
{
    // A second call (the plug-in pages read the descriptor) keeps the calibration cache as it is.
    return halvane::LoadWizard(out, host, Context(), &kDescriptor);
}
} // namespace tensora
