#pragma once
// The trigger windows' reading and deleting of the datalog database. Each call opens its own connection and
// closes it; failures come back as the text the user is shown.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "triggers/TriggerRecords.h"

namespace pellum
{
struct STriggerSessionEntry
{
    STriggerSession session;
    std::vector<STrigger> triggers; // by download sequence
};

struct STriggerNodeEntry
{
    STriggerNode node;
    std::vector<STriggerSessionEntry> sessions; // by download date
};

// Every node by address, its sessions, their triggers. Empty, or the database error's text.
std::string LoadTriggerTree(const std::string& database, std::vector<STriggerNodeEntry>& tree);

// Deletions. `logFileError` gets the reason of each data file that could not be deleted; the rows go anyway.
std::string DeleteTriggerRecord(const std::string& database, const STrigger& trigger,
                                const std::function<void(const std::string&)>& logFileError);
// The session's files and trigger rows, then its own row. Each failed statement adds its text to `errors`.
void DeleteSessionRecords(const std::string& database, int sessionId,
                          const std::function<void(const std::string&)>& logFileError,
                          std::vector<std::string>& errors);
std::string DeleteNodeRecord(const std::string& database, int nodeId);

// One row of the search lists: the trigger and the date of its session (nothing when that row is gone).
struct STriggerListRow
{
    STrigger trigger;
    std::optional<SDateTime> downloadDate;
};

enum class TriggerField
{
    TriggerId,
    Node,
    DownloadDate,
    Sweeps,
    Channels,
};

enum class TriggerOperator
{
    EqualTo,
    LessThan,
    GreaterThan,
    ContainsAll, // the channels: exactly the listed ones
};

struct STriggerQueryResult
{
    std::vector<STriggerListRow> rows;
    std::string invalidInput;  // the box for text that is not a value of the field
    bool ignoredInput = false; // text refused without a box (a channel list that is none)
    std::string databaseError;
};

// The operators each field offers, in their order.
std::vector<TriggerOperator> OperatorsOf(TriggerField field);
const char* OperatorText(TriggerOperator op);

// The mask of a list of channels 1 to 8 ("1, 3" is 0x05; an empty text 0); nothing for any other text.
std::optional<int> ParseChannelList(const std::string& text);

// A download date typed in the user's locale (or as MM/DD/YYYY), as the UTC span it stands for: a whole local
// day when no time is given, else one second.
struct STypedDate
{
    SDateTime fromUtc;
    SDateTime untilUtc; // excluded
};
std::optional<STypedDate> ParseTypedDate(const std::string& text);

STriggerQueryResult SearchTriggers(const std::string& database, TriggerField field, TriggerOperator op,
                                   const std::string& text);

enum class SimilarField
{
    TriggerId,
    NodeAddress,
    Sweeps,
    Channels,
};
STriggerQueryResult FindSimilarTriggers(const std::string& database, const STrigger& reference, SimilarField field);
} // namespace pellum
