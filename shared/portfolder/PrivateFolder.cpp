/*
 * Judges whether a folder may hold a user's private files and answers with text, empty for yes.
 * Creation runs the same check as a folder found in place, so both entry points apply one set of
 * rules.
 */
#include "PrivateFolder.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace halvane
{

std::filesystem::path sharedTempFolder()
{
    if (const char* t = std::getenv("TMPDIR"); t && *t == '/')
        return t;
    return "/tmp";
}

std::string checkPrivateFolder(const std::filesystem::path& folder)
{
    struct stat st{};
    // lstat reports on a link itself, so a link to a proper folder still fails the directory test
    // below.
    if (::lstat(folder.c_str(), &st) != 0)
    {
        if (errno == ENOENT)
            return {};
        return "the folder " + folder.string() + " cannot be examined: " + std::strerror(errno);
    }
    // A link could lead anywhere another user chose.
    if (!S_ISDIR(st.st_mode))
        return "the folder " + folder.string() + " is not a folder of its own (a link or a file stands there); it is not used";
    if (st.st_uid != ::geteuid())
        return "the folder " + folder.string() + " belongs to another user (uid " + std::to_string(st.st_uid) +
               "); it is not used";
    // A mode of 0750 leaves 050 here and is refused; 0700 leaves 0.
    if ((st.st_mode & 077) != 0)
    {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        return "the folder " + folder.string() + " is open to other users (mode " + mode + "); it is not used";
    }
    return {};
}

std::string ensurePrivateFolder(const std::filesystem::path& folder)
{
    // EEXIST passes, since the check below decides about a folder that was already there.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return "the folder " + folder.string() + " cannot be created: " + std::strerror(errno);
    return checkPrivateFolder(folder);
}

} // namespace halvane
