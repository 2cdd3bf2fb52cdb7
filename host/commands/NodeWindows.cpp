/*
 * Supplies the functions that open the dialogs and windows for node commands. The program's own
 * set is built afresh on each request, and entries installed with SetNodeWindows take precedence
 * one by one. Callers get a finished copy from CurrentNodeWindows and call its entries without
 * holding the lock. The dialogs translate their result into a value, an empty optional or a 0 or
 * -1 code.
 */
#include "commands/NodeWindows.h"

#include <QCheckBox>
#include <mutex>

#include "plugin/PluginHost.h"
#include "dialogs/CAddNode.h"
#include "dialogs/CAddPort.h"
#include "dialogs/CScanNetwork.h"
#include "dialogs/FrequencyHelperDlg.h"
#include "tools/MultiFrequencyChange.h"
#include "download/MultiDownloader.h"
#include "tools/MultiNodeFirmwareUpgrade.h"
#include "streaming/StreamingCommands.h"
#include "sync/SynchronizedSampling.h"
#include "armed/ArmedDatalogging.h"

namespace halvane
{
namespace
{
// Guards g_installed only; the program's own entries are built from nothing shared.
std::mutex g_lock;
NodeWindows g_installed;

NodeWindows programWindows()
{
    NodeWindows w;
    // A cancelled dialog gives an empty optional, so no number has to be set aside to mean
    // "cancelled".
    w.addNode = [](QWidget* parent, int comPort) -> std::optional<int>
    {
        CAddNode dialog(comPort, parent);
        if (dialog.exec() != QDialog::Accepted)
            return std::nullopt;
        return dialog.m_nodeAddress;
    };
    w.scanNetwork = [](QWidget* parent) -> std::optional<ScanNetworkRequest>
    {
        CScanNetwork dialog(parent);
        if (dialog.exec() != QDialog::Accepted)
            return std::nullopt;
        return ScanNetworkRequest{dialog.m_firstAddress, dialog.m_lastAddress, dialog.m_removeFirstFlag};
    };
    w.addPort = [](QWidget* parent) -> std::optional<int>
    {
        CAddPort dialog(parent);
        if (dialog.exec() != QDialog::Accepted)
            return std::nullopt;
        return dialog.m_comPort;
    };
    w.frequencyHelper = [](const std::string& action, const NodeMap& nodes, QWidget* parent)
    {
        FrequencyHelperDlg dialog(action, nodes, parent);
        return dialog.exec() == QDialog::Accepted;
    };
    w.synchronizedSampling = [](const NodeMap& nodes, CServerPage*)
    {
        // Modeless: it lives on after this returns and deletes itself when closed.
        auto* window = new SynchronizedSampling(nodes, ThePluginHost()->mainWnd);
        window->show();
        // This 0 says that the window was opened; the user has not finished with it yet.
        return 0;
    };
    w.multiDownloader = [](const NodeMap& nodes)
    {
        MultiDownloader dialog(nodes, ThePluginHost()->mainWnd);
        dialog.exec();
        // Closing this dialog counts as OK however it was closed, unlike the firmware upgrade,
        // where anything but Accepted gives -1.
        return 0;
    };
    w.firmwareUpgrade = [](const NodeMap& nodes, CServerPage*, bool bootloaderCheck)
    {
        MultiNodeFirmwareUpgrade dialog(nodes, ThePluginHost()->mainWnd, bootloaderCheck);
        return dialog.exec() == QDialog::Accepted ? 0 : -1;
    };
    w.armedDatalogging = [](const ArmedNodeMap& nodes, CServerPage* page)
    {
        // The dialog takes its own map type. Only the node pointer is carried over, and the other
        // fields of an entry keep their initial values.
        halvane::armed::ArmedMap armed;
        for (const auto& [address, entry] : nodes)
            armed[address].node = entry.node;
        ArmedDatalogging dialog(armed, ThePluginHost()->mainWnd);
        (void)page;
        return dialog.exec() == QDialog::Accepted ? 0 : -1;
    };
    w.multiFrequencyChange = [](const NodeMap& nodes, int channel)
    {
        MultiFrequencyChange dialog(nodes, channel, ThePluginHost()->mainWnd);
        return dialog.exec() == QDialog::Accepted ? 0 : -1;
    };
    // The chooser is passed on without being called, so StreamNodes decides when the selection is
    // walked.
    w.streamingGraphs = [](const NodeWindows::NodeChooser& chooseNodes, CServerPage*)
    { return StreamNodes(chooseNodes); };
    w.resyncStream = [](CNode* node, CServerPage*) { return ResyncNode(node); };
    return w;
}

// An empty std::function tests false, which is how an entry that was not replaced falls back to
// the program's own.
template <class F> void fill(F& target, const F& installed, const F& fallback)
{
    target = installed ? installed : fallback;
}
} // namespace

// The result is a snapshot: a later SetNodeWindows does not change it. As the lock is released on
// return, a dialog that is running can ask for the entries again without a deadlock.
NodeWindows CurrentNodeWindows()
{
    const NodeWindows program = programWindows();
    std::lock_guard lock(g_lock);
    NodeWindows w;
    fill(w.addNode, g_installed.addNode, program.addNode);
    fill(w.scanNetwork, g_installed.scanNetwork, program.scanNetwork);
    fill(w.addPort, g_installed.addPort, program.addPort);
    fill(w.frequencyHelper, g_installed.frequencyHelper, program.frequencyHelper);
    fill(w.synchronizedSampling, g_installed.synchronizedSampling, program.synchronizedSampling);
    fill(w.multiDownloader, g_installed.multiDownloader, program.multiDownloader);
    fill(w.firmwareUpgrade, g_installed.firmwareUpgrade, program.firmwareUpgrade);
    fill(w.armedDatalogging, g_installed.armedDatalogging, program.armedDatalogging);
    fill(w.multiFrequencyChange, g_installed.multiFrequencyChange, program.multiFrequencyChange);
    fill(w.streamingGraphs, g_installed.streamingGraphs, program.streamingGraphs);
    fill(w.resyncStream, g_installed.resyncStream, program.resyncStream);
    return w;
}

// The whole set is exchanged, so an entry left empty in the argument also drops an earlier
// replacement. Passing the returned set back in restores the former state.
NodeWindows SetNodeWindows(NodeWindows windows)
{
    std::lock_guard lock(g_lock);
    std::swap(g_installed, windows);
    return windows;
}

int WindowNotAvailable(const std::string& name)
{
    return LogWindowNotAvailable(ThePluginHost(), name);
}
} // namespace halvane
