#pragma once
// The node plug-in's triggered-event files: node lines, an optional block of the applied conversions, a column
// line and a line per sweep, in the user's list separator, lines ending in CR LF. Writing the header also records
// the trigger's row in the datalog database.
#include <cstdint>
#include <string>

#include "datalog/TriggerFileSink.h"
#include "datalog/TriggerReader.h"

namespace pellum
{
// Fills the trigger's row (stored once the file is whole), then writes the header: 0; -1 when the trigger has no active channel (the header then
// ends with "No Channels Active!"); halvane::kTriggerFileWriteFailed.
int WriteTriggerHeader(halvane::STriggerDownload& trigger, halvane::TriggerFileSink& file);
// One sweep line: 0; the read result that stopped it (nothing written); halvane::kTriggerFileWriteFailed.
int WriteTriggerRow(std::uint64_t& pos, halvane::STriggerReadContext& context, halvane::TriggerFileSink& file);
} // namespace pellum
