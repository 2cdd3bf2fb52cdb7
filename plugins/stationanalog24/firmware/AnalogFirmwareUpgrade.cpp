/*
 * Upgrades the analog base station's firmware from a package or a raw hex file and reports its
 * progress to the dialog through the view. Opening probes the base station first, because the
 * model number read there decides which package entry LoadPackage accepts. The accepted firmware's
 * path is what Write imports into m_memoryFiles before it sends anything. Write then uses the port
 * in two phases: the base station's own EEPROM commands set the boot-loader flag, and once that
 * connection is closed a CommBootPort carries the boot loader's traffic.
 */
#include "firmware/AnalogFirmwareUpgrade.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <pugixml.hpp>

#include "BaseEepromMap.h"
#include "StationHost.h"
#include "AnalogDispatch.h"
#include "config/AnalogConfiguration.h"
#include "firmware/CBaseFirmwareUpgrade.h"
#include "firmware/BootPort.h"
#include "firmware/ClassicBootloader.h"
#include "firmware/MemoryFiles.h"
#include "model/CBasestation.h"
#include "model/Pause.h"
#include "services/IProgress.h"
#include "services/PromptService.h"
#include "settings/RegistryAccess.h"
#include "strings/Format.h"
#include "strings/HexText.h"
#include "tables/NodeModelTables.h"
#include "version/SVersionNumber.h"

using namespace std::chrono_literals;
using halvane::station::ClassicBootloader;
using halvane::station::CommBootPort;

namespace halvane::analog
{
namespace
{
constexpr int kBootReadTimeoutMs = 1000;
// The code for a read that got the wrong number of bytes. enterBootloader accepts it, because a
// base station that restarts can cut its echo short.
constexpr int kRestartWhileReading = 521;

// A step of the write: its text, the bar, the window kept alive; Cancel is refused from "prohibited" on.
void step(IProgress& progress, const std::string& text)
{
    // The wording itself is the switch: a step reworded without this exact sentence would leave
    // Cancel enabled. Nothing in the write enables it again afterwards.
    if (text.find("Cancel prohibited at this point.") != std::string::npos)
        progress.EnableCancel(false);
    progress.SetText(text);
    progress.StepIt();
    progress.PeekAndPump();
}
} // namespace

// Takes the first entry that is for a base station, has this model number and has a version of
// major 1 or more. Entries passed over only leave a note, and the error is chosen from those notes
// once the list runs out.
AnalogPackageMatch ParseDescription(const std::string& description, std::int32_t modelNumber)
{
    AnalogPackageMatch match;
    pugi::xml_document doc;
    pugi::xml_node root;
    // A text that does not parse leaves root empty: the loop then runs zero times and the error
    // keeps only its general first sentence.
    if (doc.load_string(description.c_str()))
        root = doc.child("FirmwareUpdates");
    bool forNode = false, badVersion = false, tooLow = false;
    std::optional<long> otherModel;
    for (pugi::xml_node firmware : root.children("Firmware"))
    {
        if (std::string(firmware.attribute("Type").value()) != "Basestation")
        {
            forNode = true;
            continue;
        }
        // A missing or non-numeric Model reads as 0.
        const long model = std::strtol(firmware.attribute("Model").value(), nullptr, 10);
        if (model != modelNumber)
        {
            // Only the last other model is kept, so a package for several models names just one of
            // them.
            otherModel = model;
            continue;
        }
        SVersionNumber version;
        if (!SVersionNumber::Parse(firmware.attribute("Version").value(), &version))
        {
            badVersion = true;
            continue;
        }
        if (version.major < 1)
        {
            tooLow = true;
            continue;
        }
        match.matched = true;
        match.versionText = "Version: " + version.Format();
        match.firmwareEntry = firmware.attribute("File").value();
        match.changelogEntry = firmware.attribute("Changelog").value();
        return match;
    }
    match.error = "The selected package does not contain compatible firmware.\r\n";
    // The reasons run from the nearest miss to the farthest: the right model with a low version,
    // the right model with an unreadable version, another model, and last a node's firmware.
    if (tooLow)
        match.error += "The firmware version must be greater than 1.0";
    else if (badVersion)
        match.error += "The package does not contain a valid firmware version.";
    else if (otherModel)
    {
        // The range is checked before the cast, which would otherwise turn 65537 into 1 and name
        // the wrong model. A number without a known type is printed with at least four digits, 42
        // as 0042.
        const NodeModelType type = *otherModel >= 0 && *otherModel <= 0xFFFF
                                       ? FindModelTypeByLegacyNumber(static_cast<std::uint16_t>(*otherModel))
                                       : 0;
        match.error += type != 0 ? Format("The firmware is for a %s.", GetModelName(type, false, false).c_str())
                                 : Format("The firmware is for a node with model number: %04ld.", *otherModel);
    }
    else if (forNode)
        match.error += "The firmware is for a node, not a basestation.";
    return match;
}

AnalogFirmwareUpgrade::AnalogFirmwareUpgrade(CBasestation* base, IFirmwareUpgradeView& view, PackageFactory packages)
    : m_base(base), m_view(view), m_packages(std::move(packages))
{
}

AnalogFirmwareUpgrade::~AnalogFirmwareUpgrade()
{
    // The temporary hex stays in place after a write and is removed here, so another Write in the
    // same dialog can still use it.
    deleteTemporaryHex();
}

void AnalogFirmwareUpgrade::deleteTemporaryHex()
{
    halvane::station::RemoveTemporaryHex(m_temporaryHex);
}

void AnalogFirmwareUpgrade::Probe()
{
    // Both results are reset first, so a base station that does not answer leaves no value from an
    // earlier probe.
    m_modelNumber = -1;
    m_view.SetDeviceVersionText("Unknown");
    if (m_base->OpenPort() == 0 && m_base->Verify(nullptr, 4) == 0)
    {
        std::uint16_t v = 0;
        QWidget* window = m_view.Window();
        if (halvane::station::ReadBaseEepromRetrying(m_base, BASE_EE_MODEL_NUMBER, &v, {21, false, false}, window))
            m_modelNumber = v;
        // The high byte is the major number and the low byte the minor: 0x0105 gives 1 and 5. The
        // two words are read independently, so an unreadable model number does not hold back the
        // version.
        if (halvane::station::ReadBaseEepromRetrying(m_base, BASE_EE_FIRMWARE_VERSION, &v, {21, false, false}, window))
            m_view.SetDeviceVersionText(SVersionNumber(v >> 8, v & 0xFF).Format());
    }
    m_base->ClosePort();
}

bool AnalogFirmwareUpgrade::Open()
{
    // The probe has to come first: LoadPackage compares against the model number it stores, and
    // with -1 still there a fitting package would be refused.
    Probe();
    LoadRememberedPackage();
    return true;
}

void AnalogFirmwareUpgrade::LoadRememberedPackage()
{
    std::string path;
    ReadRegistryString(HKEY_CURRENT_USER, halvane::station::kFirmwareSettingsKey, kAnalogFirmwareValue, path);
    LoadPackage(path, false);
}

void AnalogFirmwareUpgrade::LoadPackage(const std::string& path, bool rawHexAllowed)
{
    m_packagePath = path;
    // Cleared before any check, so a return with an error leaves no firmware from the previous
    // choice to write. m_packagePath keeps the new path even when the package is refused.
    m_firmwarePath.clear();
    m_changelog.clear();
    m_view.EnableWrite(false);
    m_view.ShowChangelog(false);
    m_view.SetPackageVersionText("Version: unknown");
    if (rawHexAllowed && EndsWithHexExtension(path))
    {
        // A raw hex file has no description, so neither a model nor a version is compared here.
        m_firmwarePath = path;
        m_view.EnableWrite(true);
        statusError("Raw hex firmware file selected.");
        return;
    }
    if (path.empty())
    {
        status("Select a firmware package.");
        return;
    }
    std::unique_ptr<halvane::station::IFirmwarePackage> package = m_packages ? m_packages() : nullptr;
    std::string description, error;
    if (!halvane::station::ReadPackageDescription(
            package.get(), path,
            {"The specified file is invalid.",
             "The selected Firmware package is invalid\r\nThe file did not contain a firmware descriptor."},
            description, error))
    {
        statusError(error);
        return;
    }
    const AnalogPackageMatch match = ParseDescription(description, m_modelNumber);
    if (!match.matched)
    {
        statusError(match.error);
        return;
    }
    m_view.SetPackageVersionText(match.versionText);
    halvane::station::ExtractPackageFirmware(*package, match.firmwareEntry, match.changelogEntry, m_view,
                                             m_temporaryHex, m_firmwarePath, m_changelog);
}

// Sets the boot-loader flag, restarts the base station if asked and gives the port back. Failures
// go through fail, which closes the port before it shows the reason.
int AnalogFirmwareUpgrade::enterBootloader(const UpgradeSteps& steps, IProgress& progress)
{
    auto fail = [&](const char* text)
    {
        m_base->ClosePort();
        statusError(text);
        return -1;
    };
    if ((m_base->OpenPort() & 0xFFFF) != 0)
        return fail("Failed to open com port.");
    if (WriteBasestationEepromVerified(m_base, BASE_EE_BOOTLOADER_MODE, 0xFFFF, &progress) != 0)
        return fail("Failed to set bootloader flag.");
    // The flag must be stored before this restart. The restart word is not read back as the flag
    // is, since the base station may be gone before it can answer.
    if (steps.cyclePower)
    {
        const int code = m_base->WriteEeprom(BASE_EE_CYCLE_POWER, 1, 1) & 0xFFFF;
        if (code != 0 && code != kRestartWhileReading)
            return fail("Failed to reboot basestation.\r\nCommunications with the base station may be unsuccessful.");
    }
    // Write opens the same base station again through CommBootPort, so this connection has to be
    // gone first.
    if ((m_base->ClosePort() & 0xFFFF) != 0)
        return fail("Failed to open com port.");
    status("Successfully entered bootloader mode.");
    return 0;
}

WriteOutcome AnalogFirmwareUpgrade::writeThroughBootloader(const UpgradeSteps& steps, IProgress& progress,
                                                           halvane::station::IBootPort& port)
{
    ClassicBootloader boot(port);
    if (steps.verifyDevice)
    {
        step(progress, "Attempting to verify the base station");
        std::string error;
        // A cancel is tested first, and the device is then not asked at all: error stays empty, no
        // status is shown and the outcome is still DeviceRejected.
        if (progress.Cancelled() || boot.VerifyDevice(&error) != 0)
        {
            if (!error.empty())
                statusError(error);
            return WriteOutcome::DeviceRejected;
        }
    }
    // The texts of the memory write go through step as well, so one that prohibits Cancel takes
    // effect here too.
    switch (halvane::station::WriteClassicMemory(boot, *m_memoryFiles, steps, progress, m_view,
                                                 [&progress](const std::string& text, bool) { step(progress, text); }))
    {
    case halvane::station::ClassicWriteResult::EraseFailed:
        return WriteOutcome::EraseFailed;
    case halvane::station::ClassicWriteResult::WriteFailed:
        return WriteOutcome::WriteFailed;
    case halvane::station::ClassicWriteResult::Written:
        break;
    }
    return WriteOutcome::Written;
}

WriteOutcome AnalogFirmwareUpgrade::Write(const UpgradeSteps& steps)
{
    if (const std::string unusable = halvane::station::HexFileUnusable(m_firmwarePath); !unusable.empty())
    {
        Prompt(m_view.Window(), unusable, "Error", PromptButtons::Ok, PromptIcon::Warning);
        return WriteOutcome::NotStarted;
    }
    m_memoryFiles = std::make_unique<halvane::station::MemoryFiles>();
    // Imported before anything is sent, so an unusable file is found while the base station is
    // still untouched.
    if (m_memoryFiles->Import(m_firmwarePath) < 1)
    {
        statusError("Firmware import failed.\r\nPlease verify that you are using the correct file.");
        return WriteOutcome::NotStarted;
    }
    status("Successfully imported firmware.\r\nWriting firmware to basestation...");
    // Remembered only once the import has worked; LoadRememberedPackage picks this path up when
    // the dialog next opens.
    WriteRegistryString(HKEY_CURRENT_USER, halvane::station::kFirmwareSettingsKey, kAnalogFirmwareValue, m_packagePath);

    std::unique_ptr<IProgress> progress = halvane::station::ShowFlashingProgress(m_base, 10);
    step(*progress, "Entering bootloader mode");
    // The last point where a cancel leaves the base station as it was: enterBootloader, which
    // comes next, sets the flag.
    if (progress->Cancelled())
        return WriteOutcome::NotStarted;
    if (steps.enterBootloader && enterBootloader(steps, *progress) != 0)
        return WriteOutcome::BootloaderFailed;
    step(*progress, "Waiting for base station to complete state change.  Cancel prohibited at this point.");
    // Gives a restarted base station time to come up before the port is opened again.
    ModelPause(1000ms);
    step(*progress, "Opening connection.  Cancel prohibited at this point.");
    CommBootPort port(m_base);
    if (port.Open(m_base->m_baudRate, kBootReadTimeoutMs) != 0)
    {
        statusError("Com Port failed to open.\r\nCommunications with the base station may be unsuccessful.");
        port.Close();
        return WriteOutcome::BootloaderFailed;
    }
    const WriteOutcome outcome = writeThroughBootloader(steps, *progress, port);
    step(*progress, "Closing connection.  Cancel prohibited at this point.");
    port.Close();
    progress->Hide();
    // After DeviceRejected no erase or write was tried, so no power cycle is asked for.
    if (outcome != WriteOutcome::DeviceRejected)
        Prompt(m_view.Window(), "You must manually cycle the power on your basestation\nto complete the upgrade.",
               "Notice", PromptButtons::Ok, PromptIcon::Information);
    return outcome;
}
int RunFirmwareUpgrade(CBasestation* base)
{
    // The logic keeps a reference to the view, so a factory builds it once the view exists. The 0
    // returned below says nothing about how the upgrade went.
    auto dialog = std::make_unique<CBaseFirmwareUpgrade>(
        base, nullptr,
        [base](IFirmwareUpgradeView& view) { return std::make_unique<AnalogFirmwareUpgrade>(base, view); });
    if (dialog->Initialize())
        dialog->exec();
    return 0;
}
} // namespace halvane::analog
