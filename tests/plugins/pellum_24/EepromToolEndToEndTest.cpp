// The EEPROM tool on a simulated node through the loaded serial, USB base-station and node plug-ins: where reads
// land, which writes are refused before the node is touched, and writes that do not read back.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include "PellumStationFixture.h"
#include "maintenance/CReadWriteEEPROM.h"
#include "maintenance/EepromTool.h"
#include "ui/CEditNumericFloat.h"

using namespace pellumtest;
using pellum::EepromAccess;

namespace
{
// Each test starts from a running station and node with known words at three places: the top of
// the range (1024), a low even location (8) and a float that spans two words (300 and 302). The
// values differ, so a read that lands in the wrong place shows up as a wrong value.
class EepromTool : public PellumStationFixture
{
  protected:
    void SetUp() override
    {
        PellumStationFixture::SetUp();
        startWithStation();
        simNode->setEepromWord(1024, 4321);
        simNode->setEepromWord(8, 808);
        simNode->setEepromWord(300, 0x0000); // a float of 1.25 at 300: the low word first
        // 1.25 is 0x3FA00000. Its bytes go low first, 00 00 A0 3F, and each word takes two of them
        // in that order, which gives 0x0000 and then 0xA03F.
        simNode->setEepromWord(302, 0xA03F);
    }
};
} // namespace

TEST_F(EepromTool, ReadsLandOnAnEvenLocationInRange)
{
    // An odd location goes up to the next even one (7 to 8, 299 to 300) and the result stays
    // within 0 to 1024, so 1025 reads 1024 and -4 reads 0. A null shown value skips the
    // comparison, as the fixture sets no word at 0.
    struct Case
    {
        EepromAccess access;
        long long typed;
        long long read;
        const char* shown;
    } cases[] = {
        {EepromAccess::Word, 1025, 1024, "4321"},
        {EepromAccess::Word, 7, 8, "808"},
        {EepromAccess::Word, -4, 0, nullptr},
        {EepromAccess::Float, 299, 300, "1.25"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.typed);
        const pellum::EepromToolResult r = pellum::ReadEepromTool(node.get(), c.access, c.typed);
        EXPECT_EQ(r.status, "Read Successful");
        EXPECT_EQ(r.location, c.read);
        // A float takes two word reads, so the last one is 2 above its location: 302 for the float
        // at 300.
        EXPECT_EQ(simNode->eepromReads().back(), c.access == EepromAccess::Float ? c.read + 2 : c.read);
        if (c.shown)
        {
            EXPECT_EQ(r.value, c.shown);
        }
        // The port must be closed again after every call, or the tool would keep the line to
        // itself between operations.
        EXPECT_EQ(nullptr, base->m_comm.m_handle);
    }
    EXPECT_TRUE(LogCapture::instance().contains("------- Read Node EEPROM -------"));
}

TEST_F(EepromTool, WritesAreCheckedBeforeTheyReachTheNode)
{
    // The rows run in order on one node, and a refused write must leave the word of an earlier
    // row: 65535 stays after 65535.4 is refused, 12 after -0.5. Limits apply to the value as
    // typed, before its fraction is dropped; cut first, 65535.4 and -0.5 would pass as 65535 and
    // 0. A stored value of -1 skips the check of the word.
    struct Case
    {
        EepromAccess access;
        long long location;
        double value;
        const char* status;
        const char* shown;
        int stored; // word at the location (an odd one: the one below) afterwards
    } cases[] = {
        {EepromAccess::Word, 400, 65535, "Write Successful", "65535", 65535},
        {EepromAccess::Word, 400, 65535.4, "Cannot write a value greater than 65535", nullptr, 65535},
        {EepromAccess::Word, 400, 12.7, "Write Successful", "12", 12},
        {EepromAccess::Word, 400, -0.5, "Cannot write a negative value", nullptr, 12},
        {EepromAccess::Word, 401, 5, "Invalid location. Use only even numbered locations", nullptr, 12},
        {EepromAccess::Word, 1026, 5, "Cannot access outside locations 0-1024", nullptr, -1},
        {EepromAccess::Word, -2, 5, "Cannot access outside locations 0-1024", nullptr, -1},
        {EepromAccess::Float, 403, 1.0, "Invalid location. Use only even numbered locations", nullptr, -1},
        {EepromAccess::Float, 404, -2.5, "Write Successful", "-2.5", 0x0000},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.status) + " " + std::to_string(c.value));
        // Taken anew for each row, because the successful rows raise the counter too.
        const auto writes = simNode->counters().eepromWrites;
        const pellum::EepromToolResult r = pellum::WriteEepromTool(node.get(), c.access, c.location, c.value);
        EXPECT_EQ(r.status, c.status);
        // Unlike a read, a write never moves the location: 401 is reported back as 401, not as the
        // even neighbour.
        EXPECT_EQ(r.location, c.location);
        if (c.shown)
            EXPECT_EQ(r.value, c.shown);
        else
            EXPECT_EQ(simNode->counters().eepromWrites, writes) << "a refused write reached the node";
        if (c.stored >= 0)
        {
            // Clearing the lowest bit turns 401 into 400, so the odd row checks that the word
            // below was not touched.
            EXPECT_EQ(simNode->eepromWord(static_cast<std::uint16_t>(c.location & ~1LL)), c.stored);
        }
        EXPECT_EQ(nullptr, base->m_comm.m_handle);
    }
    EXPECT_EQ(simNode->eepromWord(406), 0x20C0); // -2.5's high half
    EXPECT_TRUE(LogCapture::instance().contains("------- Node EEPROM Write -------"));
    EXPECT_TRUE(LogCapture::instance().contains("------- Node Float Write -------"));
}

TEST_F(EepromTool, AWriteThatDoesNotStickOrANodeThatDoesNotAnswerFails)
{
    simNode->setEepromWord(400, 9);
    // One lost write is enough to fail: the tool reports the mismatch at once and does not write
    // again, since a second write would have stuck.
    simNode->writesDoNotStick(1);
    pellum::EepromToolResult r = pellum::WriteEepromTool(node.get(), EepromAccess::Word, 400, 77);
    EXPECT_EQ(r.status, "Writing Failed");
    EXPECT_EQ(r.value, "9"); // what the node holds
    simNode->writesDoNotStick(1);
    r = pellum::WriteEepromTool(node.get(), EepromAccess::Float, 404, 3.0);
    EXPECT_EQ(r.status, "Writing Failed");

    simNode->setSilent(true);
    EXPECT_EQ(pellum::ReadEepromTool(node.get(), EepromAccess::Word, 8).status, "Read Failed");
    EXPECT_EQ(pellum::WriteEepromTool(node.get(), EepromAccess::Word, 8, 1).status, "Writing Failed");
    // This looks straight into the simulated memory, so it works while the node is silent and
    // shows that the failed write changed nothing.
    EXPECT_EQ(simNode->eepromWord(8), 808);
    EXPECT_EQ(nullptr, base->m_comm.m_handle);
}

TEST_F(EepromTool, TheWindowShowsWhatTheNodeHolds)
{
    // The handlers are called directly here, so this covers how the fields and the tool pass
    // values to each other, not the clicks.
    CReadWriteEEPROM dialog(node.get(), EepromAccess::Word);
    EXPECT_EQ(dialog.windowTitle(), "Read/Write EEPROM on Node 291");
    dialog.m_location->setValue(8);
    dialog.OnBnClickedRead();
    EXPECT_EQ(dialog.m_value->text(), "808");
    EXPECT_EQ(dialog.m_status->text(), "Read Successful");
    dialog.m_value->setText("1234");
    dialog.OnBnClickedWrite();
    EXPECT_EQ(dialog.m_status->text(), "Write Successful");
    EXPECT_EQ(simNode->eepromWord(8), 1234);
    dialog.m_location->stepUp();
    EXPECT_EQ(dialog.m_location->value(), 10);

    CReadWriteEEPROM floats(node.get(), EepromAccess::Float);
    floats.m_location->setValue(300);
    floats.OnBnClickedRead();
    EXPECT_EQ(floats.m_value->text(), "1.25");
}

// What a user types into the location field stands, out of range or odd, until a read brings it into range or a
// write refuses it; the arrows move by 2 and stop at 0 and 1024.
TEST_F(EepromTool, TheLocationFieldTakesWhatIsTypedAndItsArrowsKeepToTheRange)
{
    CReadWriteEEPROM dialog(node.get(), EepromAccess::Word);
    dialog.QWidget::show();
    auto* read = dialog.findChild<QPushButton*>("1018");
    auto* write = dialog.findChild<QPushButton*>("4");
    ASSERT_TRUE(read && write);
    // Keys go to the spin box's inner line edit, so they pass through its input checks, which
    // setValue would bypass.
    QLineEdit* typed = dialog.m_location->findChild<QLineEdit*>();
    auto type = [&](const char* text)
    {
        // Selecting first makes the keys replace the old text; otherwise they would be added to
        // it.
        typed->selectAll();
        QTest::keyClicks(typed, text);
    };

    type("1025");
    EXPECT_EQ(typed->text(), "1025");
    QTest::mouseClick(read, Qt::LeftButton);
    EXPECT_EQ(dialog.m_status->text(), "Read Successful");
    EXPECT_EQ(simNode->eepromReads().back(), 1024);
    EXPECT_EQ(dialog.m_value->text(), "4321");
    // The read writes the location it used back into the field, so the value shown belongs to the
    // location shown.
    EXPECT_EQ(typed->text(), "1024");

    type("1026");
    dialog.m_value->setText("5");
    const auto writes = simNode->counters().eepromWrites;
    QTest::mouseClick(write, Qt::LeftButton);
    EXPECT_EQ(dialog.m_status->text(), "Cannot access outside locations 0-1024");
    EXPECT_EQ(simNode->counters().eepromWrites, writes);
    // A refused write leaves the typed location standing for the user to correct.
    EXPECT_EQ(typed->text(), "1026");

    type("-4");
    EXPECT_EQ(typed->text(), "4") << "numbers only";

    // A step adds 2 without making the location even, so 7 becomes 9. Near the ends it is cut
    // short: 1023 goes to 1024 instead of 1025, and 1 goes to 0 instead of -1.
    type("7");
    dialog.m_location->stepUp();
    EXPECT_EQ(dialog.m_location->value(), 9);
    type("1023");
    dialog.m_location->stepUp();
    EXPECT_EQ(dialog.m_location->value(), 1024);
    dialog.m_location->stepUp();
    EXPECT_EQ(dialog.m_location->value(), 1024);
    type("1");
    dialog.m_location->stepDown();
    EXPECT_EQ(dialog.m_location->value(), 0);
}

// Floats: what the window shows of a read, and a write whose read-back differs in the last bit.
TEST_F(EepromTool, FloatsShowEightDigitsAndMustReadBackExactly)
{
    simNode->setEepromWord(320, 0xABAA); // 1/3 as a float (0x3EAAAAAB), its bytes low first
    simNode->setEepromWord(322, 0xAA3E);
    CReadWriteEEPROM floats(node.get(), EepromAccess::Float);
    EXPECT_EQ(floats.windowTitle(), "Read/Write EEPROM on Node 291");
    floats.m_location->setValue(320);
    floats.OnBnClickedRead();
    EXPECT_EQ(floats.m_status->text(), "Read Successful");
    // The stored float is about 0.333333343, which eight digits round to 0.33333334.
    EXPECT_EQ(floats.m_value->text(), "0.33333334");

    // 3.0 is 0x40400000: the word at 404 holds its low half, 0x0000; the node keeps one bit more.
    simNode->keepWritesWrongly(404, 0x0100, 1);
    floats.m_location->setValue(404);
    floats.m_value->setText("3");
    floats.OnBnClickedWrite();
    EXPECT_EQ(floats.m_status->text(), "Writing Failed");
    EXPECT_NE(floats.m_value->text(), "3") << "the field shows what the node holds";
    simNode->clearEepromWrites();
    // The failed write replaced the text with the node's value, so 3 has to be entered again.
    floats.m_value->setText("3");
    floats.OnBnClickedWrite();
    EXPECT_EQ(floats.m_status->text(), "Write Successful");
    EXPECT_EQ(floats.m_value->text(), "3");
    EXPECT_EQ(simNode->eepromWord(406), 0x4040);
}
