// The base-station verifier on its own, without a tree: the real serial and base-station plug-ins talk to the
// simulated base station over a pseudo-terminal. Which rates are tried and kept, what a verification reads and
// which time-out it leaves, and how a base station that does not answer, an unknown model, a missing port and a
// cancel end; the port is closed after every one of them.
#include "TreeFixture.h"
#include "devices/BasestationVerifier.h"
#include "model/Pause.h"

#include <algorithm>
#include <vector>

using namespace halvane;
using namespace halvane::test;

namespace
{
// Pairs a simulated base station with a CBasestation that reaches it by COM number, and holds the
// verifier under test. Each case starts its own simulator and base station and stops the simulator
// at its end, so no rate, time-out or flag of a base station carries over.
class VerifierEndToEnd : public TreeEndToEnd
{
  protected:
    // Binds both the base-station and the transport plug-in, since a verification works through
    // the two together. The object starts unavailable and belongs to no tree item.
    std::unique_ptr<CBasestation> basestationOn(int com)
    {
        auto base = std::make_unique<CBasestation>(static_cast<std::uint16_t>(com), BASESTATION_STATE_UNAVAILABLE,
                                                   kNoTreeItem);
        base->BindPlugin(kCategoryBasestation, kDefaultBasestationPlugin, &registry);
        base->BindTransportPlugin(kCategoryCommunications, kDefaultTransportPlugin, &registry);
        return base;
    }
    // strictBaud makes the simulator answer at its own rate only, which lets a case tell the tried
    // rates apart. With silent set, every reply is dropped but the device is still there, so the
    // port opens and only the answers are missing.
    sim::Simulator& startAt(int rate, bool silent = false)
    {
        auto d = usbBasestation();
        d.baudRate = rate;
        d.strictBaud = true;
        auto& sim = startSim(d);
        if (silent)
            sim.faults().dropNextReply(sim::Match::any(), sim::Faults::kAlways);
        return sim;
    }
    static bool portClosed(const CBasestation& base) { return base.m_comm.m_handle == nullptr; }

    BasestationVerifier verifier;
};
} // namespace

TEST_F(VerifierEndToEnd, TheRateSwitchTriesTheOtherRateAsItsPolicySays)
{
    constexpr int fast = 921600, slow = 115200;
    // An unknown rate starts at fast whatever m_baudRate holds, so the second case, set to slow,
    // tries only fast. A known rate is tried first as it is, and Always then moves on to the other
    // one. 57600 has no counterpart and gets a single try. WhenRateUnknown leaves a known rate
    // alone, and when it finds slow it sets the rate but does not mark it known, unlike Always.
    // Silence at both rates ends back at fast, unknown.
    struct Case
    {
        const char* name;
        int simRate;
        bool silent;
        int startRate;
        bool startKnown;
        RateSwitch policy;
        bool verified;
        std::vector<int> tried;
        int finalRate;
        bool finalKnown;
    } cases[] = {
        {"unknown, answers at the slow rate", slow, false, fast, false, RateSwitch::Always, true, {fast, slow}, slow,
         true},
        {"unknown, answers at the fast rate", fast, false, slow, false, RateSwitch::Always, true, {fast}, fast, true},
        {"known slow, moved to the fast rate", fast, false, slow, true, RateSwitch::Always, true, {slow, fast}, fast,
         true},
        {"silent at both rates", fast, true, fast, false, RateSwitch::Always, false, {fast, slow}, fast, false},
        {"a profile's rate of neither kind", fast, false, 57600, true, RateSwitch::Always, false, {57600}, 57600,
         true},
        {"the user's verify keeps a known rate", slow, false, fast, true, RateSwitch::WhenRateUnknown, false, {fast},
         fast, true},
        {"the user's verify switches an unknown one", slow, false, slow, false, RateSwitch::WhenRateUnknown, true,
         {fast, slow}, slow, false},
        {"the user's verify, silent", slow, true, slow, false, RateSwitch::WhenRateUnknown, false, {fast, slow}, fast,
         false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto& sim = startAt(c.simRate, c.silent);
        auto base = basestationOn(sim.comNumber());
        base->m_baudRate = c.startRate;
        base->m_baudKnown = c.startKnown;
        std::vector<int> tried;
        const bool verified = BasestationVerifier::VerifyAtEitherRate(
            *base, 2, 2, c.policy,
            [&](int attempts)
            {
                // The rate is already set on the base station when the callback runs, so logging
                // it before Verify gives the order of the tries.
                tried.push_back(base->m_baudRate);
                return verifier.Verify(*base, attempts, nullptr).result;
            });
        EXPECT_EQ(verified, c.verified);
        EXPECT_EQ(base->m_verified, c.verified);
        EXPECT_EQ(tried, c.tried);
        EXPECT_EQ(base->m_baudRate, c.finalRate);
        EXPECT_EQ(base->m_baudKnown, c.finalKnown);
        EXPECT_TRUE(portClosed(*base));
        sim.stop();
    }
}

TEST_F(VerifierEndToEnd, AVerificationReadsTheIdentityWithThePortOpenAndSettlesTheTimeout)
{
    // Only a start value of 1 is replaced. Model 2202 runs three times to separate the inputs:
    // with the preference on it ends at 750, with it off at 20, and from 300 it does not move.
    struct Case
    {
        std::uint16_t model;
        bool modelTimeouts;
        int startTimeout; // 1: automatic
        int finalTimeout;
    } cases[] = {
        {2201, true, 1, 20},   // the USB base station answers fast
        {2202, true, 1, 750},  // the serial one takes the long time-out
        {2202, false, 1, 20},  // unless the preference leaves model time-outs off
        {2202, true, 300, 300} // a time-out the user set is kept
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.model);
        SCOPED_TRACE(c.startTimeout);
        prefs.m_useModelTimeouts = c.modelTimeouts ? 1 : 0;
        auto d = usbBasestation();
        d.model = c.model;
        auto& sim = startSim(d);
        auto base = basestationOn(sim.comNumber());
        base->m_readTimeout = c.startTimeout;
        std::vector<std::string> moments;
        VerifyHooks hooks;
        // Each hook notes whether the port is open while it runs. A port closed too early would
        // give a different text, so the one comparison of moments below checks both the order and
        // the open port.
        hooks.answered = [&] { moments.push_back(portClosed(*base) ? "answered, closed" : "answered"); };
        hooks.identified = [&](std::uint16_t model, std::uint16_t firmware)
        {
            moments.push_back(portClosed(*base) ? "identified, closed" : "identified");
            EXPECT_EQ(model, c.model);
            EXPECT_EQ(firmware, 0x0303);
        };
        const VerifyOutcome outcome = verifier.Verify(*base, 2, nullptr, hooks);
        EXPECT_EQ(outcome.result, VerifyResult::Verified);
        EXPECT_EQ(outcome.code, 0);
        EXPECT_TRUE(outcome.identified);
        EXPECT_EQ(outcome.model, c.model);
        EXPECT_EQ(outcome.firmware, 0x0303);
        EXPECT_EQ(outcome.serial, 0x00012345u);
        EXPECT_EQ(base->m_serialNumber, 0x00012345u);
        EXPECT_EQ(base->m_modelNumber, c.model);
        EXPECT_EQ(outcome.readTimeout, c.finalTimeout);
        EXPECT_EQ(base->m_readTimeout, c.finalTimeout);
        EXPECT_TRUE(base->m_verified);
        EXPECT_EQ(moments, (std::vector<std::string>{"answered", "identified"}));
        EXPECT_TRUE(portClosed(*base));
        sim.stop();
    }
}

TEST_F(VerifierEndToEnd, FailuresLeaveTheBaseStationUnverifiedAutomaticAndClosed)
{
    // Each value is one way to keep a verification from succeeding. The table pairs it with the
    // expected result and whether the answered hook runs; the identified hook must not run in any
    // of them.
    enum class Setup
    {
        Silent,
        WrongRate,
        UnknownModel,
        NoDevice,
        CancelledAtOnce,
        CancelledAfterTheLink,
    };
    struct Case
    {
        const char* name;
        Setup setup;
        VerifyResult result;
        bool answered;
    } cases[] = {
        {"does not answer", Setup::Silent, VerifyResult::NoAnswer, false},
        {"answers only at the other rate", Setup::WrongRate, VerifyResult::NoAnswer, false},
        {"a blank model", Setup::UnknownModel, VerifyResult::UnknownModel, true},
        {"no device behind the number", Setup::NoDevice, VerifyResult::OpenFailed, false},
        {"cancelled before the link test", Setup::CancelledAtOnce, VerifyResult::Cancelled, false},
        {"cancelled after the link test", Setup::CancelledAfterTheLink, VerifyResult::Cancelled, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto d = usbBasestation();
        d.strictBaud = true;
        // Verify keeps to the rate the base station holds; changing rates is left to
        // VerifyAtEitherRate, so a simulator at 115200 amounts to silence here.
        if (c.setup == Setup::WrongRate)
            d.baudRate = 115200;
        // The link test succeeds with this model, so the answered hook runs, but the class read
        // yields a number the verifier does not know and the identified hook is not called.
        if (c.setup == Setup::UnknownModel)
            d.model = 0xFFFF;
        auto& sim = startSim(d);
        if (c.setup == Setup::Silent)
            sim.faults().dropNextReply(sim::Match::any(), sim::Faults::kAlways);
        // Forty above the simulator's number there is no port to open, so this case ends in
        // OpenFailed before the link test.
        auto base = basestationOn(c.setup == Setup::NoDevice ? sim.comNumber() + 40 : sim.comNumber());
        // Available and verified are what a failure has to take back; from the initial unavailable
        // state the checks below could not see a change.
        base->SetState(BASESTATION_STATE_AVAILABLE);
        base->m_verified = true; // from an earlier verification
        auto record = std::make_shared<ProgressRecord>();
        ProgressScript script;
        if (c.setup == Setup::CancelledAtOnce)
            script.cancelAfterPumps = 1;
        // The window's link-test text triggers the cancel, yet the answered hook is still
        // expected: the link test finishes before the cancel takes effect.
        if (c.setup == Setup::CancelledAfterTheLink)
            script.cancelWhenText = "Testing Link";
        ScriptedProgress window(record, script);
        bool answered = false;
        bool identified = false;
        VerifyHooks hooks;
        hooks.answered = [&] { answered = true; };
        hooks.identified = [&](std::uint16_t, std::uint16_t) { identified = true; };

        const VerifyOutcome outcome = verifier.Verify(*base, 2, &window, hooks);

        EXPECT_EQ(outcome.result, c.result);
        EXPECT_FALSE(outcome.ok());
        EXPECT_EQ(answered, c.answered);
        EXPECT_FALSE(identified);
        EXPECT_EQ(base->m_readTimeout, 1) << "the time-out is chosen again next time";
        EXPECT_TRUE(portClosed(*base));
        // These two results must clear the flag and the state. After an open failure or a cancel
        // the loop checks neither.
        if (c.result == VerifyResult::NoAnswer || c.result == VerifyResult::UnknownModel)
        {
            EXPECT_FALSE(base->m_verified);
            EXPECT_EQ(base->GetState(), BASESTATION_STATE_UNAVAILABLE);
        }
        if (c.result == VerifyResult::NoAnswer)
        {
            EXPECT_NE(outcome.code, 0);
        }
        // The code is the class read's own: it succeeded, the model is simply none we know.
        if (c.result == VerifyResult::UnknownModel)
        {
            EXPECT_EQ(outcome.code, 0);
        }
        if (c.result == VerifyResult::OpenFailed)
        {
            EXPECT_NE(outcome.code, 0);
        }
        sim.stop();
    }
}

// Behind a shown progress window, a base station that does not answer must not hold the window between its pumps for
// a frame: not in the reads that wait out their time-out (the short automatic one included), nor in the pauses
// between the tries. The window's own pass and paint come on top of these waits.
TEST_F(VerifierEndToEnd, ASilentBaseStationsWaitsPumpTheShownWindowWellWithinAFrame)
{
    struct Case
    {
        const char* name;
        int readTimeout;
    } cases[] = {
        {"the automatic time-out", 1},
        {"a time-out of 750 ms", 750},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto& sim = startAt(921600, true);
        auto base = basestationOn(sim.comNumber());
        base->m_readTimeout = c.readTimeout;
        using Clock = std::chrono::steady_clock;
        std::vector<Clock::duration> gaps;
        auto last = Clock::now();
        // The pump stands in for a window, which is why Verify gets none. It holds references to
        // gaps and last, so the earlier pump has to be put back before this pass of the loop ends.
        auto previous = SetWaitPump(
            [&]
            {
                const auto now = Clock::now();
                gaps.push_back(now - last);
                last = now;
                return true;
            });
        const auto started = Clock::now();
        const VerifyOutcome outcome = verifier.Verify(*base, 2, nullptr);
        const auto took = Clock::now() - started;
        // Adds the stretch from the last pump to the end; without it a long final wait with no
        // pump would go unmeasured.
        gaps.push_back(Clock::now() - last);
        SetWaitPump(std::move(previous));
        EXPECT_EQ(outcome.result, VerifyResult::NoAnswer);
        // Silence has to cost at least three waits of 20 ms, so 60 ms; a quicker end would mean
        // the waits were skipped and the gaps prove nothing.
        EXPECT_GE(took, std::chrono::milliseconds(3 * 20)) << "the tries waited out their time-outs";
        // One entry is the closing stretch, so more than three entries means at least three real
        // pumps.
        ASSERT_GT(gaps.size(), 3u);
        // The time spent in gaps longer than most of a frame, not the longest gap: a loaded machine can hold any
        // thread for a while now and then, but a wait sliced too coarsely holds the window most of the time.
        Clock::duration held{};
        for (const auto gap : gaps)
            if (gap > std::chrono::milliseconds(12))
                held += gap;
        // Less than a tenth of the run may fall in long gaps: of 900 ms, under 90. A gap of 15 ms
        // counts in full, one of 11 ms not at all.
        EXPECT_LT(held * 10, took) << std::chrono::duration<double, std::milli>(held).count() << " of "
                                   << std::chrono::duration<double, std::milli>(took).count()
                                   << " ms in gaps of more than 12 ms without a pump";
        sim.stop();
    }
}

TEST_F(VerifierEndToEnd, RateDetectionFindsTheRateThatAnswers)
{
    // The detection returns -2 when neither rate gets a reply. That row sets the simulator to
    // 115200 yet ends at 921600 and unknown, so the final rate is the detection's fallback and not
    // the device's own.
    struct Case
    {
        int simRate;
        bool silent;
        int found;
        int finalRate;
        bool known;
    } cases[] = {
        {921600, false, 921600, 921600, true},
        {115200, false, 115200, 115200, true},
        {115200, true, -2, 921600, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.simRate);
        SCOPED_TRACE(c.silent);
        auto& sim = startAt(c.simRate, c.silent);
        auto base = basestationOn(sim.comNumber());
        EXPECT_EQ(verifier.OpenAndDetectRate(*base, nullptr), c.found);
        EXPECT_EQ(base->m_baudRate, c.finalRate);
        EXPECT_EQ(base->m_baudKnown, c.known);
        EXPECT_EQ(base->m_readTimeout, 1);
        EXPECT_TRUE(portClosed(*base));
        sim.stop();
    }
}

TEST_F(VerifierEndToEnd, AProbeOfAScannedPortFindsItsRateWithoutVerifying)
{
    // A probe ends in Answered, not Verified, and leaves m_verified false even after it has found
    // the rate and read the model. With -1 pumps the probe runs to its end; 1 cancels at the first
    // pump, which still leaves the rate at 921600 and known but reports no model.
    struct Case
    {
        const char* name;
        int simRate;
        bool silent;
        int cancelAfterPumps;
        VerifyResult result;
        int finalRate;
        bool known;
    } cases[] = {
        {"at the fast rate", 921600, false, -1, VerifyResult::Answered, 921600, true},
        {"at the slow rate", 115200, false, -1, VerifyResult::Answered, 115200, true},
        {"silent", 921600, true, -1, VerifyResult::NoAnswer, 921600, false},
        {"cancelled", 921600, false, 1, VerifyResult::Cancelled, 921600, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto& sim = startAt(c.simRate, c.silent);
        auto base = basestationOn(sim.comNumber());
        auto record = std::make_shared<ProgressRecord>();
        ProgressScript script;
        script.cancelAfterPumps = c.cancelAfterPumps;
        ScriptedProgress window(record, script);
        // Empty until the hook runs, so a hook that never ran differs from one that reported some
        // number.
        std::optional<std::uint16_t> identified;
        VerifyHooks hooks;
        hooks.identified = [&](std::uint16_t model, std::uint16_t) { identified = model; };

        const VerifyOutcome outcome = verifier.Probe(*base, &window, hooks);

        EXPECT_EQ(outcome.result, c.result);
        EXPECT_EQ(base->m_baudRate, c.finalRate);
        EXPECT_EQ(base->m_baudKnown, c.known);
        EXPECT_FALSE(base->m_verified);
        EXPECT_EQ(base->m_readTimeout, 1);
        EXPECT_TRUE(portClosed(*base));
        if (c.result == VerifyResult::Answered)
            EXPECT_EQ(identified, std::optional<std::uint16_t>(2201));
        else
            EXPECT_FALSE(identified);
        sim.stop();
    }
}
