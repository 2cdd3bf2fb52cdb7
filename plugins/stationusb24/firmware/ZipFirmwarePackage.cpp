// Firmware packages through the shared zip reader and the shared package passwords.
#include "firmware/FirmwarePackage.h"
#include "zip/CZipPackage.h"
#include "zip/FirmwarePackagePasswords.h"

namespace halvane::station
{
namespace
{
// Puts CZipPackage behind IFirmwarePackage by passing each call on unchanged; the archive object
// lives and dies with this one.
class ZipFirmwarePackage final : public IFirmwarePackage
{
  public:
    bool Open(const std::string& path) override { return m_zip.Open(path); }
    bool IsProtected() const override { return m_zip.IsProtected(); }
    // Keeps the interface's sense of the result: false means unlocked, so a loop over the
    // passwords ends on false.
    bool OpenWithPassword(const std::string& password) override { return m_zip.OpenWithPassword(password); }
    bool ExtractFile(const std::string& name, std::string& out) const override { return m_zip.ExtractFile(name, out); }

  private:
    CZipPackage m_zip;
};
} // namespace

// The caller owns the package, which has no file until Open is called.
std::unique_ptr<IFirmwarePackage> MakeFirmwarePackage()
{
    return std::make_unique<ZipFirmwarePackage>();
}

std::vector<std::string> PackagePasswords()
{
    return FirmwarePackagePasswords();
}
} // namespace halvane::station
