/*
 * Keeps a node's sampling fields in a shared form and carries them between that form and the
 * node's words. Load fills the form without marking anything; the setters change it and mark the
 * keys of what they changed, and AddSweepWrites turns those marks into word writes. The duration
 * is not stored: it is the rate's period times the sweeps, so a new rate has to rework the sweeps
 * too.
 */
#include "config/models/SampleSchedule.h"

#include <algorithm>

#include "config/SamplingTiming.h"
#include "model/CNode.h"
#include "tables/OptionTables.h"

namespace pellum::config
{
std::vector<Choice> SamplingActionChoices()
{
    std::vector<Choice> actions;
    for (const SByteChoice& a : SAMPLING_ACTION_OPTIONS)
        actions.push_back({a.text, a.value});
    return actions;
}

bool SampleSchedule::SetRate(int index)
{
    if (index < 0 || index >= static_cast<int>(m_form.rates.size()))
        return false;
    // Must be read before the rate changes, because Duration() uses the period of the current
    // rate.
    const double shown = Duration();
    m_form.rate = index;
    m_form.sweeps = SweepsForDuration(shown, Period(), SweepLimit());
    m_changes.Mark(m_keys.rate);
    m_changes.Mark(m_keys.duration);
    return true;
}

void SampleSchedule::SetUnlimited(bool unlimited)
{
    m_form.unlimited = unlimited;
    m_changes.Mark(m_keys.unlimited);
}

void SampleSchedule::SetDuration(double seconds)
{
    const double period = Period();
    if (period <= 0)
        return;
    const int sweeps = SweepsForDuration(seconds, period, SweepLimit());
    if (sweeps == m_form.sweeps)
        return;
    m_form.sweeps = sweeps;
    m_changes.Mark(m_keys.duration);
}

void SampleSchedule::StepDuration(int direction)
{
    const int limit = SweepLimit();
    // Fitting the old count first means the step starts from a count the limit allows, and the
    // outer fit keeps the result within it.
    m_form.sweeps =
        FitSweepCount(FitSweepCount(m_form.sweeps, limit) + (direction > 0 ? kSweepStep : -kSweepStep), limit);
    m_changes.Mark(m_keys.duration);
}

void SampleSchedule::SetAction(int index)
{
    m_form.action = index;
    m_changes.Mark(m_keys.action);
}

void SampleSchedule::SetBootMode(int index)
{
    m_form.bootMode = index;
    m_changes.Mark(m_keys.bootMode);
}

void SampleSchedule::SetInactivity(int seconds, bool disabled)
{
    m_form.inactivity = std::clamp(seconds, 10, 7200);
    m_form.inactivityDisabled = disabled;
    m_changes.Mark(m_keys.inactivity);
}

void SampleSchedule::Load(const ModelLoad& load)
{
    ScheduleForm& f = m_form;
    // Stays -1 when no offered rate has the code in word 72.
    f.rate = -1;
    for (std::size_t i = 0; i < f.rates.size(); ++i)
        if (f.rates[i].code == load.At(72))
            f.rate = static_cast<int>(i);
    f.action = IndexOfValue(f.actions, load.At(38), 1);
    f.bootMode = IndexOfValue(f.bootModes, load.At(18), 0);
    m_node->m_unlimitedSampling = load.At(100);
    f.unlimited = load.At(100) == 1;
    m_node->m_sweepCount = load.At(16);
    f.sweeps = load.At(16) * 100;
    const std::uint16_t inactivity = load.At(70);
    // 0xFFFF lies outside 10..7200, so the form shows 7200 and the next line sets the disabled
    // flag; a 5 also shows 7200 but leaves the timeout enabled.
    f.inactivity = inactivity < 10 || inactivity > 7200 ? 7200 : inactivity;
    f.inactivityDisabled = inactivity == 0xFFFF;
}

void SampleSchedule::AddSweepWrites(const WordWrite& word) const
{
    const ScheduleForm& f = m_form;
    CNode* n = m_node;
    if (m_changes.Has(m_keys.unlimited))
    {
        const std::uint16_t on = f.unlimited ? 1 : 0;
        word(m_keys.unlimited, "Saving Unlimited Sampling", 100, on, [n, on] { n->m_unlimitedSampling = on; });
    }
    if (m_changes.Has(m_keys.duration))
    {
        // The word counts hundreds, so 500 sweeps are written as 5; Load multiplies by 100 again.
        const auto hundreds = static_cast<std::uint16_t>(f.sweeps / 100);
        word(m_keys.duration, "Saving Number of Sweeps", 16, hundreds, [n, hundreds] { n->m_sweepCount = hundreds; });
    }
    // An index of -1, no action chosen, writes nothing even when the field is marked.
    if (m_changes.Has(m_keys.action) && f.action >= 0 && f.action <= 2)
    {
        const std::uint16_t action = f.actions[static_cast<std::size_t>(f.action)].value;
        word(m_keys.action, "Saving action information", 38, action, [n, action] { n->m_samplingAction = action; });
    }
}
} // namespace pellum::config
