/*
 * Sets up a base station in one pass over the serial port: open, fill the EEPROM with 0xFFFF,
 * write the identity words, close. InitializeBaseStation drives the pass and hands the open port
 * to WriteBaseIdentity, which closes it itself when it gives up. The progress window is both
 * display and control, since its Cancel is polled between steps and between retries.
 */
#include "bridge/AnalogInitializer.h"

#include "config/AnalogConfiguration.h"
#include "model/CBasestation.h"
#include "services/IProgress.h"

namespace halvane::analog
{
namespace
{
// False when the user pressed Cancel.
bool step(IProgress& progress, const std::string& text)
{
    progress.SetText(text);
    progress.StepIt();
    return progress.PeekAndPump() && !progress.Cancelled();
}

// Polls for Cancel without moving the bar, so retries of one word do not use up steps.
bool goesOn(IProgress& progress)
{
    return progress.PeekAndPump() && !progress.Cancelled();
}
} // namespace

int WriteBaseIdentity(CBasestation* base, const AnalogIdentity& identity, IProgress& progress)
{
    struct Word
    {
        const char* text;
        int address;
        std::uint16_t value;
    };
    // Clearing ends at address 254 and this list starts there, so the bootloader word holds 0xFFFF
    // only briefly.
    const Word words[] = {
        {"Preventing bootloader mode", BASE_EE_BOOTLOADER_MODE, 1},
        {"Writing master frequency", BASE_EE_FREQUENCY, static_cast<std::uint16_t>(identity.channel)},
        {"Writing return address", BASE_EE_RETURN_ADDRESS, identity.returnAddress},
        {"Writing model number", BASE_EE_MODEL_NUMBER, identity.modelNumber},
        {"Writing serial number", BASE_EE_SERIAL_ID, identity.serial},
        {"Writing radio id", BASE_EE_RADIO_TYPE, identity.radioCode},
        {"Writing microcontroller id", BASE_EE_MICROCONTROLLER, identity.microcontrollerCode},
    };
    // The port is closed here, so the caller returns Cancelled without closing it again.
    auto cancelled = [&]
    {
        base->ClosePort();
        return -1;
    };
    for (const Word& w : words)
    {
        if (!step(progress, w.text))
            return cancelled();
        // There is no retry limit: a word is left only when the value read back matches or the
        // user cancels.
        for (;;)
        {
            while (base->WriteEeprom(w.address, w.value, 1) != 0)
                if (!goesOn(progress))
                    return cancelled();
            std::uint16_t readBack = 0;
            while (base->ReadEeprom(w.address, &readBack) != 0)
                if (!goesOn(progress))
                    return cancelled();
            if (readBack == w.value)
                break;
            if (!goesOn(progress))
                return cancelled();
        }
    }
    return 0;
}

InitializeOutcome InitializeBaseStation(CBasestation* base, const AnalogIdentity& identity, IProgress& progress)
{
    if (!step(progress, "Opening com port"))
    {
        base->ClosePort();
        return InitializeOutcome::Cancelled;
    }
    if (base->OpenPort() != 0)
    {
        base->ClosePort();
        return InitializeOutcome::OpenFailed;
    }
    for (int address = 0; address <= 254; address += 2)
    {
        // A non-zero result from the verified write ends the run as Cancelled too, just like the
        // button.
        if (!step(progress, "Clearing EEPROM location " + std::to_string(address)) ||
            WriteBasestationEepromVerified(base, address, 0xFFFF, &progress) != 0)
        {
            base->ClosePort();
            return InitializeOutcome::Cancelled;
        }
    }
    // A cancelled identity leaves the base station without its words: that is no success.
    if (WriteBaseIdentity(base, identity, progress) != 0)
        return InitializeOutcome::Cancelled;
    progress.SetText(std::string("Closing com port"));
    progress.StepIt();
    // A second close is tried, but the outcome stays CloseFailed even if that one succeeds.
    if (base->ClosePort() != 0)
    {
        base->ClosePort();
        return InitializeOutcome::CloseFailed;
    }
    return InitializeOutcome::Initialized;
}

std::string InitializeStatusText(InitializeOutcome outcome)
{
    switch (outcome)
    {
    case InitializeOutcome::Initialized:
        return "Status: Base Station Initialized Successfully";
    case InitializeOutcome::OpenFailed:
        return "Status: Error opening com port";
    case InitializeOutcome::CloseFailed:
        return "Status: Error closing com port with given handle";
    case InitializeOutcome::Cancelled:
        break;
    }
    return "Status: Base Station Initialization Cancelled";
}
} // namespace halvane::analog
