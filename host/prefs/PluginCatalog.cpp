/*
 * Loads each file of a folder as a shared library, calls its entry point for a descriptor and
 * copies the fields out. ScanPluginFolder gathers and sorts the paths, then hands them to
 * ReadPluginDetails, which returns nothing for a file that fails a step, so the scan goes on with
 * the next. The copying must happen while the library is loaded, since the descriptor's strings
 * may live in it.
 */
#include "prefs/PluginCatalog.h"

#include "plugin/PluginInterface.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <system_error>

namespace halvane
{

namespace
{
std::string copied(const char* text)
{
    // A null field becomes an empty string; building a std::string from null is undefined.
    return text ? text : "";
}

// Closes the library on every path out, after its strings were copied.
struct LibraryHandle
{
    void* module = nullptr;
    ~LibraryHandle()
    {
        if (module)
            dlclose(module);
    }
};
} // namespace

std::optional<PluginDetails> ReadPluginDetails(const std::filesystem::path& file, SPluginHost* host)
{
    // dlopen of a fifo or a device would block or read from it.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec))
        return std::nullopt;
    LibraryHandle library;
    // A library that start-up loaded is only counted up and down again.
    library.module = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library.module)
        return std::nullopt;
    auto entry = reinterpret_cast<VexaLoadPluginFn>(dlsym(library.module, VEXA_LOAD_PLUGIN_NAME));
    if (!entry)
        return std::nullopt;
    PXChPlugin* descriptor = nullptr;
    // An exception from the plug-in's entry counts as a refusal.
    try
    {
        if (!entry(&descriptor, host) || !descriptor)
            return std::nullopt;
    }
    catch (...)
    {
        return std::nullopt;
    }
    PluginDetails details;
    details.path = file.string();
    details.name = copied(descriptor->name);
    details.category = copied(descriptor->category);
    details.versionMajor = descriptor->versionMajor;
    details.versionMinor = descriptor->versionMinor;
    details.description = copied(descriptor->description);
    details.author = copied(descriptor->author);
    details.company = copied(descriptor->company);
    details.homepage = copied(descriptor->homepage);
    return details;
}

std::vector<PluginDetails> ScanPluginFolder(const std::filesystem::path& folder, SPluginHost* host)
{
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec))
    {
        std::filesystem::create_directories(folder, ec);
        return {};
    }
    std::vector<std::filesystem::path> files;
    // An error while stepping ends the loop, and the files gathered so far are still listed.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    {
        std::error_code statError;
        if (!it->is_directory(statError))
            files.push_back(it->path());
    }
    // Directory iteration has no set order. The names compare by raw bytes, so "B.so" comes before
    // "a.so".
    std::sort(files.begin(), files.end(),
              [](const auto& a, const auto& b) { return a.filename().native() < b.filename().native(); });
    std::vector<PluginDetails> found;
    for (const auto& file : files)
        if (auto details = ReadPluginDetails(file, host))
            found.push_back(std::move(*details));
    return found;
}

std::string PluginVersionText(const PluginDetails& details)
{
    // Two ints of at most 11 characters each, the dot and the terminator need 24 bytes.
    char text[32];
    std::snprintf(text, sizeof text, "%i.%i", details.versionMajor, details.versionMinor);
    return text;
}

} // namespace halvane
