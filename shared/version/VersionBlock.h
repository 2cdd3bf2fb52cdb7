#pragma once
// The version block our binaries carry in an ELF section of their own, and
// its reader. Plain code with no library behind it, so that a fuzzer can
// drive the reader straight from bytes.
//
// The block is text, one entry a line:
//   HalvaneVersionResource 1
//   FileVersion=<major>.<minor>.<patch>.<build>      (the fixed part)
//   Translation=<language hex4> <code page hex4>     (optional, repeatable)
//   StringFileInfo\<language><code page>\<name>=<text>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#define HALVANE_VERSION_RESOURCE_SECTION ".halvane.version"
#define HALVANE_VERSION_RESOURCE_MAGIC "HalvaneVersionResource 1"

namespace halvane::version
{

struct FixedInfo
{
    std::uint16_t major = 0, minor = 0, patch = 0, build = 0;
};

struct Block
{
    FixedInfo fixed;
    std::vector<std::pair<std::uint16_t, std::uint16_t>> translations; // language, code page
    std::map<std::string, std::string> strings;                        // "StringFileInfo\<lang><cp>\<name>" -> text
};

// A section's name table and the version section itself are far below these in any binary we build.
inline constexpr std::uint64_t kMaxSectionNameBytes = 1u << 20;
inline constexpr std::uint64_t kMaxVersionSectionBytes = 64u << 10;

// Reads `size` bytes at `offset` of the image into `out`; false when it cannot.
using ReadAt = std::function<bool(std::uint64_t offset, std::size_t size, std::string& out)>;

// The contents of the version section of a 64-bit little-endian ELF image, up
// to its first NUL; nothing when the bytes are not such an image, are
// damaged, or have no such section. Only the header, the section table, the
// section names and the version section are read, never the whole image.
std::optional<std::string> findVersionSection(std::uint64_t fileSize, const ReadAt& read);
std::optional<std::string> findVersionSection(std::string_view elf);

// Nothing when the magic line or the fixed part is missing or malformed.
std::optional<Block> parseVersionBlock(std::string_view block);

// "StringFileInfo\<language><code page>\<name>", both in four lower-case hex digits.
std::string entryKey(std::uint16_t language, std::uint16_t codePage, std::string_view name);

} // namespace halvane::version
