#include "NodeDispatch.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <vector>

#include "FrequencyCommands.h"
#include "NodeCommands.h"
#include "NodeInformation.h"
#include "NodeMenus.h"
#include "PellumHost.h"
#include "plugin/PluginHost.h"
#include "RadioCommands.h"
#include "StopWakeCommands.h"
#include "EepromRetry.h"
#include "model/CBasestation.h"
#include "model/CNode.h"
#include "model/SGroupMenuRequest.h"
#include "model/Pause.h"
#include "model/STreeCallbacks.h"
#include "ui/PromptService.h"

namespace pellum
{
namespace
{
// A blank EEPROM word, never a model.
constexpr std::uint16_t kBlankLegacyModelNumber = 0xFFFF;

struct Call
{
    QWidget* tree;
    CNode* node;
    int command;
    int a;
    void* data;
};

// How the alignment that precedes a command answers when it fails.
enum class Align
{
    None,
    ZeroOnFailure,
    MinusOneOnFailure,
    CodeOnFailure, // the alignment's own code, so that the caller sees the failure
};

struct Row
{
    Align align;
    int (*run)(const Call&);
    const char* unavailable = nullptr; // the window this command would open, not there yet
};

QWidget* mainWindow()
{
    SPluginHost* host = Host();
    return host ? host->mainWnd : nullptr;
}

int notAvailable(const char* name)
{
    LogUnsuppressed(Host(), 0, 1, std::string(name) + " is not available yet.");
    return -1;
}

int box(const char* text, const char* title, halvane::PromptIcon icon)
{
    halvane::Prompt(mainWindow(), text, title, halvane::PromptButtons::Ok, icon);
    return 0;
}

bool inRange(int type, int low, int high)
{
    return type >= low && type <= high;
}

int configure(const Call& c)
{
    CNode* node = c.node;
    OpenNodePorts(node);
    const bool read = node->ReadModelInfo(10);
    CloseNodePorts(node);
    if (!read)
    {
        box("Unable to communicate with the node.", "Communication Error", halvane::PromptIcon::Warning);
        node->SetState(NODE_STATE_UNAVAILABLE);
        return -3;
    }
    const int type = node->m_modelType;
    if (type == 3 || type == 51 || type == 60)
    {
        box("This node cannot be configured.", "", halvane::PromptIcon::None);
        return -3;
    }
    if (type == 0 || type > 60)
    {
        box("Unable to determine the node type.  This node cannot be configured.", "Unknown Node Type",
            halvane::PromptIcon::None);
        return -3;
    }
    return notAvailable("Configure Node");
}

int syncStart(const Call& c)
{
    c.node->OpenPorts();
    SendSamplingStart(c.node, true, false);
    halvane::ModelPause(std::chrono::milliseconds(20));
    SendSamplingStart(c.node, true, true);
    c.node->ClosePorts();
    return 0;
}

int trigger(const Call& c)
{
    const int type = c.node->m_modelType;
    if (type == 3 || type == 4 || inRange(type, 50, 52))
        return box("This nodes does not support Datalogging.", "", halvane::PromptIcon::None);
    TriggerSessionCommand(c.node, c.tree);
    return 0;
}

int removeNode(const Call& c)
{
    try
    {
        STreeCallbacks* owner = c.node->m_treeCallbacks;
        if (owner && owner->RemoveItem)
            owner->RemoveItem(c.node->m_treeItem);
    }
    catch (...)
    {
    }
    return 0;
}

int groupScan(const Call& c)
{
    if (!c.data)
        return -1;
    return ScanForNodesFrequencies(*static_cast<const std::vector<CNode*>*>(c.data));
}

#define UNAVAILABLE(align, name)                                                                                       \
    Row                                                                                                                \
    {                                                                                                                  \
        align, nullptr, name                                                                                           \
    }

const std::map<int, Row>& rows()
{
    using A = Align;
    static const std::map<int, Row> table = []
    {
        std::map<int, Row> t;
        auto add = [&t](std::initializer_list<int> ids, Row row)
        {
            for (int id : ids)
                t.emplace(id, row);
        };
        add({23005}, UNAVAILABLE(A::None, "Configure Radio"));
        add({23024}, {A::ZeroOnFailure, &syncStart});
        add({23233}, UNAVAILABLE(A::MinusOneOnFailure, "Upgrade Firmware"));
        add({23234}, UNAVAILABLE(A::MinusOneOnFailure, "Initialize"));
        add({23235, 32904}, {A::MinusOneOnFailure, &configure});
        add({23236}, UNAVAILABLE(A::MinusOneOnFailure, "Group Configure"));
        add({23237, 32909}, UNAVAILABLE(A::None, "Browse Triggers"));
        add({23238}, UNAVAILABLE(A::None, "Calibration Coefficients"));
        add({23239}, UNAVAILABLE(A::MinusOneOnFailure, "Lock Options"));
        add({23400, 32442, 32947}, {A::ZeroOnFailure, [](const Call& c) { return PingNodeCommand(c.node, 1), 0; }});
        add({23401, 32912}, {A::ZeroOnFailure, [](const Call& c) { return ShortPacketRangeTest(c.node), 0; }});
        add({23500}, {A::None, [](const Call& c)
                      {
                          c.node->m_treeCallbacks = static_cast<STreeCallbacks*>(c.data);
                          return 0;
                      }});
        add({23501}, {A::None, [](const Call&) { return 0; }});
        add({kBuildGroupMenu},
            {A::None, [](const Call& c) { return BuildGroupMenu(c.node, static_cast<SGroupMenuRequest*>(c.data)); }});
        add({32408, 32443, 32903}, {A::ZeroOnFailure, [](const Call& c) { return LoadNodeInformation(c.node), 0; }});
        add({32502}, {A::None, [](const Call& c)
                      {
                          if (c.data)
                              GetNodeStatusText(c.node, static_cast<std::string*>(c.data));
                          return -1;
                      }});
        add({26234}, UNAVAILABLE(A::ZeroOnFailure, "Read/Write Float"));
        add({32400}, UNAVAILABLE(A::ZeroOnFailure, "Read/Write Modbus Registers"));
        add({32402, 32913}, {A::ZeroOnFailure, [](const Call& c) { return LongPacketRangeTest(c.node), 0; }});
        add({32403, 32441, 32914}, {A::ZeroOnFailure, [](const Call& c) { return SleepNodeCommand(c.node), 0; }});
        add({32404, 32929}, {A::ZeroOnFailure, [](const Call& c) { return WakeNodeCommand(c.node), 0; }});
        add({32405, 32906}, {A::ZeroOnFailure, &trigger});
        add({32406, 32911}, {A::ZeroOnFailure, [](const Call& c) { return EraseNodeCommand(c.node, c.tree), 0; }});
        add({32407, 32917}, UNAVAILABLE(A::ZeroOnFailure, "Read/Write EEPROM"));
        add({32409, 32908}, UNAVAILABLE(A::ZeroOnFailure, "Download"));
        add({32410, 32444, 32916}, {A::ZeroOnFailure, [](const Call& c) { return CyclePowerCommand(c.node), 0; }});
        add({32411}, {A::None, [](const Call& c)
                      {
                          if (!c.data)
                              return -1;
                          const std::uint16_t number = *static_cast<const std::uint16_t*>(c.data);
                          if (number != kBlankLegacyModelNumber)
                              c.node->SetModelFromLegacyNumber(number, 0);
                          return 0;
                      }});
        add({32412}, UNAVAILABLE(A::ZeroOnFailure, "Auto-Balance"));
        add({32413}, UNAVAILABLE(A::None, "Node State"));
        add({32414}, UNAVAILABLE(A::None, "Graph Properties"));
        add({32415}, UNAVAILABLE(A::None, "Estrel Setup"));
        add({32421}, {A::None, [](const Call& c) { return ReadNodeChannelCommand(c.node); }});
        add({32423}, UNAVAILABLE(A::MinusOneOnFailure, "Start Sampling with Datalogging"));
        add({32424}, UNAVAILABLE(A::None, "Save/Load Node State"));
        add({32432}, {A::None, [](const Call& c) { return MoveBaseToNodeChannel(c.node); }});
        add({32433}, {A::None, [](const Call& c) { return c.node->SetState(NODE_STATE_AVAILABLE), 0; }});
        add({32435}, {A::None, [](const Call& c) { return ScanForNodeFrequency(c.node); }});
        add({32436}, UNAVAILABLE(A::MinusOneOnFailure, "Low Duty Cycle Start"));
        add({32437}, UNAVAILABLE(A::None, "Sampled Data View"));
        add({32438}, UNAVAILABLE(A::None, "Low Duty Cycle Listener"));
        add({32440, 32464}, UNAVAILABLE(A::None, "Group Low Duty Cycle Start"));
        add({32445}, {A::None, &removeNode});
        // Restore points are not kept yet: the requests the information read sends fail quietly, and only the
        // user's own command says so.
        add({32447, 32448, 32449, 32450, 32451}, {A::None, [](const Call&) { return -1; }});
        add({32452}, UNAVAILABLE(A::None, "Create Factory Restore Point"));
        add({32453}, {A::None, [](const Call& c) { return AlignBaseStationToNode(c.node); }});
        add({32454, 33073}, {A::CodeOnFailure, [](const Call& c) { return StopOrWakeNode(c.node, false); }});
        add({32457}, UNAVAILABLE(A::CodeOnFailure, "Start Sampling"));
        add({32458}, UNAVAILABLE(A::None, "Group Sampling Start"));
        add({32459}, UNAVAILABLE(A::None, "Group Sampling Start"));
        add({32460}, {A::None, &groupScan});
        add({32465}, {A::None, [](const Call& c)
                      {
                          if (!c.data)
                              return -1;
                          c.node->SetModelFromFamily(*static_cast<const std::uint32_t*>(c.data));
                          return 0;
                      }});
        add({33018, 33019}, {A::MinusOneOnFailure, [](const Call&) { return 0; }});
        return t;
    }();
    return table;
}
#undef UNAVAILABLE
} // namespace

int NodeCommandDispatch(QWidget* tree, CNode* node, int command, int flag, int a, int, void* data)
{
    if (flag != 0)
        return 0;
    if (!node)
        return -1;
    const Call call{tree, node, command, a, data};
    if (command >= kFirstChannelCommand && command <= kLastChannelCommand)
        return SetNodeFrequencyCommand(node, command);
    auto it = rows().find(command);
    if (it == rows().end())
        return -1;
    const Row& row = it->second;
    if (row.align != Align::None)
    {
        if (const int aligned = AlignBaseStationToNode(node))
        {
            switch (row.align)
            {
            case Align::MinusOneOnFailure:
                return -1;
            case Align::CodeOnFailure:
                return aligned;
            default:
                return 0;
            }
        }
    }
    if (row.unavailable)
        return notAvailable(row.unavailable);
    return row.run(call);
}
} // namespace pellum
