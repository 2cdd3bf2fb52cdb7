#pragma once
// What the calibration wizards' modules share behind their entry: the descriptor a wizard hands the host, the load
// that keeps the host in the wizard's context, and the modal dialog the wizard shows for one channel of a node.
#include "model/ToolPluginOps.h"
#include "plugin/PluginContext.h"
#include "plugin/PluginInterface.h"

class CNode;
class QWidget;

namespace halvane
{
// A "NodePlugin" tool of the program's maker, written by its developers.
PXChPlugin WizardDescriptor(const char* name, std::int32_t versionMajor, std::int32_t versionMinor,
                            const char* description, const SToolPluginOps* ops);

// Keeps `host` in `context` and hands out `descriptor`; false without somewhere to put it.
bool LoadWizard(PXChPlugin** out, SPluginHost* host, PluginContext& context, PXChPlugin* descriptor);

// 0 once the dialog for `channel` of `node` has closed; nothing is shown without a node.
template <typename Dialog, typename Channel>
int ShowChannelDialog(CNode* node, Channel channel, QWidget* parent)
{
    if (!node)
        return 0;
    Dialog dialog(node, channel, parent);
    dialog.exec();
    return 0;
}
} // namespace halvane
