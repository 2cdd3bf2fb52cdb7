// The node plug-in's own download through the loaded serial, USB base-station and node plug-ins and a simulated
// node: triggered-event files of both formats byte for byte, a trigger of a newer version between them, the
// database rows, the closing box with "Browse data", a node never identified read before its download, and a
// cancel while the first trigger is looked for.
#include <QApplication>
#include <fstream>
#include <functional>
#include <QTimer>
#include <QTreeWidget>
#include <clocale>
#include <regex>

#include "DatalogDownload.h"
#include "DatalogFixture.h"
#include "PellumHost.h"
#include "ScriptedProgress.h"
#include "ScriptedPrompt.h"
#include "SimDatalog.h"
#include "SqliteTool.h"
#include "db/ShippedDatabases.h"
#include "plugin/CommandIds.h"
#include "prefs/CPreferences.h"
#include "strings/StringTable.h"
#include "util/AtomicFile.h"

using namespace pellumtest;
namespace fs = std::filesystem;

namespace
{
sim::SimTrigger classic()
{
    sim::SimTrigger t;
    t.idOrType = 5;
    t.sweepsField = 3;
    t.index = 1;
    t.mask = 0b011;
    t.rateCode = 4; // 256 Hz
    t.words = {{0, 1000}, {1, 1001}, {2, 1002}};
    return t;
}

sim::SimTrigger extended(std::uint8_t minor)
{
    sim::SimTrigger t;
    t.extended = true;
    t.idOrType = 0;
    t.major = 2;
    t.minor = minor;
    t.sweepsField = 2;
    t.index = 2;
    t.mask = 0b100;
    t.rateCode = 2; // 1024 Hz
    t.dataType = 2;
    t.comment = "a \"b\"";
    t.extraPerChannel = 2;
    t.blocks = {{1, 6, 1.0f, 0.0f, {0xAB, 0x01}}};
    t.endExtra = {0x0C};
    t.floats = {{1.5f}, {std::numeric_limits<float>::quiet_NaN()}};
    return t;
}

class DatalogDownloadEndToEnd : public DatalogFixture
{
  protected:
    void startNode(const sim::Bytes& stream, std::uint16_t triggers)
    {
        startWithStation();
        simNode->setEepromWord(50, kAddress);
        simNode->setEepromWord(112, 2101);
        simNode->setEepromWord(114, 4242);
        sim::LoadDatalog(*simNode, stream, triggers, 64);
        node->m_channels.m_calibrations[0] = SChannelCalibration(1, 6);
        node->m_channels.m_calibrations[0].slope = 2.0f;
        node->m_channels.m_calibrations[0].offset = 0.5f;
    }

    static std::string text(const fs::path& path)
    {
        std::string all;
        halvane::readWholeFile(path, all);
        return all;
    }
};
} // namespace

TEST_F(DatalogDownloadEndToEnd, EventFilesOfBothFormatsAndTheNewerVersionBetweenThem)
{
    sim::Bytes stream = sim::EncodeTrigger(classic());
    for (const sim::Bytes& part : {sim::EncodeTrigger(extended(2)), sim::EncodeTrigger(extended(1))})
        stream.insert(stream.end(), part.begin(), part.end());
    startNode(stream, 3);
    halvane::PromptReply browse;
    browse.answer = halvane::PromptAnswer::Custom;
    browse.customIndex = 0;
    prompt.expect("Data downloaded successfully!", browse);
    // "Browse data" opens the trigger browser on the rows just written; the test closes it.
    QString browsed;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout,
                     [&]
                     {
                         QWidget* modal = QApplication::activeModalWidget();
                         if (!modal || modal->objectName() != "CTriggerBrowser")
                             return;
                         if (auto* tree = modal->findChild<QTreeWidget*>("11127"); tree && tree->currentItem())
                             browsed = tree->currentItem()->text(0) + "/" +
                                       QString::number(tree->currentItem()->childCount());
                         modal->close();
                     });
    closer.start(10);
    pellum::DownloadNodeTriggers(node.get());
    closer.stop();
    EXPECT_EQ(prompt.pending(), 0u);
    ASSERT_FALSE(prompt.asked().empty());
    EXPECT_EQ(prompt.asked().back().customButtons, std::vector<std::string>{"Browse data"});
    EXPECT_EQ(browsed, "Node 291/1");
    EXPECT_TRUE(LogCapture::instance().contains("------ Node Download Triggers ------"));
    EXPECT_EQ(prefs.m_suppressActionLog, 0);

    const auto written = files();
    ASSERT_EQ(written.size(), 3u);
    const std::string head =
        "Node,291\r\nSN," + node->GetSerialText() + "\r\nFirmware," + node->GetFirmwareText() + "\r\n";
    EXPECT_EQ(text(written[0]), head +
                                    "Trigger ID,5\r\n# Sweeps,3\r\nTrigger #,1\r\n# Channels,2\r\nSweep Rate,256 Hz\r\n"
                                    "\r\n\r\nApplied Filters\r\n,Channel,1,Units,V,Slope,2,Offset,0.5,\r\n\r\n"
                                    "Time (secs),Channel 1,Channel 2\r\n"
                                    "0.000000,1,1000\r\n0.003906,3,1001\r\n0.007812,5,1002\r\n");
    EXPECT_EQ(text(written[1]), "Failed to download trigger.\r\nUnsupported Datalogging Version. \r\nCurrent Version: "
                                "2.02\r\nSupported Versions: 2.01+");
    EXPECT_EQ(text(written[2]),
              head + "Datalogging Version,2.01\r\nTrigger Type,Halvane Triggered Event\r\n# Sweeps,200\r\n"
                     "Trigger #,2\r\n# Channels,1\r\nSweep Rate,1024 Hz\r\nComment,\"a \"\"b\"\"\"\r\n\r\n\r\n"
                     "Applied Filters\r\n,Channel,3,Units,V,Slope,1,Offset,0,\r\nAB,1,\r\n\r\n"
                     "Time (secs),Channel 3,C,\r\n\r\n\r\n0.000000,1.5\r\n0.000977,-\r\n");
    EXPECT_EQ(halvane::test::SqliteQuery(m_dirs.data() / halvane::kDatalogDatabaseFile,
                                         "SELECT trigger_id, trigger_dl_sequence, clock_frequency, number_of_sweeps, "
                                         "channel_mask, node_address FROM \"trigger\" ORDER BY id"),
              "5|1|256|3|3|291\n0|2|1024|200|4|291\n");
    EXPECT_EQ(halvane::test::SqliteQuery(m_dirs.data() / halvane::kDatalogDatabaseFile,
                                         "SELECT address, memory_size FROM nodes; SELECT num_triggers FROM session"),
              "291|00\n3\n");
}

TEST_F(DatalogDownloadEndToEnd, CancelWhileTheFirstTriggerIsLookedForEndsWithoutABox)
{
    sim::Bytes stream(20 * 264, 0x00);
    const sim::Bytes t = sim::EncodeTrigger(classic());
    stream.insert(stream.end(), t.begin(), t.end());
    startNode(stream, 1);
    progress.setScript({.cancelWhenText = "Page 4 of"});
    pellum::DownloadNodeTriggers(node.get());
    EXPECT_TRUE(prompt.asked().empty());
    EXPECT_TRUE(files().empty());
    EXPECT_LT(simNode->pageRequests().size(), 15u);
    EXPECT_EQ(prefs.m_suppressActionLog, 0);
}

// The download command reads the node's information first: a node the tree never identified is written under its
// own serial number, and its first read takes the restore point.
TEST_F(DatalogDownloadEndToEnd, TheDownloadCommandIdentifiesTheNodeBeforeItsFilesAndRows)
{
    sim::Bytes stream = sim::EncodeTrigger(classic());
    const sim::Bytes second = sim::EncodeTrigger(extended(1));
    stream.insert(stream.end(), second.begin(), second.end());
    startNode(stream, 2);
    node = makeNode(kAddress);
    ASSERT_NE(node->GetSerialText(), "2101-4242");
    prompt.expect("Data downloaded successfully!", halvane::PromptAnswer::Ok);
    node->RunCommand(nullptr, halvane::commands::ID_NODE_DOWNLOAD, 0, 0, 0, nullptr);
    EXPECT_EQ(prompt.pending(), 0u);
    EXPECT_EQ(node->GetSerialText(), "2101-4242");

    const auto written = files();
    ASSERT_EQ(written.size(), 2u);
    for (const fs::path& file : written)
        EXPECT_NE(text(file).find("\r\nSN,2101-4242\r\n"), std::string::npos) << file;
    EXPECT_EQ(halvane::test::SqliteQuery(m_dirs.data() / halvane::kDatalogDatabaseFile,
                                         "SELECT address, serial_number FROM nodes"),
              "291|2101-4242\n");
    EXPECT_EQ(halvane::test::SqliteQuery(m_dirs.data() / "NodeConfigBackup.db",
                                         "SELECT serial_number, comment FROM restore_points"),
              "2101-4242|Initial restore point\n");
}

// The files are whole but their rows cannot be stored: the download ends in the database failure, not in a success.
TEST_F(DatalogDownloadEndToEnd, RowsThatCannotBeStoredEndInADatabaseFailure)
{
    startNode(sim::EncodeTrigger(classic()), 1);
    halvane::test::SqliteQuery(m_dirs.data() / halvane::kDatalogDatabaseFile,
                               "CREATE TRIGGER full BEFORE INSERT ON \"trigger\" "
                               "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;");
    // The database's own words, then the download's failure; no success after them.
    prompt.expect("database or disk is full", halvane::PromptAnswer::Ok);
    prompt.expect("Failed to download data.\nDatabase error!", halvane::PromptAnswer::Ok);
    pellum::DownloadNodeTriggers(node.get());
    EXPECT_EQ(prompt.pending(), 0u);
    EXPECT_EQ(prompt.asked().size(), 2u);
    EXPECT_EQ(files().size(), 1u) << "the file written stays";
}

// A start time without a known rate gives no times to write: the column counts sweeps and is titled so.
TEST_F(DatalogDownloadEndToEnd, AStartTimeWithAnUnknownRateIsNotTitledAsUtcTimes)
{
    sim::SimTrigger t = extended(1);
    t.rateCode = 250;
    t.startSeconds = 1300000000;
    startNode(sim::EncodeTrigger(t), 1);
    prompt.expect("Data downloaded successfully!", halvane::PromptAnswer::Ok);
    pellum::DownloadNodeTriggers(node.get());
    const auto written = files();
    ASSERT_EQ(written.size(), 1u);
    const std::string file = text(written[0]);
    EXPECT_EQ(file.find("Time (UTC)"), std::string::npos) << file;
    EXPECT_NE(file.find("\r\nSweep Rate,Unknown\r\n"), std::string::npos) << "no rate the node did not give" << file;
    EXPECT_EQ(halvane::test::SqliteQuery(prefs.m_datalogDatabase, "SELECT clock_frequency FROM \"trigger\""), "0\n");
    EXPECT_NE(file.find("Time (secs),Channel 3,C,\r\n\r\n\r\n0.000000,1.5\r\n1.000000,-\r\n"), std::string::npos)
        << file;
}

// Each way the download can fail before its files says why in its box, with the ports closed and the log's quiet
// released: the base station does not answer, page 0 does not come, the node holds no trigger, the folder cannot be
// made, the memory holds no trigger marker.
TEST_F(DatalogDownloadEndToEnd, EachFailureBeforeTheFilesSaysWhy)
{
    struct Case
    {
        const char* what;
        std::function<void()> fault;
        std::uint16_t triggers;
        const char* box;
    } cases[] = {
        {"base station silent", [this] { simulator->faults().dropNextReply(sim::Match::ping(), sim::Faults::kAlways); },
         1, "Failed to download data.\n\nFailed to communicate with the node."},
        {"page 0 unanswered", [this] { simNode->setPagesUnanswered(true); }, 1,
         "Failed to download data.\n\nFailed to download page 0 from node."},
        {"no triggers", [] {}, 0, "Failed to download data.\n\nNo Triggers were found on the node."},
        {"folder in the way",
         [this]
         {
             const fs::path blocker = m_dirs.data() / "blocker";
             std::ofstream(blocker) << "a file, not a folder";
             prefs.m_baseDir = (blocker / "Data").string();
         },
         1, "Failed to download data.\n\nFailed to create directory: \n"},
        {"no trigger marker", [this] { sim::LoadDatalog(*simNode, sim::Bytes(600, 0x11), 1, 64); }, 1,
         "Failed to download data.\nNo valid triggers were found!"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        startNode(sim::EncodeTrigger(classic()), c.triggers);
        const std::string baseDir = prefs.m_baseDir;
        c.fault();
        halvane::test::ScriptedPrompt boxes;
        boxes.expect(c.box, halvane::PromptAnswer::Ok);
        pellum::DownloadNodeTriggers(node.get());
        EXPECT_EQ(boxes.pending(), 0u);
        ASSERT_EQ(boxes.asked().size(), 1u);
        EXPECT_EQ(boxes.asked()[0].title, "Download Failed");
        EXPECT_EQ(base->m_comm.m_handle, nullptr) << "the ports are closed";
        EXPECT_EQ(prefs.m_suppressActionLog, 0);
        EXPECT_TRUE(files().empty());
        prefs.m_baseDir = baseDir;
        simulator->faults().clear();
    }
}

// The file of each kind of trigger, whole: the type names and a count of 0, a rate the table lacks, calibrations
// that do not hold, a start time, no active channel, the last sweep cut short, and a ";" list separator.
TEST_F(DatalogDownloadEndToEnd, EachKindOfTriggerGivesItsFile)
{
    struct Case
    {
        const char* what;
        std::vector<sim::SimTrigger> triggers;
        std::function<void()> setUp;
        std::vector<std::string> expected; // one file each, after the node's three lines
        const char* rows;                  // the trigger rows: id, sequence, clock frequency, sweeps, mask
    };
    auto typed = [](std::uint8_t type, std::uint16_t sweeps)
    {
        sim::SimTrigger t = extended(1);
        t.idOrType = type;
        t.sweepsField = sweeps;
        t.comment.clear();
        t.blocks = {{0, 0, 1.0f, 0.0f, {0xAB, 0x01}}};
        t.endExtra.clear();
        t.floats = {{2.0f}};
        return t;
    };
    auto typedFile = [](const char* type, const char* sweeps, const char* index)
    {
        return std::string("Datalogging Version,2.01\r\nTrigger Type,") + type + "\r\n# Sweeps," + sweeps +
               "\r\nTrigger #," + index +
               "\r\n# Channels,1\r\nSweep Rate,1024 Hz\r\nComment,\"\"\r\n\r\n\r\nTime (secs),Channel 3\r\n"
               "0.000000,2\r\n";
    };
    sim::SimTrigger unknownRate = classic();
    unknownRate.words = {{7, 8}, {65535, 1}, {9}};
    sim::SimTrigger timed = extended(1);
    timed.rateCode = 62; // 1 kHz
    timed.dataType = 0;
    timed.mask = 0b1;
    timed.startSeconds = 1300000000; // 2011-03-13 07:06:40 UTC
    timed.startNanoseconds = 500;
    timed.extraPerChannel = 0;
    timed.blocks = {{1, 6, 2.0f, 0.0f, {}}};
    timed.endExtra.clear();
    timed.comment.clear();
    timed.floats.clear();
    timed.words = {{1}, {2}, {3}};
    sim::SimTrigger none = classic();
    none.mask = 0;
    none.words.clear();
    const Case cases[] = {
        {"type names and a count of 0",
         {typed(1, 0), typed(2, 1), typed(3, 1), typed(4, 1), typed(9, 1)},
         [] {},
         {typedFile("Ceiling Trigger", "Continuous", "2"), typedFile("Floor Trigger", "100", "2"),
          typedFile("Ramp Up Trigger", "100", "2"), typedFile("Ramp Down Trigger", "100", "2"),
          typedFile("Unknown", "100", "2")},
         "1|2|1024|0|4\n2|2|1024|100|4\n3|2|1024|100|4\n4|2|1024|100|4\n9|2|1024|100|4\n"},
        {"no calibration that holds, the last sweep cut short",
         {unknownRate},
         [this]
         {
             node->m_channels.m_calibrations[0] = SChannelCalibration(1, 1); // unit 1 is no unit
             node->m_channels.m_calibrations[1] = SChannelCalibration(0, 6); // equation 0 converts nothing
         },
         {"Trigger ID,5\r\n# Sweeps,3\r\nTrigger #,1\r\n# Channels,2\r\nSweep Rate,256 Hz\r\n\r\n\r\n"
          "Time (secs),Channel 1,Channel 2\r\n0.000000,7,8\r\n0.003906,65535,1\r\n"},
         "5|1|256|3|3\n"},
        {"a start time and the header's calibration",
         {timed},
         [] {},
         {"Datalogging Version,2.01\r\nTrigger Type,Halvane Triggered Event\r\n# Sweeps,200\r\nTrigger #,2\r\n"
          "# Channels,1\r\nSweep Rate,1 kHz\r\nComment,\"\"\r\n\r\n\r\n"
          "Applied Filters\r\n,Channel,1,Units,V,Slope,2,Offset,0,\r\n\r\n"
          "Time (UTC),Channel 1\r\n"
          "03/13/11 07:06:40.000000500,2\r\n03/13/11 07:06:40.001000500,4\r\n03/13/11 07:06:40.002000500,6\r\n"},
         "0|2|1000|200|1\n"},
        {"no active channel, then a trigger with its rows",
         {none, classic()},
         [] {},
         {"Trigger ID,5\r\n# Sweeps,3\r\nTrigger #,1\r\n# Channels,0\r\nSweep Rate,256 Hz\r\n\r\n\r\n"
          "No Channels Active!\r\n",
          "Trigger ID,5\r\n# Sweeps,3\r\nTrigger #,1\r\n# Channels,2\r\nSweep Rate,256 Hz\r\n\r\n\r\n"
          "Applied Filters\r\n,Channel,1,Units,V,Slope,2,Offset,0.5,\r\n\r\nTime (secs),Channel 1,Channel 2\r\n"
          "0.000000,1,1000\r\n0.003906,3,1001\r\n0.007812,5,1002\r\n"},
         "5|1|256|3|0\n5|1|256|3|3\n"},
    };
    std::setlocale(LC_TIME, "C");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        sim::Bytes stream;
        for (const sim::SimTrigger& t : c.triggers)
        {
            const sim::Bytes part = sim::EncodeTrigger(t);
            stream.insert(stream.end(), part.begin(), part.end());
        }
        fs::remove_all(m_dirs.data() / "Data" / "Downloaded Triggers");
        halvane::test::SqliteQuery(prefs.m_datalogDatabase, "DELETE FROM \"trigger\"");
        startNode(stream, static_cast<std::uint16_t>(c.triggers.size()));
        c.setUp();
        halvane::test::ScriptedPrompt boxes;
        boxes.expect("Data downloaded successfully!", halvane::PromptAnswer::Ok);
        pellum::DownloadNodeTriggers(node.get());
        EXPECT_EQ(boxes.pending(), 0u);
        const auto written = files();
        ASSERT_EQ(written.size(), c.expected.size());
        const std::string head =
            "Node,291\r\nSN," + node->GetSerialText() + "\r\nFirmware," + node->GetFirmwareText() + "\r\n";
        for (std::size_t i = 0; i < written.size(); ++i)
            EXPECT_EQ(text(written[i]), head + c.expected[i]) << written[i];
        EXPECT_EQ(halvane::test::SqliteQuery(prefs.m_datalogDatabase,
                                             "SELECT trigger_id, trigger_dl_sequence, clock_frequency, "
                                             "number_of_sweeps, channel_mask FROM \"trigger\" ORDER BY id"),
                  c.rows);
    }
}

// With a "," decimal point the list separator is ";" in every place of the file, and numbers carry the ",".
TEST_F(DatalogDownloadEndToEnd, ACommaDecimalPointSeparatesByASemicolon)
{
    halvane::test::ScopedLocale locale("de_DE.UTF-8");
    startNode(sim::EncodeTrigger(classic()), 1);
    prompt.expect("Data downloaded successfully!", halvane::PromptAnswer::Ok);
    pellum::DownloadNodeTriggers(node.get());
    const auto written = files();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(text(written[0]), "Node;291\r\nSN;" + node->GetSerialText() + "\r\nFirmware;" +
                                    node->GetFirmwareText() +
                                    "\r\nTrigger ID;5\r\n# Sweeps;3\r\nTrigger #;1\r\n# Channels;2\r\n"
                                    "Sweep Rate;256 Hz\r\n\r\n\r\nApplied Filters\r\n"
                                    ";Channel;1;Units;V;Slope;2;Offset;0,5;\r\n\r\n"
                                    "Time (secs);Channel 1;Channel 2\r\n"
                                    "0,000000;1;1000\r\n0,003906;3;1001\r\n0,007812;5;1002\r\n");
}

// The session's folder and the file's name: the port, the node, the time of the download; the trigger's row names
// both. A data folder that is not there is not made: its first level fails and is named.
TEST_F(DatalogDownloadEndToEnd, TheFileIsNamedByPortNodeAndTime)
{
    startNode(sim::EncodeTrigger(classic()), 1);
    prompt.expect("Data downloaded successfully!", halvane::PromptAnswer::Ok);
    pellum::DownloadNodeTriggers(node.get());
    const auto written = files();
    ASSERT_EQ(written.size(), 1u);
    const std::string stamp = "[01][0-9]-[0-3][0-9]-20[0-9][0-9] T[0-2][0-9]_[0-5][0-9]_[0-5][0-9]";
    const std::string relative = fs::relative(written[0], m_dirs.data() / "Data").string();
    EXPECT_TRUE(std::regex_match(relative, std::regex("Downloaded Triggers/Com_" +
                                                      std::to_string(simulator->comNumber()) + "/Node291/" + stamp +
                                                      "/Trigger01_" + stamp + "\\.csv")))
        << relative;
    EXPECT_EQ(halvane::test::SqliteQuery(prefs.m_datalogDatabase, "SELECT file_path, file_name FROM \"trigger\""),
              written[0].parent_path().string() + "/|" + written[0].filename().string() + "\n");
    EXPECT_EQ(halvane::test::SqliteQuery(prefs.m_datalogDatabase,
                                         "SELECT count(*) FROM \"trigger\" t JOIN session s ON t.\"key\" = s.id"),
              "1\n");

    const fs::path missing = m_dirs.data() / "not there";
    prefs.m_baseDir = missing.string();
    halvane::test::ScriptedPrompt boxes;
    boxes.expect("Failed to download data.\n\nFailed to create directory: \n" + (missing / "Downloaded Triggers").string(),
                 halvane::PromptAnswer::Ok);
    pellum::DownloadNodeTriggers(node.get());
    EXPECT_EQ(boxes.pending(), 0u);
    ASSERT_EQ(boxes.asked().size(), 1u);
    const std::string said =
        "Failed to download data.\n\nFailed to create directory: \n" + (missing / "Downloaded Triggers").string();
    EXPECT_EQ(boxes.asked()[0].text.substr(0, said.size() + 1), said + "\n") << "the first level, and why after it";
    EXPECT_FALSE(fs::exists(missing)) << "the data folder is the user's to make";
}

// The rows of two downloads into a folder whose name has a quote: the node's row once, a session each, the folder
// stored as it is. A database that is not where the preferences say is named in the box and not made there.
TEST_F(DatalogDownloadEndToEnd, TheDatabaseRowsOfTwoDownloadsAndAMissingDatabase)
{
    startNode(sim::EncodeTrigger(classic()), 1);
    const fs::path quoted = m_dirs.data() / "it's \"Data\"";
    fs::create_directories(quoted);
    prefs.m_baseDir = quoted.string();
    for (int i = 0; i < 2; ++i)
    {
        halvane::test::ScriptedPrompt boxes;
        boxes.expect("Data downloaded successfully!", halvane::PromptAnswer::Ok);
        pellum::DownloadNodeTriggers(node.get());
        EXPECT_EQ(boxes.pending(), 0u);
    }
    const fs::path db = m_dirs.data() / halvane::kDatalogDatabaseFile;
    EXPECT_EQ(halvane::test::SqliteQuery(db, "SELECT count(*) FROM nodes; SELECT count(DISTINCT s.id) FROM session s "
                                             "JOIN nodes n ON s.\"key\" = n.id"),
              "1\n2\n");
    const std::string paths = halvane::test::SqliteQuery(db, "SELECT DISTINCT substr(file_path, 1, " +
                                                                 std::to_string(quoted.string().size()) +
                                                                 ") FROM \"trigger\"");
    EXPECT_EQ(paths, quoted.string() + "\n");

    const fs::path missing = m_dirs.data() / "elsewhere" / "datalogging.db";
    prefs.m_datalogDatabase = missing.string();
    halvane::test::ScriptedPrompt boxes;
    boxes.expect("The database could not be found.", halvane::PromptAnswer::Ok);
    boxes.answerOthersWith(halvane::PromptAnswer::Ok);
    pellum::DownloadNodeTriggers(node.get());
    ASSERT_FALSE(boxes.asked().empty());
    EXPECT_NE(boxes.asked()[0].text.find(missing.string()), std::string::npos) << boxes.asked()[0].text;
    EXPECT_EQ(boxes.asked()[0].title, "Error");
    for (const auto& asked : boxes.asked())
        EXPECT_EQ(asked.text.find("successfully"), std::string::npos) << asked.text;
    EXPECT_FALSE(fs::exists(missing));
}

// Where the node's data ends decides how many pages are read: each data page once, none past the end, whether the
// end lies in the first or the second half of the node's flash page; bytes before the first trigger are passed over.
TEST_F(DatalogDownloadEndToEnd, TheDataEndDecidesThePagesRead)
{
    const sim::Bytes trigger = sim::EncodeTrigger(classic());
    struct Case
    {
        const char* what;
        std::size_t bytes; // the whole stream, the trigger last
    } cases[] = {
        {"ends in the first half of its flash page", 600},
        {"ends in the second half of its flash page", 900},
        {"ends on the boundary of the halves", 528 + 264},
    };
    std::setlocale(LC_TIME, "C");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ASSERT_GT(c.bytes, trigger.size());
        sim::Bytes stream(c.bytes - trigger.size(), 0x11);
        stream.insert(stream.end(), trigger.begin(), trigger.end());
        fs::remove_all(m_dirs.data() / "Data" / "Downloaded Triggers");
        startNode(stream, 1);
        halvane::test::ScriptedPrompt boxes;
        boxes.expect("Data downloaded successfully!", halvane::PromptAnswer::Ok);
        halvane::test::ScopedScriptedProgress windows;
        pellum::DownloadNodeTriggers(node.get());
        EXPECT_EQ(boxes.pending(), 0u);

        const auto written = files();
        ASSERT_EQ(written.size(), 1u);
        EXPECT_TRUE(text(written[0]).ends_with("Time (secs),Channel 1,Channel 2\r\n"
                                               "0.000000,1,1000\r\n0.003906,3,1001\r\n0.007812,5,1002\r\n"))
            << text(written[0]);

        // Page 0, then every page that holds data, each once.
        const std::size_t lastPage = 2 + (c.bytes - 1) / 264;
        std::map<std::uint16_t, int> expected{{0, 1}};
        for (std::size_t p = 2; p <= lastPage; ++p)
            expected[static_cast<std::uint16_t>(p)] = 1;
        EXPECT_EQ(simNode->pageRequests(), expected);

        // The count of pages the window shows: two for each flash page begun, one more past its first half.
        const std::size_t total = 2 * (c.bytes / 528 + 1) + (c.bytes % 528 >= 264 ? 1 : 0);
        const std::vector<std::string> texts = windows.allTexts();
        const std::string shown = " of " + std::to_string(total) + "\t";
        EXPECT_TRUE(std::any_of(texts.begin(), texts.end(),
                                [&](const std::string& t)
                                { return t.starts_with("Trigger ") && t.find("\nPage ") != std::string::npos &&
                                           t.find(shown) != std::string::npos; }))
            << (texts.empty() ? std::string() : texts.back());
    }
}

// A trigger's file that cannot take its name ends the download with a box naming the file and why, and no success
// after it. The file is written under a name of its own and takes its name when whole, so it is then that it fails.
TEST_F(DatalogDownloadEndToEnd, ATriggerFileThatCannotBeMadeIsNamed)
{
    startNode(sim::EncodeTrigger(classic()), 1);
    const fs::path nodeFolder = blockFirstTriggerFile(kAddress);
    halvane::test::ScriptedPrompt boxes;
    boxes.expect("Failed to download triggers.\n\nThe file could not be written: Is a directory\n" + nodeFolder.string(),
                 halvane::PromptAnswer::Ok);
    pellum::DownloadNodeTriggers(node.get());
    EXPECT_EQ(boxes.pending(), 0u);
    ASSERT_EQ(boxes.asked().size(), 1u);
    EXPECT_EQ(boxes.asked()[0].title, "Download Failed");
    EXPECT_EQ(boxes.asked()[0].icon, halvane::PromptIcon::Warning);
    EXPECT_NE(boxes.asked()[0].text.find("/Trigger01_"), std::string::npos) << boxes.asked()[0].text;
    EXPECT_EQ(base->m_comm.m_handle, nullptr) << "the ports are closed";
    EXPECT_EQ(prefs.m_suppressActionLog, 0);
}

// A page that comes wrong is asked for again until it comes right: the file is whole.
TEST_F(DatalogDownloadEndToEnd, APageThatComesWrongIsAskedForAgain)
{
    const sim::Bytes trigger = sim::EncodeTrigger(classic());
    sim::Bytes stream(600 - trigger.size(), 0x11); // the trigger in page 4
    stream.insert(stream.end(), trigger.begin(), trigger.end());
    startNode(stream, 1);
    simNode->corruptPage(4, 3);
    prompt.expect("Data downloaded successfully!", halvane::PromptAnswer::Ok);
    pellum::DownloadNodeTriggers(node.get());
    EXPECT_EQ(prompt.pending(), 0u);
    const auto written = files();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_TRUE(text(written[0]).ends_with("0.000000,1,1000\r\n0.003906,3,1001\r\n0.007812,5,1002\r\n"))
        << text(written[0]);
    EXPECT_EQ(simNode->pageRequests()[4], 4) << "three wrong, then the right one";
    EXPECT_EQ(simNode->pageRequests()[3], 1);
}

// The node goes out of reach in the middle of its second trigger: the download waits for the page until the user
// cancels, then ends without a box, the first trigger's file whole and the second's begun.
TEST_F(DatalogDownloadEndToEnd, CancelWhileAPageDoesNotComeKeepsTheFilesWritten)
{
    sim::SimTrigger second = classic();
    second.index = 2;
    second.words.clear();
    for (std::uint16_t i = 0; i < 150; ++i)
        second.words.push_back({i, static_cast<std::uint16_t>(i + 1)});
    sim::Bytes stream = sim::EncodeTrigger(classic());
    const sim::Bytes more = sim::EncodeTrigger(second);
    stream.insert(stream.end(), more.begin(), more.end());
    ASSERT_GT(stream.size(), 264u) << "the second trigger reaches past page 2";
    startNode(stream, 2);
    simNode->stopAnsweringPagesAfter(2); // page 0 and page 2
    progress.setScript({.cancelWhenText = "Trigger 2 of 2"});
    pellum::DownloadNodeTriggers(node.get());
    EXPECT_TRUE(prompt.asked().empty()) << prompt.asked().front().text;
    EXPECT_GE(simNode->pageRequests()[3], 2) << "the missing page was asked for again";
    const auto written = files();
    ASSERT_EQ(written.size(), 2u);
    const std::string head =
        "Node,291\r\nSN," + node->GetSerialText() + "\r\nFirmware," + node->GetFirmwareText() + "\r\n";
    EXPECT_EQ(text(written[0]), head +
                                    "Trigger ID,5\r\n# Sweeps,3\r\nTrigger #,1\r\n# Channels,2\r\nSweep Rate,256 Hz\r\n"
                                    "\r\n\r\nApplied Filters\r\n,Channel,1,Units,V,Slope,2,Offset,0.5,\r\n\r\n"
                                    "Time (secs),Channel 1,Channel 2\r\n"
                                    "0.000000,1,1000\r\n0.003906,3,1001\r\n0.007812,5,1002\r\n");
    EXPECT_NE(text(written[1]).find("\r\nTrigger #,2\r\n"), std::string::npos) << text(written[1]);
    EXPECT_EQ(prefs.m_suppressActionLog, 0);
    EXPECT_EQ(base->m_comm.m_handle, nullptr) << "the ports are closed";
}

// Downloads that give no sweep row say so, not a success: a node whose log pointer shows no data, and a node whose
// only trigger logged no channel (its file stays, saying so).
TEST_F(DatalogDownloadEndToEnd, ADownloadWithoutARowIsNoSuccess)
{
    sim::SimTrigger none = classic();
    none.mask = 0;
    none.words.clear();
    struct Case
    {
        const char* what;
        std::function<void()> setUp;
        const char* box;
        std::size_t files;
    } cases[] = {
        {"the log pointer shows no data", [this] { simNode->setEepromWord(0, 0); },
         "Failed to download data.\nNo valid triggers were found!", 0},
        {"the only trigger logged no channel", [] {}, "Failed to download triggers.\n\nFailed to parse data on the node.",
         1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        fs::remove_all(m_dirs.data() / "Data" / "Downloaded Triggers");
        startNode(sim::EncodeTrigger(none), 1);
        c.setUp();
        halvane::test::ScriptedPrompt boxes;
        boxes.expect(c.box, halvane::PromptAnswer::Ok);
        pellum::DownloadNodeTriggers(node.get());
        EXPECT_EQ(boxes.pending(), 0u);
        ASSERT_EQ(boxes.asked().size(), 1u);
        EXPECT_EQ(boxes.asked()[0].title, "Download Failed");
        EXPECT_EQ(files().size(), c.files);
        if (c.files == 1)
        {
            EXPECT_TRUE(text(files()[0]).ends_with("No Channels Active!\r\n")) << text(files()[0]);
        }
        EXPECT_EQ(base->m_comm.m_handle, nullptr) << "the ports are closed";
    }
}
