#pragma once
// config.xml: the device tree between runs. Writing builds the whole text first and replaces the file atomically,
// so a crash or a full disk leaves the previous profile whole. Reading gives plain records; the page decides what
// to create from them (and verifies every base station it restores).
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

class CBasestation;
class CNode;

namespace halvane
{
struct ProfileBasestation
{
    int port = 0;
    std::optional<int> baudRate; // present only when the rate was known
    std::string label;
    std::optional<std::string> pluginCategory;
    std::optional<std::string> pluginName;
    std::optional<int> model;
    std::optional<int> model6xxx;
    std::optional<int> modelClass;
    std::optional<unsigned> timeout;
    std::optional<int> eepromProtocol;
};

struct ProfileChannel
{
    int number = 0;
    std::string label;
    int equation = 0;
    int unit = 0;
    float slope = 1.0f;
    float offset = 0.0f;
};

struct ProfileNode
{
    int address = 0;
    std::uint32_t serialNumber = 0;
    int modelNumber = 0;
    int modelFamily = 0;
    int modelOption = 0xAAAA;
    int microcontroller = 0;
    int firmwareMajor = 0;
    int firmwareMinor = 0;
    int eepromProtocol = 0;
    std::string label;
    std::string pluginCategory;
    std::string pluginName;
    bool identified = false;
    std::optional<int> state;
    int txBasestation = 0;
    int rxBasestation = 0;
    // Graphing
    std::optional<std::string> graphTitle;
    std::optional<int> cachedData;
    std::optional<std::string> xLabel;
    std::optional<std::string> yLabel;
    std::optional<bool> autoScale;
    std::optional<int> displayMin;
    std::optional<int> displayMax;
    std::vector<ProfileChannel> channels;
    std::optional<int> thermoType;
    bool cache = false;
    std::optional<int> frequency;
    std::optional<int> rssi;
    std::optional<bool> flashLogging;
};

struct ProfileContents
{
    std::vector<ProfileBasestation> basestations;
    std::vector<ProfileNode> nodes;
};

inline constexpr char kProfileHeader[] = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n";

// The whole file, header line included.
std::string BuildProfileText(const std::vector<const CBasestation*>& basestations,
                             const std::vector<const CNode*>& nodes);
// Elements are looked up forward from the last one found, so they must stand in the writer's order. Empty when the
// text is not XML.
std::optional<ProfileContents> ParseProfileText(const std::string& text);

// Empty on success, else the reason; the old file is untouched on failure.
std::string WriteProfileFile(const std::filesystem::path& path, const std::string& text);
} // namespace halvane
