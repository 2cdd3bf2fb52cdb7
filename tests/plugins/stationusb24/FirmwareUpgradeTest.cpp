// The firmware upgrade from the dialog's point of view: the base station probed, a package matched, and the write
// through the boot loader its model carries, against the simulator over the real serial transport.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "firmware/CBaseFirmwareUpgrade.h"
#include "ui/CStaticColor.h"
#include "ui/CViewChangeLogDlg.h"
#include "ui/KeyState.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>

#include "FirmwareFakes.h"
#include "HexFixtures.h"
#include "ScriptedDesktop.h"
#include "ScriptedPrompt.h"
#include "ScriptedProgress.h"
#include "StationFixture.h"
#include "firmware/BaseFirmwareUpgrade.h"
#include "firmware/FirmwarePackage.h"
#include "model/CommPluginOps.h"
#include "settings/RegistryAccess.h"

using namespace halvane::station;
using namespace std::chrono_literals;

namespace halvane::test
{
// Each row gives a package description, a device model number and an architecture to the matcher
// and states the one outcome it must produce. The matcher needs no port and no simulator, so this
// test stands outside the fixture, and a new matching rule is covered by adding a row.
TEST(PackageMatchTest, FirstFittingEntryOrTheReasonNoneFits)
{
    const std::int32_t usb = 2201;      // model index 1
    const std::int32_t zuph = 63160104; // model index 8
    struct Case
    {
        const char* name;
        std::string xml;
        std::int32_t device;
        // Most rows pass 0, the value for a device without a special architecture. The two
        // architecture rows differ in this number alone where the match is concerned: an entry for
        // ArchVersion 2 is turned down for a device with 1 and taken for a device with 2.
        std::uint16_t arch;
        std::string expected; // entry name when it matches, else the end of the error
    } cases[] = {
        {"zhex 5 refused",
         "<FirmwareUpdates ZhexVersion=\"5\"><Firmware Type=\"Basestation\" Model=\"2201\" FwVersion=\"2.1\" "
         "File=\"a\"/></FirmwareUpdates>",
         usb, 0, "The selected zhex is not supported by this version of Halvane."},
        {"zhex 4 taken", FirmwareDescription("<Firmware Type=\"Basestation\" Model=\"2201\" FwVersion=\"2.1\" File=\"a\"/>"),
         usb, 0, "a"},
        {"no zhex version taken",
         "<FirmwareUpdates><Firmware Type=\"Basestation\" Model=\"2201\" FwVersion=\"1.01\" "
         "File=\"b\"/></FirmwareUpdates>",
         usb, 0, "b"},
        {"version 1.0 too low",
         FirmwareDescription("<Firmware Type=\"Basestation\" Model=\"2201\" FwVersion=\"1.0\" File=\"a\"/>"), usb, 0,
         "The firmware version must be greater than 1.0"},
        {"version without minor",
         FirmwareDescription("<Firmware Type=\"Basestation\" Model=\"2201\" FwVersion=\"2.\" File=\"a\"/>"), usb, 0,
         "The package does not contain a valid firmware version."},
        {"version without dot",
         FirmwareDescription("<Firmware Type=\"Basestation\" Model=\"2201\" FwVersion=\"2\" File=\"a\"/>"), usb, 0,
         "The package does not contain a valid firmware version."},
        {"empty FwVersion falls back",
         FirmwareDescription("<Firmware Type=\"Basestation\" Model=\"2201\" FwVersion=\"\" Version=\"3.2\" File=\"c\"/>"), usb,
         0, "c"},
        {"other architecture",
         FirmwareDescription("<Firmware Type=\"Basestation\" Model=\"2201\" FwVersion=\"3.2\" ArchVersion=\"2\" File=\"a\"/>"),
         usb, 1, "No firmware found for this device's firmware architecture."},
        {"architecture matches",
         FirmwareDescription("<Firmware Type=\"Basestation\" Model=\"2201\" FwVersion=\"3.2\" ArchVersion=\"2\" File=\"d\"/>"),
         usb, 2, "d"},
        {"other known model",
         FirmwareDescription("<Firmware Type=\"Basestation\" Model=\"2202\" FwVersion=\"3.2\" File=\"a\"/>"), usb, 0,
         "The firmware is for a Serial 2.4 Ghz."},
        {"unknown model", FirmwareDescription("<Firmware Type=\"Basestation\" Model=\"77\" FwVersion=\"3.2\" File=\"a\"/>"),
         usb, 0, "The firmware is for a base station with model number: 0077."},
        {"two-part model",
         FirmwareDescription("<Firmware Type=\"Basestation\" Model=\"63160104\" FwVersion=\"3.2\" File=\"e\"/>"), zuph, 0, "e"},
        {"node entries only", FirmwareDescription("<Firmware Type=\"Node\" Model=\"2101\" FwVersion=\"3.2\" File=\"a\"/>"), usb,
         0, "No base station firmware was found."},
        {"too low wins over other model",
         FirmwareDescription("<Firmware Type=\"Basestation\" Model=\"2202\" FwVersion=\"3.2\" File=\"a\"/>"
                     "<Firmware Type=\"Basestation\" Model=\"2201\" FwVersion=\"0.9\" File=\"a\"/>"),
         usb, 0, "The firmware version must be greater than 1.0"},
        {"first fit wins",
         FirmwareDescription("<Firmware Type=\"Node\" Model=\"2201\" FwVersion=\"3.2\" File=\"n\"/>"
                     "<Firmware Type=\"Basestation\" Model=\"2201\" FwVersion=\"3.2\" File=\"first\"/>"
                     "<Firmware Type=\"Basestation\" Model=\"2201\" FwVersion=\"3.3\" File=\"second\"/>"),
         usb, 0, "first"},
        {"no root", "<Something/>", usb, 0, "The selected package does not contain compatible firmware.\r\n"},
    };
    for (const Case& c : cases)
    {
        const PackageMatch m = MatchBasestationFirmware(c.xml, c.device, c.arch);
        // The result, not the row, decides which check runs. A row that should have matched but
        // did not has its entry name compared with the end of the error; the errors listed here
        // end in a full stop, a digit or a line break, so a name such as "a" cannot pass that way
        // by accident.
        if (m.matched)
            EXPECT_EQ(m.firmwareEntry, c.expected) << c.name;
        else
        {
            // Keeps the subtraction below from wrapping round: with an error shorter than the
            // expected text the unsigned difference would be huge and substr would throw. ASSERT
            // leaves the whole test, so the rows after a failing one are not tried.
            ASSERT_GE(m.error.size(), c.expected.size()) << c.name << ": " << m.error;
            // Only the tail is compared because a reason can follow a general sentence. The
            // architecture error, for example, is shown elsewhere as "The selected package does
            // not contain compatible firmware.", a line break, and then the reason listed here.
            EXPECT_EQ(m.error.substr(m.error.size() - c.expected.size()), c.expected) << c.name;
        }
    }
}

// The tests built on this share one path: start the simulator, make the base station, build the
// upgrade with a package factory, then Probe, LoadPackage and Write in that order. The view, the
// prompt and the progress recorder belong to the fixture, so they are new for each test but keep
// their records from row to row inside one test. Looping tests therefore clear them or remember a
// count before each row.
class FirmwareUpgradeTest : public StationFixture
{
  protected:
    // A package with one base-station entry for `model`, holding this HEX and a change log.
    BaseFirmwareUpgrade::PackageFactory package(const std::string& model, const std::string& version,
                                                const std::string& hex, const std::string& password = "")
    {
        // Captures by value because the factory is called after this function has returned and its
        // string arguments are gone. Each call builds a package of its own, so loading a second
        // time does not depend on what happened to the first package.
        return [=]
        {
            auto p = std::make_unique<MemoryPackage>();
            // The File and Changelog attributes must name the keys filled in below. The model text
            // has to agree with the number the probed base station reports, or the match fails
            // before the HEX entry matters.
            p->entries["description.xml"] =
                FirmwareDescription("<Firmware Type=\"Basestation\" Model=\"" + model + "\" FwVersion=\"" + version +
                            "\" File=\"fw.hex\" Changelog=\"log.txt\"/>");
            // Tests in which this package is never meant to load pass an empty HEX here; where the
            // image is imported, it must be a complete one.
            p->entries["fw.hex"] = hex;
            // The text starts with EF BB BF, the UTF-8 byte-order mark. It lets the tests tell two
            // stages apart: Changelog() hands the bytes on unchanged, while the viewer window
            // shows the text without the mark.
            p->entries["log.txt"] = "\xEF\xBB\xBFNew radio driver";
            p->password = password;
            return p;
        };
    }
    // Useful only as a difference, since opening and probing have already sent bytes. Tests take
    // it just before Write and compare afterwards to prove that the port stayed silent.
    std::size_t bytesReceived() const { return sim->receivedBytes().size(); }

    TempDir work;
    RecordingUpgradeView view;
    ScopedScriptedProgress progress;
    ScriptedPrompt prompt;
};

// Takes the page family through a whole upgrade and then looks at both ends: the simulator's flash
// and EEPROM, and what the dialog's side believes and remembers afterwards.
TEST_F(FirmwareUpgradeTest, PagePackageUpgradesTheBaseStationToItsVersion)
{
    startSim(pageStationDescription());
    auto base = makeBase();
    // The last two arguments are the firmware's version, 3 and 7. They must agree with the "3.07"
    // given to the package below, because the test checks the version in the box as well as the
    // one found in the device.
    const FirmwareBinaries f = MakeFirmware(6000, 3, 7);
    BaseFirmwareUpgrade upgrade(base.get(), view, package("63160104", "3.07", FirmwareHex(f, work.path())));
    ASSERT_TRUE(upgrade.Probe());
    EXPECT_TRUE(upgrade.PageProtocol());
    EXPECT_EQ(upgrade.ModelNumber(), 63160104);
    EXPECT_EQ(view.deviceVersion, "3.03");

    upgrade.LoadPackage("memory.zhex");
    ASSERT_TRUE(view.writeEnabled) << view.status;
    EXPECT_EQ(view.packageVersion, "Version: 3.07");
    EXPECT_TRUE(view.changelogShown);
    EXPECT_EQ(upgrade.Changelog(), "\xEF\xBB\xBFNew radio driver");
    // Kept for later: the temporary file is imported again after the write to build the reference
    // image, so it has to survive Write.
    const auto temporary = upgrade.TemporaryHexPath();
    ASSERT_TRUE(std::filesystem::exists(temporary));

    // The answer is scripted before Write because Write itself shows the box and cannot return
    // until it is answered. The pending count of zero afterwards proves that the box really came
    // up.
    prompt.expect("Successfully upgraded the base station to firmware version 3.07", PromptAnswer::Ok);
    // Default steps enter the boot loader, erase and write the flash. Verifying the device and
    // writing the data EEPROM are off until a test switches them on.
    upgrade.Write(UpgradeSteps{});
    EXPECT_EQ(prompt.pending(), 0u);
    EXPECT_EQ(view.status, "Successfully loaded firmware onto the base station");
    // Write can return before the simulator has restarted into its firmware, so the test waits up
    // to five seconds before it reads the memory.
    ASSERT_TRUE(sim->waitUntil([&] { return !sim->inBootloader(); }, 5s));
    const auto flash = sim->flash();
    ASSERT_EQ(flash.size(), 65536u);
    FirmwareImage expected;
    ASSERT_EQ(expected.ImportFile(temporary, DeviceGeometry{}), 1);
    // The last 256 bytes, from 0xFF00 up to 0x10000, are left out. That is the room of four
    // boot-loader pages as the geometry test reports them: 4 pages of 32 words at two bytes a word
    // make 256.
    EXPECT_TRUE(std::equal(flash.begin(), flash.begin() + 0xFF00, expected.Program().begin()));
    // Word 108 holds the version with the major number in the high byte and the minor in the low
    // one, so 3 and 7 give 0x0307.
    EXPECT_EQ(sim->eepromWord(108), 0x0307);
    // The base station's information was read again after the write.
    EXPECT_EQ(base->m_firmwareMajor, 3);
    EXPECT_EQ(base->m_firmwareMinor, 7);
    EXPECT_EQ(view.deviceVersion, "3.07");
    std::string remembered;
    // The package name is stored by Write, not by LoadPackage: the test of refused files loads the
    // same name, fails at the import and finds no stored value.
    ASSERT_TRUE(ReadRegistryString(HKEY_CURRENT_USER, kFirmwareSettingsKey, kBaseFirmwareValue, remembered));
    EXPECT_EQ(remembered, "memory.zhex");
}

// The success box tells whether the version went up, went down or stayed, and names the version written; a raw
// HEX file has no version to name.
TEST_F(FirmwareUpgradeTest, PageSuccessSaysHowTheVersionChanged)
{
    struct Row
    {
        const char* what;
        const char* packageVersion; // empty: a raw HEX file
        // Version built into the image itself. The raw row's image carries 3.09, yet its box names
        // no version, because there is no package description to take one from.
        int major, minor;
        const char* text;
    } rows[] = {
        {"up", "3.07", 3, 7, "Successfully upgraded the base station to firmware version 3.07"},
        {"down", "3.01", 3, 1, "Successfully downgraded the base station to firmware version 3.01"},
        {"same", "3.03", 3, 3, "Successfully loaded firmware to the base station.\nWarning: FW version has not changed!"},
        {"raw", "", 3, 9, "Successfully loaded firmware to the base station."},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        auto d = pageStationDescription();
        // The device version is set here rather than taken from the description, since the rows
        // are chosen around it: 3.07 lies above 3.03, 3.01 below it, and 3.03 is the same.
        d.firmwareMajor = 3;
        d.firmwareMinor = 3;
        // A newly started simulator for each row puts the device back to 3.03. Without it the
        // second row would start from the 3.07 that the first one had written.
        startSim(d);
        auto base = makeBase();
        const FirmwareBinaries f = MakeFirmware(1024, row.major, row.minor);
        const std::string hex = FirmwareHex(f, work.path());
        BaseFirmwareUpgrade upgrade(base.get(), view, package("63160104", row.packageVersion, hex));
        ASSERT_TRUE(upgrade.Probe());
        ASSERT_EQ(view.deviceVersion, "3.03");
        // Tests the first character, which is the terminating zero for the raw row's empty string.
        // That row loads a .hex file from disk instead of the in-memory package.
        if (*row.packageVersion)
            upgrade.LoadPackage("memory.zhex");
        else
        {
            WriteText(work.path() / "raw.hex", hex);
            upgrade.LoadPackage((work.path() / "raw.hex").string());
        }
        ASSERT_TRUE(view.writeEnabled) << view.status;
        // The prompt keeps the boxes of earlier rows, so the count is taken now and must have
        // grown by exactly one after the write.
        const std::size_t askedBefore = prompt.asked().size();
        // Scripts only the word that all four texts begin with; the whole text, the title and the
        // icon are compared once the box has been recorded.
        prompt.expect("Successfully", PromptAnswer::Ok);
        upgrade.Write(UpgradeSteps{});
        ASSERT_EQ(prompt.asked().size(), askedBefore + 1) << view.status;
        const PromptRequest& box = prompt.asked().back();
        EXPECT_EQ(box.text, row.text);
        EXPECT_EQ(box.title, "Upgrade Success");
        EXPECT_EQ(box.icon, PromptIcon::Information);
        EXPECT_EQ(prompt.pending(), 0u);
        ASSERT_TRUE(sim->waitUntil([&] { return !sim->inBootloader(); }, 5s));
    }
}

namespace
{
// A transport whose writes of one EEPROM word fail: the request goes nowhere and the port reports the failure.
const SCommPluginOps* g_realTransport = nullptr;
// No word matches until a test sets this: the address put together from two request bytes lies
// between 0 and 65535 and so never equals -1. It is a global, like the real transport, because the
// operations table holds plain function pointers that cannot carry captured values.
int g_failedWord = -1;
int writeFailingTheWord(CommPortHandle* h, const void* buffer, std::uint32_t count, std::uint32_t* written)
{
    const auto* b = static_cast<const std::uint8_t*>(buffer);
    // The count is tested first, so the bytes are looked at only when seven of them exist. The
    // address follows the 'x' with its high byte first: for word 250 the bytes are 0 and 250, and
    // 0 << 8 | 250 gives 250. Every other request goes on to the real transport.
    if (count == 7 && b[0] == 'x' && (b[1] << 8 | b[2]) == g_failedWord)
        return 519;
    return g_realTransport->Write(h, buffer, count, written);
}
} // namespace

// Entering the boot loader through the base station's own firmware: a boot-loader flag that cannot be set, or a
// restart request the port cannot send, ends the write with its own text; nothing is flashed, no success is shown
// and the port is closed again.
TEST_F(FirmwareUpgradeTest, BootLoaderEntryFailuresSayWhichStepFailed)
{
    struct Row
    {
        // Word 254 carries the boot-loader flag and word 250 the restart request, as the status
        // texts of the two rows show. The flag is the earlier step, so a failure there ends the
        // entry before the restart is asked for.
        std::uint16_t word;
        bool transportFails; // else the base station refuses the word
        const char* status;
    } rows[] = {
        {254, false, "Failed to set bootloader flag."},
        {250, true, "Failed to reboot basestation.\r\nCommunications with the base station may be unsuccessful."},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.word);
        startSim(pageStationDescription());
        auto base = makeBase();
        const FirmwareBinaries f = MakeFirmware(1024, 3, 7);
        BaseFirmwareUpgrade upgrade(base.get(), view, package("63160104", "3.07", FirmwareHex(f, work.path())));
        ASSERT_TRUE(upgrade.Probe());
        upgrade.LoadPackage("memory.zhex");
        ASSERT_TRUE(view.writeEnabled);
        const auto flashBefore = sim->flash();
        const SCommPluginOps* real = base->m_comm.m_pluginOps;
        // Works on a copy so that the plugin's own table stays as it is. The copy lives only as
        // long as this pass of the loop and is destroyed before the base station, so the real
        // table must be put back before the pass ends; for that reason no ASSERT stands between
        // the switch and the restoring line.
        SCommPluginOps failing = *real;
        if (row.transportFails)
        {
            g_realTransport = real;
            g_failedWord = row.word;
            failing.Write = &writeFailingTheWord;
            base->m_comm.m_pluginOps = &failing;
        }
        else
        {
            // Refusing always, not once, keeps a retry from succeeding. The refused write leads to
            // a question, answered with No here; the row with the failing transport scripts no
            // question at all.
            sim->faults().refuseNext(sim::Match::write(row.word), sim::Faults::kAlways);
            prompt.expect("Write error.  Continue?", PromptAnswer::No);
        }
        upgrade.Write(UpgradeSteps{});
        base->m_comm.m_pluginOps = real;
        EXPECT_EQ(prompt.pending(), 0u);
        EXPECT_TRUE(view.statusIsError);
        // Searched for among all statuses rather than compared with the last one, so the test does
        // not depend on whether the upgrade writes another line after the failure.
        EXPECT_NE(std::find(view.statuses.begin(), view.statuses.end(), row.status), view.statuses.end())
            << view.status;
        EXPECT_FALSE(sim->inBootloader());
        EXPECT_EQ(sim->flash(), flashBefore);
        EXPECT_EQ(base->m_comm.m_handle, nullptr) << "the port is closed again";
        // This list also holds the boxes of the earlier row, which does no harm here, since
        // neither row may end in a success box.
        for (const PromptRequest& asked : prompt.asked())
            EXPECT_NE(asked.title, "Upgrade Success");
        sim->stop();
    }
}

// A base station left running its firmware does not answer the boot loader's handshake: the user is told that
// nothing was changed.
TEST_F(FirmwareUpgradeTest, BootLoaderThatDoesNotAnswerChangesNothing)
{
    startSim(pageStationDescription());
    auto base = makeBase();
    const FirmwareBinaries f = MakeFirmware(1024, 3, 7);
    BaseFirmwareUpgrade upgrade(base.get(), view, package("63160104", "3.07", FirmwareHex(f, work.path())));
    ASSERT_TRUE(upgrade.Probe());
    upgrade.LoadPackage("memory.zhex");
    const auto flashBefore = sim->flash();
    UpgradeSteps steps;
    // Leaving out the entry step is what keeps the firmware running. Write still goes on to the
    // handshake, and nobody answers it.
    steps.enterBootloader = false;
    prompt.expect("Failed to verify the bootloader.", PromptAnswer::Ok);
    upgrade.Write(steps);
    EXPECT_EQ(prompt.pending(), 0u);
    ASSERT_FALSE(prompt.asked().empty());
    EXPECT_EQ(prompt.asked().back().text, "Failed to verify the bootloader.\nNo changes have been made to the base station.");
    EXPECT_EQ(prompt.asked().back().title, "Upgrade Failed");
    EXPECT_EQ(prompt.asked().back().icon, PromptIcon::Error);
    EXPECT_EQ(view.status, "Failed to verify bootloader!");
    EXPECT_TRUE(view.statusIsError);
    EXPECT_EQ(sim->flash(), flashBefore);
}

// Opening: a location that does not read is tried again and again; after twenty-one failures the user is asked
// whether to go on, and a location the dialog cannot do without closes it with its own box.
TEST_F(FirmwareUpgradeTest, UnreadableLocationAtOpeningAsksThenGivesUp)
{
    startSim(pageStationDescription());
    auto base = makeBase();
    // A short timeout bounds the wait of each read, which matters because this test makes the same
    // read fail dozens of times.
    base->m_readTimeout = 20;
    sim->faults().refuseNext(sim::Match::read(122), sim::Faults::kAlways);
    BaseFirmwareUpgrade upgrade(base.get(), view, package("63160104", "3.07", ""));
    // Yes to the first question buys a second round of twenty-one tries, No to the second ends it.
    // Together that makes the 42 reads counted below, and the closing box is the third and last
    // one.
    prompt.expect("\nWould you like to continue trying?", PromptAnswer::Yes);
    prompt.expect("\nWould you like to continue trying?", PromptAnswer::No);
    prompt.expect("Failed to communicate with the base station.", PromptAnswer::Ok);
    EXPECT_FALSE(upgrade.Probe());
    EXPECT_EQ(prompt.pending(), 0u);
    ASSERT_EQ(prompt.asked().size(), 3u);
    EXPECT_EQ(prompt.asked()[0].title, "Error");
    EXPECT_EQ(prompt.asked()[0].buttons, PromptButtons::YesNo);
    EXPECT_EQ(prompt.asked()[2].text, "Failed to communicate with the base station.");
    EXPECT_EQ(prompt.asked()[2].title, "Error: Poor Communication");
    EXPECT_EQ(prompt.asked()[2].icon, PromptIcon::Error);
    // Counts the read requests for word 122 in the recorded traffic. A request is taken to be five
    // bytes: 's', the address as 0 and 122, a byte that is not checked, and a last byte of 122.
    // The scan moves on byte by byte because one record may hold more than one request, and the
    // bound i + 5 keeps the last index inside the record.
    std::size_t reads122 = 0;
    for (const auto& e : sim->transcript())
        if (e.direction == sim::Direction::ToBase)
            for (std::size_t i = 0; i + 5 <= e.bytes.size(); ++i)
                if (e.bytes[i] == 's' && e.bytes[i + 1] == 0 && e.bytes[i + 2] == 122 && e.bytes[i + 4] == 122)
                    ++reads122;
    EXPECT_EQ(reads122, 42u) << "twenty-one tries before each question";
    EXPECT_EQ(base->m_comm.m_handle, nullptr);
}

// The microcontroller read at opening sets the flash geometry the image is built for.
TEST_F(FirmwareUpgradeTest, MicrocontrollerChoosesTheGeometry)
{
    struct Row
    {
        std::uint16_t microcontroller;
        std::int32_t programBytes;
        std::int32_t pagesPerEraseBlock;
    } rows[] = {{33, 65536, 1}, {34, 131072, 2}, {31, 65536, 1}}; // 18F46K20, 18F67K90, 18F452
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.microcontroller);
        auto d = pageStationDescription();
        // Word 120 is where Probe reads the microcontroller number. Changing it in the description
        // is enough to give the simulated device another chip, while its model number stays the
        // same.
        d.words[120] = row.microcontroller;
        startSim(d);
        auto base = makeBase();
        BaseFirmwareUpgrade upgrade(base.get(), view, package("63160104", "3.07", ""));
        ASSERT_TRUE(upgrade.Probe());
        // The number 34 doubles both values of the other two rows: 131072 bytes instead of 65536,
        // and two pages to an erase block instead of one. The page size, EEPROM size and
        // boot-loader pages checked below are the same for all three.
        EXPECT_EQ(upgrade.Geometry().programBytes, row.programBytes);
        EXPECT_EQ(upgrade.Geometry().pagesPerEraseBlock, row.pagesPerEraseBlock);
        EXPECT_EQ(upgrade.Geometry().wordsPerPage, 32);
        EXPECT_EQ(upgrade.Geometry().eepromBytes, 1024);
        EXPECT_EQ(upgrade.Geometry().bootloaderPages, 4);
    }
}

TEST_F(FirmwareUpgradeTest, ClassicPackageIsWrittenThenThePowerCycleIsAskedFor)
{
    startSim();
    auto base = makeBase();
    const FirmwareBinaries f = MakeFirmware(2500, 2, 4);
    // The classic image starts at 0x200, above the boot block, while the page images in this file
    // start at 0. Its 2500 bytes therefore fill the addresses 512 to 3011, which is the range
    // compared after the write.
    BaseFirmwareUpgrade upgrade(base.get(), view, package("2201", "2.04", FirmwareHex(f, work.path(), 0x200)));
    ASSERT_TRUE(upgrade.Probe());
    EXPECT_FALSE(upgrade.PageProtocol());
    upgrade.LoadPackage("memory.zhex");
    ASSERT_TRUE(view.writeEnabled) << view.status;
    // This family ends with a request to cycle the power, where the page family shows a success
    // box.
    prompt.expect("You must manually cycle the power on your basestation", PromptAnswer::Ok);
    upgrade.Write(UpgradeSteps{});
    EXPECT_FALSE(view.statusIsError) << view.status;
    ASSERT_TRUE(sim->waitUntil([&] { return !sim->inBootloader(); }, 5s));
    const auto flash = sim->flash();
    EXPECT_TRUE(std::equal(f.program.begin(), f.program.end(), flash.begin() + 0x200));
    EXPECT_EQ(sim->eepromWord(108), 0x0204);
}

// Runs the upgrade through the real dialog. With the steps group hidden, the check boxes still
// supply the steps, so their starting state decides what an ordinary user gets.
TEST_F(FirmwareUpgradeTest, TheDialogWithItsStepsHiddenRestartsTheBaseStationIntoItsBootLoader)
{
    startSim();
    auto base = makeBase();
    const FirmwareBinaries f = MakeFirmware(2500, 3, 4);
    CBaseFirmwareUpgrade dialog(base.get(), nullptr, package("2201", "3.04", FirmwareHex(f, work.path(), 0x200)));
    ASSERT_TRUE(dialog.Initialize());
    EXPECT_FALSE(dialog.m_stepsGroup->isVisible());
    const UpgradeSteps steps = dialog.Steps();
    EXPECT_TRUE(steps.enterBootloader);
    EXPECT_TRUE(steps.cyclePower);
    dialog.Logic().LoadPackage("memory.zhex");
    ASSERT_TRUE(dialog.m_write->isEnabled());
    prompt.expect("You must manually cycle the power on your basestation", PromptAnswer::Ok);
    dialog.OnWrite();
    EXPECT_EQ(prompt.pending(), 0u);
    // Waits for the version word itself, 3 and 4 as 0x0304, instead of for the boot loader to be
    // left. The word changes although the dialog's EEPROM step starts unchecked.
    ASSERT_TRUE(sim->waitUntil([&] { return sim->eepromWord(108) == 0x0304; }, 5s)) << dialog.m_status->text().toStdString();
}

// The steps start as an ordinary upgrade needs them; step 2 can be chosen only with step 1; "Close" with F1 held
// shows the steps and keeps the dialog open, and without it closes the dialog.
TEST_F(FirmwareUpgradeTest, StepsStartCheckedAsAnUpgradeNeedsThemAndF1ShowsThem)
{
    startSim();
    auto base = makeBase();
    CBaseFirmwareUpgrade dialog(base.get(), nullptr, package("2201", "3.04", ""));
    ASSERT_TRUE(dialog.Initialize());
    // Seven boxes start checked and two do not: verifying the device and writing the EEPROM. These
    // starting values decide the course of every upgrade made while the group is hidden, so a
    // changed default shows up here.
    const std::pair<QCheckBox*, bool> boxes[] = {
        {dialog.m_enterBootloader, true}, {dialog.m_cyclePower, true}, {dialog.m_verifyDevice, false},
        {dialog.m_erase, true},           {dialog.m_eraseFlash, true}, {dialog.m_write5, true},
        {dialog.m_writeFlash, true},      {dialog.m_writeEeprom, false}, {dialog.m_run, true},
    };
    for (const auto& [box, checked] : boxes)
        EXPECT_EQ(box->isChecked(), checked) << box->text().toStdString();
    EXPECT_FALSE(dialog.m_write->isEnabled()) << "nothing chosen yet";

    dialog.show();
    // Taken while the steps are still hidden, as the measure for the growth checked after the F1
    // click.
    const int shortHeight = dialog.height();
    halvane::KeyState::instance().setKeyDown(Qt::Key_F1, true);
    dialog.m_close->click();
    // The key state is one shared object. Without clearing it, F1 would still count as held at the
    // second "Close" below, which then would not close the dialog.
    halvane::KeyState::instance().clear();
    EXPECT_TRUE(dialog.isVisible()) << "F1 keeps it open";
    EXPECT_TRUE(dialog.m_stepsGroup->isVisible());
    EXPECT_GT(dialog.height(), shortHeight) << "the dialog grows by the steps group";

    // The first click unchecks step 1 and must disable step 2; the second click checks it again
    // and must bring step 2 back.
    dialog.m_enterBootloader->click();
    EXPECT_FALSE(dialog.m_cyclePower->isEnabled());
    dialog.m_enterBootloader->click();
    EXPECT_TRUE(dialog.m_cyclePower->isEnabled());

    dialog.m_close->click();
    EXPECT_FALSE(dialog.isVisible());
}

// The page protocol writes pages only inside its erase pass, and the data EEPROM bytes of the image only when
// "EEPROM" is checked, each under its own progress text.
TEST_F(FirmwareUpgradeTest, PageStepsDecideWhatIsWritten)
{
    // Only the erase step is switched off; writing the flash stays on. That the flash is left
    // alone all the same is the point of this row, since the page family writes its pages inside
    // the erase pass.
    UpgradeSteps noErase;
    noErase.erase = false;
    UpgradeSteps withEeprom;
    withEeprom.writeEeprom = true;
    struct Row
    {
        const char* what;
        UpgradeSteps steps;
        bool flashWritten;
        bool eepromWritten;
    } rows[] = {{"no erase", noErase, false, false}, {"with EEPROM", withEeprom, true, true}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        startSim(pageStationDescription());
        auto base = makeBase();
        const FirmwareBinaries f = MakeFirmware(1024, 3, 7);
        BaseFirmwareUpgrade upgrade(base.get(), view, package("63160104", "3.07", FirmwareHex(f, work.path())));
        ASSERT_TRUE(upgrade.Probe());
        upgrade.LoadPackage("memory.zhex");
        // Counters and word 0 are noted before the write, so each check below looks at what this
        // one write changed.
        const auto before = sim->bootCounters();
        const std::uint16_t word0 = sim->eepromWord(0);
        prompt.expect("Successfully", PromptAnswer::Ok);
        upgrade.Write(row.steps);
        ASSERT_TRUE(sim->waitUntil([&] { return !sim->inBootloader(); }, 5s));
        const auto after = sim->bootCounters();
        EXPECT_GT(after.handshakes, before.handshakes);
        EXPECT_EQ(after.erases > before.erases, row.flashWritten);
        EXPECT_EQ(after.flashWrites > before.flashWrites, row.flashWritten);
        // Sixteen EEPROM writes match the sixteen progress texts checked further down, which are
        // numbered from 0 and so end with "Writing eeprom 15".
        EXPECT_EQ(after.eepromWrites - before.eepromWrites, row.eepromWritten ? 16u : 0u);
        if (row.flashWritten)
        {
            // The comparison starts at byte 4, so the first four program bytes are not held to
            // their values in the source binary. The first test of the page family does cover
            // them, by comparing with the imported image instead.
            EXPECT_TRUE(std::equal(f.program.begin() + 4, f.program.end(), sim->flash().begin() + 4));
        }
        ASSERT_FALSE(progress.windows().empty());
        // Each write opens a progress window of its own and the list keeps the old ones, so the
        // last entry belongs to this row.
        const auto& texts = progress.windows().back()->texts;
        // rfind with position 0 can match only at the very start, which makes it a test for a
        // prefix.
        const auto eepromTexts = std::count_if(texts.begin(), texts.end(),
                                               [](const std::string& t) { return t.rfind("Writing eeprom ", 0) == 0; });
        if (row.eepromWritten)
        {
            // Words are addressed by byte, high byte first: bytes 0 and 1 hold 0x10 and 0x11,
            // bytes 14 and 15 hold 0x1E and 0x1F. The two words check the start and the end of one
            // run of sixteen bytes.
            EXPECT_EQ(sim->eepromWord(0), 0x1011);
            EXPECT_EQ(sim->eepromWord(14), 0x1E1F);
            EXPECT_EQ(eepromTexts, 16);
            EXPECT_NE(std::find(texts.begin(), texts.end(), "Writing eeprom 15"), texts.end());
        }
        else
        {
            EXPECT_EQ(sim->eepromWord(0), word0);
            EXPECT_EQ(eepromTexts, 0);
        }
        EXPECT_EQ(prompt.pending(), 0u);
    }
}

// A classic boot loader asked to verify the device first answers as the expected microcontroller, and the
// upgrade goes on.
TEST_F(FirmwareUpgradeTest, ClassicVerifyDeviceStepLetsTheUpgradeGoOn)
{
    startSim();
    auto base = makeBase();
    const FirmwareBinaries f = MakeFirmware(2500, 2, 4);
    BaseFirmwareUpgrade upgrade(base.get(), view, package("2201", "2.04", FirmwareHex(f, work.path(), 0x200)));
    ASSERT_TRUE(upgrade.Probe());
    upgrade.LoadPackage("memory.zhex");
    UpgradeSteps steps;
    steps.verifyDevice = true;
    prompt.expect("You must manually cycle the power on your basestation", PromptAnswer::Ok);
    upgrade.Write(steps);
    EXPECT_EQ(prompt.pending(), 0u);
    // These are the texts a failed device check would leave. They are looked for in the whole list
    // of statuses, because a later step could have replaced one of them on the status line.
    for (const char* text : {"Failed to obtain bootloader firmware version.",
                             "Failed to obtain the base station's model number.", "Invalid base station model."})
        EXPECT_EQ(std::find(view.statuses.begin(), view.statuses.end(), text), view.statuses.end()) << text;
    ASSERT_TRUE(sim->waitUntil([&] { return !sim->inBootloader(); }, 5s));
    EXPECT_TRUE(std::equal(f.program.begin(), f.program.end(), sim->flash().begin() + 0x200));
}

// A flash write that verified differently is shown in the default colour, and the steps after it run: an EEPROM
// write reports its own result, and the base station is put into run mode and leaves its boot loader.
TEST_F(FirmwareUpgradeTest, ClassicVerifyDifferenceIsShownPlainlyAndTheImageIsRun)
{
    startSim();
    auto base = makeBase();
    // Bytes in the boot block never read back as written.
    const FirmwareBinaries f = MakeFirmware(512, 2, 4);
    // Starting at 0x1F0 puts the first 16 of the 512 bytes below 0x200, inside the boot block, and
    // the rest above it. Those 16 bytes are what makes the verification differ although the write
    // itself completes.
    BaseFirmwareUpgrade upgrade(base.get(), view, package("2201", "2.04", FirmwareHex(f, work.path(), 0x1F0)));
    ASSERT_TRUE(upgrade.Probe());
    upgrade.LoadPackage("memory.zhex");
    UpgradeSteps withEeprom;
    withEeprom.writeEeprom = true;
    struct Case
    {
        const char* what;
        UpgradeSteps steps;
        // The last statuses in their order. The EEPROM step ends with "Finished writing flash.",
        // the same words as for flash, so the second case expects that line after the verification
        // result.
        std::vector<std::string> lastStatuses;
    } cases[] = {
        {"flash", UpgradeSteps{}, {"Completed successfully, but verification failed."}},
        {"flash and EEPROM",
         withEeprom,
         {"Completed successfully, but verification failed.", "Finished writing flash."}},
    };
    // Both cases use the same upgrade object. The package stays loaded after the first write, so
    // the second needs no new Probe or LoadPackage.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        view.statuses.clear();
        prompt.expect("You must manually cycle the power", PromptAnswer::Ok);
        upgrade.Write(c.steps);
        EXPECT_EQ(prompt.pending(), 0u);
        // Makes sure the list is long enough before an iterator is moved back from its end; with
        // too few statuses it would point in front of the first one.
        ASSERT_GE(view.statuses.size(), c.lastStatuses.size());
        EXPECT_EQ(std::vector<std::string>(view.statuses.end() - static_cast<std::ptrdiff_t>(c.lastStatuses.size()),
                                           view.statuses.end()),
                  c.lastStatuses);
        // A difference found by verification does not count as an error, so the status line keeps
        // its ordinary colour and the later steps are not held back.
        EXPECT_FALSE(view.statusIsError) << view.status;
        ASSERT_FALSE(progress.windows().empty());
        const auto& texts = progress.windows().back()->texts; // this write's window
        EXPECT_NE(
            std::find(texts.begin(), texts.end(), "Putting device into run mode.  Cancel prohibited at this point."),
            texts.end());
        EXPECT_TRUE(sim->waitUntil([&] { return !sim->inBootloader(); }, 5s)) << "asked to run, it left";
    }
}

TEST_F(FirmwareUpgradeTest, RefusedFilesSendNothing)
{
    startSim(pageStationDescription());
    auto base = makeBase();
    const FirmwareBinaries f = MakeFirmware(1024, 3, 7);
    // Page protocol without EEPROM bytes: refused at import.
    const std::string noEeprom =
        MergeHex({ObjcopyHex(f.program, 0, work.path()), ObjcopyHex(f.config, 0x300000, work.path())});
    BaseFirmwareUpgrade upgrade(base.get(), view, package("63160104", "3.07", noEeprom));
    ASSERT_TRUE(upgrade.Probe());
    upgrade.LoadPackage("memory.zhex");
    // The missing EEPROM part does not show while the package is loaded. Only Write imports the
    // HEX and refuses it, and it does so before anything is sent.
    ASSERT_TRUE(view.writeEnabled);
    const std::size_t before = bytesReceived();
    upgrade.Write(UpgradeSteps{});
    EXPECT_EQ(view.status, "Firmware import failed.\r\nPlease verify that you are using the correct file.");
    EXPECT_EQ(bytesReceived(), before);
    std::string remembered;
    EXPECT_FALSE(ReadRegistryString(HKEY_CURRENT_USER, kFirmwareSettingsKey, kBaseFirmwareValue, remembered));

    // A raw HEX file whose line disagrees with its byte count.
    WriteText(work.path() / "bad.hex", ":0400000001020304F20506\n:00000001FF\n");
    // The first line of that file announces four data bytes, 01 to 04. Count, address, type and
    // data add up to 0x0E, so F2 is the right checksum, but 05 06 still follow it. The line has to
    // be refused for its length, as its checksum gives nothing away.
    upgrade.LoadPackage((work.path() / "bad.hex").string());
    EXPECT_TRUE(view.statusIsError);
    upgrade.Write(UpgradeSteps{});
    EXPECT_EQ(view.status, "Firmware import failed.\r\nPlease verify that you are using the correct file.");
    EXPECT_EQ(bytesReceived(), before);
}

TEST_F(FirmwareUpgradeTest, PackageFaultsLeaveWriteDisabled)
{
    startSim(pageStationDescription());
    auto base = makeBase();
    struct Case
    {
        const char* name;
        BaseFirmwareUpgrade::PackageFactory factory;
        std::string path;
        std::string status;
    } cases[] = {
        {"not a package", package("63160104", "3.07", ""), "other.zhex", "The selected file is invalid."},
        {"locked", package("63160104", "3.07", "", "not one of ours"), "memory.zhex",
         "The selected firmware package is protected.\r\nHalvane was unable to unlock it."},
        {"other model", package("2201", "3.07", ""), "memory.zhex", "The firmware is for a USB 2.4 Ghz."},
        {"no description",
         []
         {
             // A package with a HEX entry but no description.xml, so there is nothing to match the
             // base station against. The lambda returns the interface pointer explicitly because
             // it builds its package itself instead of going through package().
             auto p = std::make_unique<MemoryPackage>();
             p->entries["fw.hex"] = "x";
             return std::unique_ptr<IFirmwarePackage>(std::move(p));
         },
         "memory.zhex", "The file did not contain a frimware descriptor."},
        {"no firmware entry",
         []
         {
             auto p = std::make_unique<MemoryPackage>();
             // The description matches the device, but it names gone.hex, an entry that is never
             // added. The match succeeds and the failure comes only when the HEX is fetched.
             p->entries["description.xml"] =
                 FirmwareDescription("<Firmware Type=\"Basestation\" Model=\"63160104\" FwVersion=\"3.1\" File=\"gone.hex\"/>");
             return std::unique_ptr<IFirmwarePackage>(std::move(p));
         },
         "memory.zhex", "The file does not contain the expected firmware data."},
        {"nothing chosen", package("63160104", "3.07", ""), "", "Select a firmware package."},
    };
    for (const Case& c : cases)
    {
        BaseFirmwareUpgrade upgrade(base.get(), view, c.factory);
        ASSERT_TRUE(upgrade.Probe());
        // Set to true on purpose, so that finding it false afterwards proves LoadPackage switched
        // it off and did not merely leave an older value alone.
        view.writeEnabled = true;
        upgrade.LoadPackage(c.path);
        EXPECT_FALSE(view.writeEnabled) << c.name;
        // Guards the subtraction in the next line, which would wrap round for a status shorter
        // than the expected ending.
        ASSERT_GE(view.status.size(), c.status.size()) << c.name;
        EXPECT_EQ(view.status.substr(view.status.size() - c.status.size()), c.status) << c.name;
    }
}

TEST_F(FirmwareUpgradeTest, SecondPackageRemovesTheFirstOnesTemporaryFile)
{
    startSim(pageStationDescription());
    auto base = makeBase();
    const FirmwareBinaries f = MakeFirmware(1024, 3, 7);
    // Declared outside the inner block so that the path outlives the upgrade object. The last
    // check of the test needs it after the destructor has run.
    std::filesystem::path first;
    {
        BaseFirmwareUpgrade upgrade(base.get(), view, package("63160104", "3.07", FirmwareHex(f, work.path())));
        ASSERT_TRUE(upgrade.Probe());
        upgrade.LoadPackage("memory.zhex");
        first = upgrade.TemporaryHexPath();
        ASSERT_TRUE(std::filesystem::exists(first));
        // The second load must remove the first temporary file and also use another name: if the
        // new file took the old path, the check that this path is gone would fail.
        upgrade.LoadPackage("memory.zhex");
        EXPECT_FALSE(std::filesystem::exists(first));
        // From here on the variable holds the second file's path, the one the destructor has to
        // remove at the end of the block.
        first = upgrade.TemporaryHexPath();
        EXPECT_TRUE(std::filesystem::exists(first));
    }
    EXPECT_FALSE(std::filesystem::exists(first));
}

TEST_F(FirmwareUpgradeTest, UnansweredBaseStationIsAnUnknownModelAndNothingIsSent)
{
    startSim(pageStationDescription());
    // Dropping each ping reply leaves the model unknown, while the other reads still work. That is
    // why Probe succeeds below and yet reports -1 as the model number.
    sim->faults().dropNextReply(sim::Match::ping(), sim::Faults::kAlways);
    auto base = makeBase();
    base->m_readTimeout = 20;
    const FirmwareBinaries f = MakeFirmware(1024, 3, 7);
    BaseFirmwareUpgrade upgrade(base.get(), view, package("63160104", "3.07", FirmwareHex(f, work.path())));
    ASSERT_TRUE(upgrade.Probe());
    EXPECT_EQ(upgrade.ModelNumber(), -1);
    // A raw HEX file has no description to match against a model, so it gets past loading even for
    // an unknown one. Write is then the place that stops the upgrade.
    WriteText(work.path() / "raw.hex", FirmwareHex(f, work.path()));
    upgrade.LoadPackage((work.path() / "raw.hex").string());
    EXPECT_TRUE(view.writeEnabled);
    const std::size_t before = bytesReceived();
    prompt.expect("Unknown base station type.", PromptAnswer::Ok);
    upgrade.Write(UpgradeSteps{});
    EXPECT_EQ(prompt.pending(), 0u);
    ASSERT_FALSE(prompt.asked().empty());
    EXPECT_EQ(prompt.asked().back().text, "Unknown base station type.\nPlease be sure the base station is initialized "
                                          "properly before performing a firmware upgrade.");
    EXPECT_EQ(prompt.asked().back().title, "Error: Unknown base station model");
    EXPECT_EQ(prompt.asked().back().icon, PromptIcon::Error);
    EXPECT_EQ(bytesReceived(), before);
}
} // namespace halvane::test

namespace halvane::test
{
namespace
{
// Info-ZIP's zip, with a password when one is given; entries are the files of `folder`.
void makeZip(const std::filesystem::path& zip, const std::filesystem::path& folder, const std::string& password)
{
    // Changes into the folder first so that the entries are stored under their bare names, as the
    // package reader looks them up. With an empty password the -P option is left out and the
    // archive is not encrypted.
    std::string command = "cd '" + folder.string() + "' && zip -q " +
                          (password.empty() ? "" : "-P '" + password + "' ") + "'" + zip.string() +
                          "' description.xml fw.hex log.txt";
    // ASSERT can be used here only because the function returns void, and it leaves just this
    // helper. After a failed zip the calling test goes on and fails at its own checks.
    ASSERT_EQ(std::system(command.c_str()), 0);
}
} // namespace

TEST_F(FirmwareUpgradeTest, ZipPackageLockedWithAPackagePasswordUpgrades)
{
    startSim(pageStationDescription());
    auto base = makeBase();
    const FirmwareBinaries f = MakeFirmware(3000, 3, 9);
    const auto content = work.path() / "content";
    std::filesystem::create_directories(content);
    // The node entry stands first and has the higher version, 9.1. Choosing by position or by
    // version would pick it, so the test also shows that the Type attribute is respected in a real
    // archive.
    WriteText(content / "description.xml",
              FirmwareDescription("<Firmware Type=\"Node\" Model=\"2101\" FwVersion=\"9.1\" File=\"node.hex\"/>"
                          "<Firmware Type=\"Basestation\" Model=\"63160104\" FwVersion=\"3.09\" File=\"fw.hex\" "
                          "Changelog=\"log.txt\"/>"));
    WriteText(content / "fw.hex", FirmwareHex(f, work.path()));
    WriteText(content / "log.txt", "3.09: faster pages");
    makeZip(work.path() / "base.zhex", content, "qomvtr");

    // Built without a factory, so packages are opened as real archives from the disk and not from
    // memory.
    BaseFirmwareUpgrade upgrade(base.get(), view);
    ASSERT_TRUE(upgrade.Probe());
    upgrade.LoadPackage((work.path() / "base.zhex").string());
    ASSERT_TRUE(view.writeEnabled) << view.status;
    EXPECT_EQ(upgrade.Changelog(), "3.09: faster pages");
    prompt.expect("Successfully upgraded the base station to firmware version 3.09", PromptAnswer::Ok);
    upgrade.Write(UpgradeSteps{});
    EXPECT_EQ(prompt.pending(), 0u);
    ASSERT_TRUE(sim->waitUntil([&] { return sim->eepromWord(108) == 0x0309; }, 5s));

    // The same package under a password of no one's: locked.
    std::filesystem::remove(work.path() / "base.zhex");
    // The old archive had to be removed first because zip adds to an archive that already exists,
    // and the entries would then not simply be made anew.
    makeZip(work.path() / "base.zhex", content, "not a package password");
    // The same upgrade object still has the good package loaded with writing enabled, so this also
    // shows that a failed load takes that permission back.
    upgrade.LoadPackage((work.path() / "base.zhex").string());
    EXPECT_FALSE(view.writeEnabled);
    EXPECT_EQ(view.status, "The selected firmware package is protected.\r\nHalvane was unable to unlock it.");
}
} // namespace halvane::test

namespace halvane::test
{
namespace
{
// A package of one description and one HEX entry.
BaseFirmwareUpgrade::PackageFactory describedPackage(const std::string& description, const std::string& hex)
{
    // Like the fixture's package(), but the caller supplies the whole description, which lets a
    // test choose ArchVersion. It has no change log and no password, and its File attribute must
    // name fw.hex.
    return [=]
    {
        auto p = std::make_unique<MemoryPackage>();
        p->entries["description.xml"] = description;
        p->entries["fw.hex"] = hex;
        return p;
    };
}
} // namespace

// The remembered package is shown and loaded when the dialog opens; "Browse" offers packages, and HEX files first
// once F2 has been held at it; a raw HEX file is warned about in a box and on the status line, in red; a cancelled
// choice changes nothing.
TEST_F(FirmwareUpgradeTest, BrowseOffersPackagesAndWithF2HexFilesFirst)
{
    startSim(pageStationDescription());
    auto base = makeBase();
    const FirmwareBinaries f = MakeFirmware(1024, 3, 7);
    const std::string hex = FirmwareHex(f, work.path());
    const std::string raw = (work.path() / "raw.HEX").string();
    WriteText(raw, hex);
    // Written before the dialog exists, because the remembered name is read while the dialog
    // opens. The checks after Initialize see the package already loaded without a click on
    // "Browse".
    ASSERT_TRUE(WriteRegistryString(HKEY_CURRENT_USER, kFirmwareSettingsKey, kBaseFirmwareValue, "memory.zhex"));
    ScriptedChooser chooser;
    CBaseFirmwareUpgrade dialog(base.get(), nullptr, package("63160104", "3.07", hex));
    ASSERT_TRUE(dialog.Initialize());
    EXPECT_EQ(dialog.m_file->text().toStdString(), "memory.zhex");
    EXPECT_TRUE(dialog.m_write->isEnabled());
    EXPECT_EQ(dialog.m_packageVersion->text().toStdString(), "Version: 3.07");
    EXPECT_EQ(dialog.m_deviceVersion->text().toStdString(), "3.03");
    EXPECT_FALSE(dialog.m_viewChangelog->isHidden());
    // "View Changelog" shows the package's change log in its own modal window over this one.
    std::string logShown;
    bool overTheDialog = false;
    // Has to be queued before the click: the click opens a modal window and returns only once that
    // is closed. The timer fires inside the modal window's event loop, reads the text and closes
    // it. Without that the test would hang there.
    QTimer::singleShot(0,
                       [&]
                       {
                           if (auto* viewer = dynamic_cast<CViewChangeLogDlg*>(QApplication::activeModalWidget()))
                           {
                               logShown = viewer->Text();
                               overTheDialog = viewer->parentWidget() == &dialog;
                               viewer->reject();
                           }
                       });
    dialog.m_viewChangelog->click();
    EXPECT_EQ(logShown, "New radio driver") << "its byte-order mark dropped";
    EXPECT_TRUE(overTheDialog);

    // The filter is a list of label and pattern pairs divided by bars, with two bars at the end.
    // The variant for F2 puts the HEX pair in front, and the rest stays the same.
    const std::string packages = "Firmware Package Files (*.zhex)|*.zhex|All Files (*.*)|*.*||";
    const std::string hexFirst = "HEX Files (*.hex)|*.hex|" + packages;
    const std::string rawStatus =
        "Raw hex firmware file selected.\r\nThis can corrupt your base station if used incorrectly.";
    struct Row
    {
        const char* what;
        bool f2;
        // An empty optional stands for a chooser that was cancelled.
        std::optional<std::string> answer;
        std::string filter, extension, initial;
        bool warned;
        std::string file, status, version;
        bool changelog;
    } rows[] = {
        {"package", false, "memory.zhex", packages, "zhex", "memory.zhex", false, "memory.zhex", "", "Version: 3.07",
         true},
        {"raw HEX with F2", true, raw, hexFirst, "hex", "memory.zhex", true, raw, rawStatus, "Version: unknown", false},
        {"cancelled, HEX still offered", false, std::nullopt, hexFirst, "hex", raw, false, raw, rawStatus,
         "Version: unknown", false},
    };
    // The rows build on one another in the same dialog, so their order matters. The third row
    // expects the HEX filter, the raw file and the red status that the second one left behind.
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        const std::size_t askedBefore = prompt.asked().size();
        if (row.warned)
            prompt.expect("Warning: You have selected a raw hex file.", PromptAnswer::Ok);
        chooser.answer(row.answer);
        // Sets the key in both directions, so a row without F2 states that it is up. Clearing the
        // state after the click keeps the key from reaching the next row.
        halvane::KeyState::instance().setKeyDown(Qt::Key_F2, row.f2);
        dialog.m_browse->click();
        halvane::KeyState::instance().clear();
        ASSERT_FALSE(chooser.requests().empty());
        const ChooseRequest& asked = chooser.requests().back();
        EXPECT_EQ(asked.filter, row.filter);
        EXPECT_EQ(asked.defaultExtension, row.extension);
        EXPECT_EQ(asked.fileName, row.initial);
        EXPECT_EQ(prompt.pending(), 0u);
        // A box is expected only in the row where a raw file is newly chosen. Cancelling with a
        // raw file already in place must not bring the warning up a second time.
        ASSERT_EQ(prompt.asked().size(), askedBefore + (row.warned ? 1 : 0));
        if (row.warned)
        {
            const PromptRequest& box = prompt.asked().back();
            EXPECT_EQ(box.text,
                      "Warning: You have selected a raw hex file.\nThis can corrupt your base station if used "
                      "incorrectly.\nIt is recommended that you select a zhex firmware package to perform a "
                      "firmware upgrade.");
            EXPECT_EQ(box.title, "Warning: Raw Hex Selected");
            EXPECT_EQ(box.icon, PromptIcon::Warning);
        }
        EXPECT_EQ(dialog.m_file->text().toStdString(), row.file);
        EXPECT_EQ(dialog.m_status->text().toStdString(), row.status);
        if (!row.status.empty())
        {
            EXPECT_EQ(dialog.m_status->DrawnTextColor(), QColor(255, 0, 0));
        }
        EXPECT_TRUE(dialog.m_write->isEnabled());
        EXPECT_EQ(dialog.m_packageVersion->text().toStdString(), row.version);
        // The button follows the loaded file: a package brings a change log, a raw HEX file has
        // none, so the button is hidden again.
        EXPECT_EQ(!dialog.m_viewChangelog->isHidden(), row.changelog);
    }
}

// Each step of a write is shown in the progress window, titled with the port, and its result on the status line,
// in the order the steps are made.
TEST_F(FirmwareUpgradeTest, WriteShowsEachStepInTheProgressWindowAndTheStatusLine)
{
    // Both families show these texts first, up to the opening of the boot loader's connection.
    // Each row then adds only what comes after that.
    const std::vector<std::string> common = {
        "Initializing...", "Entering bootloader mode",
        "Waiting for base station to complete state change.  Cancel prohibited at this point.",
        "Opening connection.  Cancel prohibited at this point."};
    struct Row
    {
        const char* what;
        bool page;
        std::vector<std::string> texts, statuses;
    } rows[] = {
        {"page",
         true,
         {"Writing flash.  Cancel prohibited at this point.", "Closing connection.  Cancel prohibited at this point."},
         {"Successfully imported firmware.\r\nWriting firmware to basestation...",
          "Successfully entered bootloader mode.", "Verifying bootloader", "Successfully verified bootloader",
          "Writing firmware to the base station", "Successfully loaded firmware onto the base station"}},
        {"classic",
         false,
         {"Erasing flash.  Cancel prohibited at this point.", "Writing flash.  Cancel prohibited at this point.",
          "Putting device into run mode.  Cancel prohibited at this point.",
          "Closing connection.  Cancel prohibited at this point."},
         {"Successfully imported firmware.\r\nWriting firmware to basestation...",
          "Successfully entered bootloader mode.", "Finished erasing flash."}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        startSim(row.page ? pageStationDescription() : stationDescription());
        auto base = makeBase();
        const FirmwareBinaries f = MakeFirmware(1024, 3, 7);
        BaseFirmwareUpgrade upgrade(base.get(), view,
                                    row.page ? package("63160104", "3.07", FirmwareHex(f, work.path()))
                                             : package("2201", "3.07", FirmwareHex(f, work.path(), 0x200)));
        ASSERT_TRUE(upgrade.Probe());
        upgrade.LoadPackage("memory.zhex");
        ASSERT_TRUE(view.writeEnabled) << view.status;
        // Drops what Probe and LoadPackage put on the status line, so the order is checked for the
        // lines of this write alone.
        view.statuses.clear();
        // The empty text fits either ending: the success box of the page family or the power-cycle
        // notice of the classic one. Which box appears is checked in other tests.
        prompt.expect("", PromptAnswer::Ok);
        const std::size_t windowsBefore = progress.windows().size();
        upgrade.Write(UpgradeSteps{});
        EXPECT_EQ(prompt.pending(), 0u);
        ASSERT_GT(progress.windows().size(), windowsBefore);
        // The number of windows before the write is also the index of the first window it opens,
        // so this picks this row's window out of the whole list.
        const ProgressRecord& window = *progress.windows()[windowsBefore];
        EXPECT_EQ(window.options.title, "Flashing base station " + std::to_string(base->GetComPort()));
        EXPECT_TRUE(window.options.smooth);
        EXPECT_TRUE(window.options.showBar);
        EXPECT_FALSE(window.options.marquee);
        EXPECT_EQ(window.lower, 0);
        EXPECT_EQ(window.upper, 100);
        EXPECT_EQ(window.step, 1);
        EXPECT_TRUE(window.modal);
        EXPECT_FALSE(window.cancelEnabled) << "Cancel is prohibited once the base station changes state";
        std::vector<std::string> texts = common;
        texts.insert(texts.end(), row.texts.begin(), row.texts.end());
        EXPECT_TRUE(ShownInOrder(window.texts, texts)) << ::testing::PrintToString(window.texts);
        EXPECT_TRUE(ShownInOrder(view.statuses, row.statuses)) << ::testing::PrintToString(view.statuses);
        ASSERT_TRUE(sim->waitUntil([&] { return !sim->inBootloader(); }, 5s));
        sim->stop();
    }
}

// Cancelling before the base station is told to restart leaves it alone: nothing is sent, nothing flashed and no
// result box is shown, on either family.
TEST_F(FirmwareUpgradeTest, CancelBeforeTheBootLoaderIsUsedFlashesNothing)
{
    for (const bool page : {false, true})
    {
        SCOPED_TRACE(page ? "page" : "classic");
        startSim(page ? pageStationDescription() : stationDescription());
        auto base = makeBase();
        const FirmwareBinaries f = MakeFirmware(1024, 3, 7);
        BaseFirmwareUpgrade upgrade(base.get(), view,
                                    page ? package("63160104", "3.07", FirmwareHex(f, work.path()))
                                         : package("2201", "3.07", FirmwareHex(f, work.path(), 0x200)));
        ASSERT_TRUE(upgrade.Probe());
        upgrade.LoadPackage("memory.zhex");
        ASSERT_TRUE(view.writeEnabled) << view.status;
        const std::size_t before = bytesReceived();
        const std::size_t askedBefore = prompt.asked().size();
        // The cancel comes with the second step text, before the flag and the restart request go
        // out. This is the last stage shown without the words "Cancel prohibited at this point."
        progress.setScript(ProgressScript{.cancelWhenText = "Entering bootloader mode"});
        const std::size_t windowsBefore = progress.windows().size();
        upgrade.Write(UpgradeSteps{});
        // The progress script belongs to the fixture and would otherwise stay in force after this
        // write.
        progress.setScript({});
        EXPECT_EQ(prompt.asked().size(), askedBefore) << "no result box";
        EXPECT_EQ(bytesReceived(), before);
        EXPECT_FALSE(sim->inBootloader());
        ASSERT_GT(progress.windows().size(), windowsBefore);
        EXPECT_TRUE(progress.windows()[windowsBefore]->destroyed);
        sim->stop();
    }
}

// What the dialog reads when it opens: a firmware version that does not read is "Unknown"; a microcontroller that
// does not read closes the dialog; an architecture location that holds 0, 0xAAAA or 0xFFFF is architecture 0.
TEST_F(FirmwareUpgradeTest, OpeningReadsVersionArchitectureAndMicrocontroller)
{
    const std::string fits =
        FirmwareDescription("<Firmware Type=\"Basestation\" Model=\"63160104\" FwVersion=\"3.07\" File=\"fw.hex\"/>");
    const std::string archZero = FirmwareDescription(
        "<Firmware Type=\"Basestation\" Model=\"63160104\" FwVersion=\"3.07\" ArchVersion=\"0\" File=\"fw.hex\"/>");
    struct Row
    {
        const char* what;
        // A device architecture of 0 fits an entry without ArchVersion as well as one that asks
        // for 0, while the device with 3 finds no entry. The rows with 0xFFFF and 0xAAAA pass only
        // if these values are read as 0.
        std::optional<std::uint16_t> arch; // empty: location 122 as the simulator has it
        std::optional<std::uint16_t> unreadable;
        std::string description;
        bool opens;
        std::string deviceVersion, status; // status: empty when the package matched
    } rows[] = {
        {"version unreadable", std::nullopt, 108, fits, true, "Unknown", ""},
        {"microcontroller unreadable", std::nullopt, 120, fits, false, "", ""},
        {"architecture 0xFFFF, none asked", 0xFFFF, std::nullopt, fits, true, "3.03", ""},
        {"architecture 0xAAAA, 0 asked", 0xAAAA, std::nullopt, archZero, true, "3.03", ""},
        {"architecture 0, none asked", 0, std::nullopt, fits, true, "3.03", ""},
        {"architecture 3, none asked", 3, std::nullopt, fits, true, "3.03",
         "The selected package does not contain compatible firmware.\r\nNo firmware found for this device's firmware "
         "architecture."},
    };
    // One small image serves all rows, since this test stops after LoadPackage and never writes.
    const std::string hex = FirmwareHex(MakeFirmware(64, 3, 7), work.path());
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        auto d = pageStationDescription();
        if (row.arch)
            d.words[122] = *row.arch;
        startSim(d);
        auto base = makeBase();
        if (row.unreadable)
        {
            // The port's own opening reads the firmware version once; the dialog's reads come after it.
            sim->faults()
                .refuseNext(sim::Match::read(*row.unreadable), sim::Faults::kAlways)
                .sparingFirst(*row.unreadable == 108 ? 1 : 0);
            // Answering No ends the tries for the unreadable word. For the version, Probe goes on
            // and shows "Unknown"; for the microcontroller a second box follows and Probe fails,
            // because the flash geometry depends on it.
            prompt.expect("\nWould you like to continue trying?", PromptAnswer::No);
            if (!row.opens)
                prompt.expect("Failed to communicate with the base station.", PromptAnswer::Ok);
        }
        const std::size_t askedBefore = prompt.asked().size();
        // Cleared so that the version of the row before cannot satisfy this row's check.
        view.deviceVersion.clear();
        BaseFirmwareUpgrade upgrade(base.get(), view, describedPackage(row.description, hex));
        EXPECT_EQ(upgrade.Probe(), row.opens);
        EXPECT_EQ(prompt.pending(), 0u);
        // Probe has to close the port on both ways out, so this is checked before the rows that do
        // not open leave the loop.
        EXPECT_EQ(base->m_comm.m_handle, nullptr);
        if (!row.opens)
        {
            ASSERT_EQ(prompt.asked().size(), askedBefore + 2);
            EXPECT_EQ(prompt.asked().back().title, "Error: Poor Communication");
            EXPECT_EQ(prompt.asked().back().icon, PromptIcon::Error);
            sim->stop();
            continue;
        }
        EXPECT_EQ(view.deviceVersion, row.deviceVersion);
        view.status.clear();
        upgrade.LoadPackage("memory.zhex");
        EXPECT_EQ(view.writeEnabled, row.status.empty()) << view.status;
        EXPECT_EQ(view.status, row.status);
        sim->stop();
    }
}

// A write that cannot start says why and leaves the base station running its firmware: the HEX file gone since it
// was chosen, the base station's port that will not open, the boot loader's connection that will not open.
TEST_F(FirmwareUpgradeTest, WriteThatCannotStartSaysWhyAndSendsNothing)
{
    enum class Fault
    {
        HexGone,
        PortGone,
        BootPortGone
    };
    struct Row
    {
        const char* what;
        Fault fault;
        // An empty box text means that the failure appears only on the status line. The missing
        // HEX file is the opposite case: it gives a box with the system's own error text and
        // leaves the status line untouched.
        std::string box, boxTitle, status;
    } rows[] = {
        {"HEX file gone", Fault::HexGone, std::strerror(ENOENT), "Error", ""},
        {"port gone at entry", Fault::PortGone, "", "", "Failed to open com."},
        {"boot loader connection", Fault::BootPortGone, "", "",
         "Com Port failed to open.\r\nCommunications with the base station may be unsuccessful."},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        startSim();
        auto base = makeBase();
        const FirmwareBinaries f = MakeFirmware(1024, 3, 7);
        const auto raw = work.path() / "raw.hex";
        WriteText(raw, FirmwareHex(f, work.path(), 0x200));
        BaseFirmwareUpgrade upgrade(base.get(), view, package("2201", "3.07", ""));
        ASSERT_TRUE(upgrade.Probe());
        // Loaded while the file and the port are still there. The fault is made only after this,
        // so it meets Write and not Probe or LoadPackage.
        upgrade.LoadPackage(raw.string());
        ASSERT_TRUE(view.writeEnabled);
        view.statuses.clear();
        UpgradeSteps steps;
        const auto ports = folder.path() / "ports";
        const auto aside = work.path() / "aside";
        if (row.fault == Fault::HexGone)
            std::filesystem::remove(raw);
        else
        {
            // Without its entry in the port folder the port cannot be opened.
            std::filesystem::create_directories(aside);
            for (const auto& entry : std::filesystem::directory_iterator(ports))
                std::filesystem::rename(entry.path(), aside / entry.path().filename());
            // The port is missing in both rows, and this step decides who notices first. With the
            // entry step on, opening the base station's port fails; with it off, the first to open
            // the port is the boot loader's connection, which has its own text.
            steps.enterBootloader = row.fault == Fault::PortGone;
        }
        const std::size_t before = bytesReceived();
        const std::size_t askedBefore = prompt.asked().size();
        if (!row.box.empty())
            prompt.expect(row.box, PromptAnswer::Ok);
        upgrade.Write(steps);
        // The port entries go back before the checks, because a failing ASSERT would leave the
        // test with them still moved aside.
        if (row.fault != Fault::HexGone)
            for (const auto& entry : std::filesystem::directory_iterator(aside))
                std::filesystem::rename(entry.path(), ports / entry.path().filename());
        EXPECT_EQ(prompt.pending(), 0u);
        ASSERT_EQ(prompt.asked().size(), askedBefore + (row.box.empty() ? 0 : 1));
        if (!row.box.empty())
        {
            EXPECT_EQ(prompt.asked().back().text, row.box);
            EXPECT_EQ(prompt.asked().back().title, row.boxTitle);
            EXPECT_EQ(prompt.asked().back().icon, PromptIcon::Warning);
            EXPECT_TRUE(view.statuses.empty()) << view.status;
        }
        else
        {
            EXPECT_EQ(view.status, row.status);
            EXPECT_TRUE(view.statusIsError);
        }
        EXPECT_EQ(bytesReceived(), before);
        EXPECT_FALSE(sim->inBootloader());
        EXPECT_EQ(base->m_comm.m_handle, nullptr);
        sim->stop();
    }
}

// A classic boot loader that stops answering during the erase or the EEPROM write: the failure is on the status
// line in red, nothing after it is reported as finished, and the user is still asked to cycle the power.
TEST_F(FirmwareUpgradeTest, ClassicStepThatFailsIsReportedAndThePowerCycleStillAskedFor)
{
    // With erasing and flash writing switched off, the EEPROM write is the first step to meet the
    // silent boot loader. Otherwise the erase would fail first and the row would test the same
    // thing as the other one.
    UpgradeSteps eepromOnly;
    eepromOnly.erase = false;
    eepromOnly.writeFlash = false;
    eepromOnly.writeEeprom = true;
    struct Row
    {
        const char* what;
        UpgradeSteps steps;
        const char* aborted;
    } rows[] = {
        {"erase", UpgradeSteps{}, "Error: Flash erasing aborted."},
        {"EEPROM write", eepromOnly, "Error: EEPROM erase aborted."},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        startSim();
        auto base = makeBase();
        const FirmwareBinaries f = MakeFirmware(1024, 3, 7);
        BaseFirmwareUpgrade upgrade(base.get(), view, package("2201", "3.07", FirmwareHex(f, work.path(), 0x200)));
        ASSERT_TRUE(upgrade.Probe());
        upgrade.LoadPackage("memory.zhex");
        ASSERT_TRUE(view.writeEnabled);
        // Zero means silence from the start, before any erase has been done. It is set after
        // loading, so that only the write is affected.
        sim->bootloaderSilentAfterErases(0);
        view.statuses.clear();
        prompt.expect("You must manually cycle the power on your basestation\nto complete the upgrade.",
                      PromptAnswer::Ok);
        upgrade.Write(row.steps);
        EXPECT_EQ(prompt.pending(), 0u);
        ASSERT_FALSE(prompt.asked().empty());
        EXPECT_EQ(prompt.asked().back().title, "Notice");
        EXPECT_EQ(prompt.asked().back().icon, PromptIcon::Information);
        const auto shown = [&](const char* text)
        { return std::find(view.statuses.begin(), view.statuses.end(), text) != view.statuses.end(); };
        // Which library code means "aborted" is the boot loader's; either text names the failure.
        EXPECT_TRUE(shown(row.aborted) || shown("Error: Unknown error.")) << ::testing::PrintToString(view.statuses);
        EXPECT_FALSE(shown("Finished erasing flash."));
        // Covers both rows, because the EEPROM step also reports its success with this text.
        EXPECT_FALSE(shown("Finished writing flash."));
        EXPECT_TRUE(view.statusIsError) << view.status;
        sim->stop();
    }
}
} // namespace halvane::test
