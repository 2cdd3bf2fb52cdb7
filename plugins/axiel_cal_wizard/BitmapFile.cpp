#include "BitmapFile.h"

#include <bit>
#include <cstdlib>
#include <fstream>
#include <new>

namespace axiel
{
namespace
{
constexpr std::uint32_t kCoreHeader = 12;
constexpr std::uint32_t kInfoHeader = 40;
constexpr std::uint32_t kFileHeader = 14;
constexpr std::uint32_t kRgb = 0;
constexpr std::uint32_t kBitfields = 3;

class Bytes
{
  public:
    explicit Bytes(std::span<const std::uint8_t> b) : m_b(b) {}
    std::uint64_t size() const { return m_b.size(); }
    // Callers have checked that offset + width <= size().
    std::uint16_t u16(std::uint64_t at) const { return static_cast<std::uint16_t>(m_b[at] | m_b[at + 1] << 8); }
    std::uint32_t u32(std::uint64_t at) const
    {
        return static_cast<std::uint32_t>(m_b[at]) | static_cast<std::uint32_t>(m_b[at + 1]) << 8 |
               static_cast<std::uint32_t>(m_b[at + 2]) << 16 | static_cast<std::uint32_t>(m_b[at + 3]) << 24;
    }
    std::int32_t i32(std::uint64_t at) const { return static_cast<std::int32_t>(u32(at)); }
    const std::uint8_t* at(std::uint64_t offset) const { return m_b.data() + offset; }

  private:
    std::span<const std::uint8_t> m_b;
};

struct Header
{
    std::uint32_t size = 0;
    std::int64_t width = 0;
    std::int64_t height = 0; // negative: rows stored top-down
    std::uint16_t planes = 0;
    std::uint16_t bits = 0;
    std::uint32_t compression = kRgb;
    std::uint32_t usedColours = 0;
};

// One colour channel of a bit-field pixel, widened or narrowed to 8 bits.
class Field
{
  public:
    explicit Field(std::uint32_t mask)
        : m_mask(mask), m_shift(mask ? std::countr_zero(mask) : 0),
          m_max(mask ? (static_cast<std::uint64_t>(mask) >> m_shift) : 0)
    {
    }
    std::uint8_t operator()(std::uint32_t pixel) const
    {
        if (!m_max)
            return 0;
        const std::uint64_t v = (pixel & m_mask) >> m_shift;
        return static_cast<std::uint8_t>((v * 255 + m_max / 2) / m_max);
    }

  private:
    std::uint32_t m_mask;
    int m_shift;
    std::uint64_t m_max;
};

BitmapResult failure(BitmapError error)
{
    return {std::nullopt, error};
}
// Where a bitmap's parts lie, as its headers place them.
struct Layout
{
    Header h;
    std::uint64_t infoAt = 0;
    std::optional<std::uint64_t> pixelOffset;
    std::uint64_t entryBytes = 4;
    bool bitfields = false;
    std::uint64_t masksAt = 0;
    std::uint64_t tableAt = 0;
    std::uint64_t tableLength = 0;
    std::uint64_t tableEnd = 0;
    std::int64_t rows = 0;
    std::int64_t width = 0;
    std::uint64_t pixelsAt = 0;
    std::uint64_t stride = 0;
};

// The file header when there is one, then the core or the info header.
BitmapError readHeaders(std::span<const std::uint8_t> span, const Bytes& b, Layout& l)
{
    if (b.size() >= 2 && span[0] == 'B' && span[1] == 'M')
    {
        if (b.size() < kFileHeader)
            return BitmapError::UnknownFormat;
        l.pixelOffset = b.u32(10);
        l.infoAt = kFileHeader;
    }
    if (l.infoAt + 4 > b.size())
        return BitmapError::UnknownFormat;
    Header& h = l.h;
    h.size = b.u32(l.infoAt);
    if ((h.size != kCoreHeader && h.size != kInfoHeader) || l.infoAt + h.size > b.size())
        return BitmapError::UnknownFormat;
    if (h.size == kCoreHeader)
    {
        h.width = b.u16(l.infoAt + 4);
        h.height = b.u16(l.infoAt + 6);
        h.planes = b.u16(l.infoAt + 8);
        h.bits = b.u16(l.infoAt + 10);
        l.entryBytes = 3;
    }
    else
    {
        h.width = b.i32(l.infoAt + 4);
        h.height = b.i32(l.infoAt + 8);
        h.planes = b.u16(l.infoAt + 12);
        h.bits = b.u16(l.infoAt + 14);
        h.compression = b.u32(l.infoAt + 16);
        h.usedColours = b.u32(l.infoAt + 32);
    }
    return BitmapError::None;
}

// A depth and compression this decoder knows, and the colour table within the bytes.
BitmapError placeTable(const Bytes& b, Layout& l)
{
    const Header& h = l.h;
    l.bitfields = h.compression == kBitfields;
    const bool depthKnown = h.bits == 1 || h.bits == 4 || h.bits == 8 || h.bits == 16 || h.bits == 24 || h.bits == 32;
    const bool compressionKnown = h.compression == kRgb || (l.bitfields && (h.bits == 16 || h.bits == 32));
    if (!depthKnown || !compressionKnown || h.planes != 1 || h.width <= 0 || h.height == 0)
        return BitmapError::ConversionError;
    l.masksAt = l.infoAt + h.size;
    l.tableAt = l.masksAt + (l.bitfields ? 12 : 0);
    const std::uint64_t byDepth = h.bits <= 8 ? (1ULL << h.bits) : 0;
    l.tableLength = h.size == kInfoHeader && h.usedColours ? h.usedColours : byDepth;
    l.tableEnd = l.tableAt + l.tableLength * l.entryBytes;
    if (l.tableEnd > b.size())
        return BitmapError::UnknownFormat;
    return BitmapError::None;
}

// A picture of a size worth holding, and its rows of pixels within the bytes.
BitmapError placePixels(const Bytes& b, Layout& l)
{
    const Header& h = l.h;
    l.rows = std::llabs(h.height);
    l.width = h.width;
    if (l.width > kMaxBitmapPixels || l.rows > kMaxBitmapPixels || l.width * l.rows > kMaxBitmapPixels)
        return BitmapError::OutOfMemory;
    // Pixels may not start inside the headers; a bare bitmap's follow its colour table.
    l.pixelsAt = l.pixelOffset.value_or(l.tableEnd);
    if (l.pixelsAt < l.infoAt + h.size)
        return BitmapError::ConversionError;
    l.stride = (static_cast<std::uint64_t>(h.bits) * l.width + 31) / 32 * 4;
    if (l.pixelsAt > b.size() || l.stride * l.rows > b.size() - l.pixelsAt)
        return BitmapError::ConversionError;
    return BitmapError::None;
}

// The colours a pixel's bits stand for: the colour table's entries (R, G, B each) or the channels' bit fields.
struct Colours
{
    std::vector<std::uint8_t> palette;
    Field red;
    Field green;
    Field blue;
};

Colours coloursOf(const Bytes& b, const Layout& l)
{
    const bool sixteen = l.h.bits == 16;
    return {{},
            Field(l.bitfields ? b.u32(l.masksAt) : (sixteen ? 0x7C00u : 0xFF0000u)),
            Field(l.bitfields ? b.u32(l.masksAt + 4) : (sixteen ? 0x03E0u : 0x00FF00u)),
            Field(l.bitfields ? b.u32(l.masksAt + 8) : (sixteen ? 0x001Fu : 0x0000FFu))};
}

// The colour table read and the picture's memory taken.
BitmapError allocate(const Bytes& b, const Layout& l, Colours& colours, LoadedPicture& picture)
{
    try
    {
        if (l.h.bits <= 8)
        {
            colours.palette.resize(l.tableLength * 3);
            for (std::uint64_t i = 0; i < l.tableLength; ++i)
            {
                const std::uint8_t* e = b.at(l.tableAt + i * l.entryBytes);
                colours.palette[i * 3] = e[2];
                colours.palette[i * 3 + 1] = e[1];
                colours.palette[i * 3 + 2] = e[0];
            }
        }
        picture.rgb.resize(static_cast<std::size_t>(l.width * l.rows * 3));
    }
    catch (const std::bad_alloc&)
    {
        return BitmapError::OutOfMemory;
    }
    picture.width = static_cast<int>(l.width);
    picture.height = static_cast<int>(l.rows);
    return BitmapError::None;
}

void decodePixel(const std::uint8_t* src, std::int64_t x, const Layout& l, const Colours& colours, std::uint8_t* out)
{
    const unsigned bits = l.h.bits;
    switch (bits)
    {
    case 1:
    case 4:
    case 8:
    {
        const std::uint64_t bit = static_cast<std::uint64_t>(x) * bits;
        const unsigned shift = 8 - bits - bit % 8;
        const unsigned index = (src[bit / 8] >> shift) & ((1u << bits) - 1);
        // An index past a short table has no colour: black.
        if (index < l.tableLength)
        {
            out[0] = colours.palette[index * 3];
            out[1] = colours.palette[index * 3 + 1];
            out[2] = colours.palette[index * 3 + 2];
        }
        else
            out[0] = out[1] = out[2] = 0;
        break;
    }
    case 16:
    case 32:
    {
        const std::uint32_t px = bits == 16 ? static_cast<std::uint32_t>(src[x * 2] | src[x * 2 + 1] << 8)
                                            : static_cast<std::uint32_t>(src[x * 4]) |
                                                  static_cast<std::uint32_t>(src[x * 4 + 1]) << 8 |
                                                  static_cast<std::uint32_t>(src[x * 4 + 2]) << 16 |
                                                  static_cast<std::uint32_t>(src[x * 4 + 3]) << 24;
        out[0] = colours.red(px);
        out[1] = colours.green(px);
        out[2] = colours.blue(px);
        break;
    }
    case 24:
        out[0] = src[x * 3 + 2];
        out[1] = src[x * 3 + 1];
        out[2] = src[x * 3];
        break;
    }
}

// Rows stored bottom-up (a positive height) are turned the right way up.
void decodeRows(const Bytes& b, const Layout& l, const Colours& colours, LoadedPicture& picture)
{
    for (std::int64_t r = 0; r < l.rows; ++r)
    {
        const std::uint8_t* src = b.at(l.pixelsAt + static_cast<std::uint64_t>(r) * l.stride);
        const std::int64_t outRow = l.h.height > 0 ? r : l.rows - 1 - r;
        std::uint8_t* out = picture.rgb.data() + outRow * l.width * 3;
        for (std::int64_t x = 0; x < l.width; ++x, out += 3)
            decodePixel(src, x, l, colours, out);
    }
}
} // namespace

BitmapResult DecodeBitmap(std::span<const std::uint8_t> span)
{
    const Bytes b(span);
    Layout layout;
    BitmapError error = readHeaders(span, b, layout);
    if (error == BitmapError::None)
        error = placeTable(b, layout);
    if (error == BitmapError::None)
        error = placePixels(b, layout);
    if (error != BitmapError::None)
        return failure(error);
    Colours colours = coloursOf(b, layout);
    LoadedPicture picture;
    if (const BitmapError memory = allocate(b, layout, colours, picture); memory != BitmapError::None)
        return failure(memory);
    decodeRows(b, layout, colours, picture);
    return {std::move(picture), BitmapError::None};
}

BitmapResult LoadBitmapFile(const std::filesystem::path& path)
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        return failure(BitmapError::OpenFailed);
    const auto size = std::filesystem::file_size(path, ec);
    if (ec)
        return failure(BitmapError::OpenFailed);
    // A file larger than the largest picture in its widest form cannot be a label.
    if (size > static_cast<std::uintmax_t>(kMaxBitmapPixels) * 4 + 64 * 1024)
        return failure(BitmapError::OutOfMemory);
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return failure(BitmapError::OpenFailed);
    std::vector<std::uint8_t> bytes;
    try
    {
        bytes.resize(static_cast<std::size_t>(size));
    }
    catch (const std::bad_alloc&)
    {
        return failure(BitmapError::OutOfMemory);
    }
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())))
        return failure(BitmapError::OpenFailed);
    return DecodeBitmap(bytes);
}

std::string BitmapErrorText(BitmapError error, const std::filesystem::path& path)
{
    switch (error)
    {
    case BitmapError::None:
        return {};
    case BitmapError::OpenFailed:
        return "Failed to open DIB file " + path.string() + ".\n";
    case BitmapError::UnknownFormat:
        return "Unknown DIB file format.";
    case BitmapError::OutOfMemory:
        return "Out of memory.";
    case BitmapError::ConversionError:
        return "Image file conversion error.";
    }
    return {};
}
} // namespace axiel
