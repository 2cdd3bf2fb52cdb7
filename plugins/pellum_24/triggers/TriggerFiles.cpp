/*
 * Checks the paths of downloaded trigger files and folders, and deletes or exports them only if
 * the check passes. A check first looks at the path's text alone, comparing its last names with
 * the download folder layout, then walks those levels on disk to see that they exist, are not
 * links and are of the right kind. The delete and export functions return an empty text on
 * success, else the check's reason or the system's message.
 */
#include "triggers/TriggerFiles.h"

#include <cerrno>
#include <cstring>
#include <regex>
#include <sys/stat.h>
#include <system_error>
#include <vector>

namespace pellum
{
namespace fs = std::filesystem;
namespace
{
TriggerPathCheck refused(TriggerPathVerdict verdict, std::string text)
{
    return {verdict, std::move(text)};
}

std::string quoted(const fs::path& path)
{
    return "\"" + path.string() + "\"";
}

TriggerPathCheck notDownloaded(const fs::path& path)
{
    return refused(TriggerPathVerdict::NotDownloaded,
                   "Refused " + quoted(path) +
                       ": it is not a downloaded trigger file (Trigger*.csv in a Downloaded "
                       "Triggers/Com_<n>/Node<address>/<date> folder).");
}

// The path's names, refusing what could climb out of the folders it names.
bool plainParts(const fs::path& path, std::vector<std::string>& parts)
{
    // A relative path would mean a different file with each working directory.
    if (!path.is_absolute())
        return false;
    for (const fs::path& part : path.relative_path())
    {
        const std::string name = part.string();
        if (name.empty())
            continue; // a trailing separator
        if (name == "." || name == "..")
            return false;
        parts.push_back(name);
    }
    return true;
}

// `stampIndex` is the place of the date folder, and the three names before it are tested with it.
// The test for at least 3 must come first, or the unsigned subtractions would wrap round.
// regex_match needs the whole name to fit, so "Com_3x" fails.
bool downloadFolders(const std::vector<std::string>& parts, std::size_t stampIndex)
{
    static const std::regex com("Com_[0-9]+");
    static const std::regex node("Node[0-9]+");
    static const std::regex stamp("[0-9]{2}-[0-9]{2}-[0-9]{4} T[0-9]{2}_[0-9]{2}_[0-9]{2}");
    return stampIndex >= 3 && parts[stampIndex - 3] == "Downloaded Triggers" &&
           std::regex_match(parts[stampIndex - 2], com) && std::regex_match(parts[stampIndex - 1], node) &&
           std::regex_match(parts[stampIndex], stamp);
}

// From the "Downloaded Triggers" folder down: every level there, none a link, folders folders.
TriggerPathCheck walk(const fs::path& original, const std::vector<std::string>& parts, std::size_t first,
                      bool lastIsFile)
{
    fs::path level = original.root_path();
    for (std::size_t i = 0; i < parts.size(); ++i)
    {
        level /= parts[i];
        // Levels above the "Downloaded Triggers" folder are joined to the path but not examined,
        // so a link higher up does not matter.
        if (i < first)
            continue;
        struct stat info
        {
        };
        // lstat reports on a link itself; stat would follow it and the link test below could not
        // succeed.
        if (::lstat(level.c_str(), &info) != 0)
        {
            if (errno == ENOENT || errno == ENOTDIR)
                return refused(TriggerPathVerdict::Missing, quoted(original) + " does not exist.");
            return refused(TriggerPathVerdict::Missing, quoted(original) + ": " + std::strerror(errno));
        }
        if (S_ISLNK(info.st_mode))
            return refused(TriggerPathVerdict::SymbolicLink,
                           "Refused " + quoted(original) + ": " + quoted(level) + " is a symbolic link.");
        const bool isLast = i + 1 == parts.size();
        // The last level of a file path must be a regular file; any other level must be a folder.
        if (isLast && lastIsFile ? !S_ISREG(info.st_mode) : !S_ISDIR(info.st_mode))
            return refused(TriggerPathVerdict::NotRegular,
                           "Refused " + quoted(original) + ": " + quoted(level) +
                               (isLast && lastIsFile ? " is not a regular file." : " is not a folder."));
    }
    return {};
}

std::string failure(const std::error_code& error)
{
    return error.message();
}
} // namespace

TriggerPathCheck CheckTriggerFile(const fs::path& file)
{
    static const std::regex name("Trigger[^/]*\\.csv");
    std::vector<std::string> parts;
    // Five names are the least: four folders and the file. With /data/Downloaded
    // Triggers/Com_3/Node12/01-15-2024 T10_20_30/Trigger1.csv there are six, so the date is at
    // index 4 and the walk starts at index 1. The size test guards both subtractions.
    // has_filename() refuses a trailing separator, which plainParts would skip.
    if (!file.has_filename() || !plainParts(file, parts) || parts.size() < 5 || !std::regex_match(parts.back(), name) ||
        !downloadFolders(parts, parts.size() - 2))
        return notDownloaded(file);
    return walk(file, parts, parts.size() - 5, true);
}

TriggerPathCheck CheckTriggerFolder(const fs::path& folder)
{
    std::vector<std::string> parts;
    // The date folder is the last name here, so four names are enough; a trailing separator is
    // accepted.
    if (!plainParts(folder, parts) || parts.size() < 4 || !downloadFolders(parts, parts.size() - 1))
        return refused(TriggerPathVerdict::NotDownloaded, "Refused " + quoted(folder) +
                                                              ": it is not a folder of downloaded triggers (Downloaded "
                                                              "Triggers/Com_<n>/Node<address>/<date>).");
    return walk(folder, parts, parts.size() - 4, false);
}

std::string DeleteTriggerFile(const STrigger& trigger)
{
    const fs::path file = trigger.FullPath();
    if (const TriggerPathCheck check = CheckTriggerFile(file); !check)
        return check.text;
    std::error_code error;
    // remove() returns false without an error when there was nothing to delete, as when the file
    // vanished after the check.
    if (!fs::remove(file, error))
        return error ? failure(error) : quoted(file) + " does not exist.";
    return {};
}

std::string ExportTriggerFile(const STrigger& trigger, const fs::path& target)
{
    const fs::path file = trigger.FullPath();
    if (const TriggerPathCheck check = CheckTriggerFile(file); !check)
        return check.text;
    std::error_code error;
    fs::copy_file(file, target, fs::copy_options::overwrite_existing, error);
    return error ? failure(error) : std::string();
}

// Copies the folder named by the one trigger given, with whatever else lies in it. The contents
// land directly in `target`, which may already exist; files of the same name are replaced. An
// error part of the way leaves what was copied so far.
std::string ExportSessionFolder(const STrigger& firstTrigger, const fs::path& target)
{
    const fs::path folder = firstTrigger.filePath;
    if (const TriggerPathCheck check = CheckTriggerFolder(folder); !check)
        return check.text;
    std::error_code error;
    fs::create_directories(target, error);
    if (!error)
        // Links inside are copied as links, never followed to what they point at.
        fs::copy(folder, target,
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing | fs::copy_options::copy_symlinks,
                 error);
    return error ? failure(error) : std::string();
}
} // namespace pellum
