#pragma once
// The tool-bar commands' update test, run under a guard: a few commands tell the user with a fixed box when their
// test fails, the others stay disabled quietly.
#include <functional>
#include <string>

namespace halvane
{
// The fixed text of a command's failure box; empty for the commands without one.
std::string ToolBarUpdateFailureText(int commandId);

// The test's answer; a test that throws leaves the command disabled (false) after its box, when it has one.
bool RunToolBarUpdateTest(int commandId, const std::function<bool()>& test);
} // namespace halvane
