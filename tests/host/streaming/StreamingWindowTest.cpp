// The parts of a streaming window that work without a node streaming: the stream file's text and its exclusive
// creation, the free-space query, the axis, wheel and pan/zoom rules, the dialogs around the graphs and the layout
// of a window's graphs.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QMainWindow>
#include <QMenu>
#include <QToolBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTest>
#include <QWheelEvent>
#include <cmath>
#include <QApplication>
#include <QTimer>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

#include "ScriptedPrompt.h"
#include "plugin/CommandIds.h"
#include "ScriptedDesktop.h"
#include "TestEnv.h"
#include "calibration/SChannelCalibration.h"
#include "frame/CControlBarRegistry.h"
#include "tree/ToolbarStates.h"
#include "messages/QtMessageTarget.h"
#include "messages/RegisteredMessages.h"
#include "model/CBasestation.h"
#include "model/CNode.h"
#include "streaming/CGraph.h"
#include "streaming/CGraphContainer.h"
#include "streaming/CGraphKey.h"
#include "streaming/CRealtimeGraphProperties.h"
#include "streaming/CGraphReplacement.h"
#include "streaming/CResynChanMask.h"
#include "streaming/StreamAxisRules.h"
#include "streaming/StreamCsvFile.h"
#include "ui/ChannelColors.h"
#include "util/DiskSpace.h"

using namespace halvane;
using namespace halvane::test;

namespace
{
// Binary mode keeps the CR LF pairs as they are on disk, so byte-for-byte comparisons hold. A file
// that cannot be opened yields an empty string instead of an exception, and the comparison in the
// caller then fails.
std::string readAll(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Pins the complete text of a stream file, byte for byte, with a locale whose decimal mark is a
// comma. The semicolon separator goes with that: with a comma, "1,5" would split into two fields.
TEST(StreamCsv, GoldenTextUnderACommaDecimalLocale)
{
    // The locale has to be in force before any number is formatted. On a machine without it the
    // test stops at the assertion, since the expected commas could not appear.
    ScopedLocale locale("de_DE.UTF-8");
    ASSERT_TRUE(locale.ok());
    const char sep = ';';
    StreamHeaderInfo info;
    info.comPort = 5;
    info.baseSerial = "6316-2201-0045";
    info.address = 112;
    info.label = "Bridge; north";
    info.serial = "2101-0007-00042";
    info.firmware = "7.15";
    info.time = "03.07.2015 14:05:09";
    // Bit n stands for channel n + 1, so 5 (binary 101) makes channels 1 and 3 active. The
    // calibration and label arrays are indexed from 0: index 0 is channel 1 and index 2 is channel
    // 3.
    info.channelMask = 5;
    std::array<SChannelCalibration, 16> cal{};
    cal[0] = SChannelCalibration(4, 6);
    cal[0].slope = 0.000732f;
    cal[0].offset = 0;
    cal[2] = SChannelCalibration(4, 1); // raw bits: not applied, not listed
    cal[2].slope = 2;
    cal[1] = SChannelCalibration(4, 6); // valid but not active
    std::array<std::string, 16> labels{};
    labels[0] = "Load";
    labels[2] = "";
    labels[1] = "unused";
    std::string rows;
    // A row holds the sweep number and then one value for each active channel in ascending order,
    // so mask 5 calls for two values. The four values cover a plain fraction, a small fraction, a
    // whole negative number that must print without decimals, and one that comes out in exponent
    // form.
    AppendStreamRow(rows, 7, {1.5f, 0.000732f}, sep);
    AppendStreamRow(rows, 11, {-2048.0f, 1e-5f}, sep);
    // The order of the pieces is the layout of the file: header, applied filters, column titles,
    // rows. The title line and the filters must get the same mask as the header, or the columns
    // would no longer match the values in the rows.
    const std::string text = StreamHeaderBlock(info, sep) + AppliedFiltersBlock(cal, info.channelMask, sep) +
                             ColumnHeaderLine(labels, info.channelMask, sep) + rows;
    // The label contains the separator, so its field is quoted, with the leading space inside the
    // quotes. Of the three calibrations only channel 1 is both active and applied, which leaves a
    // single filter line. Channel 3 has an empty label and therefore gets a title without the
    // dash.
    EXPECT_EQ("Com; 5\r\n"
              "Base Serial; 6316-2201-0045\n"
              "Node; 112\r\n"
              "Name;\" Bridge; north\"\r\n"
              "SN; 2101-0007-00042\r\n"
              "Firmware; 7.15\r\n"
              "Time; 03.07.2015 14:05:09\r\n"
              "Actual Active Channels; 5\r\n"
              "\r\n"
              "\r\n"
              "Applied Filters\r\n"
              ";Channel;1;Units;V;Slope;0,000732;Offset;0\r\n"
              "Sweeps;Channel 1 - Load;Channel 3\r\n"
              "7;1,5;0,000732\r\n"
              "11;-2048;1e-05\r\n",
              text);
}

// Fields left at their defaults drop their whole line from the header, rather than leaving a title
// with nothing after it.
TEST(StreamCsv, OptionalLinesAndBlocks)
{
    StreamHeaderInfo info;
    info.comPort = 3;
    info.address = 9;
    info.serial = "2101-0001";
    info.firmware = "1.02";
    info.time = "t";
    info.channelMask = 1;
    const std::string header = StreamHeaderBlock(info, ',');
    EXPECT_EQ(std::string::npos, header.find("Name")) << "no label, no Name line";
    EXPECT_EQ(std::string::npos, header.find("Base Serial")) << "serial word 0, no Base Serial line";
    // All sixteen channels are active here, but none has a calibration worth listing, so even the
    // "Applied Filters" title is left out.
    EXPECT_EQ("", AppliedFiltersBlock(std::array<SChannelCalibration, 16>{}, 0xFFFF, ','));
}

// Quoting depends on the separator in use: "Load; left" stays bare in a comma file and is quoted
// in a semicolon file. Quotes inside a text are doubled, CR and LF each force quoting with either
// separator, and an empty text stays an empty field.
TEST(StreamCsv, FieldsAreQuotedOnlyWhenTheyNeedIt)
{
    struct Case
    {
        const char* text;
        char sep;
        const char* field;
    } cases[] = {
        {"Load", ',', "Load"},
        {"Load, left", ',', "\"Load, left\""},
        {"Load; left", ',', "Load; left"},
        {"Load; left", ';', "\"Load; left\""},
        {"12\" pipe", ',', "\"12\"\" pipe\""},
        {"two\nlines", ',', "\"two\nlines\""},
        {"cr\rhere", ';', "\"cr\rhere\""},
        {"", ',', ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.field, CsvField(c.text, c.sep)) << c.text;
    // Mask 2 is bit 1, hence channel 2, whose label sits at index 1. The comma in the label puts
    // quotes around the complete title, "Channel 2 - " included, so that it remains one column.
    std::array<std::string, 16> labels{};
    labels[1] = "Strain, east";
    EXPECT_EQ("Sweeps,\"Channel 2 - Strain, east\"\r\n", ColumnHeaderLine(labels, 2, ','));
}

// Covers the way from address and time to a folder and file name, and then the opening of that
// name, which must not overwrite an earlier recording or fail without a reason.
TEST(StreamCsv, FileNameAndExclusiveCreation)
{
    TempDir base;
    // std::tm counts years from 1900 and months from 0, so month 6 is July. The name puts the
    // month first: 3 July becomes 07-03-2015.
    std::tm tm{};
    tm.tm_year = 2015 - 1900;
    tm.tm_mon = 6;
    tm.tm_mday = 3;
    tm.tm_hour = 14;
    tm.tm_min = 5;
    tm.tm_sec = 9;
    // timegm reads the fields as UTC, and the expected name shows the same 14:05:09. The name is
    // thus built from UTC and does not change with the time zone of the machine.
    const auto when = std::chrono::system_clock::from_time_t(timegm(&tm));
    const StreamFileName where = StreamFileNameFor(base.path().string(), 112, when);
    EXPECT_EQ((base.path() / "Streaming").string(), where.folder);
    EXPECT_EQ("Node_112 07-03-2015 T14_05_09.csv", where.name);

    // The same node streamed three times in one second keeps all three recordings.
    const char* expected[] = {"Node_112 07-03-2015 T14_05_09.csv", "Node_112 07-03-2015 T14_05_09-1.csv",
                              "Node_112 07-03-2015 T14_05_09-2.csv"};
    // Each round asks for the same name. open() takes the first free one, putting -1 and then -2
    // before the extension, so name() has to be asked for the name really used. Every file object
    // is gone before the contents are read back below.
    for (int i = 0; i < 3; ++i)
    {
        StreamCsvFile file;
        std::string error;
        ASSERT_TRUE(file.open(where, &error)) << error;
        EXPECT_EQ(expected[i], file.name());
        file.write("recording " + std::to_string(i));
    }
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ("recording " + std::to_string(i), readAll(std::filesystem::path(where.folder) / expected[i]));

    // A folder that cannot be made and a file that cannot be made: no file, and the error names which and why.
    std::ofstream(base.path() / "plain") << "x";
    StreamCsvFile file;
    std::string error;
    // "plain" is an ordinary file, so no folder can be created beneath it and the system's reason
    // ends up in the message. open() makes the folder itself, which is why this failure surfaces
    // here and not in StreamFileNameFor.
    EXPECT_FALSE(file.open({(base.path() / "plain" / "Streaming").string(), "n.csv"}, &error));
    EXPECT_EQ("the folder " + (base.path() / "plain" / "Streaming").string() + " cannot be made (Not a directory)",
              error);
    // Read and execute without write lets the folder be entered but not receive new files. The
    // folder step therefore succeeds and it is the file creation that fails.
    std::filesystem::create_directories(base.path() / "locked");
    std::filesystem::permissions(base.path() / "locked",
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    // Root is not held back by permission bits and could create the file, so the check is made
    // only for an ordinary user.
    if (::geteuid() != 0)
    {
        EXPECT_FALSE(file.open({(base.path() / "locked").string(), "n.csv"}, &error));
        EXPECT_NE("", error);
    }
    // Gives the owner full access again, so the restriction does not outlast the check it was made
    // for.
    std::filesystem::permissions(base.path() / "locked", std::filesystem::perms::owner_all);
}

// The date follows the locale's short form, while the second argument replaces only the separators
// of the time. 1435932309 is 16619 whole days and 50709 seconds after the epoch, which is 3 July
// 2015 at 14:05:09 UTC.
TEST(StreamCsv, TimeInTheLocalesShortDate)
{
    ScopedLocale locale("de_DE.UTF-8");
    ASSERT_TRUE(locale.ok());
    EXPECT_EQ("03.07.2015 14:05:09", UtcDateTimeText(1435932309, ':'));
    EXPECT_EQ("03.07.2015 14.05.09", UtcDateTimeText(1435932309, '.'));
}

// A recording folder may not exist yet when its space is asked for, so the query climbs to the
// closest parent that does. For "not/yet" that is the temporary folder itself, and both answers
// describe the same disk.
TEST(DiskSpace, AsksTheFolderOrItsNearestExistingParent)
{
    TempDir base;
    const auto here = FreeBytesAt(base.path().string());
    ASSERT_TRUE(here);
    EXPECT_GT(*here, 0u);
    const auto later = FreeBytesAt((base.path() / "not" / "yet").string());
    ASSERT_TRUE(later);
    // The two queries run one after the other and other programs may write in between, so the
    // figures only have to agree within 64 MiB.
    EXPECT_NEAR(double(*here), double(*later), 64.0 * 1024 * 1024);
    // An empty path has no parent to climb to, and the result is no value rather than zero bytes.
    EXPECT_FALSE(FreeBytesAt(""));
}

// Unit 0 means that the equation decides: equation 1 gives 3, equation 2 gives 4, and equation 4
// leaves 0. A unit other than 0 is shown as it is, whatever the equation.
TEST(ChannelConversion, DisplayedUnit)
{
    struct Case
    {
        int equation, unit, shown;
    } cases[] = {{1, 0, 3}, {2, 0, 4}, {4, 0, 0}, {1, 6, 6}, {2, 9, 9}};
    for (const Case& c : cases)
        EXPECT_EQ(c.shown, DisplayUnit(SChannelCalibration(c.equation, c.unit))) << c.equation << "/" << c.unit;
}

// The list starts with the minimum, goes on with the 1-2-3-5-8 steps from 100 and ends with the
// maximum. Steps above the maximum are dropped, so a limit of 1500 follows directly on 1000. A
// maximum that is itself a step, such as 100000, is listed once.
TEST(StreamAxisRules, XWidthList)
{
    EXPECT_EQ((std::vector<int>{2, 100, 200, 300, 500, 800, 1000, 2000, 3000, 5000, 8000, 10000, 20000, 30000, 50000,
                                80000, 100000}),
              XWidthChoices(2, 100000));
    EXPECT_EQ((std::vector<int>{2, 100, 200, 300, 500, 800, 1000, 1500}), XWidthChoices(2, 1500));
}

// The leading digits count and the result is held between the two limits: "300x" gives 300, "1"
// rises to 2, and a number too long for an int ends at 100000 instead of wrapping round. Text
// without a usable number gives the minimum.
TEST(StreamAxisRules, TypedWidths)
{
    struct Case
    {
        const char* text;
        int width;
    } cases[] = {{"1", 2}, {"999999", 100000}, {"5000", 5000}, {"abc", 2},
                 {"", 2},  {"-7", 2},          {"300x", 300},  {"99999999999999999999", 100000}};
    for (const Case& c : cases)
        EXPECT_EQ(c.width, XWidthFromText(c.text, 2, 100000)) << c.text;
}

// Until the data reach the width, the axis stays at 0 to width. After that it ends at the last
// point: width 1000 with the last point at 1500 shows 500 to 1500. At exactly 1000 both rules give
// the same range.
TEST(StreamAxisRules, XAxisForAWidth)
{
    struct Case
    {
        int width;
        double lastX;
        AxisSpan x;
    } cases[] = {{1000, 400, {0, 1000}}, {1000, 1000, {0, 1000}}, {1000, 1500, {500, 1500}}, {2, 10, {8, 10}}};
    for (const Case& c : cases)
    {
        const AxisSpan x = XRangeForWidth(c.width, c.lastX);
        EXPECT_EQ(c.x.min, x.min) << c.width << " " << c.lastX;
        EXPECT_EQ(c.x.max, x.max) << c.width << " " << c.lastX;
    }
}

// The new height is the full height times 100 / percent, placed around the middle of the current
// view. It is not held inside the full range: 100 percent of 4000 around 1500 gives -500 to 3500.
TEST(StreamAxisRules, YZoom)
{
    const AxisSpan full{0, 4000};
    struct Case
    {
        AxisSpan view;
        int percent;
        AxisSpan result;
    } cases[] = {
        {{0, 4000}, 200, {1000, 3000}},    // half the range around the centre of the view
        {{1000, 2000}, 100, {-500, 3500}}, // the whole range, centred on the view
        {{0, 4000}, 400, {1500, 2500}},
    };
    for (const Case& c : cases)
    {
        const AxisSpan y = YZoomRange(full, c.view, c.percent);
        EXPECT_DOUBLE_EQ(c.result.min, y.min) << c.percent;
        EXPECT_DOUBLE_EQ(c.result.max, y.max) << c.percent;
        // The two functions are inverses, so a percent turned into a range must be read back
        // unchanged; 4000 over a height of 2000 gives 200 again.
        EXPECT_EQ(c.percent, YZoomPercent(full, y));
    }
    // A view without height has no percent. The answer is 0, so no division by zero takes place.
    EXPECT_EQ(0, YZoomPercent(full, {5, 5}));
}

TEST(StreamAxisRules, Wheel)
{
    const AxisSpan full{0, 1000};
    struct Case
    {
        AxisSpan view;
        int delta;
        double anchor;
        AxisSpan result;
    } cases[] = {
        {{0, 1000}, 120, 0.5, {500 - 500 * std::pow(0.999, 120), 500 + 500 * std::pow(0.999, 120)}},
        {{400, 600}, -120, 0.5, {500 - 100 * std::pow(1.001, 120), 500 + 100 * std::pow(1.001, 120)}},
        // Anchored low: the smaller range would start below the full range, so it starts at its bottom.
        {{0, 1000}, 120, 0.1, {0, 1000 * std::pow(0.999, 120)}},
        // Anchored high: it ends at the top.
        {{0, 1000}, 120, 0.95, {1000 - 1000 * std::pow(0.999, 120), 1000}},
        // Growing past both ends: the full range.
        {{0, 1000}, -600, 0.5, {0, 1000}},
    };
    for (const Case& c : cases)
    {
        const AxisSpan y = WheelYRange(c.view, full, c.delta, c.anchor);
        EXPECT_NEAR(c.result.min, y.min, 1e-9) << c.delta << " @" << c.anchor;
        EXPECT_NEAR(c.result.max, y.max, 1e-9) << c.delta << " @" << c.anchor;
    }
    EXPECT_NEAR(0.887, std::pow(0.999, 120), 0.001);
    // Without a usable position the anchor is the middle. Otherwise it is a fraction counted from
    // the bottom, while pixels count from the top: 70 lies 50 below the top edge at 20, a quarter
    // of 200, which leaves 0.75. The bottom edge at 220 gives 0.
    EXPECT_EQ(0.5, WheelAnchor(false, 10, 20, 200));
    EXPECT_DOUBLE_EQ(0.75, WheelAnchor(true, 70, 20, 200));
    EXPECT_DOUBLE_EQ(0.0, WheelAnchor(true, 220, 20, 200));
}

// While a stream runs, a drag may change only Y, and with auto-scale on not even that, so the
// refusing cursor appears. Once the stream has stopped, both axes are free and auto-scale no
// longer matters. The left button changes only the pan cursor from open to held, not what is
// tracked.
TEST(StreamAxisRules, PanAndZoomModes)
{
    using M = PanZoomMode;
    using C = GraphCursor;
    struct Case
    {
        M mode;
        bool streaming, autoY, left;
        TrackMode track;
        C cursor;
    } cases[] = {
        {M::Pan, true, true, false, TrackMode::None, C::PanRefused},
        {M::Pan, true, false, false, TrackMode::PanY, C::Pan},
        {M::Pan, true, false, true, TrackMode::PanY, C::PanHeld},
        {M::Pan, false, true, false, TrackMode::PanXY, C::Pan},
        {M::Pan, false, false, true, TrackMode::PanXY, C::PanHeld},
        {M::Zoom, true, true, false, TrackMode::None, C::ZoomRefused},
        {M::Zoom, true, false, true, TrackMode::ZoomY, C::Zoom},
        {M::Zoom, false, true, false, TrackMode::ZoomXY, C::Zoom},
        {M::None, true, false, true, TrackMode::None, C::Arrow},
        {M::None, false, false, false, TrackMode::None, C::Arrow},
    };
    for (const Case& c : cases)
    {
        const TrackChoice t = TrackFor(c.mode, c.streaming, c.autoY, c.left);
        EXPECT_EQ(c.track, t.track) << int(c.mode) << c.streaming << c.autoY << c.left;
        EXPECT_EQ(c.cursor, t.cursor) << int(c.mode) << c.streaming << c.autoY << c.left;
    }
    // The third argument picks zoom or pan, but only when the first two are both true; if either
    // is false the keyboard asks for no mode.
    EXPECT_EQ(M::Pan, KeyMode(true, true, false));
    EXPECT_EQ(M::Zoom, KeyMode(true, true, true));
    EXPECT_EQ(M::None, KeyMode(false, true, true));
    EXPECT_EQ(M::None, KeyMode(true, false, true));
    EXPECT_EQ(M::Zoom, EffectiveMode(M::Zoom, M::Pan)) << "the keyboard wins";
    EXPECT_EQ(M::Pan, EffectiveMode(M::None, M::Pan)) << "released keys give the menu's mode back";
}

// Every test gets a fresh node 12 on a base station at port 7. The base must stay declared before
// the node: the node takes its address on construction and is destroyed first.
class StreamingDialogs : public ::testing::Test
{
  protected:
    CBasestation base{7, 1, TreeItemId{}};
    CNode node{12, &base, &base, TreeItemId{}};
};

// The plugin name is matched in full, so "Analog" alone does not enable the button. The name is
// set before each dialog is built because the button's state is checked straight after
// construction.
TEST_F(StreamingDialogs, AssumedChannelsGiveTheMaskAndOnlyAnAnalogBaseAllowsTheButtonStream)
{
    for (auto [plugin, enabled] :
         {std::pair{"Analog 2.4 Ghz", true}, {"Analog", false}, {"MasterSlave 2.4 Ghz", false}, {"", false}})
    {
        base.m_pluginName = plugin;
        CResynChanMask dialog(&node);
        EXPECT_EQ(enabled, dialog.m_fromAnalogButton->isEnabled()) << plugin;
        EXPECT_FALSE(dialog.m_channels[0]->isChecked());
    }
    CResynChanMask dialog(&node);
    EXPECT_EQ("Assumed Active Channels - Node 12", dialog.windowTitle());
    for (int c : {0, 1, 3})
        dialog.m_channels[c]->setChecked(true);
    dialog.accept();
    // Channels 1, 2 and 4 are ticked, so bits 0, 1 and 3 add up to 1 + 2 + 8 = 11. Accepting with
    // OK must leave the other way of syncing at 0.
    EXPECT_EQ(0x000B, dialog.m_channelMask);
    EXPECT_EQ(0, dialog.m_syncFromAnalogButton);
}

// Each entry pairs a node address with its tree item, and the entries arrive unsorted. The dialog
// sorts them by address, so a row number refers to the sorted list: item 2 is node 150 and lies in
// row 1. An unknown item and an empty one both start without a choice and with OK disabled.
TEST_F(StreamingDialogs, GraphReplacementListsByAddressAndStartsFromTheIdleGraph)
{
    const std::vector<SGraphReplacementEntry> entries{{300, 3}, {12, 1}, {150, 2}};
    struct Case
    {
        TreeItemId preselected;
        int row; // -1: nothing selected at start
        bool okEnabled;
        int textAddress; // 0: the plain prompt
    } cases[] = {{2, 1, true, 150}, {99, -1, false, 0}, {TreeItemId{}, -1, false, 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.preselected);
        CGraphReplacement dialog(entries, c.preselected);
        ASSERT_EQ(3, dialog.m_list->count());
        EXPECT_EQ("Node 12", dialog.m_list->item(0)->text());
        EXPECT_EQ("Node 150", dialog.m_list->item(1)->text());
        EXPECT_EQ("Node 300", dialog.m_list->item(2)->text());
        EXPECT_EQ(c.okEnabled, dialog.m_okButton->isEnabled());
        // Without a preselection the list's own current row is not compared; the disabled OK
        // button and the empty m_selection on the neighbouring lines stand for "nothing chosen".
        EXPECT_EQ(c.row, c.row < 0 ? -1 : dialog.m_list->currentRow());
        EXPECT_EQ(c.row < 0 ? TreeItemId{} : c.preselected, dialog.m_selection);
        EXPECT_EQ(c.textAddress ? CGraphReplacement::PreselectedText(c.textAddress) : CGraphReplacement::PromptText(),
                  dialog.m_text->text());
    }
    EXPECT_EQ("Only 50 nodes are allowed to graph simultaneously. Node 150 has been selected because it is not "
              "currently graphing.  Please click OK to replace node 150 or change your selection and select OK.",
              CGraphReplacement::PreselectedText(150));

    CGraphReplacement dialog(entries, 99);
    // With three rows, 7 lies past the end. It must be ignored rather than used as an index into
    // the entries.
    dialog.ChooseRow(7);
    EXPECT_FALSE(dialog.m_okButton->isEnabled()) << "a click on no item changes nothing";
    dialog.ChooseRow(2);
    EXPECT_TRUE(dialog.m_okButton->isEnabled());
    EXPECT_EQ(TreeItemId{3}, dialog.m_selection) << "row 2 is node 300 after the sort";
    // A row had been chosen just before, so this shows that cancelling clears the selection. A
    // caller can then rely on m_selection alone.
    dialog.reject();
    EXPECT_EQ(TreeItemId{}, dialog.m_selection) << "Cancel gives nothing to replace";
}

// Channel names and colours are asked for by channel number from 1, while the node's labels are
// stored from 0: the label at index 2 appears as "3. Load". A channel without a label falls back
// to "Channel" and its number.
TEST_F(StreamingDialogs, KeyShowsColoursAndTheNodesChannelNames)
{
    CGraphKey key;
    node.m_channels.m_labels[2] = "Load";
    key.ShowChannelNames(&node);
    EXPECT_EQ("Channel 1", key.ChannelName(1));
    EXPECT_EQ("3. Load", key.ChannelName(3));
    EXPECT_EQ("Channel 16", key.ChannelName(16));
    for (int c = 1; c <= 16; ++c)
        EXPECT_EQ(ChannelColor(c), key.SwatchColor(c)) << c;
    // Fixed values for the first and the last channel catch a change of the colour table itself,
    // which the loop above would follow without noticing.
    EXPECT_EQ(QColor(0, 210, 0), key.SwatchColor(1));
    EXPECT_EQ(QColor(153, 153, 0), key.SwatchColor(16));
}

// The node's masks cover only two and three channels, and a null node has none at all. The key
// must list sixteen in each case, so ShowChannelNames has to accept null.
TEST_F(StreamingDialogs, KeyListsAllSixteenChannelsWhateverTheNodeSamples)
{
    node.m_channelMask = 0x0003;
    node.m_defaultChannelMask = 0x0007;
    node.m_modelType = 10;
    for (const CNode* shown : {static_cast<const CNode*>(&node), static_cast<const CNode*>(nullptr)})
    {
        CGraphKey key;
        key.ShowChannelNames(shown);
        for (int n = 1; n <= 16; ++n)
            EXPECT_TRUE(key.IsListed(n)) << n;
    }
}

TEST_F(StreamingDialogs, KeyIsAToolWindowOfItsGraphBesideItAndNotOverTheToolBar)
{
    QMainWindow frame;
    QToolBar* bar = frame.addToolBar("Node Controls");
    bar->addAction("Start");
    auto* graph = new QWidget;
    frame.setCentralWidget(graph);
    frame.resize(900, 600);
    frame.show();
    // Positions on the screen are settled only once the window is exposed, and the comparisons
    // below depend on them.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    node.m_channelMask = 0x0003;
    ShowGraphKey(graph, &node);
    CGraphKey* key = OpenGraphKey();
    ASSERT_NE(nullptr, key);
    EXPECT_EQ(graph, key->parentWidget());
    EXPECT_TRUE(key->windowFlags().testFlag(Qt::Tool));
    EXPECT_EQ("Graph Key", key->windowTitle());
    EXPECT_TRUE(key->IsListed(16));
    // Room for the title beside the title bar's buttons.
    EXPECT_GT(key->width(), key->fontMetrics().horizontalAdvance(key->windowTitle()) + 60);
    // The key is a window of its own and reports its position on the screen, so the tool bar and
    // the graph, both children of the frame, are converted to screen coordinates first.
    const QRect barArea(bar->mapToGlobal(QPoint(0, 0)), bar->size());
    const QRect graphArea(graph->mapToGlobal(QPoint(0, 0)), graph->size());
    EXPECT_FALSE(key->frameGeometry().intersects(barArea));
    EXPECT_GE(key->frameGeometry().top(), graphArea.top());
    EXPECT_EQ(graphArea.right(), key->frameGeometry().right());
    // Qt deletes the key as a child of the graph. OpenGraphKey must then answer null and not hand
    // out the address of the deleted window.
    delete graph;
    EXPECT_EQ(nullptr, OpenGraphKey()) << "the key goes with its graph";
}

// Accepting the dialog copies its fields into the node's graph settings, which are checked here
// instead of the dialog's own state. With no title set beforehand, the title field offers the
// default one.
TEST_F(StreamingDialogs, PropertiesStoreTheGraphSettings)
{
    CRealtimeGraphProperties dialog(&node);
    EXPECT_EQ("Graph Properties - Node 12", dialog.windowTitle());
    EXPECT_EQ("Real-time Streaming Graph", dialog.m_titleEdit->text());
    EXPECT_EQ(1, dialog.m_cachedPoints->minimum());
    EXPECT_EQ(5000, dialog.m_cachedPoints->maximum());
    dialog.m_titleEdit->setText("Bridge");
    dialog.m_xLabelEdit->setText("Sweeps");
    dialog.m_yLabelEdit->setText("Strain");
    dialog.m_cachedPoints->setValue(0); // below the range: held at 1
    dialog.accept();
    EXPECT_EQ("Bridge", node.m_graphSettings.m_title);
    EXPECT_EQ("Sweeps", node.m_graphSettings.m_xLabel);
    EXPECT_EQ("Strain", node.m_graphSettings.m_yLabel);
    EXPECT_EQ(1, node.m_graphSettings.m_cachedSweeps);
}

// A graph without a node gets no menu, and the false result tells the caller so. Separators are
// written as "-", so the comparison covers the grouping as well as the order.
TEST_F(StreamingDialogs, ContextMenuOfANodesGraphAndNoneForAnEmptyOne)
{
    QWidget parent;
    CGraph empty(nullptr, &parent);
    QMenu none;
    EXPECT_FALSE(empty.BuildContextMenu(none));
    CGraph graph(&node, &parent);
    QMenu menu;
    ASSERT_TRUE(graph.BuildContextMenu(menu));
    QStringList texts;
    for (QAction* a : menu.actions())
        texts << (a->isSeparator() ? "-" : a->text());
    EXPECT_EQ(QStringList({"Start Stream", "Save Stream", "-", "Zoom In", "Zoom Out", "-", "Pan", "-", "Autoscale Y",
                           "-", "Graph Properties", "Show Key"}),
              texts);
    graph.ForbidStart();
    QMenu removed;
    graph.BuildContextMenu(removed);
    EXPECT_EQ("Save Stream", removed.actions().front()->text()) << "a node removed from the tree cannot start";
}

// Follows the axis controls from construction, where they are disabled, through the set-up message
// to typed widths and auto-scale. The last two results are also read from the plot's range or the
// node's settings, so the box alone cannot satisfy the test.
TEST_F(StreamingDialogs, AxisControlsBeforeAndAfterSetUp)
{
    QWidget parent;
    CGraph graph(&node, &parent);
    EXPECT_FALSE(graph.XWidthBox()->isEnabled()) << "disabled until a stream sets the graph up";
    EXPECT_EQ("2", graph.XWidthBox()->itemText(0));
    EXPECT_EQ("100000", graph.XWidthBox()->itemText(graph.XWidthBox()->count() - 1));
    EXPECT_EQ("Real-time Streaming Graph       Com: 7   Node: 12   Frequency: 0", graph.Graph()->caption());

    // The worker's set-up message enables them and shows the first 10000 sweeps.
    ASSERT_TRUE(PostMessageTo(&graph, Message(WMU_SETUP_GRAPH)));
    // The message is posted, not sent, so the graph sees it only when the event loop runs.
    QCoreApplication::processEvents();
    EXPECT_TRUE(graph.XWidthBox()->isEnabled());
    EXPECT_EQ(10000, graph.m_xWidth);
    EXPECT_EQ("10000", graph.XWidthBox()->currentText());
    EXPECT_EQ(10000, graph.Graph()->maximum(GraphControl::Axis::X));

    // Typed widths are clamped; the X axis follows them while no stream runs.
    graph.XWidthBox()->setEditText("1");
    // The key is added to the "1" already in the box, which makes "10". That lies above the
    // minimum of 2 and is taken as it stands.
    QTest::keyClick(graph.XWidthBox()->lineEdit(), Qt::Key_0);
    EXPECT_EQ(10, graph.m_xWidth);
    // The box is emptied first, or the new digits would be added to the old text.
    graph.XWidthBox()->lineEdit()->setText("");
    QTest::keyClicks(graph.XWidthBox()->lineEdit(), "999999");
    EXPECT_EQ(100000, graph.m_xWidth);
    EXPECT_EQ(100000, graph.Graph()->maximum(GraphControl::Axis::X));

    // With auto-scale the zoom box reads "Auto" and cannot be used.
    graph.SetYAutoScale(true);
    EXPECT_EQ("Auto", graph.YZoomBox()->currentText());
    EXPECT_FALSE(graph.YZoomBox()->isEnabled());
    EXPECT_TRUE(graph.AutoBox()->isChecked());
    // The switch is also kept in the node's settings, as 1 or 0, so it belongs to the node and not
    // just to this window.
    EXPECT_EQ(1, node.m_graphSettings.m_autoScale);
    graph.SetYAutoScale(false);
    EXPECT_EQ(0, node.m_graphSettings.m_autoScale);
}

// The Y zoom controls: their label, the list of percents, the spin's range; a percent chosen from the list, typed or
// stepped shows that part of the full Y range around the middle of what is shown.
TEST_F(StreamingDialogs, TheYZoomControlsShowAPercentOfTheFullRangeAroundTheMiddle)
{
    QWidget parent;
    CGraph graph(&node, &parent);
    graph.resize(800, 400);
    graph.show();
    QStringList labels;
    for (QLabel* l : graph.findChildren<QLabel*>())
        labels << l->text();
    EXPECT_TRUE(labels.contains("Y-Axis Zoom (%):")) << labels.join('|').toStdString();
    EXPECT_TRUE(labels.contains("X-Axis Width:")) << labels.join('|').toStdString();
    QStringList percents;
    for (int i = 0; i < graph.YZoomBox()->count(); ++i)
        percents << graph.YZoomBox()->itemText(i);
    EXPECT_EQ(percents, QStringList({"100", "200", "400", "800", "1200", "1600", "2000", "2500", "3000", "4000",
                                     "5000"}));
    // The spin goes far beyond the list's last entry of 5000, so the list offers only a selection
    // of the percents allowed.
    EXPECT_EQ(graph.YZoomSpin()->minimum(), 100);
    EXPECT_EQ(graph.YZoomSpin()->maximum(), 80000);
    EXPECT_EQ(graph.YZoomSpin()->value(), 100);

    ASSERT_TRUE(PostMessageTo(&graph, Message(WMU_SETUP_GRAPH)));
    QCoreApplication::processEvents();
    // The zoom box is disabled while Y scales itself, so auto-scale has to be off. The full range
    // is then fixed at 0 to 4000, which makes every expected height 4000 times 100 / percent.
    graph.SetYAutoScale(false);
    graph.m_yMin = 0;
    graph.m_yMax = 4000;
    const auto shown = [&] {
        return std::pair{graph.Graph()->minimum(GraphControl::Axis::Y), graph.Graph()->maximum(GraphControl::Axis::Y)};
    };
    const auto expectAround = [&](double middle, double span) {
        EXPECT_NEAR(shown().first, middle - span / 2, 1e-6);
        EXPECT_NEAR(shown().second, middle + span / 2, 1e-6);
    };

    // From the list, by the keyboard as a user picks the next entry.
    graph.Graph()->setRange(GraphControl::Axis::Y, 1000, 2000);
    // Starting from the first entry, one press of Down reaches 200. Half of 4000 around 1500 is
    // 500 to 2500. Even if choosing the first entry zooms as well, the middle stays at 1500.
    graph.YZoomBox()->setCurrentIndex(0);
    graph.YZoomBox()->setFocus();
    QTest::keyClick(graph.YZoomBox(), Qt::Key_Down);
    EXPECT_EQ(graph.YZoomBox()->currentText(), "200");
    expectAround(1500, 2000);

    // Typed.
    graph.Graph()->setRange(GraphControl::Axis::Y, 100, 300);
    graph.YZoomBox()->lineEdit()->setText("");
    // The zoom follows each key, passing through "8" and "80". Those steps keep the middle at 200,
    // so the final 800 percent still shows 500 around it, from -50 to 450.
    QTest::keyClicks(graph.YZoomBox()->lineEdit(), "800");
    expectAround(200, 500);

    // Typed like the start of a listed percent, then left: the typed percent stays.
    parent.resize(800, 400);
    parent.show();
    parent.activateWindow();
    // Leaving a field is noticed only in an active window, because the focus does not really move
    // in any other.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&parent));
    graph.Graph()->setRange(GraphControl::Axis::Y, 1000, 2000);
    graph.YZoomBox()->setFocus();
    graph.YZoomBox()->lineEdit()->setText("");
    // "120" is the beginning of the listed "1200", which an editable combo box may complete when
    // it loses the focus. The height must stay at 4000 / 1.2, about 3333, and not shrink to 333.
    QTest::keyClicks(graph.YZoomBox()->lineEdit(), "120");
    expectAround(1500, 4000 / 1.2);
    graph.AutoBox()->setFocus();
    QCoreApplication::processEvents();
    ASSERT_FALSE(graph.YZoomBox()->lineEdit()->hasFocus());
    EXPECT_EQ(graph.YZoomBox()->currentText(), "120");
    expectAround(1500, 4000 / 1.2);

    // Stepped: the spin writes its percent into the box.
    graph.YZoomSpin()->setValue(1000);
    // The view is read after the jump to 1000 percent, since the step has to keep the middle of
    // what is shown at that moment. One step gives 1001 percent, a height of about 399.6.
    const auto before = shown();
    graph.YZoomSpin()->stepUp();
    EXPECT_EQ(graph.YZoomBox()->currentText(), "1001");
    expectAround((before.first + before.second) / 2, 4000 / 10.01);
}

// From the graph's menu: "Autoscale Y" turns the autoscale over, "Show Key" opens the key of the graph's channels.
TEST_F(StreamingDialogs, TheGraphMenusAutoscaleYTurnsItOverAndShowKeyOpensTheKey)
{
    QMainWindow frame;
    auto* holder = new QWidget;
    frame.setCentralWidget(holder);
    frame.resize(900, 600);
    frame.show();
    node.m_channelMask = 0x0005;
    auto* graph = new CGraph(&node, holder);
    graph->resize(800, 400);
    graph->show();
    ASSERT_TRUE(PostMessageTo(graph, Message(WMU_SETUP_GRAPH)));
    QCoreApplication::processEvents();
    // Builds a new menu for every choice, as each opening of the menu does, and triggers the entry
    // by its text. A missing entry is reported as a failure, so a renamed one cannot pass
    // unnoticed.
    const auto choose = [&](const QString& text) {
        QMenu menu;
        EXPECT_TRUE(graph->BuildContextMenu(menu));
        for (QAction* a : menu.actions())
            if (a->text() == text)
            {
                a->trigger();
                return a->isCheckable();
            }
        ADD_FAILURE() << "no " << text.toStdString();
        return false;
    };
    // The starting state is remembered rather than assumed: the first choice must reverse it and
    // the second bring it back. The zoom box is usable exactly when auto-scale is off, so after
    // one turn its enabled state equals the old tick.
    const bool before = graph->AutoBox()->isChecked();
    choose("Autoscale Y");
    EXPECT_NE(graph->AutoBox()->isChecked(), before);
    EXPECT_EQ(node.m_graphSettings.m_autoScale, before ? 0 : 1);
    EXPECT_EQ(graph->YZoomBox()->isEnabled(), before);
    choose("Autoscale Y");
    EXPECT_EQ(graph->AutoBox()->isChecked(), before);
    EXPECT_EQ(graph->YZoomBox()->currentText() == "Auto", before);

    choose("Show Key");
    QCoreApplication::processEvents();
    CGraphKey* key = OpenGraphKey();
    ASSERT_NE(key, nullptr) << "the key opened";
    EXPECT_EQ(key->windowTitle(), "Graph Key");
    delete graph;
    QCoreApplication::processEvents();
}

// The width box left by the focus shows the width in force, the one typed; a drag that zooms the X axis becomes the
// width.
TEST_F(StreamingDialogs, TheWidthBoxShowsTheWidthInForceAndADraggedZoomSetsIt)
{
    QWidget parent;
    auto* graph = new CGraph(&node, &parent);
    graph->resize(800, 400);
    parent.resize(800, 400);
    parent.show();
    graph->show();
    parent.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&parent));
    ASSERT_TRUE(PostMessageTo(graph, Message(WMU_SETUP_GRAPH)));
    QCoreApplication::processEvents();
    QLineEdit* text = graph->XWidthBox()->lineEdit();
    // Typed widths that begin like a listed one: the typed number is the width, and leaving the box shows it.
    struct Case
    {
        // "1" lies below the minimum, so 2 is in force and the box must show 2 once it is left.
        // "50" and "5" are beginnings of listed widths and must not be completed to them.
        const char* typed;
        int width;
    } cases[] = {{"1", 2}, {"50", 50}, {"5", 5}, {"1500", 1500}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.typed);
        graph->XWidthBox()->setFocus();
        text->setText("");
        QTest::keyClicks(text, c.typed);
        EXPECT_EQ(graph->m_xWidth, c.width);
        graph->AutoBox()->setFocus();
        QCoreApplication::processEvents();
        ASSERT_FALSE(text->hasFocus());
        EXPECT_EQ(graph->m_xWidth, c.width) << "still the typed width once the box is left";
        EXPECT_EQ(graph->XWidthBox()->currentText().toStdString(), std::to_string(c.width));
    }

    // A width of 1000 gives the drag a known axis of 0 to 1000. Pulling from a quarter to half of
    // the plot's width selects about 250 of it, well below the limit of 600 checked afterwards.
    graph->XWidthBox()->setFocus();
    text->setText("");
    QTest::keyClicks(text, "1000");
    ASSERT_EQ(graph->m_xWidth, 1000);
    graph->EnterZoomMode();
    GraphControl* plot = graph->Graph();
    const QRect area = plot->plotArea();
    // The five pixels at the top and bottom keep both ends of the drag inside the plot area.
    const QPoint from = area.topLeft() + QPoint(area.width() / 4, 5);
    const QPoint to = area.topLeft() + QPoint(area.width() / 2, area.height() - 5);
    QTest::mouseMove(plot, from);
    QTest::mousePress(plot, Qt::LeftButton, {}, from);
    QTest::mouseMove(plot, to);
    QTest::mouseRelease(plot, Qt::LeftButton, {}, to);
    const double span = plot->maximum(GraphControl::Axis::X) - plot->minimum(GraphControl::Axis::X);
    ASSERT_LT(span, 600) << "the drag zoomed";
    // The width is a whole number, so the fraction of the zoomed span is cut off, not rounded.
    EXPECT_EQ(graph->m_xWidth, int(span));
    delete graph;
}

// Zoom Out of a graph that does not stream shows the whole history and the whole Y range and leaves zoom mode; a
// wheel notch over the plot narrows the Y range to 0.999^120 of itself, and does nothing while Y scales itself.
TEST_F(StreamingDialogs, ZoomOutShowsEverythingAndTheWheelZoomsYUnlessItScalesItself)
{
    QWidget parent;
    CGraph graph(&node, &parent);
    graph.resize(800, 400);
    graph.show();
    ASSERT_TRUE(PostMessageTo(&graph, Message(WMU_SETUP_GRAPH)));
    QCoreApplication::processEvents();
    // A width of 500, a Y view of 1000 to 3000 and zoom mode are all set up first, so that each of
    // the things ZoomOut has to reset really differs beforehand.
    graph.SetYAutoScale(false);
    graph.m_yMin = 0;
    graph.m_yMax = 4000;
    graph.XWidthBox()->lineEdit()->setText("");
    QTest::keyClicks(graph.XWidthBox()->lineEdit(), "500");
    ASSERT_EQ(500, graph.m_xWidth);
    graph.Graph()->setRange(GraphControl::Axis::Y, 1000, 3000);
    graph.EnterZoomMode();
    ASSERT_EQ(PanZoomMode::Zoom, graph.m_menuMode);

    graph.ZoomOut();
    EXPECT_EQ(graph.m_maxXWidth, graph.m_xWidth);
    EXPECT_EQ(0, graph.Graph()->minimum(GraphControl::Axis::X));
    EXPECT_EQ(graph.m_maxXWidth, graph.Graph()->maximum(GraphControl::Axis::X));
    EXPECT_EQ(std::to_string(graph.m_maxXWidth), graph.XWidthBox()->currentText().toStdString());
    EXPECT_EQ(0, graph.Graph()->minimum(GraphControl::Axis::Y));
    EXPECT_EQ(4000, graph.Graph()->maximum(GraphControl::Axis::Y));
    EXPECT_EQ(PanZoomMode::None, graph.m_menuMode);

    QWidget* plot = graph.findChild<QWidget*>("graph");
    ASSERT_NE(plot, nullptr);
    // The event goes to the graph and not to the plot, so the middle of the plot is converted to
    // the graph's coordinates. An angle of 120 is one notch of an ordinary wheel.
    const auto notch = [&]
    {
        const QPointF at(plot->mapTo(&graph, plot->rect().center()));
        QWheelEvent wheel(at, graph.mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&graph, &wheel);
    };
    notch();
    // 0.999 to the power of 120 is about 0.887, so the view of 0 to 4000 shrinks around 2000 to
    // roughly 226 to 3774.
    EXPECT_NEAR(2000 - 2000 * std::pow(0.999, 120), graph.Graph()->minimum(GraphControl::Axis::Y), 1e-6);
    EXPECT_NEAR(2000 + 2000 * std::pow(0.999, 120), graph.Graph()->maximum(GraphControl::Axis::Y), 1e-6);
    graph.SetYAutoScale(true);
    // This range is set by hand after auto-scale is switched on, so any effect of the next notch
    // would show as a change from 100 and 200.
    graph.Graph()->setRange(GraphControl::Axis::Y, 100, 200);
    notch();
    EXPECT_EQ(100, graph.Graph()->minimum(GraphControl::Axis::Y));
    EXPECT_EQ(200, graph.Graph()->maximum(GraphControl::Axis::Y));
    EXPECT_EQ("Auto", graph.YZoomBox()->currentText());
}

// Nodes 1..count of one base station, and a streaming window that switches nothing else.
struct StreamingWindowRig
{
    // Addresses start at 1, so the node at index 0 is node 1. The plain pointers in raw stay valid
    // while the vector grows, because only the owning pointers move and not the nodes.
    explicit StreamingWindowRig(int count)
    {
        for (int i = 0; i < count; ++i)
        {
            nodes.push_back(std::make_unique<CNode>(std::uint16_t(i + 1), &base, &base, TreeItemId{}));
            raw.push_back(nodes.back().get());
        }
    }
    // The order of the members matters. The base comes before the nodes that point to it, and the
    // view comes last, so it is destroyed first, while the nodes shown by its graphs still exist.
    CBasestation base{3, 1, TreeItemId{}};
    std::vector<std::unique_ptr<CNode>> nodes;
    std::vector<CNode*> raw;
    CGraphContainer view{nullptr, StreamingFrameControls{[](bool) {}, [](bool) {}, [](bool) {}}};
};

// The height is divided in whole pixels: 1750 / 3 gives 583 for each graph, with tops at 0, 583
// and 1166. Going from three graphs to seven and then to one also shows that CreateGraphs replaces
// the earlier graphs instead of adding to them.
TEST(StreamingWindow, GraphsShareTheHeightInEqualParts)
{
    StreamingWindowRig rig(7);
    auto& raw = rig.raw;
    CGraphContainer& view = rig.view;
    view.resize(800, 1750);
    ASSERT_EQ(1u, view.Graphs().size()) << "a new window shows one empty plot area";
    EXPECT_EQ(nullptr, view.Graphs()[0]->Node());
    struct Case
    {
        std::size_t count;
        int height;
    } cases[] = {{3, 583}, {7, 250}, {1, 1750}};
    for (const Case& c : cases)
    {
        ASSERT_EQ(0, view.CreateGraphs(std::vector<CNode*>(raw.begin(), raw.begin() + c.count)));
        ASSERT_EQ(c.count, view.Graphs().size());
        for (std::size_t i = 0; i < c.count; ++i)
        {
            EXPECT_EQ(int(i) * c.height, view.Graphs()[i]->geometry().top()) << c.count;
            EXPECT_EQ(c.height, view.Graphs()[i]->height()) << c.count;
            EXPECT_EQ(800, view.Graphs()[i]->width());
        }
    }
}

// An equal share of 600 pixels would be only 37 for each graph, too little for a plot and its
// controls. The minimum plot height wins over the equal share, and the container scrolls instead.
TEST(StreamingWindow, SixteenGraphsEachKeepAPlotAreaAndScroll)
{
    StreamingWindowRig rig(16);
    auto& raw = rig.raw;
    CGraphContainer& view = rig.view;
    view.resize(800, 600);
    view.show();
    ASSERT_EQ(0, view.CreateGraphs(raw));
    QCoreApplication::processEvents();
    const int height = view.Graphs()[0]->height();
    for (std::size_t i = 0; i < raw.size(); ++i)
    {
        SCOPED_TRACE(i);
        CGraph* graph = view.Graphs()[i];
        EXPECT_EQ(int(i) * height, graph->geometry().top()) << "one below the other, none over another";
        EXPECT_EQ(height, graph->height());
        // Somewhat less than the full 800 is accepted, since the scroll bar takes its part of the
        // width.
        EXPECT_GT(graph->width(), 700);
        const auto* plot = graph->findChild<QWidget*>("graph");
        ASSERT_NE(plot, nullptr);
        EXPECT_GE(plot->height(), CGraph::kMinPlotHeight);
    }
    // What does not fit is reached by scrolling, down to the last graph's controls.
    QScrollBar* bar = view.ScrollArea()->verticalScrollBar();
    EXPECT_TRUE(bar->isVisible());
    bar->setValue(bar->maximum());
    QCoreApplication::processEvents();
    // The last pixel row of the last graph, seen in the window's coordinates, must lie within the
    // window's bottom ten pixels. A scroll range that is too short would leave it below the
    // window, and one that is too long would lift it higher.
    const QPoint lastBottom = view.Graphs().back()->mapTo(&view, QPoint(0, height - 1));
    EXPECT_LT(lastBottom.y(), view.height());
    EXPECT_GE(lastBottom.y(), view.height() - 10);
}

// The streaming tool bar's buttons as the active window takes them: Zoom In, Pan and Save Stream act on every graph
// of it, Graph Key and Graph Properties only when it holds a single graph.
TEST(StreamingWindow, ToolBarButtonsActOnEveryGraphOrOnlyOnASingleOne)
{
    for (std::size_t count : {1u, 2u, 3u})
    {
        SCOPED_TRACE(count);
        StreamingWindowRig rig{int(count)};
        CGraphContainer& view = rig.view;
        view.resize(800, 900);
        view.show();
        ASSERT_EQ(0, view.CreateGraphs(rig.raw));
        // Pan follows Zoom In on the same graphs, so it also has to replace the mode left by the
        // command before it.
        for (const auto& [command, mode] : {std::pair{commands::ID_TOOLBAR_ZOOM_IN, PanZoomMode::Zoom},
                                            std::pair{commands::ID_TOOLBAR_PAN, PanZoomMode::Pan}})
        {
            EXPECT_TRUE(view.OnFrameCommand(command));
            for (CGraph* g : view.Graphs())
                EXPECT_EQ(g->m_menuMode, mode) << command;
        }

        // One empty answer is prepared for each graph, so every save is asked for and none gets a
        // file to write. The suggested name contains the node's address, which tells the requests
        // apart.
        test::ScriptedChooser chooser;
        for (std::size_t i = 0; i < count; ++i)
            chooser.answer(std::nullopt);
        view.OnFrameCommand(commands::ID_TOOLBAR_SAVE_STREAM);
        ASSERT_EQ(chooser.requests().size(), count) << "one save for each graph";
        for (std::size_t i = 0; i < count; ++i)
            EXPECT_EQ(chooser.requests()[i].fileName, "Node " + std::to_string(i + 1) + " Stream.csv");

        view.OnFrameCommand(commands::ID_TOOLBAR_GRAPH_KEY);
        CGraphKey* key = OpenGraphKey();
        EXPECT_EQ(key != nullptr, count == 1);
        // Deleting null is harmless when no key opened. An open one has to go, or the next round
        // would find it and take it for its own.
        delete key;

        QString opened;
        // A modal dialog holds up the command until it is closed, so the timer has to be started
        // before the command. It fires inside the dialog's event loop, notes the title and closes
        // the window.
        QTimer::singleShot(300, [&] {
            if (QWidget* box = QApplication::activeModalWidget())
            {
                opened = box->windowTitle();
                box->close();
            }
        });
        view.OnFrameCommand(commands::ID_TOOLBAR_GRAPH_PROPERTIES);
        // With several graphs no dialog opens and the command returns at once. Waiting past the
        // 300 ms lets the timer fire while the variable it writes to still exists.
        QTest::qWait(400);
        EXPECT_EQ(opened.toStdString(), count == 1 ? "Graph Properties - Node 1" : "");
    }
}

// From the container's own rules: a stop switches the node bar to all its buttons and the port bar to Scan Ports and
// Add Base Station, and the streaming bar to 61 with two graphs or more, 253 with one, but leaves that bar alone
// when a graph that does not stream was passed over; a node is shown by a window exactly when one of its graphs is
// that node's.
TEST(StreamingWindow, StopStatesAndNodeAssociationFollowTheGraphs)
{
    // The three bars are stand-alone entries found through the registry by their keys, so the
    // states can be read here without a main window.
    SControlBarEntry com{kComPortBarKey}, node{kNodeBarKey}, stream{kStreamingBarKey};
    CControlBarRegistry bars;
    for (auto* entry : {&com, &node, &stream})
        bars.Add(entry);
    SetControlBarRegistry(&bars);
    StreamingWindowRig rig(3);
    CGraphContainer& view = rig.view;
    struct Case
    {
        const char* name;
        std::size_t graphs;
        bool allGraphs;
        int streamBar;
    } cases[] = {
        {"two graphs", 2, true, 61},
        {"one graph", 1, true, 253},
        {"a graph passed over", 2, false, 0xB8},
    };
    for (const Case& c : cases)
    {
        ASSERT_EQ(0, view.CreateGraphs(std::vector<CNode*>(rig.raw.begin(), rig.raw.begin() + c.graphs)));
        // Zero differs from both expected values, so these bars pass only if the stop really sets
        // them. The streaming bar starts at 0xB8, the value it must still have when a graph was
        // passed over.
        com.state = node.state = 0;
        stream.state = 0xB8;
        view.StopStreams(false, c.allGraphs);
        EXPECT_EQ(node.state, 0xFFFF) << c.name;
        EXPECT_EQ(com.state, 3) << c.name;
        EXPECT_EQ(stream.state, c.streamBar) << c.name;
    }
    // The registry is a local object, so the global pointer to it is cleared before it goes out of
    // scope.
    SetControlBarRegistry(nullptr);

    ASSERT_EQ(0, view.CreateGraphs({rig.raw[0], rig.raw[1], rig.raw[2]}));
    // The tree item is changed after the graphs exist. An answer of 1 for item 42 therefore shows
    // that the window compares with the node's present item and not with one noted when the graph
    // was made.
    rig.nodes[2]->m_treeItem = 42;
    Message shown(WMU_DOCUMENTS_NODE_ASSOCIATION_TEST, 42, 0);
    EXPECT_EQ(SendMessageTo(&view, shown), 1);
    Message other(WMU_DOCUMENTS_NODE_ASSOCIATION_TEST, 43, 0);
    EXPECT_EQ(SendMessageTo(&view, other), 0);
}

} // namespace
