// The program's trigger files byte for byte under a comma-decimal locale, for both layouts, with the row each
// fills for the database; a file a spreadsheet opens with the right columns; and a full disk reported, not ignored.
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <fstream>
#include <sys/resource.h>

#include "ChildProgram.h"
#include "DatalogTestStream.h"
#include "ScriptedPrompt.h"
#include "util/AtomicFile.h"
#include "TestEnv.h"
#include "datalog/TriggerCsvFile.h"
#include "model/CNode.h"
#include "model/HostHelpers.h"

using namespace halvane;
using namespace halvane::test;
namespace fs = std::filesystem;

namespace
{
std::string readFile(const fs::path& path)
{
    std::string text;
    readWholeFile(path, text);
    return text;
}

class TriggerFiles : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        node.comPort = 5;
        node.baseLabel = "North; gate";
        node.address = 112;
        node.model = "Generic";
        node.serialNumber = "2101-0007-00042";
    }

    // Reads the stream's first trigger and writes its file as the download does: the header, then rows until one
    // is refused. Returns the last result.
    int writeFile(const sim::Bytes& stream, const SNodeChannels& channels, const fs::path& path, TriggerFileSink& file)
    {
        StreamPages pages(stream);
        CDatalogPageReader reader = pages.reader();
        Monitor monitor;
        STriggerDownload t;
        t.node = node;
        t.firmwareText = "7.15";
        t.row.key = 3;
        t.row.nodeAddress = 112;
        t.folderPath = path.parent_path().string() + "/";
        t.fileName = path.filename().string();
        STriggerReadContext c{&t, &reader, &monitor, TriggerStartRule::Checked};
        std::uint64_t pos = 2;
        EXPECT_EQ(ReadTriggerHeader(pos, c, channels), 0);
        EXPECT_TRUE(file.Open(path));
        TriggerFileEnvironment env{[this](const std::string& line) { logged.push_back(line); }};
        int r = WriteTriggerHeader(t, file, env);
        rows.push_back(t.row);
        while (r == 0)
        {
            r = WriteTriggerRow(pos, c, file);
            ++t.rowCounter;
        }
        return r;
    }

    std::string writeAndRead(const sim::Bytes& stream, const SNodeChannels& channels, const std::string& name)
    {
        TriggerFileSink file;
        EXPECT_EQ(writeFile(stream, channels, dir.path() / name, file), kDatalogEnd);
        EXPECT_TRUE(file.Close());
        return readFile(dir.path() / name);
    }

    // A box the test did not expect fails it instead of waiting for a user.
    ScriptedPrompt prompt;
    TempDir dir;
    SDatalogNode node;
    std::vector<std::string> logged;
    std::vector<SDatalogTrigger> rows; // the database row each header filled
};

// The node's channel table: channel 3 labelled and converted to volts.
SNodeChannels loadOnChannelThree()
{
    SNodeChannels channels;
    channels.m_labels[2] = "Load";
    channels.m_calibrations[2] = SChannelCalibration(1, 6);
    channels.m_calibrations[2].slope = 0.5f;
    channels.m_calibrations[2].offset = 2.0f;
    return channels;
}

sim::SimTrigger classicTrigger()
{
    sim::SimTrigger t;
    t.idOrType = 7;
    t.sweepsField = 3;
    t.index = 1;
    t.mask = 0b101;
    t.rateCode = 3; // 512 Hz
    t.words = {{10, 20}, {11, 21}, {12, 22}};
    return t;
}

sim::SimTrigger extendedTrigger()
{
    sim::SimTrigger t;
    t.extended = true;
    t.idOrType = 3;
    t.major = 2;
    t.minor = 0;
    t.index = 4;
    t.mask = 0b10;
    t.rateCode = 2; // 1024 Hz
    t.dataType = 2;
    t.comment = "say \"hi\"";
    t.extraPerChannel = 1;
    t.blocks = {{4, 9, 2.0f, -1.0f, {0xAB}}};
    t.endExtra = {0x0C, 0x01};
    t.floats = {{1.5f}, {std::numeric_limits<float>::quiet_NaN()}, {-0.25f}};
    return t;
}

const char* kHead = "FILE_INFO\r\nListSeparator=semicolon\r\nDecimalSeparator=comma\r\n\r\nSESSION_INFO\r\n";
const char* kDevice = "DEVICE_INFO\r\nPort;COM 5\r\nPortLabel;\"North; gate\"\r\nAddress;112\r\nModelName;Generic\r\n"
                      "SerialNumber;2101-0007-00042\r\nFirmwareVersion;7.15\r\n\r\nCHANNEL_INFO\r\n"
                      "Channel;Type;SampleRate;Equation;Coefficients;Unit;UnitSymbol;WhereApplied";
} // namespace

TEST_F(TriggerFiles, ClassicLayoutByteForByte)
{
    ScopedLocale locale("de_DE.UTF-8");
    ASSERT_TRUE(locale.ok());
    const SNodeChannels channels = loadOnChannelThree();
    const std::string text = writeAndRead(sim::EncodeTrigger(classicTrigger()), channels, "classic.csv");
    const std::string expected =
        std::string(kHead) + "TimeFormat;Relative\r\nTriggerID;7\r\nTriggerIndex;1\r\nSweeps;3\r\n\r\n" + kDevice +
        ";Label\r\n"
        "ch1;Channel Data;512Hz;result = data;;other;other;Halvane v2.17.0;;\r\n"
        "ch3;Channel Data;512Hz;result = [slope] * (data + [offset]);[slope]=0,5 [offset]=2;volts;V;"
        "Halvane v2.17.0;Load;\r\n"
        "\r\nDATA_START\r\nTime;ch1;ch3;\r\n"
        "0,000000;10;11\r\n0,001953;11;11,5\r\n0,003906;12;12\r\n";
    EXPECT_EQ(text, expected);
    ASSERT_EQ(rows.size(), 1u);
    const SDatalogTrigger& row = rows[0];
    EXPECT_EQ(std::to_string(row.key) + "|" + std::to_string(row.triggerId) + "|" +
                  std::to_string(row.triggerDlSequence) + "|" + row.fileName + "|" + std::to_string(row.clockFrequency) +
                  "|" + std::to_string(row.numberOfSweeps) + "|" + std::to_string(row.channelMask) + "|" +
                  std::to_string(row.nodeAddress),
              "3|7|1|classic.csv|512|3|5|112");
    EXPECT_TRUE(logged.empty());
}

TEST_F(TriggerFiles, ExtendedLayoutByteForByte)
{
    ScopedLocale locale("de_DE.UTF-8");
    ASSERT_TRUE(locale.ok());
    const std::string text = writeAndRead(sim::EncodeTrigger(extendedTrigger()), SNodeChannels{}, "extended.csv");
    const std::string expected =
        std::string(kHead) +
        "TimeFormat;Relative\r\nDataloggingVersion;2.00\r\nTriggerType;Ramp Up Trigger\r\nTriggerIndex;4\r\n"
        "Sweeps;Unlimited\r\nComment;\"say \"\"hi\"\"\"\r\n\r\nExtraEndBytes;C 1 \r\n" +
        kDevice +
        "\r\n"
        "ch2;Channel Data;1024Hz;result = ([slope] * data) + [offset];[slope]=2 [offset]=-1;celsius;°C;"
        "Node;AB ;\r\n"
        "\r\nDATA_START\r\nTime;ch2;\r\n"
        "0,000000;1,5\r\n0,000977;-\r\n0,001953;-0,25\r\n";
    EXPECT_EQ(text, expected);
}

// The equation a file states is the one its numbers were computed with, for each equation a node keeps: the row
// of raw 2148 under slope 0.001 and offset -2048 (a volts channel of the legacy kind) reads 0.1 (a single-precision
// 0.1 in ten digits), as its equation says, and the coefficients stand as the node keeps them.
TEST_F(TriggerFiles, TheStatedEquationIsTheOneTheRowsWereComputedWith)
{
    ScopedLocale locale("de_DE.UTF-8");
    ASSERT_TRUE(locale.ok());
    const struct
    {
        int equation;
        float slope;
        float offset;
        const char* stated;
        const char* row;
    } cases[] = {
        {1, 0.001f, -2048.0f, "result = [slope] * (data + [offset]);[slope]=0,001 [offset]=-2048;", "0,1000000015"},
        {2, 0.5f, 48.0f, "result = (data - [offset]) / [slope];[slope]=0,5 [offset]=48;", "4200"},
        {4, 0.001f, -2.048f, "result = ([slope] * data) + [offset];[slope]=0,001 [offset]=-2,048;", "0,1000000015"},
        {0, 0.001f, -2048.0f, "result = data;;", "2148"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.equation);
        SNodeChannels channels;
        channels.m_calibrations[0] = SChannelCalibration(c.equation, 6);
        channels.m_calibrations[0].slope = c.slope;
        channels.m_calibrations[0].offset = c.offset;
        sim::SimTrigger t = classicTrigger();
        t.mask = 0b1;
        t.words = {{2148}};
        const std::string text = writeAndRead(sim::EncodeTrigger(t), channels, "eq.csv");
        EXPECT_NE(text.find(std::string("ch1;Channel Data;512Hz;") + c.stated), std::string::npos) << text;
        EXPECT_NE(text.find(std::string("\r\n0,000000;") + c.row + "\r\n"), std::string::npos) << text;
    }
}

TEST_F(TriggerFiles, AbsoluteTimeAndAnUnknownRate)
{
    ScopedLocale locale("de_DE.UTF-8");
    ASSERT_TRUE(locale.ok());
    sim::SimTrigger timed = extendedTrigger();
    timed.comment.clear();
    timed.endExtra.clear();
    timed.rateCode = 3;
    timed.startSeconds = 1305641530; // 2011-05-17 14:12:10 UTC
    timed.startNanoseconds = 5;
    const std::string text = writeAndRead(sim::EncodeTrigger(timed), SNodeChannels{}, "timed.csv");
    const std::string ts(1, GetTimeSeparator());
    EXPECT_NE(text.find("SESSION_INFO\r\nTimeZone;GMT\r\nTimeZoneOffset;+0\r\nDateTimeFormat;dd.MM.yyyy HH" + ts +
                        "mm" + ts + "ss,nnnnnnnnn\r\nTimeFormat;Absolute\r\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Time;ch2;\r\n17.05.2011 14" + ts + "12" + ts + "10,000000005;1,5\r\n17.05.2011 14" + ts +
                        "12" + ts + "10,001953130;-\r\n"),
              std::string::npos)
        << text;

    // A rate code the table does not hold: the rate reads "Unknown", the time column counts sweeps, the row stores
    // 0, and one line says so.
    sim::SimTrigger unknown = classicTrigger();
    unknown.rateCode = 999;
    const std::string odd = writeAndRead(sim::EncodeTrigger(unknown), SNodeChannels{}, "unknown.csv");
    EXPECT_NE(odd.find("ch1;Channel Data;Unknown;result = data;;"), std::string::npos) << odd;
    EXPECT_NE(odd.find("Time;ch1;ch3;\r\n0,000000;10;20\r\n1,000000;11;21\r\n2,000000;12;22\r\n"), std::string::npos)
        << odd;
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].fileName + "|" + std::to_string(rows[0].clockFrequency), "timed.csv|512");
    EXPECT_EQ(rows[1].fileName + "|" + std::to_string(rows[1].clockFrequency), "unknown.csv|0");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("999"), std::string::npos);
}

TEST_F(TriggerFiles, ATriggerWithoutChannelsEndsItsHeader)
{
    sim::SimTrigger none = classicTrigger();
    none.mask = 0;
    none.words.clear();
    TriggerFileSink file;
    EXPECT_EQ(writeFile(sim::EncodeTrigger(none), SNodeChannels{}, dir.path() / "none.csv", file), -1);
    ASSERT_TRUE(file.Close());
    const std::string text = readFile(dir.path() / "none.csv");
    EXPECT_TRUE(text.ends_with("WhereApplied\r\nNo Channels Active!\r\n")) << text;
    EXPECT_EQ(text.find("DATA_START"), std::string::npos);
}

TEST_F(TriggerFiles, ASpreadsheetReadsTheColumns)
{
    ScopedLocale locale("de_DE.UTF-8");
    ASSERT_TRUE(locale.ok());
    const SNodeChannels channels = loadOnChannelThree();
    writeAndRead(sim::EncodeTrigger(classicTrigger()), channels, "sheet.csv");
    // Semicolon-separated, double quotes, UTF-8, German number format: what a German spreadsheet user gets.
    const fs::path profile = dir.path() / "profile";
    const ChildResult office = RunChild({"soffice", "-env:UserInstallation=file://" + profile.string(), "--headless",
                                         "--infilter=CSV:59,34,76,1,,1031", "--convert-to",
                                         "csv:Text - txt - csv (StarCalc):9,34,76", "--outdir",
                                         (dir.path() / "out").string(), "sheet.csv"},
                                        std::chrono::seconds(120), dir.path());
    ASSERT_TRUE(office.ran) << "LibreOffice (soffice) is not installed, or did not finish in 120 s";
    const std::string sheet = readFile(dir.path() / "out" / "sheet.csv");
    ASSERT_FALSE(sheet.empty()) << office.err;
    // Written back tab-separated in the default (English) format: the quoted label is one cell, and the data rows
    // are numbers in their own cells (a German "0,001953" read as text would have kept its comma).
    EXPECT_NE(sheet.find("PortLabel\tNorth; gate\t"), std::string::npos) << sheet;
    EXPECT_NE(sheet.find("\nTime\tch1\tch3\t"), std::string::npos) << sheet;
    EXPECT_NE(sheet.find("\n0.001953\t11\t11.5\t"), std::string::npos) << sheet;
    EXPECT_NE(sheet.find("\n0\t10\t11\t"), std::string::npos) << sheet;
}

TEST_F(TriggerFiles, AFullDiskIsAFailureNotATruncatedSuccess)
{
    // A file-size limit stands for the full disk; the signal it raises is ignored, as the program's writes must
    // see the error instead.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    sim::SimTrigger big = classicTrigger();
    big.words.assign(20000, {1, 2});
    big.sweepsField = 20000;
    TriggerFileSink file;
    const int r = writeFile(sim::EncodeTrigger(big), SNodeChannels{}, dir.path() / "full.csv", file);
    const bool closed = file.Close();
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(r, kTriggerFileWriteFailed);
    EXPECT_FALSE(closed);
    EXPECT_TRUE(file.Failed());
}

TEST_F(TriggerFiles, AFileOfTheSameNameIsReplacedAndALinkUnderItIsNeverWrittenThrough)
{
    TempDir outside;
    const fs::path kept = outside.path() / "kept.txt";
    std::ofstream(kept) << "the user's own file";
    const fs::path name = dir.path() / "Trigger01_05-17-2011 T14_02_10.csv";
    struct Case
    {
        const char* what;
        std::function<void()> plant;
    } cases[] = {
        {"the file of an earlier download in the same second", [&] { std::ofstream(name) << "earlier download"; }},
        {"a link to a file outside", [&] { fs::create_symlink(kept, name); }},
        {"a link to a name outside that does not exist yet", [&] { fs::create_symlink(outside.path() / "new.txt", name); }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        fs::remove(name);
        c.plant();
        TriggerFileSink file;
        ASSERT_TRUE(file.Open(name));
        EXPECT_EQ(file.Path(), name);
        EXPECT_TRUE(file.Write("FILE_INFO\r\n"));
        EXPECT_TRUE(file.Close());
        EXPECT_FALSE(fs::is_symlink(name));
        EXPECT_EQ(readFile(name), "FILE_INFO\r\n");
        // Nothing is left beside it: the folder holds the one file.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    }
    EXPECT_EQ(readFile(kept), "the user's own file");
    EXPECT_FALSE(fs::exists(outside.path() / "new.txt"));
}

// The extended header names the trigger's type; a type the node does not define reads "Unknown", and a trigger
// without a comment has no comment line. A node with a label has its label line.
TEST_F(TriggerFiles, TheTriggerTypeIsNamedAndAnEmptyCommentWritesNoLine)
{
    ScopedLocale locale("de_DE.UTF-8");
    ASSERT_TRUE(locale.ok());
    node.nodeLabel = "Bay 3";
    const struct
    {
        std::uint8_t type;
        const char* name;
    } cases[] = {
        {0, "User Triggered Event"}, {1, "Ceiling Trigger"}, {2, "Floor Trigger"}, {3, "Ramp Up Trigger"},
        {4, "Ramp Down Trigger"},    {5, "Unknown"},         {255, "Unknown"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(int(c.type));
        sim::SimTrigger t = extendedTrigger();
        t.idOrType = c.type;
        t.comment.clear();
        const std::string text = writeAndRead(sim::EncodeTrigger(t), SNodeChannels{}, "type.csv");
        EXPECT_NE(text.find(std::string("\r\nTriggerType;") + c.name + "\r\nTriggerIndex;4\r\nSweeps;Unlimited\r\n\r\n"
                                                                        "ExtraEndBytes;"),
                  std::string::npos)
            << text;
        EXPECT_EQ(text.find("Comment"), std::string::npos) << text;
        EXPECT_NE(text.find("\r\nSerialNumber;2101-0007-00042\r\nLabel;Bay 3\r\nFirmwareVersion;7.15\r\n"),
                  std::string::npos)
            << text;
    }
}
