/*
 * Sorts the bytes of a HEX file into program, EEPROM and configuration images, and refuses an
 * image the boot loader could not take. Import clears the old image, places the records, checks
 * them, moves the application's start and only then counts what is used. It finishes by pointing
 * the reset vector at the boot loader. Only a result of 1 means that all these steps were done.
 */
#include "firmware/FirmwareImage.h"

#include <algorithm>

namespace halvane::station
{
namespace
{
constexpr std::uint16_t kMicrocontroller128k = 34; // "18F67K90, 40 MHz"
constexpr int kConfigBytes = 16;
} // namespace

// The boot loader's four 64-byte pages end the program memory, so it starts at 0xFF00 on the
// default part and at 0x1FF00 on the 128 KB one, whose erase blocks are 128 bytes.
DeviceGeometry GeometryForMicrocontroller(std::uint16_t code)
{
    DeviceGeometry g;
    if (code == kMicrocontroller128k)
    {
        g.programBytes = 131072;
        g.pagesPerEraseBlock = 2;
    }
    return g;
}

void FirmwareImage::clear(const DeviceGeometry& g)
{
    m_geometry = g;
    m_eraseBlocks.assign(static_cast<std::size_t>(g.programBytes / g.EraseBlockBytes()), 0);
    m_pages.assign(static_cast<std::size_t>(g.programBytes / g.PageBytes()), 0);
    m_eepromFlags.assign(static_cast<std::size_t>(g.eepromBytes), 0);
    m_configFlags.assign(kConfigBytes, 0);
    // 0xFF is what erased flash reads as, so bytes the file does not give look erased.
    m_program.assign(static_cast<std::size_t>(g.programBytes), 0xFF);
    m_eeprom.assign(static_cast<std::size_t>(g.eepromBytes), 0xFF);
    m_config.assign(kConfigBytes, 0xFF);
    m_blocksUsed = m_pagesUsed = m_eepromGiven = m_configGiven = m_reservedPages = 0;
}

void FirmwareImage::markProgram(std::uint32_t byteAddress)
{
    m_eraseBlocks[byteAddress / m_geometry.EraseBlockBytes()] = 1;
    m_pages[byteAddress / m_geometry.PageBytes()] = 1;
}

int FirmwareImage::Import(const std::vector<HexDataRecord>& records, const DeviceGeometry& g)
{
    clear(g);
    const auto programEnd = static_cast<std::uint32_t>(g.programBytes);
    for (const HexDataRecord& r : records)
    {
        for (std::size_t i = 0; i < r.data.size(); ++i)
        {
            const std::uint32_t a = r.address + static_cast<std::uint32_t>(i);
            // Addresses outside the three ranges, such as the user ID bytes, are passed over. When
            // records overlap, the later byte wins and its flag is still counted once.
            if (a < programEnd)
            {
                m_program[a] = r.data[i];
                markProgram(a);
            }
            else if (a >= kHexEepromBase && a < kHexEepromBase + static_cast<std::uint32_t>(g.eepromBytes))
            {
                m_eeprom[a - kHexEepromBase] = r.data[i];
                m_eepromFlags[a - kHexEepromBase] = 1;
            }
            else if (a >= kHexConfigBase && a < kHexConfigBase + kConfigBytes)
            {
                m_config[a - kHexConfigBase] = r.data[i];
                m_configFlags[a - kHexConfigBase] = 1;
            }
        }
    }
    const int start = g.BootloaderStart();
    const int pageBytes = g.PageBytes();
    for (int p = start / pageBytes; p < start / pageBytes + g.bootloaderPages; ++p)
        if (m_pages[static_cast<std::size_t>(p)])
            return -1;
    // A used page 0 is not enough, as its data may lie further up; four 0xFF bytes at the start
    // mean there is no reset instruction.
    if (!m_pages[0] || std::all_of(m_program.begin(), m_program.begin() + 4, [](std::uint8_t b) { return b == 0xFF; }))
        return -1;
    // The application's own first instruction runs from just below the boot loader, which jumps there.
    std::copy(m_program.begin(), m_program.begin() + 4, m_program.begin() + (start - 4));
    // Marked before the counting below, so this page is included even if the file gave it nothing.
    // On the 64 KB part it is page 1019.
    markProgram(static_cast<std::uint32_t>(start - 4));

    auto count = [](const std::vector<std::uint8_t>& flags)
    { return static_cast<int>(std::count(flags.begin(), flags.end(), 1)); };
    m_blocksUsed = count(m_eraseBlocks);
    m_pagesUsed = count(m_pages);
    m_eepromGiven = count(m_eepromFlags);
    m_configGiven = count(m_configFlags);
    if (m_pagesUsed == 0 || m_eepromGiven == 0 || m_configGiven == 0 || m_configGiven > g.mostConfigBytes)
        return -1;
    // Encodes a PIC18 GOTO, which takes a word address: 0xFF00 becomes 0x7F80, giving bytes 80 EF
    // 7F F0. It overwrites the application's own vector, so it must follow the copy above.
    const std::uint32_t w = static_cast<std::uint32_t>(start / 2);
    m_program[0] = static_cast<std::uint8_t>(w & 0xFF);
    m_program[1] = 0xEF;
    m_program[2] = static_cast<std::uint8_t>((w >> 8) & 0xFF);
    m_program[3] = static_cast<std::uint8_t>(0xF0 | ((w >> 16) & 0x0F));
    m_reservedPages = g.bootloaderPages;
    return 1;
}

int FirmwareImage::ImportFile(const std::filesystem::path& path, const DeviceGeometry& g)
{
    std::vector<HexDataRecord> records;
    const int checked = ReadHexFile(path, &records);
    if (checked < 0)
    {
        // A file that fails to read leaves an empty image, not the one from an earlier import.
        clear(g);
        return checked;
    }
    return Import(records, g);
}
} // namespace halvane::station
