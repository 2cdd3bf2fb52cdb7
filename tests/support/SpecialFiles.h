#pragma once
// What a user may find in place of a file that a window opens: a FIFO, a device, a file far too large. A reader
// must refuse each at once; one that waits on the FIFO is set free after a deadline (the other end is opened) so
// that the test fails instead of hanging.
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace halvane::test
{
struct SpecialFile
{
    std::string what;
    std::filesystem::path path;
};

// A FIFO, /dev/zero behind a link, and a sparse file of `hugeBytes` in `folder`, each named `<kind><extension>`.
inline std::vector<SpecialFile> MakeSpecialFiles(const std::filesystem::path& folder, const std::string& extension,
                                                 std::uintmax_t hugeBytes)
{
    std::vector<SpecialFile> files{{"a FIFO", folder / ("fifo" + extension)},
                                   {"a device", folder / ("zero" + extension)},
                                   {"a huge file", folder / ("huge" + extension)}};
    ::mkfifo(files[0].path.c_str(), 0600);
    std::filesystem::create_symlink("/dev/zero", files[1].path);
    const int fd = ::open(files[2].path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0)
    {
        if (::ftruncate(fd, static_cast<off_t>(hugeBytes)) != 0)
            files.pop_back();
        ::close(fd);
    }
    return files;
}

// True when `read` returned within the deadline.
inline bool ReturnsPromptly(const SpecialFile& file, const std::function<void()>& read,
                            std::chrono::seconds deadline = std::chrono::seconds(10))
{
    auto done = std::async(std::launch::async, read);
    if (done.wait_for(deadline) == std::future_status::ready)
        return true;
    // A reader held there waits for a writer, and a writer for a reader: both ends are offered until it returns.
    const int reader = ::open(file.path.c_str(), O_RDONLY | O_NONBLOCK);
    char drained[4096];
    while (done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
    {
        if (const int fd = ::open(file.path.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0)
            ::close(fd);
        while (reader >= 0 && ::read(reader, drained, sizeof drained) > 0)
        {
        }
    }
    if (reader >= 0)
        ::close(reader);
    return false;
}
} // namespace halvane::test
