// The trigger browser and its two searches over a datalog database that a real download from a simulated node
// wrote, and the refusal of any data file a database row names that a download did not write.
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QMenuBar>
#include <optional>
#include <set>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <fstream>
#include <sys/stat.h>

#include "DatalogDownload.h"
#include "DatalogFixture.h"
#include "PellumHost.h"
#include "ScriptedDesktop.h"
#include "ScriptedProgress.h"
#include "ScriptedPrompt.h"
#include "SimDatalog.h"
#include "SqliteTool.h"
#include "ui/MenuCommand.h"
#include "db/ShippedDatabases.h"
#include "prefs/CPreferences.h"
#include "strings/StringTable.h"
#include "triggers/CFindSimilar.h"
#include "triggers/CSearchTriggers.h"
#include "triggers/CTriggerBrowser.h"
#include "triggers/TriggerDatabase.h"
#include "triggers/TriggerFiles.h"

using namespace pellumtest;
namespace fs = std::filesystem;
using halvane::PromptAnswer;

namespace
{
// Builds one simulated trigger whose sweeps can be told apart: each word of sweep s holds 1000 +
// s. For trigger(5, 1, 3, 0b011) the words are {1000, 1000}, {1001, 1001}, {1002, 1002}: three
// sweeps of two channels.
sim::SimTrigger trigger(std::uint8_t id, std::uint16_t index, std::uint16_t sweeps, std::uint8_t mask)
{
    sim::SimTrigger t;
    t.idOrType = id;
    t.index = index;
    t.sweepsField = sweeps;
    t.mask = mask;
    t.rateCode = 4; // 256 Hz
    // A sweep has one word for each set bit of the mask, so its width is the number of active
    // channels and not the highest one: 0b011 gives 2, 0b100 gives 1.
    const int channels = __builtin_popcount(mask);
    // The inner vector needs round brackets: they pick the constructor that takes a count and a
    // value, where braces would make a list of those two numbers.
    for (std::uint16_t s = 0; s < sweeps; ++s)
        t.words.push_back(std::vector<std::uint16_t>(static_cast<std::size_t>(channels), 1000 + s));
    return t;
}

// Makes the parent folders as needed and replaces whatever the file held, so a test can call it
// again on the same path to give an existing file new contents.
void writeFile(const fs::path& path, const std::string& text = "data")
{
    fs::create_directories(path.parent_path());
    // The stream is a temporary that closes at the end of this statement, so the text is in the
    // file before the function returns and the code under test can read it at once.
    std::ofstream(path) << text;
}

// A browser with its three pages, as the program opens it; the pages outlive the browser, as in the program.
struct BrowserWithPages
{
    // Initialize is left to the test, which checks its result; the pages must be registered before
    // that call, since it already selects an item and shows its page.
    explicit BrowserWithPages(int address) : browser(address, nullptr)
    {
        browser.AddPage(&nodePage, 11013, TriggerKind::Node);
        browser.AddPage(&triggerPage, 11010, TriggerKind::Trigger);
        browser.AddPage(&sessionPage, 11011, TriggerKind::Session);
    }
    // The order of these members matters: members are destroyed in reverse order, so the browser,
    // declared last, goes first while its three pages still exist.
    CTriggerBrowserNode nodePage;
    CTriggerBrowserTrigger triggerPage;
    CTriggerBrowserSession sessionPage;
    CTriggerBrowser browser;
};

// Three triggers downloaded from the simulator: ids 5, 7, 9 with 3, 6, 9 sweeps on channels 1-2, 1-2 and 3.
class TriggerBrowserFixture : public DatalogFixture
{
  protected:
    // Joins the three encoded triggers into one stream, loads it into the simulated node and runs
    // the program's own download, so that the rows and files the tests read come from real code.
    // The assertions leave only this function, which is why it returns nothing.
    void download()
    {
        sim::Bytes stream;
        // The order here becomes the download sequence. Tests count on it: files()[0] is the file
        // of id 5, files()[1] that of id 7 and files()[2] that of id 9.
        for (const auto& t : {trigger(5, 1, 3, 0b011), trigger(7, 2, 6, 0b011), trigger(9, 3, 9, 0b100)})
        {
            const sim::Bytes part = sim::EncodeTrigger(t);
            stream.insert(stream.end(), part.begin(), part.end());
        }
        startWithStation();
        simNode->setEepromWord(50, kAddress);
        sim::LoadDatalog(*simNode, stream, 3, 64);
        // The answer has to be scripted before the download starts, because the box is raised and
        // answered inside the call.
        prompt.expect("Data downloaded successfully!", PromptAnswer::Ok);
        pellum::DownloadNodeTriggers(node.get());
        // Nothing left in the script means the success box really appeared; without this check a
        // download that ended silently would pass.
        ASSERT_EQ(prompt.pending(), 0u);
        ASSERT_EQ(files().size(), 3u);
    }

    // Runs one or more statements, separated by semicolons, on the database file the preferences
    // name. Results come back as text with a line for each row, so a count of 1 followed by the id
    // 90 reads "1\n90\n".
    std::string sql(const std::string& query) const
    {
        return halvane::test::SqliteQuery(prefs.m_datalogDatabase, query);
    }

    // An older session of the node, in 2010, with one trigger whose file lies where a download puts it.
    fs::path addOldSession()
    {
        // The folder levels and the file name follow the pattern that CheckTriggerFile asks for. A
        // change to any part would turn the old trigger from one that opens into one that is
        // refused.
        const fs::path file = m_dirs.data() / "Data" / "Downloaded Triggers" / "Com_3" / "Node291" /
                              "12-01-2010 T09_30_00" / "Trigger01_12-01-2010 T09_30_00.csv";
        writeFile(file);
        // The session's key 1 ties it to the node row the download made, so download() has to run
        // first; the trigger's key 90 ties it to this session. The path is stored in two columns,
        // the folder with its closing slash and the bare file name. Rate -60 means one sample in
        // 60 seconds, and mask 13 is 8 + 4 + 1, channels 1, 3 and 4.
        sql("INSERT INTO session (id, \"key\", download_date, tx_base_port, rx_base_port, host, num_triggers) "
            "VALUES (90, 1, '2010-12-01T09:30:00Z', 3, 3, 'localhost', 1);"
            "INSERT INTO \"trigger\" (\"key\", trigger_id, trigger_dl_sequence, file_path, file_name, clock_frequency, "
            "number_of_sweeps, channel_mask, node_address) VALUES (90, 2, 1, '" +
            file.parent_path().string() + "/', '" + file.filename().string() + "', -60, 4, 13, 291)");
        return file;
    }

    // Reads one column in the order the list shows it. It takes the list class that both searches
    // share, and callers that don't care about order sort the result themselves.
    static std::vector<std::string> column(const CTriggerList& list, int c)
    {
        std::vector<std::string> cells;
        for (int row = 0; row < list.RowCount(); ++row)
            cells.push_back(list.CellText(row, c));
        return cells;
    }

    // Takes the place of the desktop: it records what the browser asks to open and returns the
    // result a test sets. Each test gets a new fixture, so the record starts empty.
    halvane::test::RecordingOpener opener;
};

using Strings = std::vector<std::string>;
} // namespace

// Walks the selection from node to session to trigger and checks after each step that the shown
// page and its fields follow. The old session brings in values the simulator's triggers don't
// have, such as a rate slower than one sample per second.
TEST_F(TriggerBrowserFixture, TreeAndPagesOfADownload)
{
    download();
    addOldSession();
    BrowserWithPages shown(kAddress);
    CTriggerBrowser& browser = shown.browser;
    CTriggerBrowserNode& nodePage = shown.nodePage;
    CTriggerBrowserTrigger& triggerPage = shown.triggerPage;
    CTriggerBrowserSession& sessionPage = shown.sessionPage;
    ASSERT_TRUE(browser.Initialize());

    ASSERT_EQ(browser.m_tree->topLevelItemCount(), 1);
    QTreeWidgetItem* nodeItem = browser.m_tree->topLevelItem(0);
    EXPECT_EQ(nodeItem->text(0), "Node 291");
    // The browser was opened for this node's address, so the item comes up expanded and selected
    // with its page shown, before the test selects anything.
    EXPECT_TRUE(nodeItem->isExpanded());
    EXPECT_EQ(browser.m_tree->currentItem(), nodeItem);
    EXPECT_EQ(browser.ShownPage(), &nodePage);
    EXPECT_EQ(nodePage.FieldText(11019), "291");
    EXPECT_EQ(nodePage.FieldText(11012).toStdString(), node->GetSerialText());

    // Sessions by date: the 2010 one first; the download's label is its folder's name.
    ASSERT_EQ(nodeItem->childCount(), 2);
    EXPECT_EQ(nodeItem->child(0)->text(0), "12-01-2010 T09_30_00");
    // The time of the download isn't known beforehand, so the expected label is read from the
    // disk: the parent of a trigger file is the session's folder, and its last part is the label.
    const std::string folder = files()[0].parent_path().filename().string();
    EXPECT_EQ(nodeItem->child(1)->text(0).toStdString(), folder);
    QTreeWidgetItem* session = nodeItem->child(1);
    ASSERT_EQ(session->childCount(), 3);
    EXPECT_EQ(session->child(2)->text(0), "Trigger 3");

    browser.m_tree->setCurrentItem(session);
    EXPECT_EQ(browser.ShownPage(), &sessionPage);
    EXPECT_EQ(sessionPage.FieldText(11129), "3");

    browser.m_tree->setCurrentItem(session->child(2));
    EXPECT_EQ(browser.ShownPage(), &triggerPage);
    // The third trigger was made with id 9 and 9 sweeps, so two of these fields read "9". Its mask
    // 0b100 has only bit 2 set, which is channel 3.
    EXPECT_EQ(triggerPage.FieldText(11128), "9");
    EXPECT_EQ(triggerPage.FieldText(11064), "256 Hz");
    EXPECT_EQ(triggerPage.FieldText(11133), "9");
    EXPECT_EQ(triggerPage.FieldText(11033), "3");
    // The page breaks a long path into lines to make it fit. The breaks are taken out again before
    // the text is compared with the real path.
    EXPECT_EQ(triggerPage.FieldText(11131).remove('\n').toStdString(), files()[2].string());

    // This goes straight from one trigger to another, so the page stays the same and its fields
    // have to be filled anew from the other row.
    browser.m_tree->setCurrentItem(nodeItem->child(0)->child(0));
    EXPECT_EQ(triggerPage.FieldText(11064), "1 sample per 60 sec");
    EXPECT_EQ(triggerPage.FieldText(11033), "1,3,4");

    // Open goes to the desktop with the file a download wrote.
    browser.OnDoubleClick(session->child(0));
    EXPECT_EQ(opener.documents, Strings{files()[0].string()});
    // A folder goes through the same opener as a file, so it shows up as a second entry in the
    // same record.
    browser.RunCommand(CTriggerBrowser::ID_TRIGGER_OPEN_FOLDER);
    EXPECT_EQ(opener.documents.size(), 2u);
    EXPECT_TRUE(prompt.asked().size() == 1u); // the download's box only
}

// A trigger file a cut download left (its last line says how much of the trigger it holds) shows so beside the
// sweeps on the trigger's page; a whole one shows its sweeps alone.
TEST_F(TriggerBrowserFixture, ATriggerCutShortSaysSoOnItsPage)
{
    download();
    const fs::path cut = addOldSession();
    // The database row still says 4 sweeps; the note in brackets comes from the last line of the
    // file itself. Both parts therefore appear in the field: the row's 4, then the file's own
    // words.
    writeFile(cut, "DATA_START\r\nTime,ch1\r\n0,1\r\n1,2\r\nDownload cut short: 2 of 4 sweeps\r\n");
    BrowserWithPages shown(kAddress);
    CTriggerBrowser& browser = shown.browser;
    ASSERT_TRUE(browser.Initialize());
    QTreeWidgetItem* nodeItem = browser.m_tree->topLevelItem(0);
    browser.m_tree->setCurrentItem(nodeItem->child(0)->child(0));
    ASSERT_EQ(browser.ShownPage(), &shown.triggerPage);
    EXPECT_EQ(shown.triggerPage.FieldText(11133).toStdString(), "4 (Download cut short: 2 of 4 sweeps)");
    // Moving on to a whole trigger shows that the note belongs to one file and does not stay on
    // the page when the next trigger is selected.
    browser.m_tree->setCurrentItem(nodeItem->child(1)->child(2));
    EXPECT_EQ(shown.triggerPage.FieldText(11133).toStdString(), "9");
}

// Every trigger's path shows whole at the size the window opened with: a window that widened only when a long path
// was first shown cut it meanwhile.
TEST_F(TriggerBrowserFixture, EachTriggersPathShowsWholeInTheWindowAsItOpened)
{
    download();
    addOldSession();
    BrowserWithPages shown(kAddress);
    CTriggerBrowser& browser = shown.browser;
    ASSERT_TRUE(browser.Initialize());
    browser.show();
    // Showing a window only queues part of its layout work. The events must be handled before the
    // size is taken, or the measured size might not be the one the user sees.
    QApplication::processEvents();
    EXPECT_EQ(browser.ShownPage(), &shown.nodePage);
    // Taken while the node page is up and no path has been shown yet. Every later comparison uses
    // this size, so a window that grew for a long path would fail.
    const QSize opened = browser.size();
    QTreeWidgetItem* nodeItem = browser.m_tree->topLevelItem(0);
    ASSERT_EQ(nodeItem->childCount(), 2);
    // The page gives its labels their field number as object name, so the label behind
    // FieldText(11131) can be found and measured directly.
    const auto* field = shown.triggerPage.findChild<QLabel*>("11131");
    ASSERT_NE(field, nullptr);
    for (int s = 0; s < nodeItem->childCount(); ++s)
        for (int t = 0; t < nodeItem->child(s)->childCount(); ++t)
        {
            // The loops select each trigger of both sessions, four in all, because the paths
            // differ and the window has to have room for the longest of them from the start.
            browser.m_tree->setCurrentItem(nodeItem->child(s)->child(t));
            QApplication::processEvents();
            const QStringList lines = field->text().split('\n');
            SCOPED_TRACE(field->text().toStdString());
            EXPECT_GE(lines.size(), 2) << "a path long enough to need the room";
            EXPECT_EQ(browser.size(), opened);
            // The room inside the label, without its margins. Each line's width in the label's own
            // font must fit into it, and so must the number of lines times the line spacing.
            const QRect shown = field->contentsRect();
            for (const QString& line : lines)
                EXPECT_LE(field->fontMetrics().horizontalAdvance(line), shown.width()) << line.toStdString();
            EXPECT_LE(lines.size() * field->fontMetrics().lineSpacing(), shown.height());
            // A label can be large enough for its text and still reach past the window's edge, so
            // its rectangle is moved into the browser's coordinates and must lie inside the
            // browser.
            EXPECT_TRUE(browser.rect().contains(QRect(field->mapTo(&browser, QPoint(0, 0)), field->size())));
        }
}

// Browser and page hold on to each other, and either may be destroyed first. The test takes both
// orders in turn with objects on the stack, where a second deletion or a stale pointer would do
// real damage.
TEST_F(TriggerBrowserFixture, PagesMayDieBeforeOrAfterTheBrowser)
{
    download();
    {
        // The browser is declared outside the inner block, so the page dies at the end of that
        // block while the browser lives on.
        CTriggerBrowser browser(kAddress, nullptr);
        {
            CTriggerBrowserNode nodePage;
            browser.AddPage(&nodePage, 11013, TriggerKind::Node);
            ASSERT_TRUE(browser.Initialize());
            ASSERT_EQ(browser.ShownPage(), &nodePage);
        }
        // The page was the one being shown when it died, so the browser must have dropped its
        // pointer to it.
        EXPECT_EQ(browser.ShownPage(), nullptr);
        QTreeWidgetItem* nodeItem = browser.m_tree->topLevelItem(0);
        // Going to the session and back selects the node again, the very kind whose page is gone.
        // The browser must then show no page instead of reaching for the dead one.
        browser.m_tree->setCurrentItem(nodeItem->child(0));
        browser.m_tree->setCurrentItem(nodeItem);
        EXPECT_EQ(browser.ShownPage(), nullptr);
    }

    // A trigger page left behind no longer reaches the browser that is gone.
    CTriggerBrowserTrigger triggerPage;
    {
        CTriggerBrowser browser(kAddress, nullptr);
        browser.AddPage(&triggerPage, 11010, TriggerKind::Trigger);
        ASSERT_TRUE(browser.Initialize());
        browser.m_tree->setCurrentItem(browser.m_tree->topLevelItem(0)->child(0)->child(0));
        ASSERT_EQ(browser.ShownPage(), &triggerPage);
    }
    // A Qt parent deletes its children when it is destroyed. This page lives on the stack, so the
    // browser has to let go of it first; otherwise it would be deleted twice.
    EXPECT_EQ(triggerPage.parent(), nullptr);
    // These buttons normally act through the browser. With the browser gone the clicks must do
    // nothing, which the opener's empty record confirms.
    triggerPage.m_openTrigger->click();
    triggerPage.m_openFolder->click();
    EXPECT_TRUE(opener.documents.empty());
}

TEST_F(TriggerBrowserFixture, AnOpenedNodeWithoutRowsLeavesTheTreeCollapsed)
{
    download();
    // 77 is an address with no rows, while the download put node 291 into the tree. The browser
    // still opens and lists that node, but leaves it collapsed and selects nothing.
    CTriggerBrowser browser(77, nullptr);
    ASSERT_TRUE(browser.Initialize());
    EXPECT_FALSE(browser.m_tree->topLevelItem(0)->isExpanded());
    EXPECT_EQ(browser.m_tree->currentItem(), nullptr);
}

// Runs each field and operator against four triggers. Their ids and sweeps are 2 with 4, 5 with 3,
// 7 with 6 and 9 with 9; their channels are 1,3,4 for id 2, 1,2 for ids 5 and 7, and 3 for id 9.
TEST_F(TriggerBrowserFixture, SearchEachOperatorDoesWhatItsNameSays)
{
    download();
    addOldSession();
    CSearchTriggers search(nullptr);
    // The comparisons leave out the bound itself: sweeps greater than 4 gives 7 and 9, but not id
    // 2 with exactly 4. A channel list has to match the whole set, so "1" finds nothing although
    // three triggers use channel 1. Dates compare by day: the old session was made in the morning
    // and is still found by its date alone.
    const struct
    {
        const char* field;
        const char* op;
        const char* text;
        Strings ids; // column "Trigger ID", sorted
    } cases[] = {
        {"Trigger ID", "Equal To", "7", {"7"}},
        {"Trigger ID", "Less Than", "7", {"2", "5"}},
        {"Trigger ID", "Greater Than", "7", {"9"}},
        {"Trigger ID", "Equal To", "", {}},
        {"Node", "Equal To", "291", {"2", "5", "7", "9"}},
        {"Node", "Greater Than", "291", {}},
        {"Sweeps", "Less Than", "6", {"2", "5"}},
        {"Sweeps", "Greater Than", "4", {"7", "9"}},
        {"Channels", "Contains All", "1, 2", {"5", "7"}},
        {"Channels", "Contains All", "1,3,4,", {"2"}},
        {"Channels", "Contains All", "1", {}},
        {"Download Date", "Less Than", "01/01/2011", {"2"}},
        {"Download Date", "Greater Than", "01/01/2011", {"5", "7", "9"}},
        {"Download Date", "Equal To", "12/01/2010", {"2"}},
        {"Download Date", "Equal To", "12/02/2010", {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.field) + " " + c.op + " " + c.text);
        // The field goes first because it decides which operators are on offer; "Contains All"
        // isn't in the list until "Channels" is chosen.
        search.m_field->setCurrentText(c.field);
        search.m_operator->setCurrentText(c.op);
        // A combo box that can't be edited ignores a text it doesn't have. Without this check a
        // misspelt operator would quietly run the search with the previous one.
        ASSERT_EQ(search.m_operator->currentText(), c.op);
        search.m_value->setText(c.text);
        search.OnApply();
        // The ids are compared as text after sorting. All of them have one digit, so text order
        // and number order agree.
        Strings ids = column(search, 0);
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(ids, c.ids);
    }
    // The one box is the download's. The search with an empty value therefore gave an empty list
    // without complaining.
    EXPECT_EQ(prompt.asked().size(), 1u);

    // The list's other columns for one row.
    search.m_field->setCurrentText("Trigger ID");
    // The operator isn't set again: "Equal To" is both what the last case used and the first entry
    // a change of field selects.
    search.m_value->setText("2");
    search.OnApply();
    ASSERT_EQ(search.RowCount(), 1);
    EXPECT_EQ(search.CellText(0, 1), "291");
    EXPECT_FALSE(search.CellText(0, 2).empty());
    EXPECT_EQ(search.CellText(0, 3), "4");
    EXPECT_EQ(search.CellText(0, 4), "1,3,4");
    // Each column is as wide as its widest cell: a date written out in full is not cut. The last column takes
    // what is left of the list.
    const QAbstractItemView* rows = search.m_list;
    for (int c = 0; c < search.m_list->columnCount() - 1; ++c)
        EXPECT_GE(search.m_list->columnWidth(c), rows->sizeHintForColumn(c)) << "column " << c;
}

// Text that can't be read as a value of the chosen field must end in an empty list. For most
// fields a box also says what is expected; a bad channel list is refused without one.
TEST_F(TriggerBrowserFixture, SearchRefusesTextThatIsNoValue)
{
    download();
    CSearchTriggers search(nullptr);
    // The checks are strict: a trailing space or a minus sign already makes a number invalid.
    // Channels run from 1 to 8, so 0 and 9 are refused, and "12" is read as one number, not as
    // channels 1 and 2.
    const struct
    {
        const char* field;
        const char* text;
        const char* box; // empty: refused without a box
    } cases[] = {
        {"Trigger ID", "12a", "Please enter the trigger ID as digits only."},
        {"Node", "-1", "Please enter the node address as digits only."},
        {"Sweeps", "3 ", "Please enter the number of sweeps as digits only."},
        {"Download Date", "yesterday", "Please enter the date in the MM/DD/YYYY format only."},
        {"Channels", "9", ""},
        {"Channels", "0", ""},
        {"Channels", "12", ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        // A full list first, so that the refusal is seen to empty it.
        search.m_field->setCurrentText("Node");
        // After a "Channels" case the change back to "Node" also brings back the comparisons with
        // "Equal To" chosen, so this search finds the three downloaded triggers each time.
        search.m_value->setText("291");
        search.OnApply();
        ASSERT_EQ(search.RowCount(), 3);
        const std::size_t asked = prompt.asked().size();
        // A box is scripted only where one is due. The count taken just before then catches the
        // opposite mistake, a box where there should be none.
        if (*c.box)
            prompt.expect(c.box, PromptAnswer::Ok);
        search.m_field->setCurrentText(c.field);
        search.m_value->setText(c.text);
        search.OnApply();
        EXPECT_EQ(search.RowCount(), 0);
        EXPECT_EQ(prompt.asked().size(), asked + (*c.box ? 1u : 0u));
        EXPECT_EQ(prompt.pending(), 0u);
    }
}

// Compares the downloaded triggers with the first of them, which has id 5, 3 sweeps and channels 1
// and 2. Each property gives a different answer, so a mix-up between them would show.
TEST_F(TriggerBrowserFixture, SimilarTriggersShareExactlyTheChosenProperty)
{
    download();
    std::vector<pellum::STriggerNodeEntry> tree;
    // LoadTriggerTree returns an empty text on success and an error message otherwise, so a
    // failure prints its reason here.
    ASSERT_EQ(pellum::LoadTriggerTree(prefs.m_datalogDatabase, tree), "");
    // With no older session added, the first trigger of the first session is id 5. The search is
    // given its address, so this copy is declared before the search and outlives it.
    const STrigger first = tree.at(0).sessions.at(0).triggers.at(0);
    CFindSimilar similar(&first, nullptr);
    EXPECT_EQ(column(similar, 0), Strings{"5"}); // the reference itself, by trigger id
    const struct
    {
        const char* match;
        Strings ids;
    } cases[] = {{"Node Address", {"5", "7", "9"}}, {"Sweeps", {"5"}}, {"Channels", {"5", "7"}}};
    // Node address matches all three, since they come from one node. Sweeps matches id 5 alone
    // with its 3, and channels adds id 7, which has the same mask 0b011, but not id 9 on channel
    // 3.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.match);
        similar.m_match->setCurrentText(c.match);
        similar.OnApply();
        Strings ids = column(similar, 0);
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(ids, c.ids);
    }
}

TEST_F(TriggerBrowserFixture, DeletingASessionRemovesItsFilesAndRows)
{
    download();
    addOldSession();
    CTriggerBrowser browser(kAddress, nullptr);
    ASSERT_TRUE(browser.Initialize());
    QTreeWidgetItem* nodeItem = browser.m_tree->topLevelItem(0);
    browser.m_tree->setCurrentItem(nodeItem->child(1));
    // The script is given only part of the box's question, enough to tell it from the other
    // deletions' questions.
    prompt.expect("delete all triggers associated with this download session", PromptAnswer::Yes);
    browser.RunCommand(CTriggerBrowser::ID_SESSION_DELETE);
    EXPECT_EQ(files().size(), 1u); // the 2010 one
    EXPECT_EQ(nodeItem->childCount(), 1);
    // Two statements give two lines: one trigger row is left, and the one session left is 90, so
    // the deletion did not touch the other session of the same node.
    EXPECT_EQ(sql("SELECT count(*) FROM \"trigger\"; SELECT id FROM session"), "1\n90\n");

    // A session whose file is already gone: one line for the file, and the rows go.
    fs::remove(files()[0]);
    browser.m_tree->setCurrentItem(nodeItem->child(0));
    prompt.expect("delete all triggers", PromptAnswer::Yes);
    browser.RunCommand(CTriggerBrowser::ID_SESSION_DELETE);
    // The file that couldn't be deleted is reported in the log with its path in quotes, and that
    // doesn't stop the deletion.
    EXPECT_TRUE(LogCapture::instance().contains("Error: \""));
    // If the rows stayed because of the missing file, the session would come back each time the
    // browser opened and could never be removed.
    EXPECT_EQ(sql("SELECT count(*) FROM \"trigger\"; SELECT count(*) FROM session"), "0\n0\n");
}

// Export of a session copies its folder under the session's label; a node's sessions go into a folder of the
// node's label, which a second export into the same place cannot make again; a session without triggers asks for
// no folder; a folder that cannot be copied is logged in the program's words, its reason on the line after.
TEST_F(TriggerBrowserFixture, ExportCopiesSessionFoldersUnderTheirLabels)
{
    download();
    addOldSession();
    // A third session with no trigger rows. It is dated before the other two, and sessions are
    // sorted by date, so the order below is this one, the old one, then the download.
    sql("INSERT INTO session (id, \"key\", download_date, tx_base_port, rx_base_port, host, num_triggers) "
        "VALUES (91, 1, '2009-05-01T08:00:00Z', 3, 3, 'localhost', 0)");
    CTriggerBrowser browser(kAddress, nullptr);
    ASSERT_TRUE(browser.Initialize());
    QTreeWidgetItem* nodeItem = browser.m_tree->topLevelItem(0);
    ASSERT_EQ(nodeItem->childCount(), 3);
    QTreeWidgetItem* empty = nodeItem->child(0);
    QTreeWidgetItem* old = nodeItem->child(1);
    ASSERT_EQ(old->text(0), "12-01-2010 T09_30_00");
    const fs::path target = m_dirs.data() / "export";
    fs::create_directories(target);
    // Stands in for the folder dialog: it returns the answers it was given and keeps each request,
    // so the tests can tell whether a folder was asked for at all.
    halvane::test::ScriptedChooser chooser;
    // Compares whole log lines and not parts of them, so a message with its reason added to the
    // same line would not count as found.
    auto hasLine = [](const std::string& text)
    {
        const auto lines = LogCapture::instance().lines();
        return std::any_of(lines.begin(), lines.end(), [&](const auto& line) { return line.text == text; });
    };

    browser.m_tree->setCurrentItem(empty);
    // No answer has been scripted yet: an empty session must be turned down before the dialog
    // would open.
    browser.RunCommand(CTriggerBrowser::ID_SESSION_EXPORT);
    EXPECT_TRUE(hasLine("Error: Invalid selection or no downloaded sessions to export."));
    EXPECT_TRUE(chooser.requests().empty()) << "no folder asked for";

    browser.m_tree->setCurrentItem(old);
    chooser.answer(target.string());
    browser.RunCommand(CTriggerBrowser::ID_SESSION_EXPORT);
    ASSERT_EQ(chooser.requests().size(), 1u);
    EXPECT_EQ(chooser.requests().back().title, "Directory");
    EXPECT_TRUE(fs::is_regular_file(target / "12-01-2010 T09_30_00" / "Trigger01_12-01-2010 T09_30_00.csv"));

    browser.m_tree->setCurrentItem(nodeItem);
    chooser.answer(target.string());
    browser.RunCommand(CTriggerBrowser::ID_NODE_EXPORT);
    EXPECT_TRUE(fs::is_regular_file(target / "Node 291" / "12-01-2010 T09_30_00" /
                                    "Trigger01_12-01-2010 T09_30_00.csv"));
    // The node has three sessions, but its export folder holds two: the old one and the downloaded
    // one.
    EXPECT_EQ(std::distance(fs::directory_iterator(target / "Node 291"), fs::directory_iterator{}), 2)
        << "the session without triggers is left out";
    chooser.answer(target.string());
    // The first export already made the folder "Node 291" in this place. The second one stops
    // there with an error and doesn't merge its files into the folder.
    browser.RunCommand(CTriggerBrowser::ID_NODE_EXPORT);
    EXPECT_TRUE(hasLine("Error: Failed to create directory " + (target / "Node 291").string() + "/"));

    // The session's folder is gone.
    QTreeWidgetItem* latest = nodeItem->child(2);
    // ObjectOf gives the record behind a tree item. Its filePath is the folder part of the path,
    // so this removes the whole session folder while the rows stay, and the copy then has no
    // source.
    fs::remove_all(browser.ObjectOf(latest->child(0))->trigger->filePath);
    browser.m_tree->setCurrentItem(latest);
    chooser.answer(target.string());
    browser.RunCommand(CTriggerBrowser::ID_SESSION_EXPORT);
    EXPECT_TRUE(
        hasLine("Error: Failed to copy files.  Please check that you have read/write permissions on the files."))
        << LogCapture::instance().text();
}

// Each deletion asks first, with No as the answer Enter gives in the real box; No keeps everything, Yes removes the
// files, the rows and the items (a node with all of its sessions).
TEST_F(TriggerBrowserFixture, DeletionsAskWithNoAsTheDefaultAndRemoveFilesRowsAndItems)
{
    download();
    addOldSession();
    CTriggerBrowser browser(kAddress, nullptr);
    ASSERT_TRUE(browser.Initialize());
    QTreeWidgetItem* nodeItem = browser.m_tree->topLevelItem(0);
    QTreeWidgetItem* session = nodeItem->child(1);
    ASSERT_EQ(session->childCount(), 3);
    browser.m_tree->setCurrentItem(session->child(0));

    // In the real box Enter answers No.
    {
        // Taking the scripted service away lets the program raise its real box. The old service is
        // kept so that it can be put back.
        halvane::IPromptService* scripted = halvane::SetPromptService(nullptr);
        QTimer enter;
        // RunCommand doesn't return while the real box is open, so the key press has to come from
        // inside the box's own event loop. The timer looks every 10 ms for an active message box,
        // then stops itself so that Enter is sent only once.
        QObject::connect(&enter, &QTimer::timeout, &enter,
                         [&enter]
                         {
                             if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                             {
                                 enter.stop();
                                 QTest::keyClick(box, Qt::Key_Return);
                             }
                         });
        enter.start(10);
        browser.RunCommand(CTriggerBrowser::ID_TRIGGER_DELETE);
        // Must be restored before the next expect, or the following questions would wait on the
        // screen for a user.
        halvane::SetPromptService(scripted);
    }
    // Three downloaded files and the old session's one are still there, so Enter did not delete
    // anything.
    EXPECT_EQ(files().size(), 4u);
    EXPECT_EQ(session->childCount(), 3);

    // The real box never reached the script. Counting from here leaves exactly the three scripted
    // questions for the check at the end: one trigger with No, the same one with Yes, then the
    // node.
    const std::size_t before = prompt.asked().size();
    prompt.expect("Are you sure you want to delete this trigger?", PromptAnswer::No);
    browser.RunCommand(CTriggerBrowser::ID_TRIGGER_DELETE);
    EXPECT_EQ(files().size(), 4u);
    EXPECT_EQ(session->childCount(), 3);
    prompt.expect("Are you sure you want to delete this trigger?", PromptAnswer::Yes);
    browser.RunCommand(CTriggerBrowser::ID_TRIGGER_DELETE);
    EXPECT_EQ(files().size(), 3u);
    EXPECT_EQ(session->childCount(), 2);
    // Of the four rows one is gone. The selection was the same for the refused and the accepted
    // deletion, so the only difference is the answer.
    EXPECT_EQ(sql("SELECT count(*) FROM \"trigger\""), "3\n");

    browser.m_tree->setCurrentItem(nodeItem);
    prompt.expect("Are you sure you want to delete the node and all associated triggers?", PromptAnswer::Yes);
    browser.RunCommand(CTriggerBrowser::ID_NODE_DELETE);
    EXPECT_EQ(files().size(), 0u);
    EXPECT_EQ(browser.m_tree->topLevelItemCount(), 0);
    // Deleting a node also removes its own row, not just its sessions and triggers; otherwise it
    // would return as an empty item.
    EXPECT_EQ(sql("SELECT count(*) FROM \"trigger\"; SELECT count(*) FROM session; SELECT count(*) FROM nodes"),
              "0\n0\n0\n");

    ASSERT_EQ(prompt.asked().size(), before + 3) << "the node's sessions go without asking again";
    for (std::size_t i = before; i < prompt.asked().size(); ++i)
    {
        // Each recorded question is checked for its form: a question with Yes and No whose preset
        // answer is No, so that a careless key press deletes nothing.
        const halvane::PromptRequest& asked = prompt.asked()[i];
        EXPECT_EQ(asked.title, "Confirmation");
        EXPECT_EQ(asked.buttons, halvane::PromptButtons::YesNo);
        EXPECT_EQ(asked.icon, halvane::PromptIcon::Question);
        EXPECT_EQ(asked.defaultAnswer, std::optional<PromptAnswer>(PromptAnswer::No)) << asked.text;
    }
}

// What a row may name, whatever the database says.
class TriggerPathTest : public ::testing::Test
{
  protected:
    // Builds the path of a session folder as a download lays it out, inside the temporary
    // directory. It creates nothing; each test makes what it needs.
    fs::path session() const
    {
        return m_dir.path() / "base" / "Downloaded Triggers" / "Com_3" / "Node291" / "12-01-2010 T09_30_00";
    }
    halvane::test::TempDir m_dir;
};

TEST_F(TriggerPathTest, OnlyARegularTriggerFileOfADownloadFolderPasses)
{
    using V = pellum::TriggerPathVerdict;
    const fs::path good = session() / "Trigger01_12-01-2010 T09_30_00.csv";
    // Each file below differs from a good one in a single respect: the name, the place, being a
    // folder, or being a link. A wrong verdict then points to the one check that failed.
    writeFile(good);
    writeFile(session() / "notes.csv");
    writeFile(m_dir.path() / "elsewhere" / "Trigger01.csv", "keep");
    fs::create_directories(session() / "Trigger09.csv");
    fs::create_symlink("/etc/passwd", session() / "Trigger02.csv");
    // A stamp folder that is a link to a folder outside the download tree.
    fs::create_directories(session().parent_path());
    // The name of this link looks like any session folder, and the file behind it has a valid
    // name. Only a look at the folder itself shows that it leads out of the tree.
    fs::create_directory_symlink(m_dir.path() / "elsewhere", session().parent_path() / "12-02-2010 T09_30_00");
    // The whole tree reached through a link.
    fs::create_directory_symlink(m_dir.path() / "base" / "Downloaded Triggers", m_dir.path() / "Downloaded Triggers");

    // The form of the path is judged first: a path with "..", a closing slash, no root or a port
    // folder without a number is refused as not downloaded, even where it would lead to the good
    // file. Only a path of the right form gets as far as the verdicts for links, folders and
    // missing files. A link counts at any level, also above the session folder.
    const struct
    {
        fs::path path;
        V verdict;
    } cases[] = {
        {good, V::Ok},
        {"/etc/passwd", V::NotDownloaded},
        {session() / "notes.csv", V::NotDownloaded},
        {session() / ".." / "12-01-2010 T09_30_00" / "Trigger01_12-01-2010 T09_30_00.csv", V::NotDownloaded},
        {session() / "Trigger01_12-01-2010 T09_30_00.csv" / "", V::NotDownloaded},
        {"Downloaded Triggers/Com_3/Node291/12-01-2010 T09_30_00/Trigger01.csv", V::NotDownloaded},
        {m_dir.path() / "base" / "Downloaded Triggers" / "Com_x" / "Node291" / "12-01-2010 T09_30_00" / "Trigger1.csv",
         V::NotDownloaded},
        {session() / "Trigger02.csv", V::SymbolicLink},
        {session().parent_path() / "12-02-2010 T09_30_00" / "Trigger01.csv", V::SymbolicLink},
        {m_dir.path() / "Downloaded Triggers" / "Com_3" / "Node291" / "12-01-2010 T09_30_00" /
             "Trigger01_12-01-2010 T09_30_00.csv",
         V::SymbolicLink},
        {session() / "Trigger09.csv", V::NotRegular},
        {session() / "Trigger03.csv", V::Missing},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path.string());
        const pellum::TriggerPathCheck check = pellum::CheckTriggerFile(c.path);
        EXPECT_EQ(check.verdict, c.verdict) << check.text;
        // The text holds the reason for a refusal, so it must be empty for an accepted file and
        // filled for each of the other verdicts.
        EXPECT_EQ(check.text.empty(), c.verdict == V::Ok);
    }
    // The rows store folders with a closing slash, so the folder check has to accept one, while
    // the file check above refuses it.
    EXPECT_EQ(pellum::CheckTriggerFolder(session().string() + "/").verdict, V::Ok);
    EXPECT_EQ(pellum::CheckTriggerFolder("/etc/").verdict, V::NotDownloaded);
    EXPECT_EQ(pellum::CheckTriggerFolder(session().parent_path() / "12-02-2010 T09_30_00").verdict, V::SymbolicLink);
}

// Two rows name files a download didn't write, one directly and one through a link. Opening,
// opening the folder, exporting and deleting must each refuse them, since each command reaches the
// path in its own way.
TEST_F(TriggerBrowserFixture, RowsNamingOtherFilesAreRefusedAndThoseFilesKept)
{
    download();
    const fs::path outside = m_dirs.data() / "outside";
    writeFile(outside / "Trigger01.csv", "keep");
    const fs::path linked = m_dirs.data() / "Data" / "Downloaded Triggers" / "Com_3" / "Node291";
    fs::create_directories(linked);
    // The link sits just where a download would put a session folder, so the path in the second
    // row has the right form and is caught only by the check for links.
    fs::create_directory_symlink(outside, linked / "12-01-2010 T09_30_00");
    // Session 80 belongs to the downloaded node through key 1 and is dated before the download,
    // which makes it the node's first child below.
    sql("INSERT INTO session (id, \"key\", download_date) VALUES (80, 1, '2011-01-01T00:00:00Z');"
        "INSERT INTO \"trigger\" (\"key\", trigger_dl_sequence, file_path, file_name, clock_frequency) VALUES "
        "(80, 1, '/etc/', 'passwd', 1), (80, 2, '" +
        (linked / "12-01-2010 T09_30_00").string() + "/', 'Trigger01.csv', 1)");

    CTriggerBrowser browser(kAddress, nullptr);
    ASSERT_TRUE(browser.Initialize());
    QTreeWidgetItem* session = browser.m_tree->topLevelItem(0)->child(0);
    ASSERT_EQ(session->text(0), "01-01-2011 T00_00_00");
    ASSERT_EQ(session->childCount(), 2);

    // The file and its folder are checked separately, so each row has two expected refusals; for
    // the link both give the same reason.
    const struct
    {
        int item;
        const char* refusal;
        const char* folderRefusal;
    } cases[] = {
        {0, "\"/etc/passwd\": it is not a downloaded trigger file", "\"/etc/\": it is not a folder of downloaded"},
        {1, "is a symbolic link", "is a symbolic link"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.refusal);
        browser.m_tree->setCurrentItem(session->child(c.item));
        prompt.expect(c.refusal, PromptAnswer::Ok);
        browser.RunCommand(CTriggerBrowser::ID_TRIGGER_OPEN);
        prompt.expect(c.folderRefusal, PromptAnswer::Ok);
        browser.RunCommand(CTriggerBrowser::ID_TRIGGER_OPEN_FOLDER);
        halvane::test::ScriptedChooser chooser;
        // The dialog has an answer ready, so a missing copy is the work of the path check and not
        // of a cancelled choice.
        chooser.answer((m_dirs.data() / "copy.csv").string());
        prompt.expect(c.refusal, PromptAnswer::Ok);
        browser.RunCommand(CTriggerBrowser::ID_TRIGGER_EXPORT);
        EXPECT_FALSE(fs::exists(m_dirs.data() / "copy.csv"));
        EXPECT_EQ(prompt.pending(), 0u);
    }
    // The refusal comes before the desktop is involved: none of the four attempts to open reached
    // the opener.
    EXPECT_TRUE(opener.documents.empty());

    // Deleting the session deletes its rows and none of the files they name.
    LogCapture::instance().clear();
    browser.m_tree->setCurrentItem(session);
    prompt.expect("delete all triggers", PromptAnswer::Yes);
    browser.RunCommand(CTriggerBrowser::ID_SESSION_DELETE);
    // The rows are deleted and the files they name are left alone. If a refused file kept its row,
    // the user could not get rid of the entry.
    EXPECT_TRUE(fs::exists("/etc/passwd"));
    EXPECT_TRUE(fs::exists(outside / "Trigger01.csv"));
    EXPECT_TRUE(LogCapture::instance().contains("Error: Refused \"/etc/passwd\""));
    EXPECT_TRUE(LogCapture::instance().contains("is a symbolic link"));
    EXPECT_EQ(sql("SELECT count(*) FROM \"trigger\" WHERE \"key\" = 80; SELECT count(*) FROM session WHERE id = 80"),
              "0\n0\n");
    // The download's own three files are still there: deleting session 80 did not reach into the
    // node's other session.
    EXPECT_EQ(files().size(), 3u);
}

TEST(TriggerTexts, RatesChannelsPathsAndChannelLists)
{
    // The sign of the rate carries its unit: positive is samples per second, negative is seconds
    // per sample, and 0 means the rate isn't known.
    EXPECT_EQ(pellum::SampleRateText(256), "256 Hz");
    EXPECT_EQ(pellum::SampleRateText(-60), "1 sample per 60 sec");
    EXPECT_EQ(pellum::SampleRateText(0), "-");
    // 0x0D is 1101 in binary: bits 0, 2 and 3 are set, and bit n stands for channel n + 1, so the
    // text is "1,3,4".
    EXPECT_EQ(pellum::ActiveChannelsText(0x0D), "1,3,4");
    EXPECT_EQ(pellum::ActiveChannelsText(0), "");
    // 0x180 has bits 7 and 8 set. Bit 7 is channel 8; bit 8 lies beyond the last channel and is
    // left out of the text.
    EXPECT_EQ(pellum::ActiveChannelsText(0x180), "8");
    // The break comes after each 40 characters: 95 gives two full lines and a rest of 15, with no
    // break after the last line.
    const std::string path(95, 'p');
    EXPECT_EQ(pellum::BrokenPathText(path),
              std::string(40, 'p') + "\n" + std::string(40, 'p') + "\n" + std::string(15, 'p'));
    // Colons become dashes and commas are dropped, while spaces stay, so the label can serve as a
    // folder name.
    EXPECT_EQ(pellum::ExportFolderName("12-01-2010 T09:30:00, x"), "12-01-2010 T09-30-00 x");
    // An empty list is valid and gives mask 0; std::nullopt means the text is no list at all.
    // Spaces, one closing comma and repeated channels are accepted: " 2 , 4 " gives 0x02 + 0x08 =
    // 0x0A, and "1,1" sets the same bit twice. An empty place before or between commas is refused.
    const struct
    {
        const char* text;
        std::optional<int> mask;
    } lists[] = {{"1, 3", 0x05},      {"1,1", 0x01},        {"", 0},
                 {"8,", 0x80},        {" 2 , 4 ", 0x0A},    {"9", std::nullopt},
                 {"0", std::nullopt}, {",1", std::nullopt}, {"1,,2", std::nullopt},
                 {"a", std::nullopt}};
    for (const auto& l : lists)
        EXPECT_EQ(pellum::ParseChannelList(l.text), l.mask) << l.text;
}

// "Export Trigger": the trigger's file copied whole over whatever the chosen name held; a copy that cannot be made
// says so and leaves the trigger's file.
TEST_F(TriggerBrowserFixture, ExportTriggerCopiesTheFileOverTheChosenOne)
{
    download();
    CTriggerBrowser browser(kAddress, nullptr);
    ASSERT_TRUE(browser.Initialize());
    QTreeWidgetItem* session = browser.m_tree->topLevelItem(0)->child(0);
    ASSERT_EQ(session->childCount(), 3);
    browser.m_tree->setCurrentItem(session->child(1));
    fs::path source;
    // The source is looked up by the start of its name, so the test compares with the second
    // trigger's file whatever order files() has. A search with rfind from position 0 can match
    // only at the start.
    for (const fs::path& f : files())
        if (f.filename().string().rfind("Trigger02_", 0) == 0)
            source = f;
    ASSERT_FALSE(source.empty());
    std::ifstream in(source, std::ios::binary);
    // The extra brackets around the first iterator keep the compiler from reading this line as the
    // declaration of a function.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(bytes.empty());

    const fs::path target = m_dirs.data() / "export" / "second.csv";
    fs::create_directories(target.parent_path());
    // The old contents are twice as long as the trigger's file. A copy that wrote over them
    // without cutting the file first would leave a tail of x's, and the comparison below would
    // fail.
    writeFile(target, std::string(bytes.size() * 2, 'x')); // longer than the trigger: nothing of it may stay
    {
        halvane::test::ScriptedChooser chooser;
        chooser.answer(target.string());
        browser.RunCommand(CTriggerBrowser::ID_TRIGGER_EXPORT);
        ASSERT_EQ(1u, chooser.requests().size());
        // The filter is a row of pairs, a caption and its pattern, with a bar between the parts
        // and two bars at the end.
        EXPECT_EQ("CSV Files (*.csv)|*.csv|Text Files (*.txt)|*.txt|All Files (*.*)|*.*||",
                  chooser.requests().front().filter);
        EXPECT_EQ("csv", chooser.requests().front().defaultExtension);
        EXPECT_EQ("", chooser.requests().front().fileName);
    }
    std::ifstream out(target, std::ios::binary);
    EXPECT_EQ(bytes, std::string((std::istreambuf_iterator<char>(out)), std::istreambuf_iterator<char>()));

    {
        // The chosen file lies in a folder that doesn't exist, so the copy can't create its
        // target.
        halvane::test::ScriptedChooser chooser;
        chooser.answer((m_dirs.data() / "no such folder" / "x.csv").string());
        prompt.expect("", PromptAnswer::Ok);
        browser.RunCommand(CTriggerBrowser::ID_TRIGGER_EXPORT);
        EXPECT_EQ(0u, prompt.pending());
        EXPECT_EQ("Error", prompt.asked().back().title);
    }
    // An export is a copy: neither the good one nor the failed one may move or remove the
    // trigger's file.
    EXPECT_TRUE(fs::exists(source));
    EXPECT_EQ(3u, files().size());
}

namespace
{
// A trigger opened from its item and from its page, and its folder, when the desktop cannot open them: the item's
// open names the failure by its code, the page's and the folder's give the system's words; each box is an error.
TEST_F(TriggerBrowserFixture, OpenFailuresAreShownInTheirOwnWordsAndAnUnknownRateShowsDashes)
{
    download();
    addOldSession();
    // A second trigger in the old session, with rate 0 and a file that doesn't exist. The page has
    // to cope with such a row without opening the file.
    sql("INSERT INTO \"trigger\" (\"key\", trigger_id, trigger_dl_sequence, file_path, file_name, clock_frequency, "
        "number_of_sweeps, channel_mask, node_address) VALUES (90, 4, 2, '/nowhere/', 'x.csv', 0, 5, 1, 291)");
    BrowserWithPages shown(kAddress);
    CTriggerBrowser& browser = shown.browser;
    ASSERT_TRUE(browser.Initialize());
    QTreeWidgetItem* old = browser.m_tree->topLevelItem(0)->child(0);
    ASSERT_EQ(old->childCount(), 2);
    browser.m_tree->setCurrentItem(old->child(1));
    ASSERT_EQ(browser.ShownPage(), &shown.triggerPage);
    // The rate decides for all four fields: with a rate of 0 each shows a dash, although the row
    // does hold an id, a sequence number and a sweep count.
    for (int field : {11128, 11132, 11064, 11133})
        EXPECT_EQ(shown.triggerPage.FieldText(field).toStdString(), "-") << field;

    // From here on the trigger with a real file is used. A path that fails the check is refused
    // before the desktop is asked, so the opener's results would never be seen.
    browser.m_tree->setCurrentItem(old->child(0));
    // The first text of each case is for a double click, the second for the page's button and the
    // folder command. A result for which the double click has no words of its own is shown with
    // its number.
    const struct
    {
        halvane::OpenResult result;
        const char* byCode;
        const char* system;
    } cases[] = {
        {halvane::OpenResult::FileNotFound, "Error: File not found", "The system cannot find the file specified."},
        {halvane::OpenResult::PathNotFound, "Error: Path not found", "The system cannot find the path specified."},
        {halvane::OpenResult::NoApplication, "Error: unknown code 31",
         "No application is associated with the specified file for this operation."},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.byCode);
        // Sets what the opener will report for the next requests, which stands for a desktop that
        // can't open the document.
        opener.documentResult = c.result;
        const std::size_t before = prompt.asked().size();
        prompt.expect(c.byCode, PromptAnswer::Ok);
        browser.OnDoubleClick(old->child(0));
        prompt.expect(c.system, PromptAnswer::Ok);
        shown.triggerPage.m_openTrigger->click();
        prompt.expect(c.system, PromptAnswer::Ok);
        browser.RunCommand(CTriggerBrowser::ID_TRIGGER_OPEN_FOLDER);
        EXPECT_EQ(prompt.pending(), 0u);
        // One box for each of the three ways to open. A second box for the same failure would make
        // the count too high.
        ASSERT_EQ(prompt.asked().size(), before + 3);
        for (std::size_t i = before; i < prompt.asked().size(); ++i)
            EXPECT_EQ(prompt.asked()[i].title, "Error");
    }
}
} // namespace

namespace
{
// A right click on an item selects it and offers that kind's commands; a command chosen there works on that item.
TEST_F(TriggerBrowserFixture, ARightClickSelectsTheItemAndOffersItsKindsCommands)
{
    download();
    BrowserWithPages shown(kAddress);
    CTriggerBrowser& browser = shown.browser;
    ASSERT_TRUE(browser.Initialize());
    browser.show();
    QTreeWidgetItem* nodeItem = browser.m_tree->topLevelItem(0);
    QTreeWidgetItem* session = nodeItem->child(0);
    QTreeWidgetItem* second = session->child(1);
    // Opens the item's menu as a right click does; the menu's entries as "text#id".
    auto menuOf = [&](QTreeWidgetItem* item)
    {
        // Menus from earlier calls may still be open. They are closed first, so the visible one
        // found below is the one this call opened.
        for (QMenu* open : browser.findChildren<QMenu*>())
            if (open->isVisible())
                open->close();
        // The item's rectangle is empty while it lies in a collapsed branch; scrolling to it also
        // expands its parents, so the point sent below lies on the item.
        browser.m_tree->scrollToItem(item);
        // Sends the signal that a right click produces. The menu must open without blocking,
        // because the code below looks at it while it is still up.
        emit browser.m_tree->customContextMenuRequested(browser.m_tree->visualItemRect(item).center());
        QMenu* menu = nullptr;
        // The browser's menu bar has menus too. The context menu is told apart by being visible
        // and having the browser itself as its parent.
        for (QMenu* open : browser.findChildren<QMenu*>())
            if (open->isVisible() && open->parent() == &browser)
                menu = open;
        std::string entries;
        if (menu)
            for (QAction* a : menu->actions())
                entries += (entries.empty() ? "" : "|") + a->text().toStdString() + "#" +
                           std::to_string(halvane::MenuCommandId(a));
        // If no menu opened, the pointer is null and the text is empty, which fails the comparison
        // with the expected entries.
        return std::make_pair(menu, entries);
    };
    const struct
    {
        QTreeWidgetItem* item;
        const char* entries;
    } cases[] = {
        {nodeItem, "Export Triggers#32792|Delete#32778"},
        {session, "Export Triggers#32788|Delete#32776"},
        {second, "Open Trigger#32772|Open Folder#32780|Export Trigger#32791|Find Similar#32783|Delete#32774"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.entries);
        // Clears the selection first; otherwise an item that was already selected would pass the
        // check below without the right click having done anything.
        browser.m_tree->setCurrentItem(nullptr);
        const auto [menu, entries] = menuOf(c.item);
        EXPECT_EQ(entries, c.entries);
        EXPECT_EQ(browser.m_tree->currentItem(), c.item) << "the item is selected";
    }
    // "Open Trigger" from the second trigger's menu opens that trigger's file.
    const auto [menu, entries] = menuOf(second);
    ASSERT_NE(menu, nullptr);
    // The first entry is "Open Trigger", as the cases above show. The file opened must be the
    // second trigger's, which ties the command to the clicked item.
    menu->actions().front()->trigger();
    EXPECT_EQ(opener.documents, Strings{files()[1].string()});
}
} // namespace

// The two searches' own lists as the user meets them: the fields and their operators ("Channels" has "Contains All"
// alone, the others the three comparisons, the first chosen on each change), the similar search's properties, the
// captions, and a search over a database that is not where the preferences say it is, which says where it looked.
TEST_F(TriggerBrowserFixture, TheSearchesOfferTheirFieldsAndSayWhereTheDatabaseWasLookedFor)
{
    download();
    CSearchTriggers search(nullptr);
    EXPECT_EQ("Search Triggers", search.windowTitle().toStdString());
    auto items = [](const QComboBox* box)
    {
        Strings out;
        for (int i = 0; i < box->count(); ++i)
            out.push_back(box->itemText(i).toStdString());
        return out;
    };
    EXPECT_EQ((Strings{"Trigger ID", "Node", "Download Date", "Sweeps", "Channels"}), items(search.m_field));
    EXPECT_EQ("Trigger ID", search.m_field->currentText().toStdString());
    EXPECT_EQ("Equal To", search.m_operator->currentText().toStdString());
    const Strings comparisons{"Equal To", "Less Than", "Greater Than"};
    // "Channels" comes twice, so the operators change in both directions: from the comparisons to
    // "Contains All" and back again.
    for (const char* field : {"Channels", "Sweeps", "Download Date", "Channels", "Node"})
    {
        SCOPED_TRACE(field);
        // Moves to the last operator before the field changes. Index 0 afterwards then shows that
        // the change chose the first entry, and not merely that nobody had touched it.
        search.m_operator->setCurrentIndex(search.m_operator->count() - 1);
        const int at = search.m_field->findText(field);
        search.m_field->setCurrentIndex(at);
        // Qt sends activated only when a user picks an entry, not when code sets the index, so the
        // test sends it as a user's choice would.
        emit search.m_field->activated(at);
        EXPECT_EQ(std::string(field) == "Channels" ? Strings{"Contains All"} : comparisons, items(search.m_operator));
        EXPECT_EQ(0, search.m_operator->currentIndex());
    }

    std::vector<pellum::STriggerNodeEntry> tree;
    ASSERT_EQ(pellum::LoadTriggerTree(prefs.m_datalogDatabase, tree), "");
    const STrigger first = tree.at(0).sessions.at(0).triggers.at(0);
    CFindSimilar similar(&first, nullptr);
    EXPECT_EQ("Find Similar Triggers", similar.windowTitle().toStdString());
    EXPECT_EQ((Strings{"Trigger ID", "Node Address", "Sweeps", "Channels"}), items(similar.m_match));
    EXPECT_EQ(0, similar.m_match->currentIndex());

    // Renaming the file leaves the preferences pointing at a path where nothing is, as when a user
    // has moved the database.
    const std::string moved = prefs.m_datalogDatabase + ".moved";
    fs::rename(prefs.m_datalogDatabase, moved);
    search.m_field->setCurrentIndex(search.m_field->findText("Node"));
    emit search.m_field->activated(search.m_field->currentIndex());
    search.m_value->setText("291");
    prompt.expect("The database could not be found.", PromptAnswer::Ok);
    search.OnApply();
    EXPECT_EQ(0u, prompt.pending());
    ASSERT_FALSE(prompt.asked().empty());
    EXPECT_EQ("Error", prompt.asked().back().title);
    EXPECT_NE(std::string::npos, prompt.asked().back().text.find(prefs.m_datalogDatabase)) << "where it looked";
    EXPECT_NE(std::string::npos, prompt.asked().back().text.find("Edit->Preferences->Datalogging"));
    EXPECT_EQ(0, search.RowCount());
    // SQLite by default creates a database file that isn't there when it is opened. An empty new
    // file here would hide the real problem from the next search, so the search must not leave
    // one.
    EXPECT_TRUE(fs::exists(moved)) << "nothing made in its place";
    EXPECT_FALSE(fs::exists(prefs.m_datalogDatabase));
    // Put back under the name the preferences give, so the fixture ends with the database where it
    // began.
    fs::rename(moved, prefs.m_datalogDatabase);
}

// The browser's caption, its one button, its "Search" menu, and the words on its three pages.
TEST_F(TriggerBrowserFixture, TheBrowsersCaptionMenuButtonAndPageWords)
{
    download();
    BrowserWithPages b(kAddress);
    ASSERT_TRUE(b.browser.Initialize());
    EXPECT_EQ("Trigger Browser", b.browser.windowTitle().toStdString());
    // A multiset keeps duplicates, so a second "OK" would be noticed. The search goes through all
    // child widgets, and the trigger page's two buttons must not turn up while the node page is
    // shown.
    std::multiset<std::string> buttons;
    for (QPushButton* button : b.browser.findChildren<QPushButton*>())
        buttons.insert(button->text().toStdString());
    EXPECT_EQ((std::multiset<std::string>{"OK"}), buttons);

    QAction* search = nullptr;
    // Goes from the menu bar down to the entry by its words, as a user would, so a renamed or
    // moved entry is noticed.
    for (QAction* top : b.browser.m_menuBar->actions())
        if (top->text() == "Search" && top->menu())
            for (QAction* item : top->menu()->actions())
                if (item->text() == "Search Triggers")
                    search = item;
    ASSERT_NE(nullptr, search) << "\"Search\" > \"Search Triggers\"";
    bool searched = false;
    QTimer closer;
    // The entry opens the search as a modal window, and trigger() returns only once that window
    // closes. The timer runs inside the window's event loop, notes that the right window came up
    // and closes it.
    QObject::connect(&closer, &QTimer::timeout,
                     [&]
                     {
                         if (auto* window = dynamic_cast<CSearchTriggers*>(QApplication::activeModalWidget()))
                         {
                             searched = true;
                             window->reject();
                         }
                     });
    closer.start(20);
    search->trigger();
    closer.stop();
    EXPECT_TRUE(searched) << "the entry opens the search";

    const struct
    {
        QWidget* page;
        const char* group;
        Strings labels;
    } pages[] = {
        {&b.nodePage, "Node Information",
         {"Model:", "Serial Number:", "Microcontroller:", "Radio:", "Address:", "Memory Size:"}},
        {&b.sessionPage, "Session Information", {"Download Date:", "Transmit Port:", "Triggers:", "Receive Port:"}},
        {&b.triggerPage, "Trigger Information",
         {"Trigger ID:", "Trigger Sequence:", "Sample Rate:", "Sweeps:", "Active Channels:", "File Path:",
          "Open Trigger", "Open Folder"}},
    };
    for (const auto& p : pages)
    {
        SCOPED_TRACE(p.group);
        // Gathers the words of labels, group boxes and buttons in one set, so the expected list
        // can name any of them without saying what kind of widget shows it. Words that aren't
        // listed don't fail the test.
        std::set<std::string> texts;
        for (QLabel* label : p.page->findChildren<QLabel*>())
            texts.insert(label->text().toStdString());
        for (QGroupBox* box : p.page->findChildren<QGroupBox*>())
            texts.insert(box->title().toStdString());
        for (QPushButton* button : p.page->findChildren<QPushButton*>())
            texts.insert(button->text().toStdString());
        EXPECT_TRUE(texts.count(p.group));
        for (const std::string& label : p.labels)
            EXPECT_TRUE(texts.count(label)) << label;
    }
}

// Database errors in their own words: a database that is not there names where it was looked for, any other
// failure gives the driver's words, both closing the browser; an empty database gives an empty tree and no word; a
// delete statement that fails is said and the rest of the deletion still happens.
TEST_F(TriggerBrowserFixture, DatabaseErrorsAreShownInTheirOwnWords)
{
    const std::string shipped = prefs.m_datalogDatabase;
    {
        // Nothing has been downloaded yet, so the database has its tables but no nodes. That is a
        // normal state: the browser opens with an empty tree and raises no box.
        CTriggerBrowser browser(kAddress, nullptr);
        EXPECT_TRUE(browser.Initialize());
        EXPECT_EQ(0, browser.m_tree->topLevelItemCount());
        EXPECT_TRUE(prompt.asked().empty());
    }
    const std::string missing = (m_dirs.data() / "nowhere" / "datalog.db").string();
    const std::string noDatabase = (m_dirs.data() / "not a database.db").string();
    // The file exists but doesn't begin with the header of an SQLite database, so it fails when it
    // is read and not because it is missing. This leads to the driver's own message.
    writeFile(noDatabase, std::string(4096, 'x'));
    const struct
    {
        const char* name;
        std::string path;
        std::string text;
    } cases[] = {
        {"missing", missing,
         "The database could not be found.  Halvane thinks it's located at\n" + missing +
             ".\nPlease set the database's correct location under Edit->Preferences->Datalogging."},
        {"not a database", noDatabase, "not a database"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Set before the browser is made, so that this browser works with the path of the case.
        prefs.m_datalogDatabase = c.path;
        const std::size_t before = prompt.asked().size();
        // Lets any box through with OK. The box's text, title and icon are then checked from the
        // record, where a mismatch prints the actual text.
        prompt.answerOthersWith(PromptAnswer::Ok);
        CTriggerBrowser browser(kAddress, nullptr);
        EXPECT_FALSE(browser.Initialize());
        ASSERT_EQ(before + 1, prompt.asked().size());
        const auto& box = prompt.asked().back();
        EXPECT_NE(std::string::npos, box.text.find(c.text)) << box.text;
        EXPECT_EQ("Error", box.title);
        EXPECT_EQ(halvane::PromptIcon::Warning, box.icon);
    }
    // Looking for a missing database must not create the folder it was expected in.
    EXPECT_FALSE(fs::exists(m_dirs.data() / "nowhere"));
    // The download below writes its rows into the database the preferences name, so the good path
    // has to be back before it starts.
    prefs.m_datalogDatabase = shipped;

    download();
    // An SQL trigger on the table makes each delete of a trigger row fail with a known message,
    // while sessions and files can still be deleted. This breaks exactly one step of the deletion.
    sql("CREATE TRIGGER keep_rows BEFORE DELETE ON \"trigger\" BEGIN SELECT RAISE(ABORT, 'rows are kept'); END;");
    CTriggerBrowser browser(kAddress, nullptr);
    ASSERT_TRUE(browser.Initialize());
    QTreeWidgetItem* nodeItem = browser.m_tree->topLevelItem(0);
    ASSERT_EQ(1, nodeItem->childCount());
    browser.m_tree->setCurrentItem(nodeItem->child(0));
    const std::size_t before = prompt.asked().size();
    prompt.expect("Are you sure you want to delete all triggers associated with this download session?",
                  PromptAnswer::Yes);
    browser.RunCommand(CTriggerBrowser::ID_SESSION_DELETE);
    // Two boxes: the question, answered with Yes, and then the error from the failed statement.
    ASSERT_EQ(before + 2, prompt.asked().size());
    const auto& box = prompt.asked().back();
    EXPECT_EQ(0u, box.text.find("Database error: ")) << box.text;
    EXPECT_NE(std::string::npos, box.text.find("rows are kept"));
    EXPECT_EQ("Error", box.title);
    EXPECT_EQ(halvane::PromptIcon::Warning, box.icon);
    // The failed statement is one step among several: the files, the tree item and the session's
    // row are gone all the same.
    EXPECT_EQ(0u, files().size()) << "the files still go";
    EXPECT_EQ(0, nodeItem->childCount()) << "and the session item";
    EXPECT_EQ("0\n", sql("SELECT count(*) FROM session"));
}

// A node export without a folder, or with a choice that is no folder of the file system, says so in the log; a
// session export stops without a word.
TEST_F(TriggerBrowserFixture, AnExportWithoutAFolderSaysSoForANode)
{
    download();
    CTriggerBrowser browser(kAddress, nullptr);
    ASSERT_TRUE(browser.Initialize());
    QTreeWidgetItem* nodeItem = browser.m_tree->topLevelItem(0);
    // std::nullopt is a dialog closed without a choice, a string is a choice that was made. The
    // node export has a different log line for each of the two, and the session export has none
    // for either.
    const struct
    {
        QTreeWidgetItem* item;
        int command;
        std::optional<std::string> answer;
        const char* logged; // nullptr: no line
    } cases[] = {
        {nodeItem, CTriggerBrowser::ID_NODE_EXPORT, std::nullopt, "Error: No directory selected."},
        {nodeItem, CTriggerBrowser::ID_NODE_EXPORT, std::string(), "Error: Selected directory is illegitimate."},
        {nodeItem->child(0), CTriggerBrowser::ID_SESSION_EXPORT, std::nullopt, nullptr},
        {nodeItem->child(0), CTriggerBrowser::ID_SESSION_EXPORT, std::string(), nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.command) + (c.answer ? " empty" : " none"));
        browser.m_tree->setCurrentItem(c.item);
        // Cleared for each case, so that an error line from an earlier case can't satisfy this one
        // or spoil the check for silence.
        LogCapture::instance().clear();
        halvane::test::ScriptedChooser chooser;
        chooser.answer(c.answer);
        browser.RunCommand(c.command);
        // The dialog did open once, so the outcome below follows from its answer and not from a
        // refusal before it.
        ASSERT_EQ(1u, chooser.requests().size());
        const auto lines = LogCapture::instance().lines();
        if (c.logged)
        {
            EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const auto& l) { return l.text == c.logged; }));
        }
        else
        {
            // Other log lines are allowed here; what must not appear is a line that begins with
            // "Error:".
            EXPECT_TRUE(std::none_of(lines.begin(), lines.end(),
                                     [](const auto& l) { return l.text.rfind("Error:", 0) == 0; }));
        }
    }
}
