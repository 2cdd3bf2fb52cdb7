/*
 * Builds deterministic PIC18-style firmware images and turns them into Intel HEX text for tests.
 * Random program bytes, EEPROM and config are generated first, then each region passes through the
 * external objcopy tool by way of numbered files in a work folder, and the resulting texts are
 * joined under one end record. objcopy must be on the PATH and the work folder must already exist.
 */
#include "HexFixtures.h"

#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>

extern char** environ;

namespace halvane::test
{
namespace
{
// Shared by all conversions in the process, so that parts written to the same folder get different
// file names.
int counter = 0;

// Takes the arguments by value because argv needs writable char pointers, which stay valid until
// the child has been spawned.
void run(std::vector<std::string> args)
{
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("cannot start " + args[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // Death by a signal counts as failure too, not just a nonzero exit code.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(args[0] + " failed");
}
} // namespace

void WriteText(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string ObjcopyHex(const std::vector<std::uint8_t>& bytes, std::uint32_t address,
                       const std::filesystem::path& workFolder)
{
    const std::string n = std::to_string(++counter);
    const auto bin = workFolder / ("part" + n + ".bin");
    const auto hex = workFolder / ("part" + n + ".hex");
    {
        // The inner scope closes and flushes the file before objcopy reads it.
        std::ofstream out(bin, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    std::ostringstream a;
    a << "0x" << std::hex << address;
    run({"objcopy", "-I", "binary", "-O", "ihex", "--change-addresses", a.str(), bin.string(), hex.string()});
    std::ifstream in(hex, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string MergeHex(const std::vector<std::string>& parts)
{
    std::string merged;
    for (const std::string& part : parts)
    {
        // objcopy gives no address record for data below 64 KB: the upper address of the part before must not
        // carry over.
        merged += ":020000040000FA\r\n";
        std::istringstream lines(part);
        std::string line;
        while (std::getline(lines, line))
        {
            // Each part's own end record is dropped, since a reader would stop there and miss the
            // later parts.
            if (line.rfind(":00000001", 0) == 0 || line.empty())
                continue;
            merged += line + "\n";
        }
    }
    return merged + ":00000001FF\r\n";
}

// programBytes must be at least 0x47, as the 7-byte tag is written at 0x40 without a size check.
// The same seed gives the same program.
FirmwareBinaries MakeFirmware(std::size_t programBytes, int major, int minor, std::uint32_t seed)
{
    FirmwareBinaries f;
    std::mt19937 random(seed);
    f.program.resize(programBytes);
    for (auto& b : f.program)
        b = static_cast<std::uint8_t>(random());
    // GOTO 0x100: what a PIC18 application starts with.
    const std::uint8_t start[4] = {0x80, 0xEF, 0x00, 0xF0};
    // Low byte first, the words are 0xEF80 and 0xF000; word address 0x80 is byte address 0x100.
    std::copy(std::begin(start), std::end(start), f.program.begin());
    const std::uint8_t tag[7] = {
        'F', 'W', 'V', 'E', 'R', static_cast<std::uint8_t>(major), static_cast<std::uint8_t>(minor)};
    std::copy(std::begin(tag), std::end(tag), f.program.begin() + 0x40);
    f.eeprom.resize(16);
    for (std::size_t i = 0; i < f.eeprom.size(); ++i)
        f.eeprom[i] = static_cast<std::uint8_t>(0x10 + i);
    f.config = {0x00, 0x22, 0x1F, 0x1E, 0xFF, 0x81, 0x85, 0xFF, 0x0F, 0xC0, 0x0F, 0xE0, 0x0F, 0x40};
    return f;
}

std::string FirmwareHex(const FirmwareBinaries& f, const std::filesystem::path& workFolder,
                        std::uint32_t programAddress)
{
    return MergeHex({ObjcopyHex(f.program, programAddress, workFolder), ObjcopyHex(f.eeprom, 0xF00000, workFolder),
                     ObjcopyHex(f.config, 0x300000, workFolder)});
}
} // namespace halvane::test
