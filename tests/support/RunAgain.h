#pragma once
// A test that must meet the system as a process without root's privilege, run by root, runs itself again in a
// child that gives up its privilege first. The child runs the one test; what it reports becomes this test's.
#include <string>
#include <utility>
#include <vector>

namespace halvane::test
{
struct RunAgainOptions
{
    // Called in the child between fork and exec, so async-signal-safe calls only; false when the step failed.
    bool (*giveUpPrivilege)() = nullptr;
    // Variables the child goes without, and those it gets (in place of any it had of the same name).
    std::vector<std::string> unset;
    std::vector<std::pair<std::string, std::string>> set;
    // A file the child may write, where it tells that it reached its checks and passed them.
    std::string resultFile;
    // Why the test is skipped when the child could not give up its privilege.
    std::string skipReason;
    // The child as the failures name it ("the run as nobody").
    std::string childName;
};

// Runs the current test again and waits for it (at most two minutes). A failure of the child is a failure of
// the current test; a step the system refuses skips it. Call it last in the test.
void RunThisTestAgain(const RunAgainOptions& options);

// True in the child RunThisTestAgain started.
bool RunningAgain();

// In the child, last: tells the parent that the checks were reached and passed.
void ReportChecksPassed();
} // namespace halvane::test
