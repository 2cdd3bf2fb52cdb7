/*
 * Turns the shared libraries of a folder into registry entries. LoadAllPlugins picks the host
 * record and registry, LoadPluginFolder collects and sorts the files, and LoadPluginFileWithResult
 * opens each one, calls its entry and files the descriptor it gets back. A file that fails is
 * reported and the run goes on with the next. A stored plug-in's library stays open, since its
 * descriptor and strings lie inside it.
 */
#include "plugin/PluginLoader.h"

#include "plugin/PluginHost.h"
#include "util/Paths.h"

#include <dlfcn.h>

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

namespace halvane
{

StartupSplash::~StartupSplash() = default;

namespace
{
std::string lastDlError()
{
    // dlerror clears its message as it hands it out, so it is called once and the text copied at
    // once.
    const char* text = dlerror();
    return text ? text : "unknown loader error";
}

PluginLoadResult fail(SPluginHost* host, const std::string& path, PluginLoadOutcome outcome, std::string reason)
{
    // A failure line (level 0, error kind); during start-up no log window
    // exists yet, so the program's callback drops it and the splash line stays.
    if (host && host->log)
        host->log(0, LOG_KIND_ERROR, "Plugin " + path + " not loaded: " + reason);
    return {outcome, std::move(reason)};
}

bool isPluginName(const std::filesystem::path& entry)
{
    // The extension starts at the last dot: "wizard.so" passes, while "wizard.so.1" has the
    // extension ".1" and is left out.
    return entry.extension() == ".so" && entry.stem() != "";
}
} // namespace

PluginLoadResult LoadPluginFileWithResult(PluginRegistry* registry, SPluginHost* host, const std::string& path)
{
    if (!registry)
        return fail(host, path, PluginLoadOutcome::NotALibrary, "no plug-in registry to file it in");
    // dlopen of a fifo or a device would block start-up or read from it.
    std::error_code ec;
    // Follows symbolic links, so a link to a library passes; a missing file gives false through ec
    // instead of an exception.
    if (!std::filesystem::is_regular_file(path, ec))
        return fail(host, path, PluginLoadOutcome::NotALibrary, "not a regular file");

    dlerror();
    // RTLD_NOW: a library with an unresolved symbol fails here, not in a later call.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module)
        return fail(host, path, PluginLoadOutcome::NotALibrary, lastDlError());

    // Drops any older message, so the text read after a failed dlsym belongs to that call.
    dlerror();
    auto entry = reinterpret_cast<VexaLoadPluginFn>(dlsym(module, VEXA_LOAD_PLUGIN_NAME));
    if (!entry)
    {
        // Copied before dlclose, which may replace the loader's message.
        std::string reason = lastDlError();
        dlclose(module);
        return fail(host, path, PluginLoadOutcome::NoEntry, reason);
    }

    // From here on the library has run code of its own, so it stays loaded.
    PXChPlugin* descriptor = nullptr;
    bool accepted = false;
    try
    {
        accepted = entry(&descriptor, host);
    }
    catch (...)
    {
        return fail(host, path, PluginLoadOutcome::EntryRefused, "the entry threw an exception");
    }
    if (!accepted)
        return fail(host, path, PluginLoadOutcome::EntryRefused, "the entry returned false");
    if (!descriptor || !descriptor->name || !descriptor->category)
        return fail(host, path, PluginLoadOutcome::BadDescriptor, "the entry gave no name or category");

    // Looked up first because AddPluginInterface replaces a record of the same name, which would
    // hide the plug-ins already filed in it.
    _VEXAInterface* record = registry->FindCategory(descriptor->category);
    if (!record)
        record = AddPluginInterface(registry, descriptor->category, 0);
    if (record->plugins.contains(descriptor->name))
        return fail(host, path, PluginLoadOutcome::NameTaken,
                    std::string("the name \"") + descriptor->name + "\" of category \"" + descriptor->category +
                        "\" is taken");

    // Both maps use the plug-in name as key, so the handle can be found from the name of its
    // descriptor.
    record->plugins.emplace(descriptor->name, descriptor);
    record->modules.emplace(descriptor->name, module);
    return {PluginLoadOutcome::Stored, {}};
}

void LoadPluginFolder(StartupSplash* splash, PluginRegistry* registry, SPluginHost* host,
                      const std::filesystem::path& folder, std::chrono::milliseconds pauseBetweenFiles)
{
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    // An error ends the loop without an exception: a missing folder gives no files, and a failure
    // midway keeps those already collected.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    {
        std::error_code statError;
        // If the status cannot be read, is_directory gives false, so an entry such as a dangling
        // link stays in the list and is reported as failed by the loader.
        if (it->is_directory(statError) || !isPluginName(it->path().filename()))
            continue;
        files.push_back(it->path());
    }
    // Byte order of the names, whatever order the file system lists them in.
    std::sort(files.begin(), files.end(),
              [](const auto& a, const auto& b) { return a.filename().native() < b.filename().native(); });

    for (const std::filesystem::path& file : files)
    {
        bool stored = LoadPluginFileWithResult(registry, host, file.native()).outcome == PluginLoadOutcome::Stored;
        if (splash)
            splash->SetDescription(kLoadingPluginsTitle,
                                   (stored ? "Successfully loaded " : "Failed to load ") + file.stem().native());
        // Gives the splash a moment to show each line.
        if (pauseBetweenFiles.count() > 0)
            std::this_thread::sleep_for(pauseBetweenFiles);
    }
}

std::filesystem::path pluginFolder()
{
    return pluginDir();
}

} // namespace halvane

bool LoadAllPlugins(halvane::StartupSplash* splash)
{
    SPluginHost* host = ThePluginHost();
    PluginRegistry* registry = host->registry ? host->registry : CreatePluginRegistry();
    // The pause follows each file, so 20 plug-ins add about one second to start-up.
    halvane::LoadPluginFolder(splash, registry, host, halvane::pluginFolder(), std::chrono::milliseconds(50));
    // True even when files failed; those show only in the splash and log lines.
    return true;
}

bool LoadPluginFile(PluginRegistry* registry, SPluginHost* host, std::string path)
{
    return halvane::LoadPluginFileWithResult(registry, host, path).outcome == halvane::PluginLoadOutcome::Stored;
}

_VEXAInterface* AddPluginInterface(PluginRegistry* registry, std::string category, int reserved)
{
    auto* record = new _VEXAInterface;
    record->category = std::move(category);
    record->reserved = reserved;
    // The category must be set by now, as StoreCategory takes its key from the record.
    registry->StoreCategory(record);
    return record;
}
