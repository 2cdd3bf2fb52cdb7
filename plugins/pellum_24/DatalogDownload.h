#pragma once
// The node plug-in's own download of a node's datalog memory, on the user-interface thread under a progress
// window: one triggered-event file per trigger in a new session folder, and the node, session and trigger rows of
// the datalog database. The outcome is shown to the user.
class CNode;

namespace pellum
{
void DownloadNodeTriggers(CNode* node);
} // namespace pellum
