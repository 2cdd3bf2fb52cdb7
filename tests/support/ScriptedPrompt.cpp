/*
 * Installs itself as the prompt service and answers each question with the next scripted step,
 * restoring the former service on destruction. Scripted steps come first; the default answer is
 * used only once they have run out.
 */
#include "ScriptedPrompt.h"

#include <gtest/gtest.h>

namespace halvane::test
{

ScriptedPrompt::ScriptedPrompt()
{
    m_previous = SetPromptService(this);
}

ScriptedPrompt::~ScriptedPrompt()
{
    SetPromptService(m_previous);
}

ScriptedPrompt& ScriptedPrompt::expect(std::string textPart, PromptReply reply)
{
    m_script.push_back({std::move(textPart), reply});
    return *this;
}

ScriptedPrompt& ScriptedPrompt::expect(std::string textPart, PromptAnswer answer)
{
    PromptReply reply;
    reply.answer = answer;
    return expect(std::move(textPart), reply);
}

void ScriptedPrompt::answerOthersWith(PromptAnswer answer)
{
    m_hasDefault = true;
    m_default = answer;
}

PromptReply ScriptedPrompt::ask(const PromptRequest& request)
{
    m_asked.push_back(request);
    if (m_script.empty())
    {
        if (!m_hasDefault)
            ADD_FAILURE() << "unexpected prompt: \"" << request.text << "\"";
        PromptReply reply;
        // Even an unexpected question gets an answer, the escape answer for its buttons, so the
        // asking code can go on after the failure is noted.
        reply.answer = m_hasDefault ? m_default : EscapeAnswer(request.buttons);
        return reply;
    }
    Step step = m_script.front();
    m_script.pop_front();
    // A mismatch fails the test, but the step is used up and its reply still given, so later
    // questions stay in line with their steps.
    if (!step.textPart.empty() && request.text.find(step.textPart) == std::string::npos)
        ADD_FAILURE() << "prompt \"" << request.text << "\" does not contain \"" << step.textPart << "\"";
    return step.reply;
}

} // namespace halvane::test
