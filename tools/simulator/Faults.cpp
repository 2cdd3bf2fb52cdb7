/*
 * Holds the fault rules a test has switched on and works out what they do to each request. The
 * public setters append rules through add and return the object, so calls can be chained; take
 * then walks the list in the order of adding, merges whatever applies into one FaultEffect and
 * uses the rules up. One mutex guards both the list and the line-speed restriction, so a test may
 * change them while another thread calls take.
 */
#include "Faults.h"

namespace halvane::sim
{

const char* commandName(CommandKind kind)
{
    switch (kind)
    {
    case CommandKind::Ping:
        return "ping";
    case CommandKind::ReadEeprom:
        return "read eeprom";
    case CommandKind::WriteEeprom:
        return "write eeprom";
    case CommandKind::ReadEepromLegacy:
        return "read eeprom (legacy)";
    case CommandKind::WriteEepromLegacy:
        return "write eeprom (legacy)";
    case CommandKind::ResetFrequencies:
        return "reset frequencies";
    case CommandKind::Beacon:
        return "beacon";
    case CommandKind::TestTransmitter:
        return "test transmitter";
    case CommandKind::TestReceiver:
        return "test receiver";
    case CommandKind::NodeFrame:
        return "node frame";
    case CommandKind::NodeShortCommand:
        return "node short command";
    }
    return "?";
}

Faults& Faults::add(FaultRule rule)
{
    std::lock_guard lock(mutex_);
    rules_.push_back(std::move(rule));
    return *this;
}

Faults& Faults::dropNextReply(Match m, int times)
{
    return add({FaultAction::Drop, m, times, {}, {}});
}

Faults& Faults::delayNextReply(std::chrono::microseconds delay, Match m, int times)
{
    return add({FaultAction::Delay, m, times, delay, {}});
}

Faults& Faults::corruptNextChecksum(Match m, int times)
{
    return add({FaultAction::BadChecksum, m, times, {}, {}});
}

Faults& Faults::refuseNext(Match m, int times)
{
    return add({FaultAction::Refuse, m, times, {}, {}});
}

Faults& Faults::garbageBeforeNextReply(Bytes garbage, Match m, int times)
{
    return add({FaultAction::Garbage, m, times, {}, std::move(garbage)});
}

Faults& Faults::sparingFirst(int n)
{
    std::lock_guard lock(mutex_);
    // The count goes to the newest rule in the list, so this belongs directly after the call that
    // added it; with no rules it does nothing.
    if (!rules_.empty())
        rules_.back().spared = n;
    return *this;
}

Faults& Faults::answerOnlyAt(int baud)
{
    std::lock_guard lock(mutex_);
    onlyAt_ = baud;
    return *this;
}

Faults& Faults::answerAtAnyRate()
{
    std::lock_guard lock(mutex_);
    onlyAt_.reset();
    return *this;
}

void Faults::clear()
{
    std::lock_guard lock(mutex_);
    rules_.clear();
    onlyAt_.reset();
}

std::optional<int> Faults::onlyAt() const
{
    std::lock_guard lock(mutex_);
    return onlyAt_;
}

std::size_t Faults::pendingRules() const
{
    std::lock_guard lock(mutex_);
    return rules_.size();
}

// The walk does not stop at the first hit: several rules can act on one request. Delays then add
// up, garbage is joined in rule order, and applied counts the rules that acted.
FaultEffect Faults::take(const Request& r, bool hasChecksum, bool canRefuse)
{
    std::lock_guard lock(mutex_);
    FaultEffect e;
    for (auto it = rules_.begin(); it != rules_.end();)
    {
        bool applies = it->match.matches(r);
        // These two checks come before the spared count, so a request the rule cannot act on uses
        // up neither a spared pass nor a repetition.
        if (applies && it->action == FaultAction::BadChecksum && !hasChecksum)
            applies = false;
        if (applies && it->action == FaultAction::Refuse && !canRefuse)
            applies = false;
        // With spared 2 and remaining 1, the first two matching requests only lower spared to 1
        // and 0; the third is hit and the rule goes.
        if (applies && it->spared > 0)
        {
            --it->spared;
            applies = false;
        }
        if (!applies)
        {
            ++it;
            continue;
        }
        switch (it->action)
        {
        case FaultAction::Drop:
            e.drop = true;
            break;
        case FaultAction::Delay:
            e.delay += it->delay;
            break;
        case FaultAction::BadChecksum:
            e.badChecksum = true;
            break;
        case FaultAction::Refuse:
            e.refuse = true;
            break;
        case FaultAction::Garbage:
            e.garbage.insert(e.garbage.end(), it->garbage.begin(), it->garbage.end());
            break;
        }
        ++e.applied;
        // kAlways is -1 and has to be tested before the decrement, or the rule would drop to -2
        // and be erased after one use. erase already returns the following rule, so the iterator
        // advances only in the other branch.
        if (it->remaining != kAlways && --it->remaining <= 0)
            it = rules_.erase(it);
        else
            ++it;
    }
    return e;
}

} // namespace halvane::sim
