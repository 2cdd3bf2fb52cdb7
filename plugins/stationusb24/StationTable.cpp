/*
 * Joins the plug-in's functions into one constant table and a descriptor that points to it, so
 * both accessors lead to the same static objects.
 */
#include "StationTable.h"

#include "BaseCommands.h"
#include "StationCommandIds.h"
#include "StationDispatch.h"
#include "model/BasestationPluginOps.h"
#include "plugin/PluginInterface.h"

namespace
{
// Entries match the fields of SBasestationPluginOps by position, so a change of order there must
// be repeated here. The last field gets no function.
const SBasestationPluginOps kOps = {
    &RunCommand,      &BuildContextMenu, &OpenPort,         &ClosePort,        &Verify,
    &TestTransmitter, &ReadEeprom,       &WriteEeprom,      &ReadEepromLegacy, &WriteEepromLegacy,
    &WriteEeprom32,   &ReadEeprom32,     &ResetFrequencies, &SetBeacon,        nullptr,
};

PXChPlugin kDescriptor = {
    halvane::kDefaultBasestationPlugin,
    "Basestation",
    1,
    0,
    "2.4 Ghz Basestation master/slave protocol (USB Basestations)",
    "Halvane developers",
    "Tessivo",
    "https://tessivo.example/halvane",
    &kOps,
};
} // namespace

namespace halvane::station
{
PXChPlugin* StationDescriptor()
{
    return &kDescriptor;
}

const SBasestationPluginOps* StationOps()
{
    return &kOps;
}
} // namespace halvane::station
