/*
 * Reads one base-station EEPROM word over and over until a read succeeds or the user declines to
 * go on, so a false result means the user gave up.
 */
#include "BaseEepromMap.h"

#include "StationHost.h"
#include "model/CBasestation.h"
#include "model/Pause.h"
#include "services/PromptService.h"

using namespace std::chrono_literals;

namespace halvane::station
{
bool ReadBaseEepromRetrying(CBasestation* base, int address, std::uint16_t* value, const RetryingRead& how,
                            QWidget* parent)
{
    const bool pauses = how.modelPauses && base->NeedsLongReadTimeout();
    int failures = 0;
    for (;;)
    {
        if (pauses)
            ModelPause(100ms);
        if (how.purgeFirst)
            base->m_comm.Purge();
        const int code = base->ReadEeprom(address, value);
        if (code == 0)
            return true;
        // With promptAfterFailures at 3, the third failure in a row asks the user; Yes restarts
        // the count, so the next question comes after three more.
        if (++failures >= how.promptAfterFailures)
        {
            if (Prompt(parent, ErrorText(code) + "\nWould you like to continue trying?", "Error",
                       PromptButtons::YesNo, PromptIcon::Error) != PromptAnswer::Yes)
                return false;
            failures = 0;
        }
        if (pauses)
            ModelPause(300ms);
    }
}
} // namespace halvane::station
