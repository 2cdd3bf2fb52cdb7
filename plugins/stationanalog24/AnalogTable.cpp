/*
 * Two tables with static lifetime hold the plug-in's name, description and entry points, and the
 * two accessors hand out their addresses. The descriptor points at the same function table that
 * AnalogOps returns, so both routes reach the same functions. Callers must not free either
 * pointer.
 */
#include "AnalogTable.h"

#include "AnalogCommands.h"
#include "AnalogDispatch.h"
#include "model/BasestationPluginOps.h"
#include "plugin/PluginInterface.h"

namespace
{
using namespace halvane::analog;

// No checksummed EEPROM commands, no radio tests and no beacon: slots 5, 6, 7, 13 and 14 stay empty.
const SBasestationPluginOps kOps = {
    &halvane::analog::RunCommand,
    &halvane::analog::BuildContextMenu,
    &OpenPort,
    &ClosePort,
    &Verify,
    nullptr,
    nullptr,
    nullptr,
    &ReadEepromLegacy,
    &WriteEepromLegacy,
    &WriteEeprom32,
    &ReadEeprom32,
    &ResetFrequencies,
    nullptr,
    nullptr,
};

PXChPlugin kDescriptor = {
    kPluginName,
    "Basestation",
    1,
    0,
    "2.4 Ghz Basestation analog protocol",
    "Halvane developers",
    "Tessivo",
    "https://tessivo.example/halvane",
    &kOps,
};
} // namespace

namespace halvane::analog
{
PXChPlugin* AnalogDescriptor()
{
    return &kDescriptor;
}

const SBasestationPluginOps* AnalogOps()
{
    return &kOps;
}
} // namespace halvane::analog
