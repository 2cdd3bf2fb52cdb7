// The node firmware image's pages, checked against the simulated node's boot loader (written from the wire form,
// not from this code): every line count lays out into pages that the boot loader installs, with the end record
// where it looks for it; line ends and short records; the lines that must be refused before anything is written.
#include <gtest/gtest.h>

#include "SimNodeBoot.h"
#include "SpecialFiles.h"
#include "TestEnv.h"
#include "firmware/NodeFirmwareImage.h"

namespace
{
using namespace halvane;

// A data line of `count` bytes at `address` with its checksum.
std::string dataLine(int address, int count, std::uint8_t first = 0)
{
    std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(count), static_cast<std::uint8_t>(address >> 8),
                                    static_cast<std::uint8_t>(address & 0xFF), 0x00};
    for (int i = 0; i < count; ++i)
        bytes.push_back(static_cast<std::uint8_t>(i == 0 && address == 0 ? first : i + address));
    std::uint8_t sum = 0;
    for (std::uint8_t b : bytes)
        sum = static_cast<std::uint8_t>(sum + b);
    bytes.push_back(static_cast<std::uint8_t>(0x100 - sum));
    std::string text = ":";
    char pair[3];
    for (std::uint8_t b : bytes)
    {
        std::snprintf(pair, sizeof pair, "%02X", b);
        text += pair;
    }
    return text;
}

// `lines` lines in all, the last the end-of-file record.
std::string image(int lines, const char* end = "\r\n")
{
    std::string text;
    for (int i = 0; i + 1 < lines; ++i)
        text += dataLine(i * 16, 16, 7) + end;
    return text + ":00000001FF" + end;
}

std::map<std::uint16_t, sim::Bytes> memoryOf(const NodeFirmwareLayout& layout)
{
    std::map<std::uint16_t, sim::Bytes> memory;
    for (const NodeFirmwarePage& page : layout.pages)
        memory[static_cast<std::uint16_t>(page.page)] = sim::Bytes(page.bytes.begin(), page.bytes.end());
    if (layout.endRecordPage)
    {
        const auto end = FirmwareEndRecord();
        sim::Bytes bytes(kFirmwarePageBytes, 0xFF);
        std::copy(end.begin(), end.end(), bytes.begin());
        memory[static_cast<std::uint16_t>(*layout.endRecordPage)] = bytes;
    }
    return memory;
}

TEST(NodeFirmwareImage, EveryLineCountLaysOutIntoPagesTheBootLoaderInstalls)
{
    struct Case
    {
        int lines;
        int pages;                  // data pages written
        std::optional<int> endPage; // the end record's own page, from the start page
    } cases[] = {
        {1, 1, {}},  {2, 1, {}},  {3, 1, {}},  {4, 1, 2},   {5, 1, 2},   {11, 1, 2},
        {12, 2, {}}, {13, 2, {}}, {15, 2, {}}, {16, 2, 3},  {24, 3, {}}, {40, 4, 5},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.lines);
        NodeFirmwareLayout layout;
        ASSERT_EQ(FirmwareTextFault::None, LayOutNodeFirmware(image(c.lines), 100, layout).fault);
        ASSERT_EQ(static_cast<std::size_t>(c.pages), layout.pages.size());
        for (int i = 0; i < c.pages; ++i)
            EXPECT_EQ(100 + i, layout.pages[static_cast<std::size_t>(i)].page);
        EXPECT_EQ(c.endPage ? std::optional<int>(100 + *c.endPage) : std::nullopt, layout.endRecordPage);
        const sim::NodeBootResult boot = sim::BootNodeImage(memoryOf(layout), 100);
        if (c.lines == 1)
            EXPECT_EQ(sim::kBootNoHex, boot.verdict);
        else
        {
            EXPECT_EQ(sim::kBootInstalled, boot.verdict);
            EXPECT_EQ(16u * static_cast<unsigned>(c.lines - 1), boot.program.size());
            EXPECT_EQ(7, boot.program.at(0));
        }
    }
}

// Page numbers end at 65535: an image whose last page, or the end record's own page, would lie beyond it is
// refused whole, as its later pages would wrap to page 0.
TEST(NodeFirmwareImage, AnImageThatRunsPastTheLastPageIsRefused)
{
    const struct
    {
        int lines;
        int startPage;
        bool fits;
    } cases[] = {{3, 65535, true},  {4, 65535, false}, {4, 65533, true},  {12, 65534, true},
                 {13, 65535, false}, {16, 65533, false}, {16, 65532, true}, {3, 65536, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.lines) + " lines from page " + std::to_string(c.startPage));
        NodeFirmwareLayout layout;
        const FirmwareTextCheck check = LayOutNodeFirmware(image(c.lines), c.startPage, layout);
        EXPECT_EQ(c.fits ? FirmwareTextFault::None : FirmwareTextFault::PastLastPage, check.fault);
        EXPECT_EQ(c.fits, !layout.pages.empty());
        for (const NodeFirmwarePage& page : layout.pages)
            EXPECT_LE(page.page, 65535);
        EXPECT_LE(layout.endRecordPage.value_or(0), 65535);
        if (!c.fits)
        {
            EXPECT_NE(std::string::npos, FirmwareTextFaultText(check).find("Nothing was written"));
        }
    }
}

TEST(NodeFirmwareImage, PageFillsLineRecordsThenB5ToTheRecordThenFF)
{
    NodeFirmwareLayout layout;
    ASSERT_EQ(FirmwareTextFault::None, LayOutNodeFirmware(image(3), 7390, layout).fault);
    ASSERT_EQ(1u, layout.pages.size());
    const FirmwarePageBytes& page = layout.pages[0].bytes;
    EXPECT_EQ(0x3A, page[0]);
    EXPECT_EQ(0x3A, page[22]);
    EXPECT_EQ(0x3A, page[44]);
    for (std::size_t i = 50; i < 88; ++i) // after ":00000001FF" (6 bytes at 44)
        EXPECT_EQ(0xB5, page[i]) << i;
    EXPECT_EQ(0x21, page[88]);
    for (std::size_t i = 89; i < 176; ++i)
        EXPECT_EQ(0xB5, page[i]) << i;
    for (std::size_t i = 176; i < 264; ++i)
        EXPECT_EQ(0xFF, page[i]) << i;
}

TEST(NodeFirmwareImage, ShortRecordsArePaddedAndLineEndsDoNotMatter)
{
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(ConvertFirmwareLine(":020000040000FA", bytes));
    EXPECT_EQ((std::vector<std::uint8_t>{0x3A, 0x02, 0x00, 0x00, 0x04, 0x00, 0x00, 0xFA, 0xB5, 0xB5, 0xB5, 0xB5,
                                         0xB5, 0xB5, 0xB5, 0xB5, 0xB5, 0xB5, 0xB5, 0xB5, 0xB5, 0xB5}),
              bytes);
    ASSERT_TRUE(ConvertFirmwareLine(":00000001FF\r", bytes));
    EXPECT_EQ(22u, bytes.size());
    EXPECT_EQ(0xFF, bytes[5]);
    EXPECT_EQ(0xB5, bytes[6]);
    // A character that is no hex digit gives its own code first and adds nothing second.
    ASSERT_TRUE(ConvertFirmwareLine(":G1AZ", bytes));
    EXPECT_EQ('G' + 1, bytes[1]);
    EXPECT_EQ(0xA0, bytes[2]);

    NodeFirmwareLayout crlf, lf, noFinalLineFeed;
    LayOutNodeFirmware(image(13, "\r\n"), 5, crlf);
    LayOutNodeFirmware(image(13, "\n"), 5, lf);
    std::string cut = image(13, "\n");
    cut.pop_back();
    LayOutNodeFirmware(cut, 5, noFinalLineFeed);
    ASSERT_EQ(2u, lf.pages.size());
    EXPECT_EQ(crlf.pages[1].bytes, lf.pages[1].bytes);
    EXPECT_EQ(crlf.pages[0].bytes, lf.pages[0].bytes);
    // The last line counts even without its line feed: here it is the end-of-file record.
    ASSERT_EQ(2u, noFinalLineFeed.pages.size());
    EXPECT_EQ(lf.pages[1].bytes, noFinalLineFeed.pages[1].bytes);
}

TEST(NodeFirmwareImage, LinesTheNodeCannotTakeAreNamedBeforeAnythingIsLaidOut)
{
    struct Case
    {
        std::string text;
        FirmwareTextFault fault;
        int line;
    } cases[] = {
        {dataLine(0, 16) + "\n" + ":00000001FF\n", FirmwareTextFault::None, 0},
        {dataLine(0, 16) + "\n" + dataLine(16, 17) + "\n:00000001FF\n", FirmwareTextFault::LineTooLong, 2},
        {dataLine(0, 32) + "\n", FirmwareTextFault::LineTooLong, 1},
        {dataLine(0, 16) + "\n" + ":0000001FF\n", FirmwareTextFault::OddDigits, 2},
        {dataLine(0, 16) + "\r\n" + dataLine(16, 17), FirmwareTextFault::LineTooLong, 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        const FirmwareTextCheck check = CheckFirmwareText(c.text);
        EXPECT_EQ(c.fault, check.fault);
        EXPECT_EQ(c.line, check.line);
        NodeFirmwareLayout layout;
        EXPECT_EQ(c.fault, LayOutNodeFirmware(c.text, 7390, layout).fault);
        if (c.fault != FirmwareTextFault::None)
        {
            EXPECT_TRUE(layout.pages.empty());
            EXPECT_NE(std::string::npos, FirmwareTextFaultText(check).find("line " + std::to_string(c.line)));
        }
    }
}
} // namespace

namespace
{
// What the program cannot see, the node's boot loader finds: a wrong line checksum or no end-of-file record.
TEST(NodeFirmwareImage, BootLoaderRefusesABadChecksumAndAMissingEndOfFile)
{
    struct Case
    {
        std::string text;
        std::uint8_t verdict;
    } cases[] = {
        {image(5), sim::kBootInstalled},
        {dataLine(0, 16) + "\n" + dataLine(16, 16).replace(3, 1, "7") + "\n:00000001FF\n", sim::kBootBadChecksum},
        {dataLine(0, 16) + "\n" + dataLine(16, 16) + "\n", sim::kBootIncomplete},
        {":00000001FF\n", sim::kBootNoHex},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        NodeFirmwareLayout layout;
        ASSERT_EQ(FirmwareTextFault::None, LayOutNodeFirmware(c.text, 9, layout).fault);
        EXPECT_EQ(c.verdict, sim::BootNodeImage(memoryOf(layout), 9).verdict);
    }
}
} // namespace

TEST(NodeFirmwareImage, AFifoADeviceOrAHugeFileInTheHexFilesPlaceIsNotRead)
{
    halvane::test::TempDir dir;
    for (const auto& file : halvane::test::MakeSpecialFiles(dir.path(), ".hex", kMaxFirmwareFileBytes + 1))
    {
        SCOPED_TRACE(file.what);
        bool read = true;
        std::string text;
        EXPECT_TRUE(halvane::test::ReturnsPromptly(file, [&] { read = ReadFirmwareFile(file.path.string(), text); }));
        EXPECT_FALSE(read);
        EXPECT_TRUE(text.empty());
    }
}
