/*
 * Runs a fixed list of node calls in order, announcing each through the callback, and stops at the
 * first non-zero result.
 */
#include "model/NodeLinkCheck.h"

#include <cstdint>
#include <initializer_list>
#include <utility>

#include "model/CNode.h"

namespace halvane
{
int TestNodeLink(CNode* node, const std::function<void(const char* text)>& status)
{
    const std::initializer_list<std::pair<const char*, std::function<int()>>> steps = {
        {"Beginning node test", [&] { return node->OpenPorts(); }},
        {"Testing base station link", [&] { return node->VerifyBasestations(10); }},
        {"Pinging node",
         [&]
         {
             std::uint8_t reply[13] = {};
             return node->Ping(reply, 0);
         }},
        {"Closing connection", [&] { return node->ClosePorts(); }},
    };
    for (const auto& [text, step] : steps)
    {
        status(text);
        if (const int r = step())
        {
            // Runs after any failure, even one of opening or closing itself; its own result is
            // dropped so that r still reports the first failing step.
            node->ClosePorts();
            return r;
        }
    }
    return 0;
}
} // namespace halvane
