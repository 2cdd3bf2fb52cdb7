#pragma once
// Answers message boxes from a script and records every question asked.
// A question the script did not expect fails the test.
#include "services/PromptService.h"

#include <deque>
#include <string>
#include <vector>

namespace halvane::test
{

class ScriptedPrompt : public IPromptService
{
  public:
    ScriptedPrompt();
    ~ScriptedPrompt() override;
    ScriptedPrompt(const ScriptedPrompt&) = delete;
    ScriptedPrompt& operator=(const ScriptedPrompt&) = delete;

    // The next question must contain `textPart` (empty: any text) and gets `reply`.
    ScriptedPrompt& expect(std::string textPart, PromptReply reply);
    ScriptedPrompt& expect(std::string textPart, PromptAnswer answer);
    // Answer every question not scripted with this instead of failing.
    void answerOthersWith(PromptAnswer answer);

    PromptReply ask(const PromptRequest& request) override;

    const std::vector<PromptRequest>& asked() const { return m_asked; }
    size_t pending() const { return m_script.size(); }

  private:
    struct Step
    {
        std::string textPart;
        PromptReply reply;
    };
    std::deque<Step> m_script;
    std::vector<PromptRequest> m_asked;
    bool m_hasDefault = false;
    PromptAnswer m_default = PromptAnswer::Cancel;
    IPromptService* m_previous = nullptr;
};

} // namespace halvane::test
