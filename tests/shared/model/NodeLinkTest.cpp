/*
 * Checks how a node's link over one or two base stations is opened, verified and closed, and what
 * is returned when a step fails. The base stations share a plugin table whose functions only log
 * the call with its port and return 0 or a chosen error. Each case sets up the stations, names the
 * calls that should fail, runs the link code and then compares the whole log, so order and
 * repeated calls count as much as results.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "model/BasestationPluginOps.h"
#include "model/CBasestation.h"
#include "model/CNode.h"
#include "model/NodeLink.h"

namespace
{
// A base-station table that records each port call as "<slot> <port>" and fails the slots a case names.
struct LinkRecorder
{
    // Static because the table holds plain function pointers, which carry no object to record
    // into.
    static inline std::vector<std::string> calls;
    static inline std::set<std::string> failing;

    static int note(const char* slot, CBasestation* base)
    {
        const std::string call = std::string(slot) + " " + std::to_string(base->GetComPort());
        calls.push_back(call);
        // Failure goes by the full call text, so "close 5" fails every time it is made, while
        // "close 4" still returns 0.
        return failing.count(call) ? 7 : 0;
    }
    static int open(CBasestation* base) { return note("open", base); }
    static int close(CBasestation* base) { return note("close", base); }
    static int verify(CBasestation* base, std::uint8_t*) { return note("verify", base); }

    // Clearing the shared lists here gives each case an empty log. A case must therefore fill
    // "failing" after construction, or its entries are lost.
    LinkRecorder()
    {
        calls.clear();
        failing.clear();
        ops.OpenPort = &open;
        ops.ClosePort = &close;
        ops.Verify = &verify;
    }
    SBasestationPluginOps ops{};
};

// Two base stations wired to one recorder. Passing 4 as the second port puts both objects on the
// same port, which the link code has to treat as a single port.
struct TwoStations
{
    explicit TwoStations(int secondPort) : a(4, 1, 1), b(static_cast<std::uint16_t>(secondPort), 1, 2)
    {
        a.m_pluginOps = b.m_pluginOps = &recorder.ops;
    }
    // Declared before the stations so that it is destroyed after them, since both keep a pointer
    // to its table.
    LinkRecorder recorder;
    CBasestation a, b;
};
} // namespace

TEST(NodeLink, ASecondBaseStationIsDistinctOnlyAsAnotherObjectOnAnotherPort)
{
    CBasestation a(4, 1, 1), samePort(4, 1, 2), otherPort(5, 1, 3);
    struct Case
    {
        const char* what;
        CBasestation* first;
        CBasestation* second;
        bool distinct;
    };
    // Being distinct takes two non-null base stations that are different objects on different port
    // numbers; missing any one of these gives false.
    const Case cases[] = {
        {"one base station", &a, &a, false},
        {"no second", &a, nullptr, false},
        {"another object on the same port", &a, &samePort, false},
        {"another object on another port", &a, &otherPort, true},
        {"no first", nullptr, &otherPort, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        CNode node(10, &a, &a, 3);
        node.m_pBasestation = c.first;
        node.m_pSecondBasestation = c.second;
        EXPECT_EQ(c.distinct, HasDistinctSecondBasestation(&node));
    }
}

TEST(NodeLink, ClosePoliciesOrderAndResults)
{
    struct Case
    {
        const char* what;
        int secondPort;
        LinkClose how;
        std::set<std::string> failing;
        std::vector<std::string> calls;
        int result;
    };
    // Ordered closes the second port before the first and stops at a failure. Each closes the
    // first, then the second, whatever fails, and still reports the error. Checked starts as
    // Ordered and falls back to Each after a failure, which is why port 5 appears twice in "close
    // 5", "close 4", "close 5".
    const Case cases[] = {
        {"ordered, one port", 4, LinkClose::Ordered, {}, {"close 4"}, 0},
        {"ordered, two ports", 5, LinkClose::Ordered, {}, {"close 5", "close 4"}, 0},
        {"ordered stops at the second's failure", 5, LinkClose::Ordered, {"close 5"}, {"close 5"}, 7},
        {"each, two ports", 5, LinkClose::Each, {}, {"close 4", "close 5"}, 0},
        {"each closes the second behind the first's failure",
         5,
         LinkClose::Each,
         {"close 4"},
         {"close 4", "close 5"},
         7},
        {"each reports the second's failure", 5, LinkClose::Each, {"close 5"}, {"close 4", "close 5"}, 7},
        {"checked closes each after a failure",
         5,
         LinkClose::Checked,
         {"close 5"},
         {"close 5", "close 4", "close 5"},
         7},
        {"checked, one port", 4, LinkClose::Checked, {}, {"close 4"}, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        TwoStations s(c.secondPort);
        LinkRecorder::failing = c.failing;
        CNode node(10, &s.a, &s.b, 3);
        EXPECT_EQ(c.result, CloseNodeLink(&node, c.how));
        EXPECT_EQ(c.calls, LinkRecorder::calls);
    }
}

TEST(NodeLink, ScopeClosesOnEveryPathWithItsPolicy)
{
    struct Case
    {
        const char* what;
        std::set<std::string> failing;
        bool closeOnSuccess;
        std::vector<std::string> calls;
    };
    // Both ports are opened before either is verified. An explicit Close goes second port first,
    // while the cleanup on leaving early or after a failed verify goes first port first. In no row
    // is a port closed twice.
    const Case cases[] = {
        {"closed on success in the contract's order",
         {},
         true,
         {"open 4", "open 5", "verify 4", "verify 5", "close 5", "close 4"}},
        {"left early: each port closed", {}, false, {"open 4", "open 5", "verify 4", "verify 5", "close 4", "close 5"}},
        {"failed verify: closed once, by the open",
         {"verify 5"},
         false,
         {"open 4", "open 5", "verify 4", "verify 5", "close 4", "close 5"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        TwoStations s(5);
        LinkRecorder::failing = c.failing;
        CNode node(10, &s.a, &s.b, 3);
        {
            // The inner block ends the scope object's life before the log is compared, so closes
            // made by its destructor are included.
            NodeLinkScope link(&node);
            const int opened = link.Open(0);
            EXPECT_EQ(c.failing.empty() ? 0 : 7, opened);
            if (opened == 0 && c.closeOnSuccess)
            {
                EXPECT_EQ(0, link.Close());
            }
        }
        EXPECT_EQ(c.calls, LinkRecorder::calls);
    }
}
