#pragma once
// The label picture of the node view: a Windows bitmap file (or a bare device-independent bitmap) turned into rows
// of R, G, B bytes, bottom row first, without padding, as a texture upload takes them. Every size the file states is
// checked against the bytes it has before anything is read through it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace axiel
{
struct LoadedPicture
{
    int width = 0;
    int height = 0;                // rows, always positive; a top-down file is turned bottom-up
    std::vector<std::uint8_t> rgb; // width x height x 3
};

enum class BitmapError
{
    None,
    OpenFailed,      // the file cannot be read
    UnknownFormat,   // a header size other than 12 or 40, or a header or colour table the file does not hold
    OutOfMemory,     // a picture too large to hold
    ConversionError, // pixels the file does not hold, or a layout that cannot be converted
};

struct BitmapResult
{
    std::optional<LoadedPicture> picture;
    BitmapError error = BitmapError::None;
};

// The largest picture taken, in pixels; a lid label is far smaller.
inline constexpr std::int64_t kMaxBitmapPixels = 64LL * 1024 * 1024;

BitmapResult DecodeBitmap(std::span<const std::uint8_t> bytes);
BitmapResult LoadBitmapFile(const std::filesystem::path& path);
// The message for the user, naming the file where the failure was opening it.
std::string BitmapErrorText(BitmapError error, const std::filesystem::path& path);
} // namespace axiel
