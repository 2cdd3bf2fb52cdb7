#pragma once
// The capacity tables of synchronized sampling, written on request for the people who plan networks: for each
// default sample rate and channel count, the transmissions, group size and bandwidth share a node takes.
#include <string>

namespace halvane::sync
{
// Writes "SyncTDMA_Lossless.csv" and "SyncTDMA.csv" into the data folder; false when a file could not be written.
bool WriteCapacityTables(const std::string& baseDir);
} // namespace halvane::sync
