#pragma once
// What the firmware-upgrade dialog does, without its widgets: the probe of the base station when it opens, the
// package chosen and matched, and the write through the boot loader its model carries.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "firmware/FirmwareImage.h"
#include "firmware/FirmwarePackage.h"
#include "version/SVersionNumber.h"

class CBasestation;
class QWidget;

namespace halvane
{
class IProgress;
}

namespace halvane::station
{
class ClassicBootloader;
class MemoryFiles;
class IBootPort;
class CommBootPort;

class IFirmwareUpgradeView
{
  public:
    virtual ~IFirmwareUpgradeView() = default;
    virtual void SetStatus(const std::string& text, bool error) = 0;
    virtual void SetPackageVersionText(const std::string& text) = 0;
    virtual void SetDeviceVersionText(const std::string& text) = 0;
    virtual void EnableWrite(bool enable) = 0;
    virtual void ShowChangelog(bool show) = 0;
    virtual QWidget* Window() = 0;
};

struct UpgradeSteps
{
    bool enterBootloader = true;
    bool cyclePower = true;
    bool verifyDevice = false;
    bool erase = true;
    bool eraseFlash = true;
    bool write = true;
    bool writeFlash = true;
    bool writeEeprom = false;
    bool run = true;
};

enum class UpgradePhase
{
    Idle,
    Importing,
    EnteringBootloader,
    OpeningBootloader,
    VerifyingDevice,
    VerifyingBootloader,
    Erasing,
    Writing,
    Running,
    Closing,
    Done,
};

// What the firmware-upgrade dialog asks of the upgrade of its base station's family.
class IBaseFirmwareLogic
{
  public:
    virtual ~IBaseFirmwareLogic() = default;
    // The probe and the remembered package; false when the dialog must not be shown.
    virtual bool Open() = 0;
    // rawHexHeld: F2 was held when the file was chosen.
    virtual void Choose(const std::string& path, bool rawHexHeld) = 0;
    virtual void Start(const UpgradeSteps& steps) = 0;
    virtual const std::string& ChosenPath() const = 0;
    virtual const std::string& ChangelogText() const = 0;
};

class BaseFirmwareUpgrade
{
  public:
    using PackageFactory = std::function<std::unique_ptr<IFirmwarePackage>()>;

    BaseFirmwareUpgrade(CBasestation* base, IFirmwareUpgradeView& view, PackageFactory packages = MakeFirmwarePackage);
    ~BaseFirmwareUpgrade();
    BaseFirmwareUpgrade(const BaseFirmwareUpgrade&) = delete;
    BaseFirmwareUpgrade& operator=(const BaseFirmwareUpgrade&) = delete;

    // Reads model, versions and microcontroller. False when the dialog must close (the user was told).
    bool Probe();
    // The remembered package path, loaded.
    void LoadRememberedPackage();
    void LoadPackage(const std::string& path);
    void Write(const UpgradeSteps& steps);

    const std::string& PackagePath() const { return m_packagePath; }
    const std::string& Changelog() const { return m_changelog; }
    bool PageProtocol() const { return m_pageProtocol; }
    std::int32_t ModelNumber() const { return m_modelNumber; }
    SVersionNumber DeviceVersion() const { return m_deviceVersion; }
    SVersionNumber PackageVersion() const { return m_packageVersion; }
    const DeviceGeometry& Geometry() const { return m_geometry; }
    std::uint16_t ArchitectureVersion() const { return m_archVersion; }
    std::filesystem::path TemporaryHexPath() const { return m_tempHexPath; }
    UpgradePhase Phase() const { return m_phase; }

  private:
    // The write's phases, in their order; each that returns false has ended the write and said why.
    enum class PageWrite
    {
        Written,
        Failed,    // the base station is closed and told about as after a write
        Abandoned, // the boot loader did not answer: nothing more is done
    };
    bool importImage();
    bool enterBootloader(const UpgradeSteps& steps, IProgress& progress);
    bool openBootloader(const UpgradeSteps& steps, IProgress& progress, CommBootPort& port);
    PageWrite writePages(const UpgradeSteps& steps, IProgress& progress, IBootPort& port);
    void closeAndReport(IProgress& progress, CommBootPort& port, bool written);

    bool readWithPrompt(int address, std::uint16_t* value);
    void deleteTemporaryHex();
    void status(const std::string& text) { m_view.SetStatus(text, false); }
    void statusError(const std::string& text) { m_view.SetStatus(text, true); }

    DeviceGeometry m_geometry;
    CBasestation* m_base;
    IFirmwareUpgradeView& m_view;
    PackageFactory m_packages;
    std::string m_packagePath;
    bool m_rawHex = false;
    std::int32_t m_modelNumber = -1;
    bool m_pageProtocol = false;
    SVersionNumber m_packageVersion;
    SVersionNumber m_deviceVersion;
    std::uint16_t m_archVersion = 0;
    std::string m_changelog;
    std::filesystem::path m_tempHexPath;
    std::filesystem::path m_hexPath;
    FirmwareImage m_image;
    std::unique_ptr<MemoryFiles> m_memoryFiles;
    UpgradePhase m_phase = UpgradePhase::Idle;
};

// What the classic boot loader's erase and writes came to.
enum class ClassicWriteResult
{
    Written,
    EraseFailed, // the writes after it may have failed too
    WriteFailed, // a write failed or did not verify
};
// The classic boot loader's erase, writes and run, each as checked, each result on the status line. A failed step
// is reported and the next one still runs: the user sees every result and powers the base station up whatever
// happened. `show` puts a step's text on the progress window, stepping its bar when `stepsBar` is set.
ClassicWriteResult WriteClassicMemory(ClassicBootloader& boot, const MemoryFiles& files, const UpgradeSteps& steps,
                                      IProgress& progress, IFirmwareUpgradeView& view,
                                      const std::function<void(const std::string& text, bool stepsBar)>& show);

// The package's firmware in a new file of the temporary folder (named HEX...); false with the reason for the user.
bool WriteTemporaryHex(const std::string& bytes, std::filesystem::path* path, std::string* error);
// Removes the temporary file, when there is one, and forgets it.
void RemoveTemporaryHex(std::filesystem::path& path);
// The firmware entry of a matched package in a new temporary file (which replaces `temporaryHex`), then taken as
// the firmware to write, and the changelog shown when the package has one. False with the reason in the status.
bool ExtractPackageFirmware(IFirmwarePackage& package, const std::string& firmwareEntry,
                            const std::string& changelogEntry, IFirmwareUpgradeView& view,
                            std::filesystem::path& temporaryHex, std::filesystem::path& firmware,
                            std::string& changelog);
// The modal window a write runs under, `steps` long, already shown.
std::unique_ptr<IProgress> ShowFlashingProgress(CBasestation* base, int steps);

inline constexpr char kFirmwareSettingsKey[] = "Software\\Tessivo\\Pravex\\Firmware";
inline constexpr char kBaseFirmwareValue[] = "BaseUSB_24";
} // namespace halvane::station
