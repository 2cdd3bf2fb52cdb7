#pragma once
// Test isolation helpers: a temporary folder removed at the end, environment
// variables restored at the end, and a C locale switched for one scope.
#include <filesystem>
#include <locale>
#include <optional>
#include <string>

namespace halvane::test
{

class TempDir
{
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return m_path; }

  private:
    std::filesystem::path m_path;
};

// Sets (or, with nullopt, unsets) one variable; the old value comes back on
// destruction.
class ScopedEnv
{
  public:
    ScopedEnv(std::string name, const std::optional<std::string>& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string m_name;
    std::optional<std::string> m_old;
};

// setlocale(LC_ALL, name) for one scope. ok() is false when the locale is
// not installed (the old locale stays then).
class ScopedLocale
{
  public:
    explicit ScopedLocale(const char* name);
    ~ScopedLocale();
    ScopedLocale(const ScopedLocale&) = delete;
    ScopedLocale& operator=(const ScopedLocale&) = delete;
    bool ok() const { return m_ok; }

  private:
    std::string m_old;
    bool m_ok = false;
};

// The C++ global locale with a decimal comma (nothing else changed) for one
// scope: what the numeric edits then take and show.
class ScopedCommaPoint
{
  public:
    ScopedCommaPoint();
    ~ScopedCommaPoint();
    ScopedCommaPoint(const ScopedCommaPoint&) = delete;
    ScopedCommaPoint& operator=(const ScopedCommaPoint&) = delete;

  private:
    std::locale m_previous;
};

// A temporary folder set as HALVANE_CONFIG_DIR and HALVANE_DATA_DIR.
class IsolatedDirs
{
  public:
    IsolatedDirs();
    std::filesystem::path config() const { return m_config.path(); }
    std::filesystem::path data() const { return m_data.path(); }

  private:
    TempDir m_config;
    TempDir m_data;
    ScopedEnv m_configEnv;
    ScopedEnv m_dataEnv;
};

} // namespace halvane::test
