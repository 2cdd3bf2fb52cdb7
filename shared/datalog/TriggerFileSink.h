#pragma once
// A trigger file being written. Every write is checked: a full disk or a file-size limit is a failure the
// download reports, never a truncated file it calls a success. A file is always new: a name already taken, a
// planted link among them, gets the next free "-<n>" name instead of being followed or overwritten.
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

    // Creates a new file of that name in its folder, or of the next free suffixed name; false when none can be
    // created. Path() names the file made.
    bool Open(const std::filesystem::path& path);
    bool IsOpen() const { return m_file != nullptr; }
    // False once any write has failed; what follows a failure is not written.
    bool Write(std::string_view text);
    // Flushes to the disk and closes; false when that or an earlier write failed.
    bool Close();
    bool Failed() const { return m_failed; }
    const std::filesystem::path& Path() const { return m_path; }

  private:
    std::FILE* m_file = nullptr;
    std::filesystem::path m_path;
    bool m_failed = false;
};
} // namespace halvane
