// One firmware package written to several simulated nodes in one run, through the serial, USB base-station and node
// plug-ins: the boot loader check when the window opens, the package matched per node, each node written, restarted
// by its boot loader and reporting its new version; nodes the run leaves out, a refused image, and a stop.
#include "TreeFixture.h"

#include <QHeaderView>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <thread>

#include "ScriptedDesktop.h"
#include "SimNodeBoot.h"
#include "firmware/NodeFirmwareImage.h"
#include "firmware/NodeFirmwarePackage.h"
#include "model/CNode.h"
#include "model/Pause.h"
#include "settings/RegistryAccess.h"
#include "tools/MultiNodeFirmwareUpgrade.h"
#include "ui/CStaticColor.h"

using namespace halvane;
using namespace halvane::test;
namespace fs = std::filesystem;

namespace
{
constexpr std::uint16_t kTimeout = 600;

class MultiNodeFirmware : public NodeTreeEndToEnd
{
  protected:
    CNode* treeNode(CBasestation* base, std::uint16_t address)
    {
        const TreeItemId item = page->AddNodeToBasestation(base, address);
        EXPECT_NE(item, kNoTreeItem);
        CNode* node = page->NodeOf(item);
        if (node)
            node->m_radioChannel = 17;
        return node;
    }

    std::shared_ptr<sim::SimNode> simNode(sim::Simulator& sim, std::uint16_t address)
    {
        auto node = addSimNode(sim, address, 17);
        node->setEepromWord(70, kTimeout);
        return node;
    }

    // objcopy's Intel HEX of 200 bytes that start with the version; without its end-of-file record when asked.
    std::string hexImage(std::uint8_t major, std::uint8_t minor, bool endRecord = true, std::size_t size = 200)
    {
        const fs::path bin = files.path() / "fw.bin";
        std::string data(size, '\x5A');
        data[0] = static_cast<char>(major);
        data[1] = static_cast<char>(minor);
        std::ofstream(bin, std::ios::binary) << data;
        const fs::path hex = files.path() / "fw.hex";
        EXPECT_EQ(0, std::system(("objcopy -I binary -O ihex '" + bin.string() + "' '" + hex.string() + "'").c_str()));
        std::ifstream in(hex, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), {});
        if (!endRecord)
            text.erase(text.find(":00000001FF"));
        return text;
    }

    // A package locked with a package password, remembered as the last one chosen.
    fs::path package(const std::string& entries, const std::string& hex, const std::string& zhexVersion = "3")
    {
        const fs::path content = files.path() / "content";
        fs::create_directories(content);
        std::ofstream(content / "description.xml")
            << "<FirmwareUpdates ZhexVersion=\"" << zhexVersion << "\">" << entries << "</FirmwareUpdates>";
        std::ofstream(content / "node.hex", std::ios::binary) << hex;
        const fs::path zip = files.path() / "nodes.zhex";
        fs::remove(zip);
        EXPECT_EQ(0, std::system(("cd '" + content.string() + "' && zip -q -P qomvtr '" + zip.string() +
                                  "' description.xml node.hex")
                                     .c_str()));
        WriteRegistryString(HKEY_CURRENT_USER, kFirmwareSettingsKey, kNodeFirmwareValue, zip.string());
        return zip;
    }

    static QString status(MultiNodeFirmwareUpgrade& dialog, int row)
    {
        return dialog.m_list->topLevelItem(row)->text(5);
    }
    static QString column(MultiNodeFirmwareUpgrade& dialog, int row, int c)
    {
        return dialog.m_list->topLevelItem(row)->text(c);
    }

    // What a failed wait saw: each row's status, the window's message and the action log.
    std::string seen(MultiNodeFirmwareUpgrade& dialog)
    {
        QStringList lines;
        for (int i = 0; i < dialog.m_list->topLevelItemCount(); ++i)
            lines << QString("row %1: %2").arg(i).arg(status(dialog, i));
        lines << "message: " + dialog.m_message->text();
        return lines.join("\n").toStdString() + "\n" + TreeLog::instance().text() + simLines();
    }

    // Until the first row shows a page going out. A page's status lasts a moment, and one turn of the event loop can
    // show a row's later statuses over it: every status the row is given is watched, not the one it shows when the
    // loop comes round.
    bool waitUntilWriting(MultiNodeFirmwareUpgrade& dialog)
    {
        bool writing = false;
        const QMetaObject::Connection watch =
            QObject::connect(dialog.m_list, &QTreeWidget::itemChanged,
                             [&](QTreeWidgetItem* item, int column)
                             {
                                 writing = writing || (item == dialog.m_list->topLevelItem(0) && column == 5 &&
                                                       status(dialog, 0).contains("Writing page"));
                             });
        const bool seen = pumpUntil([&] { return writing; }, std::chrono::seconds(60));
        QObject::disconnect(watch);
        return seen;
    }

    bool allRows(MultiNodeFirmwareUpgrade& dialog, const std::function<bool(const QString&)>& test)
    {
        for (int i = 0; i < dialog.m_list->topLevelItemCount(); ++i)
            if (!test(status(dialog, i)))
                return false;
        return true;
    }

    TempDir files;
};

const std::string kMorvaEntry = "<Firmware Type=\"Node\" Model=\"2101\" FwVersion=\"9.10\" File=\"node.hex\"/>";

TEST_F(MultiNodeFirmware, ThreeNodesUpgradedInTurnEachWithItsResult)
{
    auto& sim = startSim(usbBasestation());
    std::vector<std::shared_ptr<sim::SimNode>> sims{simNode(sim, 2), simNode(sim, 4), simNode(sim, 6)};
    CBasestation* base = addBasestation(sim);
    ASSERT_NE(base, nullptr);
    NodeMap nodes{{2, treeNode(base, 2)}, {4, treeNode(base, 4)}, {6, treeNode(base, 6)}};
    // As the nodes' information shows in the tree once loaded.
    for (const auto& [address, node] : nodes)
        page->SetInfoLines(node->m_treeItem, {{"S/N: 2101-" + std::to_string(address), 3}, {"Firmware: 8.22", 4}});
    package(kMorvaEntry, hexImage(9, 10));

    MultiNodeFirmwareUpgrade dialog(nodes, nullptr, true);
    EXPECT_EQ("Node Firmware Upgrade", dialog.windowTitle());
    // "Bootloader Version" and "FW Before Upgrade" are whole at the running font.
    for (int c = 0; c < dialog.m_list->columnCount(); ++c)
        EXPECT_GE(dialog.m_list->columnWidth(c), dialog.m_list->header()->sectionSizeHint(c)) << c;
    EXPECT_EQ("Node 2", column(dialog, 0, 0));
    EXPECT_EQ("Waiting...", status(dialog, 0));
    dialog.show();
    ASSERT_TRUE(pumpUntil([&] { return dialog.m_browse->isEnabled(); }, std::chrono::seconds(60)))
        << TreeLog::instance().text();
    EXPECT_TRUE(allRows(dialog, [](const QString& s) { return s == "Firmware found. Ready."; }));
    // The message line is hidden now; Write and Close keep their size rather than share its room.
    QCoreApplication::processEvents();
    EXPECT_FALSE(dialog.m_message->isVisible());
    EXPECT_EQ(dialog.m_write->width(), dialog.m_write->sizeHint().width());
    EXPECT_EQ(dialog.m_close->width(), dialog.m_close->sizeHint().width());
    EXPECT_EQ("1.06", column(dialog, 1, 2));
    EXPECT_EQ("8.22", column(dialog, 1, 3));
    EXPECT_EQ(dialog.m_list->horizontalScrollBar()->maximum(), 0) << "the columns do not fit the window";
    EXPECT_EQ("9.10", column(dialog, 1, 4));
    ASSERT_TRUE(dialog.m_write->isEnabled());

    dialog.m_write->click();
    EXPECT_EQ("Stop", dialog.m_write->text());
    ASSERT_TRUE(pumpUntil([&] { return !dialog.Run().Busy(); }, std::chrono::seconds(120)));
    QCoreApplication::processEvents();
    for (int row = 0; row < 3; ++row)
    {
        SCOPED_TRACE(row);
        EXPECT_EQ("Upgrade Successful! New FW Version 9.10 loaded. ", status(dialog, row));
        EXPECT_EQ("9.10", column(dialog, row, 4));
        EXPECT_EQ(0x090A, sims[static_cast<std::size_t>(row)]->eepromWord(108));
        EXPECT_EQ(sim::kBootInstalled, sims[static_cast<std::size_t>(row)]->lastBootVerdict());
        EXPECT_EQ(kTimeout, sims[static_cast<std::size_t>(row)]->eepromWord(70)) << "sleep time-out back";
    }
    // The run is quiet in the log while it works; each node's result is its outcome line there.
    for (int address : {2, 4, 6})
        EXPECT_TRUE(TreeLog::instance().contains("Node " + std::to_string(address) +
                                                 ": Upgrade Successful! New FW Version 9.10 loaded."))
            << TreeLog::instance().text();
    // The tree shows the version each node now reports, without loading its information again.
    for (const auto& [address, node] : nodes)
    {
        SCOPED_TRACE(address);
        EXPECT_EQ("9.10", node->GetFirmwareText());
        ASSERT_TRUE(pumpUntil([&] { return linesUnder(node->m_treeItem).back() == "Firmware: 9.10"; }))
            << linesUnder(node->m_treeItem).back();
        EXPECT_EQ("S/N: 2101-" + std::to_string(address), linesUnder(node->m_treeItem).front());
    }
    EXPECT_EQ("Write", dialog.m_write->text());
    EXPECT_TRUE(dialog.m_write->isEnabled());
    dialog.m_close->click();
}

// Nothing chosen before: Browse opens beside the program's demonstration files or in the user's home, not in the
// folder the program happened to be started from.
TEST_F(MultiNodeFirmware, BrowseWithoutAPackageOpensAwayFromTheStartingFolder)
{
    auto& sim = startSim(usbBasestation());
    auto two = simNode(sim, 2);
    CBasestation* base = addBasestation(sim);
    ASSERT_NE(base, nullptr);
    NodeMap nodes{{2, treeNode(base, 2)}};
    WriteRegistryString(HKEY_CURRENT_USER, kFirmwareSettingsKey, kNodeFirmwareValue, "");
    const fs::path started = fs::current_path();
    fs::current_path(files.path());
    ScriptedChooser chooser;
    chooser.answer(std::nullopt);
    MultiNodeFirmwareUpgrade dialog(nodes, nullptr, true);
    dialog.show();
    ASSERT_TRUE(pumpUntil([&] { return dialog.m_browse->isEnabled(); }, std::chrono::seconds(60)));
    dialog.m_browse->click();
    fs::current_path(started);
    ASSERT_EQ(chooser.requests().size(), 1u);
    const std::string folder = chooser.requests().front().directory;
    EXPECT_FALSE(folder.empty());
    EXPECT_TRUE(fs::is_directory(folder)) << folder;
    EXPECT_NE(fs::path(folder), files.path()) << "the chooser opened where the program was started";
    dialog.m_close->click();
}

// A node without a boot loader and a node of another model are left out of the run, the first with its boot
// loader word put back; a node whose boot loader refuses the image shows the boot loader's error after its result.
TEST_F(MultiNodeFirmware, NodesLeftOutAndAnImageTheBootLoaderRefuses)
{
    auto& sim = startSim(usbBasestation());
    auto ready = simNode(sim, 2);
    auto bare = simNode(sim, 4);
    bare->setBootloader(std::nullopt);
    bare->setEepromWord(236, 0x0106);
    auto other = simNode(sim, 6);
    other->setEepromWord(112, 2110);
    CBasestation* base = addBasestation(sim);
    ASSERT_NE(base, nullptr);
    NodeMap nodes{{2, treeNode(base, 2)}, {4, treeNode(base, 4)}, {6, treeNode(base, 6)}};
    package(kMorvaEntry, hexImage(9, 10, false));

    MultiNodeFirmwareUpgrade dialog(nodes, nullptr, true);
    dialog.show();
    ASSERT_TRUE(pumpUntil([&] { return dialog.m_browse->isEnabled(); }, std::chrono::seconds(60)))
        << TreeLog::instance().text();
    EXPECT_EQ("Firmware found. Ready.", status(dialog, 0));
    EXPECT_EQ("Not in Network: Node does not have a bootloader.", status(dialog, 1));
    EXPECT_EQ("Not in Network: No FW found for this node type.", status(dialog, 2));
    EXPECT_EQ(QColor(255, 0, 0), dialog.m_list->topLevelItem(1)->foreground(5).color());
    EXPECT_EQ(0x0106, bare->eepromWord(236)) << "boot loader word put back";

    const auto cyclesOfOthers = bare->counters().powerCycles + other->counters().powerCycles;
    dialog.m_write->click();
    ASSERT_TRUE(pumpUntil([&] { return !dialog.Run().Busy(); }, std::chrono::seconds(120)));
    QCoreApplication::processEvents();
    EXPECT_EQ("Firmware Applied! Warning: FW version has not changed. Error: Incomplete Hex file detected!",
              status(dialog, 0));
    EXPECT_EQ(sim::kBootIncomplete, ready->lastBootVerdict());
    EXPECT_EQ(0x0816, ready->eepromWord(108));
    EXPECT_EQ(kTimeout, ready->eepromWord(70));
    EXPECT_EQ(cyclesOfOthers, bare->counters().powerCycles + other->counters().powerCycles)
        << "the nodes left out are not touched";
    EXPECT_EQ(0x0816, other->eepromWord(108));
    dialog.m_close->click();
}

// How a package's entries are judged for a node: its "FwVersion", else "Version", must be major.minor; the
// architecture must be the node's (none given: 0); the boot loader's generation decides; the row says the first
// reason that applies, and a zhex version above 4 is refused for all.
TEST_F(MultiNodeFirmware, EachNodeIsMatchedByVersionArchitectureAndBootLoader)
{
    auto child = [](const char* model, const char* fw, const char* version, const char* arch = nullptr)
    {
        std::string e = std::string("<Firmware Type=\"Node\" Model=\"") + model + "\" FwVersion=\"" + fw +
                        "\" Version=\"" + version + "\" File=\"node.hex\"";
        if (arch)
            e += std::string(" ArchVersion=\"") + arch + "\"";
        return e + "/>";
    };
    const struct
    {
        const char* what;
        std::uint16_t bootloader;
        std::uint16_t model; // legacy model number
        std::string entries;
        std::string zhex;
        const char* status;  // of the row; nullptr: the message line says `message`
        const char* after;   // "FW After Upgrade" of an accepted entry
        const char* message;
        // What the node says of its family and option, architecture and firmware.
        std::uint16_t family = 0xFFFF;
        std::uint16_t option = 0xFFFF;
        std::uint16_t arch = 0;
        std::uint16_t firmware = 0x0816;
    } cases[] = {
        {"Version stands in for an empty FwVersion", 0x0106, 2101, child("2101", "", "6.10"), "3",
         "Firmware found. Ready.", "6.10", ""},
        {"an empty zhex version", 0x0106, 2101, child("2101", "6.10", ""), "", "Firmware found. Ready.", "6.10", ""},
        {"a point last", 0x0106, 2101, child("2101", "6.", ""), "3",
         "Not in Network: Invalid FW version in the selected file.", nullptr, ""},
        {"a point first", 0x0106, 2101, child("2101", ".5", ""), "3",
         "Not in Network: Invalid FW version in the selected file.", nullptr, ""},
        {"no point", 0x0106, 2101, child("2101", "6", ""), "3",
         "Not in Network: Invalid FW version in the selected file.", nullptr, ""},
        {"an old boot loader and 6.00", 0x0105, 2101, child("2101", "6.00", ""), "3",
         "Not in Network: Bootloader 1.05 only supports FW below v6.00.", nullptr, ""},
        {"a new boot loader and 5.99", 0x0106, 2101, child("2101", "5.99", ""), "3",
         "Not in Network: Bootloader 1.06 only supports FW v6.00 and above.", nullptr, ""},
        {"a boot loader before a version", 0x0106, 2101, child("2101", "5.99", "") + child("2101", "x", ""), "3",
         "Not in Network: Bootloader 1.06 only supports FW v6.00 and above.", nullptr, ""},
        {"another architecture", 0x0106, 2101, child("2101", "6.10", "", "1"), "3",
         "Not in Network: Invalid FW version in the selected file.", nullptr, ""},
        {"only base stations", 0x0106, 2101,
         "<Firmware Type=\"Basestation\" Model=\"2101\" FwVersion=\"6.10\" File=\"node.hex\"/>", "3",
         "Not in Network: No FW found for this node type.", nullptr, ""},
        {"architecture 0 given", 0x0106, 2101, child("2101", "6.10", "", "0"), "3", "Firmware found. Ready.", "6.10",
         ""},
        {"zhex version 5", 0x0106, 2101, child("2101", "6.10", ""), "5", nullptr, nullptr,
         "The selected zhex is not supported by this version of Halvane."},
        {"family and option make the model", 0x0106, 2101, child("63110000", "6.10", ""), "3",
         "Firmware found. Ready.", "6.10", "", 6311, 0},
        {"with a family the legacy number is not the model", 0x0106, 2101, child("2101", "6.10", ""), "3",
         "Not in Network: No FW found for this node type.", nullptr, "", 6311, 0},
        {"0xAAAA is no family", 0x0106, 2101, child("2101", "6.10", ""), "3", "Firmware found. Ready.", "6.10", "",
         0xAAAA, 0},
        {"the architecture the node says", 0x0106, 2101, child("2101", "6.10", "", "1"), "3",
         "Firmware found. Ready.", "6.10", "", 0xFFFF, 0xFFFF, 1},
        {"0xAAAA is no architecture", 0x0106, 2101, child("2101", "6.10", "", "0"), "3", "Firmware found. Ready.",
         "6.10", "", 0xFFFF, 0xFFFF, 0xAAAA},
        {"a node before 8.05 says no architecture", 0x0106, 2101, child("2101", "6.10", "", "1"), "3",
         "Not in Network: Invalid FW version in the selected file.", nullptr, "", 0xFFFF, 0xFFFF, 1, 0x0804},
    };
    auto& sim = startSim(usbBasestation());
    auto node = simNode(sim, 2);
    CBasestation* base = addBasestation(sim);
    ASSERT_NE(base, nullptr);
    NodeMap nodes{{2, treeNode(base, 2)}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        node->setBootloader(c.bootloader);
        node->setEepromWord(236, c.bootloader);
        node->setEepromWord(112, c.model);
        node->setEepromWord(46, c.family);
        node->setEepromWord(48, c.option);
        node->setEepromWord(122, c.arch);
        node->setEepromWord(108, c.firmware);
        package(c.entries, hexImage(9, 10), c.zhex);
        MultiNodeFirmwareUpgrade dialog(nodes, nullptr, true);
        dialog.show();
        ASSERT_TRUE(pumpUntil([&] { return dialog.m_browse->isEnabled() || !dialog.m_message->text().isEmpty(); },
                              std::chrono::seconds(60)))
            << seen(dialog);
        ASSERT_TRUE(pumpUntil([&] { return !dialog.Run().Busy(); }, std::chrono::seconds(60)));
        QCoreApplication::processEvents();
        if (c.status)
        {
            EXPECT_EQ(c.status, status(dialog, 0).toStdString()) << seen(dialog);
            EXPECT_EQ(c.after != nullptr, dialog.m_write->isEnabled());
            if (c.after)
            {
                EXPECT_EQ(c.after, column(dialog, 0, 4).toStdString());
            }
        }
        else
        {
            EXPECT_EQ(c.message, dialog.m_message->text().toStdString());
            EXPECT_FALSE(dialog.m_write->isEnabled());
        }
        dialog.m_close->click();
    }
}

// A node whose information page does not come is asked for it three times and then read word by word; the check
// turns the base station's beacon off, and the write clears the upgrade flag as it ends.
TEST_F(MultiNodeFirmware, ANodeWhoseInformationPageDoesNotComeIsReadWordByWord)
{
    auto& sim = startSim(usbBasestation());
    auto simulated = simNode(sim, 2);
    CBasestation* base = addBasestation(sim);
    ASSERT_NE(base, nullptr);
    NodeMap nodes{{2, treeNode(base, 2)}};
    package(kMorvaEntry, hexImage(9, 10));
    ASSERT_EQ(0, base->SetBeacon(1, 1));
    ASSERT_TRUE(sim.waitUntil([&] { return sim.beaconEnabled(); }, std::chrono::seconds(5)));
    simulated->setEepromWord(238, 1);
    simulated->setPagesUnanswered(true);
    const std::size_t readsBefore = simulated->eepromReads().size();
    MultiNodeFirmwareUpgrade dialog(nodes, nullptr, true);
    dialog.show();
    ASSERT_TRUE(pumpUntil([&] { return dialog.m_browse->isEnabled(); }, std::chrono::seconds(90))) << seen(dialog);
    EXPECT_EQ("Firmware found. Ready.", status(dialog, 0).toStdString()) << seen(dialog);
    EXPECT_EQ(3, simulated->pageRequests()[0]);
    const std::vector<std::uint16_t> all = simulated->eepromReads();
    std::vector<std::uint16_t> words(all.begin() + static_cast<std::ptrdiff_t>(readsBefore), all.end());
    // The saved sleep time-out and the like may stand between them: the six words in this order.
    const std::vector<std::uint16_t> order{236, 108, 46, 112, 122, 120};
    auto at = words.begin();
    for (std::uint16_t w : order)
    {
        at = std::find(at, words.end(), w);
        ASSERT_NE(at, words.end()) << "word " << w << " of " << ::testing::PrintToString(words);
    }
    EXPECT_FALSE(sim.beaconEnabled()) << "the check turned the beacon off";

    simulated->setPagesUnanswered(false);
    simulated->clearEepromWrites();
    dialog.m_write->click();
    ASSERT_TRUE(pumpUntil([&] { return !dialog.Run().Busy(); }, std::chrono::seconds(120)));
    QCoreApplication::processEvents();
    EXPECT_EQ("Upgrade Successful! New FW Version 9.10 loaded. ", status(dialog, 0).toStdString()) << seen(dialog);
    const std::vector<sim::SimWrite> writes = simulated->eepromWrites();
    EXPECT_NE(std::find(writes.begin(), writes.end(), sim::SimWrite{238, 0}), writes.end())
        << "the upgrade flag is cleared as the writing ends";
    dialog.m_close->click();
}

// A raw hex file is for one node that has a boot loader; otherwise nothing can be written, and the message line
// says why.
TEST_F(MultiNodeFirmware, RawHexIsForOneNodeWithABootLoader)
{
    struct Case
    {
        const char* what;
        std::vector<std::uint16_t> addresses;
        bool bootloader;
        const char* message;
        bool writable;
    } cases[] = {
        {"one node",
         {2},
         true,
         "Raw hex firmware file selected. This can corrupt your node if used incorrectly.",
         true},
        {"two nodes", {2, 4}, true, "Invalid firmware file. Please select a zhex firmware package.", false},
        {"one node without a boot loader",
         {2},
         false,
         "The node does not have a bootloader: raw hex firmware cannot be written to it.",
         false},
    };
    const fs::path hex = files.path() / "raw.hex";
    std::ofstream(hex, std::ios::binary) << hexImage(9, 1);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        auto& sim = startSim(usbBasestation());
        NodeMap nodes;
        for (std::uint16_t address : c.addresses)
        {
            auto node = simNode(sim, address);
            if (!c.bootloader)
            {
                node->setBootloader(std::nullopt);
                node->setEepromWord(236, 0x0106);
            }
        }
        CBasestation* base = addBasestation(sim);
        ASSERT_NE(base, nullptr);
        for (std::uint16_t address : c.addresses)
            nodes.emplace(address, treeNode(base, address));
        WriteRegistryString(HKEY_CURRENT_USER, kFirmwareSettingsKey, kNodeFirmwareValue, hex.string());
        MultiNodeFirmwareUpgrade dialog(nodes, nullptr, true);
        dialog.show();
        ASSERT_TRUE(pumpUntil([&] { return dialog.m_browse->isEnabled(); }, std::chrono::seconds(60))) << seen(dialog);
        QCoreApplication::processEvents();
        EXPECT_EQ(c.message, dialog.m_message->text().toStdString());
        EXPECT_EQ(c.writable, dialog.m_write->isEnabled());
        if (c.writable)
        {
            EXPECT_EQ("Firmware found. Ready.", status(dialog, 0).toStdString());
        }
        dialog.m_close->click();
    }
}

// A package that cannot be used is named on the message line, in red but for the missing choice, and nothing can be
// written; the rows keep what the check found.
TEST_F(MultiNodeFirmware, PackagesThatCannotBeUsedAreNamedOnTheMessageLine)
{
    const fs::path notZip = files.path() / "notes.zhex";
    std::ofstream(notZip) << "not a package";
    const fs::path noDescription = files.path() / "empty.zhex";
    const fs::path strangeLock = files.path() / "strange.zhex";
    std::ofstream(files.path() / "readme.txt") << "firmware";
    ASSERT_EQ(0, std::system(("cd '" + files.path().string() + "' && zip -q empty.zhex readme.txt && zip -q -P " +
                              "not-ours strange.zhex readme.txt")
                                 .c_str()));
    const struct
    {
        const char* what;
        std::string path;
        const char* message;
        bool red;
    } cases[] = {
        {"nothing chosen", "", "Please select a firmware package.", false},
        {"no zip", notZip.string(), "The selected file is invalid.", true},
        {"no description", noDescription.string(),
         "The selected Firmware package is invalid. The file does not contain a firmware descriptor.", true},
        {"another password", strangeLock.string(),
         "The selected firmware package is protected. Halvane was unable to unlock it.", true},
        {"a hex file that cannot be read", (files.path() / "gone.HEX").string(),
         "Invalid firmware file. Please select a zhex firmware package.", true},
    };
    auto& sim = startSim(usbBasestation());
    simNode(sim, 2);
    CBasestation* base = addBasestation(sim);
    ASSERT_NE(base, nullptr);
    NodeMap nodes{{2, treeNode(base, 2)}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        WriteRegistryString(HKEY_CURRENT_USER, kFirmwareSettingsKey, kNodeFirmwareValue, c.path);
        MultiNodeFirmwareUpgrade dialog(nodes, nullptr, true);
        dialog.show();
        ASSERT_TRUE(pumpUntil([&] { return dialog.m_browse->isEnabled(); }, std::chrono::seconds(60))) << seen(dialog);
        QCoreApplication::processEvents();
        EXPECT_EQ(c.message, dialog.m_message->text().toStdString());
        EXPECT_TRUE(dialog.m_message->isVisible());
        EXPECT_EQ(c.red, dialog.m_message->DrawnTextColor() == QColor(255, 0, 0))
            << dialog.m_message->DrawnTextColor().name().toStdString();
        EXPECT_FALSE(dialog.m_write->isEnabled());
        EXPECT_EQ("In Network...Waiting.", status(dialog, 0).toStdString());
        dialog.m_close->click();
    }
}

// The final status compares the version the node reports after its restart with the one it had: lower is a
// downgrade, the same is said as a warning; and a node without a boot loader is left in the run when the window
// was opened without enforcing one (F3 held), judged by the package like any other.
TEST_F(MultiNodeFirmware, DowngradeUnchangedAndABootLoaderNotEnforced)
{
    auto& sim = startSim(usbBasestation());
    auto same = simNode(sim, 2);
    auto newer = simNode(sim, 4);
    newer->setEepromWord(108, 0x0900);
    auto bare = simNode(sim, 6);
    bare->setBootloader(std::nullopt);
    bare->setEepromWord(236, 0x0106);
    CBasestation* base = addBasestation(sim);
    ASSERT_NE(base, nullptr);
    NodeMap nodes{{2, treeNode(base, 2)}, {4, treeNode(base, 4)}};
    package("<Firmware Type=\"Node\" Model=\"2101\" FwVersion=\"8.22\" File=\"node.hex\"/>", hexImage(8, 22));
    {
        MultiNodeFirmwareUpgrade dialog(nodes, nullptr, true);
        dialog.show();
        ASSERT_TRUE(pumpUntil([&] { return dialog.m_browse->isEnabled(); }, std::chrono::seconds(60))) << seen(dialog);
        ASSERT_TRUE(dialog.m_write->isEnabled()) << seen(dialog);
        dialog.m_write->click();
        ASSERT_TRUE(pumpUntil([&] { return !dialog.Run().Busy(); }, std::chrono::seconds(120)));
        QCoreApplication::processEvents();
        EXPECT_EQ("Firmware Applied! Warning: FW version has not changed. ", status(dialog, 0).toStdString());
        EXPECT_EQ("Downgrade Successful! New FW Version 8.22 loaded. ", status(dialog, 1).toStdString());
        EXPECT_EQ("8.22", column(dialog, 1, 4).toStdString());
        EXPECT_EQ(0x0816, newer->eepromWord(108));
        dialog.m_close->click();
    }
    NodeMap one{{6, treeNode(base, 6)}};
    package("<Firmware Type=\"Node\" Model=\"2101\" FwVersion=\"5.10\" File=\"node.hex\"/>", hexImage(5, 10));
    for (bool enforce : {true, false})
    {
        SCOPED_TRACE(enforce);
        MultiNodeFirmwareUpgrade dialog(one, nullptr, enforce);
        dialog.show();
        ASSERT_TRUE(pumpUntil([&] { return dialog.m_browse->isEnabled(); }, std::chrono::seconds(60))) << seen(dialog);
        QCoreApplication::processEvents();
        EXPECT_EQ(enforce ? "Not in Network: Node does not have a bootloader." : "Firmware found. Ready.",
                  status(dialog, 0).toStdString());
        EXPECT_EQ(!enforce, dialog.m_write->isEnabled());
        EXPECT_EQ(enforce ? 0x0106 : 0, bare->eepromWord(236));
        bare->setEepromWord(236, 0x0106);
        dialog.m_close->click();
    }
}

// Every step of the check and of the write is shown in the node's row, in the order the steps are taken; the pages
// each say their number and how far through the image the write is.
TEST_F(MultiNodeFirmware, EveryStepOfTheCheckAndTheWriteIsShownInItsRowInOrder)
{
    auto& sim = startSim(usbBasestation());
    auto simulated = simNode(sim, 2);
    CBasestation* base = addBasestation(sim);
    ASSERT_NE(base, nullptr);
    NodeMap nodes{{2, treeNode(base, 2)}};
    package(kMorvaEntry, hexImage(9, 10, true, 1024));

    MultiNodeFirmwareUpgrade dialog(nodes, nullptr, true);
    QStringList steps, pages;
    QObject::connect(dialog.m_list, &QTreeWidget::itemChanged,
                     [&](QTreeWidgetItem*, int c)
                     {
                         if (c != 5)
                             return;
                         const QString now = status(dialog, 0);
                         if (now.startsWith("Upgrading Firmware...Writing page "))
                         {
                             pages << now;
                             if (steps.isEmpty() || steps.back() != "<pages>")
                                 steps << "<pages>";
                         }
                         else if (steps.isEmpty() || steps.back() != now)
                             steps << now;
                     });
    dialog.show();
    ASSERT_TRUE(pumpUntil([&] { return dialog.m_browse->isEnabled(); }, std::chrono::seconds(60))) << seen(dialog);
    ASSERT_TRUE(dialog.m_write->isEnabled()) << seen(dialog);
    dialog.m_write->click();
    ASSERT_TRUE(pumpUntil([&] { return !dialog.Run().Busy(); }, std::chrono::seconds(120)));
    QCoreApplication::processEvents();
    const QStringList expected{
        "Checking Bootloader...",
        "Checking Bootloader...Cycling Power",
        "In Network...Waiting.",
        "Firmware found. Ready.",
        "Upgrading Firmware...Adjusting Timeout",
        "Upgrading Firmware...Erasing Node",
        "Upgrading Firmware...Waiting for erase completion",
        "Upgrading Firmware...Determining Start Page",
        "Upgrading Firmware...Waiting...",
        "Upgrading Firmware...",
        "<pages>",
        "Upgrading Firmware...Writing start page",
        "Upgrading Firmware...Writing bootloader options",
        "Upgrading Firmware...Writing boot flag",
        "Upgrading Firmware...Cycling Power",
        "Upgrading Firmware...Waiting to complete upgrade",
        "Upgrading Firmware...Checking final node status",
        "Upgrade Successful! New FW Version 9.10 loaded. ",
    };
    EXPECT_EQ(expected, steps) << steps.join("\n").toStdString();
    ASSERT_FALSE(pages.isEmpty());
    const QRegularExpression form("^Upgrading Firmware\\.\\.\\.Writing page (\\d+) : (\\d+)%$");
    int lastPage = -1, lastPercent = -1;
    for (const QString& p : pages)
    {
        const QRegularExpressionMatch m = form.match(p);
        ASSERT_TRUE(m.hasMatch()) << p.toStdString();
        const int page = m.captured(1).toInt(), percent = m.captured(2).toInt();
        EXPECT_GE(page, lastPage) << p.toStdString();
        EXPECT_GE(percent, lastPercent) << p.toStdString();
        EXPECT_LE(percent, 100) << p.toStdString();
        lastPage = page;
        lastPercent = percent;
    }
    EXPECT_GT(lastPage, form.match(pages.front()).captured(1).toInt()) << "a 1 KB image takes several pages";
    dialog.m_close->click();
}

// The boot loader's verdict on the image it was given follows the node's result.
TEST_F(MultiNodeFirmware, TheBootLoadersVerdictFollowsTheResult)
{
    std::string badChecksum = hexImage(9, 10);
    // The first line's last checksum digit, another hex digit.
    char& digit = badChecksum[badChecksum.find_first_of("\r\n") - 1];
    digit = digit == '0' ? '1' : '0';
    const struct
    {
        const char* what;
        std::string image;
        const char* status;
    } cases[] = {
        {"a wrong line checksum", badChecksum,
         "Firmware Applied! Warning: FW version has not changed. Error: Invalid line checksum detected!"},
        {"no code at all", ":00000001FF\n",
         "Firmware Applied! Warning: FW version has not changed. Error: No Hex code detected!"},
    };
    auto& sim = startSim(usbBasestation());
    auto simulated = simNode(sim, 2);
    CBasestation* base = addBasestation(sim);
    ASSERT_NE(base, nullptr);
    NodeMap nodes{{2, treeNode(base, 2)}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        package(kMorvaEntry, c.image);
        MultiNodeFirmwareUpgrade dialog(nodes, nullptr, true);
        dialog.show();
        ASSERT_TRUE(pumpUntil([&] { return dialog.m_browse->isEnabled(); }, std::chrono::seconds(60))) << seen(dialog);
        ASSERT_TRUE(dialog.m_write->isEnabled()) << seen(dialog);
        dialog.m_write->click();
        ASSERT_TRUE(pumpUntil([&] { return !dialog.Run().Busy(); }, std::chrono::seconds(120)));
        QCoreApplication::processEvents();
        EXPECT_EQ(c.status, status(dialog, 0).toStdString()) << seen(dialog);
        EXPECT_EQ(0x0816, simulated->eepromWord(108));
        EXPECT_EQ(kTimeout, simulated->eepromWord(70));
        dialog.m_close->click();
    }
}

// A node of firmware 7.12 or later is armed rather than erased and takes its image at page 0x3F00 only when it says
// so in word 230; an older node is erased and takes it at 0x1CDE whatever word 230 holds.
TEST_F(MultiNodeFirmware, TheStartPageIsTheNodesOwnOnlyWhenItCanSayIt)
{
    const struct
    {
        const char* what;
        std::uint16_t firmware;
        std::uint16_t word230;
        std::uint16_t startPage;
        bool erased;
    } cases[] = {
        {"7.12 saying 0x3F00", 0x070C, 0x3F00, 0x3F00, false},
        {"8.22 saying another page", 0x0816, 0x3F01, 0x1CDE, false},
        {"7.11 saying 0x3F00", 0x070B, 0x3F00, 0x1CDE, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        auto& sim = startSim(usbBasestation());
        auto simulated = simNode(sim, 2);
        simulated->setEepromWord(108, c.firmware);
        simulated->setEepromWord(230, c.word230);
        CBasestation* base = addBasestation(sim);
        ASSERT_NE(base, nullptr);
        NodeMap nodes{{2, treeNode(base, 2)}};
        package(kMorvaEntry, hexImage(9, 10));
        const int erasesBefore = simulated->erases();
        MultiNodeFirmwareUpgrade dialog(nodes, nullptr, true);
        dialog.show();
        ASSERT_TRUE(pumpUntil([&] { return dialog.m_write->isEnabled(); }, std::chrono::seconds(60))) << seen(dialog);
        dialog.m_write->click();
        ASSERT_TRUE(pumpUntil([&] { return !dialog.Run().Busy(); }, std::chrono::seconds(120)));
        QCoreApplication::processEvents();
        EXPECT_EQ("Upgrade Successful! New FW Version 9.10 loaded. ", status(dialog, 0).toStdString())
            << seen(dialog);
        EXPECT_EQ(c.erased, simulated->erases() > erasesBefore);
        const std::vector<std::uint8_t> first = simulated->flash(c.startPage);
        ASSERT_FALSE(first.empty()) << "nothing at the start page";
        EXPECT_EQ(0x3A, first.front());
        const std::uint16_t other = c.startPage == 0x3F00 ? 0x1CDE : 0x3F00;
        EXPECT_TRUE(simulated->flash(other).empty()) << "written at the other page too";
        EXPECT_EQ(c.startPage, simulated->eepromWord(230));
        dialog.m_close->click();
    }
}

// A base station that does not answer ends the check, or the write, with the reason on the message line: after a
// failed check nothing can be chosen or written, and a failed write leaves the nodes as they were and Write ready.
TEST_F(MultiNodeFirmware, ABaseStationThatDoesNotAnswerIsSaidOnTheMessageLine)
{
    for (bool duringCheck : {true, false})
    {
        SCOPED_TRACE(duringCheck ? "the check" : "the write");
        auto& sim = startSim(usbBasestation());
        auto simulated = simNode(sim, 2);
        CBasestation* base = addBasestation(sim);
        ASSERT_NE(base, nullptr);
        NodeMap nodes{{2, treeNode(base, 2)}};
        package(kMorvaEntry, hexImage(9, 10));
        if (duringCheck)
            sim.stopAnsweringFor(std::chrono::seconds(60));
        MultiNodeFirmwareUpgrade dialog(nodes, nullptr, true);
        dialog.show();
        if (!duringCheck)
        {
            ASSERT_TRUE(pumpUntil([&] { return dialog.m_write->isEnabled(); }, std::chrono::seconds(60)))
                << seen(dialog);
            sim.stopAnsweringFor(std::chrono::seconds(60));
            dialog.m_write->click();
        }
        ASSERT_TRUE(pumpUntil([&] { return !dialog.m_message->text().isEmpty() && !dialog.Run().Busy(); },
                              std::chrono::seconds(90)))
            << seen(dialog);
        QCoreApplication::processEvents();
        EXPECT_EQ("Error: Failed to communicate with Base Station!", dialog.m_message->text().toStdString());
        EXPECT_EQ(QColor(255, 0, 0), dialog.m_message->DrawnTextColor());
        EXPECT_EQ("Write", dialog.m_write->text().toStdString());
        EXPECT_EQ(!duringCheck, dialog.m_browse->isEnabled());
        EXPECT_EQ(kTimeout, simulated->eepromWord(70));
        EXPECT_EQ(0x0816, simulated->eepromWord(108));
        if (duringCheck)
        {
            EXPECT_FALSE(dialog.m_write->isEnabled());
        }
        dialog.m_close->click();
    }
}

// Esc while the boot loaders are being checked stops the check: the window stays open, and nothing can be chosen.
TEST_F(MultiNodeFirmware, EscDuringTheCheckStopsItAndLeavesBrowseDisabled)
{
    auto& sim = startSim(usbBasestation());
    simNode(sim, 2);
    simNode(sim, 4);
    CBasestation* base = addBasestation(sim);
    ASSERT_NE(base, nullptr);
    NodeMap nodes{{2, treeNode(base, 2)}, {4, treeNode(base, 4)}};
    package(kMorvaEntry, hexImage(9, 10));
    MultiNodeFirmwareUpgrade dialog(nodes, nullptr, true);
    dialog.show();
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_FALSE(dialog.Run().Busy()) << "Esc waits for the check to stop";
    // Unstopped, the check of two nodes is over well within this.
    EXPECT_FALSE(pumpUntil([&] { return dialog.m_browse->isEnabled(); }, std::chrono::seconds(3)));
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_FALSE(dialog.m_write->isEnabled());
    EXPECT_NE("Firmware found. Ready.", status(dialog, 1).toStdString());
    dialog.m_close->click();
}

// Stop while the pages go out: the write ends at its next step and the abort gives every node its sleep time-out
// back. Stop waits for the abort and takes no input meanwhile: Esc, the close box and Close pressed while the first
// node aborts wait for it, the button cannot be clicked, and Close closes the window once every node is back.
TEST_F(MultiNodeFirmware, StopAbortsEveryNodeWhateverTheUserDoesMeanwhile)
{
    auto& sim = startSim(usbBasestation());
    std::vector<std::shared_ptr<sim::SimNode>> sims{simNode(sim, 2), simNode(sim, 4), simNode(sim, 6)};
    CBasestation* base = addBasestation(sim);
    ASSERT_NE(base, nullptr);
    NodeMap nodes{{2, treeNode(base, 2)}, {4, treeNode(base, 4)}, {6, treeNode(base, 6)}};
    // Pages enough that the write lasts well beyond a moment's delay in showing its first status.
    package(kMorvaEntry, hexImage(9, 10, true, 16 * 1024));
    MultiNodeFirmwareUpgrade dialog(nodes, nullptr, true);
    dialog.show();
    ASSERT_TRUE(pumpUntil([&] { return dialog.m_write->isEnabled(); }, std::chrono::seconds(60)));
    dialog.m_write->click();
    ASSERT_TRUE(waitUntilWriting(dialog)) << seen(dialog);

    QStringList buttonDuringAbort;
    bool userActed = false;
    QTimer user;
    QObject::connect(&user, &QTimer::timeout,
                     [&]
                     {
                         if (!dialog.isVisible() || !dialog.Run().Busy())
                             return;
                         if (!dialog.m_write->text().startsWith("Stopping") || dialog.m_write->isEnabled())
                             buttonDuringAbort << dialog.m_write->text();
                         QTest::mouseClick(dialog.m_write, Qt::LeftButton);
                         if (userActed || status(dialog, 0) != "Aborting...")
                             return;
                         userActed = true;
                         QTest::keyClick(&dialog, Qt::Key_Escape);
                         dialog.close();
                         QTest::mouseClick(dialog.m_close, Qt::LeftButton);
                     });
    user.start(2);
    QTest::mouseClick(dialog.m_write, Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] { return !dialog.isVisible(); }, std::chrono::seconds(60))) << seen(dialog);
    user.stop();
    EXPECT_TRUE(userActed);
    EXPECT_TRUE(buttonDuringAbort.isEmpty()) << buttonDuringAbort.join(", ").toStdString();
    EXPECT_EQ(QDialog::Accepted, dialog.result());
    EXPECT_EQ("Firmware upgrade process stopped!", dialog.m_message->text().toStdString());
    EXPECT_EQ("Write", dialog.m_write->text().toStdString());
    for (int row = 0; row < 3; ++row)
    {
        SCOPED_TRACE(row);
        EXPECT_EQ("Upgrade Stopped.", status(dialog, row).toStdString());
        EXPECT_EQ(kTimeout, sims[static_cast<std::size_t>(row)]->eepromWord(70)) << "sleep time-out back";
        EXPECT_EQ(0x0816, sims[static_cast<std::size_t>(row)]->eepromWord(108));
    }
}

// Esc, the close box and Close while the pages go out end the write as Stop does: the abort gives every node its
// sleep time-out back and restarts it, the rows say so, and only then does Close close the window; Esc and the
// close box leave it open, with the button a Write again, and a later Write and Stop work as ever.
TEST_F(MultiNodeFirmware, EveryWayOfStoppingAWriteRunsTheAbort)
{
    const struct
    {
        const char* way;
        std::function<void(MultiNodeFirmwareUpgrade&)> act;
        bool closes;
    } ways[] = {
        {"Esc", [](MultiNodeFirmwareUpgrade& d) { QTest::keyClick(&d, Qt::Key_Escape); }, false},
        {"the close box", [](MultiNodeFirmwareUpgrade& d) { d.close(); }, false},
        {"Close", [](MultiNodeFirmwareUpgrade& d) { QTest::mouseClick(d.m_close, Qt::LeftButton); }, true},
    };
    // One network for the three: each stop leaves its nodes as they were.
    auto& sim = startSim(usbBasestation());
    std::vector<std::shared_ptr<sim::SimNode>> sims{simNode(sim, 2), simNode(sim, 4), simNode(sim, 6)};
    CBasestation* base = addBasestation(sim);
    ASSERT_NE(base, nullptr);
    NodeMap nodes{{2, treeNode(base, 2)}, {4, treeNode(base, 4)}, {6, treeNode(base, 6)}};
    package(kMorvaEntry, hexImage(9, 10, true, 16 * 1024));
    for (const auto& w : ways)
    {
        SCOPED_TRACE(w.way);
        MultiNodeFirmwareUpgrade dialog(nodes, nullptr, true);
        dialog.show();
        ASSERT_TRUE(pumpUntil([&] { return dialog.m_write->isEnabled(); }, std::chrono::seconds(60)));
        dialog.m_write->click();
        ASSERT_TRUE(waitUntilWriting(dialog)) << seen(dialog);
        std::vector<std::uint64_t> cycles;
        for (const auto& n : sims)
            cycles.push_back(n->counters().powerCycles);
        ASSERT_NE(kTimeout, sims[0]->eepromWord(70)) << "the write keeps the first node awake";

        w.act(dialog);
        EXPECT_FALSE(dialog.Run().Busy());
        QCoreApplication::processEvents();
        EXPECT_EQ(!w.closes, dialog.isVisible());
        EXPECT_EQ("Firmware upgrade process stopped!", dialog.m_message->text().toStdString());
        EXPECT_EQ("Write", dialog.m_write->text().toStdString());
        for (std::size_t row = 0; row < sims.size(); ++row)
        {
            SCOPED_TRACE(row);
            EXPECT_EQ("Upgrade Stopped.", status(dialog, static_cast<int>(row)).toStdString());
            EXPECT_EQ(kTimeout, sims[row]->eepromWord(70)) << "sleep time-out back";
            EXPECT_GT(sims[row]->counters().powerCycles, cycles[row]) << "restarted";
        }
        if (w.closes)
        {
            EXPECT_EQ(QDialog::Accepted, dialog.result());
            continue;
        }
        EXPECT_TRUE(dialog.m_write->isEnabled());
        QTest::mouseClick(dialog.m_write, Qt::LeftButton);
        EXPECT_EQ("Stop", dialog.m_write->text().toStdString());
        ASSERT_TRUE(waitUntilWriting(dialog)) << seen(dialog);
        QTest::mouseClick(dialog.m_write, Qt::LeftButton);
        ASSERT_TRUE(pumpUntil([&] { return dialog.m_write->text() == "Write" && dialog.m_write->isEnabled(); },
                              std::chrono::seconds(60)))
            << seen(dialog);
        for (std::size_t row = 0; row < sims.size(); ++row)
            EXPECT_EQ(kTimeout, sims[row]->eepromWord(70));
        dialog.m_close->click();
    }
}

namespace
{
// The run's reports, kept on the thread that runs it.
struct RecordingRunView final : IMultiNodeUpgradeView
{
    void RowStatus(int, const std::string& text) override { lastStatus = text; }
    void EnableWrite(bool enable) override { writeEnabled = enable; }
    void ShowMessageLine(bool) override {}
    void Message(const std::string& text, bool) override { message = text; }
    void RowInfo(int, int, bool) override {}
    void EnableBrowse(bool) override {}
    void WriteCaption(const std::string&) override {}
    std::string lastStatus, message;
    bool writeEnabled = false;
};
} // namespace

// The page loop's only fixed wait is 5 ms before each read-back: a download that failed is asked again at once.
TEST_F(MultiNodeFirmware, EachPageIsReadBackAfterFiveMillisecondsAndNothingElseWaits)
{
    auto& sim = startSim(usbBasestation());
    auto simulated = simNode(sim, 2);
    CBasestation* base = addBasestation(sim);
    ASSERT_NE(base, nullptr);
    NodeMap nodes{{2, treeNode(base, 2)}};
    const std::string image = hexImage(9, 10, true, 1024);
    package(kMorvaEntry, image);
    RecordingRunView view;
    MultiNodeFirmwareRun run(nodes, true, view);
    std::string path;
    ReadRegistryString(HKEY_CURRENT_USER, kFirmwareSettingsKey, kNodeFirmwareValue, path);
    run.SetPackagePath(path);
    ASSERT_EQ(0, run.CheckBootloaders()) << view.message;
    ASSERT_EQ(1, run.LoadPackage()) << view.message;
    // The first page's first read-back fails its checksum, at either start page.
    simulated->corruptPage(0x1CDE, 1);
    simulated->corruptPage(0x3F00, 1);

    std::vector<int> pagePauses;
    auto previous = SetModelPauseHook(
        [&](std::chrono::milliseconds pause)
        {
            if (view.lastStatus.rfind("Upgrading Firmware...Writing page", 0) == 0)
                pagePauses.push_back(static_cast<int>(pause.count()));
            std::this_thread::sleep_for(pause);
        });
    const int upgraded = run.UpgradeNodes();
    SetModelPauseHook(previous);
    ASSERT_EQ(0, upgraded) << view.message;
    EXPECT_EQ("Upgrade Successful! New FW Version 9.10 loaded. ", view.lastStatus);
    NodeFirmwareLayout layout;
    LayOutNodeFirmware(image, run.Entry(0).startPage, layout);
    ASSERT_GT(layout.pages.size(), 1u);
    EXPECT_EQ(std::vector<int>(layout.pages.size(), 5), pagePauses);
    EXPECT_GE(simulated->pageRequests()[static_cast<std::uint16_t>(run.Entry(0).startPage)], 2);
}
} // namespace

// An abort that cannot do its work: a node that will not take its sleep time-out back is still restarted and its
// row says the time-out may be wrong; with a base station that stopped answering the abort ends before any node,
// which keeps the row it had.
TEST_F(MultiNodeFirmware, AnAbortThatCannotRestoreANodeSaysSo)
{
    const struct
    {
        const char* what;
        bool baseStationMute;
        const char* row;
        const char* message;
    } cases[] = {
        {"the time-out does not go back", false, "Upgrade Stopped. Sleep Timeout failed to revert, may be incorrect.",
         "Firmware upgrade process stopped!"},
        {"the base station stopped answering", true, nullptr, "Firmware upgrade process stopped!"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        auto& sim = startSim(usbBasestation());
        auto simulated = simNode(sim, 2);
        CBasestation* base = addBasestation(sim);
        ASSERT_NE(base, nullptr);
        NodeMap nodes{{2, treeNode(base, 2)}};
        package(kMorvaEntry, hexImage(9, 10, true, 16 * 1024));
        MultiNodeFirmwareUpgrade dialog(nodes, nullptr, true);
        dialog.show();
        ASSERT_TRUE(pumpUntil([&] { return dialog.m_write->isEnabled(); }, std::chrono::seconds(60)));
        dialog.m_write->click();
        ASSERT_TRUE(waitUntilWriting(dialog)) << seen(dialog);
        const auto cycles = simulated->counters().powerCycles;
        simulated->clearEepromWrites();
        if (c.baseStationMute)
            sim.stopAnsweringFor(std::chrono::seconds(60));
        else
            simulated->keepWritesWrongly(70, 0xFFFF, 1000);
        QTest::mouseClick(dialog.m_write, Qt::LeftButton);
        ASSERT_TRUE(pumpUntil([&] { return !dialog.Run().Busy(); }, std::chrono::seconds(90))) << seen(dialog);
        QCoreApplication::processEvents();
        EXPECT_EQ(c.message, dialog.m_message->text().toStdString()) << seen(dialog);
        EXPECT_EQ("Write", dialog.m_write->text().toStdString());
        if (c.row)
        {
            EXPECT_EQ(c.row, status(dialog, 0).toStdString()) << seen(dialog);
            EXPECT_GT(simulated->counters().powerCycles, cycles) << "restarted all the same";
            const std::vector<sim::SimWrite> writes = simulated->eepromWrites();
            const auto tries =
                std::count_if(writes.begin(), writes.end(), [](const sim::SimWrite& w) { return w.address == 70; });
            EXPECT_GE(tries, 2) << "a value that does not read back is written again";
            EXPECT_LE(tries, 10) << "within its budget";
        }
        else
        {
            EXPECT_TRUE(status(dialog, 0).startsWith("Upgrading Firmware...Writing page ")) << seen(dialog);
            EXPECT_EQ(0xFFFF, simulated->eepromWord(70)) << "nothing reached the node";
            EXPECT_EQ(simulated->counters().powerCycles, cycles);
        }
        dialog.m_close->click();
    }
}

// A page that does not read back as written is written again until it does; after every fourth failed read-back the
// next one is logged and the upgrade flag raised, and the upgrade still ends well once the page takes.
TEST_F(MultiNodeFirmware, APageThatDoesNotReadBackIsWrittenAgainAndLoggedAfterFourFailures)
{
    const struct
    {
        const char* what;
        int lost;
        int logged;
    } cases[] = {
        {"four failures", 4, 0},
        {"five failures", 5, 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        auto& sim = startSim(usbBasestation());
        auto simulated = simNode(sim, 2);
        CBasestation* base = addBasestation(sim);
        ASSERT_NE(base, nullptr);
        NodeMap nodes{{2, treeNode(base, 2)}};
        package(kMorvaEntry, hexImage(9, 10));
        MultiNodeFirmwareUpgrade dialog(nodes, nullptr, true);
        dialog.show();
        ASSERT_TRUE(pumpUntil([&] { return dialog.m_write->isEnabled(); }, std::chrono::seconds(60))) << seen(dialog);
        simulated->clearEepromWrites();
        TreeLog::instance().clear();
        simulated->loseFirstRecordsOfPages(c.lost);
        dialog.m_write->click();
        ASSERT_TRUE(pumpUntil([&] { return !dialog.Run().Busy(); }, std::chrono::seconds(120)));
        QCoreApplication::processEvents();
        EXPECT_EQ("Upgrade Successful! New FW Version 9.10 loaded. ", status(dialog, 0).toStdString()) << seen(dialog);
        const std::string log = TreeLog::instance().text();
        int lines = 0;
        for (auto at = log.find("Failed to verify the firmware page written"); at != std::string::npos;
             at = log.find("Failed to verify the firmware page written", at + 1))
            ++lines;
        EXPECT_EQ(c.logged, lines) << log;
        const std::vector<sim::SimWrite> writes = simulated->eepromWrites();
        const auto raised = std::find(writes.begin(), writes.end(), sim::SimWrite{238, 1});
        EXPECT_EQ(c.logged > 0, raised != writes.end());
        if (raised != writes.end())
        {
            EXPECT_NE(std::find(raised, writes.end(), sim::SimWrite{238, 0}), writes.end())
                << "cleared again as the writing ends";
        }
        EXPECT_GE(simulated->pageRequests()[0x3F00] + simulated->pageRequests()[0x1CDE], c.lost + 1)
            << "read back after every write";
        dialog.m_close->click();
    }
}

// "Browse": the chooser opens on the package in use; a raw hex file is warned about, refused for two nodes and
// remembered all the same; a package whose firmware file is missing leaves the node out; a node without a boot
// loader keeps its row through every load; and a package chosen while a write runs is remembered and shown but not
// loaded, the write going on.
TEST_F(MultiNodeFirmware, BrowseShowsAndRemembersEachChoiceAndLeavesARunningWriteAlone)
{
    auto& sim = startSim(usbBasestation());
    auto ready = simNode(sim, 2);
    auto bare = simNode(sim, 4);
    bare->setBootloader(std::nullopt);
    bare->setEepromWord(236, 0x0106);
    CBasestation* base = addBasestation(sim);
    ASSERT_NE(base, nullptr);
    NodeMap nodes{{2, treeNode(base, 2)}, {4, treeNode(base, 4)}};
    const fs::path good = package(kMorvaEntry, hexImage(9, 10));
    const fs::path raw = files.path() / "raw.HEX";
    std::ofstream(raw, std::ios::binary) << hexImage(9, 1);
    const std::string bareRow = "Not in Network: Node does not have a bootloader.";
    const auto remembered = [&]
    {
        std::string value;
        ReadRegistryString(HKEY_CURRENT_USER, kFirmwareSettingsKey, kNodeFirmwareValue, value);
        return value;
    };

    MultiNodeFirmwareUpgrade dialog(nodes, nullptr, true);
    dialog.show();
    EXPECT_FALSE(dialog.m_browse->isEnabled()) << "not before the check";
    EXPECT_TRUE(dialog.m_message->text().isEmpty());
    ASSERT_TRUE(pumpUntil([&] { return dialog.m_browse->isEnabled(); }, std::chrono::seconds(60))) << seen(dialog);
    EXPECT_EQ("Axiel 2G", column(dialog, 0, 1).toStdString());
    EXPECT_EQ(bareRow, status(dialog, 1).toStdString());
    EXPECT_EQ("-", column(dialog, 1, 2).toStdString()) << "no boot loader";
    EXPECT_EQ("-", column(dialog, 1, 4).toStdString()) << "no firmware for it";

    // A raw hex file for two nodes.
    ScriptedChooser chooser;
    chooser.answer(raw.string());
    const std::size_t asked = prompt.asked().size();
    dialog.m_browse->click();
    ASSERT_TRUE(pumpUntil([&] { return !dialog.Run().Busy() && !dialog.m_message->text().isEmpty(); },
                          std::chrono::seconds(30)))
        << seen(dialog);
    ASSERT_EQ(1u, chooser.requests().size());
    EXPECT_EQ("Firmware Package Files (*.zhex)|*.zhex|All Files (*.*)|*.*||", chooser.requests()[0].filter);
    EXPECT_EQ("zhex", chooser.requests()[0].defaultExtension);
    EXPECT_EQ(good.string(), chooser.requests()[0].fileName);
    ASSERT_EQ(asked + 1, prompt.asked().size());
    const PromptRequest& warning = prompt.asked().back();
    EXPECT_EQ("Warning: You have selected a raw hex file.\nThis can corrupt your node if used incorrectly.\nIt is "
              "recommended that you select a zhex firmware package to perform a firmware upgrade.",
              warning.text);
    EXPECT_EQ("Warning: Raw Hex Selected", warning.title);
    EXPECT_EQ(PromptIcon::Warning, warning.icon);
    EXPECT_EQ("Invalid firmware file. Please select a zhex firmware package.", dialog.m_message->text().toStdString());
    EXPECT_FALSE(dialog.m_write->isEnabled());
    EXPECT_EQ(raw.string(), remembered());
    EXPECT_EQ(raw.string(), dialog.m_path->text().toStdString());
    EXPECT_EQ(bareRow, status(dialog, 1).toStdString());

    // A package whose firmware file is not in it.
    const fs::path missing =
        package("<Firmware Type=\"Node\" Model=\"2101\" FwVersion=\"9.10\" File=\"missing.hex\"/>", hexImage(9, 10));
    WriteRegistryString(HKEY_CURRENT_USER, kFirmwareSettingsKey, kNodeFirmwareValue, raw.string());
    chooser.answer(missing.string());
    dialog.m_browse->click();
    ASSERT_TRUE(pumpUntil([&] { return !dialog.Run().Busy() && status(dialog, 0).startsWith("Not in Network"); },
                          std::chrono::seconds(30)))
        << seen(dialog);
    EXPECT_EQ("Not in Network: The selected FW package in invalid.", status(dialog, 0).toStdString());
    EXPECT_EQ(bareRow, status(dialog, 1).toStdString());
    EXPECT_EQ(missing.string(), remembered());
    EXPECT_EQ(asked + 1, prompt.asked().size()) << "no warning for a package";

    // The good package, written; the raw file chosen meanwhile is shown and remembered, and not loaded.
    package(kMorvaEntry, hexImage(9, 10, true, 4 * 1024));
    chooser.answer(good.string());
    dialog.m_browse->click();
    ASSERT_TRUE(pumpUntil([&] { return !dialog.Run().Busy() && dialog.m_write->isEnabled(); },
                          std::chrono::seconds(30)))
        << seen(dialog);
    EXPECT_EQ("Firmware found. Ready.", status(dialog, 0).toStdString());
    dialog.m_write->click();
    ASSERT_TRUE(waitUntilWriting(dialog)) << seen(dialog);
    chooser.answer(raw.string());
    dialog.m_browse->click();
    EXPECT_EQ(raw.string(), dialog.m_path->text().toStdString());
    EXPECT_EQ(raw.string(), remembered());
    ASSERT_TRUE(pumpUntil([&] { return !dialog.Run().Busy(); }, std::chrono::seconds(120)));
    QCoreApplication::processEvents();
    EXPECT_EQ("Upgrade Successful! New FW Version 9.10 loaded. ", status(dialog, 0).toStdString()) << seen(dialog);
    EXPECT_NE("Invalid firmware file. Please select a zhex firmware package.",
              dialog.m_message->text().toStdString())
        << "the raw file was not loaded";
    EXPECT_EQ(bareRow, status(dialog, 1).toStdString());
    dialog.m_close->click();
}

// With every node left out by the check, a package is matched to none: nothing is said and Write stays off.
TEST_F(MultiNodeFirmware, APackageForNodesAllLeftOutSaysNothing)
{
    auto& sim = startSim(usbBasestation());
    auto bare = simNode(sim, 4);
    bare->setBootloader(std::nullopt);
    bare->setEepromWord(236, 0x0106);
    CBasestation* base = addBasestation(sim);
    ASSERT_NE(base, nullptr);
    NodeMap nodes{{4, treeNode(base, 4)}};
    package(kMorvaEntry, hexImage(9, 10));
    MultiNodeFirmwareUpgrade dialog(nodes, nullptr, true);
    dialog.show();
    ASSERT_TRUE(pumpUntil([&] { return dialog.m_browse->isEnabled(); }, std::chrono::seconds(60))) << seen(dialog);
    QCoreApplication::processEvents();
    EXPECT_EQ("Not in Network: Node does not have a bootloader.", status(dialog, 0).toStdString());
    EXPECT_TRUE(dialog.m_message->text().isEmpty() || !dialog.m_message->isVisible()) << seen(dialog);
    EXPECT_FALSE(dialog.m_write->isEnabled());
    dialog.m_close->click();
}

// An end record the node does not take, or cannot be read back, within five seconds fails that node's write: its
// row says so, it is left as it was, and the next node is written all the same.
TEST_F(MultiNodeFirmware, AnEndRecordThatDoesNotGoOutFailsThatNodeAndTheNextFollows)
{
    const struct
    {
        const char* what;
        bool readBack; // the write goes out, its page never reads back whole
    } cases[] = {{"the write", false}, {"the read-back", true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        auto& sim = startSim(usbBasestation());
        auto stuck = simNode(sim, 2);
        auto fine = simNode(sim, 4);
        for (const auto& n : {stuck, fine})
            n->setEepromWord(230, 0x3F00);
        CBasestation* base = addBasestation(sim);
        ASSERT_NE(base, nullptr);
        NodeMap nodes{{2, treeNode(base, 2)}, {4, treeNode(base, 4)}};
        // 16 lines and the end-of-file line: the second page takes five lines, more than one record, so the end
        // record goes on its own to offset 0 of the page two above it.
        package(kMorvaEntry, hexImage(9, 10, true, 256));
        if (c.readBack)
            stuck->corruptPage(0x3F03, 1000000);
        else
            stuck->leaveRecordsOfPageUnanswered(0x3F03);
        MultiNodeFirmwareUpgrade dialog(nodes, nullptr, true);
        dialog.show();
        ASSERT_TRUE(pumpUntil([&] { return dialog.m_write->isEnabled(); }, std::chrono::seconds(60)))
            << seen(dialog);
        stuck->clearEepromWrites();
        const auto started = std::chrono::steady_clock::now();
        dialog.m_write->click();
        ASSERT_TRUE(pumpUntil([&] { return !dialog.Run().Busy(); }, std::chrono::seconds(120)));
        QCoreApplication::processEvents();
        EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << "given five seconds";
        EXPECT_EQ("Firmware Upgrade Error. Error Code: 1", status(dialog, 0).toStdString()) << seen(dialog);
        EXPECT_EQ(0x0816, stuck->eepromWord(108));
        const std::vector<sim::SimWrite> writes = stuck->eepromWrites();
        EXPECT_NE(std::find(writes.begin(), writes.end(), sim::SimWrite{238, 0}), writes.end()) << "disarmed";
        EXPECT_EQ(std::find(writes.begin(), writes.end(), sim::SimWrite{232, 1}), writes.end())
            << "not handed to its boot loader";
        if (c.readBack)
        {
            EXPECT_GT(stuck->pageRequests()[0x3F03], 1) << "read again until the time was up";
        }
        EXPECT_EQ("Upgrade Successful! New FW Version 9.10 loaded. ", status(dialog, 1).toStdString())
            << seen(dialog);
        EXPECT_EQ(0x090A, fine->eepromWord(108));
        EXPECT_FALSE(fine->flash(0x3F03).empty()) << "the end record went where it belongs";
        dialog.m_close->click();
    }
}
