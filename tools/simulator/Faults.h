#pragma once
// Faults a test switches on in one line, e.g.
//   sim.faults().dropNextReply(Match::write(90));
// Each rule applies to the next `times` requests it matches (kAlways: every
// one). A rule that cannot apply to a request (a checksum fault on a ping,
// a refusal of a beacon) does not match it and is kept.
#include "Request.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <vector>

namespace halvane::sim
{

enum class FaultAction
{
    Drop,        // the command takes effect, its reply is lost
    Delay,       // the reply starts late
    BadChecksum, // the reply's sum is off by one
    Refuse,      // '!' in place of the reply; the command has no effect
    Garbage,     // bytes that belong to no frame go out before the reply
};

struct FaultRule
{
    FaultAction action = FaultAction::Drop;
    Match match = Match::any();
    int remaining = 1;
    std::chrono::microseconds delay{0};
    Bytes garbage;
    int spared = 0; // matching requests let through untouched before the rule starts
};

// What the faults did to one request.
struct FaultEffect
{
    bool drop = false;
    bool refuse = false;
    bool badChecksum = false;
    std::chrono::microseconds delay{0};
    Bytes garbage;
    int applied = 0;
};

class Faults
{
  public:
    static constexpr int kAlways = -1;

    Faults& dropNextReply(Match m = Match::any(), int times = 1);
    Faults& delayNextReply(std::chrono::microseconds delay, Match m = Match::any(), int times = 1);
    Faults& corruptNextChecksum(Match m = Match::any(), int times = 1);
    Faults& refuseNext(Match m = Match::any(), int times = 1);
    Faults& garbageBeforeNextReply(Bytes garbage, Match m = Match::any(), int times = 1);
    // Bytes sent at another line speed are ignored while this is set.
    // The rule added last leaves the first `n` requests it matches alone, e.g.
    //   dropNextReply(Match::ping(), kAlways).sparingFirst(2): the third ping on goes unanswered.
    Faults& sparingFirst(int n);
    Faults& answerOnlyAt(int baud);
    Faults& answerAtAnyRate();
    void clear(); // every rule, and the line-speed restriction

    std::optional<int> onlyAt() const;
    std::size_t pendingRules() const;

    // Used by the simulator: consumes the rules that apply to `r`.
    // `hasChecksum`/`canRefuse` say whether the reply of `r` has a sum or a
    // refusal form.
    FaultEffect take(const Request& r, bool hasChecksum, bool canRefuse);

  private:
    Faults& add(FaultRule rule);
    mutable std::mutex mutex_;
    std::vector<FaultRule> rules_;
    std::optional<int> onlyAt_;
};

} // namespace halvane::sim
