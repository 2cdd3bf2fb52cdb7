#pragma once
// A trigger file being written. Every write is checked: a full disk or a file-size limit is a failure the
// download reports, never a truncated file it calls a success. The text goes into a new file beside the name,
// which is renamed over the name when the file is closed: a file of that name (an earlier download in the same
// second) is replaced, and a link planted under the name is replaced itself, never written through.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace halvane
{
class TriggerFileSink
{
  public:
    TriggerFileSink() = default;
    ~TriggerFileSink();
    TriggerFileSink(const TriggerFileSink&) = delete;
    TriggerFileSink& operator=(const TriggerFileSink&) = delete;

    // Starts the file of that name; false when it cannot be created. Path() names it.
    bool Open(const std::filesystem::path& path);
    bool IsOpen() const { return m_file != nullptr; }
    // False once any write has failed; what follows a failure is not written.
    bool Write(std::string_view text);
    // What is written from here on is the trigger's rows, one line each.
    void MarkRowsStart() { m_rowsStart = m_accepted; }
    // Ends a file whose download was cut short (a cancel, a lost node or port, a full disk): what reached the disk
    // is kept up to its last whole line, and a last line (CutShortNote) says how many rows it holds of the sweeps
    // the trigger announced; where the disk has no room for that line, rows go from the end until it fits. The
    // file is then put under its name as Close does. The rows it holds.
    std::uint64_t CloseCutShort(std::uint32_t announced);
    // Flushes to the disk, closes and puts the file under its name; false when that or an earlier write failed.
    bool Close();
    bool Failed() const { return m_failed; }
    // The system's error number of the failure; 0 without one.
    int Error() const { return m_error; }
    const std::filesystem::path& Path() const { return m_path; }

  private:
    void fail(int error);

    std::FILE* m_file = nullptr;
    std::uint64_t m_accepted = 0;
    std::uint64_t m_rowsStart = 0;
    std::filesystem::path m_path;
    std::filesystem::path m_partPath;
    bool m_failed = false;
    int m_error = 0;
};
// The last line of a trigger file cut short: "Download cut short: 150 of 600 sweeps" (of a trigger of unlimited
// length, "Download cut short: 150 sweeps of an unlimited trigger").
std::string CutShortNote(std::uint64_t held, std::uint32_t announced);
// That line of a trigger file that ends with one, else nothing.
std::optional<std::string> ReadCutShortNote(const std::filesystem::path& file);

// Part files that downloads killed while they wrote left in the downloaded-triggers tree below `baseDir` are removed
// (never through a link); one a running download still writes is left. The ones removed.
std::vector<std::filesystem::path> RemoveLeftTriggerParts(const std::filesystem::path& baseDir);
} // namespace halvane
