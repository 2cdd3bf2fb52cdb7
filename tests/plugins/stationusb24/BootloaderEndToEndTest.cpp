// Both boot-loader families end to end: the base station is sent into its boot loader through its own firmware,
// the image goes over the real serial transport and a pseudo-terminal to the simulator, and the simulator's flash
// is compared with what was meant to be written.
#include <gtest/gtest.h>

#include "HexFixtures.h"
#include "StationFixture.h"
#include "WaitUntil.h"
#include "firmware/BootPort.h"
#include "firmware/ClassicBootloader.h"
#include "firmware/FirmwareImage.h"
#include "firmware/MemoryFiles.h"
#include "firmware/PageBootloader.h"

using namespace halvane::station;
using namespace std::chrono_literals;

namespace halvane::test
{
class BootloaderEndToEndTest : public StationFixture
{
  protected:
    void enterBootloader(CBasestation& base)
    {
        ASSERT_EQ(base.OpenPort(), 0);
        ASSERT_EQ(base.WriteEeprom(254, 0xFFFF, 1), 0);
        base.WriteEeprom(250, 1, 0);
        base.ClosePort();
        ASSERT_TRUE(sim->waitUntil([&] { return sim->inBootloader(); }, 5s));
    }
    TempDir work;
};

TEST_F(BootloaderEndToEndTest, PageProtocolFlashEqualsTheImageWithItsMovedResetVector)
{
    startSim(pageStationDescription());
    ASSERT_EQ(sim->bootFamily(), sim::BootFamily::Page);
    auto base = makeBase();
    enterBootloader(*base);

    const FirmwareBinaries f = MakeFirmware(5000, 3, 7);
    WriteText(work.path() / "fw.hex", FirmwareHex(f, work.path()));
    FirmwareImage image;
    ASSERT_EQ(image.ImportFile(work.path() / "fw.hex", DeviceGeometry{}), 1);

    CommBootPort port(base.get());
    ASSERT_EQ(port.Open(115200, 1000), 0);
    PageBootloader boot(port);
    ASSERT_TRUE(boot.VerifyBootloader());
    ASSERT_EQ(boot.WriteImagePages(image, PageWriteSteps{}, nullptr), 1);
    port.Close();
    ASSERT_TRUE(sim->waitUntil([&] { return !sim->inBootloader(); }, 5s));

    const auto flash = sim->flash();
    const std::size_t start = sim->bootloaderStart();
    ASSERT_EQ(start, 0xFF00u);
    EXPECT_TRUE(std::equal(flash.begin(), flash.begin() + static_cast<std::ptrdiff_t>(start), image.Program().begin()));
    EXPECT_EQ(flash[0xFEFC], f.program[0]);
    EXPECT_EQ(sim->eepromWord(108), 0x0307);
    EXPECT_EQ(sim->eepromWord(254), 1);
    // EEPROM was not chosen: the base station's words stay as they were.
    EXPECT_EQ(sim->bootCounters().eepromWrites, 0u);
    EXPECT_EQ(sim->bootCounters().badRequests, 0u);
    // The base station runs its new firmware on its old rate.
    base->m_baudRate = 921600;
    ASSERT_EQ(base->OpenPort(), 0);
    EXPECT_EQ(base->Verify(nullptr, 4), 0);
    base->ClosePort();
}

TEST_F(BootloaderEndToEndTest, PageProtocolGivesUpAfterTenRefusalsOfOnePacket)
{
    startSim(pageStationDescription());
    auto base = makeBase();
    enterBootloader(*base);
    // A page of data inside the boot loader would be refused by the import; here the geometry is wrong on
    // purpose, so the boot loader itself refuses the erase of its own block.
    FirmwareBinaries f = MakeFirmware(1024, 1, 2);
    WriteText(work.path() / "fw.hex",
              MergeHex({FirmwareHex(f, work.path()), ObjcopyHex({1, 2, 3, 4}, 0xFF00, work.path())}));
    DeviceGeometry wide;
    wide.programBytes = 131072;
    FirmwareImage image;
    ASSERT_EQ(image.ImportFile(work.path() / "fw.hex", wide), 1);
    CommBootPort port(base.get());
    ASSERT_EQ(port.Open(115200, 200), 0);
    PageBootloader boot(port);
    ASSERT_TRUE(boot.VerifyBootloader());
    EXPECT_EQ(boot.WriteImagePages(image, PageWriteSteps{}, nullptr), -1);
    EXPECT_EQ(sim->bootCounters().badRequests, 10u);
    // The boot loader is still in place for another try.
    const auto flash = sim->flash();
    EXPECT_TRUE(std::all_of(flash.begin() + 0xFF00, flash.end(), [](std::uint8_t b) { return b == 0x12; }));
}

TEST_F(BootloaderEndToEndTest, ClassicMemoryFilesAreWrittenVerifiedAndRun)
{
    startSim();
    ASSERT_EQ(sim->bootFamily(), sim::BootFamily::Classic);
    auto base = makeBase();
    enterBootloader(*base);

    const FirmwareBinaries f = MakeFirmware(3000, 2, 9);
    WriteText(work.path() / "fw.hex", FirmwareHex(f, work.path(), 0x200));
    MemoryFiles files;
    ASSERT_EQ(files.Import(work.path() / "fw.hex"), HEX_OK);

    CommBootPort port(base.get());
    ASSERT_EQ(port.Open(base->m_baudRate, 1000), 0);
    ClassicBootloader boot(port);
    std::string error;
    ASSERT_EQ(boot.VerifyDevice(&error), 0) << error;
    ASSERT_EQ(boot.EraseProgramRange(ClassicBootloader::kEraseFirst, ClassicBootloader::kEraseLast, nullptr), 1);
    ASSERT_EQ(boot.WriteMemoryFile(8, 1, 2, files.File(kProgramMemoryFile), nullptr), 1);
    ASSERT_EQ(boot.WriteMemoryFile(1, 1, 5, files.File(kEepromMemoryFile), nullptr), 1);
    ASSERT_EQ(boot.RunApplication(), 1);
    port.Close();
    ASSERT_TRUE(sim->waitUntil([&] { return !sim->inBootloader(); }, 5s));

    const auto flash = sim->flash();
    EXPECT_TRUE(std::equal(f.program.begin(), f.program.end(), flash.begin() + 0x200));
    EXPECT_TRUE(std::all_of(flash.begin() + 0x200 + 3000, flash.end(), [](std::uint8_t b) { return b == 0xFF; }));
    EXPECT_EQ(sim->eepromWord(108), 0x0209);
    EXPECT_EQ(sim->eepromWord(2), 0x1213); // EEPROM bytes 2 and 3 of the file
}

TEST_F(BootloaderEndToEndTest, ClassicVerifyDifferenceOnAnEarlyLineIsKept)
{
    startSim();
    auto base = makeBase();
    enterBootloader(*base);
    // Data in the boot block reads back unchanged; every later line verifies.
    const FirmwareBinaries f = MakeFirmware(1024, 2, 9);
    WriteText(work.path() / "fw.hex", FirmwareHex(f, work.path(), 0x1F0));
    MemoryFiles files;
    ASSERT_EQ(files.Import(work.path() / "fw.hex"), HEX_OK);
    CommBootPort port(base.get());
    ASSERT_EQ(port.Open(base->m_baudRate, 1000), 0);
    ClassicBootloader boot(port);
    ASSERT_EQ(boot.EraseProgramRange(0x200, 0x7FFF, nullptr), 1);
    EXPECT_EQ(boot.WriteMemoryFile(8, 1, 2, files.File(kProgramMemoryFile), nullptr), PIC_VERIFY_FAILED_WRITTEN);
    const auto flash = sim->flash();
    EXPECT_TRUE(std::equal(f.program.begin() + 16, f.program.end(), flash.begin() + 0x200));
}

TEST_F(BootloaderEndToEndTest, NoBootloaderAnswersWhileTheFirmwareRuns)
{
    startSim(pageStationDescription());
    auto base = makeBase();
    CommBootPort port(base.get());
    ASSERT_EQ(port.Open(115200, 50), 0);
    PageBootloader page(port);
    EXPECT_FALSE(page.VerifyBootloader());
    ClassicBootloader classic(port);
    std::string error;
    EXPECT_EQ(classic.VerifyDevice(&error), -1);
    EXPECT_EQ(error, "Failed to obtain bootloader firmware version.");
}
} // namespace halvane::test
