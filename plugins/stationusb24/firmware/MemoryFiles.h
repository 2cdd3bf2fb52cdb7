#pragma once
// The four text memory files a classic boot loader is written from, one 16-byte line each ("AAAAAA DD DD ... "),
// in a temporary folder of their own that goes with the object: never beside the plug-in, where the user may not
// write and where two programs would share them.
#include <filesystem>
#include <string>
#include <vector>

#include "firmware/IntelHex.h"

namespace halvane::station
{
inline constexpr char kProgramMemoryFile[] = "PROGMEM.MCP";
inline constexpr char kEepromMemoryFile[] = "EEDATA.MCP";
inline constexpr char kUserIdMemoryFile[] = "USERID.MCP";
inline constexpr char kConfigMemoryFile[] = "CONFIG.MCP";

class MemoryFiles
{
  public:
    MemoryFiles();
    ~MemoryFiles();
    MemoryFiles(const MemoryFiles&) = delete;
    MemoryFiles& operator=(const MemoryFiles&) = delete;

    // Rewrites the four files from the HEX file; the HEX check's result (negative: nothing written).
    int Import(const std::filesystem::path& hexPath);
    int Import(const std::vector<HexDataRecord>& records);

    std::filesystem::path Folder() const { return m_folder; }
    std::filesystem::path File(const char* name) const { return m_folder / name; }

  private:
    std::filesystem::path m_folder;
};

struct MemoryLine
{
    std::uint32_t address = 0;
    std::uint8_t data[16] = {};
};

// The lines of one memory file up to its first empty line; false for a line that is not one.
bool ReadMemoryFile(const std::filesystem::path& path, std::vector<MemoryLine>* lines);
} // namespace halvane::station
