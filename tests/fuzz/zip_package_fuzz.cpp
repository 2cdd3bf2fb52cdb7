// The firmware-package reader on arbitrary archive bytes: open, unlock with a password, find and read entries.
#include "zip/CZipPackage.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The reader takes a path; a memory file keeps the disk out of the loop.
    static const int fd = ::memfd_create("zip-package", 0);
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (fd < 0 || ::ftruncate(fd, 0) != 0 || ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
        return 0;
    halvane::CZipPackage package;
    if (!package.Open(path))
        return 0;
    if (package.IsProtected())
        package.OpenWithPassword("480397");
    std::uint32_t index = 0;
    std::string text;
    package.FindEntry("description.xml", index);
    for (std::uint32_t i = 0; i < package.EntryCount() && i < 8; ++i)
        package.ExtractEntryToString(i, text);
    halvane::SPackageBuffer buffer;
    package.ExtractFile("firmware.hex", buffer);
    return 0;
}
