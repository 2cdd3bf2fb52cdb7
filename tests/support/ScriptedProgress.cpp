/*
 * Plays a progress window from a script and writes what happens into a record shared with the
 * test, so the record can be read after the window is gone. Cancel and retry are decided only in
 * PeekAndPump; the other calls just set the state it looks at. The scoped installer replaces the
 * factory, and each window made through it gets a fresh record and its own copy of the script.
 */
#include "ScriptedProgress.h"

#include <QCoreApplication>

namespace halvane::test
{

ScriptedProgress::ScriptedProgress(std::shared_ptr<ProgressRecord> record, ProgressScript script)
    : m_record(std::move(record)), m_script(std::move(script))
{
}

ScriptedProgress::~ScriptedProgress()
{
    m_record->destroyed = true;
}

bool ScriptedProgress::SetText(const std::string& text)
{
    // The record keeps at most 511 bytes, while the cancel text is searched for in the whole text.
    m_record->texts.push_back(text.substr(0, 511));
    if (!m_script.cancelWhenText.empty() && text.find(m_script.cancelWhenText) != std::string::npos)
        m_sawCancelText = true;
    return true;
}

void ScriptedProgress::SetRange(int lower, int upper, int step)
{
    m_record->lower = lower;
    m_record->upper = upper;
    m_record->step = step;
}

int ScriptedProgress::SetStep(int step)
{
    int previous = m_record->step;
    m_record->step = step;
    return previous;
}

int ScriptedProgress::SetPos(int position)
{
    m_record->shown = true;
    // Before the first position is set, the lower bound counts as the previous one.
    int previous = m_record->positions.empty() ? m_record->lower : m_record->positions.back();
    m_record->positions.push_back(position);
    // Reaching the upper bound restarts stepping from 0. With upper 100 and step 40, StepIt
    // records 40, 80, 120 and then 40 again.
    m_position = position < m_record->upper ? position : 0;
    return previous;
}

int ScriptedProgress::StepIt()
{
    return SetPos(m_position + m_record->step);
}

bool ScriptedProgress::GoModal()
{
    m_record->shown = true;
    m_record->modal = true;
    return true;
}

bool ScriptedProgress::PeekAndPump(bool)
{
    // Deliver what the operation posted, as the real window's pump does.
    QCoreApplication::processEvents();
    // Once cancelled, further pumps aren't counted.
    if (m_cancelled)
        return false;
    ++m_record->pumps;
    // With cancelAfterPumps 2 the first pump returns true and the second false. If Cancel is
    // disabled at that moment, the >= makes it take effect at the first pump after it is enabled.
    const bool cancelDue =
        (m_script.cancelAfterPumps > 0 && m_record->pumps >= m_script.cancelAfterPumps) || m_sawCancelText;
    if (cancelDue && m_record->cancelEnabled)
        m_cancelled = true;
    // Retry needs the exact pump: if the button is hidden then, the request isn't made later.
    if (m_script.retryAfterPumps > 0 && m_record->pumps == m_script.retryAfterPumps && m_record->retryVisible)
        m_retry = true;
    return !m_cancelled;
}

void ScriptedProgress::HideRetry(bool hide)
{
    m_record->retryVisible = !hide;
    if (hide)
        m_retry = false;
}

ScopedScriptedProgress::ScopedScriptedProgress(ProgressScript script)
    : m_script(std::make_shared<ProgressScript>(std::move(script))),
      m_windows(std::make_shared<std::vector<std::shared_ptr<ProgressRecord>>>())
{
    // The factory shares ownership of script and list instead of holding this object. A script
    // changed through setScript applies to windows made afterwards.
    auto scriptRef = m_script;
    auto windows = m_windows;
    m_previous = SetProgressFactory(
        [scriptRef, windows](const ProgressOptions& options)
        {
            auto record = std::make_shared<ProgressRecord>();
            record->options = options;
            windows->push_back(record);
            return std::make_unique<ScriptedProgress>(record, *scriptRef);
        });
}

ScopedScriptedProgress::~ScopedScriptedProgress()
{
    SetProgressFactory(m_previous);
}

std::vector<std::string> ScopedScriptedProgress::allTexts() const
{
    std::vector<std::string> all;
    for (const auto& w : *m_windows)
        all.insert(all.end(), w->texts.begin(), w->texts.end());
    return all;
}

} // namespace halvane::test
