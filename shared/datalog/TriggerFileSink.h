#pragma once
// A trigger file being written. Every write is checked: a full disk or a file-size limit is a failure the
// download reports, never a truncated file it calls a success. The text goes into a new file beside the name,
// which is renamed over the name when the file is closed: a file of that name (an earlier download in the same
// second) is replaced, and a link planted under the name is replaced itself, never written through.
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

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
    // Flushes to the disk, closes and puts the file under its name; false when that or an earlier write failed.
    bool Close();
    bool Failed() const { return m_failed; }
    // The system's error number of the failure; 0 without one.
    int Error() const { return m_error; }
    const std::filesystem::path& Path() const { return m_path; }

  private:
    void fail(int error);

    std::FILE* m_file = nullptr;
    std::filesystem::path m_path;
    std::filesystem::path m_partPath;
    bool m_failed = false;
    int m_error = 0;
};
} // namespace halvane
