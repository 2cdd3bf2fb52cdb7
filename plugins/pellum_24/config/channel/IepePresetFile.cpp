/*
 * Presets are parsed from XML into a map keyed by upper-case title, and written back the same way.
 * LoadPresetFile and SavePresetFile both work on the whole map, so a save drops whatever the map
 * does not hold. A damaged file loads as an empty map with a result of true, so
 * PresetFileUnreadable is the check that tells it apart from an empty list before a save replaces
 * it. SensitivityText and ParseSensitivity carry the numbers between float and text.
 */
#include "config/channel/IepePresetFile.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <pugixml.hpp>

#include "model/XmlElementText.h"
#include "util/AtomicFile.h"

namespace pellum::config
{
std::string PresetKey(const std::string& title)
{
    std::string key = title;
    // The lambda takes unsigned char because toupper is undefined for negative values, which a
    // plain char can hold for bytes from 0x80.
    std::transform(key.begin(), key.end(), key.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return key;
}

std::filesystem::path IepePresetPath(const std::string& dataFolder)
{
    return std::filesystem::path(dataFolder) / "profiles" / "localhost" / "Jorvel config.xml";
}

std::string SensitivityText(float value)
{
    // Room for the longest finite float: a sign, 39 digits, the point and 6 decimals make 47
    // characters.
    char text[64];
    const auto r = std::to_chars(text, text + sizeof text, static_cast<double>(value), std::chars_format::fixed, 6);
    return std::string(text, r.ptr);
}

float ParseSensitivity(const std::string& text)
{
    std::string t = text;
    // For a text of blanks only the search gives npos, which erases everything and leads to 0
    // below.
    t.erase(0, t.find_first_not_of(" \t\r\n"));
    // A comma becomes the point only when there is no point: "10,5" reads as 10.5, while "1,000.5"
    // keeps its comma and reads as 1.
    if (t.find('.') == std::string::npos)
        if (const auto comma = t.find(','); comma != std::string::npos)
            t[comma] = '.';
    // from_chars accepts no leading plus sign.
    if (!t.empty() && t[0] == '+')
        t.erase(0, 1);
    double value = 0;
    const auto r = std::from_chars(t.data(), t.data() + t.size(), value);
    return r.ec == std::errc() ? static_cast<float>(value) : 0.0f;
}

bool LoadPresetFile(const std::filesystem::path& path, IepePresetMap* presets)
{
    std::string text;
    const halvane::FileRead file = halvane::readRegularFile(path, text, kMaxPresetFileBytes);
    if (file.outcome == halvane::FileRead::Outcome::Refused)
        return false;
    if (file.outcome == halvane::FileRead::Outcome::Missing)
    {
        // The error code is not looked at, since a folder that could not be made shows up as a
        // failure to open the file.
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);
        std::ofstream create(path, std::ios::binary);
        if (!create)
            return false;
    }
    IepePresetMap read;
    pugi::xml_document document;
    if (document.load_buffer(text.data(), text.size()))
    {
        const pugi::xml_node root = document.child("PresetConfigurations");
        for (pugi::xml_node preset = root.child("Preset"); preset; preset = preset.next_sibling("Preset"))
        {
            const pugi::xml_node title = preset.child("Title");
            if (!title)
                continue;
            // The search runs forward from the title, so an MvPerG placed before its Title is not
            // found and the preset is skipped.
            const pugi::xml_node value = title.next_sibling("MvPerG");
            if (!value)
                continue;
            SIepePreset entry{title.text().as_string(), ParseSensitivity(value.text().as_string())};
            // emplace does not overwrite: of two titles that differ only in case, the first in the
            // file is kept.
            read.emplace(PresetKey(entry.title), entry);
        }
    }
    *presets = std::move(read);
    return true;
}

bool PresetFileUnreadable(const std::filesystem::path& path)
{
    std::string text;
    const halvane::FileRead file = halvane::readRegularFile(path, text, kMaxPresetFileBytes);
    // A FIFO, a device or a huge file in its place holds no presets either, and is not to be replaced unseen.
    if (file.outcome == halvane::FileRead::Outcome::Refused)
        return true;
    // LoadPresetFile itself creates an empty file, so a missing or blank one does not count as
    // damaged.
    if (file.outcome == halvane::FileRead::Outcome::Missing || halvane::blankText(text))
        return false;
    pugi::xml_document document;
    return !document.load_buffer(text.data(), text.size()) || !document.child("PresetConfigurations");
}

bool SavePresetFile(const std::filesystem::path& path, const IepePresetMap& presets, std::string* why)
{
    pugi::xml_document document;
    pugi::xml_node root = document.append_child("PresetConfigurations");
    for (const auto& [key, preset] : presets)
    {
        pugi::xml_node node = root.append_child("Preset");
        node.append_child("Title").text().set(preset.title.c_str());
        node.append_child("MvPerG").text().set(SensitivityText(preset.sensitivity).c_str());
    }
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    // Through a temporary file, so that a write cut short leaves the presets the user had.
    const std::string failure = halvane::tryWriteFileAtomically(path, GetMarkupText(document));
    if (why)
        *why = failure;
    return failure.empty();
}
} // namespace pellum::config
