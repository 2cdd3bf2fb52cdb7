#pragma once
// The program's one settings object. Plug-ins read its fields directly
// through the host record, so the order and types of the fields are part of
// the plug-in contract: add nothing between them.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace halvane
{
class StringTable;
}

class CPreferences
{
  public:
    CPreferences();
    virtual ~CPreferences();

    std::string m_dataFolder;     // the shared data folder
    std::string m_baseDir;        // the user's data directory
    std::string m_defaultBaseDir; // what "reset to default" gives m_baseDir
    std::string m_appFolder;      // the files the suite ships with
    int m_enableStreaming;
    int m_enableLowDutyCycle;
    int m_enablePower;
    int m_enableRF;
    int m_chartHistory;
    int m_showDropout;
    int m_useModelTimeouts;
    std::string m_datalogDatabase;
    int m_loggingLevel;
    int m_suppressActionLog; // toggled by workers; readers act on what they see
    std::uint8_t m_msgBox;
    const halvane::StringTable* m_resourceModule; // null until the main frame sets it
    float m_minDiskSpace;                         // gigabytes

    // prefs.xml in m_dataFolder. Load: true when the file could be opened
    // (a missing one is created empty), whether or not it parsed; what could
    // not be read keeps its default. A file that is there but cannot be read
    // (not XML, not a regular file, too large) is moved aside first, so the
    // first save loses nothing; `notes` gets a line for the user about it.
    // A well-formed file that holds no preferences is moved aside the same way.
    // Save: true when the file was written, else `why` tells why not.
    bool Load(std::vector<std::string>* notes = nullptr);
    bool Save(std::string* why = nullptr) const;
    bool Load(const std::filesystem::path& file, std::vector<std::string>* notes = nullptr);
    bool Save(const std::filesystem::path& file, std::string* why = nullptr) const;
    std::filesystem::path PrefsFile() const;
};

// For the fields that workers change while other threads read them (m_suppressActionLog, m_loggingLevel): every
// access goes through these, since the fields themselves are plain ints of the plug-in contract.
inline int LoadShared(const int& field)
{
    return std::atomic_ref<int>(const_cast<int&>(field)).load();
}
inline void StoreShared(int& field, int value)
{
    std::atomic_ref<int>(field).store(value);
}
inline int ExchangeShared(int& field, int value)
{
    return std::atomic_ref<int>(field).exchange(value);
}

// Holders of the log-suppress flag nest: windows and workers of the program and of its plug-ins keep the log quiet
// at once, and the flag is lowered only when the last of them lets go. Each hold is released once.
void HoldQuietLog(CPreferences* prefs);
void ReleaseQuietLog(CPreferences* prefs);

// Where the files the suite ships with are: beside the program in the build, share/halvane once installed.
std::string InstallFolder();
// The shared data folder (not created here).
std::string AppDataFolder();

// The per-user settings copy of the minimum disk space: the float's four
// bytes in reverse order, as one 32-bit number (1.0 is 0x0000803F).
std::uint32_t MinDiskSpaceToStored(float gigabytes);
float MinDiskSpaceFromStored(std::uint32_t stored);
// Read and write that copy under the current user's
// "Software\Tessivo\Pravex\Preferences", value "MinDiskSpace".
bool ReadStoredMinDiskSpace(float& gigabytes);
bool WriteStoredMinDiskSpace(float gigabytes);
