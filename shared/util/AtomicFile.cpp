/*
 * Replaces files so that a reader finds either the old content or the new, and reads files while
 * refusing what is not a regular file. A write resolves links, fills a locked temporary file
 * beside the target, flushes it, renames it over the target and then flushes the folder; that
 * order is what makes it survive a crash. The lock is shared knowledge between writers and
 * removeStaleTemporaries, which deletes leftovers nobody holds. Reading and copying go through
 * openRegularFile, so its checks apply to both. Further helpers set unreadable files aside and
 * judge whether a link leads to a file of the expected XML kind.
 */
#include "util/AtomicFile.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <random>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace halvane
{

namespace
{

constexpr char kTempAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kTempSuffix = 6;

// The error number is passed in because building the message could change errno.
std::string reason(const std::string& what, const fs::path& path, int err)
{
    return what + " " + path.string() + ": " + std::strerror(err);
}

// The leading dot hides the file, and the full target name ties it to that one target.
std::string tempPrefix(const fs::path& target)
{
    return "." + target.filename().string() + ".";
}

// For settings.xml, ".settings.xml.a1B2c3" matches, while a longer or shorter ending does not. The
// clean-up deletes by this test, so it must stay in step with the names createTemp makes.
bool isTempOf(const std::string& name, const std::string& prefix)
{
    if (name.size() != prefix.size() + kTempSuffix || name.compare(0, prefix.size(), prefix) != 0)
        return false;
    for (std::size_t i = prefix.size(); i < name.size(); ++i)
        if (std::strchr(kTempAlphabet, name[i]) == nullptr || name[i] == '\0')
            return false;
    return true;
}

// A new temporary file beside `target`, locked for as long as the write
// uses it, so that a start-up's clean-up leaves it alone.
int createTemp(const fs::path& target, mode_t mode, fs::path& temp)
{
    static thread_local std::mt19937 random{std::random_device{}()};
    // Both bounds are inclusive. The array holds 62 characters and a terminator, so the last
    // usable index is 63 - 2 = 61.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kTempAlphabet - 2);
    const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        std::string name = tempPrefix(target);
        for (std::size_t i = 0; i < kTempSuffix; ++i)
            name += kTempAlphabet[pick(random)];
        temp = folder / name;
        // O_EXCL makes the creation fail when the name is taken, so no existing file is opened or
        // overwritten; the loop then draws another name.
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd < 0)
        {
            if (errno == EEXIST)
                continue;
            return -1;
        }
        while (::flock(fd, LOCK_EX) != 0 && errno == EINTR)
        {
        }
        // A clean-up may have taken it between its creation and the lock.
        struct stat st{};
        // A link count of zero means the name is already gone, and a later rename would fail. Such
        // a file is dropped and a new one made.
        if (::fstat(fd, &st) == 0 && st.st_nlink > 0)
            return fd;
        ::close(fd);
    }
    errno = EEXIST;
    return -1;
}

} // namespace

// Follows links to the file they end at, so that the rename replaces that file and leaves the link
// in place. A path that does not exist is returned as it is, which lets a dangling link's target
// be created.
fs::path writeTarget(const fs::path& path)
{
    fs::path at = path;
    // As many links as the system itself follows.
    for (int hops = 0; hops < 40; ++hops)
    {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(at, ec)))
            return at;
        fs::path next = fs::read_symlink(at, ec);
        if (ec)
            return at;
        // A relative link counts from the folder it stands in: /a/conf pointing to ../b/conf
        // becomes /a/../b/conf.
        at = next.is_absolute() ? next : at.parent_path() / next;
    }
    return at;
}

// Throws AtomicFileError on its own failures and passes on whatever else the producer throws. Up
// to the rename, a failure leaves the old file untouched. A producer reports its own errors with
// another exception type, because AtomicFileError is taken to mean that the clean-up is done.
void writeFileAtomicallyFrom(const fs::path& path, const FileProducer& produce, FileAccess access)
{
    const fs::path target = writeTarget(path);
    struct stat old{};
    const bool exists = ::stat(target.c_str(), &old) == 0;
    if (exists && !S_ISREG(old.st_mode))
        throw AtomicFileError("cannot replace " + path.string() + ": " + target.string() +
                              " is not a regular file; it is left alone");
    fs::path temp;
    // Created through the umask; a replaced file keeps its own mode.
    const mode_t createMode = access == FileAccess::Private ? 0600 : 0666;
    int fd = createTemp(target, createMode, temp);
    if (fd < 0)
        throw AtomicFileError(reason("cannot create a temporary file for", path, errno));

    // Removes the temporary file and throws, so nothing after a call to it runs. The name is
    // unlinked before the descriptor is closed, while the lock is still held.
    auto fail = [&](const char* what)
    {
        // Saved first, since unlink and close may overwrite errno.
        int err = errno;
        ::unlink(temp.c_str());
        ::close(fd);
        throw AtomicFileError(reason(what, path, err));
    };

    if (exists)
    {
        // Private access strips the rights of group and others: 0644 becomes 0600 and 0755 becomes
        // 0700.
        mode_t mode = old.st_mode & 07777;
        if (access == FileAccess::Private)
            mode &= 07700;
        // Set explicitly because the umask has already been applied to the mode given at creation.
        if (::fchmod(fd, mode) != 0)
            fail("cannot set the mode of");
    }

    const auto write = [&](std::string_view piece)
    {
        const char* data = piece.data();
        size_t left = piece.size();
        // A single write may take just part of the piece, so the loop advances until nothing is
        // left. An empty piece writes nothing.
        while (left > 0)
        {
            ssize_t n = ::write(fd, data, left);
            if (n < 0)
            {
                if (errno == EINTR)
                    continue;
                fail("cannot write");
            }
            data += n;
            left -= static_cast<size_t>(n);
        }
    };
    try
    {
        produce(write);
    }
    catch (const AtomicFileError&)
    {
        // Thrown by the sink through fail, which has already unlinked and closed; doing it again
        // could close a descriptor another thread has since been given.
        throw;
    }
    catch (...)
    {
        ::unlink(temp.c_str());
        ::close(fd);
        throw;
    }
    // The data must reach the disk before the name points to it, or a crash could leave the target
    // empty or incomplete.
    if (::fsync(fd) != 0)
        fail("cannot flush");
    if (::rename(temp.c_str(), target.c_str()) != 0)
        fail("cannot replace");
    // The target already has its new content here, so there is no temporary file left to remove.
    // Closing also releases the lock.
    if (::close(fd) != 0)
        throw AtomicFileError(reason("cannot close", path, errno));
    // The rename itself is only durable once the folder is flushed.
    const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    // Best effort: the file is already in place, and a folder that cannot be opened or flushed is
    // not reported.
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0)
    {
        ::fsync(dir);
        ::close(dir);
    }
}

void writeFileAtomically(const fs::path& path, std::string_view content, FileAccess access)
{
    writeFileAtomicallyFrom(path, [content](const FileSink& write) { write(content); }, access);
}

// An empty string means success. Exceptions other than AtomicFileError still reach the caller,
// which copyFileAtomically relies on.
std::string tryWriteFileAtomicallyFrom(const fs::path& path, const FileProducer& produce, FileAccess access)
{
    try
    {
        writeFileAtomicallyFrom(path, produce, access);
        return {};
    }
    catch (const AtomicFileError& e)
    {
        return e.what();
    }
}

std::string tryWriteFileAtomically(const fs::path& path, std::string_view content, FileAccess access)
{
    return tryWriteFileAtomicallyFrom(path, [content](const FileSink& write) { write(content); }, access);
}

// Copies the bytes in pieces of up to 64 KiB, so memory use does not grow with the file. On
// failure the reason is in why and the outcome keeps its initial value.
FileCopy copyFileAtomically(const fs::path& from, const fs::path& to)
{
    FileCopy copy;
    std::error_code ec;
    // Also true for two links to one file. An error, as when the destination does not exist yet,
    // counts as different files.
    if (fs::equivalent(from, to, ec))
    {
        copy.outcome = FileCopy::Outcome::SameFile;
        return copy;
    }
    FileRead read;
    std::size_t size = 0;
    const int fd = openRegularFile(from, std::numeric_limits<std::size_t>::max(), read, &size);
    if (fd < 0)
    {
        // openRegularFile gives no text for a missing file, so the message is made here.
        copy.why = read.outcome == FileRead::Outcome::Missing ? reason("cannot open", from, ENOENT) : read.why;
        return copy;
    }
    // Not an AtomicFileError: the write takes that for its own, whose temporary file it has already removed.
    struct ReadFailed : std::runtime_error
    {
        using std::runtime_error::runtime_error;
    };
    // ReadFailed travels out through the write, which removes its temporary file on the way, so a
    // half-read source never replaces the destination.
    try
    {
        copy.why = tryWriteFileAtomicallyFrom(to,
                                              [&](const FileSink& write)
                                              {
                                                  char buffer[65536];
                                                  for (;;)
                                                  {
                                                      const ssize_t n = ::read(fd, buffer, sizeof buffer);
                                                      if (n < 0 && errno == EINTR)
                                                          continue;
                                                      if (n < 0)
                                                          throw ReadFailed(reason("cannot read", from, errno));
                                                      if (n == 0)
                                                          return;
                                                      write(std::string_view(buffer, static_cast<std::size_t>(n)));
                                                  }
                                              });
    }
    catch (const ReadFailed& e)
    {
        copy.why = e.what();
    }
    ::close(fd);
    if (copy.why.empty())
        copy.outcome = FileCopy::Outcome::Copied;
    return copy;
}

// Removes temporary files that interrupted writes to this target left behind and returns their
// paths. Entries that cannot be opened, locked or removed are skipped.
std::vector<fs::path> removeStaleTemporaries(const fs::path& path)
{
    std::vector<fs::path> removed;
    const fs::path target = writeTarget(path);
    const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    const std::string prefix = tempPrefix(target);
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    {
        if (!isTempOf(it->path().filename().string(), prefix))
            continue;
        // O_NOFOLLOW skips links and O_NONBLOCK keeps a FIFO with a matching name from holding up
        // the clean-up. The lock is then tried without waiting, so a write in progress keeps its
        // file.
        int fd = ::open(it->path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0)
            continue;
        struct stat st{};
        // Unlinked while locked: a write that takes the lock next sees it gone.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::unlink(it->path().c_str()) == 0)
            removed.push_back(it->path());
        ::close(fd);
    }
    return removed;
}

namespace
{
std::string notRegular(const fs::path& path, mode_t mode)
{
    return path.string() + " is not a regular file (" +
           (S_ISFIFO(mode)  ? "a FIFO"
            : S_ISCHR(mode) ? "a character device"
            : S_ISBLK(mode) ? "a block device"
            : S_ISDIR(mode) ? "a folder"
                            : "not a file") +
           ")";
}

} // namespace

// Returns an open descriptor the caller must close, or -1. The checks use fstat on the open
// descriptor, so they hold for the file that is read even if the path is replaced meanwhile.
int openRegularFile(const fs::path& path, std::size_t limit, FileRead& result, std::size_t* size)
{
    // Non-blocking, so that a FIFO in the file's place cannot hold the caller.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
    {
        // A missing file leaves result and size untouched, so the caller sees the outcome it
        // started with and can tell this from a refusal.
        if (errno == ENOENT)
            return -1;
        result.outcome = FileRead::Outcome::Refused;
        result.why = reason("cannot open", path, errno);
        return -1;
    }
    auto refuse = [&](std::string why)
    {
        ::close(fd);
        result.outcome = FileRead::Outcome::Refused;
        result.why = std::move(why);
        return -1;
    };
    struct stat st{};
    if (::fstat(fd, &st) != 0)
        return refuse(reason("cannot examine", path, errno));
    if (!S_ISREG(st.st_mode))
        return refuse(notRegular(path, st.st_mode) + "; it is not read");
    if (static_cast<std::uint64_t>(st.st_size) > limit)
        return refuse(path.string() + " is larger than " + std::to_string(limit) + " bytes; it is not read");
    *size = static_cast<std::size_t>(st.st_size);
    result.outcome = FileRead::Outcome::Read;
    return fd;
}

// Faulted in one at a time as a read fills them, the pages of a large buffer can cost more than the read itself.
// Where the system cannot make them ahead, they come as before.
void makePages(char* begin, std::size_t size)
{
#ifndef MADV_POPULATE_WRITE
    constexpr int MADV_POPULATE_WRITE = 23;
#endif
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // The start is rounded up and the end down, so just whole pages inside the buffer are touched.
    // With 4096-byte pages, 10000 bytes from address 5000 give the range 8192 to 12288; a buffer
    // without a whole page gives none.
    const auto from = (reinterpret_cast<std::uintptr_t>(begin) + page - 1) / page * page;
    const auto to = (reinterpret_cast<std::uintptr_t>(begin) + size) / page * page;
    if (to > from)
        ::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
}

// Returns a descriptor the caller must close, or -1 with the reason in why. A missing file is
// created, and O_APPEND puts each write at the current end even when several processes write.
int openRegularFileToAppend(const fs::path& path, std::string& why)
{
    // Looked at first: an open of a FIFO for writing fails without a reader and blocks with one.
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    {
        why = notRegular(path, st.st_mode) + "; nothing is written to it";
        return -1;
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    if (fd < 0)
    {
        why = reason("cannot open", path, errno);
        return -1;
    }
    // It may have been put there since.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    {
        why = notRegular(path, st.st_mode) + "; nothing is written to it";
        ::close(fd);
        return -1;
    }
    return fd;
}

// Applies the checks of a read, including the size limit, without reading the content.
FileRead examineRegularFile(const fs::path& path, std::size_t limit)
{
    FileRead result;
    std::size_t size = 0;
    const int fd = openRegularFile(path, limit, result, &size);
    if (fd >= 0)
        ::close(fd);
    return result;
}

// Fills content just when the whole file was read; on a missing or refused file the caller's
// string stays as it was.
FileRead readRegularFile(const fs::path& path, std::string& content, std::size_t limit)
{
    FileRead result;
    std::size_t size = 0;
    const int fd = openRegularFile(path, limit, result, &size);
    if (fd < 0)
        return result;
    auto refuse = [&](std::string why)
    {
        ::close(fd);
        result.outcome = FileRead::Outcome::Refused;
        result.why = std::move(why);
        return result;
    };
    std::string data;
    // The size is a hint for the allocation. The loop below reads to the end of the file, whatever
    // the size said.
    data.reserve(size);
    if (size >= kPagesMadeFrom)
        makePages(data.data(), data.capacity());
    char buffer[65536];
    for (;;)
    {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            return refuse(reason("cannot read", path, errno));
        }
        if (n == 0)
            break;
        data.append(buffer, static_cast<std::size_t>(n));
        // It may grow while it is read.
        if (data.size() > limit)
            return refuse(path.string() + " is larger than " + std::to_string(limit) + " bytes; it is not read");
    }
    ::close(fd);
    content = std::move(data);
    result.outcome = FileRead::Outcome::Read;
    return result;
}

bool readWholeFile(const fs::path& path, std::string& content)
{
    return readRegularFile(path, content).outcome == FileRead::Outcome::Read;
}

// Returns the new path, or an empty one with the reason in why. Renaming replaces an earlier file
// of that name, so one set-aside copy is kept for each path.
fs::path keepAside(const fs::path& path, std::string& why)
{
    fs::path to = path;
    // Appended to the whole name: config.xml becomes config.xml.unreadable.
    to += ".unreadable";
    if (::rename(path.c_str(), to.c_str()) != 0)
    {
        why = reason("cannot move aside", path, errno);
        return {};
    }
    return to;
}

// Finds the root element's name without parsing the document: <?xml version="1.0"?><!-- a --><doc
// id="1"> gives doc. The result is a view into the caller's text and must not outlive it. Text
// that does not lead to a complete name gives an empty view.
std::string_view xmlRootName(std::string_view text)
{
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    for (;;)
    {
        const std::size_t start = text.find_first_not_of(" \t\r\n");
        if (start == std::string_view::npos || text[start] != '<')
            return {};
        // The order of the tests matters, as "<!" also matches the start of a comment, and a ">"
        // inside the comment would then end it too early.
        text.remove_prefix(start);
        // Declarations, processing instructions, comments and the document type come before the root.
        const char* end = text.starts_with("<?")     ? "?>"
                          : text.starts_with("<!--") ? "-->"
                          : text.starts_with("<!")   ? ">"
                                                     : nullptr;
        if (!end)
            break;
        const std::size_t after = text.find(end);
        if (after == std::string_view::npos)
            return {};
        text.remove_prefix(after + std::strlen(end));
    }
    text.remove_prefix(1);
    // A name that runs to the end of the text may have been cut off, so it is not accepted.
    const std::size_t nameEnd = text.find_first_of(" \t\r\n/>");
    return nameEnd == std::string_view::npos ? std::string_view{} : text.substr(0, nameEnd);
}

// An empty result means there is no objection to saving. A path that is not a link passes at once;
// a link has to end at a regular file that is blank or has the expected root element.
std::string refusedLink(const fs::path& path, std::string_view root, std::string_view kind)
{
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(path, ec)))
        return {};
    const fs::path target = writeTarget(path);
    const std::string refused = path.string() + " leads to " + target.string() + ", which ";
    FileRead read;
    std::size_t size = 0;
    const int fd = openRegularFile(target, std::numeric_limits<std::size_t>::max(), read, &size);
    if (fd < 0)
        return refused + (read.outcome == FileRead::Outcome::Missing ? "does not exist" : "is not a regular file") +
               ": nothing is saved there";
    // The root element stands at the beginning of anything the programs write.
    std::string head(std::min<std::size_t>(size, 64 * 1024), '\0');
    ssize_t n = 0;
    do
        n = ::pread(fd, head.data(), head.size(), 0);
    while (n < 0 && errno == EINTR);
    ::close(fd);
    // The file may have shrunk since its size was taken, so the text is cut to what was read and
    // carries no padding zeros.
    head.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    if (blankText(head) || xmlRootName(head) == root)
        return {};
    return refused + "is not a " + std::string(kind) + ": it is left as it is and nothing is saved there";
}

// Gives a clause for use within a longer message, for success and failure alike.
std::string keepAsideAndTell(const fs::path& path)
{
    std::string why;
    const fs::path kept = keepAside(path, why);
    return kept.empty() ? "it cannot be kept aside (" + why + ")" : "it is kept as " + kept.string();
}

bool blankText(std::string_view text)
{
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

} // namespace halvane
