// The version-block reader on arbitrary bytes: as an ELF image, and as the
// block text itself.
#include "version/VersionBlock.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (auto section = halvane::version::findVersionSection(bytes))
        halvane::version::parseVersionBlock(*section);
    if (auto block = halvane::version::parseVersionBlock(bytes))
        for (const auto& [language, codePage] : block->translations)
            halvane::version::entryKey(language, codePage, "ProductVersion");
    return 0;
}
