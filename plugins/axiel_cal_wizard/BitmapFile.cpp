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
} // namespace

BitmapResult DecodeBitmap(std::span<const std::uint8_t> span)
{
    const Bytes b(span);
    std::uint64_t infoAt = 0;
    std::optional<std::uint64_t> pixelOffset;
    if (b.size() >= 2 && span[0] == 'B' && span[1] == 'M')
    {
        if (b.size() < kFileHeader)
            return failure(BitmapError::UnknownFormat);
        pixelOffset = b.u32(10);
        infoAt = kFileHeader;
    }
    if (infoAt + 4 > b.size())
        return failure(BitmapError::UnknownFormat);
    Header h;
    h.size = b.u32(infoAt);
    if ((h.size != kCoreHeader && h.size != kInfoHeader) || infoAt + h.size > b.size())
        return failure(BitmapError::UnknownFormat);
    std::uint64_t entryBytes = 4;
    if (h.size == kCoreHeader)
    {
        h.width = b.u16(infoAt + 4);
        h.height = b.u16(infoAt + 6);
        h.planes = b.u16(infoAt + 8);
        h.bits = b.u16(infoAt + 10);
        entryBytes = 3;
    }
    else
    {
        h.width = b.i32(infoAt + 4);
        h.height = b.i32(infoAt + 8);
        h.planes = b.u16(infoAt + 12);
        h.bits = b.u16(infoAt + 14);
        h.compression = b.u32(infoAt + 16);
        h.usedColours = b.u32(infoAt + 32);
    }

    const bool bitfields = h.compression == kBitfields;
    const bool depthKnown = h.bits == 1 || h.bits == 4 || h.bits == 8 || h.bits == 16 || h.bits == 24 || h.bits == 32;
    const bool compressionKnown = h.compression == kRgb || (bitfields && (h.bits == 16 || h.bits == 32));
    if (!depthKnown || !compressionKnown || h.planes != 1 || h.width <= 0 || h.height == 0)
        return failure(BitmapError::ConversionError);
    std::uint64_t masksAt = infoAt + h.size;
    std::uint64_t tableAt = masksAt + (bitfields ? 12 : 0);
    const std::uint64_t byDepth = h.bits <= 8 ? (1ULL << h.bits) : 0;
    const std::uint64_t tableLength = h.size == kInfoHeader && h.usedColours ? h.usedColours : byDepth;
    const std::uint64_t tableEnd = tableAt + tableLength * entryBytes;
    if (tableEnd > b.size())
        return failure(BitmapError::UnknownFormat);

    const std::int64_t rows = std::llabs(h.height);
    const std::int64_t width = h.width;
    if (width > kMaxBitmapPixels || rows > kMaxBitmapPixels || width * rows > kMaxBitmapPixels)
        return failure(BitmapError::OutOfMemory);

    // Pixels may not start inside the headers; a bare bitmap's follow its colour table.
    const std::uint64_t pixelsAt = pixelOffset.value_or(tableEnd);
    if (pixelsAt < infoAt + h.size)
        return failure(BitmapError::ConversionError);
    const std::uint64_t stride = (static_cast<std::uint64_t>(h.bits) * width + 31) / 32 * 4;
    if (pixelsAt > b.size() || stride * rows > b.size() - pixelsAt)
        return failure(BitmapError::ConversionError);

    std::vector<std::uint8_t> palette; // R, G, B per entry
    const Field red(bitfields ? b.u32(masksAt) : (h.bits == 16 ? 0x7C00u : 0xFF0000u));
    const Field green(bitfields ? b.u32(masksAt + 4) : (h.bits == 16 ? 0x03E0u : 0x00FF00u));
    const Field blue(bitfields ? b.u32(masksAt + 8) : (h.bits == 16 ? 0x001Fu : 0x0000FFu));

    LoadedPicture picture;
    try
    {
        if (h.bits <= 8)
        {
            palette.resize(tableLength * 3);
            for (std::uint64_t i = 0; i < tableLength; ++i)
            {
                const std::uint8_t* e = b.at(tableAt + i * entryBytes);
                palette[i * 3] = e[2];
                palette[i * 3 + 1] = e[1];
                palette[i * 3 + 2] = e[0];
            }
        }
        picture.rgb.resize(static_cast<std::size_t>(width * rows * 3));
    }
    catch (const std::bad_alloc&)
    {
        return failure(BitmapError::OutOfMemory);
    }
    picture.width = static_cast<int>(width);
    picture.height = static_cast<int>(rows);

    for (std::int64_t r = 0; r < rows; ++r)
    {
        const std::uint8_t* src = b.at(pixelsAt + static_cast<std::uint64_t>(r) * stride);
        const std::int64_t outRow = h.height > 0 ? r : rows - 1 - r;
        std::uint8_t* out = picture.rgb.data() + outRow * width * 3;
        for (std::int64_t x = 0; x < width; ++x, out += 3)
        {
            switch (h.bits)
            {
            case 1:
            case 4:
            case 8:
            {
                const std::uint64_t bit = static_cast<std::uint64_t>(x) * h.bits;
                const unsigned shift = 8 - h.bits - bit % 8;
                const unsigned index = (src[bit / 8] >> shift) & ((1u << h.bits) - 1);
                // An index past a short table has no colour: black.
                if (index < tableLength)
                {
                    out[0] = palette[index * 3];
                    out[1] = palette[index * 3 + 1];
                    out[2] = palette[index * 3 + 2];
                }
                else
                    out[0] = out[1] = out[2] = 0;
                break;
            }
            case 16:
            case 32:
            {
                const std::uint32_t px = h.bits == 16 ? static_cast<std::uint32_t>(src[x * 2] | src[x * 2 + 1] << 8)
                                                      : static_cast<std::uint32_t>(src[x * 4]) |
                                                            static_cast<std::uint32_t>(src[x * 4 + 1]) << 8 |
                                                            static_cast<std::uint32_t>(src[x * 4 + 2]) << 16 |
                                                            static_cast<std::uint32_t>(src[x * 4 + 3]) << 24;
                out[0] = red(px);
                out[1] = green(px);
                out[2] = blue(px);
                break;
            }
            case 24:
                out[0] = src[x * 3 + 2];
                out[1] = src[x * 3 + 1];
                out[2] = src[x * 3];
                break;
            }
        }
    }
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
