/*
 * Moves the preference values between the settings object and the pages, with checks in between.
 * InitialPreferenceEdits fills a PreferenceEdits to start from, the Check and Parse functions
 * judge one field at a time, and ApplyPreferenceEdits writes the result back without checking it
 * again. A default FieldCheck means accepted, so a check returns {} for a good field.
 */
#include "prefs/PreferenceEdits.h"

#include "locale/NumberText.h"
#include "prefs/CPreferences.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unistd.h>

namespace halvane
{

namespace
{
// The graphs' narrowest X span is 2 sweeps; the preferences file refuses less.
constexpr int kShortestChartHistory = 2;

std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}
} // namespace

PreferenceEdits InitialPreferenceEdits(const CPreferences& prefs)
{
    PreferenceEdits edits;
    edits.dataDirectory = prefs.m_baseDir;
    float stored = 0.0f;
    edits.minDiskSpace = ReadStoredMinDiskSpace(stored) ? stored : 1.0f;
    edits.chartHistory = prefs.m_chartHistory;
    edits.showDropout = prefs.m_showDropout;
    return edits;
}

float ClampMinDiskSpace(double typed)
{
    // The finite test is needed because NaN fails both comparisons; it also sends plus infinity to
    // 0.1, not to 500.
    if (!std::isfinite(typed) || typed < kMinDiskSpaceLowest)
        return kMinDiskSpaceLowest;
    if (typed > kMinDiskSpaceHighest)
        return kMinDiskSpaceHighest;
    return static_cast<float>(typed);
}

FieldCheck CheckDataDirectory(const std::string& typed)
{
    if (trimmed(typed).empty())
        return {false, "Please enter a data directory."};
    return {};
}

FieldCheck CheckDataDirectoryUsable(const std::string& typed)
{
    namespace fs = std::filesystem;
    const fs::path folder(trimmed(typed));
    const std::string refused = "The data directory " + folder.string() + " cannot be used: ";
    std::error_code ec;
    // Climbs until something exists: for /data/a/b with only /data present it ends at /data, and
    // the probe is a folder made there. symlink_status does not follow links, so a dangling link
    // counts as existing and then fails the folder test below.
    fs::path probeIn = folder;
    // The nearest level that exists is where a missing folder would be made.
    while (!fs::exists(fs::symlink_status(probeIn, ec)) && probeIn.has_relative_path() &&
           probeIn != probeIn.parent_path())
        probeIn = probeIn.parent_path();
    const bool exists = probeIn == folder;
    if (!fs::is_directory(probeIn, ec))
        return {false, refused + (probeIn == folder ? folder.string() + " is not a folder."
                                                    : probeIn.string() + " is not a folder, so nothing can be made in it.")};
    // mkstemp and mkdtemp write the unique name over the X's in place, so the string must be
    // writable and afterwards names what to remove.
    std::string probe = (probeIn / ".halvane-probe-XXXXXX").string();
    if (exists)
    {
        const int fd = ::mkstemp(probe.data());
        if (fd < 0)
            return {false, refused + "no file can be made in it (" + std::strerror(errno) + ")."};
        ::close(fd);
        ::unlink(probe.c_str());
        return {};
    }
    if (!::mkdtemp(probe.data()))
        return {false, refused + "it does not exist and cannot be made in " + probeIn.string() + " (" +
                           std::strerror(errno) + ")."};
    ::rmdir(probe.c_str());
    return {};
}

FieldCheck CheckMinDiskSpace(double typed, const std::string& text)
{
    // Only negative values are refused here: 0.05 and 900 pass, and ClampMinDiskSpace turns them
    // into 0.1 and 500.
    if (typed < 0)
        return {false, "The minimum disk space cannot be " + trimmed(text) + " GB: it lies between " +
                           toText(kMinDiskSpaceLowest) + " and " + toText(kMinDiskSpaceHighest) + " GB."};
    return {};
}

FieldCheck ParseChartHistory(const std::string& typed, int& value)
{
    const auto parsed = parseInt(trimmed(typed));
    if (!parsed)
        return {false, "Please enter an integer."};
    if (*parsed < kShortestChartHistory)
        return {false, "The sweep history length must be at least " + toText(kShortestChartHistory) + "."};
    // Set only on success; a refused text leaves the caller's value as it was.
    value = *parsed;
    return {};
}

bool ApplyPreferenceEdits(const PreferenceEdits& edits, CPreferences& prefs)
{
    const bool stored = WriteStoredMinDiskSpace(edits.minDiskSpace);
    prefs.m_minDiskSpace = edits.minDiskSpace;
    prefs.m_baseDir = edits.dataDirectory;
    prefs.m_chartHistory = edits.chartHistory;
    prefs.m_showDropout = edits.showDropout != 0 ? 1 : 0;
    // The feature switches have no page: confirming the dialog turns them all on again.
    prefs.m_enableStreaming = 1;
    prefs.m_enableLowDutyCycle = 1;
    prefs.m_enablePower = 1;
    prefs.m_enableRF = 1;
    prefs.m_useModelTimeouts = 1;
    return stored;
}

} // namespace halvane

namespace halvane
{
int StepChartHistory(const std::string& typed, int steps)
{
    const auto parsed = parseInt(trimmed(typed));
    // Unreadable text counts as 1000, so one step up gives 1100. 1550 with two steps gives 1750,
    // and 250 with one step down gives 150, which is raised to 1000. In long long a large count of
    // steps cannot overflow.
    long long value = parsed ? *parsed : kChartHistorySpinLowest;
    value += static_cast<long long>(steps) * kChartHistorySpinStep;
    if (value < kChartHistorySpinLowest)
        value = kChartHistorySpinLowest;
    if (value > kChartHistorySpinHighest)
        value = kChartHistorySpinHighest;
    return static_cast<int>(value);
}
} // namespace halvane
