/*
 * Keeps a list of named programs in the machine registry, one subkey per name.
 * ReadStoredExternalApplications returns whatever can be read, and ReadExternalApplications
 * filters that through the same two checks that AddExternalApplication applies before writing. The
 * checks return an empty string for acceptable input and the reason otherwise, so callers test for
 * emptiness.
 */
#include "prefs/ExternalApplications.h"

#include "app/LogMessage.h"
#include "settings/RegistryAccess.h"
#include "strings/Format.h"


namespace halvane
{

namespace
{
constexpr std::size_t kBuffer = 1024; // names, key paths and values longer than this are not read

std::string keyOf(const std::string& name)
{
    // Built by appending: GCC 12 misreads the moved temporary of a chain of + as out of bounds.
    std::string key(kExternalAppsKey);
    key += '\\';
    key += name;
    return key;
}
} // namespace

std::string ExternalAppNameError(const std::string& name)
{
    if (name.find_first_not_of(" \t") == std::string::npos)
        return "The application needs a name.";
    // keyOf joins the name to the store's key with a backslash, so a name such as A\B would
    // address a key B under A instead of one entry.
    if (name.find('\\') != std::string::npos)
        return "An application name cannot contain a backslash.";
    if (HasControlCharacter(name))
        return "An application name cannot contain control characters.";
    // The longest accepted name is 1023 bytes, one less than the buffer the entries are read back
    // with.
    if (name.size() >= kBuffer)
        return "The application name is too long.";
    return {};
}

std::string ExternalAppLocationError(const std::string& location)
{
    if (location.empty())
        return "No program file is given.";
    if (HasControlCharacter(location) || location.size() >= kBuffer)
        return "The program path is not a usable path.";
    if (location.front() != '/')
        return "The program path is not absolute.";
    return {};
}

std::vector<ExternalApplication> ReadStoredExternalApplications()
{
    std::vector<ExternalApplication> apps;
    HKEY key = nullptr;
    if (OpenMachineRegistryKey(kExternalAppsKey, &key) != 0)
        return apps;
    for (unsigned index = 0;; ++index)
    {
        char name[kBuffer];
        // Set anew on each pass: it goes in as the buffer's capacity and comes back as the length
        // of the name.
        unsigned long size = kBuffer;
        const long result = EnumMachineRegistryKey(key, index, name, &size);
        // An overlong name costs only its own entry; the index still moves on to the next key.
        if (result == settings::kResultMoreData)
            continue;
        if (result != 0)
            break;
        ExternalApplication app{std::string(name, size), {}};
        if (!ReadRegistryString(HKEY_LOCAL_MACHINE, keyOf(app.name), "Location", app.location) ||
            app.location.size() >= kBuffer)
            continue;
        apps.push_back(std::move(app));
    }
    CloseMachineRegistryKey(key);
    return apps;
}

std::vector<ExternalApplication> ReadExternalApplications()
{
    std::vector<ExternalApplication> apps = ReadStoredExternalApplications();
    std::erase_if(apps,
                  [](const ExternalApplication& app)
                  {
                      std::string why = ExternalAppNameError(app.name);
                      if (why.empty())
                          why = ExternalAppLocationError(app.location);
                      if (why.empty())
                          return false;
                      LogMessage(0, LOG_KIND_ERROR, "External application \"" + app.name + "\" ignored: " + why);
                      return true;
                  });
    return apps;
}

bool AddExternalApplication(const std::string& name, const std::string& location, std::string* error)
{
    std::string why = ExternalAppNameError(name);
    if (why.empty())
        why = ExternalAppLocationError(location);
    // The write is tried only when both checks passed, so why holds the first failure. On success
    // it is empty, which also clears the caller's *error.
    if (why.empty() && !WriteRegistryString(HKEY_LOCAL_MACHINE, keyOf(name), "Location", location))
        why = "The application could not be stored.";
    if (error)
        *error = why;
    return why.empty();
}

bool RemoveExternalApplication(const std::string& name)
{
    // Any stored entry can go, also one the menu leaves out; but never the store's own key.
    if (name.empty() || name.find('\\') != std::string::npos)
        return false;
    return DeleteRegistryKey(HKEY_LOCAL_MACHINE, keyOf(name));
}

} // namespace halvane
