#pragma once
// The passwords that unlock protected firmware packages, tried in order. A setting, so a site can replace them:
// string values "1", "2", ... under the current user's key below; without value "1" the shipped list holds.
// The passwords are never logged nor shown.
#include <string>
#include <vector>

namespace halvane
{

inline constexpr char kFirmwarePasswordsKey[] = "Software\\Tessivo\\Pravex\\FirmwarePackagePasswords";

std::vector<std::string> FirmwarePackagePasswords();

class CZipPackage;
// Opens the package and, while it is protected, tries each password. False when the file is no package or no
// password unlocks it; `locked` tells the two apart.
bool OpenFirmwarePackage(CZipPackage& package, const std::string& path, bool& locked);

} // namespace halvane
