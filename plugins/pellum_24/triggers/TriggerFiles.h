#pragma once
// The files behind the trigger rows. The database is outside input: a row may name any path, so nothing is
// opened, copied or deleted unless it is what a download writes, a regular file "Trigger*.csv" in a
// "Downloaded Triggers/Com_<n>/Node<address>/<stamp>/" folder, reached through no symbolic link from the
// "Downloaded Triggers" folder down. The base folder above it is not compared with today's setting, so triggers
// downloaded before the user moved it stay reachable.
#include <filesystem>
#include <string>

#include "triggers/TriggerRecords.h"

namespace pellum
{
enum class TriggerPathVerdict
{
    Ok,
    Missing,
    NotDownloaded, // not where or not named as a download puts its files
    SymbolicLink,
    NotRegular,
};

struct TriggerPathCheck
{
    TriggerPathVerdict verdict = TriggerPathVerdict::Ok;
    std::string text; // empty when Ok; otherwise what the user is told
    explicit operator bool() const { return verdict == TriggerPathVerdict::Ok; }
};

TriggerPathCheck CheckTriggerFile(const std::filesystem::path& file);
// A session folder of a download (a trailing separator is allowed).
TriggerPathCheck CheckTriggerFolder(const std::filesystem::path& folder);

// The data file's deletion: empty, or the reason it was not deleted.
std::string DeleteTriggerFile(const STrigger& trigger);
// Copies the data file to `target`, replacing it: empty, or the reason.
std::string ExportTriggerFile(const STrigger& trigger, const std::filesystem::path& target);
// Copies the trigger's session folder to `target` (made when missing, merged when there): empty, or the reason.
std::string ExportSessionFolder(const STrigger& firstTrigger, const std::filesystem::path& target);
} // namespace pellum
