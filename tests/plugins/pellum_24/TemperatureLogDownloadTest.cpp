// The temperature nodes' log download: records decoded and written as rows, and the whole download through the
// loaded plug-ins from a simulated temperature node whose memory holds a log, with a record whose check word is
// wrong among them.
#include <QApplication>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <fstream>
#include <functional>
#include <clocale>
#include <cmath>
#include <limits>

#include "DatalogFixture.h"
#include "NodeDispatch.h"
#include "SimDatalog.h"
#include "SqliteTool.h"
#include "TemperatureLogDownload.h"
#include "util/AtomicFile.h"

using namespace pellumtest;
namespace fs = std::filesystem;

namespace
{
// Builds a record for 12/15/26 08:mm:30.7 whose eight values count up by one from first, so that a
// row can be traced to its record by its minute and its first value.
sim::SimTemperatureRecord record(int minute, float first)
{
    sim::SimTemperatureRecord r;
    r.year = 26;
    r.month = 12;
    r.day = 15;
    r.hour = 8;
    r.minute = minute;
    r.second = 30;
    r.tenths = 7;
    for (int c = 0; c < 8; ++c)
        r.values[c] = first + static_cast<float>(c);
    return r;
}

// Field separator, time separator and decimal point, in that order.
pellum::STemperatureLogFormat commaFormat()
{
    return {",", ":", '.'};
}

// Takes a record through the simulator's encoder, the decoder and the row writer; a record the
// decoder refuses gives "none" in place of a row.
std::string rowOf(const sim::SimTemperatureRecord& r)
{
    const sim::Bytes bytes = sim::EncodeTemperatureRecord(r);
    const auto decoded = pellum::DecodeTemperatureRecord(bytes.data());
    return decoded ? pellum::TemperatureLogRow(*decoded, commaFormat()) : std::string("none");
}
} // namespace

TEST(TemperatureLogRecords, DecodedAndWrittenAsRows)
{
    // Pins the time locale, so that the expected 12/15/26 does not depend on the one the process
    // runs under.
    std::setlocale(LC_TIME, "C");
    EXPECT_EQ(rowOf(record(5, 21.5f)), "12/15/26 08:05:30.7,21.5,22.5,23.5,24.5,25.5,26.5,27.5,28.5\r\n");

    sim::SimTemperatureRecord special = record(0, 1.0f);
    // 1000000 is written as OPEN and a NaN as an empty field; both keep their separators, so the
    // later columns stay in place.
    special.values[1] = 1000000.0f;
    special.values[2] = std::numeric_limits<float>::quiet_NaN();
    special.values[7] = 200.0f;
    special.values[6] = 200.0f; // only the eighth value's 200 means no reading
    EXPECT_EQ(rowOf(special), "12/15/26 08:00:30.7,1,OPEN,,4,5,6,200,\r\n");

    sim::SimTemperatureRecord later = record(0, 1.0f);
    // The century counts hundreds of years after 2000: 2000 + 1 * 100 + 11 = 2111.
    later.century = 1;
    later.year = 11;
    const auto decoded = pellum::DecodeTemperatureRecord(sim::EncodeTemperatureRecord(later).data());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->time.year, 2111);

    sim::SimTemperatureRecord bad = record(0, 1.0f);
    // The encoder writes a wrong check word, and the decoder then gives no record at all instead
    // of a doubtful one.
    bad.badCheck = true;
    EXPECT_EQ(rowOf(bad), "none");

    // A comma decimal point goes into the values and the tenths.
    const auto plain = pellum::DecodeTemperatureRecord(sim::EncodeTemperatureRecord(record(1, 0.5f)).data());
    ASSERT_TRUE(plain);
    // With a comma as decimal point 30.7 becomes 30,7 and 0.5 becomes 0,5, which is why the fields
    // are parted by semicolons here.
    EXPECT_EQ(pellum::TemperatureLogRow(*plain, {";", ":", ','}),
              "12/15/26 08:01:30,7;0,5;1,5;2,5;3,5;4,5;5,5;6,5;7,5\r\n");
}

TEST(TemperatureLogRecords, TitlesByModel)
{
    // The lines before the titles are the same for the three models. The mask 0x1C1 passed below
    // has four bits set but gives 3 channels, which is the count of bits in its low byte, 0xC1.
    const std::string head = "Node,7\r\nSN,2142-0001\r\nFirmware,4.2\r\nNum Channels,3\r\n\r\n\r\n";
    const struct
    {
        int model;
        std::string titles;
    } cases[] = {
        {44, "Timestamp,Channel 1,CJC Temp\r\n"},
        {42, "Timestamp,Channel 1,Channel 2,Channel 3,Channel 4,Channel 5,Channel 6,CJC Temp,%RH\r\n"},
        {55, "Timestamp,Channel 1,Channel 2,Channel 3,Channel 4,Channel 5,Channel 6,RH Temp,%RH\r\n"},
    };
    // The mask is the same in each case, so the different titles come from the model number alone.
    for (const auto& c : cases)
        EXPECT_EQ(pellum::TemperatureLogHeader(c.model, 7, "2142-0001", "4.2", 0x1C1, commaFormat()), head + c.titles)
            << c.model;
}

// Adds nothing to DatalogFixture but a name, under which the whole-download tests are grouped.
class TemperatureLogEndToEnd : public DatalogFixture
{
};

TEST_F(TemperatureLogEndToEnd, ALogDownloadsIntoOneFileAndItsRows)
{
    std::setlocale(LC_TIME, "C");
    startWithStation();
    simNode->setEepromWord(50, kAddress);
    simNode->setEepromWord(112, 2142); // Quorin 6CH
    simNode->setEepromWord(114, 77);
    std::vector<sim::SimTemperatureRecord> records;
    // Record i has minute i and values from 20 + i, which the row checks below rely on.
    for (int i = 0; i < 40; ++i)
        records.push_back(record(i, 20.0f + static_cast<float>(i)));
    // A bad record in the middle shows that the reading goes on after it; the rows behind it move
    // up by one.
    records[10].badCheck = true;
    records[20].values[3] = 1000000.0f;
    // The mask 0x7F has seven bits set, which gives the 7 in the file's head and the 127 in the
    // database row.
    sim::LoadTemperatureLog(*simNode, records, 0x7F);

    halvane::PromptReply browse;
    // Picks the first custom button of the success box, which opens the trigger browser on the new
    // download.
    browse.answer = halvane::PromptAnswer::Custom;
    browse.customIndex = 0;
    prompt.expect("Data downloaded successfully!", browse);
    QString browsed;
    // The browser is modal and holds up the download call until it is closed, so a timer has to do
    // the looking and the closing from inside its event loop.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout,
                     [&]
                     {
                         // The timer also fires while other windows are up; those are left alone.
                         QWidget* modal = QApplication::activeModalWidget();
                         if (!modal || modal->objectName() != "CTriggerBrowser")
                             return;
                         // Notes the node the browser has selected. With no selection browsed
                         // stays empty and the check after the download fails.
                         if (auto* tree = modal->findChild<QTreeWidget*>("11127"); tree && tree->currentItem())
                             browsed = tree->currentItem()->text(0);
                         // Closed whether or not an item was found, so that a wrong browser makes
                         // the test fail and not hang.
                         modal->close();
                     });
    // Must run before the download starts, since that call does not return while the browser is
    // open.
    closer.start(10);
    pellum::DownloadTemperatureLog(node.get());
    closer.stop();
    EXPECT_EQ(prompt.pending(), 0u);
    EXPECT_EQ(browsed, "Node 291");
    EXPECT_EQ(prefs.m_suppressActionLog, 0);

    const auto written = files();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].filename().string().substr(0, 8), "Trigger0");
    std::string text;
    halvane::readWholeFile(written[0], text);
    const std::string head = "Node,291\r\nSN," + node->GetSerialText() + "\r\nFirmware," + node->GetFirmwareText() +
                             "\r\nNum Channels,7\r\n\r\n\r\nTimestamp,Channel 1,Channel 2,Channel 3,Channel 4,"
                             "Channel 5,Channel 6,CJC Temp,%RH\r\n";
    // Has to hold before the rows are cut, as they are taken to begin right behind the head.
    ASSERT_EQ(text.substr(0, head.size()), head);
    std::vector<std::string> rows;
    // Cuts the rest of the text at each line end; a last row without one fails the test.
    for (std::size_t at = head.size(); at < text.size();)
    {
        const std::size_t end = text.find("\r\n", at);
        ASSERT_NE(end, std::string::npos);
        rows.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    ASSERT_EQ(rows.size(), 39u); // the record with the wrong check word is left out
    EXPECT_EQ(rows[0], "12/15/26 08:00:30.7,20,21,22,23,24,25,26,27");
    // Record 11, as record 10 was dropped: minute 11 and values from 20 + 11 = 31.
    EXPECT_EQ(rows[10], "12/15/26 08:11:30.7,31,32,33,34,35,36,37,38");
    // Record 20, one place up: its fourth value is the open one, so OPEN stands where 43 would.
    EXPECT_EQ(rows[19], "12/15/26 08:20:30.7,40,41,42,OPEN,44,45,46,47");

    // The table's name is quoted because TRIGGER is a keyword in SQL.
    EXPECT_EQ(halvane::test::SqliteQuery(prefs.m_datalogDatabase,
                                         "SELECT trigger_id, trigger_dl_sequence, clock_frequency, number_of_sweeps, "
                                         "channel_mask, node_address, file_name FROM \"trigger\""),
              "1|1|0|1|127|291|" + written[0].filename().string() + "\n");
    // Two queries in one call: a single node row and a session that counts one trigger.
    EXPECT_EQ(halvane::test::SqliteQuery(prefs.m_datalogDatabase, "SELECT address, model FROM nodes; "
                                                                  "SELECT num_triggers FROM session"),
              "291|Quorin 6CH\n1\n");
}

TEST_F(TemperatureLogEndToEnd, CancelWhileReadingEndsWithoutABox)
{
    startWithStation();
    simNode->setEepromWord(50, kAddress);
    simNode->setEepromWord(112, 2144);
    std::vector<sim::SimTemperatureRecord> records(200, record(1, 1.0f));
    sim::LoadTemperatureLog(*simNode, records, 0x41);
    // The cancel comes when the window shows page 5, while pages are still to be read.
    progress.setScript({.cancelWhenText = "Page: 5 of"});
    pellum::DownloadTemperatureLog(node.get());
    EXPECT_TRUE(prompt.asked().empty());
    // Bounds how far the reading may run on after the cancel; the exact number of requests is left
    // open.
    EXPECT_LT(simNode->pageRequests().size(), 15u);
    EXPECT_EQ(prefs.m_suppressActionLog, 0);
}

// Download Triggers on a temperature node that does not answer: each of its words is tried as page 0 is, three
// times, and the download then ends with its failure, said once in a box and once in the log, not a wait that only
// Cancel ends. The window's script cancels far later, so that a download that waits on fails here and does not hang.
TEST_F(TemperatureLogEndToEnd, ANodeThatDoesNotAnswerEndsTheDownloadWithItsFailure)
{
    startWithStation();
    // The model cannot be read from a silent node, so it has to be known beforehand.
    node->SetModelFromLegacyNumber(2142, 0); // as its last information read left it
    // Checked first, because a node of another kind would not show what this test is about.
    ASSERT_TRUE(IsTemperatureLogger(node->m_modelType));
    simNode->setSilent(true);
    progress.setScript({.cancelAfterPumps = 200});
    prompt.expect("Failed to download triggers.\n\nFailed to communicate with the node.", halvane::PromptAnswer::Ok);
    // Drops the earlier lines, so that the count below covers this command alone.
    LogCapture::instance().clear();
    pellum::NodeCommandDispatch(nullptr, node.get(), 32409, 0, 0, 0, nullptr);
    EXPECT_EQ(prompt.pending(), 0u);
    EXPECT_EQ(prompt.asked().size(), 1u);
    // Counted and not just searched for, since the failure must be logged once although each word
    // is tried several times.
    int failureLines = 0;
    for (const auto& line : LogCapture::instance().lines())
        if (line.text.find("did not answer the download") != std::string::npos)
            ++failureLines;
    EXPECT_EQ(failureLines, 1) << LogCapture::instance().text();
    EXPECT_TRUE(files().empty());
    EXPECT_EQ(prefs.m_suppressActionLog, 0);
    EXPECT_EQ(base->m_comm.m_handle, nullptr) << "the ports are closed";
}

// A one-channel node's log with bytes between its records: the title names its two columns, every row still carries
// eight values, the bytes between records are passed over, and the window says whose download it is.
TEST_F(TemperatureLogEndToEnd, AOneChannelLogWithBytesBetweenItsRecords)
{
    std::setlocale(LC_TIME, "C");
    startWithStation();
    simNode->setEepromWord(50, kAddress);
    simNode->setEepromWord(112, 2144); // Quorin 1CH
    const std::vector<sim::SimTemperatureRecord> records = {record(1, 5.0f), record(2, 6.0f), record(3, 7.0f)};
    // Sets the node up with an ordinary log first; page 2, which holds its records, is then
    // replaced by the page built below.
    sim::LoadTemperatureLog(*simNode, records, 0x41);
    // Three stray bytes go before the first record and two after each one, so no record starts
    // where the one before it ended.
    sim::Bytes page(3, 0x00);
    for (const auto& r : records)
    {
        const sim::Bytes b = sim::EncodeTemperatureRecord(r);
        page.insert(page.end(), b.begin(), b.end());
        page.insert(page.end(), {0x12, 0x00});
    }
    // Fills the page up to its 264 bytes with 0xFF, as the wrapped log below does for its own
    // pages.
    page.resize(264, 0xFF);
    simNode->setDatalogPage(2, page);

    prompt.expect("Data downloaded successfully!", halvane::PromptAnswer::Ok);
    pellum::DownloadTemperatureLog(node.get());
    EXPECT_EQ(prompt.pending(), 0u);
    ASSERT_FALSE(prompt.asked().empty());
    EXPECT_EQ(prompt.asked().back().title, "Download Complete");
    const auto written = files();
    ASSERT_EQ(written.size(), 1u);
    std::string text;
    halvane::readWholeFile(written[0], text);
    // The mask 0x41 has two bits set, so two channels are counted and titled, while the rows keep
    // their eight values.
    EXPECT_EQ(text, "Node,291\r\nSN," + node->GetSerialText() + "\r\nFirmware," + node->GetFirmwareText() +
                        "\r\nNum Channels,2\r\n\r\n\r\nTimestamp,Channel 1,CJC Temp\r\n"
                        "12/15/26 08:01:30.7,5,6,7,8,9,10,11,12\r\n"
                        "12/15/26 08:02:30.7,6,7,8,9,10,11,12,13\r\n"
                        "12/15/26 08:03:30.7,7,8,9,10,11,12,13,14\r\n");
    ASSERT_FALSE(progress.windows().empty());
    const auto& window = *progress.windows().front();
    // The title may be given when the window is made or set later; either will do.
    const bool titled = window.options.title == "Downloading data from node 291" ||
                        std::find(window.titles.begin(), window.titles.end(), "Downloading data from node 291") !=
                            window.titles.end();
    EXPECT_TRUE(titled) << window.options.title;
    ASSERT_FALSE(window.texts.empty());
    // The 35 characters are the two full lines and "Page: "; the page numbers behind them are left
    // open.
    EXPECT_EQ(window.texts.back().substr(0, 35), "Node: 1 of 1\nTrigger: 1 of 1\nPage: ") << window.texts.back();
    EXPECT_NE(window.texts.back().find("Rate:"), std::string::npos);
    EXPECT_NE(window.texts.back().find("Overall Time Remaining:"), std::string::npos);
}

// Each failure that stores no whole download says why in its box, with the ports closed and the log's quiet released.
TEST_F(TemperatureLogEndToEnd, EachFailureThatStoresNoWholeDownloadSaysWhy)
{
    // One failure to bring about: fault sets it up, boxes are the texts expected in their order,
    // and fileStays tells whether a file is left afterwards.
    struct Case
    {
        const char* what;
        std::function<void()> fault;
        std::vector<std::string> boxes;
        bool fileStays;
    } cases[] = {
        {"node row not stored",
         [this]
         {
             // A database trigger that aborts the insert imitates a full disk. Its message fills
             // the first box, and the download's own failure the second.
             halvane::test::SqliteQuery(prefs.m_datalogDatabase,
                                        "CREATE TRIGGER full BEFORE INSERT ON nodes "
                                        "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;");
         },
         {"database or disk is full", "Failed to download triggers.\nDatabase error!"},
         false},
        {"folder in the way",
         [this]
         {
             // The data folder is placed below a plain file, so it cannot be created.
             const fs::path blocker = m_dirs.data() / "blocker";
             std::ofstream(blocker) << "a file, not a folder";
             prefs.m_baseDir = (blocker / "Data").string();
         },
         {"Failed to download triggers.\n\nFailed to create save directory: \n" +
          (m_dirs.data() / "blocker" / "Data").string()},
         false},
        {"file cannot take its name",
         [this] { blockFirstTriggerFile(kAddress); },
         {"Failed to download triggers.\n\nInvalid File: \n" +
          (m_dirs.data() / "Data" / "Downloaded Triggers").string()},
         false},
        // The file is whole, its row is not: no success is said, and the file stays.
        {"trigger row not stored",
         [this]
         {
             // Here the node row goes in and the trigger row is refused, which happens after the
             // file has been written.
             halvane::test::SqliteQuery(prefs.m_datalogDatabase,
                                        "CREATE TRIGGER full BEFORE INSERT ON \"trigger\" "
                                        "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;");
         },
         {"database or disk is full", "Failed to download triggers.\nDatabase error!"},
         true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        startWithStation();
        simNode->setEepromWord(50, kAddress);
        simNode->setEepromWord(112, 2142);
        sim::LoadTemperatureLog(*simNode, {record(1, 5.0f)}, 0x41);
        // Kept before the fault runs, as one of the cases changes it.
        const std::string baseDir = prefs.m_baseDir;
        // Applied once the station and the log are ready, so that it is the download that meets
        // it.
        c.fault();
        // A prompt of its own for each case, so that the boxes asked are counted from zero.
        halvane::test::ScriptedPrompt boxes;
        for (const std::string& box : c.boxes)
            boxes.expect(box, halvane::PromptAnswer::Ok);
        pellum::DownloadTemperatureLog(node.get());
        EXPECT_EQ(boxes.pending(), 0u);
        // Together with nothing pending, this rules out an extra box, such as the one that reports
        // success.
        EXPECT_EQ(boxes.asked().size(), c.boxes.size());
        EXPECT_EQ(base->m_comm.m_handle, nullptr) << "the ports are closed";
        EXPECT_EQ(prefs.m_suppressActionLog, 0);
        // Looked at before the folder is removed at the end of the pass.
        EXPECT_EQ(files().size(), c.fileStays ? 1u : 0u);
        // The cases share one fixture, so the folder setting, the database trigger and the files
        // are all put back; otherwise one fault would reach into the next case.
        prefs.m_baseDir = baseDir;
        // Not every case creates the trigger, hence IF EXISTS.
        halvane::test::SqliteQuery(prefs.m_datalogDatabase, "DROP TRIGGER IF EXISTS full");
        fs::remove_all(m_dirs.data() / "Data" / "Downloaded Triggers");
    }
}

// A log that has wrapped: the whole memory is read, the older records after the page being logged first, then the
// newer ones from the start of the memory, each once.
TEST_F(TemperatureLogEndToEnd, AWrappedLogIsReadOldestFirst)
{
    std::setlocale(LC_TIME, "C");
    startWithStation();
    simNode->setEepromWord(50, kAddress);
    simNode->setEepromWord(112, 2142);
    // The newer records, at the start of the memory; the rows must still come last.
    sim::LoadTemperatureLog(*simNode, {record(40, 1.0f), record(41, 2.0f)}, 0x41);
    // Turns the log just loaded into one that has wrapped, so it has to follow the load.
    simNode->setEepromWord(122, 1);
    const sim::SimTemperatureRecord older[] = {record(10, 3.0f), record(11, 4.0f)};
    // Two pages far apart behind the newer records: minute 10 goes on page 1000 and minute 11 on
    // page 8189, and the reading must pass over what lies between.
    for (std::uint16_t page : {1000, 8189})
    {
        sim::Bytes bytes = sim::EncodeTemperatureRecord(older[page == 1000 ? 0 : 1]);
        bytes.resize(264, 0xFF);
        simNode->setDatalogPage(page, bytes);
    }
    prompt.expect("Data downloaded successfully!", halvane::PromptAnswer::Ok);
    pellum::DownloadTemperatureLog(node.get());
    EXPECT_EQ(prompt.pending(), 0u);
    const auto written = files();
    ASSERT_EQ(written.size(), 1u);
    std::string text;
    halvane::readWholeFile(written[0], text);
    const std::string titles = "Timestamp,Channel 1,Channel 2,Channel 3,Channel 4,Channel 5,Channel 6,CJC Temp,%RH\r\n";
    const std::size_t rows = text.find(titles);
    ASSERT_NE(rows, std::string::npos) << text;
    // The minutes run 10, 11, 40, 41: the older pages first, then the start of the memory, with no
    // record written twice.
    EXPECT_EQ(text.substr(rows + titles.size()), "12/15/26 08:10:30.7,3,4,5,6,7,8,9,10\r\n"
                                                 "12/15/26 08:11:30.7,4,5,6,7,8,9,10,11\r\n"
                                                 "12/15/26 08:40:30.7,1,2,3,4,5,6,7,8\r\n"
                                                 "12/15/26 08:41:30.7,2,3,4,5,6,7,8,9\r\n");
    ASSERT_FALSE(progress.windows().empty());
    EXPECT_EQ(progress.windows().front()->upper, 8192) << "the whole memory and one";
    // Pages 2 to 8189 are 8188 pages, so fewer requests would mean that a part was left out.
    EXPECT_GE(simNode->pageRequests().size(), 8188u);
}
