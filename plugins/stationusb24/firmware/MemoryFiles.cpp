/*
 * Sorts HEX data records by address into four text files, and reads such a file back as 16-byte
 * lines. Importing from a path checks the whole HEX file first and only then hands its records to
 * the overload that truncates and rewrites all four files. The folder is made by the constructor
 * and deleted by the destructor, so a path from File is good only while the object lives.
 */
#include "firmware/MemoryFiles.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace halvane::station
{
MemoryFiles::MemoryFiles()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "halvane-memfiles-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so the string must be writable and holds the
    // real folder name afterwards.
    if (!::mkdtemp(pattern.data()))
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    m_folder = pattern;
}

MemoryFiles::~MemoryFiles()
{
    std::error_code ignored;
    // The error code keeps a failed delete from throwing out of the destructor.
    std::filesystem::remove_all(m_folder, ignored);
}

int MemoryFiles::Import(const std::filesystem::path& hexPath)
{
    std::vector<HexDataRecord> records;
    const int checked = ReadHexFile(hexPath, &records);
    if (checked < 0)
        return checked;
    return Import(records);
}

int MemoryFiles::Import(const std::vector<HexDataRecord>& records)
{
    std::ofstream program(File(kProgramMemoryFile), std::ios::trunc);
    std::ofstream eeprom(File(kEepromMemoryFile), std::ios::trunc);
    std::ofstream userId(File(kUserIdMemoryFile), std::ios::trunc);
    std::ofstream config(File(kConfigMemoryFile), std::ios::trunc);
    if (!program || !eeprom || !userId || !config)
        return HEX_EMPTY;
    for (const HexDataRecord& r : records)
    {
        // The upper 16 address bits choose the file: 0x300001 gives 0x30, the configuration file.
        // Addresses that fit none of the four ranges are dropped.
        const std::uint32_t upper = r.address >> 16;
        std::ofstream* out = nullptr;
        std::uint32_t lineBase = 0;
        if (upper < 0x20)
            out = &program;
        else if (upper == 0x20)
            out = &userId;
        else if (upper == 0x30)
            out = &config;
        else if (upper == 0xF0)
        {
            out = &eeprom;
            // EEPROM lines count from 0, so 0xF00010 is written as 000010; the other files keep
            // the full address.
            lineBase = 0xF00000;
        }
        if (!out || r.data.empty())
            continue;
        // Lines start on 16-byte boundaries, with FF where the record has no byte. Sixteen bytes
        // at 0x0104 give skip 4 and two lines: 000100 with four FF in front, and 000110 with
        // twelve at the end.
        const std::uint32_t window = r.address & ~0xFu;
        const std::size_t skip = r.address & 0xFu;
        for (std::size_t done = 0; done < skip + r.data.size(); done += 16)
        {
            char line[8 + 16 * 3 + 2];
            int at = std::snprintf(line, sizeof line, "%06X ",
                                   static_cast<unsigned>((window + done - lineBase) & 0xFFFFFFu));
            for (std::size_t i = 0; i < 16; ++i)
            {
                const std::size_t k = done + i;
                const unsigned b = k >= skip && k - skip < r.data.size() ? r.data[k - skip] : 0xFF;
                at += std::snprintf(line + at, sizeof line - static_cast<std::size_t>(at), "%02X ", b);
            }
            *out << line << '\n';
        }
    }
    // Closing flushes the buffers, so a full disk may show only now; the streams are tested after
    // it.
    program.close();
    eeprom.close();
    userId.close();
    config.close();
    if (!program || !eeprom || !userId || !config)
        return HEX_EMPTY;
    return HEX_OK;
}

bool ReadMemoryFile(const std::filesystem::path& path, std::vector<MemoryLine>* lines)
{
    std::ifstream in(path);
    if (!in)
        return false;
    std::string text;
    lines->clear();
    while (std::getline(in, text) && !text.empty())
    {
        // Six address digits, a space and sixteen pairs with a space between them make 54
        // characters; the space after the last pair may be absent.
        if (text.size() < 7 + 16 * 3 - 1)
            return false;
        MemoryLine line;
        char* end = nullptr;
        line.address = static_cast<std::uint32_t>(std::strtoul(text.substr(0, 6).c_str(), &end, 16));
        for (int i = 0; i < 16; ++i)
            line.data[i] = static_cast<std::uint8_t>(std::strtoul(text.substr(7 + 3 * i, 2).c_str(), nullptr, 16));
        lines->push_back(line);
    }
    return true;
}
} // namespace halvane::station
