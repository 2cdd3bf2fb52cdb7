#pragma once
// A node's EEPROM as the dialogs and the calibration wizards use it: every radio failure retried until the user
// gives up, and writes verified by reading the word back. A progress window, when given, is pumped between attempts
// and its Cancel ends the operation with -1.
#include <cstdint>

class CNode;
namespace halvane
{
class IProgress;

inline constexpr int kReadTriesPerRound = 31;
inline constexpr int kWriteTriesPerRound = 11;
// A read-back that never matches is written again this many times before the user is asked.
inline constexpr int kVerifyRoundsBeforeAsking = 10;

int ReadEepromWithRetry(CNode* node, int address, std::uint16_t* value, IProgress* progress);
int ReadEepromFloatWithRetry(CNode* node, int address, float* value, IProgress* progress);
// "Writing EEPROM %i" in the window each pass when showStatus is set; 0 once the word reads back as written.
int WriteEepromVerified(CNode* node, int address, std::uint16_t value, IProgress* progress, bool showStatus);
int WriteEepromWordVerified(CNode* node, int address, std::uint16_t value, IProgress* progress, bool showStatus);
// The two words of a float; equal when the value read back is within 0.00003 of the one written.
int WriteEepromFloatVerified(CNode* node, int address, float value, IProgress* progress);
} // namespace halvane
