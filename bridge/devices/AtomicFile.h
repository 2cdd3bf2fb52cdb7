#pragma once
#include <filesystem>
#include <string>

namespace brellin
{
// Writes the bytes to a temporary file beside `path`, flushes it and renames it
// over `path`, creating missing folders: a reader sees the old file or the new
// one, never a part. Throws std::system_error.
void writeFileAtomically(const std::filesystem::path& path, const std::string& bytes);
} // namespace brellin
