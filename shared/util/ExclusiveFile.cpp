/*
 * Claims a file name by creating it, moving on to the next numbered name as long as the current
 * one is taken, and hands back an open stream that the caller has to close.
 */
#include "util/ExclusiveFile.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace halvane
{

ExclusiveFile CreateExclusive(const std::string& folder, const std::string& name, int firstSuffix, int lastSuffix)
{
    ExclusiveFile result;
    const std::filesystem::path base(name);
    const std::string stem = base.stem().string();
    const std::string extension = base.extension().string();
    // The round before firstSuffix stands for the bare name: for "a.log" with suffixes 2 to 3 the
    // tries are a.log, a-2.log and a-3.log.
    for (int n = firstSuffix - 1; n <= lastSuffix; ++n)
    {
        const std::string candidate = n == firstSuffix - 1 ? name : stem + "-" + std::to_string(n) + extension;
        const std::string full = (std::filesystem::path(folder) / candidate).string();
        const int fd = ::open(full.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0)
        {
            result.error = errno;
            // When every name is taken the loop runs out with EEXIST still in error and no file.
            if (errno == EEXIST)
                continue;
            return result;
        }
        result.file = ::fdopen(fd, "wb");
        if (!result.file)
        {
            result.error = errno;
            ::close(fd);
            return result;
        }
        result.name = candidate;
        result.error = 0;
        return result;
    }
    return result;
}

} // namespace halvane
