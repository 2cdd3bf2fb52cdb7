// The node firmware upgrade through the loaded serial, USB base-station and node plug-ins into the simulated node's
// boot loader: images of Intel HEX from objcopy written page by page, the node restarted into its new firmware and
// the version read back; the boot loader's refusal reported as a failure; images the node could not take refused
// before anything is sent; and the boot loader check leaving the node's boot loader word as it found it.
#include <cstdlib>
#include <fstream>
#include <functional>

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "PausesInView.h"
#include "PellumStationFixture.h"
#include "RecordingTreeCallbacks.h"
#include "ScriptedDesktop.h"
#include "ScriptedProgress.h"
#include "ScriptedPrompt.h"
#include "SimNodeBoot.h"
#include "firmware/CFirmwareUpgrade.h"
#include "firmware/NodeFirmwareImage.h"
#include "firmware/NodeFirmwareUpgrade.h"
#include "settings/RegistryAccess.h"
#include "ui/KeyState.h"
#include "ui/CViewChangeLogDlg.h"
#include "tables/NodeModelTables.h"
#include "NodeDispatch.h"
#include "plugin/CommandIds.h"

using namespace pellumtest;
using halvane::PromptAnswer;
using pellum::firmware::NodeFirmwareUpgrade;
namespace fs = std::filesystem;

namespace
{
constexpr int kStart = pellum::firmware::kDefaultStartPage;

class RecordingView : public pellum::firmware::INodeFirmwareView
{
  public:
    void ShowBootloaderVersion(const std::string& text) override { bootloader = text; }
    void ShowFirmwareVersion(const std::string& text) override { firmware = text; }
    void ShowNodeType(const std::string& text) override { type = text; }
    void ShowPath(const std::string& p) override { path = p; }
    void ShowStatus(const std::string& text, bool isRed) override
    {
        status = text;
        red = isRed;
        versionLabel.clear();
    }
    void ShowPackageVersion(const std::string& text) override
    {
        versionLabel = text;
        status.clear();
    }
    void EnableWrite(bool enable) override { write = enable; }
    void ShowChangeLogButton(bool show) override { changeLog = show; }
    std::string StartPageText() const override { return startPage; }

    std::string bootloader, firmware, type, path, status, versionLabel, startPage = std::to_string(kStart);
    bool red = false, write = false, changeLog = false;
};

class NodeFirmwareEndToEnd : public PellumStationFixture
{
  protected:
    void SetUp() override
    {
        PellumStationFixture::SetUp();
        startWithStation();
        simNode->setEepromWord(112, 2101);
        simNode->setEepromWord(46, 0xFFFF);
    }

    // objcopy's Intel HEX of `bytes` bytes whose first two are the firmware version; `lines` counts its end record.
    fs::path objcopyHex(int dataBytes, std::uint8_t major, std::uint8_t minor, bool endRecord = true)
    {
        const fs::path bin = m_files.path() / "fw.bin";
        std::string data(static_cast<std::size_t>(dataBytes), '\0');
        for (int i = 0; i < dataBytes; ++i)
            data[static_cast<std::size_t>(i)] = static_cast<char>(i * 7 + 3);
        data[0] = static_cast<char>(major);
        data[1] = static_cast<char>(minor);
        std::ofstream(bin, std::ios::binary) << data;
        const fs::path hex = m_files.path() / "fw.hex";
        const std::string command = "objcopy -I binary -O ihex '" + bin.string() + "' '" + hex.string() + "'";
        EXPECT_EQ(0, std::system(command.c_str()));
        if (!endRecord)
        {
            std::string text = read(hex);
            text.erase(text.find(":00000001FF"));
            std::ofstream(hex, std::ios::binary | std::ios::trunc) << text;
        }
        return hex;
    }

    static std::string read(const fs::path& file)
    {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // A firmware package made by Info-ZIP's zip, locked with one of the package passwords.
    fs::path package(const std::string& entries, const fs::path& hex, const std::string& changelog)
    {
        const fs::path content = m_files.path() / "content";
        fs::create_directories(content);
        std::ofstream(content / "description.xml") << "<FirmwareUpdates>" << entries << "</FirmwareUpdates>";
        fs::copy_file(hex, content / "node.hex", fs::copy_options::overwrite_existing);
        std::ofstream(content / "log.txt", std::ios::binary) << changelog;
        const fs::path zip = m_files.path() / "node.zhex";
        fs::remove(zip);
        const std::string command = "cd '" + content.string() + "' && zip -q -P 480397 '" + zip.string() +
                                    "' description.xml node.hex log.txt";
        EXPECT_EQ(0, std::system(command.c_str()));
        return zip;
    }

    std::unique_ptr<NodeFirmwareUpgrade> startedUpgrade(bool fullMode = true)
    {
        auto upgrade = std::make_unique<NodeFirmwareUpgrade>(node.get(), fullMode, m_view);
        EXPECT_TRUE(upgrade->StartUp());
        EXPECT_EQ(nullptr, base->m_comm.m_handle) << "the link is closed after the start-up";
        return upgrade;
    }

    halvane::test::TempDir m_files;
    halvane::test::ScopedScriptedProgress m_progress;
    RecordingView m_view;
};

// Each line the plug-ins log, with whether the log was held quiet at that moment.
CPreferences* g_quietPrefs = nullptr;
std::vector<std::pair<std::string, bool>> g_quietLines;
void recordWithQuiet(int level, int kind, std::string text)
{
    g_quietLines.emplace_back(text, g_quietPrefs && LoadShared(g_quietPrefs->m_suppressActionLog) != 0);
    LogCapture::record(level, kind, std::move(text));
}

sim::Bytes page(std::initializer_list<std::pair<std::size_t, sim::Bytes>> parts)
{
    sim::Bytes bytes(halvane::kFirmwarePageBytes, 0xFF);
    for (const auto& [at, part] : parts)
        std::copy(part.begin(), part.end(), bytes.begin() + static_cast<long>(at));
    return bytes;
}

TEST_F(NodeFirmwareEndToEnd, StartUpReadsTheBootloaderFirmwareAndModelAndLeavesTheBootloaderWord)
{
    auto upgrade = startedUpgrade();
    EXPECT_EQ("1.06", m_view.bootloader);
    EXPECT_EQ("8.22", m_view.firmware);
    EXPECT_EQ(2101, upgrade->ModelNumber());
    EXPECT_FALSE(m_view.type.empty());
    EXPECT_EQ(0x0106, simNode->eepromWord(236)) << "written back by the node's boot loader at its restart";
    EXPECT_EQ(1u, simNode->counters().powerCycles);
}

// Whatever ends the boot loader check after it wrote 0 to word 236, the node keeps its boot loader word: here a
// node without a boot loader (which never writes it back) and a user who cancels while the node is pinged. A user
// who gives up writing the version back has ended it: no box follows.
TEST_F(NodeFirmwareEndToEnd, BootloaderCheckRestoresTheBootloaderWordOnEveryWayOut)
{
    struct Case
    {
        const char* name;
        bool hasBootloader;
        const char* cancelAt;
        const char* box;
        bool writeBackRefused;
    } cases[] = {
        {"no boot loader", false, "", "The current node does not have a Bootloader.", false},
        {"cancelled while pinging", false, "Waiting for node response", "", false},
        {"cancelled before the power cycle", true, "Cycling node power", "", false},
        {"no boot loader, the version not written back", false, "", "", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        simNode->setEepromWord(236, 0x0105);
        simNode->setBootloader(c.hasBootloader ? std::optional<std::uint16_t>(0x0105) : std::nullopt);
        m_progress.setScript({.cancelWhenText = c.cancelAt});
        halvane::test::ScriptedPrompt prompts;
        if (*c.box)
            prompts.expect(c.box, PromptAnswer::Ok);
        if (c.writeBackRefused)
        {
            simNode->keepWritesWrongly(236, 0, 1000); // the 0 goes in, the version does not
            prompts.expect("does not match.  Continue trying?", PromptAnswer::No);
        }
        NodeFirmwareUpgrade upgrade(node.get(), true, m_view);
        EXPECT_FALSE(upgrade.StartUp());
        simNode->keepWritesWrongly(236, 0, 0);
        EXPECT_EQ(c.writeBackRefused ? 0 : 0x0105, simNode->eepromWord(236));
        EXPECT_EQ(nullptr, base->m_comm.m_handle);
        EXPECT_EQ(0u, prompts.pending());
    }
}

// 12, 13 and 16 lines (each counting objcopy's end-of-file record) written from the default start page: the
// pages hold the lines, the 0xB5 fill and the end record where the boot loader looks for them, and the node comes
// back with the image's version.
TEST_F(NodeFirmwareEndToEnd, ImagesOfTwelveThirteenAndSixteenLinesBootIntoTheNewFirmware)
{
    struct Case
    {
        int dataBytes;
        std::vector<int> written; // pages after the start page that hold something
        std::uint8_t minor;
    } cases[] = {{176, {0, 1}, 1}, {192, {0, 1}, 2}, {240, {0, 1, 3}, 3}};
    halvane::test::RecordingTreeCallbacks tree;
    node->m_treeCallbacks = &tree.record;
    node->m_treeItem = 77;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.dataBytes);
        tree.Clear();
        const fs::path hex = objcopyHex(c.dataBytes, 9, c.minor);
        auto upgrade = startedUpgrade();
        upgrade->LoadFile(hex.string());
        ASSERT_TRUE(m_view.write) << m_view.status;
        EXPECT_EQ("Raw hex firmware file selected.", m_view.status);

        halvane::test::ScriptedPrompt prompts;
        const std::string version = "9.0" + std::to_string(c.minor);
        prompts.expect("Upgrade Successful! New FW Version " + version + " loaded successfully.", PromptAnswer::Ok);
        upgrade->Write();
        EXPECT_EQ(0u, prompts.pending()) << upgrade->LastResult();
        ASSERT_FALSE(prompts.asked().empty());
        EXPECT_EQ("Information", prompts.asked().back().title);
        EXPECT_EQ(version, m_view.firmware);
        EXPECT_EQ(version, upgrade->FirmwareVersion().Format());
        // The node object and its tree item follow, without loading the node's information again.
        EXPECT_EQ(version, node->GetFirmwareText());
        EXPECT_GE(tree.Count("RefreshItem", 77), 1);
        EXPECT_EQ(0x0900 | c.minor, simNode->eepromWord(108));
        EXPECT_EQ(sim::kBootInstalled, simNode->lastBootVerdict());
        EXPECT_EQ(kStart, simNode->eepromWord(230));
        EXPECT_EQ(0, simNode->eepromWord(238)) << "upgrade flag cleared";
        EXPECT_EQ(nullptr, base->m_comm.m_handle);
        for (int k = 0; k < 5; ++k)
        {
            const bool expected = std::find(c.written.begin(), c.written.end(), k) != c.written.end();
            EXPECT_EQ(expected, !simNode->flash(static_cast<std::uint16_t>(kStart + k)).empty()) << "page +" << k;
        }
    }
    node->m_treeCallbacks = nullptr;
}

TEST_F(NodeFirmwareEndToEnd, PagesHoldTheLinesTheFillAndTheEndRecord)
{
    const fs::path file = objcopyHex(192, 9, 4); // 12 data lines, then the end-of-file record
    auto upgrade = startedUpgrade();
    upgrade->LoadFile(file.string());
    halvane::test::ScriptedPrompt prompts;
    prompts.answerOthersWith(PromptAnswer::Ok);
    upgrade->Write();
    const sim::Bytes eof{0x3A, 0x00, 0x00, 0x00, 0x01, 0xFF};
    sim::Bytes eofRecord(22, 0xB5);
    std::copy(eof.begin(), eof.end(), eofRecord.begin());
    sim::Bytes fill(66, 0xB5);
    sim::Bytes end(88, 0xB5);
    end[0] = 0x21;
    EXPECT_EQ(hex(page({{0, eofRecord}, {22, fill}, {88, end}})),
              hex(simNode->flash(static_cast<std::uint16_t>(kStart + 1))));
    const sim::Bytes first = simNode->flash(kStart);
    ASSERT_EQ(halvane::kFirmwarePageBytes, first.size());
    EXPECT_EQ((sim::Bytes{0x3A, 0x10, 0x00, 0x00, 0x00, 0x09, 0x04}), sim::Bytes(first.begin(), first.begin() + 7));
    EXPECT_EQ(0x3A, first[22 * 11]) << "the twelfth line opens the last line slot";
}

// The boot loader's verdict is the upgrade's result: an image without its end-of-file record is refused by the
// node, and the program says the upgrade failed, not that it succeeded with a warning.
TEST_F(NodeFirmwareEndToEnd, BootloaderVerdictSevenIsReportedAsFailure)
{
    const fs::path hex = objcopyHex(176, 9, 9, false);
    auto upgrade = startedUpgrade();
    upgrade->LoadFile(hex.string());
    ASSERT_TRUE(m_view.write);
    halvane::test::ScriptedPrompt prompts;
    prompts.expect("Firmware Upgrade Failed! Incomplete Hex file detected!", PromptAnswer::Ok);
    upgrade->Write();
    EXPECT_EQ(0u, prompts.pending()) << upgrade->LastResult();
    ASSERT_FALSE(prompts.asked().empty());
    EXPECT_EQ(halvane::PromptIcon::Error, prompts.asked().back().icon);
    EXPECT_EQ(std::string::npos, prompts.asked().back().text.find("Successful"));
    EXPECT_EQ(sim::kBootIncomplete, simNode->lastBootVerdict());
    EXPECT_EQ(0x0816, simNode->eepromWord(108)) << "the node keeps its firmware";
    EXPECT_EQ("8.22", upgrade->FirmwareVersion().Format());
}

// A line of 17 data bytes does not fit its 22-byte slot: its page would never read back. It is refused when the
// file is loaded, with the line named, and nothing reaches the node.
TEST_F(NodeFirmwareEndToEnd, HexLineWithSeventeenDataBytesIsRefusedBeforeAnythingIsWritten)
{
    const fs::path hex = m_files.path() / "long.hex";
    std::ofstream(hex, std::ios::binary) << ":10000000000102030405060708090A0B0C0D0E0F78\r\n"
                                            ":1100100000000000000000000000000000000000004F\r\n"
                                            ":00000001FF\r\n";
    auto upgrade = startedUpgrade();
    const auto before = simNode->counters();
    upgrade->LoadFile(hex.string());
    EXPECT_FALSE(m_view.write);
    EXPECT_TRUE(m_view.red);
    EXPECT_NE(std::string::npos, m_view.status.find("line 2 holds more than 16 data bytes")) << m_view.status;
    halvane::test::ScriptedPrompt prompts; // no box: nothing to write
    upgrade->Write();
    EXPECT_EQ(before.frames, simNode->counters().frames);
    EXPECT_EQ(before.shortCommands, simNode->counters().shortCommands);
    EXPECT_FALSE(simNode->armedForFirmware());
    EXPECT_TRUE(simNode->flash(kStart).empty());
}

TEST_F(NodeFirmwareEndToEnd, PackageLockedWithAPasswordUpgradesTheNodeAndOffersItsChangeLog)
{
    halvane::test::IsolatedDirs dirs;
    const fs::path hex = objcopyHex(240, 9, 10);
    const fs::path zhex = package("<Firmware Type=\"Basestation\" Model=\"2201\" Version=\"3.09\" File=\"x.hex\"/>"
                                  "<Firmware Type=\"Node\" Model=\"2101\" Version=\"5.20\" File=\"old.hex\"/>"
                                  "<Firmware Type=\"Node\" Model=\"2101\" Version=\"9.10\" File=\"node.hex\" "
                                  "Changelog=\"log.txt\"/>",
                                  hex, "\xEF\xBB\xBF" "9.10: faster boot");
    auto upgrade = startedUpgrade();
    upgrade->FileChosen(zhex.string());
    EXPECT_EQ("Version: 9.10", m_view.versionLabel) << m_view.status;
    EXPECT_TRUE(m_view.write);
    EXPECT_TRUE(m_view.changeLog);
    EXPECT_EQ("\xEF\xBB\xBF" "9.10: faster boot", upgrade->ChangeLog());
    std::string remembered;
    ASSERT_TRUE(ReadRegistryString(HKEY_CURRENT_USER, halvane::kFirmwareSettingsKey,
                                   halvane::kNodeFirmwareValue, remembered));
    EXPECT_EQ(zhex.string(), remembered);

    halvane::test::ScriptedPrompt prompts;
    prompts.expect("Upgrade Successful! New FW Version 9.10 loaded successfully.", PromptAnswer::Ok);
    upgrade->Write();
    EXPECT_EQ(0u, prompts.pending()) << upgrade->LastResult();
    EXPECT_EQ(0x090A, simNode->eepromWord(108));

    // The next start finds the package again.
    NodeFirmwareUpgrade again(node.get(), true, m_view);
    ASSERT_TRUE(again.StartUp());
    again.LoadRememberedPath();
    EXPECT_EQ(zhex.string(), m_view.path);
    EXPECT_EQ("Version: 9.10", m_view.versionLabel);
}

TEST_F(NodeFirmwareEndToEnd, StartPageBelowTwoDoesNothing)
{
    const fs::path hex = objcopyHex(176, 9, 1);
    auto upgrade = startedUpgrade();
    upgrade->LoadFile(hex.string());
    const auto before = simNode->counters();
    for (const char* text : {"1", "0", "", "x"})
    {
        m_view.startPage = text;
        upgrade->Write();
    }
    EXPECT_EQ(before.frames, simNode->counters().frames);
    EXPECT_EQ(before.shortCommands, simNode->counters().shortCommands);
}

// Only a whole number is a start page: "73a90" is not page 73. Page numbers end at 65535, so an image that does not
// fit above its start page is refused with a box before anything is sent, where its later pages would wrap to page
// 0; one that ends on the last page is written.
TEST_F(NodeFirmwareEndToEnd, AStartPageThatIsNoNumberOrLeavesNoRoomForTheImageSendsNothing)
{
    auto upgrade = startedUpgrade();
    // 25 data lines and the end record: three pages.
    upgrade->LoadFile(objcopyHex(400, 9, 1).string());
    const auto before = simNode->counters();
    // A page past the last would never read back: the write would go on until cancelled.
    m_progress.setScript({.cancelWhenText = "Writing page 6553"});
    for (const char* text : {"73a90", "7390x", "65535", "65534", "70000"})
    {
        SCOPED_TRACE(text);
        m_view.startPage = text;
        halvane::test::ScriptedPrompt prompts;
        if (std::string(text).find_first_not_of("0123456789") == std::string::npos)
            prompts.expect("does not fit", PromptAnswer::Ok);
        upgrade->Write();
        EXPECT_EQ(0u, prompts.pending());
        EXPECT_EQ(before.frames, simNode->counters().frames);
        EXPECT_EQ(before.shortCommands, simNode->counters().shortCommands);
        EXPECT_FALSE(simNode->armedForFirmware());
    }
    EXPECT_TRUE(simNode->flash(0).empty());

    m_progress.setScript({});
    // Two data lines and the end record: one page that holds the end record too.
    upgrade->LoadFile(objcopyHex(32, 9, 1).string());
    m_view.startPage = "65535";
    halvane::test::ScriptedPrompt prompts;
    prompts.expect("Upgrade Successful!", PromptAnswer::Ok);
    upgrade->Write();
    EXPECT_EQ(0u, prompts.pending()) << upgrade->LastResult();
    EXPECT_FALSE(simNode->flash(65535).empty());
    EXPECT_TRUE(simNode->flash(0).empty());
    EXPECT_EQ(65535, simNode->eepromWord(230));
}

// The window's "Start Page:" field takes digits only, as it is typed and as it is pasted.
TEST_F(NodeFirmwareEndToEnd, TheStartPageFieldTakesDigitsOnly)
{
    halvane::test::IsolatedDirs dirs;
    CFirmwareUpgrade dialog(node.get(), true);
    ASSERT_TRUE(dialog.Initialize());
    dialog.ShowAdvanced(true);
    dialog.show();
    EXPECT_EQ("7390", dialog.m_startPage->text().toStdString());
    dialog.m_startPage->selectAll();
    QTest::keyClicks(dialog.m_startPage, "73a90");
    EXPECT_EQ("7390", dialog.m_startPage->text().toStdString());
    dialog.m_startPage->selectAll();
    dialog.m_startPage->insert("73a90");
    EXPECT_EQ("7390", dialog.m_startPage->text().toStdString()) << "a paste that is no number leaves the field as it was";
}

TEST_F(NodeFirmwareEndToEnd, CancelWhileErasedDisarmsTheNode)
{
    const fs::path hex = objcopyHex(176, 9, 1);
    auto upgrade = startedUpgrade();
    upgrade->LoadFile(hex.string());
    simNode->setEepromWord(238, 1);
    m_progress.setScript({.cancelWhenText = "Pinging node for completion"});
    halvane::test::ScriptedPrompt prompts; // a cancel shows no box
    upgrade->Write();
    EXPECT_EQ(0, simNode->eepromWord(238)) << "disarmed";
    EXPECT_EQ(0x0816, simNode->eepromWord(108));
    EXPECT_EQ(nullptr, base->m_comm.m_handle);
}
// A record the node did not answer is sent again at once; only a page that could not be read back waits, 50 ms.
// While a page is written the bar stands where its lines begin in the text.
TEST_F(NodeFirmwareEndToEnd, AnUnansweredRecordIsSentAgainAtOnceAndTheBarShowsWhereEachPageBegins)
{
    const fs::path hex = objcopyHex(192, 9, 5); // 13 lines: the start page and one more
    const std::string text = read(hex);
    std::size_t twelveLines = 0;
    for (int line = 0; line < 12; ++line)
        twelveLines = text.find('\n', twelveLines) + 1;
    auto upgrade = startedUpgrade();
    upgrade->LoadFile(hex.string());
    ASSERT_TRUE(m_view.write) << m_view.status;
    simNode->leaveCommandsUnanswered(0xB2B2, 2);
    simNode->corruptPage(kStart, 1);
    simNode->corruptPage(kStart + 1, 1);
    halvane::test::ScriptedPrompt prompts;
    prompts.expect("Upgrade Successful! New FW Version 9.05 loaded successfully.", PromptAnswer::Ok);
    PausesInView pauses(m_progress);
    upgrade->Write();
    EXPECT_EQ(0u, prompts.pending()) << upgrade->LastResult();
    EXPECT_EQ(0x0905, simNode->eepromWord(108));

    const std::pair<int, int> pages[] = {{kStart, 0}, {kStart + 1, static_cast<int>(twelveLines)}};
    for (const auto& [number, begins] : pages)
    {
        SCOPED_TRACE(number);
        std::vector<int> waits;
        for (const PausesInView::Pause& p : pauses.pauses())
            if (p.text.find("Writing firmware...Writing page " + std::to_string(number)) != std::string::npos)
            {
                waits.push_back(p.ms);
                EXPECT_EQ(begins, p.position);
            }
        EXPECT_EQ(std::vector<int>{50}, waits) << "the one read-back that failed";
    }
}

// From the erase until the image's writing begins the log is held quiet: the pings of the restarting node and the read
// of the start page it offers.
TEST_F(NodeFirmwareEndToEnd, TheLogIsQuietFromTheEraseUntilTheWritingBegins)
{
    const fs::path hex = objcopyHex(176, 9, 6);
    auto upgrade = startedUpgrade();
    upgrade->LoadFile(hex.string());
    ASSERT_TRUE(m_view.write) << m_view.status;
    g_quietPrefs = &m_prefs;
    g_quietLines.clear();
    m_host.log = &recordWithQuiet;
    halvane::test::ScriptedPrompt prompts;
    prompts.expect("Upgrade Successful! New FW Version 9.06 loaded successfully.", PromptAnswer::Ok);
    upgrade->Write();
    m_host.log = &LogCapture::record;
    g_quietPrefs = nullptr;
    EXPECT_EQ(0u, prompts.pending()) << upgrade->LastResult();

    int startPageReads = 0;
    for (const auto& [text, quiet] : g_quietLines)
    {
        if (text.find("Attempting to write firmware line") != std::string::npos)
            break;
        if (text.find("Successfully read EEPROM on node") != std::string::npos)
        {
            ++startPageReads;
            EXPECT_TRUE(quiet) << text;
        }
    }
    EXPECT_EQ(1, startPageReads) << "location 230, read once before the image";
    EXPECT_FALSE(LoadShared(m_prefs.m_suppressActionLog));
}

// A package without firmware for the node names the model of its last entry for another model.
TEST_F(NodeFirmwareEndToEnd, APackageForOtherModelsNamesTheLastOfThem)
{
    const fs::path hex = objcopyHex(176, 9, 1);
    const fs::path zhex = package("<Firmware Type=\"Node\" Model=\"2110\" Version=\"9.10\" File=\"node.hex\"/>"
                                  "<Firmware Type=\"Node\" Model=\"42\" Version=\"9.10\" File=\"node.hex\"/>",
                                  hex, "");
    auto upgrade = startedUpgrade();
    upgrade->LoadFile(zhex.string());
    EXPECT_FALSE(m_view.write);
    EXPECT_TRUE(m_view.red);
    EXPECT_EQ("The selected package does not contain compatible firmware.\r\n"
              "The firmware is for a node with model number: 0042.",
              m_view.status);
}

// Which entry of a package a node gets, by its model and its boot loader's generation (below 1.06: firmware below
// 6.00 only), and the one reason shown when none fits: boot loader before version before model before base station.
TEST_F(NodeFirmwareEndToEnd, ThePackageEntryFollowsTheModelAndTheBootLoaderOrOneReasonIsShown)
{
    const std::string none = "The selected package does not contain compatible firmware.\r\n";
    auto entry = [](const char* type, const char* model, const char* version)
    {
        return std::string("<Firmware Type=\"") + type + "\" Model=\"" + model + "\" Version=\"" + version +
               "\" File=\"node.hex\"/>";
    };
    const struct
    {
        const char* what;
        std::uint16_t bootloader;
        std::string entries;
        std::string version; // empty: refused with `status`
        std::string status;
    } cases[] = {
        {"a new boot loader takes 6.10", 0x0106, entry("Node", "2101", "5.20") + entry("Node", "2101", "6.10"), "6.10",
         ""},
        {"an old one 5.20", 0x0105, entry("Node", "2101", "6.10") + entry("Node", "2101", "5.20"), "5.20", ""},
        {"old boot loader, only 6.10", 0x0105, entry("Node", "2101", "6.10"), "",
         none + "Bootloader 1.05 only supports firmware versions below 6.00."},
        {"new boot loader, only 5.20", 0x0200, entry("Node", "2101", "5.20"), "",
         none + "Bootloader 2.00 only supports firmware versions 6.00 and above."},
        {"no dot", 0x0106, entry("Node", "2101", "610"), "", none + "The package does not contain a valid firmware version."},
        {"dot first", 0x0106, entry("Node", "2101", ".61"), "",
         none + "The package does not contain a valid firmware version."},
        {"dot last", 0x0106, entry("Node", "2101", "6."), "", none + "The package does not contain a valid firmware version."},
        {"base stations only", 0x0106, entry("Basestation", "2101", "6.10") + entry("node", "2101", "6.10"), "",
         none + "The firmware is for a basestation, not a node."},
        {"a model before a base station", 0x0106, entry("Basestation", "2101", "6.10") + entry("Node", "9999", "6.10"),
         "", none + "The firmware is for a node with model number: 9999."},
        {"a version before a model", 0x0106, entry("Node", "9999", "6.10") + entry("Node", "2101", "x"), "",
         none + "The package does not contain a valid firmware version."},
        {"10000 is a legacy number", 0x0106, entry("Node", "10000", "6.10"), "",
         none + "The firmware is for a node with model number: 10000."},
        {"no Firmware element", 0x0106, "", "", none},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        simNode->setEepromWord(236, c.bootloader);
        const fs::path zhex = package(c.entries, objcopyHex(176, 9, 1), "");
        auto upgrade = startedUpgrade();
        upgrade->LoadFile(zhex.string());
        EXPECT_EQ(!c.version.empty(), m_view.write);
        if (!c.version.empty())
            EXPECT_EQ("Version: " + c.version, m_view.versionLabel) << m_view.status;
        else
        {
            EXPECT_TRUE(m_view.red);
            EXPECT_EQ(c.status, m_view.status);
        }
    }
}

// What is wrong with a chosen file is said in the status line, and Write stays off; a raw hex file is known by its
// extension in any case.
TEST_F(NodeFirmwareEndToEnd, AFileThatCannotBeWrittenIsSaidInTheStatusLine)
{
    const fs::path hex = objcopyHex(176, 9, 1);
    const fs::path content = m_files.path() / "parts";
    fs::create_directories(content);
    fs::copy_file(hex, content / "node.hex");
    std::ofstream(content / "good.xml") << "<FirmwareUpdates><Firmware Type=\"Node\" Model=\"2101\" Version=\"9.01\" "
                                           "File=\"node.hex\"/></FirmwareUpdates>";
    std::ofstream(content / "description.xml")
        << "<FirmwareUpdates><Firmware Type=\"Node\" Model=\"2101\" Version=\"9.01\" File=\"gone.hex\"/>"
           "</FirmwareUpdates>";
    // Packs `names` of the parts folder into a zip, locked with `password` when one is given.
    auto zip = [&](const std::string& name, const std::string& names, const std::string& password = "")
    {
        const fs::path out = m_files.path() / name;
        const std::string command = "cd '" + content.string() + "' && zip -q " +
                                    (password.empty() ? "" : "-P '" + password + "' ") + "'" + out.string() + "' " +
                                    names;
        EXPECT_EQ(0, std::system(command.c_str()));
        return out.string();
    };
    const fs::path garbage = m_files.path() / "garbage.zhex";
    std::ofstream(garbage) << "no archive";
    const fs::path upper = m_files.path() / "FW.HEX";
    fs::copy_file(hex, upper);
    const std::string invalid = "The selected Firmware package is invalid\r\n";
    const struct
    {
        const char* what;
        std::string path;
        bool write;
        bool red;
        std::string status;
    } cases[] = {
        {"nothing chosen", "", false, false, "Select a firmware package."},
        {"no archive", garbage.string(), false, true, "The specified file is invalid."},
        {"no descriptor", zip("bare.zhex", "node.hex"), false, true,
         invalid + "The file did not contain a firmware descriptor."},
        {"the named image missing", zip("gone.zhex", "description.xml node.hex"), false, true,
         invalid + "The file does not contain the expected firmware data."},
        {"a password of no one's", zip("locked.zhex", "description.xml node.hex", "not-ours"), false, true,
         "The selected firmware package is protected.\r\nHalvane was unable to unlock it."},
        {"raw hex in capitals", upper.string(), true, true, "Raw hex firmware file selected."},
    };
    auto upgrade = startedUpgrade();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A usable file first, so that each case has to turn Write off again.
        upgrade->LoadFile(hex.string());
        ASSERT_TRUE(m_view.write);
        upgrade->LoadFile(c.path);
        EXPECT_EQ(c.write, m_view.write);
        EXPECT_EQ(c.status, m_view.status);
        EXPECT_EQ(c.red, m_view.red);
        EXPECT_TRUE(m_view.versionLabel.empty());
        EXPECT_FALSE(m_view.changeLog);
    }
}

// The start-up refuses a boot loader older than 1.03 with a box; in basic mode nothing of the boot loader is
// checked or shown, no remembered path is offered, and packages are judged as for an old boot loader.
TEST_F(NodeFirmwareEndToEnd, StartUpRefusesAnOldBootLoaderAndBasicModeLeavesItAlone)
{
    const struct
    {
        std::uint16_t bootloader;
        bool opens;
    } cases[] = {{0x0102, false}, {0x0003, false}, {0x0103, true}, {0x0200, true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.bootloader);
        simNode->setEepromWord(236, c.bootloader);
        simNode->setBootloader(c.bootloader);
        const auto cycles = simNode->counters().powerCycles;
        halvane::test::ScriptedPrompt prompts;
        if (!c.opens)
            prompts.expect("Only bootloader version 1.03 and greater supported.", PromptAnswer::Ok);
        NodeFirmwareUpgrade upgrade(node.get(), true, m_view);
        EXPECT_EQ(c.opens, upgrade.StartUp());
        EXPECT_EQ(0u, prompts.pending());
        if (!c.opens)
        {
            ASSERT_EQ(1u, prompts.asked().size());
            EXPECT_EQ("Incorrect Booloader version", prompts.asked().front().title);
            EXPECT_EQ(cycles, simNode->counters().powerCycles) << "refused before the check";
        }
        EXPECT_EQ(c.bootloader, simNode->eepromWord(236));
        EXPECT_EQ(nullptr, base->m_comm.m_handle);
    }

    halvane::test::IsolatedDirs dirs;
    simNode->setEepromWord(236, 0x0200);
    const fs::path zhex = package("<Firmware Type=\"Node\" Model=\"2101\" Version=\"6.10\" File=\"node.hex\"/>",
                                  objcopyHex(176, 6, 10), "");
    ASSERT_TRUE(WriteRegistryString(HKEY_CURRENT_USER, halvane::kFirmwareSettingsKey, halvane::kNodeFirmwareValue,
                                    zhex.string()));
    const auto cycles = simNode->counters().powerCycles;
    auto basic = startedUpgrade(false);
    EXPECT_EQ("Unknown", m_view.bootloader);
    EXPECT_EQ("8.22", m_view.firmware);
    EXPECT_EQ(cycles, simNode->counters().powerCycles) << "no boot loader check";
    basic->LoadRememberedPath();
    EXPECT_EQ("", m_view.path);
    EXPECT_EQ("Select a firmware package.", m_view.status);
    basic->LoadFile(zhex.string());
    EXPECT_FALSE(m_view.write);
    EXPECT_NE(std::string::npos, m_view.status.find("only supports firmware versions below 6.00.")) << m_view.status;
}

// The result box compares the version the node comes back with to the one it had; the node's own start page
// (location 230) is taken when it offers 0x3F00, else the field's; the steps are shown ticked as they are done.
TEST_F(NodeFirmwareEndToEnd, TheResultSaysUpgradeDowngradeOrUnchangedAndTheNodesStartPageIsTakenWhenOffered)
{
    const struct
    {
        const char* what;
        std::uint8_t major, minor;
        std::uint16_t offered; // location 230 before the write
        int page;              // where the image must go
        std::string says;
    } cases[] = {
        {"lower", 7, 20, 0x3F00, 0x3F00, "Downgrade Successful! New FW Version 7.20 loaded successfully."},
        {"higher", 9, 1, 0, kStart, "Upgrade Successful! New FW Version 9.01 loaded successfully."},
        {"the same", 8, 22, 5000, kStart, "Warning: FW version has not changed."},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        simNode->setEepromWord(108, 0x0816);
        node->SetFirmwareVersion(8, 22);
        simNode->setEepromWord(230, c.offered);
        auto upgrade = startedUpgrade();
        upgrade->LoadFile(objcopyHex(176, c.major, c.minor).string());
        ASSERT_TRUE(m_view.write);
        halvane::test::ScriptedPrompt prompts;
        prompts.expect(c.says, PromptAnswer::Ok);
        upgrade->Write();
        EXPECT_EQ(0u, prompts.pending()) << upgrade->LastResult();
        ASSERT_EQ(1u, prompts.asked().size());
        EXPECT_EQ("Information", prompts.asked().front().title);
        EXPECT_EQ(c.page, simNode->eepromWord(230));
        EXPECT_FALSE(simNode->flash(static_cast<std::uint16_t>(c.page)).empty());
        if (c.page != kStart)
        {
            EXPECT_TRUE(simNode->flash(kStart).empty()) << "the field's page was not used";
        }
        EXPECT_EQ((c.major << 8) | c.minor, simNode->eepromWord(108));
        EXPECT_TRUE(m_view.write) << "the same image can be written again";
        EXPECT_EQ(nullptr, base->m_comm.m_handle);
    }
    bool titled = false;
    for (const auto& window : m_progress.windows())
        titled = titled || window->options.title == "Upgrading node firmware";
    EXPECT_TRUE(titled);
    const auto texts = m_progress.allTexts();
    auto shown = [&texts](const std::string& part)
    {
        return std::any_of(texts.begin(), texts.end(),
                           [&part](const std::string& t) { return t.find(part) != std::string::npos; });
    };
    EXPECT_TRUE(shown("Step 1:[ ] Erase node.\nStep 2:[ ] Write Firmware.\nStep 3:[ ] Confirm Firmware.\n\nErasing Node..."));
    EXPECT_TRUE(shown("Step 1:[X] Erase node. Complete.\nStep 2:[ ] Write Firmware.\n"));
    EXPECT_TRUE(shown("Step 2:[X] Write Firmware. Complete.\nStep 3:[ ] Confirm Firmware.\n\nConfirming Firmware Upgrade..."));
    EXPECT_TRUE(shown("Step 3:[X] Confirm Firmware. Complete.\n\nChecking current firmware version...\nTime Elapsed: 00:"));
}

// Esc opens the file dialog, with the package filter, and leaves the window open; Enter closes it.
TEST_F(NodeFirmwareEndToEnd, EscBrowsesAndEnterCloses)
{
    halvane::test::IsolatedDirs dirs;
    CFirmwareUpgrade dialog(node.get(), true);
    ASSERT_TRUE(dialog.Initialize());
    dialog.show();
    halvane::test::ScriptedChooser chooser;
    chooser.answer(std::nullopt);
    QTest::keyClick(&dialog, Qt::Key_Escape);
    ASSERT_EQ(1u, chooser.requests().size());
    EXPECT_EQ("Firmware Package Files (*.zhex)|*.zhex|All Files (*.*)|*.*||", chooser.requests().front().filter);
    EXPECT_TRUE(dialog.isVisible());
    QTest::keyClick(&dialog, Qt::Key_Return);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(QDialog::Accepted, dialog.result());
}

} // namespace

// Each step after the erase that the node does not take ends the write with its own box, the link closed and, up
// to the flash options, the node disarmed; a version that cannot be read back still says the upgrade was written.
TEST_F(NodeFirmwareEndToEnd, EachStepTheNodeDoesNotTakeEndsTheWriteWithItsOwnBox)
{
    const struct
    {
        const char* name;
        std::function<void(sim::SimNode&)> fault;
        const char* box;
        const char* title;
        halvane::PromptIcon icon;
        bool disarmed; // 238 back to 0 although the test set it to 1 before
    } cases[] = {
        {"arming", [](sim::SimNode& n) { n.leaveCommandsUnanswered(0xB2B3, -1); }, "Failed to erase", "Error",
         halvane::PromptIcon::Warning, false},
        {"start page read", [](sim::SimNode& n) { n.leaveReadsUnanswered(230, -1); }, "Failed to Read Start Page",
         "Error", halvane::PromptIcon::Warning, true},
        {"start page write", [](sim::SimNode& n) { n.leaveWritesUnanswered(230, -1); },
         "Failed to write firmware at start page location.", "Error", halvane::PromptIcon::Warning, true},
        {"flash options", [](sim::SimNode& n) { n.keepWritesWrongly(238, 1, 1000); },
         "Failed to write bootloader options to EEPROM.", "Error", halvane::PromptIcon::Warning, false},
        {"boot flag", [](sim::SimNode& n) { n.leaveWritesUnanswered(232, -1); }, "Failed to write eeprom boot flag.",
         "Error", halvane::PromptIcon::Warning, true},
        {"power cycle", [](sim::SimNode& n) { n.leaveWritesUnanswered(250, -1); },
         "Failed to issue power cycle to the node.", "Error", halvane::PromptIcon::Warning, true},
        {"version read back", [](sim::SimNode& n) { n.leaveReadsUnanswered(108, -1); },
         "Upgrade Complete. Unable to check firmware version.", "Information", halvane::PromptIcon::Information,
         true},
    };
    const fs::path hex = objcopyHex(176, 9, 1);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        simNode->setEepromWord(108, 0x0816);
        auto upgrade = startedUpgrade();
        upgrade->LoadFile(hex.string());
        ASSERT_TRUE(m_view.write);
        simNode->setEepromWord(238, 1);
        c.fault(*simNode);
        halvane::test::ScriptedPrompt prompts;
        prompts.answerOthersWith(PromptAnswer::No); // the retry questions of the words
        upgrade->Write();
        simNode->leaveCommandsUnanswered(0xB2B3, 0);
        for (std::uint16_t at : {108, 230})
            simNode->leaveReadsUnanswered(at, 0);
        for (std::uint16_t at : {230, 232, 250})
            simNode->leaveWritesUnanswered(at, 0);
        simNode->keepWritesWrongly(238, 1, 0);
        ASSERT_FALSE(prompts.asked().empty());
        const auto& box = prompts.asked().back();
        EXPECT_EQ(c.box, box.text.substr(0, std::string(c.box).size())) << box.text;
        EXPECT_EQ(c.title, box.title);
        EXPECT_EQ(c.icon, box.icon);
        if (c.disarmed)
        {
            EXPECT_EQ(0, simNode->eepromWord(238));
        }
        EXPECT_EQ(nullptr, base->m_comm.m_handle);
        EXPECT_TRUE(m_view.write);
    }
}

// A node before 7.12 is erased, not armed, and its start page is the field's; the end record of a 16-line image goes
// to the page after the next, shown as it is written and read back.
TEST_F(NodeFirmwareEndToEnd, ANodeBefore712IsErasedAndTheEndPageIsShownAsItIsWrittenAndReadBack)
{
    simNode->setEepromWord(108, 0x070B);
    simNode->setEepromWord(230, 0x3F00);
    node->SetFirmwareVersion(7, 11);
    auto upgrade = startedUpgrade();
    ASSERT_EQ("7.11", m_view.firmware);
    upgrade->LoadFile(objcopyHex(240, 9, 5).string());
    ASSERT_TRUE(m_view.write);
    const int erasesBefore = simNode->erases();
    halvane::test::ScriptedPrompt prompts;
    prompts.expect("Upgrade Successful! New FW Version 9.05 loaded successfully.", PromptAnswer::Ok);
    upgrade->Write();
    EXPECT_EQ(0u, prompts.pending()) << upgrade->LastResult();
    EXPECT_EQ(erasesBefore + 1, simNode->erases());
    EXPECT_EQ(kStart, simNode->eepromWord(230)) << "the node's page is not asked for";
    const auto texts = m_progress.allTexts();
    const std::string q = std::to_string(kStart + 2);
    // The end page's action stands among the steps, as every other action does.
    const auto writing = std::find_if(texts.begin(), texts.end(), [&q](const std::string& t)
                                      { return t.find("\n\nWriting page " + q + "\n\nTime Elapsed: ") != std::string::npos; });
    ASSERT_NE(texts.end(), writing);
    EXPECT_NE(texts.end(), std::find_if(writing, texts.end(), [&q](const std::string& t)
                                        { return t.find("\n\nDownloading page " + q + "\n\nTime Elapsed: ") != std::string::npos; }));
    EXPECT_FALSE(simNode->flash(static_cast<std::uint16_t>(kStart + 3)).empty());
}

// The boot loader's other verdicts end the write as failures with their own words.
TEST_F(NodeFirmwareEndToEnd, TheBootLoadersChecksumAndEmptyImageVerdictsAreFailures)
{
    std::string good = read(objcopyHex(176, 9, 1));
    std::string badSum = good;
    badSum[good.find('\n') - 2] = badSum[good.find('\n') - 2] == '0' ? '1' : '0'; // the first line's checksum
    const struct
    {
        const char* name;
        std::string text;
        const char* box;
        std::uint8_t verdict;
    } cases[] = {
        {"checksum", badSum, "Firmware Upgrade Failed! Invalid line checksum detected!", sim::kBootBadChecksum},
        {"no data", ":00000001FF\n", "Firmware Upgrade Failed! No Hex code detected!", sim::kBootNoHex},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        simNode->setEepromWord(108, 0x0816);
        const fs::path file = m_files.path() / "verdict.hex";
        std::ofstream(file, std::ios::binary | std::ios::trunc) << c.text;
        auto upgrade = startedUpgrade();
        upgrade->LoadFile(file.string());
        ASSERT_TRUE(m_view.write) << m_view.status;
        halvane::test::ScriptedPrompt prompts;
        prompts.expect(c.box, PromptAnswer::Ok);
        upgrade->Write();
        EXPECT_EQ(0u, prompts.pending()) << upgrade->LastResult();
        ASSERT_FALSE(prompts.asked().empty());
        EXPECT_EQ(halvane::PromptIcon::Error, prompts.asked().back().icon);
        EXPECT_EQ(c.verdict, simNode->lastBootVerdict());
        EXPECT_EQ(0x0816, simNode->eepromWord(108));
    }
}

// A page that reads back wrong is written again until it matches, the upgrade flag set at the fifth failed
// comparison and after every four more; the end page, unlike the others, is given up after 5 s without an answer.
TEST_F(NodeFirmwareEndToEnd, APageIsRewrittenUntilItReadsBackAndTheEndPageIsGivenUpAfterFiveSeconds)
{
    {
        auto upgrade = startedUpgrade();
        upgrade->LoadFile(objcopyHex(176, 9, 6).string());
        ASSERT_TRUE(m_view.write);
        simNode->spoilFirmwareRecords(kStart, 9 * 3); // nine writes of the page's three records
        simNode->clearEepromWrites();
        halvane::test::ScriptedPrompt prompts;
        prompts.expect("Upgrade Successful! New FW Version 9.06 loaded successfully.", PromptAnswer::Ok);
        upgrade->Write();
        EXPECT_EQ(0u, prompts.pending()) << upgrade->LastResult();
        std::vector<std::uint16_t> flag;
        for (const auto& w : simNode->eepromWrites())
            if (w.address == 238)
                flag.push_back(w.value);
        EXPECT_EQ((std::vector<std::uint16_t>{1, 1, 0}), flag) << "at the 5th and the 9th, then the flash options";
    }
    {
        simNode->setEepromWord(108, 0x0816);
        auto upgrade = startedUpgrade();
        upgrade->LoadFile(objcopyHex(240, 9, 7).string()); // two data pages, the end record on a page of its own
        ASSERT_TRUE(m_view.write);
        simNode->setEepromWord(238, 1);
        simNode->stopAnsweringPagesAfter(2);
        halvane::test::ScriptedPrompt prompts;
        prompts.expect("Timeout error: Failed to confirm page written to node", PromptAnswer::Ok);
        const auto started = std::chrono::steady_clock::now();
        upgrade->Write();
        const auto took = std::chrono::steady_clock::now() - started;
        simNode->setPagesUnanswered(false);
        EXPECT_EQ(0u, prompts.pending()) << upgrade->LastResult();
        ASSERT_FALSE(prompts.asked().empty());
        EXPECT_EQ("Firmware Upgrade Error. Error Code: 1", prompts.asked().back().title);
        EXPECT_GE(took, 5s);
        EXPECT_EQ(0, simNode->eepromWord(238)) << "disarmed";
        EXPECT_EQ(0x0816, simNode->eepromWord(108));
        EXPECT_EQ(nullptr, base->m_comm.m_handle);
    }
}

// Cancel at each later step: no box, the link closed; before the boot flag the node is disarmed, at the boot flag
// not (the flash options already cleared the upgrade flag), at the power cycle again.
TEST_F(NodeFirmwareEndToEnd, ACancelAtEachLaterStepEndsWithoutABox)
{
    const struct
    {
        const char* at;
        std::vector<std::uint16_t> flagWrites; // what location 238 received during the write
        bool written;                          // the image reached the node's memory
        bool restarted;                        // the node came back with the image
    } cases[] = {
        {"Opening connection", {}, false, false},
        {"Writing Flash Options...", {0}, true, false},
        {"Confirming Firmware Upgrade...\n", {0}, true, false},
        {"Confirming Firmware Upgrade...Cycling Power", {0, 0}, true, false},
        {"Waiting for node to complete upgrade...", {0}, true, true},
    };
    const fs::path hex = objcopyHex(176, 9, 8);
    // First the case that writes nothing: arming clears the node's memory only once the write goes on.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.at);
        simNode->setEepromWord(108, 0x0816);
        auto upgrade = startedUpgrade();
        upgrade->LoadFile(hex.string());
        ASSERT_TRUE(m_view.write);
        simNode->clearEepromWrites();
        m_progress.setScript({.cancelWhenText = c.at});
        halvane::test::ScriptedPrompt prompts; // no box may come
        upgrade->Write();
        m_progress.setScript({});
        std::vector<std::uint16_t> flag;
        for (const auto& w : simNode->eepromWrites())
            if (w.address == 238)
                flag.push_back(w.value);
        EXPECT_EQ(c.flagWrites, flag);
        EXPECT_EQ(c.written, !simNode->flash(kStart).empty());
        EXPECT_EQ(c.restarted ? 0x0908 : 0x0816, simNode->eepromWord(108));
        EXPECT_EQ(nullptr, base->m_comm.m_handle);
        EXPECT_TRUE(prompts.asked().empty());
    }
}

// The start-up's window and each way it ends early: a port or link that fails and a word that cannot be read end
// it without a box of their own; a power cycle that fails says so.
TEST_F(NodeFirmwareEndToEnd, StartUpEndsAtTheFirstStepTheNodeOrLinkFails)
{
    {
        startedUpgrade();
        ASSERT_FALSE(m_progress.windows().empty());
        const auto& window = *m_progress.windows().front();
        EXPECT_EQ("Testing node", window.options.title);
        EXPECT_EQ(0, window.lower);
        EXPECT_EQ(21, window.upper);
        EXPECT_TRUE(halvane::test::ShownInOrder(window.texts, {"Opening connection", "Testing link"}));
    }
    const std::uint16_t port = base->m_comPort;
    const struct
    {
        const char* name;
        std::function<void()> fault;
        const char* box; // nullptr: no box but the words' own retry questions
    } cases[] = {
        {"port", [&] { base->m_comPort = static_cast<std::uint16_t>(simulator->comNumber() + 40); }, nullptr},
        {"boot loader version", [&] { simNode->leaveReadsUnanswered(236, -1); }, nullptr},
        {"power cycle", [&] { simNode->leaveWritesUnanswered(250, -1); }, "Failed to issue power cycle to the node."},
        {"firmware version", [&] { simNode->leaveReadsUnanswered(108, -1); }, nullptr},
        {"model number", [&] { simNode->leaveReadsUnanswered(46, -1); }, nullptr},
        {"link", [&] { simulator->stopAnsweringFor(std::chrono::seconds(20)); }, nullptr}, // last: it lasts
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        simNode->setEepromWord(236, 0x0106);
        c.fault();
        halvane::test::ScriptedPrompt prompts;
        prompts.answerOthersWith(PromptAnswer::No);
        NodeFirmwareUpgrade upgrade(node.get(), true, m_view);
        EXPECT_FALSE(upgrade.StartUp());
        base->m_comPort = port;
        for (std::uint16_t at : {46, 108, 236})
            simNode->leaveReadsUnanswered(at, 0);
        simNode->leaveWritesUnanswered(250, 0);
        std::vector<halvane::PromptRequest> boxes;
        for (const auto& asked : prompts.asked())
            if (asked.text.find("Continue") == std::string::npos)
                boxes.push_back(asked);
        if (c.box)
        {
            ASSERT_EQ(1u, boxes.size());
            EXPECT_EQ(c.box, boxes.front().text);
            EXPECT_EQ("Error", boxes.front().title);
        }
        else
        {
            EXPECT_TRUE(boxes.empty()) << boxes.front().text;
        }
        EXPECT_EQ(nullptr, base->m_comm.m_handle);
        EXPECT_EQ(0x0106, simNode->eepromWord(236)) << "the boot loader word as it was";
    }
}

// A node that names its family and option is known by family x 10000 + option; its type is named with the radio
// suffix of a lossless node from firmware 8.00 on.
TEST_F(NodeFirmwareEndToEnd, StartUpKnowsANodeByItsFamilyAndOption)
{
    simNode->setEepromWord(46, 7);
    simNode->setEepromWord(48, 3);
    EXPECT_EQ(70003, startedUpgrade()->ModelNumber());

    simNode->setEepromWord(46, GetModelFamily(11));
    simNode->setEepromWord(48, GetModelOptions(11).front().option);
    const struct
    {
        std::uint16_t firmware;
        const char* type;
    } cases[] = {{0x0816, "Morva (ZQWJ)"}, {0x0800, "Morva (ZQWJ)"}, {0x0728, "Morva (QWJ)"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.firmware);
        simNode->setEepromWord(108, c.firmware);
        startedUpgrade();
        EXPECT_EQ(c.type, m_view.type);
    }
}

// The window's caption and its ways out: no close box; "Close" with F1 held shows or hides the advanced group and
// keeps the window; Browse offers raw hex files with F2 held or in the basic mode.
TEST_F(NodeFirmwareEndToEnd, TheWindowsCloseAndBrowseFollowTheKeysHeld)
{
    halvane::test::IsolatedDirs dirs;
    auto& keys = halvane::KeyState::instance();
    const std::string packages = "Firmware Package Files (*.zhex)|*.zhex|All Files (*.*)|*.*||";
    const struct
    {
        bool fullMode;
        bool f2;
        std::string filter;
        const char* extension;
    } browses[] = {
        {true, false, packages, "zhex"},
        {true, true, "HEX Files (*.hex)|*.hex|" + packages, "hex"},
        {false, false, "HEX Files (*.hex)|*.hex|" + packages, "hex"},
    };
    for (const auto& b : browses)
    {
        SCOPED_TRACE(std::string(b.fullMode ? "full" : "basic") + (b.f2 ? " F2" : ""));
        CFirmwareUpgrade dialog(node.get(), b.fullMode);
        ASSERT_TRUE(dialog.Initialize());
        EXPECT_EQ("Firmware Upgrade", dialog.windowTitle().toStdString());
        EXPECT_FALSE(dialog.windowFlags() & Qt::WindowCloseButtonHint);
        dialog.show();
        halvane::test::ScriptedChooser chooser;
        chooser.answer(std::nullopt);
        keys.setKeyDown(Qt::Key_F2, b.f2);
        dialog.m_browse->click();
        keys.setKeyDown(Qt::Key_F2, false);
        ASSERT_EQ(1u, chooser.requests().size());
        EXPECT_EQ(b.filter, chooser.requests().front().filter);
        EXPECT_EQ(b.extension, chooser.requests().front().defaultExtension);
    }

    CFirmwareUpgrade dialog(node.get(), true);
    ASSERT_TRUE(dialog.Initialize());
    dialog.show();
    ASSERT_FALSE(dialog.m_advanced->isVisible());
    keys.setKeyDown(Qt::Key_F1, true);
    dialog.m_close->click();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(dialog.m_advanced->isVisible());
    EXPECT_TRUE(dialog.m_startPage->isEnabled());
    dialog.m_close->click();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_FALSE(dialog.m_advanced->isVisible());
    keys.setKeyDown(Qt::Key_F1, false);
    dialog.m_close->click();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(QDialog::Accepted, dialog.result());
}

// "Upgrade Firmware" on a node: the window opens only once the base station is on the node's channel, with the
// beacon switched off first; F3 held at the command gives the basic mode.
TEST_F(NodeFirmwareEndToEnd, TheCommandOpensTheWindowWithTheBeaconOffAndF3GivesTheBasicMode)
{
    auto& keys = halvane::KeyState::instance();
    struct Seen
    {
        int windows = 0;
        std::string title, bootloader;
        bool beaconOn = true;
    };
    const struct
    {
        const char* name;
        int nodeChannel;
        bool f3;
        int windows;
        const char* bootloader;
    } cases[] = {
        {"full mode", 15, false, 1, "1.06"},
        {"F3 held", 15, true, 1, "Unknown"},
        // last: the base station stays silent a while
        {"a base station that cannot go to the node's channel", 20, false, 0, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(0, base->SetBeacon(1, 1));
        ASSERT_TRUE(simulator->beaconEnabled());
        node->m_radioChannel = c.nodeChannel;
        if (c.nodeChannel != simulator->channel())
            simulator->stopAnsweringFor(std::chrono::seconds(5));
        keys.setKeyDown(Qt::Key_F3, c.f3);
        Seen seen;
        QTimer closer;
        QObject::connect(&closer, &QTimer::timeout,
                         [&]
                         {
                             auto* dialog = dynamic_cast<CFirmwareUpgrade*>(QApplication::activeModalWidget());
                             if (!dialog)
                                 return;
                             ++seen.windows;
                             seen.title = dialog->windowTitle().toStdString();
                             seen.bootloader = dialog->m_bootloader->text().toStdString();
                             seen.beaconOn = simulator->beaconEnabled();
                             keys.setKeyDown(Qt::Key_F3, false);
                             dialog->m_close->click();
                         });
        closer.start(20);
        halvane::test::ScriptedPrompt prompts; // no box on any of these ways
        const std::size_t progressBefore = m_progress.windows().size();
        pellum::NodeCommandDispatch(nullptr, node.get(), halvane::commands::ID_NODE_UPGRADE_FIRMWARE, 0, 0, 0,
                                    nullptr);
        closer.stop();
        keys.setKeyDown(Qt::Key_F3, false);
        EXPECT_EQ(c.windows, seen.windows);
        if (c.windows)
        {
            EXPECT_EQ("Firmware Upgrade", seen.title);
            EXPECT_EQ(c.bootloader, seen.bootloader);
            EXPECT_FALSE(seen.beaconOn) << "the beacon is off while the window is open";
        }
        else
        {
            EXPECT_EQ(progressBefore, m_progress.windows().size()) << "not even the start-up began";
        }
        EXPECT_EQ(15, simulator->channel());
        EXPECT_TRUE(prompts.asked().empty());
    }
}

// "View Change Log" of the window shows the package's change log, in a window of its own over this one.
TEST_F(NodeFirmwareEndToEnd, TheWindowsChangeLogButtonShowsThePackagesChangeLog)
{
    halvane::test::IsolatedDirs dirs;
    const fs::path zhex = package("<Firmware Type=\"Node\" Model=\"2101\" Version=\"9.10\" File=\"node.hex\" "
                                  "Changelog=\"log.txt\"/>",
                                  objcopyHex(176, 9, 10), "\xEF\xBB\xBF" "9.10: faster boot");
    CFirmwareUpgrade dialog(node.get(), true);
    ASSERT_TRUE(dialog.Initialize());
    dialog.show();
    halvane::test::ScriptedChooser chooser;
    chooser.answer(zhex.string());
    dialog.m_browse->click();
    ASSERT_TRUE(dialog.m_changeLog->isVisible());
    std::string shown;
    QWidget* over = nullptr;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout,
                     [&]
                     {
                         auto* log = dynamic_cast<CViewChangeLogDlg*>(QApplication::activeModalWidget());
                         if (!log)
                             return;
                         shown = log->Text();
                         over = log->parentWidget();
                         log->reject();
                     });
    closer.start(20);
    dialog.m_changeLog->click();
    closer.stop();
    EXPECT_EQ("9.10: faster boot", shown);
    EXPECT_EQ(&dialog, over);
    EXPECT_TRUE(dialog.isVisible());
}

// A write whose port does not open or whose base station does not answer ends before the node is touched, without
// a box.
TEST_F(NodeFirmwareEndToEnd, AWriteWhoseLinkFailsEndsBeforeTheNodeIsTouched)
{
    const fs::path hex = objcopyHex(176, 9, 3);
    const std::uint16_t port = base->m_comPort;
    const struct
    {
        const char* name;
        std::function<void()> fault;
    } cases[] = {
        {"port", [&] { base->m_comPort = static_cast<std::uint16_t>(simulator->comNumber() + 40); }},
        {"base station", [&] { simulator->stopAnsweringFor(std::chrono::seconds(20)); }}, // last: it lasts
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto upgrade = startedUpgrade();
        upgrade->LoadFile(hex.string());
        ASSERT_TRUE(m_view.write);
        const auto before = simNode->counters();
        c.fault();
        halvane::test::ScriptedPrompt prompts; // no box
        upgrade->Write();
        base->m_comPort = port;
        EXPECT_FALSE(simNode->armedForFirmware());
        EXPECT_EQ(before.eepromWrites, simNode->counters().eepromWrites);
        EXPECT_TRUE(simNode->flash(kStart).empty());
        EXPECT_EQ(nullptr, base->m_comm.m_handle);
        EXPECT_TRUE(m_view.write) << "the same file can be written once the link is back";
    }
}
