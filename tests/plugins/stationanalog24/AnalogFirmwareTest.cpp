// The analog base station's firmware upgrade: the package matched to its model, and the write through the
// simulated PIC boot loader over the real serial transport, with the erase and verification failures reported on
// the way to the run and the power-cycle notice.
#include <algorithm>
#include <gtest/gtest.h>

#include "AnalogFixture.h"
#include "FirmwareFakes.h"
#include "HexFixtures.h"
#include "PauseRecorder.h"
#include "ScriptedProgress.h"
#include "ScriptedPrompt.h"
#include "firmware/AnalogFirmwareUpgrade.h"
#include "settings/RegistryAccess.h"

using namespace std::chrono_literals;
using namespace halvane::test;
using halvane::PromptAnswer;
using halvane::sim::Match;
namespace analog = halvane::analog;

TEST(AnalogPackageMatch, TheFirstFittingEntryOrWhyNoneFits)
{
    auto entry = [](const char* type, const char* model, const char* version)
    {
        return std::string("<Firmware Type=\"") + type + "\" Model=\"" + model + "\" Version=\"" + version +
               "\" File=\"fw.hex\" Changelog=\"log.txt\"/>";
    };
    const std::string none = "The selected package does not contain compatible firmware.\r\n";
    struct Case
    {
        const char* what;
        std::string firmware;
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
    analog::AnalogFirmwareUpgrade::PackageFactory package(const std::string& version, const std::string& hex)
    {
        return [=]
        {
            auto p = std::make_unique<MemoryPackage>();
            p->entries["description.xml"] =
                FirmwareDescription("<Firmware Type=\"Basestation\" Model=\"2203\" Version=\"" + version +
                                    "\" File=\"fw.hex\" Changelog=\"log.txt\"/>");
            p->entries["fw.hex"] = hex;
            p->entries["log.txt"] = "Faster output";
            return p;
        };
    }

    TempDir work;
    RecordingUpgradeView view;
    ScopedScriptedProgress progress;
    ScriptedPrompt prompt;
    PauseRecorder pauses;
    std::unique_ptr<CBasestation> base;
};
} // namespace

TEST_F(AnalogFirmware, APackageIsWrittenIntoTheBootLoaderAndRun)
{
    const FirmwareBinaries f = MakeFirmware(2500, 1, 12);
    analog::AnalogFirmwareUpgrade upgrade(base.get(), view, package("1.12", FirmwareHex(f, work.path(), 0x200)));
    upgrade.Probe();
    EXPECT_EQ(upgrade.ModelNumber(), 2203);
    EXPECT_EQ(view.deviceVersion, "1.10");
    upgrade.LoadPackage("memory.zhex", false);
    ASSERT_TRUE(view.writeEnabled) << view.status;
    EXPECT_EQ(view.packageVersion, "Version: 1.12");
    EXPECT_TRUE(view.changelogShown);

    prompt.expect("You must manually cycle the power on your basestation\nto complete the upgrade.", PromptAnswer::Ok);
    EXPECT_EQ(upgrade.Write(analog::UpgradeSteps{}), analog::WriteOutcome::Written) << view.status;
    EXPECT_EQ(prompt.pending(), 0u);
    ASSERT_TRUE(sim->waitUntil([&] { return !sim->inBootloader(); }, 5s)) << "asked to run, it left";
    const auto flash = sim->flash();
    EXPECT_TRUE(std::equal(f.program.begin(), f.program.end(), flash.begin() + 0x200));
    EXPECT_EQ(sim->eepromWord(108), 0x010C);
    EXPECT_EQ(sim->eepromWord(254), 1);
    std::string remembered;
    ASSERT_TRUE(ReadRegistryString(HKEY_CURRENT_USER, halvane::station::kFirmwareSettingsKey,
                                   analog::kAnalogFirmwareValue, remembered));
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
    EXPECT_EQ(upgrade.Write(analog::UpgradeSteps{}), analog::WriteOutcome::EraseFailed);
    EXPECT_EQ(prompt.pending(), 0u);
    const auto erased = std::find(view.statuses.begin(), view.statuses.end(), "Error: Flash erasing aborted.");
    ASSERT_NE(erased, view.statuses.end());
    EXPECT_NE(std::find(erased, view.statuses.end(), "Error: Flash write aborted."), view.statuses.end())
        << "the write was still tried";
    EXPECT_TRUE(view.statusIsError);
    const auto texts = progress.allTexts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Putting device into run mode.  Cancel prohibited at this point."),
              texts.end());
}

// An image that does not verify is reported in the normal colour and, as asked, run.
TEST_F(AnalogFirmware, AnImageThatDoesNotVerifyIsReportedAndRun)
{
    // Bytes in the boot block never read back as written.
    const FirmwareBinaries f = MakeFirmware(512, 1, 12);
    analog::AnalogFirmwareUpgrade upgrade(base.get(), view, package("1.12", FirmwareHex(f, work.path(), 0x1F0)));
    upgrade.Probe();
    upgrade.LoadPackage("memory.zhex", false);
    ASSERT_TRUE(view.writeEnabled) << view.status;
    prompt.expect("You must manually cycle the power on your basestation\nto complete the upgrade.", PromptAnswer::Ok);
    EXPECT_EQ(upgrade.Write(analog::UpgradeSteps{}), analog::WriteOutcome::WriteFailed);
    EXPECT_EQ(prompt.pending(), 0u);
    EXPECT_FALSE(view.statusIsError);
    EXPECT_EQ(view.status, "Completed successfully, but verification failed.");
    EXPECT_TRUE(sim->waitUntil([&] { return !sim->inBootloader(); }, 5s)) << "asked to run, it left";
}

TEST_F(AnalogFirmware, PackagesThatDoNotFitLeaveWriteDisabled)
{
    const FirmwareBinaries f = MakeFirmware(512, 1, 12);
    const std::string hex = FirmwareHex(f, work.path(), 0x200);
    analog::AnalogFirmwareUpgrade upgrade(base.get(), view, package("1.12", hex));
    upgrade.Probe();
    struct Case
    {
        const char* what;
        std::string path;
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
    const auto sent = sim->receivedBytes().size();
    prompt.expect("", PromptAnswer::Ok); // the raw file does not exist: the system's text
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
    const std::size_t mark = progress.windows().size();
    upgrade.Write(analog::UpgradeSteps{});
    ASSERT_GT(progress.windows().size(), mark);
    const ProgressRecord& w = *progress.windows()[mark];
    EXPECT_EQ(w.options.title, "Flashing base station " + std::to_string(base->m_comPort));
    EXPECT_EQ(w.lower, 0);
    EXPECT_EQ(w.upper, 10);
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
    base->m_comPort = 0;
    const auto sent = sim->receivedBytes().size();
    EXPECT_EQ(upgrade.Write(analog::UpgradeSteps{}), analog::WriteOutcome::BootloaderFailed);
    EXPECT_EQ(view.status, "Failed to open com port.");
    EXPECT_TRUE(view.statusIsError);
    EXPECT_EQ(sim->receivedBytes().size(), sent) << "nothing was sent";
}
