#pragma once
// The node plug-in's descriptor and its 44-slot table.
#include "model/NodePluginOps.h"
#include "plugin/PluginInterface.h"

namespace pellum
{
const SNodePluginOps& NodeOperations();
PXChPlugin* Descriptor();
// What the entry does: keeps the host, hands out the descriptor.
bool LoadPlugin(PXChPlugin** out, SPluginHost* host);

int RunCommand(QWidget* owner, CNode* node, int command, int flag, int a, int b, void* data);
int BuildContextMenu(CNode* node, QMenu* menu);
} // namespace pellum
