#pragma once
// The commands that send one command and then wait, with Cancel, until the node answers again: stop and wake (also
// broadcast to every node on the channel), trigger of a datalogging session, erase of the datalog memory.
class CNode;
class QWidget;

namespace pellum
{
inline constexpr int kErrCancelled = 825;

// 0, kErrCancelled when the user cancelled, or a port error: a stop or a wake is sent again until the node answers
// or the user cancels.
int StopOrWakeNode(CNode* node, bool wake);
int WakeNodeCommand(CNode* node);
void TriggerSessionCommand(CNode* node, QWidget* tree);
void EraseNodeCommand(CNode* node, QWidget* tree);
void SetNodeSyncFlag(CNode* node, bool value);

// What trigger and erase run afterwards to read the node's information into the tree: LoadNodeInformation unless
// replaced (null puts it back). 0 on success.
using NodeInformationLoader = int (*)(CNode* node, QWidget* tree);
void SetNodeInformationLoader(NodeInformationLoader loader);
} // namespace pellum
