#pragma once
// Slot 0 of the node table: turns a command id from the device tree, the tool bars, the data windows or another
// plug-in into one node operation.
class CNode;
class QWidget;

namespace pellum
{
inline constexpr int kAttachOwner = 23500;
inline constexpr int kPaintNotify = 23501;
inline constexpr int kStopNode = 32454;
inline constexpr int kStopNodeToolbar = 33073;
inline constexpr int kStartSampling = 32457;

// A nonzero flag does nothing and answers 0; an unknown command answers -1.
int NodeCommandDispatch(QWidget* tree, CNode* node, int command, int flag, int a, int b, void* data);
} // namespace pellum
