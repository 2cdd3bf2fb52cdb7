#pragma once
// Whole-file writes that never leave a file half-written: the content goes to
// a temporary file in the same folder, is flushed to disk, then renamed over
// the target. A reader sees the old file or the new one, never a mixture.
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace halvane
{

class AtomicFileError : public std::runtime_error
{
  public:
    using std::runtime_error::runtime_error;
};

// Replaces `path` with `content`. The folder must exist. Throws
// AtomicFileError (with the path and the system's reason) on failure; the
// old file is then left as it was and no temporary file remains.
void writeFileAtomically(const std::filesystem::path& path, std::string_view content);

// Same, but reports failure as a value: empty on success, else the reason.
std::string tryWriteFileAtomically(const std::filesystem::path& path, std::string_view content);

// Reads a whole file; false when it cannot be opened or read.
bool readWholeFile(const std::filesystem::path& path, std::string& content);

} // namespace halvane
