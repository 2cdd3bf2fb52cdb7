#pragma once
// Intel HEX made by objcopy from binaries at test time: what the vendor's build tools would hand over.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace halvane::test
{
// objcopy -I binary -O ihex --change-addresses <address>; the HEX text.
std::string ObjcopyHex(const std::vector<std::uint8_t>& bytes, std::uint32_t address,
                       const std::filesystem::path& workFolder);
// The parts' records in order, each after an upper address of 0, with their end records taken out, and one end
// record last.
std::string MergeHex(const std::vector<std::string>& parts);

struct FirmwareBinaries
{
    std::vector<std::uint8_t> program;
    std::vector<std::uint8_t> eeprom;
    std::vector<std::uint8_t> config;
};

// A program that starts with a GOTO, carries "FWVER" major minor, and fills `programBytes`; 16 EEPROM bytes and
// 14 configuration bytes.
FirmwareBinaries MakeFirmware(std::size_t programBytes, int major, int minor, std::uint32_t seed = 1);
// Program at 0, EEPROM at 0xF00000 and configuration at 0x300000, merged into one file.
std::string FirmwareHex(const FirmwareBinaries& binaries, const std::filesystem::path& workFolder,
                        std::uint32_t programAddress = 0);
void WriteText(const std::filesystem::path& path, const std::string& text);
} // namespace halvane::test
