#pragma once
// Slot 0 of the node table: turns a command id from the device tree, the tool bars, the data windows or another
// plug-in into one node operation.
class CNode;
class QWidget;

namespace pellum
{
// A nonzero flag does nothing and answers 0; an unknown command answers -1.
int NodeCommandDispatch(QWidget* tree, CNode* node, int command, int flag, int a, int b, void* data);
} // namespace pellum
