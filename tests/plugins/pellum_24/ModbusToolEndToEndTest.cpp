// The Modbus register tool against the Modbus slaves of a simulated node, through the loaded serial, USB
// base-station and node plug-ins: signed and unsigned registers, the value and slave address ranges it accepts,
// the slave's exceptions as the status shows them, and the window's coupling of data type and write function.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include "PellumStationFixture.h"
#include "maintenance/ModbusRegisterTool.h"
#include "maintenance/ReadWriteModBus.h"
#include "ui/CEditNumericFloat.h"

using namespace pellumtest;
using sim::ModbusRegister;
using sim::ModbusTable;

namespace
{
// Runs the Modbus register tool against a simulated node and compares three things: the status and
// value it reports, the request that reached the node, and what the slave's register then holds.
// SetUp gives every test the same registers on slaves 1, 2 and 247. Some tests call the read and
// write functions directly, others go through the dialog's fields and buttons. Registers keep what
// is written to them within a test, so later steps build on earlier ones.
class ModbusTool : public PellumStationFixture
{
  protected:
    void SetUp() override
    {
        // The base fixture and the station come first, because the simulated node must exist
        // before registers can be declared on it.
        PellumStationFixture::SetUp();
        startWithStation();
        // -1 is stored as 0xFFFF and 40000 as 0x9C40. Both have the top bit set, which is where a
        // signed and an unsigned reading part.
        simNode->declareModbusRegister(1, 100, ModbusRegister::Signed(-1));
        simNode->declareModbusRegister(1, 101, ModbusRegister::Unsigned(40000));
        ModbusRegister limited = ModbusRegister::Unsigned(10);
        // The slave itself refuses more than 1000 here, a limit the tool does not know, so 2000 is
        // sent and comes back as an exception.
        limited.max = 1000;
        simNode->declareModbusRegister(1, 102, limited);
        // Registers 200 and 201 form the pair that holds 32-bit and float values.
        simNode->declareModbusRegister(1, 200, ModbusRegister::Unsigned(0));
        simNode->declareModbusRegister(1, 201, ModbusRegister::Unsigned(0));
        simNode->declareModbusRegister(1, 300, ModbusRegister::Unsigned(77, ModbusTable::Input));
        simNode->declareModbusRegister(1, 65535, ModbusRegister::Unsigned(9));
        simNode->declareModbusRegister(247, 100, ModbusRegister::Signed(-300));
        // Slave 2 has the same register number as slave 1, so a write that went to every slave
        // would show here.
        simNode->declareModbusRegister(2, 100, ModbusRegister::Unsigned(5));
    }
};

enum class Op
{
    Read,
    Write,
};

constexpr int kI16 = pellum::kModbusInt16;
constexpr int kI32 = pellum::kModbusInt32;
constexpr int kF32 = pellum::kModbusFloat;
} // namespace

TEST_F(ModbusTool, ReadsAndWritesOverATableOfAddressesAndValues)
{
    // The rows run in order on one node and depend on each other. Register 101, for example, goes
    // from 40000 to 65535 and then to 12, and the refused writes after that expect to find 12
    // still there. A row cannot be moved or removed without checking those that follow.
    struct Case
    {
        const char* what;
        Op op;
        int dataType;
        int function;
        // The addresses are wider than a request can carry, so that 256, 70000 and -5 reach the
        // tool as they are and the tool has to deal with them.
        long long slave;
        long long reg;
        // A double holds every 32-bit integer exactly, and also the fractions and the values just
        // past a limit, such as 65535.4 and 4294967296.
        double value;
        const char* status;
        const char* shown;       // the value field afterwards; nullptr: left as it was
        // Register numbers are moved to the nearest valid one instead of being refused: 70000
        // becomes 65535 and -5 becomes 0. Slave numbers out of range are refused.
        long long regShown;
        bool sent;               // a request reached the node
        int checkReg;            // a register of slave 1 to look at afterwards; -1 none
        // The bits of one 16-bit register. A 32-bit value lies with its high half first: -2 is
        // 0xFFFFFFFE, so 200 holds 0xFFFF and 201 holds 0xFFFE; 1.5 is 0x3FC00000, so 200 holds
        // 0x3FC0 and 201 holds 0.
        int checkBits;
    } cases[] = {
        {"signed 0xFFFF reads -1", Op::Read, kI16, 3, 1, 100, 0, "Read Successful", "-1", 100, true, -1, 0},
        {"16 bits always show signed", Op::Read, kI16, 3, 1, 101, 0, "Read Successful", "-25536", 101, true, -1, 0},
        {"-1 is written as 0xFFFF", Op::Write, kI16, 6, 1, 100, -1, "Write Successful", "65535", 100, true, 100,
         0xFFFF},
        {"-32768 is the lowest", Op::Write, kI16, 6, 1, 100, -32768, "Write Successful", "32768", 100, true, 100,
         0x8000},
        {"65535 is the highest", Op::Write, kI16, 16, 1, 101, 65535, "Write Successful", "65535", 101, true, 101,
         0xFFFF},
        {"12.7 is cut to 12", Op::Write, kI16, 6, 1, 101, 12.7, "Write Successful", "12", 101, true, 101, 12},
        {"65536 is refused", Op::Write, kI16, 6, 1, 101, 65536, "Write Failed\r\nA 16-bit value must be from -32768 to 65535",
         nullptr, 101, false, 101, 12},
        {"65535.4 is refused before the cut", Op::Write, kI16, 6, 1, 101, 65535.4,
         "Write Failed\r\nA 16-bit value must be from -32768 to 65535", nullptr, 101, false, 101, 12},
        {"-32769 is refused", Op::Write, kI16, 6, 1, 100, -32769,
         "Write Failed\r\nA 16-bit value must be from -32768 to 65535", nullptr, 100, false, 100, 0x8000},
        {"slave 0 would be a broadcast", Op::Write, kI16, 6, 0, 100, 3,
         "Write Failed\r\nSlave address must be from 1 to 247", nullptr, 100, false, 100, 0x8000},
        {"slave 256 is not sent as 0", Op::Write, kI16, 6, 256, 100, 3,
         "Write Failed\r\nSlave address must be from 1 to 247", nullptr, 100, false, 100, 0x8000},
        {"slave 248 is reserved", Op::Read, kI16, 3, 248, 100, 0, "Read Failed\r\nSlave address must be from 1 to 247",
         nullptr, 100, false, -1, 0},
        {"slave 247 is the last", Op::Read, kI16, 3, 247, 100, 0, "Read Successful", "-300", 100, true, -1, 0},
        {"register 70000 reads 65535", Op::Read, kI16, 3, 1, 70000, 0, "Read Successful", "9", 65535, true, -1, 0},
        {"register -5 reads 0, which no slave has", Op::Read, kI16, 3, 1, -5, 0, "Read Failed\r\nIllegal Data Address",
         nullptr, 0, true, -1, 0},
        {"beyond the register's own range", Op::Write, kI16, 6, 1, 102, 2000, "Write Failed\r\nIllegal Data Value",
         "2000", 102, true, 102, 10},
        {"an input register is not a holding one", Op::Read, kI16, 3, 1, 300, 0, "Read Failed\r\nIllegal Data Address",
         nullptr, 300, true, -1, 0},
        {"input register", Op::Read, kI16, 4, 1, 300, 0, "Read Successful", "77", 300, true, -1, 0},
        {"an input register takes no write", Op::Write, kI16, 6, 1, 300, 1, "Write Failed\r\nIllegal Data Address",
         "1", 300, true, 300, 77},
        {"a slave that is not there", Op::Write, kI16, 6, 5, 100, 1, "Write Failed\r\nUnknown Error", "1", 100, true, -1,
         0},
        {"32-bit -2 in two registers", Op::Write, kI32, 16, 1, 200, -2, "Write Successful", "-2", 200, true, 201,
         0xFFFE},
        {"32-bit read back", Op::Read, kI32, 3, 1, 200, 0, "Read Successful", "-2", 200, true, 200, 0xFFFF},
        {"32-bit unsigned top", Op::Write, kI32, 16, 1, 200, 4294967295.0, "Write Successful", "4294967295", 200, true,
         201, 0xFFFF},
        {"32-bit beyond", Op::Write, kI32, 16, 1, 200, 4294967296.0,
         "Write Failed\r\nA 32-bit value must be from -2147483648 to 4294967295", nullptr, 200, false, 201, 0xFFFF},
        {"float", Op::Write, kF32, 16, 1, 200, 1.5, "Write Successful", "1.5", 200, true, 200, 0x3FC0},
        {"float read back", Op::Read, kF32, 3, 1, 200, 0, "Read Successful", "1.5", 200, true, 201, 0},
        {"one register cannot hold 32 bits", Op::Write, kI32, 6, 1, 200, 5, "Write Failed\r\nIllegal Data Value", "5",
         200, true, 201, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The node keeps all requests, so each row compares the count before and after its own
        // call.
        const std::size_t before = simNode->modbusRequests().size();
        pellum::ModbusToolFields fields{c.dataType, c.function, c.slave, c.reg, c.value};
        const pellum::ModbusToolResult r = c.op == Op::Read ? pellum::ReadModbusRegisterTool(node.get(), fields)
                                                            : pellum::WriteModbusRegisterTool(node.get(), fields);
        EXPECT_EQ(r.status, c.status);
        // The ok flag has to agree with the wording of the status, so the table needs no column
        // for it.
        EXPECT_EQ(r.ok, std::string(c.status).find("Successful") != std::string::npos);
        // A successful call reports a value. A write that was sent and then failed does so too,
        // while a write refused beforehand or a failed read reports none.
        if (c.shown)
            EXPECT_EQ(r.value.value_or("(none)"), c.shown);
        else
            EXPECT_FALSE(r.value.has_value());
        EXPECT_EQ(r.reg, c.regShown);
        const auto requests = simNode->modbusRequests();
        // A refused call sends nothing and any other sends exactly one request, without a repeat.
        // The check must stop the test, since the last request is read next.
        ASSERT_EQ(requests.size(), before + (c.sent ? 1 : 0));
        if (c.sent)
        {
            const sim::ModbusRequest& sent = requests.back();
            EXPECT_EQ(sent.write, c.op == Op::Write);
            EXPECT_EQ(sent.slave, c.slave);
            EXPECT_EQ(sent.function, c.function);
            EXPECT_EQ(sent.dataType, c.dataType);
            // The request carries the register after it was moved into range, the same number the
            // tool reports back.
            EXPECT_EQ(sent.reg, c.regShown);
        }
        if (c.checkReg >= 0)
        {
            EXPECT_EQ(simNode->modbusRegister(1, static_cast<std::uint16_t>(c.checkReg)), c.checkBits);
        }
        // The link must be closed after every row, whether the call succeeded, failed or was
        // refused.
        EXPECT_EQ(nullptr, base->m_comm.m_handle) << "the link stays open";
    }
    // The slave refused elsewhere kept what it held.
    EXPECT_EQ(simNode->modbusRegister(2, 100), 5);
    EXPECT_TRUE(LogCapture::instance().contains("------- Read ModBus Register -------"));
    EXPECT_TRUE(LogCapture::instance().contains("------- Write ModBus Register -------"));
}

// Here the base station works and only the node is silent. The status then ends after its line
// break with no reason, as there is no reply to take one from.
TEST_F(ModbusTool, ANodeThatDoesNotAnswerFailsWithoutAReason)
{
    simNode->setSilent(true);
    const pellum::ModbusToolResult read = pellum::ReadModbusRegisterTool(node.get(), {kI16, 3, 1, 100, 0});
    EXPECT_EQ(read.status, "Read Failed\r\n");
    EXPECT_FALSE(read.value.has_value());
    const pellum::ModbusToolResult write = pellum::WriteModbusRegisterTool(node.get(), {kI16, 6, 1, 100, 4});
    EXPECT_EQ(write.status, "Write Failed\r\n");
    EXPECT_TRUE(simNode->modbusRequests().empty());
    EXPECT_EQ(simNode->modbusRegister(1, 100), 0xFFFF);
    EXPECT_EQ(nullptr, base->m_comm.m_handle);
}

TEST_F(ModbusTool, TheWindowKeepsThirtyTwoBitWritesOnWriteMultiple)
{
    ReadWriteModBus dialog(node.get());
    EXPECT_EQ(dialog.windowTitle(), "Read/Write Modbus Register - Node 291");
    // The window starts with function 6, the single-register write.
    EXPECT_EQ(dialog.m_writeOptions->currentData().toInt(), 6);
    dialog.m_dataType->setCurrentIndex(dialog.m_dataType->findData(kI32));
    // A 32-bit value needs two registers, so choosing that type selects function 16 and locks the
    // choice.
    EXPECT_EQ(dialog.m_writeOptions->currentData().toInt(), 16);
    EXPECT_FALSE(dialog.m_writeOptions->isEnabled());
    dialog.m_dataType->setCurrentIndex(dialog.m_dataType->findData(kF32));
    EXPECT_FALSE(dialog.m_writeOptions->isEnabled());
    dialog.m_dataType->setCurrentIndex(dialog.m_dataType->findData(kI16));
    EXPECT_TRUE(dialog.m_writeOptions->isEnabled());
    // Going back to 16 bits unlocks the list but does not restore function 6, so the write below
    // goes out as function 16.
    EXPECT_EQ(dialog.m_writeOptions->currentData().toInt(), 16);

    // Through the fields: a write of -1 and the read that follows it.
    dialog.m_register->setValue(100);
    dialog.m_value->setText("-1");
    dialog.OnBnClickedWrite();
    EXPECT_EQ(dialog.m_status->text(), "Write Successful");
    // After a write the field shows the unsigned form of the bits sent, so -1 turns into 65535.
    EXPECT_EQ(dialog.m_value->text(), "65535");
    // The field is emptied so that the -1 below can only come from the read, which shows the same
    // bits as signed.
    dialog.m_value->clear();
    dialog.OnBnClickedRead();
    EXPECT_EQ(dialog.m_status->text(), "Read Successful");
    EXPECT_EQ(dialog.m_value->text(), "-1");
    EXPECT_EQ(simNode->modbusRegister(1, 100), 0xFFFF);
}

// With the base station silent the call ends before the node is asked. The read's status has no
// line break here and the write's does, so the two texts are compared separately.
TEST_F(ModbusTool, ABaseStationThatDoesNotAnswerFailsBeforeAnyRequest)
{
    simulator->faults().dropNextReply(sim::Match::ping(), sim::Faults::kAlways);
    EXPECT_EQ(pellum::ReadModbusRegisterTool(node.get(), {kI16, 3, 1, 100, 0}).status, "Read Failed");
    EXPECT_EQ(pellum::WriteModbusRegisterTool(node.get(), {kI16, 6, 1, 100, 4}).status, "Write Failed\r\n");
    EXPECT_TRUE(simNode->modbusRequests().empty());
    EXPECT_EQ(nullptr, base->m_comm.m_handle);
}

// The register and slave fields take whatever digits fit them: register 70000 is read from 65535, which the field
// then shows, and slave 256 is refused rather than cut to 25 by the field or to 0 (every slave) by the request.
TEST_F(ModbusTool, TheAddressFieldsTakeWhatIsTypedAndTheToolJudgesIt)
{
    ReadWriteModBus dialog(node.get());
    dialog.show();
    // The buttons are found by their object names, which are numbers written as text.
    auto* read = dialog.findChild<QPushButton*>("1018");
    auto* write = dialog.findChild<QPushButton*>("4");
    ASSERT_TRUE(read && write);
    QLineEdit* reg = dialog.m_register->findChild<QLineEdit*>();
    QLineEdit* slave = dialog.m_slave->findChild<QLineEdit*>();
    // The text goes in as key presses over a full selection, so it replaces the old number and
    // passes through the field's own limit on length.
    auto type = [](QLineEdit* field, const char* text)
    {
        field->selectAll();
        QTest::keyClicks(field, text);
    };
    EXPECT_EQ(slave->text(), "1");

    type(reg, "700001");
    EXPECT_EQ(reg->text(), "70000") << "five characters at most";
    QTest::mouseClick(read, Qt::LeftButton);
    EXPECT_EQ(dialog.m_status->text(), "Read Successful");
    // The field still held 70000 when the button was clicked; the tool, not the field, brought it
    // down to 65535.
    EXPECT_EQ(simNode->modbusRequests().back().reg, 65535);
    EXPECT_EQ(dialog.m_value->text(), "9");
    EXPECT_EQ(reg->text(), "65535");

    type(reg, "100");
    type(slave, "2561");
    EXPECT_EQ(slave->text(), "256") << "three characters at most";
    dialog.m_value->setText("3");
    // The count is taken after the read above, so any request sent by the refused write would
    // show.
    const std::size_t requests = simNode->modbusRequests().size();
    QTest::mouseClick(write, Qt::LeftButton);
    EXPECT_EQ(dialog.m_status->text(), "Write Failed\r\nSlave address must be from 1 to 247");
    EXPECT_EQ(simNode->modbusRequests().size(), requests);
    EXPECT_EQ(simNode->modbusRegister(1, 100), 0xFFFF);

    // The arrows stay within the ranges whatever was typed.
    dialog.m_slave->stepUp();
    EXPECT_EQ(dialog.m_slave->value(), static_cast<int>(pellum::kLastModbusSlave));
    // The lower end works the same way: a step down from 0 gives 1, the first valid slave.
    type(slave, "0");
    dialog.m_slave->stepDown();
    EXPECT_EQ(dialog.m_slave->value(), 1);
    type(reg, "99999");
    dialog.m_register->stepUp();
    EXPECT_EQ(dialog.m_register->value(), 65535);
}

TEST_F(ModbusTool, TheWindowsChoicesAndTheReasonsItGives)
{
    ReadWriteModBus dialog(node.get());
    // Each entry is compared with its data as well as its text, because the data is the number the
    // tool is given.
    auto entries = [](QComboBox* box)
    {
        std::vector<std::pair<std::string, int>> out;
        for (int i = 0; i < box->count(); ++i)
            out.emplace_back(box->itemText(i).toStdString(), box->itemData(i).toInt());
        return out;
    };
    using E = std::vector<std::pair<std::string, int>>;
    EXPECT_EQ(entries(dialog.m_dataType), (E{{"16-bit integer", 3}, {"32-bit integer", 4}, {"32-bit float", 2}}));
    EXPECT_EQ(entries(dialog.m_readOptions), (E{{"Read Holding Registers", 3}, {"Read Input Registers", 4}}));
    EXPECT_EQ(entries(dialog.m_writeOptions), (E{{"Write Single Register", 6}, {"Write Multiple Registers", 16}}));
    for (QComboBox* box : {dialog.m_dataType, dialog.m_readOptions, dialog.m_writeOptions})
        EXPECT_EQ(0, box->currentIndex());

    // The same reasons must appear for a read and for a write, so each row is used for both. 0x83
    // is the exception reply to function 3, the function code with its top bit set.
    const struct
    {
        std::uint8_t kind;
        std::uint8_t code;
        const char* reason;
    } cases[] = {
        {0x83, 1, "Illegal Function Code"},  {0x83, 2, "Illegal Data Address"},    {0x83, 3, "Illegal Data Value"},
        {0x83, 4, "Slave Device Failure"},   {0x83, 6, "Slave Device Busy"},       {0x21, 0, "Unknown Error"},
        {0x21, 1, "Packet Checksum Failed"}, {0x21, 2, "Received Partial Packet"}, {0x21, 3, "CRC Check Failed"},
    };
    dialog.m_register->setValue(101);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.reason);
        // The failure is meant for the next request alone, so it is set again before the write.
        simNode->failNextModbus(c.kind, c.code);
        dialog.m_value->setText("123");
        dialog.OnBnClickedRead();
        EXPECT_EQ(dialog.m_status->text().toStdString(), std::string("Read Failed\r\n") + c.reason);
        EXPECT_EQ(dialog.m_value->text(), "123") << "a failed read leaves the field";
        // The window writes with function 6, whose exception reply is 0x86. The other kind is not
        // tied to a function and stays as it is.
        simNode->failNextModbus(static_cast<std::uint8_t>(c.kind == 0x83 ? 0x86 : c.kind), c.code);
        dialog.OnBnClickedWrite();
        EXPECT_EQ(dialog.m_status->text().toStdString(), std::string("Write Failed\r\n") + c.reason);
        // The field held 123 for the write, so the unchanged 40000 shows that nothing was stored.
        EXPECT_EQ(simNode->modbusRegister(1, 101), 40000);
        EXPECT_EQ(nullptr, base->m_comm.m_handle);
    }

    // A float read shows eight significant digits, so that writing it back writes the same bits.
    simNode->setModbusRegister(1, 200, 0x3EAA); // 1/3, 0x3EAAAAAB
    simNode->setModbusRegister(1, 201, 0xAAAB);
    // Choosing the float type also moves the write function to 16, which the write of two
    // registers below needs.
    dialog.m_dataType->setCurrentIndex(dialog.m_dataType->findData(kF32));
    dialog.m_register->setValue(200);
    dialog.OnBnClickedRead();
    EXPECT_EQ(dialog.m_status->text(), "Read Successful");
    // Seven digits would not do: 0.3333333 is nearest to 0x3EAAAAAA, one bit below the stored
    // value, while 0.33333334 leads back to 0x3EAAAAAB.
    EXPECT_EQ(dialog.m_value->text(), "0.33333334");
    // The low half is cleared first, so the 0xAAAB found at the end must have come from the write.
    simNode->setModbusRegister(1, 201, 0);
    dialog.OnBnClickedWrite();
    EXPECT_EQ(dialog.m_status->text(), "Write Successful");
    EXPECT_EQ(simNode->modbusRegister(1, 201), 0xAAAB);
}
