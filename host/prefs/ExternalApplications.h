#pragma once
// The user's external applications: one machine-wide key per application,
// named as the user named it, holding the program's path in "Location".
#include <string>
#include <vector>

namespace halvane
{

inline constexpr char kExternalAppsKey[] = "Software\\Tessivo\\VI";
inline constexpr int kFirstExternalAppCommand = 12001;
inline constexpr int kLastExternalAppCommand = 12999;

struct ExternalApplication
{
    std::string name;
    std::string location;
};

// The stored applications in the store's order. Keys without a readable
// "Location" are skipped; entries whose name or location cannot be a menu
// item and a program path are left out with a log line each.
std::vector<ExternalApplication> ReadExternalApplications();
// Every stored entry with a readable "Location", usable or not: the ones the
// user can remove.
std::vector<ExternalApplication> ReadStoredExternalApplications();

// Empty when `name` can be stored as one plain key; otherwise why not.
std::string ExternalAppNameError(const std::string& name);
// Empty when `location` is an absolute path to a program file; otherwise why not.
std::string ExternalAppLocationError(const std::string& location);

// Stores (or replaces) an entry; false with *error set when it is refused or the write failed.
bool AddExternalApplication(const std::string& name, const std::string& location, std::string* error = nullptr);
bool RemoveExternalApplication(const std::string& name);

} // namespace halvane
