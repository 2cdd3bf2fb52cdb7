#pragma once
// The fields of the nodes that sample on a schedule of their own (rate, duration or unlimited, action, boot mode,
// inactivity timeout): what the form shows, its edits, the load of the node's words and the save of the changed
// ones. The windows of those nodes hold one SampleSchedule over their form.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "config/models/ModelConfiguration.h"
#include "config/NodeConfiguration.h"

class CNode;

namespace pellum::config
{
struct ScheduleForm
{
    std::vector<RateChoice> rates;
    int rate = -1;
    bool unlimited = false;
    int sweeps = 100;
    std::vector<Choice> actions;
    int action = -1;
    std::vector<Choice> bootModes;
    int bootMode = -1;
    int inactivity = 7200;
    bool inactivityDisabled = false;
};

// The change-set keys of the fields in a window's own numbering.
struct ScheduleKeys
{
    int rate;
    int unlimited;
    int duration;
    int action;
    int bootMode;
    int inactivity;
};

// The sampling actions such a node offers.
std::vector<Choice> SamplingActionChoices();

class SampleSchedule
{
  public:
    SampleSchedule(ScheduleForm& form, ChangeSet& changes, CNode* node, ScheduleKeys keys)
        : m_form(form), m_changes(changes), m_node(node), m_keys(keys)
    {
    }
    SampleSchedule(const SampleSchedule&) = delete;
    SampleSchedule& operator=(const SampleSchedule&) = delete;

    double Period() const { return PeriodOfRate(m_form.rates, m_form.rate); }
    double Duration() const { return Period() * m_form.sweeps; }
    int SweepLimit() const { return SweepLimitOf(m_node); }

    // A new rate keeps the duration shown, as near as whole hundreds of sweeps allow, and the node gets both the
    // rate and the sweeps that keep it; false for no such rate.
    bool SetRate(int index);
    void SetUnlimited(bool unlimited);
    void SetDuration(double seconds);
    // A click of the duration's arrows: the sweeps shown, one hundred more or fewer.
    void StepDuration(int direction);
    void SetAction(int index);
    void SetBootMode(int index);
    void SetInactivity(int seconds, bool disabled);

    // The fields from the words a load read (72, 38, 18, 100, 16, 70); the node object keeps its copies.
    void Load(const ModelLoad& load);
    using WordWrite = std::function<void(int key, const std::string& text, std::uint16_t location,
                                         std::uint16_t value, std::function<void()> written)>;
    // The writes of the changed unlimited, duration and action fields, in that order.
    void AddSweepWrites(const WordWrite& word) const;

  private:
    ScheduleForm& m_form;
    ChangeSet& m_changes;
    CNode* m_node;
    ScheduleKeys m_keys;
};
} // namespace pellum::config
