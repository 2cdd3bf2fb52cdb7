// HEX checking, the page-protocol image and the classic memory files, on HEX files objcopy made.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <numeric>
#include <sstream>

#include "HexFixtures.h"
#include "SpecialFiles.h"
#include "TestEnv.h"
#include "firmware/BootPort.h"
#include "firmware/FirmwareImage.h"
#include "firmware/IntelHex.h"
#include "firmware/MemoryFiles.h"
#include "firmware/PageBootloader.h"

using namespace halvane::station;
using namespace halvane::test;

namespace
{
// Lays the records into a flat image in which bytes no record covers stay 0xFF. Bytes at or beyond
// the given size are dropped, so records in far memory areas do no harm.
std::vector<std::uint8_t> assemble(const std::vector<HexDataRecord>& records, std::size_t size)
{
    std::vector<std::uint8_t> out(size, 0xFF);
    for (const auto& r : records)
        for (std::size_t i = 0; i < r.data.size(); ++i)
            if (r.address + i < size)
                out[r.address + i] = r.data[i];
    return out;
}

// The line ending is removed but trailing blanks stay, which is why the expected memory lines end
// in a space. A file that cannot be opened gives an empty list.
std::vector<std::string> readLines(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}
} // namespace

TEST(IntelHexTest, MalformedFilesAreRefusedBeforeAnyRecordIsUsed)
{
    // The checksum brings the sum of a record's bytes to zero: 04+01+02+03+04 is 0x0E, and 0x100 -
    // 0x0E is 0xF2.
    const std::string good = ":0400000001020304F2\r\n:00000001FF\r\n";
    ASSERT_EQ(ValidateHexText(good), HEX_OK);
    struct Case
    {
        // Where it matters, the checksum is kept right so that another rule must catch the record:
        // the three-byte address record sums to 0x08 before its F8, leaving only its length to
        // object to.
        const char* name;
        std::string text;
        int expected;
    } cases[] = {
        {"empty", "", HEX_EMPTY},
        {"checksum off by one", ":0400000001020304F3\n:00000001FF\n", HEX_BAD_CHECKSUM},
        {"not a record", ":0400000001020304F2\nhello\n:00000001FF\n", HEX_NOT_A_RECORD},
        {"no end record", ":0400000001020304F2\n", HEX_NO_END_RECORD},
        {"empty line before the end", ":0400000001020304F2\n\n:00000001FF\n", HEX_NO_END_RECORD},
        // Two bytes more than the count says; the checksum of the first n + 5 bytes still adds up.
        {"longer than its count", ":0400000001020304F20506\n:00000001FF\n", HEX_BAD_LENGTH},
        {"shorter than its count", ":04000000010203\n:00000001FF\n", HEX_BAD_LENGTH},
        {"not hexadecimal", ":04000000010G0304F2\n:00000001FF\n", HEX_NOT_A_RECORD},
        {"address record of three bytes", ":03000004000100F8\n:00000001FF\n", HEX_BAD_LENGTH},
    };
    for (const Case& c : cases)
    {
        std::vector<HexDataRecord> records = {{1, {1}}};
        EXPECT_EQ(ReadHexText(c.text, &records), c.expected) << c.name;
    }
}

TEST(IntelHexTest, LinesAfterTheEndRecordAndBlankLeadersAreNotRead)
{
    std::vector<HexDataRecord> records;
    // The blank first line is skipped, unlike an empty line between records, which ends the
    // reading early. The text after the end record would be refused as no record if it were looked
    // at.
    ASSERT_EQ(ReadHexText(" \n:0400000001020304F2\n:00000001FF\nanything at all\n", &records), HEX_OK);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].data, (std::vector<std::uint8_t>{1, 2, 3, 4}));
}

TEST(IntelHexTest, SegmentAndLinearRecordsGiveFullAddresses)
{
    TempDir work;
    std::vector<std::uint8_t> big(131072);
    std::iota(big.begin(), big.end(), 0);
    // 7 * 65536 is a multiple of 256, so without the i >> 16 term both 64k halves would be
    // identical and data placed in the wrong half would go unnoticed.
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<std::uint8_t>(i * 7 + (i >> 16));
    const std::string hex =
        MergeHex({ObjcopyHex(big, 0, work.path()), ObjcopyHex({0xAB, 0xCD}, 0xF00010, work.path())});
    // The fixture must hold both kinds of address record, or this test proves nothing about them.
    ASSERT_NE(hex.find(":02000002"), std::string::npos);
    ASSERT_NE(hex.find(":02000004"), std::string::npos);
    std::vector<HexDataRecord> records;
    ASSERT_EQ(ReadHexText(hex, &records), HEX_OK);
    // assemble() leaves out the record at 0xF00010, which lies past the end of the image; the next
    // check covers it by its address.
    EXPECT_EQ(assemble(records, big.size()), big);
    EXPECT_EQ(records.back().address, 0xF00010u);
}

class FirmwareImageTest : public ::testing::Test
{
  protected:
    // Goes through a real file, as ImportFile takes a path. The result is 1 for an accepted image
    // and negative for a refused one; without a geometry the default one, with 64-byte pages,
    // applies.
    int import(const std::string& hex, const DeviceGeometry& g = {})
    {
        WriteText(work.path() / "fw.hex", hex);
        return image.ImportFile(work.path() / "fw.hex", g);
    }
    TempDir work;
    FirmwareImage image;
};

TEST_F(FirmwareImageTest, ResetVectorMovesBelowTheBootloaderOn64kParts)
{
    const FirmwareBinaries f = MakeFirmware(4096, 3, 5);
    ASSERT_EQ(import(FirmwareHex(f, work.path())), 1);
    const auto& p = image.Program();
    // Read as little-endian words, 0xEF80 and 0xF07F are a PIC18 GOTO to word 0x7F80, which is
    // byte 0xFF00, where the boot loader starts.
    EXPECT_EQ((std::vector<std::uint8_t>(p.begin(), p.begin() + 4)),
              (std::vector<std::uint8_t>{0x80, 0xEF, 0x7F, 0xF0}));
    // The firmware's own first four bytes are kept just below the boot loader, in 0xFEFC to
    // 0xFEFF.
    EXPECT_EQ((std::vector<std::uint8_t>(p.begin() + 0xFEFC, p.begin() + 0xFF00)),
              (std::vector<std::uint8_t>(f.program.begin(), f.program.begin() + 4)));
    EXPECT_TRUE(std::equal(f.program.begin() + 4, f.program.end(), p.begin() + 4));
    // 4096 bytes fill 64 pages, and the moved reset vector takes one more, page 1019.
    EXPECT_EQ(image.PagesUsed(), 4096 / 64 + 1);
    EXPECT_TRUE(image.PageUsed(0xFEFC / 64));
    EXPECT_EQ(image.EepromBytesGiven(), 16);
    EXPECT_EQ(image.Eeprom()[3], 0x13);
    EXPECT_EQ(image.ConfigBytesGiven(), 14);
    EXPECT_EQ(image.Config()[1], 0x22);
    EXPECT_EQ(image.Config()[15], 0xFF);
    // Four pages of 64 bytes are the 256 bytes from 0xFF00 to the end of 64k.
    EXPECT_EQ(image.ReservedPages(), 4);
}

TEST_F(FirmwareImageTest, DataAbove64kLandsWhereTheSegmentRecordsPutIt)
{
    const FirmwareBinaries f = MakeFirmware(0x1F000, 4, 1, 7);
    const DeviceGeometry g = GeometryForMicrocontroller(34);
    ASSERT_EQ(g.programBytes, 131072);
    ASSERT_EQ(import(FirmwareHex(f, work.path()), g), 1);
    const auto& p = image.Program();
    EXPECT_TRUE(std::equal(f.program.begin() + 4, f.program.end(), p.begin() + 4));
    // Boot loader at 0x1FF00, word 0xFF80.
    EXPECT_EQ((std::vector<std::uint8_t>(p.begin(), p.begin() + 4)),
              (std::vector<std::uint8_t>{0x80, 0xEF, 0xFF, 0xF0}));
    // The program ends at 0x1F000, so with 128-byte blocks number 991 is the last one it fills and
    // 992 must be free.
    EXPECT_TRUE(image.EraseBlockUsed(0x1EF80 / 128));
    EXPECT_FALSE(image.EraseBlockUsed(0x1F000 / 128));
}

TEST_F(FirmwareImageTest, ImagesTheBootloaderMustNotTakeAreRefused)
{
    const FirmwareBinaries f = MakeFirmware(1024, 2, 0);
    std::vector<std::uint8_t> noVector = f.program;
    // Four 0xFF bytes look like erased memory, so there is no jump to move.
    std::fill(noVector.begin(), noVector.begin() + 4, 0xFF);
    // Each image breaks one requirement. 0xFF80, for instance, lies inside the reserved range that
    // begins at 0xFF00, and 44 characters are just enough for one record of 16 data bytes, which
    // takes 43.
    struct Case
    {
        const char* name;
        std::string hex;
    } cases[] = {
        {"data in the boot loader's pages",
         MergeHex({FirmwareHex(f, work.path()), ObjcopyHex({1, 2}, 0xFF80, work.path())})},
        {"no reset vector", FirmwareHex({noVector, f.eeprom, f.config}, work.path())},
        {"nothing in page 0", FirmwareHex(f, work.path(), 0x100)},
        {"no EEPROM bytes",
         MergeHex({ObjcopyHex(f.program, 0, work.path()), ObjcopyHex(f.config, 0x300000, work.path())})},
        {"no configuration bytes",
         MergeHex({ObjcopyHex(f.program, 0, work.path()), ObjcopyHex(f.eeprom, 0xF00000, work.path())})},
        {"no end record", ObjcopyHex(f.program, 0, work.path()).substr(0, 44)},
    };
    for (const Case& c : cases)
        EXPECT_LT(import(c.hex), 0) << c.name;
}

TEST(PageBootloaderPacketTest, PacketsSumToZero)
{
    // 0x40 + 0x01 + 0x01 is 0x42, and 0x100 - 0x42 gives the closing 0xBE.
    EXPECT_EQ(PageBootloader::ErasePacket(0x40), (std::vector<std::uint8_t>{0x00, 0x00, 0x40, 0x01, 0x01, 0xBE}));
    std::uint8_t page[64];
    std::iota(std::begin(page), std::end(page), 0x90);
    const auto w = PageBootloader::WritePacket(0x1FEC0, page);
    // Five header bytes, 64 data bytes and the checksum. The address goes out high byte first, and
    // the fifth byte is one more than the number of data bytes: 65 here, 1 for an erase, 2 for a
    // single EEPROM byte.
    ASSERT_EQ(w.size(), 70u);
    EXPECT_EQ((std::vector<std::uint8_t>(w.begin(), w.begin() + 5)),
              (std::vector<std::uint8_t>{0x01, 0xFE, 0xC0, 0x02, 65}));
    EXPECT_EQ(std::accumulate(w.begin(), w.end(), 0u) & 0xFF, 0u);
    EXPECT_EQ(PageBootloader::EepromPacket(0x3FF, 0x5A),
              (std::vector<std::uint8_t>{0x00, 0x03, 0xFF, 0x04, 0x02, 0x5A,
                                         static_cast<std::uint8_t>(-(0x03 + 0xFF + 0x04 + 0x02 + 0x5A))}));
}

namespace
{
// A boot loader that answers only one of the handshakes it is sent.
class LateBootloaderPort final : public IBootPort
{
  public:
    explicit LateBootloaderPort(int answeredSend) : m_answeredSend(answeredSend) {}
    bool Write(const std::uint8_t* bytes, std::size_t count) override
    {
        // The order of the conditions matters: only a lone 0xC1 byte raises the counter. It is
        // raised before the comparison, so the first send is number 1 and an answeredSend of 0
        // never matches.
        if (count == 1 && bytes[0] == 0xC1 && ++m_sends == m_answeredSend)
            m_pending = {'>', 1, 2, 3, 4};
        return true;
    }
    std::size_t Read(std::uint8_t* bytes, std::size_t count) override
    {
        // Returns what is there, possibly nothing, without waiting, so silent handshakes cost the
        // test no time.
        const std::size_t n = std::min(count, m_pending.size());
        std::copy_n(m_pending.begin(), n, bytes);
        m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(n));
        return n;
    }
    // An answer that has not been read yet is lost.
    void Purge() override { m_pending.clear(); }
    int sends() const { return m_sends; }

  private:
    int m_answeredSend;
    int m_sends = 0;
    std::vector<std::uint8_t> m_pending;
};
} // namespace

TEST(PageBootloaderHandshakeTest, GivesUpWithTheSeventhSend)
{
    struct Case
    {
        int answeredSend;
        bool found;
        int sends;
    };
    // The sixth send is the last whose answer counts. A seventh still goes out, but the handshake
    // fails even when that one is answered.
    for (const Case c : {Case{1, true, 1}, Case{6, true, 6}, Case{7, false, 7}, Case{0, false, 7}})
    {
        LateBootloaderPort port(c.answeredSend);
        PageBootloader boot(port);
        EXPECT_EQ(boot.VerifyBootloader(), c.found) << "answered send " << c.answeredSend;
        EXPECT_EQ(port.sends(), c.sends) << "answered send " << c.answeredSend;
    }
}

TEST(MemoryFilesTest, RecordsBecomeSixteenByteLinesInTheirOwnFolder)
{
    MemoryFiles files;
    ASSERT_TRUE(std::filesystem::is_directory(files.Folder()));
    std::vector<std::uint8_t> sixteen(16);
    std::iota(sixteen.begin(), sixteen.end(), 0xA0);
    ASSERT_EQ(files.Import(std::vector<HexDataRecord>{
                  {0x0008, sixteen}, {0xF00022, {0x11, 0x22}}, {0x300001, {0x0F}}, {0x200000, {1}}, {0x7F0000, {9}}}),
              HEX_OK);
    EXPECT_EQ(readLines(files.File(kProgramMemoryFile)),
              (std::vector<std::string>{"000000 FF FF FF FF FF FF FF FF A0 A1 A2 A3 A4 A5 A6 A7 ",
                                        "000010 A8 A9 AA AB AC AD AE AF FF FF FF FF FF FF FF FF "}));
    EXPECT_EQ(readLines(files.File(kEepromMemoryFile)),
              (std::vector<std::string>{"000020 FF FF 11 22 FF FF FF FF FF FF FF FF FF FF FF FF "}));
    EXPECT_EQ(readLines(files.File(kConfigMemoryFile)),
              (std::vector<std::string>{"300000 FF 0F FF FF FF FF FF FF FF FF FF FF FF FF FF FF "}));
    EXPECT_EQ(readLines(files.File(kUserIdMemoryFile)).size(), 1u);
    std::vector<MemoryLine> lines;
    ASSERT_TRUE(ReadMemoryFile(files.File(kProgramMemoryFile), &lines));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].address, 0x10u);
    // Offset 7 of the second line is address 0x17, the last of the sixteen bytes.
    EXPECT_EQ(lines[1].data[7], 0xAF);
    const auto folder = files.Folder();
    {
        // Created while the first object is still alive, so the two must not share a folder.
        MemoryFiles other;
        EXPECT_NE(other.Folder(), folder);
    }
}

TEST(MemoryFilesTest, SegmentAddressedProgramDataKeepsItsAddress)
{
    TempDir work;
    std::vector<std::uint8_t> big(0x10010, 0x00);
    // The one byte that is not zero lies above 64k. If the upper address part were lost it would
    // land at 0x0005, and the last line would not show it.
    big[0x10005] = 0x5A;
    MemoryFiles files;
    WriteText(work.path() / "big.hex", ObjcopyHex(big, 0, work.path()));
    ASSERT_EQ(files.Import(work.path() / "big.hex"), HEX_OK);
    const auto lines = readLines(files.File(kProgramMemoryFile));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "010000 00 00 00 00 00 5A 00 00 00 00 00 00 00 00 00 00 ");
}

TEST(IntelHexTest, AFifoADeviceOrAHugeFileInTheHexFilesPlaceIsRefusedAtOnce)
{
    TempDir dir;
    // One byte above the limit makes the oversized file just too large.
    for (const SpecialFile& file : MakeSpecialFiles(dir.path(), ".hex", kMaxHexFileBytes + 1))
    {
        SCOPED_TRACE(file.what);
        int read = 0;
        std::string unusable;
        // Opening a FIFO that has no writer can block for good, so the calls run under a guard
        // that checks they come back quickly.
        EXPECT_TRUE(ReturnsPromptly(file,
                                    [&]
                                    {
                                        unusable = HexFileUnusable(file.path);
                                        // No record list is passed, since only the result code
                                        // matters here.
                                        read = ReadHexFile(file.path, nullptr);
                                    }));
        EXPECT_EQ(read, HEX_EMPTY);
        EXPECT_NE(unusable.find(file.path.string()), std::string::npos) << unusable;
    }
}
