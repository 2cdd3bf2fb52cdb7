#pragma once
// The in-memory image a page-protocol boot loader is given: program memory, data EEPROM and configuration bytes
// with a flag for each erase block, page and byte the HEX file gives, and the application's reset vector moved to
// just below the boot loader, whose own pages stay untouched.
#include <cstdint>
#include <filesystem>
#include <vector>

#include "firmware/IntelHex.h"

namespace halvane::station
{
struct DeviceGeometry
{
    std::int32_t programBytes = 65536;
    std::int32_t pagesPerEraseBlock = 1;
    std::int32_t wordsPerPage = 32;
    std::int32_t eepromBytes = 1024;
    std::int32_t mostConfigBytes = 16;
    std::int32_t bootloaderPages = 4;

    std::int32_t PageBytes() const { return wordsPerPage * 2; }
    std::int32_t EraseBlockBytes() const { return pagesPerEraseBlock * PageBytes(); }
    // The boot loader's first byte.
    std::int32_t BootloaderStart() const { return programBytes - bootloaderPages * PageBytes(); }
};

// By the microcontroller code of base-station word 120: the 128 KB part, or the 64 KB one for every other code.
DeviceGeometry GeometryForMicrocontroller(std::uint16_t code);

inline constexpr std::uint32_t kHexEepromBase = 0xF00000;
inline constexpr std::uint32_t kHexConfigBase = 0x300000;
inline constexpr std::uint32_t kHexUserIdBase = 0x200000;

class FirmwareImage
{
  public:
    // 1, a HEX fault (negative), or -1 for an image the boot loader must not take: data in the boot loader's
    // pages, no reset vector or nothing in page 0, no program data, no EEPROM bytes, no or too many configuration
    // bytes.
    int Import(const std::vector<HexDataRecord>& records, const DeviceGeometry& geometry);
    int ImportFile(const std::filesystem::path& path, const DeviceGeometry& geometry);

    const DeviceGeometry& Geometry() const { return m_geometry; }
    bool EraseBlockUsed(int block) const { return m_eraseBlocks.at(block) != 0; }
    bool PageUsed(int page) const { return m_pages.at(page) != 0; }
    bool EepromGiven(int address) const { return m_eepromFlags.at(address) != 0; }
    int EraseBlockCount() const { return static_cast<int>(m_eraseBlocks.size()); }
    const std::vector<std::uint8_t>& Program() const { return m_program; }
    const std::vector<std::uint8_t>& Eeprom() const { return m_eeprom; }
    const std::vector<std::uint8_t>& Config() const { return m_config; }

    int ErasedBlocksUsed() const { return m_blocksUsed; }
    int PagesUsed() const { return m_pagesUsed; }
    int EepromBytesGiven() const { return m_eepromGiven; }
    int ConfigBytesGiven() const { return m_configGiven; }
    int ReservedPages() const { return m_reservedPages; }

  private:
    void clear(const DeviceGeometry& geometry);
    void markProgram(std::uint32_t byteAddress);

    DeviceGeometry m_geometry;
    std::vector<std::uint8_t> m_eraseBlocks, m_pages, m_eepromFlags, m_configFlags;
    std::vector<std::uint8_t> m_program, m_eeprom, m_config;
    int m_blocksUsed = 0, m_pagesUsed = 0, m_eepromGiven = 0, m_configGiven = 0, m_reservedPages = 0;
};
} // namespace halvane::station
