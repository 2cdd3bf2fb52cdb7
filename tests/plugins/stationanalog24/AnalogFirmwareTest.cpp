// The analog base station's firmware upgrade: the package matched to its model, and the write through the
// simulated PIC boot loader over the real serial transport, with the erase and verification failures reported on
// the way to the run and the power-cycle notice.
#include <algorithm>
#include <map>
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "AnalogFixture.h"
#include "FirmwareFakes.h"
#include "HexFixtures.h"
#include "PauseRecorder.h"
#include "ScriptedProgress.h"
#include "ScriptedDesktop.h"
#include "ScriptedPrompt.h"
#include "TestEnv.h"
#include "firmware/AnalogFirmwareUpgrade.h"
#include "firmware/CBaseFirmwareUpgrade.h"
#include "ui/CStaticColor.h"
#include "ui/KeyState.h"
#include "settings/RegistryAccess.h"

using namespace std::chrono_literals;
using namespace halvane::test;
using halvane::PromptAnswer;
using halvane::sim::Match;
namespace analog = halvane::analog;

// Matches package descriptions against a model number, with no base station involved. The minor
// version is a whole number and not a decimal fraction: "1.5" is shown as "1.05", and "1.0" as
// "1.00".
TEST(AnalogPackageMatch, TheFirstFittingEntryOrWhyNoneFits)
{
    // One firmware element of a description. The file names are fixed, as only type, model and
    // version decide the match.
    auto entry = [](const char* type, const char* model, const char* version)
    {
        return std::string("<Firmware Type=\"") + type + "\" Model=\"" + model + "\" Version=\"" + version +
               "\" File=\"fw.hex\" Changelog=\"log.txt\"/>";
    };
    // The sentence that opens each refusal here. An empty package gets it alone, as there is no
    // entry that could give a reason.
    const std::string none = "The selected package does not contain compatible firmware.\r\n";
    // When no entry fits, one reason is reported by rank: a version too low, then an unreadable
    // version, then another model, then a node's firmware. The rows that test the rank list their
    // entries with the highest-ranking reason last, so a result taken from the first entry would
    // fail.
    struct Case
    {
        const char* what;
        std::string firmware;
        // The model read from the base station; -1 when it could not be read, which fits no entry.
        std::int32_t model;
        std::string expected; // the version text when matched, else the error
    } cases[] = {
        {"1.0 is accepted", entry("Basestation", "2203", "1.0"), 2203, "Version: 1.00"},
        {"the first fitting entry", entry("Node", "2203", "1.0") + entry("Basestation", "2203", "1.5"), 2203,
         "Version: 1.05"},
        {"0.9 is too low", entry("Basestation", "2203", "0.9"), 2203,
         none + "The firmware version must be greater than 1.0"},
        {"no version", entry("Basestation", "2203", "12"), 2203,
         none + "The package does not contain a valid firmware version."},
        {"a node's firmware", entry("Node", "2203", "1.2"), 2203,
         none + "The firmware is for a node, not a basestation."},
        {"an unread model names the package's", entry("Basestation", "2203", "1.2"), -1,
         none + "The firmware is for a node with model number: 2203."},
        {"empty package", "", 2203, none},
        {"too low comes before a bad version and a node's",
         entry("Node", "2203", "1.2") + entry("Basestation", "2203", "x") + entry("Basestation", "2203", "0.9"), 2203,
         none + "The firmware version must be greater than 1.0"},
        {"a bad version comes before another model and a node's",
         entry("Node", "2203", "1.2") + entry("Basestation", "9999", "1.2") + entry("Basestation", "2203", "x"), 2203,
         none + "The package does not contain a valid firmware version."},
        {"another model comes before a node's, in four digits",
         entry("Node", "2203", "1.2") + entry("Basestation", "42", "1.2"), 2203,
         none + "The firmware is for a node with model number: 0042."},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto m = analog::ParseDescription(FirmwareDescription(c.firmware), c.model);
        // The expected text is compared with the version or with the error, whichever the match
        // gave. A row that should be refused but matches therefore still fails, because its
        // version text is not the error expected.
        if (m.matched)
        {
            EXPECT_EQ(m.versionText, c.expected);
            EXPECT_EQ(m.firmwareEntry, "fw.hex");
        }
        else
            EXPECT_EQ(m.error, c.expected);
    }
}

namespace
{
// A simulated base station and the recorders around one upgrade. The tests go through Probe,
// LoadPackage and Write in that order: the package is matched against the model that Probe reads,
// and Write works on what LoadPackage chose.
class AnalogFirmware : public AnalogFixture
{
  protected:
    void SetUp() override
    {
        AnalogFixture::SetUp();
        startSim(analogDescription());
        base = makeAnalogBase();
        base->m_baudKnown = true;
    }
    void TearDown() override
    {
        base.reset();
        AnalogFixture::TearDown();
    }
    // Gives back a maker and not a package, because the upgrade opens packages itself when one is
    // loaded. Version and hex text are captured by value, so the maker stays valid after this
    // call, and each use yields a fresh package.
    analog::AnalogFirmwareUpgrade::PackageFactory package(const std::string& version, const std::string& hex)
    {
        return [=]
        {
            auto p = std::make_unique<MemoryPackage>();
            // The description names fw.hex and log.txt, so the entries below must keep those
            // names. A package without the firmware its description names is refused.
            p->entries["description.xml"] =
                FirmwareDescription("<Firmware Type=\"Basestation\" Model=\"2203\" Version=\"" + version +
                                    "\" File=\"fw.hex\" Changelog=\"log.txt\"/>");
            p->entries["fw.hex"] = hex;
            p->entries["log.txt"] = "Faster output";
            return p;
        };
    }

    TempDir work;
    // Keeps the latest status line and also the run of them, so a test can check the final words
    // as well as the order in which the steps reported.
    RecordingUpgradeView view;
    ScopedScriptedProgress progress;
    ScriptedPrompt prompt;
    PauseRecorder pauses;
    std::unique_ptr<CBasestation> base;
};
} // namespace

TEST_F(AnalogFirmware, APackageIsWrittenIntoTheBootLoaderAndRun)
{
    // Version 1.12, which must agree with the version in the package description and shows up
    // again in the EEPROM after the write. The hex text places the program at 0x200, where the
    // flash is compared later.
    const FirmwareBinaries f = MakeFirmware(2500, 1, 12);
    analog::AnalogFirmwareUpgrade upgrade(base.get(), view, package("1.12", FirmwareHex(f, work.path(), 0x200)));
    // Reads model and version from the base station. It has to come before LoadPackage, since an
    // unread model fits no package.
    upgrade.Probe();
    EXPECT_EQ(upgrade.ModelNumber(), 2203);
    EXPECT_EQ(view.deviceVersion, "1.10");
    upgrade.LoadPackage("memory.zhex", false);
    ASSERT_TRUE(view.writeEnabled) << view.status;
    EXPECT_EQ(view.packageVersion, "Version: 1.12");
    EXPECT_TRUE(view.changelogShown);

    // The notice comes up inside Write, so its answer must be ready before the call. That none is
    // pending afterwards shows that it was really asked.
    prompt.expect("You must manually cycle the power on your basestation\nto complete the upgrade.", PromptAnswer::Ok);
    // Default steps: enter the boot loader, cycle the power, erase, write the flash and run. The
    // device check and the data EEPROM are off unless a test turns them on.
    EXPECT_EQ(upgrade.Write(analog::UpgradeSteps{}), analog::WriteOutcome::Written) << view.status;
    EXPECT_EQ(prompt.pending(), 0u);
    // The run request travels over the serial transport and the simulator acts on it in its own
    // time, so the test waits before it reads flash and EEPROM.
    ASSERT_TRUE(sim->waitUntil([&] { return !sim->inBootloader(); }, 5s)) << "asked to run, it left";
    const auto flash = sim->flash();
    EXPECT_TRUE(std::equal(f.program.begin(), f.program.end(), flash.begin() + 0x200));
    // The version word has the major number in the high byte and the minor in the low one: 0x010C
    // is 1 and 12.
    EXPECT_EQ(sim->eepromWord(108), 0x010C);
    // Word 254 is the boot-loader flag. 1 is also what it holds in a base station that was not
    // sent to its boot loader, so the upgrade has left it as normal.
    EXPECT_EQ(sim->eepromWord(254), 1);
    std::string remembered;
    ASSERT_TRUE(ReadRegistryString(HKEY_CURRENT_USER, halvane::station::kFirmwareSettingsKey,
                                   analog::kAnalogFirmwareValue, remembered));
    // The path given to LoadPackage is what is remembered, and it is there once the write has
    // succeeded.
    EXPECT_EQ(remembered, "memory.zhex");
}

// A failed erase is reported and the sequence goes on: the write is tried, the run asked for, and the user told to
// cycle the power.
TEST_F(AnalogFirmware, AFailedEraseIsReportedAndTheStepsAfterItRun)
{
    const FirmwareBinaries f = MakeFirmware(2500, 1, 12);
    analog::AnalogFirmwareUpgrade upgrade(base.get(), view, package("1.12", FirmwareHex(f, work.path(), 0x200)));
    upgrade.Probe();
    upgrade.LoadPackage("memory.zhex", false);
    ASSERT_TRUE(view.writeEnabled) << view.status;
    // The boot loader stops answering part way through the erase.
    sim->bootloaderSilentAfterErases(20);
    prompt.expect("You must manually cycle the power on your basestation\nto complete the upgrade.", PromptAnswer::Ok);
    // The write fails as well, but the outcome names the first failure, the erase.
    EXPECT_EQ(upgrade.Write(analog::UpgradeSteps{}), analog::WriteOutcome::EraseFailed);
    EXPECT_EQ(prompt.pending(), 0u);
    const auto erased = std::find(view.statuses.begin(), view.statuses.end(), "Error: Flash erasing aborted.");
    ASSERT_NE(erased, view.statuses.end());
    // The search starts at the erase error, so finding the write error also proves that it came
    // later.
    EXPECT_NE(std::find(erased, view.statuses.end(), "Error: Flash write aborted."), view.statuses.end())
        << "the write was still tried";
    EXPECT_TRUE(view.statusIsError);
    const auto texts = progress.allTexts();
    // The run step leaves no status line to look for here, so its attempt is seen in the progress
    // window's text.
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Putting device into run mode.  Cancel prohibited at this point."),
              texts.end());

    // The data EEPROM asked for after the failed erase: its own failure is named too.
    analog::UpgradeSteps eeprom{};
    // The base station is still in its boot loader, so entry and power cycle are left out. The
    // erase stays on as by default, which is why its error comes again before that of the EEPROM.
    eeprom.enterBootloader = eeprom.cyclePower = eeprom.writeFlash = eeprom.run = false;
    eeprom.writeEeprom = true;
    // The view keeps adding to its status lines. Only those after this mark belong to the second
    // write.
    const std::size_t mark = view.statuses.size();
    prompt.expect("You must manually cycle the power on your basestation\nto complete the upgrade.", PromptAnswer::Ok);
    upgrade.Write(eeprom);
    EXPECT_EQ(prompt.pending(), 0u);
    const std::vector<std::string> said(view.statuses.begin() + static_cast<std::ptrdiff_t>(mark), view.statuses.end());
    EXPECT_TRUE(ShownInOrder(said, {"Error: Flash erasing aborted.", "Error: EEPROM erase aborted."}))
        << ::testing::PrintToString(said);
    EXPECT_TRUE(view.statusIsError);
}

// An image that does not verify is reported in the normal colour and, as asked, run.
TEST_F(AnalogFirmware, AnImageThatDoesNotVerifyIsReportedAndRun)
{
    // Bytes in the boot block never read back as written.
    const FirmwareBinaries f = MakeFirmware(512, 1, 12);
    // The image starts at 0x1F0, 16 bytes below the 0x200 at which the other tests' images verify.
    // Its first bytes fall into the boot block and cause the mismatch.
    analog::AnalogFirmwareUpgrade upgrade(base.get(), view, package("1.12", FirmwareHex(f, work.path(), 0x1F0)));
    upgrade.Probe();
    upgrade.LoadPackage("memory.zhex", false);
    ASSERT_TRUE(view.writeEnabled) << view.status;
    prompt.expect("You must manually cycle the power on your basestation\nto complete the upgrade.", PromptAnswer::Ok);
    EXPECT_EQ(upgrade.Write(analog::UpgradeSteps{}), analog::WriteOutcome::WriteFailed);
    EXPECT_EQ(prompt.pending(), 0u);
    // Outcome and colour are separate answers: the outcome says that the write failed, while the
    // view is not told of an error. A caller that looks at the colour alone would miss it.
    EXPECT_FALSE(view.statusIsError);
    EXPECT_EQ(view.status, "Completed successfully, but verification failed.");
    EXPECT_TRUE(sim->waitUntil([&] { return !sim->inBootloader(); }, 5s)) << "asked to run, it left";
}

// Data EEPROM that does not read back as written is an error, unlike a flash image that does not: the write still
// runs the image as asked.
TEST_F(AnalogFirmware, AnEepromThatDoesNotVerifyIsAnError)
{
    const FirmwareBinaries f = MakeFirmware(512, 1, 12);
    analog::AnalogFirmwareUpgrade upgrade(base.get(), view, package("1.12", FirmwareHex(f, work.path(), 0x200)));
    upgrade.Probe();
    upgrade.LoadPackage("memory.zhex", false);
    ASSERT_TRUE(view.writeEnabled) << view.status;
    // Only the data EEPROM is made to fail. The flash is written and verified as usual, which the
    // comparison further down confirms.
    sim->bootloaderEepromUnwritten(true);
    analog::UpgradeSteps steps{};
    // Off by default, so without this line the fault set above would not be met.
    steps.writeEeprom = true;
    prompt.expect("You must manually cycle the power on your basestation\nto complete the upgrade.", PromptAnswer::Ok);
    EXPECT_EQ(upgrade.Write(steps), analog::WriteOutcome::WriteFailed) << view.status;
    EXPECT_EQ(prompt.pending(), 0u);
    // The flash reports its end before the failure text, so the failure belongs to the EEPROM step
    // that follows it.
    EXPECT_TRUE(ShownInOrder(view.statuses, {"Finished writing flash.", "Completed successfully, but verification failed."}))
        << ::testing::PrintToString(view.statuses);
    EXPECT_EQ(view.status, "Completed successfully, but verification failed.");
    // The words are the same as for a flash image that does not verify; the error colour is what
    // sets the two apart.
    EXPECT_TRUE(view.statusIsError);
    EXPECT_TRUE(std::equal(f.program.begin(), f.program.end(), sim->flash().begin() + 0x200));
    EXPECT_TRUE(sim->waitUntil([&] { return !sim->inBootloader(); }, 5s)) << "asked to run, it left";
}

TEST_F(AnalogFirmware, PackagesThatDoNotFitLeaveWriteDisabled)
{
    const FirmwareBinaries f = MakeFirmware(512, 1, 12);
    const std::string hex = FirmwareHex(f, work.path(), 0x200);
    analog::AnalogFirmwareUpgrade upgrade(base.get(), view, package("1.12", hex));
    upgrade.Probe();
    // The rows run on one upgrade, so each load must replace the status of the one before. The
    // order matters: the last row leaves the raw hex file chosen, and the Write after the loop
    // works on it.
    struct Case
    {
        const char* what;
        std::string path;
        // Whether a raw hex file may be chosen, which the dialog allows while F2 is held.
        bool rawHexAllowed;
        bool write;
        std::string status;
    } cases[] = {
        {"a hex file without F2 is taken for a package", "firmware.hex", false, false,
         "The specified file is invalid."},
        {"nothing chosen", "", false, false, "Select a firmware package."},
        {"a hex file with F2", "firmware.hex", true, true, "Raw hex firmware file selected."},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        upgrade.LoadPackage(c.path, c.rawHexAllowed);
        EXPECT_EQ(view.writeEnabled, c.write);
        EXPECT_EQ(view.status, c.status);
    }
    EXPECT_TRUE(sim->receivedBytes().size() > 0);
    // The probe has already talked to the base station, so the count is compared with this mark
    // and not with zero.
    const auto sent = sim->receivedBytes().size();
    prompt.expect("", PromptAnswer::Ok); // the raw file does not exist: the system's text
    // Loading accepted the raw file without opening it; that it does not exist comes out at Write.
    // The import comes before the boot loader, so the base station is not touched.
    EXPECT_EQ(upgrade.Write(analog::UpgradeSteps{}), analog::WriteOutcome::NotStarted);
    EXPECT_EQ(sim->receivedBytes().size(), sent) << "nothing was sent";
}

// The write's window: under the COM number, its range, and Cancel taken away from the steps that must not stop.
// A base station whose port does not open ends the write before the boot loader, in the error colour.
TEST_F(AnalogFirmware, TheWriteRunsUnderItsWindowAndStopsWhenThePortDoesNotOpen)
{
    const FirmwareBinaries f = MakeFirmware(512, 1, 12);
    analog::AnalogFirmwareUpgrade upgrade(base.get(), view, package("1.12", FirmwareHex(f, work.path(), 0x200)));
    upgrade.Probe();
    upgrade.LoadPackage("memory.zhex", false);
    ASSERT_TRUE(view.writeEnabled) << view.status;
    prompt.expect("You must manually cycle the power on your basestation\nto complete the upgrade.", PromptAnswer::Ok);
    // Windows are recorded in the order they open, so the first one after this mark belongs to the
    // write below. The assertion after the call guards the index.
    const std::size_t mark = progress.windows().size();
    upgrade.Write(analog::UpgradeSteps{});
    ASSERT_GT(progress.windows().size(), mark);
    const ProgressRecord& w = *progress.windows()[mark];
    EXPECT_EQ(w.options.title, "Flashing base station " + std::to_string(base->m_comPort));
    EXPECT_EQ(w.lower, 0);
    EXPECT_EQ(w.upper, 10);
    // Asserted first, because the next two checks read the texts by index.
    ASSERT_GE(w.texts.size(), 2u);
    EXPECT_EQ(w.texts[0], "Initializing...");
    EXPECT_EQ(w.texts[1], "Entering bootloader mode");
    EXPECT_TRUE(w.modal);
    EXPECT_FALSE(w.cancelEnabled) << "the steps that say so took Cancel away";
    // What the status line said on the way, in order.
    std::vector<std::string> said;
    for (const std::string& text : {std::string("Successfully entered bootloader mode."),
                                    std::string("Finished erasing flash."), std::string("Finished writing flash.")})
        if (std::find(view.statuses.begin(), view.statuses.end(), text) != view.statuses.end())
            said.push_back(text);
    EXPECT_EQ(said.size(), 3u) << ::testing::PrintToString(view.statuses);

    // The same upgrade on a base station whose port does not open.
    base->m_comm.m_handle = nullptr;
    // With no handle kept, Write has to open the port itself, and port 0 does not open. The
    // package loaded above is still in place, so the write gets as far as the port.
    base->m_comPort = 0;
    const auto sent = sim->receivedBytes().size();
    EXPECT_EQ(upgrade.Write(analog::UpgradeSteps{}), analog::WriteOutcome::BootloaderFailed);
    EXPECT_EQ(view.status, "Failed to open com port.");
    EXPECT_TRUE(view.statusIsError);
    EXPECT_EQ(sim->receivedBytes().size(), sent) << "nothing was sent";

    // Without the boot-loader entry it is the boot-loader connection that does not open.
    analog::UpgradeSteps noEntry{};
    // With the entry and the power cycle left out, the first port to be opened is the one for the
    // boot-loader connection. That is why the outcome is the same as above but the text differs.
    noEntry.enterBootloader = noEntry.cyclePower = false;
    EXPECT_EQ(upgrade.Write(noEntry), analog::WriteOutcome::BootloaderFailed);
    EXPECT_EQ(view.status, "Com Port failed to open.\r\nCommunications with the base station may be unsuccessful.");
    EXPECT_TRUE(view.statusIsError);
    EXPECT_EQ(sim->receivedBytes().size(), sent) << "nothing was sent";
}

// The package faults the descriptor and the archive can hold: each is named in the error colour and Write stays
// off.
TEST_F(AnalogFirmware, ABrokenPackageIsNamedAndWriteStaysOff)
{
    // A description that would fit the base station, so that a row with it is refused for its own
    // fault and not for the model or the version.
    const std::string description = FirmwareDescription(
        "<Firmware Type=\"Basestation\" Model=\"2203\" Version=\"1.12\" File=\"fw.hex\" Changelog=\"log.txt\"/>");
    struct Case
    {
        const char* what;
        // What the archive holds, by name. The firmware text is a bare Intel HEX end record
        // without data, which is enough because the rows that have it are refused for another
        // reason.
        std::map<std::string, std::string> entries;
        std::string password;
        std::string status;
    } cases[] = {
        {"locked with a password no package has", {{"description.xml", description}, {"fw.hex", ":00000001FF\n"}},
         "not one of ours", "The selected firmware package is protected.\r\nHalvane was unable to unlock it."},
        {"no descriptor", {{"fw.hex", ":00000001FF\n"}}, "",
         "The selected Firmware package is invalid\r\nThe file did not contain a firmware descriptor."},
        {"the firmware its descriptor names is missing", {{"description.xml", description}}, "",
         "The selected Firmware package is invalid\r\nThe file does not contain the expected firmware data."},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A new view for each row, so that an error flag from the row before cannot pass for this
        // one's.
        RecordingUpgradeView seen;
        analog::AnalogFirmwareUpgrade upgrade(base.get(), seen,
                                              [&]
                                              {
                                                  // The maker refers to the row by reference, which
                                                  // holds because it is used only within this round.
                                                  auto p = std::make_unique<MemoryPackage>();
                                                  p->entries = c.entries;
                                                  p->password = c.password;
                                                  return p;
                                              });
        upgrade.Probe();
        // Both flags are raised by hand first. Finding them down afterwards shows that the failed
        // load took them back, and not merely that they had never been set.
        seen.writeEnabled = true;
        seen.changelogShown = true;
        upgrade.LoadPackage("memory.zhex", false);
        EXPECT_EQ(seen.status, c.status);
        EXPECT_TRUE(seen.statusIsError);
        EXPECT_FALSE(seen.writeEnabled);
        EXPECT_FALSE(seen.changelogShown);
    }
}

// What "Write" says about the file it imports, and a write cancelled before the boot loader: nothing reaches the
// base station and nothing is remembered.
TEST_F(AnalogFirmware, TheImportIsReportedAndACancelBeforeTheBootLoaderSendsNothing)
{
    WriteText(work.path() / "bad.hex", "this is no hex file\n");
    analog::AnalogFirmwareUpgrade upgrade(base.get(), view, package("1.12", ""));
    upgrade.Probe();
    // The raw file is accepted although its content is no hex text, since it is not read before
    // Write. Write is therefore enabled here, and the import failure comes from Write itself.
    upgrade.LoadPackage((work.path() / "bad.hex").string(), true);
    ASSERT_TRUE(view.writeEnabled) << view.status;
    const auto sent = sim->receivedBytes().size();
    EXPECT_EQ(upgrade.Write(analog::UpgradeSteps{}), analog::WriteOutcome::NotStarted);
    EXPECT_EQ(view.status, "Firmware import failed.\r\nPlease verify that you are using the correct file.");
    EXPECT_TRUE(view.statusIsError);
    EXPECT_EQ(sim->receivedBytes().size(), sent);

    const FirmwareBinaries f = MakeFirmware(512, 1, 12);
    WriteText(work.path() / "good.hex", FirmwareHex(f, work.path(), 0x200));
    upgrade.LoadPackage((work.path() / "good.hex").string(), true);
    // Cancel is pressed when the window shows this text, which appears before the step touches the
    // base station. That is the last moment at which a cancel can leave it as it was.
    progress.setScript({.cancelWhenText = "Entering bootloader mode"});
    const std::size_t mark = progress.windows().size();
    EXPECT_EQ(upgrade.Write(analog::UpgradeSteps{}), analog::WriteOutcome::NotStarted);
    // The file is imported before the window opens, so this line was shown although the outcome is
    // still NotStarted.
    EXPECT_NE(std::find(view.statuses.begin(), view.statuses.end(),
                        "Successfully imported firmware.\r\nWriting firmware to basestation..."),
              view.statuses.end());
    ASSERT_GT(progress.windows().size(), mark);
    EXPECT_TRUE(progress.windows()[mark]->destroyed) << "the window is closed";
    EXPECT_EQ(sim->receivedBytes().size(), sent) << "the boot-loader flag was not written";
    EXPECT_EQ(sim->eepromWord(254), 1);
    // Checked over the whole test, so it covers the failed import as well as the cancelled write.
    EXPECT_TRUE(prompt.asked().empty()) << "no power-cycle notice";
}

// The base station refusing the boot-loader flag ends the write with its reason, the port closed, before any
// restart.
TEST_F(AnalogFirmware, ARefusedBootLoaderFlagEndsTheWriteWithItsReason)
{
    const FirmwareBinaries f = MakeFirmware(512, 1, 12);
    analog::AnalogFirmwareUpgrade upgrade(base.get(), view, package("1.12", FirmwareHex(f, work.path(), 0x200)));
    upgrade.Probe();
    upgrade.LoadPackage("memory.zhex", false);
    ASSERT_TRUE(view.writeEnabled) << view.status;
    // Word 254 takes the boot-loader flag. The refusal lasts, so a repeated attempt would not get
    // through either.
    sim->faults().refuseNext(Match::write(254), halvane::sim::Faults::kAlways);
    // Taken before the write, because the count runs on from the start of the simulator and may
    // not be zero.
    const auto restarts = sim->counters().powerCycles;
    EXPECT_EQ(upgrade.Write(analog::UpgradeSteps{}), analog::WriteOutcome::BootloaderFailed);
    EXPECT_EQ(view.status, "Failed to set bootloader flag.");
    EXPECT_TRUE(view.statusIsError);
    EXPECT_EQ(base->m_comm.m_handle, nullptr) << "the port is closed";
    EXPECT_EQ(sim->counters().powerCycles, restarts) << "no restart was asked for";
    EXPECT_FALSE(sim->inBootloader());
    EXPECT_TRUE(prompt.asked().empty()) << "no power-cycle notice";
}

// Each step box decides its part: the device check and the data EEPROM when asked for, and a base station already
// in its boot loader written with nothing but "Write: Flash".
TEST_F(AnalogFirmware, TheCheckedStepsAloneAreRun)
{
    // Three writes follow one another on one upgrade, and each one relies on where the last left
    // the base station: the first puts it into the boot loader, the second writes the flash there,
    // the third runs the image and so leaves it. They cannot be reordered.
    const FirmwareBinaries f = MakeFirmware(512, 1, 12);
    analog::AnalogFirmwareUpgrade upgrade(base.get(), view, package("1.12", FirmwareHex(f, work.path(), 0x200)));
    upgrade.Probe();
    upgrade.LoadPackage("memory.zhex", false);
    ASSERT_TRUE(view.writeEnabled) << view.status;
    const std::string notice = "You must manually cycle the power on your basestation\nto complete the upgrade.";

    // Into the boot loader and no further: it stays there, asked for nothing else.
    analog::UpgradeSteps enterOnly{};
    // Turns off what is on by default, except the entry and the power cycle that goes with it.
    enterOnly.verifyDevice = enterOnly.erase = enterOnly.eraseFlash = enterOnly.write = enterOnly.writeFlash =
        enterOnly.run = false;
    prompt.expect(notice, PromptAnswer::Ok);
    upgrade.Write(enterOnly);
    ASSERT_TRUE(sim->inBootloader()) << view.status;
    // A copy of the counters at this moment, so the zeros show that the entry alone neither erased
    // nor wrote.
    const auto entered = sim->bootCounters();
    EXPECT_EQ(entered.erases, 0u);
    EXPECT_EQ(entered.flashWrites, 0u);

    // Only "5. Write:" and its "Flash": written and verified where the boot loader is, and closed.
    analog::UpgradeSteps flashOnly{};
    // The "Write" box and the "Flash" box under it both stay on. The run is left out as well, so
    // the base station is still in its boot loader for the write after this one.
    flashOnly.enterBootloader = flashOnly.cyclePower = flashOnly.verifyDevice = flashOnly.erase =
        flashOnly.eraseFlash = flashOnly.writeEeprom = flashOnly.run = false;
    const std::size_t mark = progress.windows().size();
    prompt.expect(notice, PromptAnswer::Ok);
    EXPECT_EQ(upgrade.Write(flashOnly), analog::WriteOutcome::Written) << view.status;
    EXPECT_EQ(prompt.pending(), 0u);
    EXPECT_EQ(view.status, "Finished writing flash.");
    // Kept for the last write, which must raise the number of EEPROM writes above the one noted
    // here.
    const auto written = sim->bootCounters();
    EXPECT_GT(written.flashWrites, 0u);
    EXPECT_EQ(written.erases, 0u);
    EXPECT_TRUE(std::equal(f.program.begin(), f.program.end(), sim->flash().begin() + 0x200));
    ASSERT_GT(progress.windows().size(), mark);
    // Only these steps may open, write and close the connection, and each forbids Cancel in its
    // text. The window is looked up by the mark because the earlier write has left a window of its
    // own.
    EXPECT_TRUE(ShownInOrder(progress.windows()[mark]->texts,
                             {"Opening connection.  Cancel prohibited at this point.",
                              "Writing flash.  Cancel prohibited at this point.",
                              "Closing connection.  Cancel prohibited at this point."}))
        << ::testing::PrintToString(progress.windows()[mark]->texts);
    EXPECT_TRUE(sim->inBootloader()) << "not asked to run";

    // Every step with the device check and the data EEPROM: the words the image holds reach the EEPROM.
    analog::UpgradeSteps all{};
    // These two are off by default, so "every step" has to ask for them.
    all.verifyDevice = all.writeEeprom = true;
    all.enterBootloader = all.cyclePower = false; // it is in its boot loader already
    const std::size_t mark2 = progress.windows().size();
    prompt.expect(notice, PromptAnswer::Ok);
    EXPECT_EQ(upgrade.Write(all), analog::WriteOutcome::Written) << view.status;
    EXPECT_EQ(prompt.pending(), 0u);
    ASSERT_GT(progress.windows().size(), mark2);
    EXPECT_TRUE(ShownInOrder(progress.windows()[mark2]->texts,
                             {"Attempting to verify the base station", "Erasing flash.  Cancel prohibited at this point.",
                              "Writing flash.  Cancel prohibited at this point.",
                              "Writing EEPROM.  Cancel prohibited at this point.",
                              "Putting device into run mode.  Cancel prohibited at this point."}))
        << ::testing::PrintToString(progress.windows()[mark2]->texts);
    // The flash line is still the last one although the EEPROM was written after it: an EEPROM
    // write that succeeds does not replace the status.
    EXPECT_EQ(view.status, "Finished writing flash.");
    EXPECT_FALSE(view.statusIsError);
    EXPECT_GT(sim->bootCounters().eepromWrites, written.eepromWrites);
    ASSERT_TRUE(sim->waitUntil([&] { return !sim->inBootloader(); }, 5s)) << "asked to run, it left";
    EXPECT_EQ(sim->eepromWord(0), 0x1011);
}

namespace
{
// The analog form of the real dialog, its package taken from memory.
std::unique_ptr<CBaseFirmwareUpgrade> AnalogDialog(CBasestation* base,
                                                   analog::AnalogFirmwareUpgrade::PackageFactory packages)
{
    // The dialog takes a maker and not a finished upgrade, because the upgrade needs the dialog as
    // its view and so cannot exist before it. The dialog calls the maker with its own view.
    return std::make_unique<CBaseFirmwareUpgrade>(
        base, nullptr, [=](IFirmwareUpgradeView& v)
        { return std::make_unique<analog::AnalogFirmwareUpgrade>(base, v, packages); });
}

// Gathers the text of each label below the widget at any depth, since findChildren also looks
// inside the group boxes. It serves for labels that the dialog offers no member for.
std::vector<std::string> LabelTexts(const QWidget& w)
{
    std::vector<std::string> texts;
    for (const QLabel* l : w.findChildren<QLabel*>())
        texts.push_back(l->text().toStdString());
    return texts;
}
} // namespace

// The dialog as it opens on an analog base station: its controls, the version read, the steps hidden, the port
// closed again, and the remembered package shown and loaded.
TEST_F(AnalogFirmware, TheDialogOpensWithTheVersionReadAndTheStepsHidden)
{
    // Stored before the dialog is made, because Initialize looks the remembered package up and
    // loads it.
    ASSERT_TRUE(WriteRegistryString(HKEY_CURRENT_USER, halvane::station::kFirmwareSettingsKey,
                                    analog::kAnalogFirmwareValue, "memory.zhex"));
    const FirmwareBinaries f = MakeFirmware(512, 1, 12);
    auto dialog = AnalogDialog(base.get(), package("1.12", FirmwareHex(f, work.path(), 0x200)));
    EXPECT_EQ(dialog->windowTitle().toStdString(), "Firmware Upgrade");
    // Until Initialize has run, the dialog shows its blank values: Write off, no package version
    // and a device version of "0.0".
    EXPECT_FALSE(dialog->m_write->isEnabled());
    EXPECT_EQ(dialog->m_packageVersion->text().toStdString(), "Version: Unknown");
    EXPECT_EQ(dialog->m_deviceVersion->text().toStdString(), "0.0");
    ASSERT_TRUE(dialog->Initialize());
    // The controls are taken by member and not searched for by text, because "Flash" names two
    // boxes, one under "Erase" and one under "Write".
    const std::pair<QAbstractButton*, const char*> controls[] = {
        {dialog->m_close, "Close"},
        {dialog->m_browse, "Browse"},
        {dialog->m_write, "Write"},
        {dialog->m_viewChangelog, "View Changelog"},
        {dialog->m_enterBootloader, "1. Enter bootloader mode"},
        {dialog->m_cyclePower, "2. Cycle power"},
        {dialog->m_verifyDevice, "3. Verify device"},
        {dialog->m_erase, "4. Erase:"},
        {dialog->m_eraseFlash, "Flash"},
        {dialog->m_write5, "5. Write:"},
        {dialog->m_writeFlash, "Flash"},
        {dialog->m_writeEeprom, "EEPROM"},
        {dialog->m_run, "6. Run"},
    };
    for (const auto& [control, text] : controls)
        EXPECT_EQ(control->text().toStdString(), text);
    EXPECT_EQ(dialog->m_stepsGroup->title().toStdString(), "Perform Steps");
    const auto labels = LabelTexts(*dialog);
    for (const char* label : {"File:", "Current Firmware Version:"})
        EXPECT_NE(std::find(labels.begin(), labels.end(), label), labels.end()) << label;
    bool packageGroup = false;
    for (const QGroupBox* g : dialog->findChildren<QGroupBox*>())
        packageGroup = packageGroup || g->title() == "Firmware Package";
    EXPECT_TRUE(packageGroup);

    // isHidden tells whether the group itself was hidden. The dialog is not shown in this test, so
    // isVisible would be false for each control and prove nothing.
    EXPECT_TRUE(dialog->m_stepsGroup->isHidden()) << "the steps are hidden until F1";
    EXPECT_EQ(dialog->m_deviceVersion->text().toStdString(), "1.10");
    EXPECT_EQ(base->m_comm.m_handle, nullptr) << "the port is closed after the reads";
    EXPECT_EQ(dialog->m_file->text().toStdString(), "memory.zhex");
    EXPECT_TRUE(dialog->m_write->isEnabled()) << dialog->m_status->text().toStdString();
    EXPECT_EQ(dialog->m_packageVersion->text().toStdString(), "Version: 1.12");
    // An empty status together with an enabled Write means that the remembered package was loaded
    // without complaint.
    EXPECT_TRUE(dialog->m_status->text().isEmpty()) << dialog->m_status->text().toStdString();
}

// Esc and the close box choose a file, as "Browse" does (with F2: a raw HEX file too); only "Close" closes. A
// choice is remembered only once it is written, and the extracted firmware goes with the dialog.
TEST_F(AnalogFirmware, EscAndTheCloseBoxChooseAFileAndOnlyCloseCloses)
{
    // A private temporary folder, so that the extracted files counted below can only be this
    // dialog's. The variable is set after the folder is made and, being declared later, is undone
    // before the folder goes.
    const TempDir temporary;
    const ScopedEnv tmp("TMPDIR", temporary.path().string());
    // A remembered path that does not load as a package. The dialog opens with an error and Write
    // off, so the choice made later can be seen to change both.
    ASSERT_TRUE(WriteRegistryString(HKEY_CURRENT_USER, halvane::station::kFirmwareSettingsKey,
                                    analog::kAnalogFirmwareValue, "old.zhex"));
    const FirmwareBinaries f = MakeFirmware(512, 1, 12);
    auto dialog = AnalogDialog(base.get(), package("1.12", FirmwareHex(f, work.path(), 0x200)));
    ASSERT_TRUE(dialog->Initialize());
    EXPECT_EQ(dialog->m_status->text().toStdString(), "The specified file is invalid.");
    EXPECT_FALSE(dialog->m_write->isEnabled());
    dialog->show();
    // The checks below ask whether the dialog is still visible, so it must really be on screen
    // before the key and the close box are tried.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));

    ScriptedChooser chooser;
    // The answer is laid ready first, because the chooser is called while the key press is still
    // being handled.
    chooser.answer("memory.zhex");
    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    ASSERT_EQ(chooser.requests().size(), 1u);
    EXPECT_TRUE(dialog->isVisible()) << "Esc did not close it";
    EXPECT_EQ(chooser.requests()[0].filter, "Firmware Package Files (*.zhex)|*.zhex|All Files (*.*)|*.*||");
    EXPECT_EQ(chooser.requests()[0].defaultExtension, "zhex");
    // The chooser starts from the file the dialog shows, even though that one did not load.
    EXPECT_EQ(chooser.requests()[0].fileName, "old.zhex");
    EXPECT_EQ(dialog->m_file->text().toStdString(), "memory.zhex");
    EXPECT_TRUE(dialog->m_write->isEnabled()) << dialog->m_status->text().toStdString();
    EXPECT_TRUE(dialog->m_status->text().isEmpty());
    // Counts the files whose names begin with "HEX". rfind with position 0 can match only at the
    // start of the name, and each match adds 1 to the sum.
    const auto hexFiles = [&]
    {
        int n = 0;
        for (const auto& e : std::filesystem::directory_iterator(temporary.path()))
            n += e.path().filename().string().rfind("HEX", 0) == 0;
        return n;
    };
    EXPECT_EQ(hexFiles(), 1) << "the firmware is extracted to the temporary folder";

    // The close box, F2 held: the HEX filter leads; the choice is cancelled and nothing changes.
    chooser.answer(std::nullopt);
    // F2 must be down while the close box is handled, since that is when the filter is chosen. It
    // is released straight afterwards because the key state is shared and would outlast the test.
    halvane::KeyState::instance().setKeyDown(Qt::Key_F2, true);
    dialog->close();
    halvane::KeyState::instance().clear();
    ASSERT_EQ(chooser.requests().size(), 2u);
    EXPECT_TRUE(dialog->isVisible()) << "the close box did not close it";
    EXPECT_EQ(chooser.requests()[1].filter,
              "HEX Files (*.hex)|*.hex|Firmware Package Files (*.zhex)|*.zhex|All Files (*.*)|*.*||");
    EXPECT_EQ(chooser.requests()[1].defaultExtension, "hex");
    // Now the file chosen with Esc is offered, although the remembered one is still "old.zhex".
    EXPECT_EQ(chooser.requests()[1].fileName, "memory.zhex");
    EXPECT_EQ(dialog->m_file->text().toStdString(), "memory.zhex");
    EXPECT_TRUE(dialog->m_write->isEnabled());

    std::string remembered;
    ASSERT_TRUE(ReadRegistryString(HKEY_CURRENT_USER, halvane::station::kFirmwareSettingsKey,
                                   analog::kAnalogFirmwareValue, remembered));
    EXPECT_EQ(remembered, "old.zhex") << "nothing is remembered before Write";

    // The "Close" button hides the dialog without asking for a file, so the number of chooser
    // requests stays at two.
    dialog->m_close->click();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(chooser.requests().size(), 2u);
    // Destroyed here, while the temporary folder still exists, so that the count below sees what
    // the dialog has left behind.
    dialog.reset();
    EXPECT_EQ(hexFiles(), 0) << "the temporary firmware went with the dialog";
}
