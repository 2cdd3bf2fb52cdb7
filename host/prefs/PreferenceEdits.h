#pragma once
// What the preference pages edit, kept apart from their widgets: the values a
// run of the dialog starts from, the checks OK makes, and how an accepted run
// reaches the one settings object.
#include <optional>
#include <string>

class CPreferences;

namespace halvane
{

struct PreferenceEdits
{
    std::string dataDirectory;
    float minDiskSpace = 1.0f; // gigabytes
    int chartHistory = 0;
    int showDropout = 0;
};

inline constexpr float kMinDiskSpaceLowest = 0.1f;
inline constexpr float kMinDiskSpaceHighest = 500.0f;
inline constexpr int kChartHistorySpinLowest = 1000;
inline constexpr int kChartHistorySpinHighest = 200000;
inline constexpr int kChartHistorySpinStep = 100;

// The values the pages open with: the settings object's, and the disk space
// from the per-user copy (1 GB when there is none).
PreferenceEdits InitialPreferenceEdits(const CPreferences& prefs);

// The disk-space field's value kept within 0.1 to 500 GB.
float ClampMinDiskSpace(double typed);

// A check that refuses a field: the text says why.
struct FieldCheck
{
    bool ok = true;
    std::string error;
};

// The data directory is taken as typed, but an empty one would put the
// data files in whatever folder the program runs from.
FieldCheck CheckDataDirectory(const std::string& typed);

// Whether the data files can go there: an existing folder must take a file, a missing one must be one that can be
// made (its nearest existing folder takes a new folder). Nothing is left behind by the check.
FieldCheck CheckDataDirectoryUsable(const std::string& typed);

// A negative minimum disk space is a typing error, not a wish for the lowest: it is refused, not kept at 0.1.
FieldCheck CheckMinDiskSpace(double typed, const std::string& text);

// A whole number, also outside the spin range, but not below the shortest
// history the graphs can show (the preferences file would drop it).
FieldCheck ParseChartHistory(const std::string& typed, int& value);

// After OK: the per-user disk-space copy, then all four values into the
// settings object (from which the preferences file takes them at exit), and
// the feature and time-out switches on.
// False when the per-user copy could not be written; the settings object is
// updated all the same.
bool ApplyPreferenceEdits(const PreferenceEdits& edits, CPreferences& prefs);

} // namespace halvane

namespace halvane
{
// An arrow step of the history spin: from the typed value (the lowest of the
// range when it is not a number), by 100 a step, kept within the range.
int StepChartHistory(const std::string& typed, int steps);
} // namespace halvane
