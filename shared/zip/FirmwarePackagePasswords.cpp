/*
 * Gathers the password list afresh for each package and reopens the archive with one after another
 * until it is no longer protected.
 */
#include "zip/FirmwarePackagePasswords.h"

#include "locale/NumberText.h"
#include "settings/RegistryAccess.h"
#include "zip/CZipPackage.h"

namespace halvane
{

std::vector<std::string> FirmwarePackagePasswords()
{
    std::vector<std::string> passwords;
    // The first value that cannot be read ends the list: with "1" and "3" set, only "1" is used.
    for (int i = 1;; ++i)
    {
        std::string password;
        if (!ReadRegistryString(HKEY_CURRENT_USER, kFirmwarePasswordsKey, toText(i), password))
            break;
        passwords.push_back(std::move(password));
    }
    if (passwords.empty())
        passwords = {"Qm4Rx2Bg0Ku0Pu9Ui6Yu0Lh5Sh0Iu6Sa4Sx2Tz1Yh9Wc9Rj5Nw1Mk2Mn9Lt6Dn9Ch4Qw2Tr2Vu9Sa0Kr4Sf9Ch2Fv6Zy9Dj4Er4"
                     "Fv4Cs9Jp3Ua7Yi5Wm1Zo0Ek8Bt2Xr",
                     "480397", "qomvtr"};
    return passwords;
}

bool OpenFirmwarePackage(CZipPackage& package, const std::string& path, bool& locked)
{
    locked = false;
    if (!package.Open(path))
        return false;
    for (const auto& password : FirmwarePackagePasswords())
    {
        // Asked here because OpenWithPassword returns true when the password did not fit.
        if (!package.IsProtected())
            break;
        package.OpenWithPassword(password);
    }
    locked = package.IsProtected();
    return !locked;
}

} // namespace halvane
