// Streaming through the real serial, base-station and node plug-ins and simulated base stations, one per node as a
// stream fills a base station's line: the worker's sweeps and batches, a node that ends its stream, a user stop, a
// low disk, and a window of three nodes whose picture the test leaves for a person to look at.
#include "TreeFixture.h"

#include <QAction>

#include <QApplication>

#include <QMenu>

#include <QImage>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTimer>
#include <QTest>
#include <fstream>
#include <sstream>

#include "ScriptedDesktop.h"
#include "ScriptedPrompt.h"
#include "SimNode.h"
#include "model/CNode.h"
#include "model/FeatureSet.h"
#include "streaming/CGraph.h"
#include "streaming/CGraphContainer.h"
#include "streaming/StreamCsvFile.h"
#include "streaming/StreamWorker.h"
#include "streaming/StreamingCommands.h"
#include "frame/CControlBarRegistry.h"
#include "frame/CMainFrame.h"
#include "tree/ToolbarStates.h"
#include "tree/CServerPageView.h"
#include "plugin/CommandIds.h"
#include "ui/ChannelColors.h"

using namespace halvane;
using namespace halvane::test;

namespace
{
// What a worker reported, in order.
class Recorder : public StreamEvents
{
  public:
    // Calls can come in on the worker's own thread, so each override takes the mutex before it
    // touches the record. The pairs keep their order of arrival, and the tests index them by
    // position: entry 0 is expected to name plot 1, entry 1 plot 2.
    void plotColor(int plot, const QColor& colour) override
    {
        std::lock_guard lock(m);
        colours.emplace_back(plot, colour);
    }
    void setupGraph() override
    {
        std::lock_guard lock(m);
        // Stays at 0 when a start ends before the graph is prepared. The tests of failed starts
        // read it together with the empty file name to tell that no stream got going.
        ++setups;
    }
    void graphValues(std::unique_ptr<GraphMatrix> values) override
    {
        std::lock_guard lock(m);
        // Copies the matrix, since the unique_ptr frees the original when this call returns. In a
        // batch a column is one sweep: row 0 holds its sweep number and the rows below it the
        // values of the channels, so a node with one channel gives two rows.
        batches.push_back(*values);
    }
    void streamComplete() override
    {
        std::lock_guard lock(m);
        // Tells two kinds of ending apart. A count of 1 is an end that stops the other graphs of
        // the window too; a count of 0 on a finished worker is an end that concerns its own graph
        // alone.
        ++completions;
    }
    void lowDisk(double, double) override
    {
        std::lock_guard lock(m);
        ++lowDisks;
    }
    void failure(const std::string& text) override
    {
        std::lock_guard lock(m);
        failures.push_back(text);
    }
    // Guards the fields below. A test takes it once the worker has finished and then reads them.
    // Holding it while waiting for the worker would block the next callback, and the worker with
    // it, so the wait has to come first.
    std::mutex m;
    std::vector<std::pair<int, QColor>> colours;
    int setups = 0;
    std::vector<GraphMatrix> batches;
    int completions = 0;
    int lowDisks = 0;
    std::vector<std::string> failures;
};

// Fixture for streams over simulated hardware. A call of streamingNode adds a base station with
// one node to the tree and appends its simulated half to simNodes, so index i there is the i-th
// node made since the list was last cleared. Tests change the node through the tree's object and
// check what really reached it through the simulated one.
class Streaming : public NodeTreeEndToEnd
{
  protected:
    void SetUp() override
    {
        NodeTreeEndToEnd::SetUp();
        makePage(false);
    }

    // A node on a base station of its own that streams `channels` channels, ready in the tree.
    CNode* streamingNode(std::uint16_t address, int channels, double rate, std::uint64_t limit,
                         std::vector<sim::StreamWave> waves = {})
    {
        auto d = usbBasestation();
        // No port number is asked for, so several simulated base stations can stand side by side
        // in one test. The number in use is read back from the simulator when the base station is
        // added to the page.
        d.comNumber = std::nullopt;
        sim::Simulator& sim = startSim(d);
        auto node = addSimNode(sim, address, d.channel);
        // Word 12 holds the mask of active channels, which the worker reads back at its start. One
        // bit per channel from the lowest up: 3 channels give (1 << 3) - 1 = 7, 1 channel gives 1,
        // and 16 still fit the word with 0xFFFF.
        node->setEepromWord(12, static_cast<std::uint16_t>((1u << channels) - 1));
        // The limit is the number of sweeps after which the node ends its stream by itself. Tests
        // that pass 0 get a node that goes on until something stops it, so they have to stop it or
        // expect it to keep streaming.
        node->setStream(channels, rate, limit);
        // A list shorter than the channel count leaves the remaining channels on the default wave.
        // That default is what the tests rebuild with StreamWave{}.valueAt to work out the values
        // they expect. Channels are counted from 0 here, while plots and file columns count from
        // 1.
        for (std::size_t c = 0; c < waves.size(); ++c)
            node->setStreamWave(static_cast<int>(c), waves[c]);
        simNodes.push_back(node);
        // The order matters: the base station has to be in the page before it can be found by its
        // port, the node is added under it, and the node is identified last, over the simulated
        // line.
        page->AddBasestation(sim.comNumber());
        CBasestation* base = page->FindBasestationByPort(sim.comNumber());
        // A fatal assertion of the test library returns without a value and cannot stand in a
        // function that returns a pointer. The failure is recorded here instead and null is
        // returned, which is why the callers assert on the result before they use it.
        EXPECT_NE(base, nullptr);
        if (!base)
            return nullptr;
        const TreeItemId item = page->AddNodeToBasestation(base, address);
        CNode* n = page->NodeOf(item);
        EXPECT_NE(n, nullptr);
        if (n)
        {
            // A failed identification marks the test as failed but the node is still returned, so
            // a result that is not null says that the node is in the tree, not that it was
            // identified.
            EXPECT_EQ(0, page->IdentifyNode(n)) << TreeLog::instance().text();
        }
        return n;
    }

    // The main frame with its bars following the tree, as in the program, and active: its shortcuts need that.
    std::unique_ptr<CMainFrame> frameFollowingTheTree()
    {
        auto frame = std::make_unique<CMainFrame>();
        EXPECT_TRUE(frame->Create());
        frame->SetCommandRouter(RouteFrameCommand);
        CControlBarRegistry* bars = &frame->Registry();
        // The frame is the context object of the connection, so Qt drops the connection when the
        // frame is destroyed. Without it the page, which lives longer than the frame, could call
        // the lambda with a pointer to a registry that is gone.
        QObject::connect(page.get(), &CServerPage::toolbarStatesChanged, frame.get(),
                         [bars](const ToolbarStates& states) { bars->Apply(states); });
        // A plain pointer that does not keep the frame alive. The tests that call this set it back
        // to null at their end, before the returned frame is destroyed.
        host->mainWnd = frame.get();
        frame->show();
        frame->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(frame.get())) << "window shortcuts need the active window";
        return frame;
    }

    // The tree as the user sees it, every row shown.
    std::unique_ptr<CServerPageView> shownTree()
    {
        auto tree = std::make_unique<CServerPageView>(page.get());
        tree->resize(300, 400);
        tree->show();
        // Opens only the rows that exist at this moment, so the nodes have to be in the tree
        // before this is called. A row under a closed parent has no place on the screen that a
        // click could hit.
        tree->expandAll();
        return tree;
    }

    // Nodes picked as the user picks them: a click on the first one's row, a Ctrl+click on each other's; the frame
    // is active again afterwards.
    void pick(CServerPageView& tree, const std::vector<CNode*>& nodes)
    {
        // Collects the picked items in click order, and doubles as the mark of the first click:
        // while it is empty the click carries no modifier and replaces the old selection, after
        // that Ctrl adds to it. A fatal failure in here leaves this helper but not the test that
        // called it.
        std::vector<TreeItemId> items;
        for (CNode* node : nodes)
        {
            QTreeWidgetItem* row = tree.ItemOf(node->m_treeItem);
            ASSERT_NE(row, nullptr);
            QTest::mouseClick(tree.viewport(), Qt::LeftButton,
                              items.empty() ? Qt::KeyboardModifiers{} : Qt::KeyboardModifiers{Qt::ControlModifier},
                              tree.LabelRect(row).center());
            items.push_back(node->m_treeItem);
        }
        // Compares order as well as content: the page has to report the nodes in the order they
        // were clicked. The order of the graphs in a window that streams several nodes is checked
        // against it later.
        ASSERT_EQ(page->SelectedItems(), items);
        if (auto* frame = dynamic_cast<CMainFrame*>(host->mainWnd))
        {
            // The tree is a window of its own and may have become the active one through the
            // clicks. The key presses that follow are shortcuts of the frame, which work only
            // while the frame is active.
            frame->activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(frame));
        }
    }

    // Settings a worker starts from, writing below the data folder of the test. The separators are
    // set outright, so the expected rows and headers hold whatever the regional settings of the
    // machine are. The log goes to the tree's log, where the tests look for messages.
    StreamWorkerSettings settings()
    {
        StreamWorkerSettings s;
        s.baseDir = dirs.data().string();
        s.listSeparator = ',';
        s.timeSeparator = ':';
        s.log = [](int level, int kind, const std::string& text) { TreeLog::record(level, kind, text); };
        return s;
    }

    // How far a value the node sends is shifted right before it is kept. A node without
    // full-resolution data loses its lowest bit: 1000 sent is 500 in the file and the graph. A
    // missing feature set counts as no such support and gives 1.
    static int shiftOf(CNode* node)
    {
        FeatureSet* f = node->GetFeatureSet();
        return f && f->SupportsFullResolutionData() ? 0 : 1;
    }

    // Streams `node` as the one graph of `view` until the graph shows `points` sweeps.
    CGraph* streamUntilShown(CGraphContainer& view, CNode* node, std::size_t points)
    {
        // Failures in this helper are recorded without ending the test, as it returns a pointer.
        // Callers that depend on a running stream check HasFailure() straight afterwards, so that
        // they do not go on to stall or silence a line that carries nothing.
        EXPECT_EQ(0, view.CreateGraphs({node}));
        CGraph* graph = view.Graphs()[0];
        view.StartStreams();
        EXPECT_TRUE(graph->IsStreaming()) << TreeLog::instance().text();
        // Plot 1 is the first active channel, and each sweep adds one point to it, so its size is
        // the number of sweeps the graph has taken over. Sweeps arrive in batches, so the count
        // can pass the wanted number by a part of a batch.
        EXPECT_TRUE(pumpUntil([&] { return graph->Graph()->plotData(1).size() >= points; }))
            << TreeLog::instance().text();
        return graph;
    }

    // The rows of a graph's stream file: the lines after the column header.
    static std::vector<std::string> streamRows(CGraph* graph, const std::string& columns)
    {
        return streamRows(std::filesystem::path(graph->StreamFolder()) / graph->StreamFileName(), columns);
    }
    static std::vector<std::string> streamRows(const StreamWorker& worker, const std::string& columns)
    {
        return streamRows(std::filesystem::path(worker.streamFolder()) / worker.streamFileName(), columns);
    }
    // The column header has to match in full, down to the carriage return that fileLines leaves on
    // a line. It names the active channels, so a stream written with the wrong mask finds no
    // header here and yields no rows, which then fails the caller's check of the count.
    static std::vector<std::string> streamRows(const std::filesystem::path& file, const std::string& columns)
    {
        const auto lines = fileLines(file);
        auto header = std::find(lines.begin(), lines.end(), columns + "\r");
        if (header == lines.end())
            return {};
        return {header + 1, lines.end()};
    }

    // The sweep number is the text before the first comma: "14,512" gives 14. Text that does not
    // start with a number makes std::stol throw, which ends the test as failed.
    static long sweepOf(const std::string& row) { return std::stol(row.substr(0, row.find(','))); }

    static std::size_t count(const std::string& text, const std::string& what)
    {
        std::size_t n = 0;
        // The search goes on one character after the last hit, so overlapping hits count too. For
        // the banner lines looked up with it this makes no difference, as they do not overlap
        // themselves.
        for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }

    // The simulated halves of the nodes, in the order they were made. A test that loops over cases
    // either takes the last entry or clears the list first, so that an index means a node of the
    // present case.
    std::vector<std::shared_ptr<sim::SimNode>> simNodes;
};

// Runs the worker without a window and compares three records of the same stream: the batches
// handed to the graph, the rows of the file and the values the simulated wave gives. The node ends
// the stream itself after 120 sweeps.
TEST_F(Streaming, SweepsReachTheFileAndTheGraphInBatchesUntilTheNodeEndsTheStream)
{
    CNode* node = streamingNode(2, 3, 0, 120);
    ASSERT_NE(node, nullptr);
    // 120 sweeps in batches of 50 give 50, 50 and a rest of 20, which the worker has to hand over
    // after the end or the graph would lack the last sweeps.
    node->m_graphSettings.m_cachedSweeps = 50;
    // Declared before the worker so that it outlives it, as the worker reports to it. The lock
    // taken further down is declared after the worker and is therefore released before the worker
    // is destroyed.
    Recorder events;
    StreamWorker worker(node, events, settings());
    ASSERT_TRUE(worker.start());
    ASSERT_TRUE(pumpUntil([&] { return worker.finished(); })) << TreeLog::instance().text();

    std::lock_guard lock(events.m);
    EXPECT_TRUE(events.failures.empty());
    ASSERT_EQ(3u, events.colours.size());
    for (int k = 1; k <= 3; ++k)
    {
        EXPECT_EQ(k, events.colours[k - 1].first);
        EXPECT_EQ(ChannelColor(k), events.colours[k - 1].second);
    }
    EXPECT_EQ(1, events.setups);
    EXPECT_EQ(1, events.completions) << "the node ended the stream: the window stops every graph";
    ASSERT_EQ(3u, events.batches.size());
    EXPECT_EQ(50, events.batches[0].columns());
    EXPECT_EQ(50, events.batches[1].columns());
    EXPECT_EQ(20, events.batches[2].columns()) << "the rest after the end";
    EXPECT_FALSE(worker.streaming());
    EXPECT_FALSE(simNodes[0]->streaming());

    const int shift = shiftOf(node);
    // The first lines of the file are at fixed places: the port at index 0, the base station's
    // serial at 1, the node's address at 2. fileLines splits at the line feed, so the carriage
    // return still shows at the end of a line.
    const auto lines = fileLines(std::filesystem::path(worker.streamFolder()) / worker.streamFileName());
    auto header = std::find(lines.begin(), lines.end(), "Sweeps,Channel 1,Channel 2,Channel 3\r");
    ASSERT_NE(header, lines.end()) << worker.streamFileName();
    EXPECT_EQ("Base Serial, " + BaseSerialText(node->m_pBasestation), lines[1]) << "a bare line feed ends it";
    EXPECT_EQ("Node, 2\r", lines[2]);
    EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), "Actual Active Channels, 7\r"))
        << "the mask of channels 1 to 3, not their count";
    for (std::size_t i = 0; i < lines.size(); ++i)
    {
        if (i != 1)
        {
            EXPECT_EQ('\r', lines[i].back()) << "every other line ends in CR LF: " << lines[i];
        }
    }
    ASSERT_EQ(120, lines.end() - header - 1);
    // Runs on across the batches and is not reset at a new one. Column 0 of the second batch is
    // therefore sweep 50, and the same number picks the row of the file and the point of the wave
    // to compare with.
    long sweep = 0;
    for (const GraphMatrix& b : events.batches)
        for (int c = 0; c < b.columns(); ++c, ++sweep)
        {
            EXPECT_EQ(double(sweep), b.at(0, c));
            std::string row = std::to_string(sweep);
            for (int k = 0; k < 3; ++k)
            {
                // The wave is worked out for the channel counted from 0 and shifted as the worker
                // shifts it, then compared twice: as a number in row k + 1 of the batch, and as
                // text in the row built up for the file.
                const int expected = sim::StreamWave{}.valueAt(k, sweep) >> shift;
                EXPECT_EQ(double(expected), b.at(k + 1, c)) << "sweep " << sweep << " channel " << k + 1;
                row += "," + std::to_string(expected);
            }
            EXPECT_EQ(row + "\r", *(header + 1 + sweep));
        }
}

// A node slow to answer at the start: pings (each tried twice), then the mask read, share one count of failures;
// the stream gives up quietly when it passes 5 in the ping stage or 20 in the mask stage.
TEST_F(Streaming, TheStartGivesUpQuietlyAfterItsCountsOfFailedPingsAndMaskReads)
{
    struct Case
    {
        // Counts single commands, and a ping uses two. With 11 unanswered, five pings fail and the
        // sixth gets through at its second try: 5 failures do not pass the limit of 5. With 12 the
        // sixth fails as well, and 6 does.
        int unansweredPings;
        // Counts single reads, added to the failed pings. {6, 17} makes 3 + 17 = 20 failures,
        // which is still within the limit, so the 18th read is answered and the stream starts. {6,
        // 18} makes 21 and gives up.
        int unansweredMaskReads;
        bool starts;
    } cases[] = {
        {11, 0, true},                                 // the sixth ping answers at its second try
        {12, 0, false},                                // six pings unanswered
        {0, 20, true},  {0, 21, false}, {6, 17, true}, // three failed pings leave the mask 18 reads
        {6, 18, false},
    };
    std::uint16_t address = 20;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.unansweredPings << " pings, " << c.unansweredMaskReads << " mask reads");
        CNode* node = streamingNode(address++, 2, 0, 30);
        ASSERT_NE(node, nullptr);
        auto simNode = simNodes.back();
        // Replaces the mask 3 that streamingNode wrote, after the node has been identified. The
        // header with channels 1 and 3 can then come only from the worker's own read at the start,
        // not from anything kept from before.
        simNode->setEepromWord(12, 0x0005); // channels 1 and 3
        // The silences are set up after the node was added and identified, so that none of them is
        // used up by that traffic and the worker meets exactly the numbers of the case.
        simNode->leaveCommandsUnanswered(0x0002, c.unansweredPings);
        simNode->leaveReadsUnanswered(12, c.unansweredMaskReads);
        const auto maskReads = [&] { return std::ranges::count(simNode->eepromReads(), std::uint16_t(12)); };
        // Adding and identifying the node may read the same word, so only the difference to this
        // count belongs to the worker.
        const auto readsBefore = maskReads();
        Recorder events;
        StreamWorker worker(node, events, settings());
        ASSERT_TRUE(worker.start());
        ASSERT_TRUE(pumpUntil([&] { return worker.finished(); }, std::chrono::seconds(60)))
            << TreeLog::instance().text();
        std::lock_guard lock(events.m);
        EXPECT_TRUE(events.failures.empty());
        if (c.starts)
        {
            EXPECT_EQ(c.unansweredMaskReads + 1, maskReads() - readsBefore);
            EXPECT_EQ(0x0005, worker.channelMask()) << "the mask the node holds";
            EXPECT_EQ(1, events.completions) << TreeLog::instance().text();
            EXPECT_EQ(2u, events.colours.size());
            EXPECT_EQ(30u, streamRows(worker, "Sweeps,Channel 1,Channel 3").size());
        }
        else
        {
            // The number of reads until the shared count passes 20: with no failed ping that is 21
            // reads, with 6 unanswered commands, which are 3 failed pings, 21 - 3 = 18. From 12
            // unanswered commands on the start ends in the ping stage and the mask is not read at
            // all.
            EXPECT_EQ(c.unansweredPings >= 12 ? 0 : 21 - c.unansweredPings / 2, maskReads() - readsBefore);
            EXPECT_EQ(0, events.completions) << "a stage that fails ends its graph alone";
            EXPECT_EQ(0, events.setups);
            EXPECT_TRUE(worker.streamFileName().empty());
            EXPECT_EQ(0u, simNode->counters().sweepsSent) << "the node was never started";
        }
        EXPECT_FALSE(worker.streaming());
    }
}

// A base station that does not answer when the stream starts: the graph ends alone, its node never started.
TEST_F(Streaming, ABaseStationSilentAtTheStartEndsTheStreamQuietly)
{
    CNode* node = streamingNode(32, 1, 100, 0);
    ASSERT_NE(node, nullptr);
    // Silent from before the start, so the worker gets no answer at any of its stages. The wait
    // below is longer than this silence, so a worker that ends only when the line comes back would
    // still be seen to finish.
    sims.back()->stopAnsweringFor(std::chrono::seconds(30));
    Recorder events;
    StreamWorker worker(node, events, settings());
    ASSERT_TRUE(worker.start());
    ASSERT_TRUE(pumpUntil([&] { return worker.finished(); }, std::chrono::seconds(40))) << TreeLog::instance().text();
    std::lock_guard lock(events.m);
    EXPECT_EQ(0, events.completions) << "the window's other graphs go on";
    EXPECT_EQ(0, events.setups);
    EXPECT_TRUE(worker.streamFileName().empty());
    EXPECT_EQ(0u, simNodes.back()->counters().sweepsSent);
}

// A stop while the start still pings or reads the mask: the node is then not streamed into a file.
TEST_F(Streaming, AStopDuringTheStartStagesEndsTheStreamBeforeItsFile)
{
    {
        CNode* node = streamingNode(30, 1, 100, 0);
        ASSERT_NE(node, nullptr);
        auto simNode = simNodes.back();
        // Six unanswered commands are three failed pings. They hold the worker in the ping stage
        // long enough for the stop to arrive there, and are too few to make it give up by itself,
        // so the end that follows is the work of the stop.
        simNode->leaveCommandsUnanswered(0x0002, 6);
        const auto readsBefore = simNode->eepromReads().size();
        Recorder events;
        StreamWorker worker(node, events, settings());
        ASSERT_TRUE(worker.start());
        worker.requestStop();
        ASSERT_TRUE(pumpUntil([&] { return worker.finished(); }, std::chrono::seconds(30)));
        std::lock_guard lock(events.m);
        EXPECT_EQ(0, events.completions);
        EXPECT_EQ(0, events.setups);
        EXPECT_TRUE(worker.streamFileName().empty());
        // One copy of the list, so that both iterators come from the same vector. The reads made
        // before the worker started are skipped by their number.
        const auto reads = simNode->eepromReads();
        EXPECT_EQ(0, std::count(reads.begin() + long(readsBefore), reads.end(), std::uint16_t(12)))
            << "no mask read after a stop in the ping stage";
        EXPECT_EQ(0u, simNode->counters().sweepsSent);
    }
    {
        CNode* node = streamingNode(31, 1, 100, 0);
        ASSERT_NE(node, nullptr);
        auto simNode = simNodes.back();
        simNode->leaveReadsUnanswered(12, 6);
        const auto maskReads = [&] { return std::ranges::count(simNode->eepromReads(), std::uint16_t(12)); };
        const auto readsBefore = maskReads();
        Recorder events;
        StreamWorker worker(node, events, settings());
        ASSERT_TRUE(worker.start());
        // Waits until the worker has sent its first mask read, so the stop falls in the mask stage
        // and not in the ping stage tested above. The six silent reads keep it there, and would
        // not be enough to end the start without the stop.
        ASSERT_TRUE(pumpUntil([&] { return maskReads() > readsBefore; }));
        worker.requestStop();
        ASSERT_TRUE(pumpUntil([&] { return worker.finished(); }, std::chrono::seconds(30)));
        std::lock_guard lock(events.m);
        EXPECT_EQ(0, events.completions);
        EXPECT_EQ(0, events.setups);
        EXPECT_TRUE(worker.streamFileName().empty()) << "no file for a stream stopped before it";
    }
}

// Batches of "Cached Data Points" sweeps: a stream of exactly one batch posts it alone, one sweep more posts a batch
// of one column after it.
TEST_F(Streaming, AStreamOfOneFullBatchPostsNoPartialOne)
{
    struct Case
    {
        // The three cases lie around a batch size of 25. Exactly 25 must not be followed by an
        // empty batch, 26 leaves a rest of one column, and 24 never fills a batch and comes whole
        // at the end.
        std::uint64_t sweeps;
        std::vector<int> columns;
    } cases[] = {{25, {25}}, {26, {25, 1}}, {24, {24}}};
    std::uint16_t address = 40;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.sweeps);
        CNode* node = streamingNode(address++, 1, 0, c.sweeps);
        ASSERT_NE(node, nullptr);
        node->m_graphSettings.m_cachedSweeps = 25;
        Recorder events;
        StreamWorker worker(node, events, settings());
        ASSERT_TRUE(worker.start());
        ASSERT_TRUE(pumpUntil([&] { return worker.finished(); })) << TreeLog::instance().text();
        std::lock_guard lock(events.m);
        std::vector<int> columns;
        for (const GraphMatrix& b : events.batches)
        {
            columns.push_back(b.columns());
            // One row for the sweep numbers and one for the single channel.
            EXPECT_EQ(2, b.rows());
        }
        EXPECT_EQ(c.columns, columns);
        EXPECT_EQ(c.sweeps, streamRows(worker, "Sweeps,Channel 1").size());
    }
}

// Noise between two sweeps that holds no sweep: each 100 bytes of it is a read that found none, and each such read
// still takes a sweep number, so the file and the X axis show the gap.
TEST_F(Streaming, ReadsThatFindNoSweepLeaveAGapInTheSweepNumbers)
{
    CNode* node = streamingNode(6, 1, 0, 20);
    ASSERT_NE(node, nullptr);
    // 300 bytes of noise after sweep 10 are three reads of 100 bytes that find nothing. They take
    // the numbers 11, 12 and 13, so the node's next sweep is written as 14.
    simNodes.back()->addStreamNoise(10, 300);
    node->m_graphSettings.m_cachedSweeps = 50;
    Recorder events;
    StreamWorker worker(node, events, settings());
    ASSERT_TRUE(worker.start());
    ASSERT_TRUE(pumpUntil([&] { return worker.finished(); })) << TreeLog::instance().text();
    const int shift = shiftOf(node);
    std::vector<long> expected;
    // The node sends 20 sweeps: 0 to 10 are eleven of them, and 14 to 22 the other nine.
    for (long s = 0; s <= 10; ++s)
        expected.push_back(s);
    for (long s = 14; s <= 22; ++s)
        expected.push_back(s);
    const auto rows = streamRows(worker, "Sweeps,Channel 1");
    std::vector<long> numbers;
    for (std::size_t i = 0; i < rows.size(); ++i)
    {
        numbers.push_back(sweepOf(rows[i]));
        // The value follows the node's own count and not the number in the file: row 11 carries
        // the number 14 but holds the wave's value of sweep 11. This shows that the noise cost
        // numbers but no data.
        const int value = sim::StreamWave{}.valueAt(0, long(i)) >> shift;
        EXPECT_EQ(rows[i], std::to_string(numbers.back()) + "," + std::to_string(value) + "\r")
            << "the node's sweep " << i << " whole under its number";
    }
    EXPECT_EQ(expected, numbers);
    std::lock_guard lock(events.m);
    // All 20 sweeps fit into one batch of 50. The gap takes no column in it; it shows only in row
    // 0, where 10 is followed by 14.
    ASSERT_EQ(1u, events.batches.size());
    ASSERT_EQ(20, events.batches[0].columns());
    for (int c = 0; c < 20; ++c)
        EXPECT_EQ(double(expected[std::size_t(c)]), events.batches[0].at(0, c));
    EXPECT_EQ(1, events.completions);
}

// The base station cannot be moved to the node's channel: the stream ends as a completed one, which stops the
// window's other graphs.
TEST_F(Streaming, AFailedFrequencyCheckEndsTheStreamAsCompleted)
{
    CNode* node = streamingNode(7, 1, 100, 0);
    ASSERT_NE(node, nullptr);
    sim::Simulator& sim = *sims.back();
    // Puts the node on another channel than its base station, so that the start has to move the
    // base station first. The refusal set up on the next line holds for every such write, which
    // means that a second try does not help either.
    node->m_radioChannel = static_cast<std::uint16_t>(node->m_pBasestation->m_radioChannel + 3);
    sim.faults().refuseNext(sim::Match::write(90), sim::Faults::kAlways);
    Recorder events;
    StreamWorker worker(node, events, settings());
    ASSERT_TRUE(worker.start());
    ASSERT_TRUE(pumpUntil([&] { return worker.finished(); })) << TreeLog::instance().text();
    std::lock_guard lock(events.m);
    // Unlike the failures of the ping and mask stages, which report no completion, this one
    // reports one, although no sweep was sent and no file was made.
    EXPECT_EQ(1, events.completions) << TreeLog::instance().text();
    EXPECT_EQ(0, events.setups);
    EXPECT_TRUE(worker.streamFileName().empty());
    EXPECT_EQ(0u, simNodes.back()->counters().sweepsSent);
    EXPECT_NE(std::string::npos, TreeLog::instance().text().find("Frequency change failed.  Please manually change "
                                                                 "to the node's frequency to continue communications"))
        << TreeLog::instance().text();
}

// Stops a running stream from the window and checks both ends of it: the node gets its stop, and
// the sweeps read up to then are in the file and in the graph in equal number.
TEST_F(Streaming, AUserStopKeepsEveryRowAndStopsTheNodeAfterTheWorker)
{
    CNode* node = streamingNode(3, 2, 200, 0);
    ASSERT_NE(node, nullptr);
    // With batches of 20 the 60 points waited for below are three full ones. The stop can fall
    // anywhere in the fourth, and the part collected by then has to be handed over like the rest.
    node->m_graphSettings.m_cachedSweeps = 20;
    // The container tells its frame about changes through three callbacks. There is no frame in
    // this test, so they do nothing; they still have to be callable.
    StreamingFrameControls frame{[](bool) {}, [](bool) {}, [](bool) {}};
    CGraphContainer view(nullptr, frame, [this] { return settings(); });
    ASSERT_EQ(0, view.CreateGraphs({node}));
    view.StartStreams();
    CGraph* graph = view.Graphs()[0];
    ASSERT_TRUE(graph->IsStreaming()) << TreeLog::instance().text();
    ASSERT_TRUE(pumpUntil([&] { return graph->Graph()->plotData(1).size() >= 60; })) << TreeLog::instance().text();
    EXPECT_EQ(-1, view.CreateGraphs({node})) << "a window that streams keeps its graphs";

    view.StopStreams(true, false);
    EXPECT_FALSE(graph->IsStreaming());
    EXPECT_TRUE(pumpUntil([&] { return !simNodes[0]->streaming(); })) << "the stop command reached the node\n"
                                                                      << TreeLog::instance().text();
    const auto lines = fileLines(std::filesystem::path(graph->StreamFolder()) / graph->StreamFileName());
    auto header = std::find(lines.begin(), lines.end(), "Sweeps,Channel 1,Channel 2\r");
    ASSERT_NE(header, lines.end());
    const std::size_t rows = static_cast<std::size_t>(lines.end() - header - 1);
    EXPECT_EQ(graph->Graph()->plotData(1).size(), rows) << "the last partial batch reached the graph too";
    EXPECT_GE(rows, 60u);
}

// The node leaves the tree while its graph streams: the graph cannot start again, but its menu still stops it.
TEST_F(Streaming, AGraphWhoseNodeLeftTheTreeWhileStreamingIsStillStoppedFromItsMenu)
{
    CNode* node = streamingNode(3, 2, 200, 0);
    ASSERT_NE(node, nullptr);
    StreamingFrameControls frame{[](bool) {}, [](bool) {}, [](bool) {}};
    CGraphContainer view(nullptr, frame, [this] { return settings(); });
    CGraph* graph = streamUntilShown(view, node, 20);
    // Does what the removal from the tree does to the graph, while the node object itself stays
    // valid. It bars a new start but must not take away the stop of the stream that is running.
    graph->ForbidStart();
    QMenu menu;
    ASSERT_TRUE(graph->BuildContextMenu(menu));
    ASSERT_FALSE(menu.actions().empty());
    QAction* stop = menu.actions().front();
    EXPECT_EQ(stop->text(), "Stop Streaming");
    EXPECT_FALSE(menu.actions().at(1)->isEnabled()) << "Save Stream, greyed while it streams";
    stop->trigger();
    EXPECT_TRUE(pumpUntil([&] { return !graph->IsStreaming(); })) << TreeLog::instance().text();
    EXPECT_TRUE(pumpUntil([&] { return !simNodes[0]->streaming(); })) << TreeLog::instance().text();
    // A second menu is built because the entries follow the state of the graph at the moment of
    // building: a running stream puts its stop first, a stopped one that may not start again
    // begins with the save.
    QMenu after;
    ASSERT_TRUE(graph->BuildContextMenu(after));
    EXPECT_EQ(after.actions().front()->text(), "Save Stream") << "no Start Stream for a node that left the tree";
}

// Gives the worker a disk with less space than the limit and follows the result through the
// window: one message, all its streams stopped, the node stopped, and no further question about
// the disk when the same window starts again.
TEST_F(Streaming, ALowDiskIsToldOnceAndStopsTheWindowsStreams)
{
    CNode* node = streamingNode(5, 1, 0, 0);
    ASSERT_NE(node, nullptr);
    // Atomic because the query can run on the worker's thread while the count is read here. It is
    // declared before the container, so it is still there for as long as a worker of that
    // container may call the query.
    std::atomic<int> queries{0};
    const auto lowDisk = [&]
    {
        StreamWorkerSettings s = settings();
        s.minDiskSpaceGb = 2.0f;
        s.freeBytes = [&](const std::string&) -> std::optional<std::uint64_t>
        {
            ++queries;
            // 2 to the power of 30 bytes is the 1.00 GB of the message, below the limit of 2.0 set
            // above, so the first query already finds too little space.
            return std::uint64_t(1) << 30;
        };
        return s;
    };
    StreamingFrameControls frame{[](bool) {}, [](bool) {}, [](bool) {}};
    CGraphContainer view(nullptr, frame, lowDisk);
    ASSERT_EQ(0, view.CreateGraphs({node}));
    // The answer has to be in place before the streams start, as the message may come up with the
    // very first query.
    prompt.expect("There is not enough disk space to continue saving data.", PromptAnswer::Ok);
    view.StartStreams();
    ASSERT_TRUE(pumpUntil([&] { return !view.HasStreamingGraph(); })) << TreeLog::instance().text();
    ASSERT_EQ(1u, prompt.asked().size());
    EXPECT_EQ("Low Disk Space", prompt.asked()[0].title);
    EXPECT_NE(std::string::npos, prompt.asked()[0].text.find("is currently 2.00 GB."));
    EXPECT_NE(std::string::npos, prompt.asked()[0].text.find("remaining disk space is 1.00 GB."));
    EXPECT_FALSE(simNodes[0]->streaming()) << "a low disk stops the node too" << TreeLog::instance().text();
    EXPECT_TRUE(view.Graphs()[0]->LowDiskGiven());

    // The same window streams again without asking the disk.
    const int before = queries;
    view.StartStreams();
    ASSERT_TRUE(view.HasStreamingGraph());
    ASSERT_TRUE(pumpUntil([&] { return view.Graphs()[0]->Graph()->plotData(1).size() >= 600; }));
    view.StopStreams(true, false);
    EXPECT_EQ(before, queries);
    EXPECT_EQ(1u, prompt.asked().size());
}

// A data folder in which the stream's folder cannot be made: the stream does not run silently into nothing, the box
// and the log say that nothing is saved and why.
TEST_F(Streaming, AStreamThatCannotBeSavedSaysSoAndWhy)
{
    CNode* node = streamingNode(5, 1, 0, 0);
    ASSERT_NE(node, nullptr);
    const auto nowhere = [&]
    {
        StreamWorkerSettings s = settings();
        // No folder can be made below /proc, whatever rights the test runs with, so the failure
        // does not depend on the machine. The message quotes the reason the system gives.
        s.baseDir = "/proc/nonexistent/x";
        return s;
    };
    StreamingFrameControls frame{[](bool) {}, [](bool) {}, [](bool) {}};
    CGraphContainer view(nullptr, frame, nowhere);
    ASSERT_EQ(0, view.CreateGraphs({node}));
    prompt.expect("The stream of node 5 is not saved: the folder /proc/nonexistent/x/Streaming cannot be made (No "
                  "such file or directory)",
                  PromptAnswer::Ok);
    view.StartStreams();
    // Waits for both: the message answered and the graph stopped. Either may come first, and the
    // log is read only after the two.
    ASSERT_TRUE(pumpUntil([&] { return prompt.pending() == 0 && !view.HasStreamingGraph(); }))
        << TreeLog::instance().text();
    EXPECT_NE(TreeLog::instance().text().find("The stream of node 5 is not saved"), std::string::npos)
        << TreeLog::instance().text();
    // The stop reaches the node over the wire after the graph has stopped.
    EXPECT_TRUE(pumpUntil([&] { return !simNodes[0]->streaming(); })) << TreeLog::instance().text();
}

// Runs four seconds of the fastest stream through the whole window and checks two things at once:
// that all sweeps reach the file and the graph, and that the thread of the user interface keeps
// serving its events meanwhile.
TEST_F(Streaming, TheFastestStreamLosesNoSweepAndLeavesTheWindowResponsive)
{
    // One active channel streams the most sweeps a second a node reaches.
    constexpr int kRate = 736;
    // 736 x 4 = 2944 sweeps, after which the node ends the stream itself. The file can then be
    // checked for an exact number of rows.
    constexpr int kSweeps = kRate * 4;
    CNode* node = streamingNode(6, 1, kRate, kSweeps);
    ASSERT_NE(node, nullptr);
    StreamingFrameControls frame{[](bool) {}, [](bool) {}, [](bool) {}};
    CGraphContainer view(nullptr, frame, [this] { return settings(); });
    ASSERT_EQ(0, view.CreateGraphs({node}));
    CGraph* graph = view.Graphs()[0];

    // The longest time the user-interface thread went without serving its timers.
    using Clock = std::chrono::steady_clock;
    // The timer below fires about every millisecond while the event loop runs. The time between
    // two of its calls is how long the loop was held up, and the largest such gap is kept.
    Clock::time_point last = Clock::now();
    Clock::duration longest{};
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout,
                     [&]
                     {
                         const Clock::time_point now = Clock::now();
                         longest = std::max(longest, now - last);
                         last = now;
                     });
    tick.start(1);
    view.StartStreams();
    ASSERT_TRUE(graph->IsStreaming());
    // Starts the measurement afresh, so that the time spent inside StartStreams is not taken for a
    // stall of the running stream.
    last = Clock::now();
    ASSERT_TRUE(pumpUntil([&] { return !view.HasStreamingGraph(); }, std::chrono::seconds(60)))
        << TreeLog::instance().text();
    // Stopped before the next wait, so that only the time in which the stream ran is measured.
    // That wait lets the last batches reach the graph; whether they all did is checked by the
    // count of points further down.
    tick.stop();
    pumpUntil([&] { return graph->Graph()->plotData(1).size() >= std::size_t(kSweeps); }, std::chrono::seconds(5));

    const auto lines = fileLines(std::filesystem::path(graph->StreamFolder()) / graph->StreamFileName());
    auto header = std::find(lines.begin(), lines.end(), "Sweeps,Channel 1\r");
    ASSERT_NE(header, lines.end());
    ASSERT_EQ(kSweeps, lines.end() - header - 1) << "every sweep the node sent is in the file";
    // Samples every 97th row, as the number of rows has been checked in full. The comma is part of
    // the comparison: without it the row of sweep 970 would pass for sweep 97.
    for (int sweep = 0; sweep < kSweeps; sweep += 97)
        EXPECT_EQ(std::to_string(sweep) + ",", (header + 1 + sweep)->substr(0, std::to_string(sweep).size() + 1));
    EXPECT_EQ(std::size_t(kSweeps), graph->Graph()->plotData(1).size()) << "and in the graph";
    const double stallMs = std::chrono::duration<double, std::milli>(longest).count();
    RecordProperty("longest_stall_ms", std::to_string(stallMs));
    std::printf("fastest stream: %d sweeps at %d a second, longest event-loop stall %.1f ms\n", kSweeps, kRate,
                stallMs);
    // Loose enough for a loaded test machine; a window that blocks on the worker takes seconds.
    EXPECT_LT(stallMs, 500.0);
}

// The tool bar's "Stop node" stops the streams of the active window and every node this program set streaming, one
// node selected or a group across base stations; each node then answers as an idle one does, and none is sent two
// stops.
TEST_F(Streaming, TheToolBarsStopNodeStopsTheWindowsGraphsAndTheirNodes)
{
    struct Case
    {
        const char* name;
        std::vector<std::uint16_t> addresses;
    };
    for (const Case& c : {Case{"one node", {8}}, Case{"two nodes on two base stations", {2, 3}}})
    {
        // Emptied for each case, so that simNodes[i] belongs to nodes[i] below. The second case
        // would otherwise look at the node of the first.
        SCOPED_TRACE(c.name);
        simNodes.clear();
        std::vector<CNode*> nodes;
        std::vector<TreeItemId> items;
        for (std::uint16_t address : c.addresses)
        {
            CNode* node = streamingNode(address, 1, 200, 0);
            ASSERT_NE(node, nullptr);
            nodes.push_back(node);
            items.push_back(node->m_treeItem);
        }
        CMainFrame frame;
        ASSERT_TRUE(frame.Create());
        frame.SetCommandRouter(RouteFrameCommand);
        frame.show();
        host->mainWnd = &frame;
        page->SetSelection(items);
        // The tree's right-click: Sample > Stream > Start for one node, Sample > Stream for a group.
        page->OnCmdMsg(nodes.size() > 1 ? static_cast<int>(commands::ID_GROUP_STREAM)
                                        : static_cast<int>(commands::ID_NODE_STREAM_START),
                       0, 0, nullptr);
        ASSERT_TRUE(pumpUntil([&] { return frame.MdiArea()->activeSubWindow() != nullptr; }));
        auto* view = dynamic_cast<CGraphContainer*>(frame.MdiArea()->activeSubWindow()->widget());
        ASSERT_NE(view, nullptr);
        ASSERT_EQ(view->Graphs().size(), nodes.size());
        // Waits until every graph has shown data, so that the stop meets streams that truly run on
        // all the base stations and not one that is still starting.
        ASSERT_TRUE(pumpUntil(
            [&]
            {
                return std::all_of(view->Graphs().begin(), view->Graphs().end(),
                                   [](CGraph* g) { return g->Graph()->plotData(1).size() >= 50; });
            }))
            << TreeLog::instance().text();
        // Cleared so that the count of stop banners below covers this stop alone.
        TreeLog::instance().clear();

        QAction* stop = frame.Command(commands::ID_TOOLBAR_STOP_NODE);
        ASSERT_NE(stop, nullptr);
        ASSERT_TRUE(stop->isEnabled()) << "Stop node is the one node button left on while streams run";
        stop->trigger();

        // Checked without pumping events: the graphs have stopped by the time the command returns.
        // The nodes get their stop over the line, so each of those is waited for.
        EXPECT_FALSE(view->HasStreamingGraph());
        for (std::size_t i = 0; i < nodes.size(); ++i)
        {
            SCOPED_TRACE(nodes[i]->GetAddress());
            EXPECT_TRUE(pumpUntil([&] { return !simNodes[i]->streaming(); })) << TreeLog::instance().text();
            EXPECT_EQ(simNodes[i]->counters().stops, 1u);
            // The ports are opened for the ping and closed again after it. A node that still
            // streamed, or a port still held by a worker, would show here.
            ASSERT_EQ(0, nodes[i]->OpenPorts());
            std::uint8_t reply[32] = {};
            EXPECT_EQ(0, nodes[i]->Ping(reply, 0)) << "the node answers its ping once stopped";
            nodes[i]->ClosePorts();
        }
        EXPECT_EQ(count(TreeLog::instance().text(), "------ Stop Node ------"), nodes.size())
            << TreeLog::instance().text();
        // The frame is a local of this pass and is destroyed at its end, so the pointer to it is
        // cleared first. The selection is emptied as well, so that the next case starts from
        // nothing.
        host->mainWnd = nullptr;
        page->SetSelection({});
    }
}

// Closing a window whose node streams asks first: No keeps the window and the stream, Yes stops the stream, sends the
// node its stop and closes the window.
TEST_F(Streaming, ClosingAStreamingWindowAsksAndYesStopsTheNode)
{
    for (const PromptAnswer answer : {PromptAnswer::No, PromptAnswer::Yes})
    {
        const bool yes = answer == PromptAnswer::Yes;
        SCOPED_TRACE(yes ? "Yes" : "No");
        simNodes.clear();
        CNode* node = streamingNode(yes ? 4 : 6, 1, 200, 0);
        ASSERT_NE(node, nullptr);
        CMainFrame frame;
        ASSERT_TRUE(frame.Create());
        frame.SetCommandRouter(RouteFrameCommand);
        frame.show();
        host->mainWnd = &frame;
        page->SetSelection({node->m_treeItem});
        page->OnCmdMsg(commands::ID_NODE_STREAM_START, 0, 0, nullptr);
        ASSERT_TRUE(pumpUntil([&] { return frame.MdiArea()->activeSubWindow() != nullptr; }));
        // Turns null by itself when the window is deleted, which is how the test sees the window
        // go. A plain pointer would dangle after a Yes.
        QPointer<QMdiSubWindow> sub = frame.MdiArea()->activeSubWindow();
        auto* view = dynamic_cast<CGraphContainer*>(sub->widget());
        ASSERT_NE(view, nullptr);
        ASSERT_TRUE(pumpUntil([&] { return view->Graphs()[0]->Graph()->plotData(1).size() >= 20; }))
            << TreeLog::instance().text();
        TreeLog::instance().clear();

        // A prompt of its own for each pass, which hides the one of the fixture. Its list of
        // questions starts empty, so exactly one entry means that this closing asked once.
        test::ScriptedPrompt prompt;
        prompt.expect("There are currently nodes streaming.", answer);
        sub->close();
        // The condition is never true, so this simply serves events for 200 ms. It gives a window
        // that wrongly closes after a No the time to do so.
        pumpUntil([] { return false; }, std::chrono::milliseconds(200));
        ASSERT_EQ(prompt.asked().size(), 1u);
        EXPECT_EQ(prompt.asked()[0].text,
                  "There are currently nodes streaming.\nIf you close this window you will stop "
                  "collecting data.\nDo you still want to close this window?");
        EXPECT_EQ(prompt.asked()[0].title, "Close Streaming Graph Window?");
        EXPECT_EQ(prompt.asked()[0].buttons, PromptButtons::YesNo);
        EXPECT_EQ(prompt.asked()[0].icon, PromptIcon::Question);
        if (yes)
        {
            EXPECT_TRUE(pumpUntil(
                [&]
                {
                    // Qt holds back a deletion asked for with deleteLater when events are merely
                    // processed at the same loop level. Sending these events by hand lets the
                    // window really be deleted while the test is still inside this loop.
                    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                    return sub.isNull();
                }))
                << "the window closes";
            EXPECT_TRUE(pumpUntil([&] { return !simNodes[0]->streaming(); })) << TreeLog::instance().text();
            EXPECT_EQ(simNodes[0]->counters().stops, 1u);
        }
        else
        {
            ASSERT_FALSE(sub.isNull());
            EXPECT_TRUE(view->HasStreamingGraph());
            EXPECT_TRUE(simNodes[0]->streaming());
            EXPECT_EQ(simNodes[0]->counters().stops, 0u);
            // After a No the stream still runs, so it is ended here before the frame and its
            // windows are destroyed at the end of the pass.
            view->StopStreams(true, false);
        }
        host->mainWnd = nullptr;
        page->SetSelection({});
    }
}

// With several nodes selected, Stream (its button and Alt+S) streams every one of them in one window, and Load Node
// Information (Alt+L) reads every one of them.
TEST_F(Streaming, StreamAndLoadNodeInformationActOnEverySelectedNode)
{
    CNode* first = streamingNode(2, 1, 200, 0);
    CNode* second = streamingNode(3, 1, 200, 0);
    ASSERT_TRUE(first && second);
    auto mainFrame = frameFollowingTheTree();
    CMainFrame& frame = *mainFrame;
    auto tree = shownTree();
    // Run again before each command, because the streams of the pass before have changed which
    // window is active, and the shortcuts need the frame to be active with both nodes selected.
    const auto pickBoth = [&] { pick(*tree, {first, second}); };
    struct Case
    {
        const char* name;
        std::function<void()> press;
    };
    const Case cases[] = {
        {"tool-bar button", [&] { frame.Command(commands::ID_TOOLBAR_STREAM)->trigger(); }},
        {"Alt+S", [&] { QTest::keyClick(&frame, Qt::Key_S, Qt::AltModifier); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        pickBoth();
        ASSERT_TRUE(frame.Command(commands::ID_TOOLBAR_STREAM)->isEnabled()) << "Stream is on for several nodes";
        c.press();
        CGraphContainer* view = nullptr;
        ASSERT_TRUE(pumpUntil(
            [&]
            {
                QMdiSubWindow* active = frame.MdiArea()->activeSubWindow();
                // The condition also fills in the view as it goes. It stays null while no window
                // is active or the active one shows no graphs, so the later parts of the test use
                // the window that met the whole condition.
                view = active ? dynamic_cast<CGraphContainer*>(active->widget()) : nullptr;
                return view && view->Graphs().size() == 2 && simNodes[0]->streaming() && simNodes[1]->streaming();
            },
            std::chrono::seconds(10)))
            << TreeLog::instance().text();
        std::vector<CNode*> shown;
        for (CGraph* g : view->Graphs())
            shown.push_back(g->Node());
        // The graphs stand in the order in which the nodes were picked, one for each of them.
        EXPECT_EQ(shown, (std::vector<CNode*>{first, second}));
        frame.Command(commands::ID_TOOLBAR_STOP_NODE)->trigger();
        ASSERT_TRUE(pumpUntil([&] { return !simNodes[0]->streaming() && !simNodes[1]->streaming(); }));
    }

    pickBoth();
    ASSERT_TRUE(frame.Command(commands::ID_TOOLBAR_LOAD_INFO)->isEnabled()) << "and so is Load Node Information";
    const auto pageZeroReads = [&](std::size_t i) { return simNodes[i]->pageRequests()[0]; };
    // Identification may have read page 0 as well, so the load is measured as an increase over
    // these counts.
    const int readsBefore[] = {pageZeroReads(0), pageZeroReads(1)};
    QTest::keyClick(&frame, Qt::Key_L, Qt::AltModifier);
    for (std::size_t i = 0; i < 2; ++i)
    {
        // Read right after the key press without pumping events, so the load of both nodes has to
        // be done by the time the key has been handled.
        EXPECT_GT(pageZeroReads(i), readsBefore[i]) << "node " << (i == 0 ? 2 : 3) << " was read\n"
                                                    << TreeLog::instance().text();
    }
    host->mainWnd = nullptr;
}

// A base station carries one node's stream: two of its nodes streamed together read each other's bytes on its
// port (garbage in the graphs, "Bad file descriptor", a stop that never ends). With two of its nodes selected Stream
// is off, its keys with it, and the page's own command refuses them with a reason; Load Node Information still
// reads both.
TEST_F(Streaming, TwoNodesOfOneBaseStationAreNeverStreamedTogether)
{
    auto d = usbBasestation();
    d.comNumber = std::nullopt;
    sim::Simulator& sim = startSim(d);
    page->AddBasestation(sim.comNumber());
    CBasestation* base = page->FindBasestationByPort(sim.comNumber());
    ASSERT_NE(base, nullptr);
    std::vector<CNode*> nodes;
    // Built by hand rather than with streamingNode, since that helper gives every node a base
    // station of its own and this test needs two nodes under the same one.
    for (std::uint16_t address : {2, 3})
    {
        auto simNode = addSimNode(sim, address, d.channel);
        simNode->setEepromWord(12, 1);
        simNode->setStream(1, 200, 0);
        simNodes.push_back(simNode);
        CNode* node = page->NodeOf(page->AddNodeToBasestation(base, address));
        ASSERT_NE(node, nullptr);
        ASSERT_EQ(0, page->IdentifyNode(node)) << TreeLog::instance().text();
        nodes.push_back(node);
    }
    auto mainFrame = frameFollowingTheTree();
    CMainFrame& frame = *mainFrame;
    auto tree = shownTree();
    pick(*tree, nodes);
    EXPECT_FALSE(frame.Command(commands::ID_TOOLBAR_STREAM)->isEnabled());
    EXPECT_TRUE(frame.Command(commands::ID_TOOLBAR_LOAD_INFO)->isEnabled());
    test::ScriptedPrompt prompt;
    prompt.expect("A base station streams one node at a time: select one node of each base station.", PromptAnswer::Ok);
    // The shortcut belongs to the command that is switched off, so the key must do nothing at all:
    // no stream and no message. The call after it goes round the command, straight to the page,
    // which has to refuse by itself.
    QTest::keyClick(&frame, Qt::Key_S, Qt::AltModifier);
    EXPECT_TRUE(prompt.asked().empty()) << "Alt+S is off with Stream";
    page->StreamSelectedNodes();
    EXPECT_EQ(prompt.asked().size(), 1u);
    // Here the time-out is the good outcome: neither node may begin to stream within the half
    // second.
    EXPECT_FALSE(
        pumpUntil([&] { return simNodes[0]->streaming() || simNodes[1]->streaming(); }, std::chrono::milliseconds(500)))
        << TreeLog::instance().text();
    QMdiSubWindow* active = frame.MdiArea()->activeSubWindow();
    auto* view = active ? dynamic_cast<CGraphContainer*>(active->widget()) : nullptr;
    EXPECT_TRUE(!view || view->Graphs().empty() || !view->HasStreamingGraph());
    host->mainWnd = nullptr;
}

// A group that streams from the analog base station's button was never started by this program: when one of its
// nodes ends its stream, the graphs stop and the others are left streaming, to be listened to again.
TEST_F(Streaming, AGroupFromTheAnalogButtonThatEndsLeavesItsNodesAlone)
{
    // One node ends after 40 sweeps, the other would go on without end. What is left to see is
    // whether the end of the first reaches the second.
    CNode* ending = streamingNode(2, 1, 100, 40);
    CNode* going = streamingNode(3, 1, 100, 0);
    ASSERT_TRUE(ending && going);
    for (const auto& node : simNodes)
        node->pressStreamButton();
    StreamingFrameControls frame{[](bool) {}, [](bool) {}, [](bool) {}};
    CGraphContainer view(nullptr, frame, [this] { return settings(); });
    ASSERT_EQ(0, view.CreateGraphs({ending, going}));
    view.StartAllStreams(1, true);
    ASSERT_TRUE(pumpUntil([&] { return !view.HasStreamingGraph(); })) << TreeLog::instance().text();
    // Serves events for 300 ms after the graphs have stopped. A stop sent by mistake would have
    // the time to reach the second node and be counted.
    pumpUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_TRUE(simNodes[1]->streaming()) << TreeLog::instance().text();
    EXPECT_EQ(simNodes[1]->counters().stops, 0u);
    EXPECT_EQ(0u, count(TreeLog::instance().text(), "------ Stop Node ------")) << TreeLog::instance().text();
}

// Follows the state of one tool-bar button through the life of a stream: off before it, off while
// it runs, on once it has stopped. Pressing it then opens the properties although no graph was
// selected.
TEST_F(Streaming, TheToolBarsGraphPropertiesOpensTheOnlyGraphsPropertiesOnceItsStreamStopped)
{
    CNode* node = streamingNode(8, 1, 200, 0);
    ASSERT_NE(node, nullptr);
    CMainFrame frame;
    ASSERT_TRUE(frame.Create());
    host->mainWnd = &frame;
    StreamingFrameControls controls{[](bool) {}, [](bool) {}, [](bool) {}};
    // Made with new, as the MDI area takes over the sub-window and the sub-window its widget. They
    // are deleted with the frame, not by the test.
    auto* view = new CGraphContainer(nullptr, controls, [this] { return settings(); });
    QMdiSubWindow* sub = frame.MdiArea()->addSubWindow(view);
    sub->show();
    frame.MdiArea()->setActiveSubWindow(sub);
    ASSERT_EQ(0, view->CreateGraphs({node}));
    QAction* button = frame.Command(commands::ID_TOOLBAR_GRAPH_PROPERTIES);
    ASSERT_NE(button, nullptr);
    EXPECT_FALSE(button->isEnabled()) << "no stream yet";
    // A one-node stream offers the button once it has stopped.
    view->StartStreams();
    ASSERT_TRUE(pumpUntil([&] { return view->Graphs()[0]->Graph()->plotData(1).size() >= 10; }));
    EXPECT_FALSE(button->isEnabled());
    view->StopStreams(true, false);
    ASSERT_TRUE(pumpUntil([&] { return button->isEnabled(); }));
    QString opened;
    // Set up before the button is pressed, because a modal box runs its own event loop and the
    // call that opens it returns only when it is closed. The timer fires inside that loop, notes
    // the title and closes the box. With no box open the title stays empty and the check fails.
    QTimer::singleShot(300,
                       [&]
                       {
                           if (QWidget* box = QApplication::activeModalWidget())
                           {
                               opened = box->windowTitle();
                               box->close();
                           }
                       });
    button->trigger();
    EXPECT_EQ(opened.toStdString(), "Graph Properties - Node " + std::to_string(node->GetAddress()));
    host->mainWnd = nullptr;
}

// The counterpart of the group from the analog button: here the program started both nodes, so
// when the first ends after 40 sweeps the second must be stopped as well, graph and node.
TEST_F(Streaming, OneNodeEndingItsStreamStopsEveryGraphAndTheNodesThatStillStream)
{
    CNode* ending = streamingNode(2, 1, 100, 40);
    CNode* going = streamingNode(3, 1, 100, 0);
    ASSERT_TRUE(ending && going);
    int enables = 0;
    // Counts the frame's switching as a balance: off takes one away and on gives it back. It is -1
    // while the streams run and 0 again when they have stopped; switching off once per graph would
    // show as -2.
    StreamingFrameControls frame{[&](bool on) { enables += on ? 1 : -1; }, [](bool) {}, [](bool) {}};
    CGraphContainer view(nullptr, frame, [this] { return settings(); });
    ASSERT_EQ(0, view.CreateGraphs({ending, going}));
    view.StartStreams();
    EXPECT_EQ(-1, enables) << "the device tree is off while streams run";
    ASSERT_TRUE(pumpUntil([&] { return !view.HasStreamingGraph() && enables == 0; })) << TreeLog::instance().text();
    EXPECT_TRUE(pumpUntil([&] { return !simNodes[1]->streaming(); }))
        << "a node left streaming would fill its base station's line\n"
        << TreeLog::instance().text();
    EXPECT_EQ(1u, count(TreeLog::instance().text(), "------ Stop Node ------"))
        << "the node that ended its stream itself gets no stop\n"
        << TreeLog::instance().text();
}

// Holds the line up in the middle of a stream of known length. In contrast to noise, which uses up
// sweep numbers, silence must not: the rows have to run from 0 to 899 without a gap.
TEST_F(Streaming, ALineThatStallsLosesNoSweep)
{
    // A loaded machine holds the base station's line up for longer than six read time-outs; the sweeps come late.
    constexpr int kSweeps = 900;
    CNode* node = streamingNode(6, 1, 300, kSweeps);
    ASSERT_NE(node, nullptr);
    StreamingFrameControls frame{[](bool) {}, [](bool) {}, [](bool) {}};
    CGraphContainer view(nullptr, frame, [this] { return settings(); });
    // At 300 sweeps a second the 900 last three seconds, and 150 are about half a second of them.
    // The stall of 800 ms therefore begins while most of the sweeps are still to come.
    CGraph* graph = streamUntilShown(view, node, 150);
    ASSERT_FALSE(HasFailure());
    sims[0]->stallFor(std::chrono::milliseconds(800));
    ASSERT_TRUE(pumpUntil([&] { return !view.HasStreamingGraph(); })) << TreeLog::instance().text();

    const auto rows = streamRows(graph, "Sweeps,Channel 1");
    ASSERT_EQ(std::size_t(kSweeps), rows.size()) << "every sweep the node sent\n" << TreeLog::instance().text();
    // Uses the fatal form so that the first wrong number ends the test. One gap would shift all
    // later rows and otherwise print hundreds of failures.
    for (int sweep = 0; sweep < kSweeps; ++sweep)
        ASSERT_EQ(sweep, sweepOf(rows[sweep])) << "a quiet line leaves no gap in the sweep numbers";
    EXPECT_EQ(std::string::npos, TreeLog::instance().text().find("Streaming of node 6 ended"));
}

// Silences the base station under a running stream and follows what comes after: the stream ends
// by itself with a reason in the log, no window waits for the user, and once the base station
// answers again the node can be stopped and pinged as usual.
TEST_F(Streaming, ABaseStationThatStopsAnsweringEndsTheStreamWithAMessageAndIsLeftUsable)
{
    CNode* node = streamingNode(7, 2, 200, 0);
    ASSERT_NE(node, nullptr);
    StreamingFrameControls frame{[](bool) {}, [](bool) {}, [](bool) {}};
    CGraphContainer view(nullptr, frame, [this] { return settings(); });
    CGraph* graph = streamUntilShown(view, node, 100);
    ASSERT_FALSE(HasFailure());
    // Longer than the worker waits on a quiet line, then for the base station's answer, and then for its stop.
    const auto silentUntil = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    sims[0]->stopAnsweringFor(std::chrono::seconds(20));
    // The wait allows more time than the silence lasts, so that a stream which ends late is told
    // apart from one that does not end: the check after it asks for an end before the base station
    // is back.
    ASSERT_TRUE(pumpUntil([&] { return !view.HasStreamingGraph(); }, std::chrono::seconds(30)))
        << TreeLog::instance().text();
    EXPECT_LT(std::chrono::steady_clock::now(), silentUntil) << "the stream's end waited for the base station";
    const std::string com = std::to_string(sims[0]->comNumber());
    const std::string reason = "Streaming of node 7 ended: the base station on com " + com + " does not answer.";
    const std::string unsent = "Node 7 was not sent its stop: the base station on com " + com + " does not answer.";
    const std::string log = TreeLog::instance().text();
    EXPECT_NE(std::string::npos, log.find(reason)) << log;
    EXPECT_LT(log.find(reason), log.find(unsent)) << "what happened to the stop follows the end";
    EXPECT_EQ(std::string::npos, log.find("------ Stop Node ------")) << "no stop window waits for the user's Cancel";

    // Once it answers again the node takes the user's stop, and the base station stays verified and usable.
    ASSERT_TRUE(WaitUntil([&] { return std::chrono::steady_clock::now() > silentUntil; }, std::chrono::seconds(30)));
    // The node could not be sent its stop while the line was silent and is still streaming, so the
    // user's command has real work to do here.
    EXPECT_EQ(0, node->RunCommand(nullptr, commands::ID_STOP_NODE, 0, 0, 0, nullptr));
    ASSERT_TRUE(pumpUntil([&] { return !simNodes[0]->streaming(); }, std::chrono::seconds(60)))
        << TreeLog::instance().text();
    CBasestation* base = node->m_pBasestation;
    EXPECT_EQ(BASESTATION_STATE_AVAILABLE, base->m_state);
    ASSERT_EQ(0, node->OpenPorts());
    EXPECT_EQ(0, node->VerifyBasestations(10));
    std::uint8_t reply[32] = {};
    EXPECT_EQ(0, node->Ping(reply, 0)) << TreeLog::instance().text();
    node->ClosePorts();

    const auto rows = streamRows(graph, "Sweeps,Channel 1,Channel 2");
    EXPECT_EQ(graph->Graph()->plotData(1).size(), rows.size()) << "the file holds every row the graph showed";
    EXPECT_GE(rows.size(), 100u);
}

// Checks on which thread the feature set may be replaced. The starting thread can do it before the
// worker runs; from then on other code holds the pointer, and replacing the object would leave
// that code with a dangling one.
TEST_F(Streaming, TheWorkerLeavesTheFeatureSetAsTheStartMadeIt)
{
    CNode* node = streamingNode(9, 1, 300, 60);
    ASSERT_NE(node, nullptr);
    // A feature set made for another model, as before a node information load found the node's own.
    const NodeModelType own = node->m_modelType;
    // Builds a feature set for a different model and then puts the node's own model back. The node
    // and its feature set now disagree, which the start has to notice and mend.
    node->m_modelType = own + 1;
    node->CreateFeatureSet();
    node->m_modelType = own;

    Recorder events;
    StreamWorker worker(node, events, settings());
    ASSERT_TRUE(worker.start());
    // The profile save and the node's windows read the feature set on this thread while the worker runs.
    FeatureSet* features = node->m_featureSet;
    ASSERT_NE(features, nullptr);
    EXPECT_EQ(own, features->m_modelType) << "brought up to date by the start, on the starting thread";
    ASSERT_TRUE(pumpUntil([&] { return worker.finished(); })) << TreeLog::instance().text();
    EXPECT_EQ(features, node->m_featureSet) << "the worker never replaces it";
    std::lock_guard lock(events.m);
    EXPECT_EQ(1, events.completions);
}

// A short stream: the file says which port, node, serial and firmware it came from, holds every sweep though they
// never filled the write buffer, and "Save Stream" copies it byte for byte to the file the user names.
TEST_F(Streaming, AShortRecordingIsWholeInItsFileAndSavedAsIs)
{
    CNode* a = streamingNode(5, 2, 0, 3);
    ASSERT_TRUE(a);
    // The minor number is written with two digits, so 8 and 5 appear in the file as 8.05.
    a->SetFirmwareVersion(8, 5);
    StreamingFrameControls frame{[](bool) {}, [](bool) {}, [](bool) {}};
    CGraphContainer view(nullptr, frame, [this] { return settings(); });
    ASSERT_EQ(0, view.CreateGraphs({a}));
    view.StartStreams();
    ASSERT_TRUE(pumpUntil([&] { return !view.Graphs()[0]->IsStreaming(); })) << TreeLog::instance().text();
    CGraph* graph = view.Graphs()[0];
    const std::filesystem::path file = std::filesystem::path(graph->StreamFolder()) / graph->StreamFileName();
    EXPECT_EQ(file.parent_path(), dirs.data() / "Streaming");
    const auto lines = fileLines(file);
    ASSERT_GE(lines.size(), 4u) << file;
    EXPECT_EQ(lines[0], "Com, " + std::to_string(a->m_pSecondBasestation->GetComPort()) + "\r");
    EXPECT_EQ(lines[2], "Node, " + std::to_string(a->GetAddress()) + "\r");
    // Gives the first line that begins with the text, or an empty string when there is none. The
    // check of the name relies on the second case: without a label the file has no such line.
    const auto line = [&](const std::string& start)
    {
        for (const std::string& l : lines)
            if (l.rfind(start, 0) == 0)
                return l;
        return std::string();
    };
    EXPECT_EQ(line("Firmware"), "Firmware, 8.05\r");
    EXPECT_TRUE(line("SN, ").starts_with("SN, 2101-")) << line("SN");
    EXPECT_EQ(line("Name"), "") << "the node has no label";
    const auto rows = streamRows(graph, "Sweeps,Channel 1,Channel 2");
    ASSERT_EQ(rows.size(), 3u) << "a recording too short to fill the buffer still reaches the file";
    for (std::size_t r = 0; r < rows.size(); ++r)
        EXPECT_EQ(sweepOf(rows[r]), long(r));

    test::ScriptedChooser chooser;
    const std::filesystem::path target = dirs.data() / "saved.csv";
    // The answer is laid down before the menu entry is triggered, as the entry asks for the file
    // name while it runs.
    chooser.answer(target.string());
    QMenu menu;
    ASSERT_TRUE(graph->BuildContextMenu(menu));
    QAction* save = nullptr;
    for (QAction* action : menu.actions())
        if (action->text() == "Save Stream")
            save = action;
    ASSERT_NE(save, nullptr);
    ASSERT_TRUE(save->isEnabled());
    save->trigger();
    ASSERT_EQ(chooser.requests().size(), 1u);
    EXPECT_EQ(chooser.requests()[0].fileName, "Node " + std::to_string(a->GetAddress()) + " Stream.csv");
    EXPECT_EQ(chooser.requests()[0].defaultExtension, "csv");
    EXPECT_EQ(chooser.requests()[0].filter, "CSV Files (*.csv)|*.csv|Text Files (*.txt)|*.txt|All Files (*.*)|*.*||");
    // Both files are opened as binary, so that line ends are compared as they are stored. The
    // check that the original is not empty keeps two unreadable files from passing as equal.
    std::ifstream original(file, std::ios::binary), copy(target, std::ios::binary);
    std::stringstream originalBytes, copyBytes;
    originalBytes << original.rdbuf();
    copyBytes << copy.rdbuf();
    EXPECT_FALSE(originalBytes.str().empty());
    EXPECT_EQ(copyBytes.str(), originalBytes.str());
}

// A group start writes its files as a single start does: the mask is the one the user stated, and a recording too
// short to fill the write buffer is whole in its file when the stream ends.
TEST_F(Streaming, AGroupStartsShortRecordingIsWholeAndCarriesTheStatedMask)
{
    CNode* a = streamingNode(5, 2, 0, 4);
    CNode* b = streamingNode(6, 2, 0, 4);
    ASSERT_TRUE(a && b);
    StreamingFrameControls frame{[](bool) {}, [](bool) {}, [](bool) {}};
    CGraphContainer view(nullptr, frame, [this] { return settings(); });
    ASSERT_EQ(0, view.CreateGraphs({a, b}));
    // The mask is passed in by the caller: 3 stands for channels 1 and 2, and appears in each file
    // as the number 3 and as two columns.
    view.StartAllStreams(0x0003, false);
    ASSERT_TRUE(pumpUntil([&] { return !view.HasStreamingGraph(); })) << TreeLog::instance().text();
    for (CGraph* graph : view.Graphs())
    {
        SCOPED_TRACE(graph->Node()->GetAddress());
        const auto lines = fileLines(std::filesystem::path(graph->StreamFolder()) / graph->StreamFileName());
        EXPECT_NE(std::find(lines.begin(), lines.end(), "Actual Active Channels, 3\r"), lines.end());
        const auto rows = streamRows(graph, "Sweeps,Channel 1,Channel 2");
        ASSERT_EQ(rows.size(), 4u) << TreeLog::instance().text();
        for (std::size_t r = 0; r < rows.size(); ++r)
            EXPECT_EQ(sweepOf(rows[r]), long(r));
    }
}

// Draws three graphs with different waves and channel counts, saves the picture, and then looks in
// it for the channel colours, so that the drawing is checked without comparing whole images.
TEST_F(Streaming, AWindowOfThreeNodes)
{
    using W = sim::StreamWaveform;
    CNode* a = streamingNode(2, 2, 150, 0, {{W::Sine, 2048, 1500, 120}, {W::Sawtooth, 1500, 700, 200}});
    CNode* b = streamingNode(3, 3, 150, 0,
                             {{W::Square, 2048, 1200, 150}, {W::Triangle, 2500, 1000, 90}, {W::Constant, 2000, 0, 1}});
    CNode* c = streamingNode(4, 1, 150, 0, {{W::Triangle, 2048, 1800, 250}});
    ASSERT_TRUE(a && b && c);
    // Small batches let the curves move on every 10 sweeps, about 15 times a second at this rate.
    for (CNode* n : {a, b, c})
        n->m_graphSettings.m_cachedSweeps = 10;
    StreamingFrameControls frame{[](bool) {}, [](bool) {}, [](bool) {}};
    CGraphContainer view(nullptr, frame, [this] { return settings(); });
    view.resize(1000, 900);
    view.show();
    ASSERT_EQ(0, view.CreateGraphs({a, b, c}));
    view.StartStreams();
    ASSERT_TRUE(pumpUntil(
        [&]
        {
            for (CGraph* g : view.Graphs())
                if (g->Graph()->plotData(1).size() < 400)
                    return false;
            return true;
        }))
        <<
        [&]
    {
        // Run only when the wait has failed, as the text after an assertion is not evaluated
        // otherwise. It tells for each graph whether the node stopped sending or the window
        // stopped showing.
        std::string shown;
        for (std::size_t i = 0; i < view.Graphs().size(); ++i)
            shown += "graph " + std::to_string(i) + ": " +
                     std::to_string(view.Graphs()[i]->Graph()->plotData(1).size()) + " points, node " +
                     (simNodes[i]->streaming() ? "streaming, " : "not streaming, ") +
                     std::to_string(simNodes[i]->counters().sweepsSent) + " sweeps sent\n";
        return shown;
    }() << TreeLog::instance().text().substr(0, 3000)
        << simLines();
    for (CGraph* g : view.Graphs())
        g->SetYAutoScale(false);
    // Lets the changed axes take effect before the picture is taken. The streams are stopped only
    // afterwards, so the picture shows running graphs.
    QCoreApplication::processEvents();
    const QImage shot = view.grab().toImage();
    std::filesystem::create_directories(HALVANE_TEST_OUTPUT_DIR);
    shot.save(QString(HALVANE_TEST_OUTPUT_DIR) + "/streaming-three-nodes.png");
    view.StopStreams(true, false);

    // Each graph shows the colours of its own channels inside its plot area, and no others.
    const int channels[] = {2, 3, 1};
    for (int i = 0; i < 3; ++i)
    {
        CGraph* g = view.Graphs()[i];
        // Moves the plot area from the coordinates of the graph to those of the view, since the
        // picture was taken of the whole view.
        const QRect area = g->Graph()->plotArea().translated(g->Graph()->mapTo(&view, QPoint(0, 0)));
        std::set<QRgb> seen;
        // Leaves out the outermost pixels, so that the frame of the plot area does not count as a
        // colour seen in it.
        for (int y = area.top() + 1; y < area.bottom(); ++y)
            for (int x = area.left() + 1; x < area.right(); ++x)
                seen.insert(shot.pixelColor(x, y).rgb() & 0xFFFFFF);
        // Tries all 16 channel colours on each graph. For the second one, with 3 channels, colours
        // 1 to 3 must be found and 4 to 16 must not, which also catches a curve drawn in the wrong
        // graph. The mask leaves the alpha value out of the comparison.
        for (int ch = 1; ch <= 16; ++ch)
            EXPECT_EQ(ch <= channels[i], seen.count(ChannelColor(ch).rgb() & 0xFFFFFF) > 0)
                << "graph " << i << " channel " << ch;
    }
}

} // namespace

// A stream of calibrated channels: each value converted by its channel's record, kept as a float and written from
// it, the file naming the conversions it applied, and the Y axis opening on the range from each channel's value of
// 0 to its value of the ADC's maximum that takes in 0.
TEST_F(Streaming, CalibratedChannelsStreamConvertedValuesAndSetTheYRange)
{
    const std::uint16_t raw[] = {1000, 30, 3, 50};
    std::vector<sim::StreamWave> waves;
    for (std::uint16_t r : raw)
    {
        sim::StreamWave w;
        w.kind = sim::StreamWaveform::Constant;
        w.offset = r;
        waves.push_back(w);
    }
    CNode* node = streamingNode(6, 4, 0, 3, waves);
    ASSERT_NE(node, nullptr);
    const int shift = shiftOf(node);
    if (shift)
        for (std::size_t c = 0; c < waves.size(); ++c)
        {
            // Makes up for the bit such a node loses: 1000 is sent as 2000 and arrives as 1000
            // again, so the expected values below hold for either kind of node.
            waves[c].offset = raw[c] << shift;
            simNodes[0]->setStreamWave(static_cast<int>(c), waves[c]);
        }
    auto& cal = node->m_channels.m_calibrations;
    // The four channels cover different conversions. 1000 x 0.000732 gives 0.732 for the first,
    // (30 - 10) / 2 = 10 for the second, the third stays at 3, and 50 with a slope of -1 gives
    // -50.
    cal[0] = SChannelCalibration(4, 6);
    cal[0].slope = 0.000732f;
    cal[1] = SChannelCalibration(2, 0);
    cal[1].slope = 2.0f;
    cal[1].offset = 10.0f;
    cal[2] = SChannelCalibration(); // not a conversion: the raw value
    cal[3] = SChannelCalibration(4, 6);
    cal[3].slope = -1.0f;
    StreamingFrameControls frame{[](bool) {}, [](bool) {}, [](bool) {}};
    CGraphContainer view(nullptr, frame, [this] { return settings(); });
    ASSERT_EQ(0, view.CreateGraphs({node}));
    view.StartStreams();
    ASSERT_TRUE(pumpUntil([&] { return !view.Graphs()[0]->IsStreaming(); })) << TreeLog::instance().text();
    CGraph* graph = view.Graphs()[0];

    const auto lines = fileLines(std::filesystem::path(graph->StreamFolder()) / graph->StreamFileName());
    // The block follows an empty line and has one line per converted channel. Channel 3 has no
    // conversion and is left out, so the line after channel 2 is that of channel 4.
    const auto applied = std::find(lines.begin(), lines.end(), "Applied Filters\r");
    ASSERT_NE(applied, lines.end());
    ASSERT_GE(lines.end() - applied, 4);
    EXPECT_EQ(*(applied - 1), "\r");
    EXPECT_EQ(*(applied + 1), ",Channel,1,Units,V,Slope,0.000732,Offset,0\r");
    EXPECT_EQ(*(applied + 2), ",Channel,2,Units,G,Slope,2,Offset,10\r");
    EXPECT_EQ(*(applied + 3), ",Channel,4,Units,V,Slope,-1,Offset,0\r");
    // 1000 x 0.000732 is 0.7319999859 in double; the float the worker keeps is written as the shortest text that
    // reads back as that float.
    const auto rows = streamRows(graph, "Sweeps,Channel 1,Channel 2,Channel 3,Channel 4");
    ASSERT_EQ(rows.size(), 3u);
    for (std::size_t r = 0; r < rows.size(); ++r)
        EXPECT_EQ(rows[r], std::to_string(r) + ",0.732,10,3,-50\r");
    // The graph shows the same floats, once the last batch the worker posted has reached it.
    const double shown[] = {static_cast<float>(1000 * static_cast<double>(0.000732f)), 10, 3, -50};
    EXPECT_TRUE(pumpUntil([&] { return graph->Graph()->plotData(4).size() >= 3; }, std::chrono::seconds(5)));
    for (int plot = 1; plot <= 4; ++plot)
    {
        const PlotRing& points = graph->Graph()->plotData(plot);
        ASSERT_EQ(points.size(), 3u) << plot;
        for (std::size_t i = 0; i < points.size(); ++i)
        {
            EXPECT_EQ(points.at(i).first, double(i)) << plot;
            EXPECT_EQ(points.at(i).second, shown[plot - 1]) << plot;
        }
    }

    EXPECT_GE(node->m_radioChannel, 11) << "the node's channel is known";
    // The caption joins the title from the node's graph settings with the port, the address and
    // the radio channel; the axis captions come from the same settings unchanged.
    EXPECT_EQ(graph->Graph()->caption().toStdString(),
              node->m_graphSettings.m_title + "       Com: " + std::to_string(node->m_pBasestation->GetComPort()) +
                  "   Node: 6   Frequency: " + std::to_string(node->m_radioChannel));
    EXPECT_EQ(graph->Graph()->axisCaption(GraphControl::Axis::X).toStdString(), node->m_graphSettings.m_xLabel);
    EXPECT_EQ(graph->Graph()->axisCaption(GraphControl::Axis::Y).toStdString(), node->m_graphSettings.m_yLabel);
    const double adcMax = node->m_adcMax;
    EXPECT_DOUBLE_EQ(graph->m_yMin, -5.0) << "channel 2 at 0: (0 - 10) / 2";
    EXPECT_DOUBLE_EQ(graph->m_yMax, adcMax) << "channel 3 at the ADC's maximum";
}
