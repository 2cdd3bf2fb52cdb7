/*
 * Finds out whether a base station answers, at which baud rate, and what it is. Verify runs the
 * steps of a VerifySequence in order and stops at the first one that yields an outcome; Probe is a
 * shorter check, and the other two entry points look for the rate. They share their state through
 * the base station itself: its baud rate, whether that rate is known, and its read time-out. A
 * path that opens the port closes it again before returning, and an automatic time-out is put back
 * unless a verification settled it.
 */
#include "devices/BasestationVerifier.h"

#include <optional>
#include <string>

#include "model/CBasestation.h"
#include "model/ProbeScope.h"
#include "plugin/PluginHost.h"
#include "tables/BasestationModelTables.h"
#include "tables/NodeModelTables.h"
#include "services/IProgress.h"

namespace halvane
{
namespace
{
// The fast rate is where a search starts while the rate is unknown; the slow one is the
// alternative.
constexpr int kFastRate = 921600;
constexpr int kSlowRate = 115200;

// The plug-in's exchanges read with the base station's time-out setting, in which 1 stands for "automatic" (not
// 1 ms): while they run the setting holds the chosen value, and goes back to automatic unless settled.
class ChosenTimeout
{
  public:
    // Whether the setting was automatic has to be noted before the body overwrites it, since
    // afterwards nothing tells a chosen 20 from one the user set. A setting such as 100 is left
    // alone at both ends.
    explicit ChosenTimeout(CBasestation& base) : m_base(base), m_automatic(base.m_readTimeout == 1)
    {
        if (m_automatic)
            m_base.m_readTimeout = BasestationVerifier::ChooseTimeout(m_base);
    }
    ~ChosenTimeout()
    {
        if (m_automatic && !m_settled)
            m_base.m_readTimeout = 1;
    }
    ChosenTimeout(const ChosenTimeout&) = delete;
    ChosenTimeout& operator=(const ChosenTimeout&) = delete;
    bool automatic() const { return m_automatic; }
    void settle() { m_settled = true; }

  private:
    CBasestation& m_base;
    bool m_automatic;
    bool m_settled = false;
};

bool userCancelled(IProgress* progress)
{
    // The messages are pumped first, so that a click on Cancel still waiting in the queue counts.
    // Without a progress window nothing can be cancelled.
    return progress && (!progress->PeekAndPump() || progress->Cancelled());
}

// A rate that did not answer where the other is tried next: said plainly, as the step it is.
void noteOtherRate(const CBasestation& base, int tried)
{
    if (auto* host = ThePluginHost(); host && host->log)
        host->log(0, LOG_KIND_NORMAL,
                  "Base Station Com " + std::to_string(base.m_comPort) + " did not answer at " + std::to_string(tried) +
                      " baud; trying " + std::to_string(BasestationVerifier::SwitchedRate(tried)) + " baud");
}

VerifyOutcome failed(VerifyResult result, int code)
{
    VerifyOutcome outcome;
    outcome.result = result;
    outcome.code = code;
    return outcome;
}

// One verification, step by step; a step that ends it gives the outcome.
class VerifySequence
{
  public:
    using End = std::optional<VerifyOutcome>;

    // Member order matters: m_chosen replaces an automatic 1 first, and m_timeout then copies the
    // usable value, 20 or 750. Declared the other way round, m_timeout would hold 1.
    VerifySequence(CBasestation& base, IProgress* progress, const VerifyHooks& hooks)
        : m_base(base), m_progress(progress), m_hooks(hooks), m_chosen(base), m_timeout(base.m_readTimeout)
    {
    }

    End open();
    End testLink(int attempts);
    End readModel();
    End readFirmware();
    End identify();
    void readSerial();
    void settleTimeout();
    VerifyOutcome close();

  private:
    bool cancelled(bool restore);
    void stepText(const char* text);
    VerifyOutcome fail(VerifyResult result, int failure);

    // One failed read is tried again: a byte lost on a busy line is not a missing word.
    int readTwice(const char* name, std::uint16_t* value);

    CBasestation& m_base;
    IProgress* m_progress;
    const VerifyHooks& m_hooks;
    ChosenTimeout m_chosen; // a failed verification leaves it automatic for the next one to choose again
    const int m_timeout;
    VerifyOutcome m_outcome;
    // The code of the model class read, kept because readFirmware goes by it.
    int m_classCode = 0;
    int m_firmwareCode = 0;
    std::uint16_t m_firmware = 0;
};

VerifySequence::End VerifySequence::open()
{
    // The port is closed even when opening failed, so nothing half open is left for the next try.
    if (const int code = m_base.OpenPort(); code != 0)
    {
        m_base.ClosePort();
        return failed(VerifyResult::OpenFailed, code);
    }
    m_base.m_comm.SetReadTimeout(m_timeout);
    return std::nullopt;
}

VerifySequence::End VerifySequence::testLink(int attempts)
{
    if (cancelled(false))
        return failed(VerifyResult::Cancelled, 0);
    stepText("Testing Link");
    std::uint8_t reply[8] = {};
    if (const int code = m_base.Verify(reply, attempts); code != 0)
        return fail(VerifyResult::NoAnswer, code);
    // Called as soon as the link works; a later step can still end the verification with a
    // failure.
    if (m_hooks.answered)
        m_hooks.answered();
    return std::nullopt;
}

// Two ways lead to a known model: the model word alone, or the family and class words together.
// One of them is enough, and the step fails only when neither is found in the tables.
VerifySequence::End VerifySequence::readModel()
{
    if (cancelled(true))
        return failed(VerifyResult::Cancelled, 0);
    stepText("Determining Model Number");
    // Drops bytes left over from the link test, which could otherwise be read as part of the
    // model's reply.
    m_base.m_comm.Purge();
    std::uint16_t model = 0;
    int modelIndex = 0;
    const int code = m_base.ReadEepromByName("MODEL_NUMBER", &model);
    GetBasestationModelIndex(model, &modelIndex);
    // Reading again also covers a read that succeeded but gave a number not in the table, as a
    // garbled word would.
    if (code != 0 || modelIndex == 0)
    {
        m_base.ReadEepromByName("MODEL_NUMBER", &model);
        GetBasestationModelIndex(model, &modelIndex);
    }
    std::uint16_t family = 0, option = 0;
    readTwice("MODEL_NUMBER_6XXX", &family);
    // Only this read's code is kept; a failed family read shows itself through an unknown family
    // index.
    m_classCode = readTwice("MODEL_CLASS", &option);
    int familyIndex = 0;
    GetBasestationModelIndexByFamily(family, option, &familyIndex);
    if (familyIndex != 0)
    {
        m_base.m_modelNumber6xxx = family;
        m_base.m_modelClass = option;
    }
    else
    {
        // 0xFFFF in both fields marks that no family is known, so values from an earlier
        // verification do not linger. The base station then has to be known by its model word.
        m_base.m_modelNumber6xxx = 0xFFFF;
        m_base.m_modelClass = 0xFFFF;
        if (modelIndex == 0)
        {
            m_base.m_comm.SetReadTimeout(m_timeout);
            return fail(VerifyResult::UnknownModel, m_classCode);
        }
    }
    // Reached also when only the family was recognised, so this number need not be in the model
    // table.
    m_base.m_modelNumber = model;
    m_outcome.model = model;
    return std::nullopt;
}

VerifySequence::End VerifySequence::readFirmware()
{
    if (cancelled(true))
        return failed(VerifyResult::Cancelled, 0);
    stepText("Determining Firmware Version");
    m_firmwareCode = m_classCode;
    // When the class could not be read, the firmware is not asked for and the earlier code stands
    // in for its result.
    if (m_classCode == 0)
        m_firmwareCode = readTwice("FIRMWARE_VERSION", &m_firmware);
    return std::nullopt;
}

VerifySequence::End VerifySequence::identify()
{
    if (cancelled(true))
        return failed(VerifyResult::Cancelled, 0);
    stepText("Identifying Base Station");
    // An unread firmware version does not end the verification. The sequence goes on to the serial
    // number and can finish as Verified with `identified` still false.
    if (m_firmwareCode != 0)
        return std::nullopt;
    m_outcome.firmware = m_firmware;
    m_outcome.identified = true;
    // The port is still open while this hook runs.
    if (m_hooks.identified)
        m_hooks.identified(m_outcome.model, m_firmware);
    return std::nullopt;
}

void VerifySequence::readSerial()
{
    std::uint16_t high = 0, low = 0;
    readTwice("SERIAL_MSW", &high);
    readTwice("SERIAL_LSW", &low);
    std::uint32_t serial = ComposeModelNumber(0, high, low);
    // A serial of 0 counts as not stored in the two words, and the single SERIAL_ID word is tried
    // instead. If that fails too, the serial number is 0.
    if (serial == 0)
    {
        std::uint16_t id = 0;
        serial = readTwice("SERIAL_ID", &id) == 0 ? id : 0;
    }
    m_base.m_serialNumber = serial;
    m_outcome.serial = serial;
}

void VerifySequence::settleTimeout()
{
    // Chosen again because the first choice was made before this verification had read the model.
    // A setting that was not automatic is kept.
    const int finalTimeout = m_chosen.automatic() ? BasestationVerifier::ChooseTimeout(m_base) : m_timeout;
    m_base.m_readTimeout = finalTimeout;
    m_base.m_comm.SetReadTimeout(finalTimeout);
    m_outcome.readTimeout = finalTimeout;
    // Without this the destructor of m_chosen would set the time-out back to 1. The next
    // verification therefore finds a fixed value.
    m_chosen.settle();
}

VerifyOutcome VerifySequence::close()
{
    // When closing fails, the outcome still carries the model, firmware and serial number, but the
    // base station is not marked verified here.
    if (const int closed = m_base.ClosePort(); closed != 0)
    {
        m_outcome.result = VerifyResult::CloseFailed;
        m_outcome.code = closed;
        return m_outcome;
    }
    m_base.m_verified = true;
    m_outcome.result = VerifyResult::Verified;
    return m_outcome;
}

bool VerifySequence::cancelled(bool restore)
{
    // Cancelling closes the port but leaves the state and the verified mark as they were; only
    // fail() changes those.
    if (!userCancelled(m_progress))
        return false;
    if (restore)
        m_base.m_comm.SetReadTimeout(m_timeout);
    m_base.ClosePort();
    return true;
}

void VerifySequence::stepText(const char* text)
{
    if (!m_progress)
        return;
    m_progress->StepIt();
    m_progress->SetText(std::string(text));
    // Pumps the messages so that the new text can appear before the next exchange blocks.
    m_progress->PeekAndPump();
}

VerifyOutcome VerifySequence::fail(VerifyResult result, int failure)
{
    // The base station becomes unavailable for a missing answer or an unknown model, not for a
    // port that did not open or a cancelled run.
    m_base.ClosePort();
    m_base.SetState(BASESTATION_STATE_UNAVAILABLE);
    m_base.m_verified = false;
    return failed(result, failure);
}

int VerifySequence::readTwice(const char* name, std::uint16_t* value)
{
    // The second read's code and value replace the first's, so one good read out of two gives 0.
    int result = m_base.ReadEepromByName(name, value);
    if (result != 0)
        result = m_base.ReadEepromByName(name, value);
    return result;
}
} // namespace

int BasestationVerifier::SwitchedRate(int rate)
{
    if (rate == kFastRate)
        return kSlowRate;
    if (rate == kSlowRate)
        return kFastRate;
    // Any other rate has no counterpart and comes back unchanged: 57600 stays 57600.
    // VerifyAtEitherRate checks for this before it switches.
    return rate;
}

int BasestationVerifier::ChooseTimeout(const CBasestation& base)
{
    return base.NeedsLongReadTimeout() ? 750 : 20;
}

VerifyOutcome BasestationVerifier::Verify(CBasestation& base, int attempts, IProgress* progress,
                                          const VerifyHooks& hooks) const
{
    // On an early return the destruction of this object puts an automatic time-out back.
    VerifySequence sequence(base, progress, hooks);
    if (auto end = sequence.open())
        return *end;
    if (auto end = sequence.testLink(attempts))
        return *end;
    if (auto end = sequence.readModel())
        return *end;
    if (auto end = sequence.readFirmware())
        return *end;
    if (auto end = sequence.identify())
        return *end;
    sequence.readSerial();
    // Done before closing, so the chosen time-out is kept even when the port fails to close.
    sequence.settleTimeout();
    return sequence.close();
}

// Answers the rate found, -1 when cancelled and -2 when neither rate answered. The first try uses
// the rate the base station comes with and reports it as the fast one, so it relies on the fast
// rate being set beforehand.
int BasestationVerifier::OpenAndDetectRate(CBasestation& base, IProgress* progress) const
{
    auto open = [&]
    {
        base.OpenPort();
        if (progress)
            for (int step = 0; step < 3; ++step)
            {
                progress->SetText(std::string("Waiting for basestation initialization to complete"));
                progress->StepIt();
            }
    };
    auto cancelled = [&]
    {
        if (!progress)
            return false;
        progress->StepIt();
        if (!userCancelled(progress))
            return false;
        base.ClosePort();
        return true;
    };
    ChosenTimeout chosen(base);
    std::uint8_t reply[8] = {};
    {
        // The scope covers the first try only. It has ended before the slow rate is tried, so the
        // failure of that last try is reported as an error.
        ProbeScope probing;
        open();
        base.m_comm.SetReadTimeout(base.m_readTimeout);
        if (cancelled())
            return -1;
        if (base.Verify(reply, 4) == 0)
        {
            base.ClosePort();
            base.m_baudKnown = true;
            return kFastRate;
        }
        base.ClosePort();
    }
    noteOtherRate(base, kFastRate);
    base.m_baudRate = kSlowRate;
    open();
    if (cancelled())
        return -1;
    if (base.Verify(reply, 4) != 0)
    {
        // Back to the fast rate and unknown, so that the next search starts from the beginning.
        base.m_baudRate = kFastRate;
        base.m_baudKnown = false;
        base.ClosePort();
        return -2;
    }
    base.ClosePort();
    base.m_baudKnown = true;
    return kSlowRate;
}

// Asks for less than Verify does: no serial number, and neither the state nor the verified mark is
// touched. Success is reported as Answered rather than Verified.
VerifyOutcome BasestationVerifier::Probe(CBasestation& base, IProgress* progress, const VerifyHooks& hooks) const
{
    if (!base.m_baudKnown)
        base.m_baudRate = kFastRate;
    // Set ahead of the answer and taken back below when neither rate works.
    base.m_baudKnown = true;
    ChosenTimeout chosen(base);
    int code = base.OpenPort();
    if (code != 0)
    {
        base.ClosePort();
        base.m_baudRate = SwitchedRate(base.m_baudRate);
        base.OpenPort();
        code = base.OpenPort(); // the second open's code counts
    }
    if (code == 0)
    {
        if (userCancelled(progress))
        {
            base.ClosePort();
            return failed(VerifyResult::Cancelled, 0);
        }
        std::uint8_t reply[8] = {};
        code = base.Verify(reply, 2);
        if (code != 0)
        {
            base.ClosePort();
            // Switches from the rate in use, which may already be the second one. If opening
            // failed at 921600 and 115200 then gave no answer, this returns to 921600.
            base.m_baudRate = SwitchedRate(base.m_baudRate);
            base.OpenPort();
            code = base.Verify(reply, 2);
        }
    }
    if (code != 0)
    {
        base.ClosePort();
        base.m_baudRate = kFastRate;
        base.m_baudKnown = false;
        return failed(VerifyResult::NoAnswer, code);
    }
    VerifyOutcome outcome;
    // The firmware is read only after the model was. If either fails, the outcome is still
    // Answered, with `identified` false.
    if (base.ReadEepromByName("MODEL_NUMBER", &outcome.model) == 0 &&
        base.ReadEepromByName("FIRMWARE_VERSION", &outcome.firmware) == 0)
    {
        outcome.identified = true;
        if (hooks.identified)
            hooks.identified(outcome.model, outcome.firmware);
    }
    // Copied while the chosen value is in force: the outcome shows 20 or 750, although an
    // automatic setting goes back to 1 on return.
    outcome.readTimeout = base.m_readTimeout;
    if (const int closed = base.ClosePort(); closed != 0)
    {
        outcome.result = VerifyResult::CloseFailed;
        outcome.code = closed;
        return outcome;
    }
    outcome.result = VerifyResult::Answered;
    return outcome;
}

// Each call of verifyOnce is expected to use the base station's current rate, which is changed
// here between the tries. The policy decides whether a rate already known may be given up for the
// other one.
bool BasestationVerifier::VerifyAtEitherRate(CBasestation& base, int attempts, int secondAttempts, RateSwitch policy,
                                             const std::function<VerifyResult(int attempts)>& verifyOnce)
{
    const bool known = base.m_baudKnown;
    if (!known)
        base.m_baudRate = kFastRate;
    auto verified = [](VerifyResult result) { return result == VerifyResult::Verified || result == VerifyResult::Answered; };
    // Only the last rate tried reports its failure as an error.
    auto firstTry = [&](bool anotherFollows)
    {
        // Made only when another rate follows, and gone when the lambda returns, so it never
        // covers the second try.
        std::optional<ProbeScope> probing;
        if (anotherFollows)
            probing.emplace();
        const VerifyResult result = verifyOnce(attempts);
        // A port that never opened was not asked anything: the last try's error says why.
        if (result == VerifyResult::NoAnswer && anotherFollows)
            noteOtherRate(base, base.m_baudRate);
        return verified(result);
    };
    const bool switchable = base.m_baudRate == kFastRate || base.m_baudRate == kSlowRate;
    if (policy == RateSwitch::WhenRateUnknown)
    {
        // A known rate gets one try and stays as it is. An unknown one is tried at 921600, then at
        // 115200 with the second number of attempts.
        if (firstTry(!known))
            return true;
        if (known)
            return false;
        base.m_baudRate = SwitchedRate(base.m_baudRate);
        if (verified(verifyOnce(secondAttempts)))
            return true;
        base.m_baudRate = kFastRate;
        return false;
    }
    base.m_baudKnown = true;
    if (firstTry(switchable))
        return true;
    // At 57600, for example, there is no other rate to try: the base station keeps its rate, and
    // the rate still counts as known.
    if (!switchable)
        return false;
    // Here even a known rate is switched: a base station last known at 115200 that does not answer
    // is tried at 921600.
    base.m_baudRate = SwitchedRate(base.m_baudRate);
    if (verified(verifyOnce(secondAttempts)))
        return true;
    base.m_baudRate = kFastRate;
    base.m_baudKnown = false;
    return false;
}
} // namespace halvane
