#pragma once
// The plug-in page's view of the plug-in folder: each library is loaded
// again, asked for its descriptor and let go, so the list shows what is in the
// folder now, whatever start-up loaded.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

struct SPluginHost;

namespace halvane
{

// A descriptor copied out of its library, which may be unloaded afterwards.
struct PluginDetails
{
    std::string path;
    std::string name;
    std::string category;
    int versionMajor = 0;
    int versionMinor = 0;
    std::string description;
    std::string author;
    std::string company;
    std::string homepage;
};

// Nothing when the file is not a regular file, not a library, has no entry,
// or its entry refuses or gives no descriptor.
std::optional<PluginDetails> ReadPluginDetails(const std::filesystem::path& file, SPluginHost* host);

// Every file of the folder that gives details, in name order. A folder that is
// missing is created (and lists nothing).
std::vector<PluginDetails> ScanPluginFolder(const std::filesystem::path& folder, SPluginHost* host);

// Major and minor as "%i.%i".
std::string PluginVersionText(const PluginDetails& details);

} // namespace halvane
