#pragma once
// The windows of the configure and node state commands, behind a hook so that the dispatcher's tests run without
// a modal window.
class CNode;
class QWidget;

namespace pellum
{
using DialogRunner = int (*)(CNode* node, QWidget* parent);

// "Node Configuration" for an ordinary node: its modal result; IDCANCEL-like 0 when the load failed.
int RunNodeConfiguration(CNode* node, QWidget* parent);
// The models whose configuration is a window of their own rather than the tabbed one.
bool HasModelConfiguration(int modelType);
// That window for the node's model: its modal result (0 when it could not load).
int RunModelConfiguration(CNode* node, QWidget* parent);
// "Lock Options" and "Estrel Setup": their modal result, 0 when the window could not load.
int RunLockOptions(CNode* node, QWidget* parent);
int RunEstrelSetup(CNode* node, QWidget* parent);
// "Radio Configuration": 0.
int RunRadioDialog(CNode* node, QWidget* parent);
// "Node State": 0.
int RunNodeStateDialog(CNode* node, QWidget* parent);

// Replaces the runners (tests); null restores the windows. Each returns the previous one.
DialogRunner SetNodeConfigurationRunner(DialogRunner runner);
DialogRunner SetNodeStateRunner(DialogRunner runner);
DialogRunner SetRadioRunner(DialogRunner runner);
DialogRunner SetModelConfigurationRunner(DialogRunner runner);
DialogRunner SetLockOptionsRunner(DialogRunner runner);
DialogRunner SetEstrelSetupRunner(DialogRunner runner);
} // namespace pellum
