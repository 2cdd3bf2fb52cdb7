#pragma once
// The IEPE sensitivity presets of an installation ("Jorvel config.xml" in the profile folder): named sensitivities
// in mV/G, keyed by their upper-case title. Numbers in the file are written and read with a decimal point whatever
// the user's locale, so that a file written under one locale reads the same under another.
#include <filesystem>
#include <map>
#include <string>

namespace pellum::config
{
struct SIepePreset
{
    std::string title;
    float sensitivity = 0; // mV/G
};

// Ordered by the upper-case title, byte by byte.
using IepePresetMap = std::map<std::string, SIepePreset>;

std::string PresetKey(const std::string& title);

// The file below the shared data folder.
std::filesystem::path IepePresetPath(const std::string& dataFolder);

// Far above any list of presets a user keeps; a larger file is not read.
inline constexpr std::size_t kMaxPresetFileBytes = 4u << 20;

// False when the file cannot be opened or created, or is no regular file of at most kMaxPresetFileBytes (the map
// is left as it was). A missing file is created empty; a file without the root element reads as no presets.
bool LoadPresetFile(const std::filesystem::path& path, IepePresetMap* presets);
// The whole map, replacing the file; false when it cannot be written (the file is then left as it was, and `why`
// says why).
bool SavePresetFile(const std::filesystem::path& path, const IepePresetMap& presets, std::string* why = nullptr);
// True when the file holds something that reads as no presets although it is not blank: a damaged file, or one
// that is not a preset file.
bool PresetFileUnreadable(const std::filesystem::path& path);

// "%f" with a decimal point.
std::string SensitivityText(float value);
// The leading number of a text ("10.5", also "10,5" as older files wrote it under a comma locale); 0 when none.
float ParseSensitivity(const std::string& text);
} // namespace pellum::config
