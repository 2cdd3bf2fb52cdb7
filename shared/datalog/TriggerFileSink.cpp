/*
 * Builds a trigger file under a hidden temporary name in its target folder and renames it to the
 * final name when it ends. Open creates and locks the part file, Write appends to it through a 64
 * KiB buffer, and then either Close ends it as whole or CloseCutShort trims it to whole lines and
 * adds the note that ReadCutShortNote later looks for. The lock taken in Open is what
 * RemoveLeftTriggerParts tests to tell an abandoned part from one still being written.
 */
#include "datalog/TriggerFileSink.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/file.h>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace halvane
{
TriggerFileSink::~TriggerFileSink()
{
    // A sink destroyed while still open puts its file under the final name too, but the result is
    // dropped here; an owner that needs it calls Close first.
    Close();
}

void TriggerFileSink::fail(int error)
{
    // The first error is kept, so a later one from closing or renaming does not hide the cause
    // that Error() reports.
    if (!m_failed)
        m_error = error;
    m_failed = true;
}

bool TriggerFileSink::Open(const std::filesystem::path& path)
{
    Close();
    m_path = path;
    m_failed = false;
    m_error = 0;
    // mkstemp makes the file anew (O_EXCL), so nothing planted beside the name is opened.
    std::string part = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(part.data());
    if (fd < 0)
    {
        fail(errno);
        return false;
    }
    m_file = ::fdopen(fd, "wb");
    if (!m_file)
    {
        fail(errno);
        ::close(fd);
        ::unlink(part.c_str());
        return false;
    }
    ::fchmod(fd, 0644);
    // Held while it is written: a clean-up at another start leaves it alone.
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR)
    {
    }
    // mkstemp has replaced the X's inside `part`, so only now does it hold the real name, which
    // the closing methods rename from.
    m_partPath = part;
    // The file starts empty and is only appended to, so the count of accepted bytes is also the
    // offset of the next one. MarkRowsStart relies on this.
    m_accepted = 0;
    m_rowsStart = 0;
    std::setvbuf(m_file, nullptr, _IOFBF, 1 << 16);
    return true;
}

bool TriggerFileSink::Write(std::string_view text)
{
    if (!m_file || m_failed)
        return false;
    if (std::fwrite(text.data(), 1, text.size(), m_file) != text.size())
        fail(errno);
    else
        m_accepted += text.size();
    return !m_failed;
}

namespace
{
constexpr char kCutShort[] = "Download cut short: ";
constexpr std::size_t kBlock = 1 << 16;

// The end of the last whole line in [from, to) of the file, past its line feed; `from` when there is none.
std::uint64_t lastLineEnd(int fd, std::uint64_t from, std::uint64_t to)
{
    std::vector<char> block(kBlock);
    while (to > from)
    {
        // Blocks are taken from the end backwards, the first one read possibly being the only one.
        // For "ab\ncd" with from 0 and to 5, the line feed is at offset 2 and the result is 3.
        const std::uint64_t start = to - std::min<std::uint64_t>(kBlock, to - from);
        const ssize_t n = ::pread(fd, block.data(), to - start, static_cast<off_t>(start));
        if (n <= 0)
            return from;
        for (ssize_t i = n; i > 0; --i)
            if (block[static_cast<std::size_t>(i - 1)] == '\n')
                return start + static_cast<std::uint64_t>(i);
        to = start;
    }
    return from;
}

std::uint64_t linesIn(int fd, std::uint64_t from, std::uint64_t to)
{
    std::vector<char> block(kBlock);
    std::uint64_t lines = 0;
    for (std::uint64_t at = from; at < to;)
    {
        const ssize_t n = ::pread(fd, block.data(), std::min<std::uint64_t>(kBlock, to - at), static_cast<off_t>(at));
        if (n <= 0)
            break;
        lines += static_cast<std::uint64_t>(std::count(block.begin(), block.begin() + n, '\n'));
        at += static_cast<std::uint64_t>(n);
    }
    return lines;
}
} // namespace

std::string CutShortNote(std::uint64_t held, std::uint32_t announced)
{
    if (announced == 0)
        return kCutShort + std::to_string(held) + " sweeps of an unlimited trigger";
    return kCutShort + std::to_string(held) + " of " + std::to_string(announced) + " sweeps";
}

std::optional<std::string> ReadCutShortNote(const std::filesystem::path& file)
{
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    struct stat st{};
    std::string tail;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
    {
        // A note is well under 256 bytes, so the tail holds it whole; a shorter file is read from
        // its start.
        tail.resize(static_cast<std::size_t>(std::min<off_t>(st.st_size, 256)));
        const ssize_t n = ::pread(fd, tail.data(), tail.size(), st.st_size - static_cast<off_t>(tail.size()));
        tail.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    }
    ::close(fd);
    if (!tail.ends_with("\r\n"))
        return std::nullopt;
    tail.resize(tail.size() - 2);
    const std::size_t start = tail.rfind('\n');
    std::string line = start == std::string::npos ? tail : tail.substr(start + 1);
    if (!line.starts_with(kCutShort))
        return std::nullopt;
    return line;
}

std::uint64_t TriggerFileSink::CloseCutShort(std::uint32_t announced)
{
    if (!m_file)
        return 0;
    // What the buffer still holds never reached the disk; a failed write may have left part of a line there.
    std::fflush(m_file);
    // Without the purge, fclose below would try again to write the leftover bytes at the stream's
    // own offset, which pwrite does not move, and could spoil the note.
    __fpurge(m_file);
    const int fd = ::fileno(m_file);
    struct stat st{};
    const std::uint64_t size = ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    std::uint64_t end = lastLineEnd(fd, 0, size);
    // When the disk holds less than the whole header, no line counts as a row and none is given up
    // for the note.
    const bool rowsBegun = end >= m_rowsStart && m_rowsStart > 0;
    std::uint64_t held = rowsBegun ? linesIn(fd, m_rowsStart, end) : 0;
    for (;;)
    {
        if (::ftruncate(fd, static_cast<off_t>(end)) != 0)
            break;
        const std::string note = CutShortNote(held, announced) + "\r\n";
        if (::pwrite(fd, note.data(), note.size(), static_cast<off_t>(end)) == static_cast<ssize_t>(note.size()))
            break;
        // No room for the note: the last row makes it.
        ::ftruncate(fd, static_cast<off_t>(end));
        if (!rowsBegun || held == 0 || end <= m_rowsStart)
            break;
        // `end - 1` leaves out the last row's own line feed, so the search finds the one before
        // it. With rows starting at 100 and ending at 120 and 140, the end goes from 140 to 120,
        // then to 100 with no row left.
        end = lastLineEnd(fd, m_rowsStart, end - 1);
        --held;
    }
    ::fdatasync(fd);
    std::fclose(m_file);
    m_file = nullptr;
    if (::rename(m_partPath.c_str(), m_path.c_str()) != 0)
    {
        fail(errno);
        ::unlink(m_partPath.c_str());
    }
    m_partPath.clear();
    return held;
}

std::vector<std::filesystem::path> RemoveLeftTriggerParts(const std::filesystem::path& baseDir)
{
    namespace fs = std::filesystem;
    std::vector<fs::path> removed;
    std::error_code ec;
    const fs::path tree = baseDir / "Downloaded Triggers";
    if (fs::is_symlink(fs::symlink_status(tree, ec)))
        return removed;
    // A part file is ".TriggerNN_<stamp>.csv.XXXXXX", as mkstemp names it beside its trigger file.
    const auto isPart = [](const std::string& name)
    { return name.starts_with(".Trigger") && name.size() > 19 && name.compare(name.size() - 11, 5, ".csv.") == 0; };
    // A tree that does not exist sets `ec`, so the loop is skipped and the result is empty. Links
    // to directories are not followed by default.
    for (fs::recursive_directory_iterator it(tree, ec), end; !ec && it != end; it.increment(ec))
    {
        const fs::path path = it->path();
        if (it->is_symlink(ec) || !it->is_regular_file(ec) || !isPart(path.filename().string()))
            continue;
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0)
            continue;
        // Open's lock makes this attempt fail at once for a part still being written. The file is
        // unlinked only while the lock is held here.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::unlink(path.c_str()) == 0)
            removed.push_back(path);
        ::close(fd);
    }
    return removed;
}

bool TriggerFileSink::Close()
{
    // Closing again does nothing and repeats the earlier outcome, so the calls from Open and the
    // destructor do no harm after an explicit close.
    if (!m_file)
        return !m_failed;
    // On the disk before the download records the file as whole.
    if (std::fflush(m_file) != 0 || ::fdatasync(::fileno(m_file)) != 0)
        fail(errno);
    // fclose gives up the stream even when it fails, so the pointer is cleared either way.
    if (std::fclose(m_file) != 0)
        fail(errno);
    m_file = nullptr;
    // What was written stays, whole or cut short, under the name the download gave it.
    if (::rename(m_partPath.c_str(), m_path.c_str()) != 0)
    {
        fail(errno);
        ::unlink(m_partPath.c_str());
    }
    m_partPath.clear();
    return !m_failed;
}
} // namespace halvane
