// The node view's label loader on arbitrary bytes, as a file with its header and as a bare bitmap.
#include "BitmapFile.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const axiel::BitmapResult r = axiel::DecodeBitmap({data, size});
    if (r.picture && r.picture->rgb.size() != static_cast<std::size_t>(r.picture->width) * r.picture->height * 3)
        __builtin_trap();
    return 0;
}
