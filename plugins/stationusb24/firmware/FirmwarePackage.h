#pragma once
// Which firmware of a package fits a base station: the description's entries in document order, the first whose
// type, model, version and architecture all fit; and the reason, worded for the user, when none does.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "version/SVersionNumber.h"

namespace halvane::station
{
// A firmware package as a zip archive: opened, unlocked with the package passwords, entries read.
class IFirmwarePackage
{
  public:
    virtual ~IFirmwarePackage() = default;
    virtual bool Open(const std::string& path) = 0;
    virtual bool IsProtected() const = 0;
    // True while still protected.
    virtual bool OpenWithPassword(const std::string& password) = 0;
    virtual bool ExtractFile(const std::string& name, std::string& out) const = 0;
};

std::unique_ptr<IFirmwarePackage> MakeFirmwarePackage();
std::vector<std::string> PackagePasswords();

// The texts in which the two base-station forms differ when a package does not open.
struct PackageTexts
{
    const char* invalid;      // the file is no package
    const char* noDescriptor; // it holds no description.xml
};
// Opens the package (unlocking it with the package passwords) and reads its description; false with the reason
// for the user.
bool ReadPackageDescription(IFirmwarePackage* package, const std::string& path, const PackageTexts& texts,
                            std::string& description, std::string& error);

// The model index of a model number as a package or the base station gives it: legacy below 10001, else
// family * 10000 + option. 0: not a known base station.
int BasestationModelIndexOf(std::int32_t modelNumber);

struct PackageMatch
{
    bool matched = false;
    std::string error; // when not matched
    SVersionNumber version;
    std::string versionText;
    std::string firmwareEntry;
    std::string changelogEntry;
};

PackageMatch MatchBasestationFirmware(const std::string& description, std::int32_t deviceModelNumber,
                                      std::uint16_t architectureVersion);
} // namespace halvane::station
