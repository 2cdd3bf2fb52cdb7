/*
 * Checks a node, loads a firmware image for it and runs the upgrade. StartUp reads the boot loader
 * version, firmware version and model number, which LoadFile then uses to pick the matching entry
 * of a package. An accepted image waits in m_hexImage with m_writeEnabled set. Write passes one
 * WriteRun through the steps of opening, erasing, writing, setting boot options, restarting and
 * awaiting the verdict; the first step that fails ends the run. The WriteRun holds the progress
 * window, the link and the flags that say what has to be undone.
 */
#include "firmware/NodeFirmwareUpgrade.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <utility>

#include "EepromRetry.h"
#include "NodeCommands.h"
#include "PellumHost.h"
#include "firmware/NodeFirmwareImage.h"
#include "firmware/NodeFirmwarePackage.h"
#include "firmware/NodeFirmwareWriter.h"
#include "model/CNode.h"
#include "model/FeatureSet.h"
#include "model/NodeLink.h"
#include "model/Pause.h"
#include "prefs/CPreferences.h"
#include "services/IProgress.h"
#include "services/PromptService.h"
#include "settings/RegistryAccess.h"
#include "strings/HexText.h"
#include "zip/CZipPackage.h"
#include "zip/FirmwarePackagePasswords.h"

namespace pellum::firmware
{
namespace
{
using namespace std::chrono_literals;

// Locations of the EEPROM words used below; StartUp only reads the model and firmware words, while
// the others are also written or steer the upgrade.
constexpr int kModelFamilyWord = 46;
constexpr int kModelOptionWord = 48;
constexpr int kFirmwareWord = 108;
constexpr int kLegacyModelWord = 112;
constexpr int kStartPageWord = 230;
constexpr int kBootFlagWord = 232;
constexpr int kBootloaderWord = 236;
constexpr int kUpgradeFlagWord = 238;
// The two ping results that pingUntil tries again; any other nonzero result counts as a port
// failure.
constexpr int kPingTimedOut = 530;
constexpr int kPingInvalid = 770;
const SVersionNumber kBootloaderMinimum{1, 3};

// The high byte is the major number and the low byte the minor one, so 0x0A05 becomes major 10,
// minor 5.
SVersionNumber split(std::uint16_t word)
{
    return {word >> 8, word & 0xFF};
}

// These values count as no model family; StartUp then falls back to the legacy model word.
bool unsetWord(std::uint16_t v)
{
    return v == 0 || v == 0xAAAA || v == 0xFFFF;
}

void box(const std::string& text, const std::string& title = "Error",
         halvane::PromptIcon icon = halvane::PromptIcon::Warning)
{
    halvane::Prompt(Context().MainWindow(), text, title, halvane::PromptButtons::Ok, icon);
}

enum class PingEnd
{
    Done,
    Cancelled,
    PortFailure,
};

// Pings until `count` answers came; time-outs and invalid answers are tried again, without a limit of their own.
PingEnd pingUntil(CNode* node, int count, halvane::IProgress& progress, const std::function<void()>& showText = {})
{
    int answered = 0;
    while (answered < count)
    {
        if (showText)
            showText();
        // The contents of the reply are not used, only the result of the ping.
        std::array<std::uint8_t, 13> reply{};
        const int r = node->Ping(reply.data(), 0);
        if (r == 0)
            ++answered;
        else if (r != kPingTimedOut && r != kPingInvalid)
            return PingEnd::PortFailure;
        // Stepping and pumping happen after failed tries as well, so the user can cancel while the
        // node stays silent. A cancel that arrives with the last answer still counts as a cancel.
        progress.StepIt();
        if (!progress.PeekAndPump(true))
            return PingEnd::Cancelled;
    }
    return PingEnd::Done;
}

// The window over the main window that both procedures step through; it says "Loading..." until their first step.
std::unique_ptr<halvane::IProgress> modalProgress(const char* title, int steps, int textLines)
{
    halvane::ProgressOptions options;
    options.parent = Context().MainWindow();
    options.title = title;
    options.smooth = true;
    auto progress = halvane::CreateProgress(options);
    progress->SetRange(0, steps, 1);
    progress->SetWindowSize(textLines, 390);
    progress->SetText("Loading...");
    progress->GoModal();
    return progress;
}

// On the steady clock, so that the wall clock being set during a write cannot show a wrong time.
std::string elapsed(std::chrono::steady_clock::time_point since)
{
    const long seconds = std::max<long>(
        0, static_cast<long>(
               std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - since).count()));
    // Minutes wrap at the hour: 3725 seconds are 62 minutes and 5 seconds, shown as 02:05.
    char text[16];
    std::snprintf(text, sizeof text, "%02ld:%02ld", (seconds / 60) % 60, seconds % 60);
    return text;
}
} // namespace

std::string BootVerdictText(std::uint16_t bootFlag)
{
    // Only the low byte is judged, so 0x0107 reads as 7. An empty text means that no refusal was
    // found, and reportVersion relies on that.
    switch (bootFlag & 0xFF)
    {
    case 7:
        return "Incomplete Hex file detected!";
    case 8:
        return "Invalid line checksum detected!";
    case 9:
        return "No Hex code detected!";
    default:
        return {};
    }
}

// The view is kept as a reference and must outlive this object.
NodeFirmwareUpgrade::NodeFirmwareUpgrade(CNode* node, bool fullMode, INodeFirmwareView& view)
    : m_node(node), m_fullMode(fullMode), m_view(view)
{
}

// Proves that a boot loader is present by clearing its version word, restarting the node and
// looking whether the word is filled again. It needs an open link, and on false StartUp gives up.
bool NodeFirmwareUpgrade::checkBootloader(halvane::IProgress& progress)
{
    progress.SetText("Reading bootloader version");
    std::uint16_t word = 0;
    if (ReadEepromWithRetry(m_node, kBootloaderWord, &word, &progress) != 0)
        return false;
    m_bootloaderVersion = split(word);
    m_view.ShowBootloaderVersion(m_bootloaderVersion.Format());
    // Ends here before anything is written to the node, so nothing has to be put back.
    if (m_bootloaderVersion < kBootloaderMinimum)
    {
        CloseNodeLink(m_node, LinkClose::Each);
        box("Only bootloader version 1.03 and greater supported.", "Incorrect Booloader version");
        return false;
    }
    progress.SetText("Checking bootloader exists");
    if (WriteEepromVerified(m_node, kBootloaderWord, 0, &progress, true) != 0)
        return false;
    // From here the node's boot loader word is 0 until its boot loader writes it back; every way out that did not
    // see it written back puts the version read above back, so that no node is left looking bootloader-less.
    bool restored = false;
    // Writes the old version back at most once; a later call just reports success. The result
    // matters only at the end, where it decides whether the missing boot loader is reported.
    auto restore = [&]
    {
        const bool wrote = restored || WriteEepromVerified(m_node, kBootloaderWord, word, nullptr, false) == 0;
        restored = true;
        return wrote;
    };
    progress.SetMarqueeStyle();
    progress.SetText("Checking bootloader exists: Cycling node power");
    progress.StepIt();
    if (!progress.PeekAndPump(true))
    {
        // A cancel shows no message and leaves closing the link to the scope in StartUp.
        restore();
        return false;
    }
    if (m_node->CyclePower() != 0)
    {
        restore();
        CloseNodeLink(m_node, LinkClose::Each);
        box("Failed to issue power cycle to the node.");
        return false;
    }
    halvane::ModelPause(250ms);
    progress.SetText("Checking bootloader exists: Waiting for node response");
    progress.StepIt();
    if (!progress.PeekAndPump(true))
    {
        restore();
        return false;
    }
    // Three answers are taken as the sign that the node is up again before its word is read.
    switch (pingUntil(m_node, 3, progress))
    {
    case PingEnd::Done:
        break;
    case PingEnd::Cancelled:
        restore();
        return false;
    case PingEnd::PortFailure:
        restore();
        CloseNodeLink(m_node, LinkClose::Each);
        box("Com Port failure when attempting ping.  Read action log.");
        return false;
    }
    progress.SetText("Checking bootloader exists: Verifying bootloader version");
    progress.StepIt();
    std::uint16_t after = 0;
    if (ReadEepromWithRetry(m_node, kBootloaderWord, &after, &progress) != 0)
    {
        restore();
        return false;
    }
    // Any nonzero value is proof enough; it is not compared with the version read before.
    if (after != 0)
        return true;
    const bool wroteBack = restore();
    CloseNodeLink(m_node, LinkClose::Each);
    // The user gave up writing the version back: that answer ends it.
    if (wroteBack)
        box("The current node does not have a Bootloader.\nHalvane cannot upgrade this node.", "Missing Bootloader");
    return false;
}

// Takes the node through its checks with one link held throughout. Every value read goes both into
// a member for later use and to the view, and a false result means the dialog must not open.
bool NodeFirmwareUpgrade::StartUp()
{
    auto progress = modalProgress("Testing node", 21, 1);
    // Closes the link on every way out that has not closed it already.
    NodeLinkScope link(m_node);
    // Shows the text, advances the bar and returns false once the user has cancelled.
    auto stepped = [&](const char* text)
    {
        progress->SetText(text);
        progress->StepIt();
        return progress->PeekAndPump(true);
    };
    if (!stepped("Opening connection"))
        return false;
    if (m_node->OpenPorts() != 0)
    {
        // The scope has not adopted the link yet, so this path closes it by hand.
        CloseNodeLink(m_node, LinkClose::Each);
        return false;
    }
    link.Adopt();
    if (!stepped("Testing link"))
        return false;
    if (m_node->VerifyBasestations(kDialogVerifyRetries) != 0)
        return false;
    // The basic mode skips the boot loader test, and with it the writes and the power cycle that
    // the test needs.
    if (m_fullMode)
    {
        if (!checkBootloader(*progress))
            return false;
    }
    else
        m_view.ShowBootloaderVersion("Unknown");
    progress->SetText("Reading current firmware version");
    std::uint16_t word = 0;
    if (ReadEepromWithRetry(m_node, kFirmwareWord, &word, progress.get()) != 0)
        return false;
    m_firmwareVersion = split(word);
    m_view.ShowFirmwareVersion(m_firmwareVersion.Format());
    progress->SetText("Reading model number");
    std::uint16_t family = 0;
    if (ReadEepromWithRetry(m_node, kModelFamilyWord, &family, progress.get()) != 0)
        return false;
    progress->StepIt();
    if (unsetWord(family))
    {
        std::uint16_t legacy = 0;
        if (ReadEepromWithRetry(m_node, kLegacyModelWord, &legacy, progress.get()) != 0)
            return false;
        m_modelNumber = legacy;
    }
    else
    {
        std::uint16_t option = 0;
        if (ReadEepromWithRetry(m_node, kModelOptionWord, &option, progress.get()) != 0)
            return false;
        // Family and option are joined into one decimal number: family 12 and option 34 give
        // 120034.
        m_modelNumber = family * 10000 + option;
    }
    m_view.ShowNodeType(GetModelName(halvane::NodeModelTypeOfNumber(m_modelNumber),
                                     m_firmwareVersion >= SVersionNumber(8, 0), true));
    if (!stepped("Closing connection"))
        return false;
    // A failed close is followed by one more attempt but does not fail the start-up, since
    // everything needed has been read by then.
    if (link.Close() != 0)
        CloseNodeLink(m_node, LinkClose::Each);
    return true;
}

// In basic mode the path stays empty, so LoadFile ends by asking for a package.
void NodeFirmwareUpgrade::LoadRememberedPath()
{
    m_path.clear();
    if (m_fullMode)
        ReadRegistryString(HKEY_CURRENT_USER, halvane::kFirmwareSettingsKey, halvane::kNodeFirmwareValue, m_path);
    m_view.ShowPath(m_path);
    LoadFile(m_path);
}

void NodeFirmwareUpgrade::FileChosen(const std::string& path)
{
    m_path = path;
    LoadFile(path);
    // The path is remembered whether or not LoadFile accepted the file, so the next full-mode
    // start tries it again.
    WriteRegistryString(HKEY_CURRENT_USER, halvane::kFirmwareSettingsKey, halvane::kNodeFirmwareValue, path);
    m_view.ShowPath(m_path);
}

// Keeps the flag and the button in step; Write goes by the flag, so the view must not be switched
// on its own.
void NodeFirmwareUpgrade::enableWrite(bool enable)
{
    m_writeEnabled = enable;
    m_view.EnableWrite(enable);
}

void NodeFirmwareUpgrade::status(const std::string& text, bool red)
{
    m_view.ShowStatus(text, red);
}

// Drops everything from the previous file first, so that each early return below leaves no image
// to write and the Write button off.
void NodeFirmwareUpgrade::LoadFile(const std::string& path)
{
    m_path = path;
    m_view.ShowPackageVersion("Version: 0.0");
    enableWrite(false);
    m_view.ShowChangeLogButton(false);
    m_changeLog.clear();
    m_hexImage.clear();
    auto refuseText = [&](const std::string& hex) -> bool
    {
        // An image that cannot go into the node's memory as it is is refused before anything is written.
        const halvane::FirmwareTextCheck check = halvane::CheckFirmwareText(hex);
        if (check.fault == halvane::FirmwareTextFault::None)
            return false;
        status(halvane::FirmwareTextFaultText(check));
        return true;
    };
    // A raw hex file carries no description, so it is checked as text only and not matched against
    // the node's model or boot loader.
    if (halvane::EndsWithHexExtension(path))
    {
        std::string text;
        if (!halvane::ReadFirmwareFile(path, text))
        {
            status("The selected file could not be read.");
            return;
        }
        if (refuseText(text))
            return;
        // The image is stored only after the check passed, and writing is enabled only once it is
        // stored.
        m_hexImage = std::move(text);
        enableWrite(true);
        status("Raw hex firmware file selected.");
        return;
    }
    // No file is an ordinary state and not an error, hence the prompt without red.
    if (path.empty())
    {
        status("Select a firmware package.", false);
        return;
    }
    halvane::CZipPackage package;
    bool locked = false;
    if (!halvane::OpenFirmwarePackage(package, path, locked))
    {
        // The flag set by the failed opening tells a protected package from one that is no valid
        // package.
        status(locked ? "The selected firmware package is protected.\r\nHalvane was unable to unlock it."
                      : "The specified file is invalid.");
        return;
    }
    std::string description;
    if (!package.ExtractFile("description.xml", description))
    {
        status("The selected Firmware package is invalid\r\nThe file did not contain a firmware descriptor.");
        return;
    }
    chooseEntry(description, package);
}

void NodeFirmwareUpgrade::chooseEntry(const std::string& description, halvane::CZipPackage& package)
{
    // The choice depends on the model number and boot loader version from StartUp; without a match
    // its own error text is shown.
    const halvane::NodeFirmwareChoice choice =
        halvane::ChooseNodeFirmware(description, m_modelNumber, m_bootloaderVersion);
    if (!choice.accepted)
    {
        status(choice.error);
        return;
    }
    // Shown before the image is extracted; if a later check fails, the status takes its place.
    m_view.ShowPackageVersion("Version: " + choice.versionText);
    std::string hex;
    if (!package.ExtractFile(choice.file, hex))
    {
        status("The selected Firmware package is invalid\r\nThe file does not contain the expected firmware data.");
        return;
    }
    const halvane::FirmwareTextCheck check = halvane::CheckFirmwareText(hex);
    if (check.fault != halvane::FirmwareTextFault::None)
    {
        status(halvane::FirmwareTextFaultText(check));
        return;
    }
    m_hexImage = std::move(hex);
    enableWrite(true);
    // The change log is optional: when it is not named, cannot be extracted or is empty, the
    // firmware stays writable and only the button stays hidden.
    if (!choice.changelog.empty() && package.ExtractFile(choice.changelog, m_changeLog) && !m_changeLog.empty())
        m_view.ShowChangeLogButton(true);
    else
        m_changeLog.clear();
}

// One run of the write procedure: its progress window, the link it holds and how far it came.
struct NodeFirmwareUpgrade::WriteRun
{
    // Takes over the progress window and binds the link scope to the node, but opens nothing;
    // openLink does that.
    WriteRun(NodeFirmwareUpgrade& upgrade, std::unique_ptr<halvane::IProgress> window, int page)
        : owner(upgrade), progress(std::move(window)), link(upgrade.m_node), startPage(page)
    {
    }

    // The three steps as the window lists them, under the action of the moment.
    void stepText(const std::string& action)
    {
        std::string text = erased ? "Step 1:[X] Erase node. Complete.\n" : "Step 1:[ ] Erase node.\n";
        text += written ? "Step 2:[X] Write Firmware. Complete.\n" : "Step 2:[ ] Write Firmware.\n";
        text += confirmed ? "Step 3:[X] Confirm Firmware. Complete.\n" : "Step 3:[ ] Confirm Firmware.\n";
        text += "\n" + action + "\nTime Elapsed: " + elapsed(owner.m_writeStart);
        progress->SetText(text);
    }

    bool pump() { return progress->PeekAndPump(true); }

    // Clearing the flag makes a second call do nothing, so the node is disarmed once for each time
    // it was armed.
    void disarm()
    {
        if (armed)
            owner.m_node->DisarmFirmwareUpgrade();
        armed = false;
    }

    // Ends the run: the node disarmed where asked, the link given up, and the failure shown unless it was a cancel.
    bool fail(const std::string& text, bool disarming, const std::string& title = "Error")
    {
        // Disarming needs the link, so it comes before the link is given up.
        if (disarming)
            disarm();
        link.Abandon();
        if (!text.empty())
        {
            owner.m_lastResult = text;
            // The progress window is modal and has to go before the message box opens. From here
            // run.progress is null, so callers must return at once and not touch it.
            progress.reset();
            box(text, title);
        }
        // Always false, so that a step can end with "return run.fail(...)".
        return false;
    }

    NodeFirmwareUpgrade& owner;
    std::unique_ptr<halvane::IProgress> progress;
    NodeLinkScope link;
    // Begins as the page the user typed and may be replaced in eraseNode by the one the node
    // reports.
    int startPage;
    bool startPageQuery = false;
    // True while the node is prepared for an upgrade and would need disarming if the run ended
    // now.
    bool armed = false;
    bool erased = false;
    bool written = false;
    bool confirmed = false;
};

// Decides whether a run may start and yields the page to start from. Nothing has been sent to the
// node at this point.
bool NodeFirmwareUpgrade::writableStartPage(int* startPage)
{
    // Only an image that the last load accepted is written.
    if (!m_writeEnabled)
        return false;
    m_writeStart = std::chrono::steady_clock::now();
    const std::string startText = m_view.StartPageText();
    char* end = nullptr;
    // Pages below 2 are refused without a message. A number past the last page is cut to one past
    // it, so that even a huge entry fits an int and still lies outside the valid pages.
    const long entered = std::strtol(startText.c_str(), &end, 10);
    // A number is the whole text: "73a90" is none, not page 73.
    if (startText.empty() || end != startText.c_str() + startText.size() || entered < 2)
        return false;
    *startPage = static_cast<int>(std::min<long>(entered, halvane::kLastFirmwarePage + 1));
    // Checked again here, so that no procedure ever starts on an image the node could not take.
    halvane::NodeFirmwareLayout layout;
    if (const halvane::FirmwareTextCheck check = halvane::LayOutNodeFirmware(m_hexImage, *startPage, layout);
        check.fault != halvane::FirmwareTextFault::None)
    {
        m_lastResult = halvane::FirmwareTextFaultText(check);
        box(m_lastResult);
        return false;
    }
    return true;
}

// After this succeeds the link belongs to the run, and fail or the scope's end gives it up.
bool NodeFirmwareUpgrade::openLink(WriteRun& run)
{
    run.progress->SetText("Opening connection");
    if (!run.pump())
        return false;
    // The empty text ends the run without a message box.
    if (m_node->OpenPorts() != 0)
        return run.fail({}, false);
    run.link.Adopt();
    run.progress->SetText("Testing link");
    if (!run.pump() || m_node->VerifyBasestations(kDialogVerifyRetries) != 0)
        return run.fail({}, false);
    return true;
}

bool NodeFirmwareUpgrade::eraseNode(WriteRun& run)
{
    run.stepText("Erasing Node...");
    if (!run.pump())
        return run.fail({}, false);
    // The version read at start-up is handed to the node before the feature set is refreshed and
    // asked about the start page query.
    m_node->SetFirmwareVersion(m_firmwareVersion.major, m_firmwareVersion.minor);
    m_node->RefreshFeatureSet();
    const FeatureSet* features = m_node->GetFeatureSet();
    // Without a feature set the query counts as unsupported, and the node is erased with the plain
    // command.
    run.startPageQuery = features && features->SupportsStartPageQuery();
    if (run.startPageQuery)
    {
        // Arming gets a second try, and the run fails only if both are refused.
        if (m_node->ArmForFirmwareUpgrade() != 0 && m_node->ArmForFirmwareUpgrade() != 0)
            return run.fail("Failed to erase", false);
    }
    else if (m_node->Erase() != 0)
        return run.fail("Failed to erase", false);
    // From here on a failure or cancel has to disarm the node, whichever of the two commands was
    // used.
    run.armed = true;

    run.progress->SetMarqueeStyle();
    {
        SuppressLog quiet; // the node restarts, and pings fail as expected; quiet until the writing begins
        switch (pingUntil(m_node, 3, *run.progress, [&] { run.stepText("Erasing Node...Pinging node for completion..."); }))
        {
        case PingEnd::Done:
            break;
        case PingEnd::Cancelled:
            return run.fail({}, true);
        case PingEnd::PortFailure:
            return run.fail("Com Port failure when attempting ping.  Read action log.", true);
        }
        if (run.startPageQuery)
        {
            std::uint16_t queried = 0;
            if (ReadEepromWithRetry(m_node, kStartPageWord, &queried, nullptr) != 0)
                return run.fail("Failed to Read Start Page", true);
            // Only this one value replaces the typed page; any other answer leaves the user's page
            // in force.
            if (queried == kQueriedStartPage)
                run.startPage = kQueriedStartPage;
        }
    }
    run.erased = true;
    return true;
}

// Lays the image out from the final start page, sends it page by page and follows the progress
// through the hooks.
bool NodeFirmwareUpgrade::writeImage(WriteRun& run)
{
    run.stepText("Writing Firmware...");
    run.progress->ClearMarqueeStyle();

    halvane::NodeFirmwareLayout layout;
    // The page the node names may leave less room than the one typed.
    if (const halvane::FirmwareTextCheck check = halvane::LayOutNodeFirmware(m_hexImage, run.startPage, layout);
        check.fault != halvane::FirmwareTextFault::None)
        return run.fail(halvane::FirmwareTextFaultText(check), true);
    halvane::IProgress& progress = *run.progress;
    // The bar counts characters of the hex text, capped at the largest int.
    progress.SetRange(0, static_cast<int>(std::min<std::size_t>(m_hexImage.size(), 0x7FFFFFFF)), 1);
    halvane::FirmwareWriteHooks hooks;
    // A record that did not go is sent again at once; a page that could not be read back waits 50 ms.
    hooks.pauses = {
        .afterFailedRecord = 0ms, .afterFailedDownload = 50ms, .beforeReadBack = 0ms, .beforeRewrite = 30ms};
    // The hooks refer to the run and to locals of this method, so they must not be used after it
    // returns.
    hooks.keepGoing = [&run] { return run.pump(); };
    hooks.show = [&](halvane::FirmwareWriteStage stage, int page, std::size_t)
    {
        char action[64];
        switch (stage)
        {
        case halvane::FirmwareWriteStage::Page:
        {
            // The bar stands where the page's lines begin in the text: the end of the page before it.
            const long index = static_cast<long>(page) - layout.pages.front().page;
            // Page numbers are turned into positions in the layout: if the first page is 73, page
            // 75 has index 2 and takes the text position of the entry at index 1. The first page
            // starts the bar at 0.
            const std::size_t begins =
                index > 0 ? layout.pages[static_cast<std::size_t>(index - 1)].textPosition : std::size_t{0};
            std::snprintf(action, sizeof action, "Writing firmware...Writing page %i", page);
            progress.SetPos(static_cast<int>(begins));
            break;
        }
        // At both end stages the page passed in is one beyond the page concerned, hence the
        // subtraction.
        case halvane::FirmwareWriteStage::EndPageWrite:
            std::snprintf(action, sizeof action, "Writing page %i\n", page - 1);
            progress.StepIt();
            break;
        case halvane::FirmwareWriteStage::EndPageRead:
            std::snprintf(action, sizeof action, "Downloading page %i\n", page - 1);
            progress.StepIt();
            break;
        }
        run.stepText(action);
    };
    hooks.verifyFailing = [](int page)
    { Log(0, 1, "Failed to verify the firmware page " + std::to_string(page) + " written"); };
    const int wrote = halvane::WriteNodeFirmwareImage(m_node, layout, hooks);
    if (wrote == halvane::kFirmwareWriteCancelled)
        return run.fail({}, true);
    if (wrote != 0)
    {
        // The node is disarmed right here, so fail is told not to do it again.
        run.disarm();
        return run.fail(wrote == halvane::kFirmwareWriteTimedOut ? "Timeout error: Failed to confirm page written to node"
                                                                 : "Firmware Upgrade Error",
                        false, "Firmware Upgrade Error. Error Code: 1");
    }
    run.written = true;
    return true;
}

// Tells the node where the new firmware begins, then clears the upgrade flag. Both are written
// only after the whole image went through.
bool NodeFirmwareUpgrade::writeBootOptions(WriteRun& run)
{
    run.stepText("Writing Start Page to EEPROM...");
    if (!run.pump())
        return run.fail({}, true);
    if (WriteEepromVerified(m_node, kStartPageWord, static_cast<std::uint16_t>(run.startPage), nullptr, false) != 0)
        return run.fail("Failed to write firmware at start page location.", true);
    run.stepText("Writing Flash Options...");
    if (!run.pump())
        return run.fail({}, true);
    if (WriteEepromVerified(m_node, kUpgradeFlagWord, 0, nullptr, false) != 0)
        return run.fail("Failed to write bootloader options to EEPROM.", true);
    run.armed = false; // the upgrade flag is 0 now
    return true;
}

// Sets the boot flag to 1 and then cycles the power. The flag must be written first, as
// awaitVerdict reads the same word after the restart.
bool NodeFirmwareUpgrade::restartNode(WriteRun& run)
{
    run.stepText("Confirming Firmware Upgrade...");
    // The upgrade flag was cleared in the step before, so there is nothing to disarm.
    if (!run.pump())
        return run.fail({}, false);
    if (WriteEepromVerified(m_node, kBootFlagWord, 1, nullptr, false) != 0)
        return run.fail("Failed to write eeprom boot flag.", false);
    run.stepText("Confirming Firmware Upgrade...Cycling Power");
    run.progress->StepIt();
    if (!run.pump())
    {
        // The boot flag is already written, so the run is marked as armed again; otherwise disarm
        // would skip the call to the node.
        run.armed = true;
        return run.fail({}, true);
    }
    if (m_node->CyclePower() != 0)
        return run.fail("Failed to issue power cycle to the node.", false);
    return true;
}

// Waits for the restarted node to answer five pings, then reads the boot flag for the result. The
// pings must come first, as the node cannot be read while it restarts.
bool NodeFirmwareUpgrade::awaitVerdict(WriteRun& run, std::string* verdict)
{
    {
        SuppressLog quiet; // the node restarts, and pings fail as expected
        run.stepText("Waiting for node to complete upgrade...");
        run.progress->SetMarqueeStyle();
        halvane::ModelPause(1000ms);
        switch (pingUntil(m_node, 5, *run.progress, [&] { run.stepText("Waiting for node to complete upgrade..."); }))
        {
        case PingEnd::Done:
            break;
        case PingEnd::Cancelled:
            return run.fail({}, false);
        case PingEnd::PortFailure:
            return run.fail("Com Port failure when attempting ping.  Read action log.", false);
        }
    }
    std::uint16_t bootFlag = 0;
    // A flag that cannot be read gives an empty verdict, and the result then rests on the version
    // check alone.
    const bool verdictRead = ReadEepromWithRetry(m_node, kBootFlagWord, &bootFlag, nullptr) == 0;
    *verdict = verdictRead ? BootVerdictText(bootFlag) : std::string{};
    run.confirmed = true;
    return true;
}

// Reads the new version, builds the closing message and shows it. A refusal by the boot loader
// outranks the version, and an unreadable version still counts as a completed upgrade.
void NodeFirmwareUpgrade::reportVersion(WriteRun& run, const std::string& verdict)
{
    run.stepText("Checking current firmware version...");
    std::uint16_t now = 0;
    std::string result;
    // Starts as the version known before the write and changes only if the read succeeds.
    SVersionNumber version = m_firmwareVersion;
    const bool versionRead = ReadEepromWithRetry(m_node, kFirmwareWord, &now, nullptr) == 0;
    if (versionRead)
    {
        version = split(now);
        m_view.ShowFirmwareVersion(version.Format());
        m_node->TakeNewFirmware(version.major, version.minor);
    }
    if (!verdict.empty())
    {
        // The boot loader refused the image: whatever the version says, the upgrade failed.
        result = "Firmware Upgrade Failed! " + verdict;
        if (versionRead)
            result += "\nThe node reports FW Version " + version.Format() + ".";
    }
    else if (!versionRead)
        result = "Upgrade Complete. Unable to check firmware version.\n";
    else if (version == m_firmwareVersion)
        result = "Warning: FW version has not changed.\n";
    else
    {
        // Versions are compared by order, so going from 10.1 to 8.2 is called a downgrade. The
        // member takes the new version only in this branch, so a later write in the same dialog
        // compares against it.
        result = (version < m_firmwareVersion ? "Downgrade Successful! New FW Version " : "Upgrade Successful! New FW Version ") +
                 version.Format() + " loaded successfully.\n";
        m_firmwareVersion = version;
    }
    // Asked before the window is destroyed; a cancel at this late point only suppresses the
    // message, while m_lastResult is still set.
    const bool cancelled = !run.pump();
    run.link.Close();
    m_lastResult = result;
    run.progress.reset();
    if (cancelled)
        return;
    if (!verdict.empty())
        box(result, "Firmware Upgrade Error", halvane::PromptIcon::Error);
    else
        box(result, "Information", halvane::PromptIcon::Information);
}

// Runs the whole upgrade, or returns before opening a window if the image or the start page is not
// acceptable.
void NodeFirmwareUpgrade::Write()
{
    int startPage = 0;
    if (!writableStartPage(&startPage))
        return;

    WriteRun run(*this, modalProgress("Upgrading node firmware", 2000, 6), startPage);

    std::string verdict;
    // The order is fixed, because each step relies on the state the one before left in run. A
    // false result stops the chain, and the step that returned it has already shown any message.
    if (openLink(run) && eraseNode(run) && writeImage(run) && writeBootOptions(run) && restartNode(run) &&
        awaitVerdict(run, &verdict))
        reportVersion(run, verdict);
}
} // namespace pellum::firmware
