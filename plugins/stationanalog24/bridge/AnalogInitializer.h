#pragma once
// The factory set-up of an analog base station's EEPROM without its dialog: the first 256 bytes cleared, then its
// identity words written, each read back.
#include <cstdint>
#include <string>

class CBasestation;

namespace halvane
{
class IProgress;
}

namespace halvane::analog
{
struct AnalogIdentity
{
    int channel = 15;
    std::uint16_t returnAddress = 4660;
    std::uint16_t modelNumber = 2203;
    std::uint16_t serial = 1;
    std::uint16_t radioCode = 0;           // the stored code of the radio band
    std::uint16_t microcontrollerCode = 0; // the stored code of the microcontroller
};

enum class InitializeOutcome
{
    Initialized,
    OpenFailed,
    Cancelled, // the user cancelled, or gave up a word; the EEPROM is partly written
    CloseFailed,
};

// Every step shows its text in the window and steps it; its Cancel ends the run with the port closed.
InitializeOutcome InitializeBaseStation(CBasestation* base, const AnalogIdentity& identity, IProgress& progress);
// The identity words in order (254 = 1, 90, 50, 112, 114, 118, 120), each written until a write succeeds and read
// back until a read succeeds, again until they agree; 0, or -1 when the user cancelled (the port is then closed).
int WriteBaseIdentity(CBasestation* base, const AnalogIdentity& identity, IProgress& progress);
// The status line an outcome leaves.
std::string InitializeStatusText(InitializeOutcome outcome);
} // namespace halvane::analog
