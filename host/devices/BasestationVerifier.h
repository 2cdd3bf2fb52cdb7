#pragma once
// The conversation that tells whether a port holds a base station and which one: the port opened at a rate, the
// link tested, model, firmware and serial number read, the read time-out chosen; the second rate tried where the
// first gets no answer. It speaks to the base station through its bound plug-ins and knows nothing of the tree:
// what the tree shows follows from the outcome, and the two moments the tree must act while the port is still
// open (the link answered; the model and firmware known, so the plug-in can be chosen) are hooks.
#include <cstdint>
#include <functional>

class CBasestation;

namespace halvane
{
class IProgress;

enum class VerifyResult
{
    Verified,     // answered, identified, the port closed again; the base station is marked verified
    Answered,     // a probe: answered at one of the rates, the port closed again
    OpenFailed,   // the port did not open
    NoAnswer,     // the link test failed
    UnknownModel, // answered, but its model is none the program knows
    Cancelled,    // the user cancelled the progress window
    CloseFailed,  // everything answered, but closing the port failed
};

struct VerifyOutcome
{
    VerifyResult result = VerifyResult::NoAnswer;
    int code = 0; // the error code of a failure, 0 otherwise
    std::uint16_t model = 0;
    std::uint16_t firmware = 0;
    bool identified = false; // model and firmware were read
    std::uint32_t serial = 0;
    int readTimeout = 0; // the time-out the base station was left with
    bool ok() const { return result == VerifyResult::Verified || result == VerifyResult::Answered; }
};

struct VerifyHooks
{
    std::function<void()> answered;                                          // the link test passed
    std::function<void(std::uint16_t model, std::uint16_t firmware)> identified; // the port is still open
};

// How a failed verification tries the other rate.
enum class RateSwitch
{
    Always,         // the rate becomes known; a base station at neither rate (one the profile gave) gets no second try
    WhenRateUnknown // a rate the base station answered at before is kept; only an unknown one is switched
};

class BasestationVerifier
{
  public:
    // The other of the two rates the base stations use; any other rate stays.
    static int SwitchedRate(int rate);
    // The automatic read time-out for this base station's model.
    static int ChooseTimeout(const CBasestation& base);

    // The verify sequence at the base station's present rate. A base station that fails is left unavailable and
    // not verified; its time-out goes back to automatic unless verification settled it.
    VerifyOutcome Verify(CBasestation& base, int attempts, IProgress* progress, const VerifyHooks& hooks = {}) const;

    // Opens at 921600, then at 115200, and tests the link at each: the rate that answered (the base station is
    // left closed with that rate known), -1 when cancelled, -2 when neither answered (back at 921600, unknown).
    int OpenAndDetectRate(CBasestation& base, IProgress* progress) const;

    // A port that a scan found: opened at the base station's rate or the other, the link tested at the rate that
    // opened and at the other, then model and firmware read. The base station is not marked verified.
    VerifyOutcome Probe(CBasestation& base, IProgress* progress, const VerifyHooks& hooks = {}) const;

    // One verification at the present rate and, by the policy, one at the other; verifyOnce is given the number
    // of attempts and gives the outcome's result. True when the base station was verified.
    static bool VerifyAtEitherRate(CBasestation& base, int attempts, int secondAttempts, RateSwitch policy,
                                   const std::function<VerifyResult(int attempts)>& verifyOnce);
};
} // namespace halvane
