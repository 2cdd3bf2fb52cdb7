// Any text as a HEX file: the reader either refuses it or gives records whose bytes the file really held, and the
// image built from them never writes outside itself.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "firmware/FirmwareImage.h"
#include "firmware/IntelHex.h"

using namespace halvane::station;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<HexDataRecord> records;
    const int result = ReadHexText(text, &records);
    if (result != HEX_OK && !records.empty())
        std::abort();
    if (result != HEX_OK && result != HEX_EMPTY && result != HEX_BAD_CHECKSUM && result != HEX_NOT_A_RECORD &&
        result != HEX_NO_END_RECORD && result != HEX_BAD_LENGTH)
        std::abort();
    std::size_t bytes = 0;
    for (const auto& r : records)
    {
        if (r.data.size() > 255)
            std::abort();
        bytes += r.data.size();
    }
    // Two characters per byte at least.
    if (bytes * 2 > size)
        std::abort();
    if (result == HEX_OK)
    {
        FirmwareImage image;
        const int imported = image.Import(records, GeometryForMicrocontroller(size % 2 ? 34 : 33));
        if (imported == 1 && (image.Program()[1] != 0xEF || image.PagesUsed() == 0))
            std::abort();
    }
    return 0;
}
