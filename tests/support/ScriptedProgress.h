#pragma once
// A progress window without a window: records what an operation showed and
// answers Cancel or Retry when a test's script says so.
#include "services/IProgress.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace halvane::test
{

struct ProgressRecord
{
    ProgressOptions options;
    std::vector<std::string> texts;
    std::vector<int> positions; // every position set, in order
    int lower = 0, upper = 100, step = 1;
    int pumps = 0;
    bool shown = false;
    bool modal = false;
    bool destroyed = false;
    bool cancelEnabled = true;
    bool retryVisible = false;
    bool marquee = false;
    std::vector<std::string> titles; // every title set after the window was made, in order
};

struct ProgressScript
{
    int cancelAfterPumps = -1;  // cancel at the n-th pump (1 = first); -1 never
    std::string cancelWhenText{}; // cancel at the first pump after a text containing this
    int retryAfterPumps = -1;   // ask for a retry at the n-th pump, when Retry is visible
};

class ScriptedProgress : public IProgress
{
  public:
    ScriptedProgress(std::shared_ptr<ProgressRecord> record, ProgressScript script);
    ~ScriptedProgress() override;

    using IProgress::SetText;
    void SetWindowSize(int, int, int) override {}
    void SetTitle(const std::string& title) override { m_record->titles.push_back(title); }
    bool SetText(const std::string& text) override;
    void SetRange(int lower, int upper, int step) override;
    int SetStep(int step) override;
    int SetPos(int position) override;
    int StepIt() override;
    void Show() override { m_record->shown = true; }
    void Hide() override { m_record->shown = false; }
    bool GoModal() override;
    bool PeekAndPump(bool cancelOnEscape) override;
    bool Cancelled() const override { return m_cancelled; }
    void ResetCancel() override { m_cancelled = false; }
    bool RetryRequested() const override { return m_retry; }
    void HideRetry(bool hide) override;
    void EnableCancel(bool enable) override { m_record->cancelEnabled = enable; }
    void SetMarqueeStyle() override { m_record->marquee = true; }
    void ClearMarqueeStyle() override { m_record->marquee = false; }
    void SetCheckBox(QAbstractButton*) override {}

  private:
    std::shared_ptr<ProgressRecord> m_record;
    ProgressScript m_script;
    bool m_cancelled = false;
    bool m_retry = false;
    bool m_sawCancelText = false;
    int m_position = 0;
};

// Installs scripted windows for its lifetime; every window made meanwhile is recorded.
class ScopedScriptedProgress
{
  public:
    explicit ScopedScriptedProgress(ProgressScript script = {});
    ~ScopedScriptedProgress();
    ScopedScriptedProgress(const ScopedScriptedProgress&) = delete;
    ScopedScriptedProgress& operator=(const ScopedScriptedProgress&) = delete;

    void setScript(ProgressScript script) { *m_script = std::move(script); }
    const std::vector<std::shared_ptr<ProgressRecord>>& windows() const { return *m_windows; }
    // Every text of every window, in order.
    std::vector<std::string> allTexts() const;

  private:
    std::shared_ptr<ProgressScript> m_script;
    std::shared_ptr<std::vector<std::shared_ptr<ProgressRecord>>> m_windows;
    ProgressFactory m_previous;
};

// True when every wanted text was shown, in this order (others may stand between them).
inline bool ShownInOrder(const std::vector<std::string>& texts, const std::vector<std::string>& wanted)
{
    auto at = texts.begin();
    for (const std::string& w : wanted)
    {
        at = std::find(at, texts.end(), w);
        if (at == texts.end())
            return false;
        ++at;
    }
    return true;
}

} // namespace halvane::test
