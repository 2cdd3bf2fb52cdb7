/*
 * Opens the modal windows behind the configure, radio, lock and node state commands and hands
 * their result to the caller. Each Run function looks at its hook slot first: a runner set there
 * replaces the window, and null stands for the real one. Model windows are picked from a table by
 * the node's model type. The tabbed configuration can ask to be opened again, which happens
 * through a node command once its dialog is gone.
 */
#include "config/ConfigureCommand.h"

#include "config/CConfigContainer.h"
#include "config/radio/CConfigRadio.h"
#include "config/models/CEstrelSetup.h"
#include "config/models/IvrelConfig.h"
#include "config/models/LockOptionsConfig.h"
#include "config/models/OrmelConfigContainer.h"
#include "config/models/PardoConfigContainer.h"
#include "config/models/QuorinConfig.h"
#include "maintenance/CNodeStateSaveLoad.h"
#include "model/CNode.h"
#include "plugin/CommandIds.h"
#include "tables/NodeModelTables.h"

namespace pellum
{
namespace
{
DialogRunner s_configuration = nullptr;
DialogRunner s_nodeState = nullptr;
DialogRunner s_radio = nullptr;
DialogRunner s_model = nullptr;
DialogRunner s_lock = nullptr;
DialogRunner s_estrel = nullptr;

// Returns the runner that was set before, so that a caller can put it back when it is done.
DialogRunner swap(DialogRunner& slot, DialogRunner runner)
{
    DialogRunner previous = slot;
    slot = runner;
    return previous;
}

template <typename Dialog>
int modelWindow(CNode* node, QWidget* parent)
{
    // Load comes before show: when Initialize fails the window does not appear and the caller gets
    // Rejected, as from a cancelled window.
    Dialog dialog(node, parent);
    if (!dialog.Initialize())
        return QDialog::Rejected;
    return dialog.exec();
}

struct ModelWindow
{
    NodeConfigWindow window;
    DialogRunner run;
};

const ModelWindow kModelWindows[] = {
    {CONFIG_WINDOW_QUORIN, &modelWindow<QuorinConfig>},
    {CONFIG_WINDOW_ORMEL, &modelWindow<OrmelConfigContainer>},
    {CONFIG_WINDOW_IVREL, &modelWindow<IvrelConfig>},
    {CONFIG_WINDOW_PARDO, &modelWindow<PardoConfigContainer>},
};

const ModelWindow* windowFor(int modelType)
{
    // A model type whose window is not in the table gives null, which HasModelConfiguration turns
    // into false and RunModelConfiguration into Rejected.
    const NodeConfigWindow window = GetConfigWindow(modelType);
    for (const ModelWindow& w : kModelWindows)
        if (w.window == window)
            return &w;
    return nullptr;
}

int radioWindow(CNode* node, QWidget* parent)
{
    CConfigRadio dialog(node, parent);
    if (dialog.Initialize())
        dialog.exec();
    return 0;
}

int configurationWindow(CNode* node, QWidget* parent)
{
    bool reopen = false;
    int result = QDialog::Rejected;
    {
        // The dialog has a block of its own so that it is destroyed before the command below opens
        // the next one; otherwise two windows on one node would be alive together.
        CConfigContainer dialog(node, parent);
        if (!dialog.Initialize())
            return QDialog::Rejected;
        result = dialog.exec();
        reopen = dialog.ReopenRequested();
    }
    // A node state was written from the information tab: a fresh dialog shows what the node holds now.
    if (reopen)
        node->RunCommand(nullptr, halvane::commands::ID_NODE_CONFIGURE, 0, 0, 0, nullptr);
    // This is the first dialog's result, also after a reopen.
    return result;
}

int nodeStateWindow(CNode* node, QWidget* parent)
{
    CNodeStateSaveLoad dialog(node, parent);
    dialog.Initialize();
    dialog.exec();
    return 0;
}
} // namespace

int RunNodeConfiguration(CNode* node, QWidget* parent)
{
    return (s_configuration ? s_configuration : &configurationWindow)(node, parent);
}

bool HasModelConfiguration(int modelType)
{
    return windowFor(modelType) != nullptr;
}

int RunModelConfiguration(CNode* node, QWidget* parent)
{
    // The hook is tested before the model lookup, so a test runner also gets nodes whose model has
    // no window of its own.
    if (s_model)
        return s_model(node, parent);
    const ModelWindow* w = windowFor(node->m_modelType);
    return w ? w->run(node, parent) : QDialog::Rejected;
}

DialogRunner SetModelConfigurationRunner(DialogRunner runner)
{
    return swap(s_model, runner);
}

int RunLockOptions(CNode* node, QWidget* parent)
{
    // The window has no parent: it is opened from the tree's menu for one node at a time.
    (void)parent;
    if (s_lock)
        return s_lock(node, nullptr);
    modelWindow<LockOptionsConfig>(node, nullptr);
    return 0;
}

DialogRunner SetLockOptionsRunner(DialogRunner runner)
{
    return swap(s_lock, runner);
}

int RunEstrelSetup(CNode* node, QWidget* parent)
{
    (void)parent;
    if (s_estrel)
        return s_estrel(node, nullptr);
    modelWindow<CEstrelSetup>(node, nullptr);
    return 0;
}

DialogRunner SetEstrelSetupRunner(DialogRunner runner)
{
    return swap(s_estrel, runner);
}

int RunNodeStateDialog(CNode* node, QWidget* parent)
{
    return (s_nodeState ? s_nodeState : &nodeStateWindow)(node, parent);
}

int RunRadioDialog(CNode* node, QWidget* parent)
{
    return (s_radio ? s_radio : &radioWindow)(node, parent);
}

DialogRunner SetRadioRunner(DialogRunner runner)
{
    DialogRunner previous = s_radio;
    s_radio = runner;
    return previous;
}

DialogRunner SetNodeConfigurationRunner(DialogRunner runner)
{
    DialogRunner previous = s_configuration;
    s_configuration = runner;
    return previous;
}

DialogRunner SetNodeStateRunner(DialogRunner runner)
{
    DialogRunner previous = s_nodeState;
    s_nodeState = runner;
    return previous;
}
} // namespace pellum
