// The label loader over bitmaps this test writes byte by byte (each depth, both header forms, with and without the
// file header, bottom-up and top-down, widths that need row padding), over files that are short or whose headers
// claim more than they hold, and over the picture the plug-in ships.
#include "BitmapFile.h"

#include "TestEnv.h"

#include <cmath>
#include <fstream>
#include <set>
#include <gtest/gtest.h>

using namespace axiel;

namespace
{
using Bytes = std::vector<std::uint8_t>;

// Channels are held in r, g, b order, while the bitmap bytes below are written b, g, r by hand.
// The defaulted comparison lets a test check a whole pixel at once.
struct Rgb
{
    std::uint8_t r, g, b;
    bool operator==(const Rgb&) const = default;
};

// Writes the low 16 bits with the low byte first and drops higher bits, so 0x07E0 becomes E0 07.
// put32 relies on this to emit its low half before its high half.
void put16(Bytes& out, std::uint32_t v)
{
    out.push_back(v & 0xFF);
    out.push_back((v >> 8) & 0xFF);
}
void put32(Bytes& out, std::uint32_t v)
{
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}
// Overwrites four bytes in place, low byte first, and never grows the vector. There is no bounds
// check, so at + 3 must already lie inside it.
void set32(Bytes& out, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out[at + i] = (v >> (8 * i)) & 0xFF;
}

// The picture every fixture holds, in display coordinates (row 0 at the top).
constexpr int kW = 5;
constexpr int kH = 3;
// The modulo keeps the index inside the colour table of the depth. The largest sum is 4 + 2 * 2 =
// 8, so the 4-bit and 8-bit fixtures hold the same indices, while 1 bit folds 8 to 0.
int paletteIndex(int x, int y, int bits)
{
    return (x + 2 * y) % (1 << bits);
}
// The three channels move at different rates, so swapped channels or a wrong index show up as a
// wrong colour; index 8 gives 18, 124, 242. High entries of the 256-colour table wrap in the cast,
// which does no harm because the picture uses no index above 8.
Rgb paletteColour(int i)
{
    return {static_cast<std::uint8_t>(10 + i), static_cast<std::uint8_t>(100 + 3 * i),
            static_cast<std::uint8_t>(250 - i)};
}
// 5-bit channels for the 16-bit fixtures, full bytes for the others.
Rgb direct(int x, int y, bool fiveBits)
{
    // Over the 5 by 3 picture r runs from 0 to 30, g from 19 to 31 and b from 1 to 19. They fit
    // five bits, and times 8 they stay at or below 248, so neither form loses anything. A larger
    // picture would break that.
    const int r = x * 7 + y, g = 31 - x * 3, b = y * 9 + 1;
    if (fiveBits)
        return {static_cast<std::uint8_t>(r % 32), static_cast<std::uint8_t>(g % 32),
                static_cast<std::uint8_t>(b % 32)};
    return {static_cast<std::uint8_t>(r * 8), static_cast<std::uint8_t>(g * 8), static_cast<std::uint8_t>(b * 8)};
}
// Scales 0..31 onto 0..255 with rounding to nearest, so 31 gives 255 and 19 gives 156. A loader
// that merely shifted left by three would give 152 and fail.
std::uint8_t widen5(std::uint8_t v)
{
    return static_cast<std::uint8_t>(std::lround(v * 255.0 / 31.0));
}
// 5-6-5 fields carry green in six bits, written as twice the five-bit value.
Rgb expected(int x, int y, int bits, bool sixBitGreen = false)
{
    if (bits <= 8)
        return paletteColour(paletteIndex(x, y, bits));
    if (bits == 16)
    {
        // The same green of 19 widens to 156 from five bits, but to 154 when stored as 38 in six
        // bits, so the two 16-bit layouts need separate expectations.
        const Rgb c = direct(x, y, true);
        const std::uint8_t g =
            sixBitGreen ? static_cast<std::uint8_t>(std::lround(c.g * 2 * 255.0 / 63.0)) : widen5(c.g);
        return {widen5(c.r), g, widen5(c.b)};
    }
    return direct(x, y, false);
}

// The test tables fill this by position, as in {32, false, true, false, true}, so reordering the
// fields would silently change what the cases build.
struct Fixture
{
    int bits = 24;
    bool core = false;      // 12-byte header with 3-byte colour entries
    bool fileHeader = true; // "BM" first
    bool topDown = false;
    bool bitfields = false; // 16 and 32 bits: masks after the header (5-6-5 for 16 bits)
};

// Builds one stored row for display row y, padding included. Depths up to 8 gather bits in acc
// until a byte is full; deeper pixels go straight out as whole bytes.
Bytes rowBytes(const Fixture& f, int y)
{
    Bytes row;
    std::uint32_t acc = 0;
    int accBits = 0;
    for (int x = 0; x < kW; ++x)
    {
        if (f.bits <= 8)
        {
            // The leftmost pixel ends up in the highest bits. The top row at 4 bits has indices 0
            // to 4 and is stored as 01 23 40.
            acc = acc << f.bits | paletteIndex(x, y, f.bits);
            accBits += f.bits;
            // Testing for exactly 8 works because 1, 4 and 8 all divide 8; a depth such as 3 would
            // step over it.
            if (accBits == 8)
            {
                row.push_back(acc & 0xFF);
                acc = 0;
                accBits = 0;
            }
            continue;
        }
        if (f.bits == 16)
        {
            const Rgb c = direct(x, y, true);
            const std::uint32_t v = f.bitfields ? (c.r << 11 | (c.g * 2) << 5 | c.b) : (c.r << 10 | c.g << 5 | c.b);
            put16(row, v);
            continue;
        }
        const Rgb c = direct(x, y, false);
        row.push_back(c.b);
        row.push_back(c.g);
        row.push_back(c.r);
        // The fourth byte is non-zero on purpose of the check: expected() has no such channel, so
        // a loader that lets it leak into a colour fails.
        if (f.bits == 32)
            row.push_back(0x5A);
    }
    // Five 1-bit pixels leave a part-filled byte. Its bits move to the top, so the top row 01010
    // is stored as 0x50.
    if (accBits)
        row.push_back((acc << (8 - accBits)) & 0xFF);
    // Rows end on a multiple of four bytes. Five pixels at 24 bits take 15 bytes and need one
    // more, at 8 bits three more, at 32 bits none. The filler is not zero, so padding read as
    // pixels gives wrong colours.
    while (row.size() % 4)
        row.push_back(0xEE);
    return row;
}

// Assembles header, masks, colour table and rows, and only then puts the 14-byte file header in
// front, because that header needs the total size and the pixel offset.
Bytes build(const Fixture& f)
{
    Bytes dib;
    const int entries = f.bits <= 8 ? (1 << f.bits) : 0;
    if (f.core)
    {
        put32(dib, 12);
        put16(dib, kW);
        put16(dib, kH);
        put16(dib, 1);
        put16(dib, f.bits);
    }
    else
    {
        put32(dib, 40);
        put32(dib, kW);
        // A negative height marks rows stored from the top down; -3 goes out as 0xFFFFFFFD.
        put32(dib, f.topDown ? static_cast<std::uint32_t>(-kH) : kH);
        put16(dib, 1);
        put16(dib, f.bits);
        put32(dib, f.bitfields ? 3 : 0);
        put32(dib, 0); // image size: the loader works it out
        put32(dib, 2835);
        put32(dib, 2835);
        put32(dib, 0); // every colour of the depth
        put32(dib, 0);
        if (f.bitfields && f.bits == 16)
        {
            // These masks must agree with the shifts in rowBytes: red at bit 11, green at bit 5,
            // blue at bit 0.
            put32(dib, 0xF800);
            put32(dib, 0x07E0);
            put32(dib, 0x001F);
        }
        else if (f.bitfields)
        {
            put32(dib, 0xFF0000);
            put32(dib, 0x00FF00);
            put32(dib, 0x0000FF);
        }
    }
    for (int i = 0; i < entries; ++i)
    {
        // Entries are stored b, g, r. The 40-byte header form has a fourth byte in each entry and
        // the 12-byte form does not, so a loader using the wrong entry size misreads the table and
        // the pixel start.
        const Rgb c = paletteColour(i);
        dib.push_back(c.b);
        dib.push_back(c.g);
        dib.push_back(c.r);
        if (!f.core)
            dib.push_back(0);
    }
    // Taken before the rows are added, so it is the pixel start within the part after the file
    // header. With 8 bits it is 40 + 256 * 4 = 1064, written to the file as 1078.
    const std::size_t pixelsAt = dib.size();
    for (int i = 0; i < kH; ++i)
    {
        // Bottom-up files start with the bottom row.
        const int y = f.topDown ? i : kH - 1 - i;
        const Bytes row = rowBytes(f, y);
        dib.insert(dib.end(), row.begin(), row.end());
    }
    // Without the file header there is no stored pixel offset, so the loader has to derive it from
    // the header and colour table sizes.
    if (!f.fileHeader)
        return dib;
    Bytes file{'B', 'M'};
    put32(file, static_cast<std::uint32_t>(14 + dib.size()));
    put32(file, 0);
    put32(file, static_cast<std::uint32_t>(14 + pixelsAt));
    file.insert(file.end(), dib.begin(), dib.end());
    return file;
}

// Turns display coordinates into the loader's buffer, whose rows have no padding. Pixel (4, 2) is
// in buffer row 0 at byte 12, and pixel (0, 0) is in row 2 at byte 30.
Rgb pixel(const LoadedPicture& p, int x, int yFromTop)
{
    const int row = p.height - 1 - yFromTop; // the buffer starts with the bottom row
    const std::uint8_t* px = p.rgb.data() + (row * p.width + x) * 3;
    return {px[0], px[1], px[2]};
}

TEST(BitmapFile, EveryDepthAndLayoutGivesThePictureBottomRowFirst)
{
    struct Case
    {
        const char* name;
        Fixture f;
    } cases[] = {
        {"1 bit", {1}},
        {"4 bits", {4}},
        {"8 bits", {8}},
        {"16 bits 5-5-5", {16}},
        {"16 bits 5-6-5 fields", {16, false, true, false, true}},
        {"24 bits", {24}},
        {"32 bits", {32}},
        {"32 bits fields", {32, false, true, false, true}},
        {"core header 1 bit", {1, true}},
        {"core header 8 bits", {8, true}},
        {"core header 24 bits", {24, true}},
        {"bare 8 bits", {8, false, false}},
        {"bare core 4 bits", {4, true, false}},
        {"bare 24 bits", {24, false, false}},
        {"top-down 24 bits", {24, false, true, true}},
        {"top-down 8 bits", {8, false, true, true}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const BitmapResult r = DecodeBitmap(build(c.f));
        ASSERT_EQ(r.error, BitmapError::None);
        ASSERT_TRUE(r.picture);
        EXPECT_EQ(r.picture->width, kW);
        EXPECT_EQ(r.picture->height, kH);
        ASSERT_EQ(r.picture->rgb.size(), std::size_t(kW * kH * 3));
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
            {
                // The bitfields flag doubles as the six-bit green flag; expected() looks at it
                // only for 16 bits, so the 32-bit fields case is unaffected.
                const Rgb got = pixel(*r.picture, x, y), want = expected(x, y, c.f.bits, c.f.bitfields);
                EXPECT_TRUE(got == want) << "pixel " << x << "," << y << ": " << int(got.r) << " " << int(got.g) << " "
                                         << int(got.b) << " for " << int(want.r) << " " << int(want.g) << " "
                                         << int(want.b);
            }
    }
}

TEST(BitmapFile, ShortAndLyingFilesAreRefusedWithTheirMessage)
{
    const Bytes good = build({8});
    const Bytes good24 = build({24});
    struct Case
    {
        const char* name;
        Bytes bytes;
        BitmapError error;
    };
    // Works on a copy, so the good files stay intact between cases. Offsets of the form 14 + n
    // point into the information header: 4 is width, 8 height, 16 compression, 32 colour count.
    auto with = [](Bytes b, std::size_t at, std::uint32_t v)
    {
        set32(b, at, v);
        return b;
    };
    auto cut = [](Bytes b, std::size_t size)
    {
        b.resize(size);
        return b;
    };
    // Damage to headers, masks or colour table expects UnknownFormat, and unusable pixel data or
    // formats expect ConversionError. Sizes too big to hold expect OutOfMemory. Height 4 on the
    // 24-bit file needs 4 * 16 = 64 pixel bytes where 48 exist.
    const Case cases[] = {
        {"empty", {}, BitmapError::UnknownFormat},
        {"file header cut", cut(good, 10), BitmapError::UnknownFormat},
        {"no information header", cut(good, 16), BitmapError::UnknownFormat},
        {"information header cut", cut(good, 40), BitmapError::UnknownFormat},
        {"header of another size", with(good, 14, 108), BitmapError::UnknownFormat},
        {"header size past the file", with(good, 14, 0xFFFFFFF0u), BitmapError::UnknownFormat},
        {"colour table cut", cut(good, 14 + 40 + 100), BitmapError::UnknownFormat},
        {"colour count past the file", with(good, 14 + 32, 0xFFFFFFFFu), BitmapError::UnknownFormat},
        {"bit fields cut", cut(build({32, false, true, false, true}), 14 + 44), BitmapError::UnknownFormat},
        {"pixels cut by a byte", cut(good, good.size() - 1), BitmapError::ConversionError},
        {"pixel offset past the file", with(good24, 10, 0x7FFFFFFFu), BitmapError::ConversionError},
        {"pixel offset inside the headers", with(good24, 10, 20), BitmapError::ConversionError},
        {"height past the pixels", with(good24, 14 + 8, 4), BitmapError::ConversionError},
        {"width past the pixels", with(good24, 14 + 4, 6), BitmapError::ConversionError},
        {"zero width", with(good24, 14 + 4, 0), BitmapError::ConversionError},
        {"negative width", with(good24, 14 + 4, 0xFFFFFFFBu), BitmapError::ConversionError},
        {"zero height", with(good24, 14 + 8, 0), BitmapError::ConversionError},
        {"most negative height", with(good24, 14 + 8, 0x80000000u), BitmapError::OutOfMemory},
        {"huge picture in a small file", with(with(good24, 14 + 4, 100000), 14 + 8, 100000), BitmapError::OutOfMemory},
        {"run-length compressed", with(good, 14 + 16, 1), BitmapError::ConversionError},
        {"bit fields on 24 bits", with(good24, 14 + 16, 3), BitmapError::ConversionError},
        {"depth 7",
         [&]
         {
             // Only the low byte changes. The depth is two bytes wide, and set32 here would also
             // overwrite half of the compression field, so the case would no longer test the depth
             // alone.
             Bytes b = good24;
             b[14 + 14] = 7;
             return b;
         }(),
         BitmapError::ConversionError},
        {"two planes",
         [&]
         {
             Bytes b = good24;
             b[14 + 12] = 2;
             return b;
         }(),
         BitmapError::ConversionError},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const BitmapResult r = DecodeBitmap(c.bytes);
        EXPECT_EQ(r.error, c.error);
        EXPECT_FALSE(r.picture);
    }
    EXPECT_EQ(BitmapErrorText(BitmapError::UnknownFormat, "x.bmp"), "Unknown DIB file format.");
    EXPECT_EQ(BitmapErrorText(BitmapError::OutOfMemory, "x.bmp"), "Out of memory.");
    EXPECT_EQ(BitmapErrorText(BitmapError::ConversionError, "x.bmp"), "Image file conversion error.");
}

TEST(BitmapFile, FilesAreReadWholeAndAMissingOneIsNamed)
{
    halvane::test::TempDir dir;
    const auto path = dir.path() / "label.bmp";
    const Bytes bytes = build({4});
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the loader opens the file. Binary mode keeps the bytes unchanged.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const BitmapResult r = LoadBitmapFile(path);
    ASSERT_TRUE(r.picture);
    EXPECT_TRUE(pixel(*r.picture, 4, 2) == expected(4, 2, 4));

    const auto missing = dir.path() / "none.bmp";
    EXPECT_EQ(LoadBitmapFile(missing).error, BitmapError::OpenFailed);
    // A directory is expected to count as a failed open, not as an empty or unknown file.
    EXPECT_EQ(LoadBitmapFile(dir.path()).error, BitmapError::OpenFailed);
    EXPECT_EQ(BitmapErrorText(BitmapError::OpenFailed, missing), "Failed to open DIB file " + missing.string() + ".\n");
}

TEST(BitmapFile, TheShippedLabelLoads)
{
    const auto path = std::filesystem::path(HALVANE_PLUGIN_DATA_DIR) / "top_square.bmp";
    const BitmapResult r = LoadBitmapFile(path);
    // Stops the test here on failure, since the picture is dereferenced next.
    ASSERT_EQ(r.error, BitmapError::None) << path;
    EXPECT_EQ(r.picture->width, 128);
    EXPECT_EQ(r.picture->height, 128);
    // A label, not a blank: more than one colour.
    std::set<std::uint32_t> colours;
    // Packs each pixel into one integer so the set counts distinct colours; the check passes from
    // three upwards.
    for (std::size_t i = 0; i + 2 < r.picture->rgb.size(); i += 3)
        colours.insert(r.picture->rgb[i] << 16 | r.picture->rgb[i + 1] << 8 | r.picture->rgb[i + 2]);
    EXPECT_GT(colours.size(), 2u);
}
} // namespace
