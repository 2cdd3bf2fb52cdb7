/*
 * Auto-balances a node's channel by handing an ordered list of link steps to one helper, which
 * stops at the first nonzero code. The ports must be open and the node must answer a ping before
 * the balance command is sent.
 */
#include "NodeSequences.h"

#include <chrono>

#include "model/CNode.h"
#include "model/Pause.h"

namespace tensora
{
namespace
{
// Runs the steps in order; a failing one closes the link and gives its code.
int linkSteps(CNode* node, const StatusFn& status,
              std::initializer_list<std::pair<const char*, std::function<int()>>> steps)
{
    for (const auto& [text, step] : steps)
    {
        // A null text runs the step silently, so the status set before the list stays visible.
        if (text)
            status(text);
        if (int r = step())
        {
            node->ClosePorts();
            return r;
        }
    }
    return 0;
}

int ping(CNode* node)
{
    std::uint8_t reply[13] = {};
    return node->Ping(reply, 0);
}
} // namespace

int AutoBalanceNode(CNode* node, int channel, const StatusFn& status)
{
    status("Auto-balancing the node.");
    auto balance = [&]
    {
        const int r = node->AutoBalance(channel, kBalanceTarget);
        // The pause belongs to each successful balance, so it also separates the last one from the
        // closing of the ports.
        if (r == 0)
            halvane::ModelPause(std::chrono::milliseconds(100));
        return r;
    };
    return linkSteps(node, status,
                     {{nullptr, [&] { return node->OpenPorts(); }},
                      {nullptr, [&] { return node->VerifyBasestations(10); }},
                      {nullptr, [&] { return ping(node); }},
                      {nullptr, balance},
                      {nullptr, balance},
                      {nullptr, balance},
                      {nullptr, [&] { return node->ClosePorts(); }}});
}

} // namespace tensora
