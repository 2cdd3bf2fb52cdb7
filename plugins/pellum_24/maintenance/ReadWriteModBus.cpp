/*
 * A dialog that reads or writes one Modbus register through a node. Both buttons gather the
 * widgets into a ModbusToolFields, hand it to a tool function and show the register, value and
 * status that come back. They differ in the function list they pass and the tool function they
 * call. The chosen data type decides whether the write function is free to choose.
 */
#include "maintenance/ReadWriteModBus.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QSpinBox>

#include "config/TypedSpin.h"
#include "maintenance/ModbusRegisterTool.h"
#include "maintenance/ServiceToolFrame.h"
#include "model/CNode.h"
#include "tables/OptionTables.h"
#include "ui/CEditNumericFloat.h"

namespace
{
// The table's value travels as item data, and fields() and OnDataTypeChanged() go by that data, so
// entries can be reordered or reworded without touching them.
template <std::size_t N> QComboBox* choices(QWidget* parent, const char* id, const std::array<SByteChoice, N>& table)
{
    auto* combo = new QComboBox(parent);
    combo->setObjectName(id);
    for (const SByteChoice& c : table)
        combo->addItem(QString::fromStdString(c.text), c.value);
    combo->setCurrentIndex(0);
    return combo;
}

// The caller passes the read or the write list, depending on the button. An emptied number field
// gives 0, as toLongLong does for text that is no number.
pellum::ModbusToolFields fields(const ReadWriteModBus& d, QComboBox* function)
{
    pellum::ModbusToolFields f;
    f.dataType = d.m_dataType->currentData().toInt();
    f.function = function->currentData().toInt();
    // What is typed, not what the spin made of it: an address out of range is refused, never sent.
    f.slave = d.m_slave->text().toLongLong();
    f.reg = d.m_register->text().toLongLong();
    f.value = d.m_value->GetValue();
    return f;
}
} // namespace

ReadWriteModBus::ReadWriteModBus(CNode* node, QWidget* parent) : QDialog(parent), m_node(node)
{
    setWindowTitle(QString::asprintf("Read/Write Modbus Register - Node %i", static_cast<int>(node->m_address)));
    m_dataType = choices(this, "32802", MODBUS_DATA_TYPE_OPTIONS);
    m_readOptions = choices(this, "32803", MODBUS_READ_FUNCTION_OPTIONS);
    m_writeOptions = choices(this, "32804", MODBUS_WRITE_FUNCTION_OPTIONS);
    // The arrows keep to the ranges; whatever digits fit the field may be typed, and the tool then refuses the slave
    // address or brings the register into range.
    m_slave = new pellum::config::TypedSpin(this, static_cast<int>(pellum::kFirstModbusSlave),
                                            static_cast<int>(pellum::kLastModbusSlave), 0, 999, 3);
    m_slave->setObjectName("1023");
    m_slave->setValue(1);
    m_register = new pellum::config::TypedSpin(this, 0, 65535, 0, 99999, 5);
    m_register->setObjectName("1019");
    m_value = new CEditNumericFloat(this);
    m_value->setObjectName("11493");

    auto* form = new QFormLayout;
    form->addRow("Data Type:", m_dataType);
    form->addRow("Read Options:", m_readOptions);
    form->addRow("Write Options:", m_writeOptions);
    form->addRow("Slave Address:", m_slave);
    form->addRow("Register Address", m_register);
    form->addRow("Value", m_value);

    // The form is handed over to the dialog's layout here, and the buttons are connected with the
    // dialog as context, so the captured this cannot outlive its connections.
    m_status = pellum::LayOutServiceTool(
        this, node, form, [this] { OnBnClickedRead(); }, [this] { OnBnClickedWrite(); });
    // Connected only after the lists are filled: adding the first entry changes the current index
    // and would call the handler before m_writeOptions exists.
    connect(m_dataType, &QComboBox::currentIndexChanged, this, [this] { OnDataTypeChanged(); });
    resize(380, 0);
}

void ReadWriteModBus::OnDataTypeChanged()
{
    // Two registers make a 32-bit value: only "Write Multiple Registers" writes them.
    if (m_dataType->currentData().toInt() == pellum::kModbusInt16)
    {
        m_writeOptions->setEnabled(true);
        return;
    }
    // The choice is set before the list is disabled, and fields() reads a disabled list like any
    // other, so this is the function sent. Going back to 16 bits only enables the list again; the
    // selection stays on this entry.
    m_writeOptions->setCurrentIndex(m_writeOptions->findData(pellum::kModbusWriteMultiple));
    m_writeOptions->setEnabled(false);
}

void ReadWriteModBus::OnBnClickedRead()
{
    const pellum::ModbusToolResult r = pellum::ReadModbusRegisterTool(m_node, fields(*this, m_readOptions));
    // Shows the register the tool reports, which can differ from the typed one. The clamp comes
    // before the cast so that the number fits the int setValue takes; a result of 99999 would show
    // as 65535.
    m_register->setValue(static_cast<int>(std::clamp<long long>(r.reg, 0, 65535)));
    if (r.value)
        m_value->setText(QString::fromStdString(*r.value));
    m_status->setText(QString::fromStdString(r.status));
}

void ReadWriteModBus::OnBnClickedWrite()
{
    const pellum::ModbusToolResult r = pellum::WriteModbusRegisterTool(m_node, fields(*this, m_writeOptions));
    m_register->setValue(static_cast<int>(std::clamp<long long>(r.reg, 0, 65535)));
    // When the result carries no value, the field keeps what the user typed.
    if (r.value)
        m_value->setText(QString::fromStdString(*r.value));
    m_status->setText(QString::fromStdString(r.status));
}
