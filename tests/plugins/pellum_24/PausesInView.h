#pragma once
// What a progress window showed while the program paused: each pause with the last text and position of the
// newest window still open, so that a test can tell a completion text that stays up from one that goes at once.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "model/Pause.h"
#include "ScriptedProgress.h"

namespace pellumtest
{
class PausesInView
{
  public:
    struct Pause
    {
        int ms = 0;
        std::string text; // empty: no window was open
        int position = -1;
    };

    explicit PausesInView(const halvane::test::ScopedScriptedProgress& progress) : m_progress(progress)
    {
        m_previous = halvane::SetModelPauseHook([this](std::chrono::milliseconds d) { record(d); });
    }
    ~PausesInView() { halvane::SetModelPauseHook(m_previous); }
    PausesInView(const PausesInView&) = delete;
    PausesInView& operator=(const PausesInView&) = delete;

    // The time paused while `text` stood in an open window, and the position it stood at.
    int msShowing(const std::string& text, int* position = nullptr) const
    {
        int total = 0;
        for (const Pause& p : m_pauses)
            if (p.text == text)
            {
                total += p.ms;
                if (position)
                    *position = p.position;
            }
        return total;
    }
    const std::vector<Pause>& pauses() const { return m_pauses; }

  private:
    void record(std::chrono::milliseconds d)
    {
        Pause p;
        p.ms = static_cast<int>(d.count());
        const auto& windows = m_progress.windows();
        for (auto it = windows.rbegin(); it != windows.rend(); ++it)
            if (!(*it)->destroyed)
            {
                if (!(*it)->texts.empty())
                    p.text = (*it)->texts.back();
                if (!(*it)->positions.empty())
                    p.position = (*it)->positions.back();
                break;
            }
        m_pauses.push_back(p);
    }

    const halvane::test::ScopedScriptedProgress& m_progress;
    std::vector<Pause> m_pauses;
    std::function<void(std::chrono::milliseconds)> m_previous;
};
} // namespace pellumtest
