#pragma once
// The dialogs and windows the device tree opens for node commands. Each entry can be replaced (tests script the
// user's answers; windows still to come are put in when they exist); an empty entry means the program's own.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "commands/NodeMap.h"

class CNode;
class CServerPage;
class QWidget;

namespace halvane
{
struct ScanNetworkRequest
{
    int first = 1;
    int last = 100;
    bool removeFirst = false;
};

struct NodeWindows
{
    // The address dialogs: nothing when the user cancelled.
    std::function<std::optional<int>(QWidget* parent, int comPort)> addNode;
    std::function<std::optional<ScanNetworkRequest>(QWidget* parent)> scanNetwork;
    std::function<std::optional<int>(QWidget* parent)> addPort;
    // True when the nodes were brought onto one channel.
    std::function<bool(const std::string& action, const NodeMap& nodes, QWidget* parent)> frequencyHelper;
    // The windows of the multi-node operations; each answers 0 for OK.
    std::function<int(const NodeMap& nodes, CServerPage* page)> synchronizedSampling;
    std::function<int(const NodeMap& nodes)> multiDownloader;
    std::function<int(const NodeMap& nodes, CServerPage* page, bool bootloaderCheck)> firmwareUpgrade;
    std::function<int(const ArmedNodeMap& nodes, CServerPage* page)> armedDatalogging;
    std::function<int(const NodeMap& nodes, int channel)> multiFrequencyChange;
    // The streaming window is found or opened and brought forward first; then `chooseNodes` walks the selection
    // (nothing: the walk refused it) and the graphs of the nodes it gave start.
    using NodeChooser = std::function<std::optional<std::vector<CNode*>>()>;
    std::function<int(const NodeChooser& chooseNodes, CServerPage* page)> streamingGraphs;
    std::function<int(CNode* node, CServerPage* page)> resyncStream;
};

// The entries in force, each filled (replaced ones, else the program's own).
NodeWindows CurrentNodeWindows();
// Replaces the entries that are set in `windows`; returns what was installed before.
NodeWindows SetNodeWindows(NodeWindows windows);

// Logs "<name> is not available yet." and answers -1: the stand-in of a window this program does not have yet.
int WindowNotAvailable(const std::string& name);
} // namespace halvane
