#pragma once
// The analog base station's firmware upgrade without its widgets: what is read when the dialog opens, the package
// chosen and matched to the base station's model, and the write through its PIC18 boot loader, whose steps all run
// as checked whatever the one before them came to.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "firmware/BaseFirmwareUpgrade.h"

class CBasestation;

namespace halvane::station
{
class IBootPort;
class MemoryFiles;
} // namespace halvane::station

namespace halvane::analog
{
using halvane::station::IFirmwareUpgradeView;
using halvane::station::UpgradeSteps;

inline constexpr char kAnalogFirmwareValue[] = "BaseAnalog_24";

// The firmware a package's description offers this model: its entries, or the reason (worded for the user) why
// none fits.
struct AnalogPackageMatch
{
    bool matched = false;
    std::string error;
    std::string versionText; // "Version: 1.05"
    std::string firmwareEntry;
    std::string changelogEntry;
};
AnalogPackageMatch ParseDescription(const std::string& description, std::int32_t modelNumber);

enum class WriteOutcome
{
    NotStarted,       // the file, the import or a cancel ended it before the boot loader
    BootloaderFailed, // the boot-loader flag, the restart or the connection failed
    DeviceRejected,
    // Each of the three below went through every step asked for; the user cycles the power.
    EraseFailed, // the erase failed (the writes after it may have failed too)
    WriteFailed, // a write failed or did not verify
    Written,     // erased, written and run as asked
};

class AnalogFirmwareUpgrade final : public halvane::station::IBaseFirmwareLogic
{
  public:
    using PackageFactory = halvane::station::BaseFirmwareUpgrade::PackageFactory;
    AnalogFirmwareUpgrade(CBasestation* base, IFirmwareUpgradeView& view,
                          PackageFactory packages = halvane::station::MakeFirmwarePackage);
    ~AnalogFirmwareUpgrade() override;
    AnalogFirmwareUpgrade(const AnalogFirmwareUpgrade&) = delete;
    AnalogFirmwareUpgrade& operator=(const AnalogFirmwareUpgrade&) = delete;

    // Model number and firmware version; the port is closed again in every case.
    void Probe();
    void LoadRememberedPackage();
    // rawHexAllowed: F2 was held while the file was chosen.
    void LoadPackage(const std::string& path, bool rawHexAllowed);
    WriteOutcome Write(const UpgradeSteps& steps);

    // The dialog's view of it.
    bool Open() override;
    void Choose(const std::string& path, bool rawHexHeld) override { LoadPackage(path, rawHexHeld); }
    void Start(const UpgradeSteps& steps) override { Write(steps); }
    const std::string& ChosenPath() const override { return m_packagePath; }
    const std::string& ChangelogText() const override { return m_changelog; }

    std::int32_t ModelNumber() const { return m_modelNumber; }
    const std::string& PackagePath() const { return m_packagePath; }
    const std::string& Changelog() const { return m_changelog; }
    const std::filesystem::path& FirmwarePath() const { return m_firmwarePath; }

  private:
    // 0, or -1 with its reason shown.
    int enterBootloader(const UpgradeSteps& steps, IProgress& progress);
    WriteOutcome writeThroughBootloader(const UpgradeSteps& steps, IProgress& progress,
                                        halvane::station::IBootPort& port);
    void deleteTemporaryHex();
    void status(const std::string& text) { m_view.SetStatus(text, false); }
    void statusError(const std::string& text) { m_view.SetStatus(text, true); }

    CBasestation* m_base;
    IFirmwareUpgradeView& m_view;
    PackageFactory m_packages;
    std::int32_t m_modelNumber = -1;
    std::string m_packagePath;
    std::string m_changelog;
    std::filesystem::path m_firmwarePath;
    std::filesystem::path m_temporaryHex;
    std::unique_ptr<halvane::station::MemoryFiles> m_memoryFiles;
};
} // namespace halvane::analog
