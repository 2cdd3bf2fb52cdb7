/*
 * Probes a base station, loads the firmware chosen for it and writes that through its boot loader,
 * reporting through IFirmwareUpgradeView. Probe comes before LoadPackage, because the model number
 * and architecture version it reads decide whether a package fits; the model also picks the page
 * or the classic boot loader. LoadPackage leaves the file to write in m_hexPath, and Write takes
 * it through import, boot loader entry, port opening, writing and the closing report, with m_phase
 * marking the stage. Firmware taken from a package sits in a temporary file, deleted when another
 * replaces it or the object goes.
 */
#include "firmware/BaseFirmwareUpgrade.h"

#include <chrono>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <unistd.h>

#include "BaseEepromMap.h"
#include "strings/HexText.h"
#include "StationCommandIds.h"
#include "StationHost.h"
#include "firmware/BootPort.h"
#include "firmware/ClassicBootloader.h"
#include "firmware/MemoryFiles.h"
#include "firmware/PageBootloader.h"
#include "model/CBasestation.h"
#include "model/Pause.h"
#include "settings/RegistryAccess.h"
#include "services/IProgress.h"
#include "services/PromptService.h"

using namespace std::chrono_literals;

namespace halvane::station
{
namespace
{
// Used twice in a page write: to open the port, and as the base station's own rate while
// writePages runs.
constexpr int kPageBaud = 115200;
constexpr int kBootReadTimeoutMs = 1000;

// Values that count as not programmed. 0xFFFF is what erased EEPROM reads as; none of the three
// may be taken for a model or architecture number.
bool unset(std::uint16_t v)
{
    return v == 0 || v == 0xAAAA || v == 0xFFFF;
}

bool endsWithHex(const std::string& path)
{
    return EndsWithHexExtension(path);
}
} // namespace

// On failure *path is left untouched, so the caller does not end up holding the name of a file
// that is gone.
bool WriteTemporaryHex(const std::string& bytes, std::filesystem::path* path, std::string* error)
{
    // mkstemp replaces the last six X characters, so the prefix HEX stays, and it writes the final
    // name back into this string.
    std::string name = (std::filesystem::temp_directory_path() / "HEXXXXXXX").string();
    const int fd = ::mkstemp(name.data());
    if (fd < 0)
    {
        *error = std::string("The firmware could not be written to a temporary file: ") + std::strerror(errno);
        return false;
    }
    // A short write fails just like an error return: for 4096 bytes only a result of 4096 passes,
    // so a truncated image is not kept.
    const bool written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    ::close(fd);
    if (!written)
    {
        std::error_code ignored;
        std::filesystem::remove(name, ignored);
        *error = "The firmware could not be written to a temporary file.";
        return false;
    }
    *path = name;
    return true;
}

void RemoveTemporaryHex(std::filesystem::path& path)
{
    if (path.empty())
        return;
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    path.clear();
}

// The entry is read into memory first, so a package without it leaves the previous temporary file
// and firmware path as they were. Write is enabled only once `firmware` names the new file. A
// missing or empty changelog is not an error.
bool ExtractPackageFirmware(IFirmwarePackage& package, const std::string& firmwareEntry,
                            const std::string& changelogEntry, IFirmwareUpgradeView& view,
                            std::filesystem::path& temporaryHex, std::filesystem::path& firmware,
                            std::string& changelog)
{
    std::string bytes, error;
    if (!package.ExtractFile(firmwareEntry, bytes))
    {
        view.SetStatus(
            "The selected Firmware package is invalid\r\nThe file does not contain the expected firmware data.", true);
        return false;
    }
    RemoveTemporaryHex(temporaryHex);
    if (!WriteTemporaryHex(bytes, &temporaryHex, &error))
    {
        view.SetStatus(error, true);
        return false;
    }
    firmware = temporaryHex;
    view.EnableWrite(true);
    if (!changelogEntry.empty() && package.ExtractFile(changelogEntry, changelog) && !changelog.empty())
        view.ShowChangelog(true);
    return true;
}

// The caller owns the window and must keep it for as long as the write runs.
std::unique_ptr<IProgress> ShowFlashingProgress(CBasestation* base, int steps)
{
    ProgressOptions options;
    options.parent = Context().MainWindow();
    options.title = "Flashing base station " + std::to_string(base->GetComPort());
    options.smooth = true;
    std::unique_ptr<IProgress> progress = CreateProgress(options);
    progress->SetRange(0, steps, 1);
    progress->SetWindowSize(1, 390);
    progress->SetText(std::string("Initializing..."));
    progress->GoModal();
    return progress;
}

BaseFirmwareUpgrade::BaseFirmwareUpgrade(CBasestation* base, IFirmwareUpgradeView& view, PackageFactory packages)
    : m_base(base), m_view(view), m_packages(std::move(packages))
{
}

// Without this the last extracted firmware would stay behind in the temporary folder.
BaseFirmwareUpgrade::~BaseFirmwareUpgrade()
{
    deleteTemporaryHex();
}

void BaseFirmwareUpgrade::deleteTemporaryHex()
{
    RemoveTemporaryHex(m_tempHexPath);
}

bool BaseFirmwareUpgrade::readWithPrompt(int address, std::uint16_t* value)
{
    return ReadBaseEepromRetrying(m_base, address, value, {21, false, false}, m_view.Window());
}

// Failing to read the model or the firmware version is tolerated: the model stays -1, the version
// shows as Unknown. The architecture version and the microcontroller are required, since package
// matching and the image geometry rest on them, so a failed read of either returns false.
bool BaseFirmwareUpgrade::Probe()
{
    if (m_base->OpenPort() == 0 && m_base->Verify(nullptr, 4) == 0)
    {
        m_modelNumber = -1;
        std::uint16_t v46 = 0, v = 0;
        // There are two layouts. A programmed MODEL_NUMBER_6XXX is multiplied by 10000 and
        // MODEL_CLASS added: 6104 and 2 give 61040002. Otherwise MODEL_NUMBER is the whole number.
        // The largest value that passes unset(), 65534, gives about 655 million, which still fits
        // in 32 bits.
        if (readWithPrompt(MODEL_NUMBER_6XXX, &v46))
        {
            if (!unset(v46))
            {
                if (readWithPrompt(MODEL_CLASS, &v))
                    m_modelNumber = static_cast<std::int32_t>(v46) * 10000 + v;
            }
            else if (readWithPrompt(MODEL_NUMBER, &v))
                m_modelNumber = v;
        }
        // Indexes 1 to 4 use the classic boot loader. Index 0 falls under the page protocol here,
        // but importImage refuses to write to such a model.
        const int index = BasestationModelIndexOf(m_modelNumber);
        m_pageProtocol = index < 1 || index > 4;
        if (readWithPrompt(BASESTATION_EEPROM_FIRMWARE_VERSION, &v))
        {
            // The high byte comes first: 0x0205 becomes SVersionNumber(2, 5).
            m_deviceVersion = SVersionNumber(v >> 8, v & 0xFF);
            m_view.SetDeviceVersionText(m_deviceVersion.Format());
        }
        else
            m_view.SetDeviceVersionText("Unknown");
        // Closes the port itself, because returning its result skips the ClosePort at the end of
        // Probe.
        auto poorCommunication = [&]
        {
            Prompt(m_view.Window(), "Failed to communicate with the base station.", "Error: Poor Communication",
                   PromptButtons::Ok, PromptIcon::Error);
            m_base->ClosePort();
            return false;
        };
        if (!readWithPrompt(BASE_EE_FIRMWARE_ARCHITECTURE, &v))
            return poorCommunication();
        m_archVersion = unset(v) ? 0 : v;
        if (!readWithPrompt(BASE_EE_MICROCONTROLLER, &v))
            return poorCommunication();
        m_geometry = GeometryForMicrocontroller(v);
    }
    m_base->ClosePort();
    return true;
}

// The value is stored by importImage, so it names a file that once imported, not merely the last
// one browsed to.
void BaseFirmwareUpgrade::LoadRememberedPackage()
{
    std::string path;
    ReadRegistryString(HKEY_CURRENT_USER, kFirmwareSettingsKey, kBaseFirmwareValue, path);
    LoadPackage(path);
}

// Everything is first set back to "nothing loaded", so a return on an error below leaves Write
// disabled and the changelog hidden. m_packagePath keeps the path even when the file is refused.
void BaseFirmwareUpgrade::LoadPackage(const std::string& path)
{
    m_packagePath = path;
    m_view.EnableWrite(false);
    m_view.ShowChangelog(false);
    m_view.SetPackageVersionText("Version: unknown");
    m_rawHex = false;
    m_changelog.clear();
    if (endsWithHex(path))
    {
        // A raw hex file is used where it lies and has no descriptor, so no model check takes
        // place. The default SVersionNumber stands for "version not known"; closeAndReport tests
        // for it.
        m_rawHex = true;
        m_hexPath = path;
        m_packageVersion = SVersionNumber();
        m_view.EnableWrite(true);
        statusError("Raw hex firmware file selected.\r\nThis can corrupt your base station if used incorrectly.");
        return;
    }
    if (path.empty())
    {
        status("Select a firmware package.");
        return;
    }
    // Without a factory the package is null. The dereference further down therefore relies on
    // ReadPackageDescription failing for a null package.
    std::unique_ptr<IFirmwarePackage> package = m_packages ? m_packages() : nullptr;
    std::string description, error;
    if (!ReadPackageDescription(package.get(), path,
                                {"The selected file is invalid.",
                                 "The selected Firmware package is invalid\r\nThe file did not contain a frimware "
                                 "descriptor."},
                                description, error))
    {
        statusError(error);
        return;
    }
    // Both numbers come from Probe; before it has run they would still be -1 and 0.
    const PackageMatch match = MatchBasestationFirmware(description, m_modelNumber, m_archVersion);
    if (!match.matched)
    {
        statusError(match.error);
        return;
    }
    m_packageVersion = match.version;
    m_view.SetPackageVersionText("Version: " + match.versionText);
    // The result can be ignored: on failure the status line already gives the reason and Write is
    // still disabled.
    ExtractPackageFirmware(*package, match.firmwareEntry, match.changelogEntry, m_view, m_tempHexPath, m_hexPath,
                           m_changelog);
}

// Nothing here talks to the base station, so a false return leaves it as it was. The file is read
// again for each write, into m_image or into new MemoryFiles.
bool BaseFirmwareUpgrade::importImage()
{
    if (BasestationModelIndexOf(m_modelNumber) == 0)
    {
        Prompt(m_view.Window(),
               "Unknown base station type.\nPlease be sure the base station is initialized properly before performing "
               "a firmware upgrade.",
               "Error: Unknown base station model", PromptButtons::Ok, PromptIcon::Error);
        return false;
    }
    if (const std::string unusable = HexFileUnusable(m_hexPath); !unusable.empty())
    {
        Prompt(m_view.Window(), unusable, "Error", PromptButtons::Ok, PromptIcon::Warning);
        return false;
    }
    m_phase = UpgradePhase::Importing;
    int imported = 0;
    if (m_pageProtocol)
        imported = m_image.ImportFile(m_hexPath, m_geometry);
    else
    {
        m_memoryFiles = std::make_unique<MemoryFiles>();
        imported = m_memoryFiles->Import(m_hexPath);
    }
    // Zero is a failure too: a file that yields nothing must not lead to an erase.
    if (imported < 1)
    {
        m_phase = UpgradePhase::Idle;
        statusError("Firmware import failed.\r\nPlease verify that you are using the correct file.");
        return false;
    }
    status("Successfully imported firmware.\r\nWriting firmware to basestation...");
    // Stored only after the import has worked. It is the user's own choice of file, as m_hexPath
    // may name the temporary one, which will be deleted.
    WriteRegistryString(HKEY_CURRENT_USER, kFirmwareSettingsKey, kBaseFirmwareValue, m_packagePath);
    return true;
}

// Sets the boot loader flag over the normal connection, restarts the base station if asked, and
// closes the port so that CommBootPort can open it. With enterBootloader off, only the pause
// remains and cyclePower has no effect.
bool BaseFirmwareUpgrade::enterBootloader(const UpgradeSteps& steps, IProgress& progress)
{
    progress.SetText(std::string("Entering bootloader mode"));
    progress.PeekAndPump();
    // Cancel is honoured here, before this method has sent anything.
    if (progress.Cancelled())
    {
        m_phase = UpgradePhase::Idle;
        return false;
    }
    m_phase = UpgradePhase::EnteringBootloader;
    if (steps.enterBootloader)
    {
        // The first failure ends the chain, so the restart is requested only after the flag has
        // been written.
        const char* failure = nullptr;
        if (m_base->OpenPort() != 0)
            failure = "Failed to open com.";
        else if (WriteBasestationEepromVerified(m_base, BASE_EE_BOOTLOADER_FLAG, 0xFFFF, &progress) != 0)
            failure = "Failed to set bootloader flag.";
        else if (steps.cyclePower)
        {
            // Only the low 16 bits are judged, and 521 is accepted like 0: a result of 0x10209 is
            // cut to 0x0209, which is 521, and the upgrade goes on.
            const int code = m_base->WriteEeprom(BASESTATION_EEPROM_CYCLE_POWER, 1, 0) & 0xFFFF;
            if (code != 0 && code != 521)
                failure = "Failed to reboot basestation.\r\nCommunications with the base station may be unsuccessful.";
        }
        if (!failure && m_base->ClosePort() != 0)
            failure = "Failed to open com.";
        if (failure)
        {
            // The failure may have come before the ClosePort above was reached, so the port is
            // closed here as well.
            m_base->ClosePort();
            statusError(failure);
            m_phase = UpgradePhase::Idle;
            return false;
        }
        status("Successfully entered bootloader mode.");
    }
    progress.SetText(
        std::string("Waiting for base station to complete state change.  Cancel prohibited at this point."));
    progress.PeekAndPump();
    progress.EnableCancel(false);
    // The restart into the boot loader takes its moment on either family; opening the port again at once could
    // also drop the restart request from the line before the base station has taken it.
    ModelPause(m_pageProtocol ? 250ms : 1000ms);
    return true;
}

bool BaseFirmwareUpgrade::openBootloader(const UpgradeSteps& steps, IProgress& progress, CommBootPort& port)
{
    m_phase = UpgradePhase::OpeningBootloader;
    progress.SetText(std::string("Opening connection.  Cancel prohibited at this point."));
    progress.PeekAndPump();
    if (port.Open(m_pageProtocol ? kPageBaud : m_base->m_baudRate, kBootReadTimeoutMs) != 0)
    {
        statusError("Com Port failed to open.\r\nCommunications with the base station may be unsuccessful.");
        m_phase = UpgradePhase::Idle;
        return false;
    }
    if (steps.verifyDevice)
    {
        m_phase = UpgradePhase::VerifyingDevice;
        progress.SetText(std::string("Attempting to verify the base station"));
        progress.PeekAndPump();
        std::string error;
        ClassicBootloader classic(port);
        // A cancel leaves `error` empty, so the status line keeps its last text.
        if (progress.Cancelled() || classic.VerifyDevice(&error) != 0)
        {
            if (!error.empty())
                statusError(error);
            m_phase = UpgradePhase::Idle;
            return false;
        }
    }
    return true;
}

// Failed is also the result when write or writeFlash is off: no page is written, no error is
// shown, and closeAndReport then leaves out the success message. steps.run is not consulted here.
BaseFirmwareUpgrade::PageWrite BaseFirmwareUpgrade::writePages(const UpgradeSteps& steps, IProgress& progress,
                                                               IBootPort& port)
{
    // The boot loader talks at its own rate; the base station's rate is put back whatever the outcome.
    const int savedBaud = m_base->m_baudRate;
    m_base->m_baudRate = kPageBaud;
    m_phase = UpgradePhase::VerifyingBootloader;
    status("Verifying bootloader");
    PageBootloader boot(port);
    if (!boot.VerifyBootloader())
    {
        Prompt(m_view.Window(), "Failed to verify the bootloader.\nNo changes have been made to the base station.",
               "Upgrade Failed", PromptButtons::Ok, PromptIcon::Error);
        statusError("Failed to verify bootloader!");
        m_base->m_baudRate = savedBaud;
        m_phase = UpgradePhase::Idle;
        return PageWrite::Abandoned;
    }
    status("Successfully verified bootloader");
    PageWrite outcome = PageWrite::Failed;
    // The EEPROM choice depends on writeFlash as well: with only writeEeprom ticked, this block is
    // skipped.
    if (steps.write && steps.writeFlash)
    {
        m_phase = UpgradePhase::Writing;
        progress.SetText(std::string("Writing flash.  Cancel prohibited at this point."));
        progress.EnableCancel(false);
        progress.PeekAndPump();
        status("Writing firmware to the base station");
        PageWriteSteps page{steps.erase, steps.eraseFlash, steps.writeFlash, steps.writeEeprom};
        if (boot.WriteImagePages(m_image, page, &progress) == 1)
        {
            status("Successfully loaded firmware onto the base station");
            outcome = PageWrite::Written;
        }
        else
            statusError("Failed to load firmware onto the base station");
    }
    m_base->m_baudRate = savedBaud;
    return outcome;
}

// Runs after failed writes too. The boot loader's port must be closed first, because the base
// station opens its own connection again below, and the progress window is hidden before a prompt
// appears.
void BaseFirmwareUpgrade::closeAndReport(IProgress& progress, CommBootPort& port, bool written)
{
    m_phase = UpgradePhase::Closing;
    progress.SetText(std::string("Closing connection.  Cancel prohibited at this point."));
    progress.PeekAndPump();
    port.Close();
    progress.Hide();
    if (m_pageProtocol && written)
    {
        std::string message = "Successfully ";
        // Device 2.5 with package 2.6 reads as upgraded, 2.7 with 2.6 as downgraded, and equal
        // versions bring the warning. A default package version allows no comparison.
        if (m_packageVersion == SVersionNumber())
            message += "loaded firmware to the base station.";
        else if (m_deviceVersion < m_packageVersion)
            message += "upgraded the base station";
        else if (m_deviceVersion > m_packageVersion)
            message += "downgraded the base station";
        else
            message += "loaded firmware to the base station.\nWarning: FW version has not changed!";
        if (!m_rawHex && m_deviceVersion != m_packageVersion)
            message += " to firmware version " + m_packageVersion.Format();
        Prompt(m_view.Window(), message, "Upgrade Success", PromptButtons::Ok, PromptIcon::Information);
        // A second write in the same dialog is compared with what was just loaded. After a raw hex
        // file this is the default version, so the label keeps its old text.
        m_deviceVersion = m_packageVersion;
        if (m_deviceVersion > SVersionNumber())
            m_view.SetDeviceVersionText(m_deviceVersion.Format());
    }
    else if (!m_pageProtocol)
        Prompt(m_view.Window(), "You must manually cycle the power on your basestation\nto complete the upgrade.",
               "Notice", PromptButtons::Ok, PromptIcon::Information);
    // A base station that has just run its new image may still be starting: it is asked again for a few seconds.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(m_pageProtocol && written ? 3 : 0);
    // The body runs at least once, even when giveUp is now. After a successful page write it
    // repeats with pauses of 100 ms for up to 3 seconds, opening and closing the port each time;
    // the outcome is not reported.
    for (;;)
    {
        const bool read = m_base->OpenPort() == 0 && m_base->RunCommand(ID_BASE_READ_INFO, 0, 0, 0, nullptr) == 0;
        m_base->ClosePort();
        if (read || std::chrono::steady_clock::now() >= giveUp)
            break;
        ModelPause(100ms);
    }
    m_phase = UpgradePhase::Done;
}

// A stage that returns false ends the write. An Abandoned page write also skips closeAndReport, so
// no closing prompt or new read of the base station follows.
void BaseFirmwareUpgrade::Write(const UpgradeSteps& steps)
{
    if (!importImage())
        return;
    std::unique_ptr<IProgress> progress = ShowFlashingProgress(m_base, 100);
    if (!enterBootloader(steps, *progress))
        return;
    CommBootPort port(m_base);
    if (!openBootloader(steps, *progress, port))
        return;
    // Stays false on the classic path whatever the writes gave, so closeAndReport asks the base
    // station only once there.
    bool written = false;
    if (m_pageProtocol)
    {
        const PageWrite outcome = writePages(steps, *progress, port);
        if (outcome == PageWrite::Abandoned)
            return;
        written = outcome == PageWrite::Written;
    }
    else
    {
        m_phase = UpgradePhase::Writing;
        ClassicBootloader boot(port);
        // m_memoryFiles is set here, because importImage created it for this same protocol choice.
        // The returned result is not used: the status line has already shown it.
        WriteClassicMemory(boot, *m_memoryFiles, steps, *progress, m_view,
                           [&progress](const std::string& text, bool stepsBar)
                           {
                               progress->SetText(text);
                               progress->EnableCancel(false);
                               if (stepsBar)
                                   progress->StepIt();
                               progress->PeekAndPump();
                           });
    }
    closeAndReport(*progress, port, written);
}

// The result keeps the first failure: after EraseFailed, a write that fails as well does not
// change it.
ClassicWriteResult WriteClassicMemory(ClassicBootloader& boot, const MemoryFiles& files, const UpgradeSteps& steps,
                                      IProgress& progress, IFirmwareUpgradeView& view,
                                      const std::function<void(const std::string& text, bool stepsBar)>& show)
{
    ClassicWriteResult result = ClassicWriteResult::Written;
    // The group box and its Flash box must both be ticked; the writes below follow the same rule.
    if (steps.erase && steps.eraseFlash)
    {
        show("Erasing flash.  Cancel prohibited at this point.", true);
        const int erased =
            boot.EraseProgramRange(ClassicBootloader::kEraseFirst, ClassicBootloader::kEraseLast, &progress);
        if (erased == 1)
            view.SetStatus("Finished erasing flash.", false);
        else
        {
            view.SetStatus(erased == PIC_NO_ANSWER ? "Error: Flash erasing aborted." : "Error: Unknown error.", true);
            result = ClassicWriteResult::EraseFailed;
        }
    }
    if (steps.write)
    {
        // Flash and EEPROM differ only in how a write that did not verify is shown.
        auto writeFile = [&](const char* text, bool stepsBar, std::uint8_t bytesPerBlock, std::uint8_t command,
                             const char* file, const char* aborted, bool unverifiedIsError)
        {
            show(text, stepsBar);
            const int written = boot.WriteMemoryFile(bytesPerBlock, 1, command, files.File(file), &progress);
            if (written == 1)
            {
                view.SetStatus("Finished writing flash.", false);
                return;
            }
            if (result == ClassicWriteResult::Written)
                result = ClassicWriteResult::WriteFailed;
            if (written == PIC_VERIFY_FAILED_WRITTEN)
                view.SetStatus("Completed successfully, but verification failed.", unverifiedIsError);
            else
                view.SetStatus(written == PIC_NO_ANSWER ? aborted : "Error: Unknown error.", true);
        };
        // Flash goes in blocks of 8 bytes with command 2, EEPROM in single bytes with command 5.
        // An unverified flash write is shown as plain text and an unverified EEPROM write as an
        // error, yet either one turns a result of Written into WriteFailed.
        if (steps.writeFlash)
            writeFile("Writing flash.  Cancel prohibited at this point.", true, 8, 2, kProgramMemoryFile,
                      "Error: Flash write aborted.", false);
        if (steps.writeEeprom)
            writeFile("Writing EEPROM.  Cancel prohibited at this point.", false, 1, 5, kEepromMemoryFile,
                      "Error: EEPROM erase aborted.", true);
    }
    // Comes last, since it ends the boot loader's work, and is tried even after a failed erase or
    // write.
    if (steps.run)
    {
        show("Putting device into run mode.  Cancel prohibited at this point.", false);
        boot.RunApplication();
    }
    return result;
}
} // namespace halvane::station
