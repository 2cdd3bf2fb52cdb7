/*
 * Turns an exception from a command's update test into a plain false, after showing the command's
 * box if the table holds a text for it; a test that returns has its answer passed on unchanged.
 */
#include "frame/ToolBarUpdate.h"

#include <map>

#include "services/PromptService.h"

namespace halvane
{
std::string ToolBarUpdateFailureText(int commandId)
{
    static const std::map<int, std::string> texts = {
        {32904, "Error while attempting to configure node! Error code: B"},
        {32905, "Error while attempting to stream! Error code: G"},
        {32912, "Error while attempting to range test node! Error code: A"},
        {32929, "Error while attempting to wake node! Error code: A"},
        {33073, "Error while attempting to stop node! Error code: A"},
        {32895, "Error while attempting to stream node! Error code: H"},
    };
    auto it = texts.find(commandId);
    return it == texts.end() ? std::string() : it->second;
}

bool RunToolBarUpdateTest(int commandId, const std::function<bool()>& test)
{
    try
    {
        // An empty std::function throws here too, and so ends as false.
        return test();
    }
    catch (...)
    {
        // An empty text stands for a command without a box.
        if (const std::string text = ToolBarUpdateFailureText(commandId); !text.empty())
            Prompt(nullptr, text, "Error", PromptButtons::Ok, PromptIcon::Error);
        return false;
    }
}
} // namespace halvane
