#pragma once
// Whole-file writes that never leave a file half-written: the content goes to
// a temporary file in the same folder, is flushed to disk, then renamed over
// the target. A reader sees the old file or the new one, never a mixture.
// Also the reading of the files a program takes up at start. Free of Qt, so
// that every program of the suite links it.
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace halvane
{

class AtomicFileError : public std::runtime_error
{
  public:
    using std::runtime_error::runtime_error;
};

enum class FileAccess
{
    // A new file gets the user's umask, a replaced one keeps its mode.
    Ordinary,
    // Only the owner may read it (settings that can hold passwords).
    Private,
};

// Replaces `path` with `content`. The folder must exist. Where `path` is a
// symbolic link the file it leads to is replaced, beside it, and the link
// stays; a link to something that is not a regular file is refused. Throws
// AtomicFileError (with the path and the system's reason) on failure; the
// old file is then left as it was and no temporary file remains.
void writeFileAtomically(const std::filesystem::path& path, std::string_view content,
                         FileAccess access = FileAccess::Ordinary);

// Same, but reports failure as a value: empty on success, else the reason.
std::string tryWriteFileAtomically(const std::filesystem::path& path, std::string_view content,
                                   FileAccess access = FileAccess::Ordinary);

// The same for content that `produce` hands over piece by piece through the sink it is given, so that a large
// file is never held whole. Anything `produce` throws leaves the old file as it was, with no temporary file left,
// and goes on to the caller.
using FileSink = std::function<void(std::string_view)>;
using FileProducer = std::function<void(const FileSink&)>;
void writeFileAtomicallyFrom(const std::filesystem::path& path, const FileProducer& produce,
                             FileAccess access = FileAccess::Ordinary);
std::string tryWriteFileAtomicallyFrom(const std::filesystem::path& path, const FileProducer& produce,
                                       FileAccess access = FileAccess::Ordinary);

// A copy of `from` put in place of `to` as writeFileAtomically puts content: a copy cut short leaves `to` as it was.
// Where both name one file nothing is done and `outcome` says so, since a copy over itself would empty it.
struct FileCopy
{
    enum class Outcome
    {
        Copied,
        SameFile,
        Failed, // see `why`
    };
    Outcome outcome = Outcome::Failed;
    std::string why;
};
FileCopy copyFileAtomically(const std::filesystem::path& from, const std::filesystem::path& to);

// The temporary files that writes of `path` left when they were cut short
// (the program killed while it saved) are removed; one that a write still
// uses is left. The names of those removed.
std::vector<std::filesystem::path> removeStaleTemporaries(const std::filesystem::path& path);

// The file a write of `path` replaces: the end of its chain of links.
std::filesystem::path writeTarget(const std::filesystem::path& path);

// The name of the first element of an XML text, past its declaration, comments and document type; empty when the
// text does not begin with one. Only the beginning of a file need be given.
std::string_view xmlRootName(std::string_view text);

// A save of one of the programs' own files through a link in its place: a user may keep the file elsewhere and
// link it in, but a link planted there must not have the save replace whatever it leads to. Empty when `path` is
// no link, or leads to a regular file that is blank or whose root element is `root`; else why nothing may be saved
// there (`kind` names the file for the user: "device profile").
std::string refusedLink(const std::filesystem::path& path, std::string_view root, std::string_view kind);

// Far above any settings file the programs write themselves.
inline constexpr std::size_t kStartupFileLimit = 64u << 20;
// The device profile grows with the network (about 4 KB a node): 20,000 nodes already pass the general limit, so
// the profile has its own, far above any network a few base stations can hold.
inline constexpr std::size_t kProfileFileLimit = 1u << 30;

struct FileRead
{
    enum class Outcome
    {
        Read,
        Missing,
        Refused, // not a regular file, too large, or unreadable: see `why`
    };
    Outcome outcome = Outcome::Missing;
    std::string why;
};

// Reads a whole regular file of at most `limit` bytes. A FIFO or a device in
// its place is refused without waiting on it, and so is anything larger.
FileRead readRegularFile(const std::filesystem::path& path, std::string& content,
                         std::size_t limit = kStartupFileLimit);

// Opens `path` for reading when it is a regular file of at most `limit` bytes: the descriptor, or -1 with `result`
// telling why (Missing, or Refused with its reason); `size` is the file's size as it was opened.
int openRegularFile(const std::filesystem::path& path, std::size_t limit, FileRead& result, std::size_t* size);
// Makes the pages of a buffer about to be filled in one call, where the system can.
void makePages(char* begin, std::size_t size);
// Below this, a buffer's pages are not worth making ahead.
inline constexpr std::size_t kPagesMadeFrom = 1 << 20;

// Opens a log file to append to, creating it when missing: the descriptor, or -1 with `why` set. Only a regular
// file is written, so that a FIFO or a device in its place never holds the writer.
int openRegularFileToAppend(const std::filesystem::path& path, std::string& why);

// The same checks without reading, for a file a library opens by its name: Read when it may be opened.
FileRead examineRegularFile(const std::filesystem::path& path, std::size_t limit = kStartupFileLimit);

// Reads a whole file; false when it is missing, refused or unreadable.
bool readWholeFile(const std::filesystem::path& path, std::string& content);

// Moves a file that could not be read out of the way of the next save, to
// "<name>.unreadable" beside it (an older one of that name is replaced), so
// that what the user had is kept. A link in its place is moved itself and
// what it leads to is left as it is: the program renames nothing outside its
// own folders. The new name, or empty with `why` set.
std::filesystem::path keepAside(const std::filesystem::path& path, std::string& why);

// keepAside, told as the end of a line for the user: "it is kept as <name>",
// or why it cannot be.
std::string keepAsideAndTell(const std::filesystem::path& path);

// True when the text holds nothing but blanks and line ends: what a file
// made empty at first start holds.
bool blankText(std::string_view text);

} // namespace halvane
