/*
 * Passes the two fields of the window to ReadEepromTool() or WriteEepromTool() and shows what
 * comes back. Both buttons end in show(), which also sets the location field, so a location the
 * read has moved into range becomes visible there. The access mode is fixed when the window is
 * built.
 */
#include "maintenance/CReadWriteEEPROM.h"

#include <limits>

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>

#include "config/TypedSpin.h"
#include "maintenance/ServiceToolFrame.h"
#include "model/CNode.h"
#include "ui/CEditNumericFloat.h"

CReadWriteEEPROM::CReadWriteEEPROM(CNode* node, pellum::EepromAccess mode, QWidget* parent)
    : QDialog(parent), m_node(node), m_mode(mode)
{
    setWindowTitle(QString::asprintf("Read/Write EEPROM on Node %i", static_cast<int>(node->m_address)));
    // Any number may be typed: a read brings it into range, a write refuses it.
    m_location = new pellum::config::TypedSpin(this, 0, static_cast<int>(pellum::kLastToolLocation), 0,
                                               std::numeric_limits<int>::max());
    m_location->setObjectName("1019");
    // The arrows move by one word, which is two bytes, and so stay on even locations when they
    // start from one.
    m_location->setSingleStep(2);
    m_value = new CEditNumericFloat(this);
    m_value->setObjectName("1021");
    auto* form = new QFormLayout;
    form->addRow("EEPROM Address", m_location);
    form->addRow("Value", m_value);
    m_status = pellum::LayOutServiceTool(
        this, node, form, [this] { OnBnClickedRead(); }, [this] { OnBnClickedWrite(); });
    resize(340, 0);
}

void CReadWriteEEPROM::show(const pellum::EepromToolResult& result)
{
    m_location->setValue(static_cast<int>(result.location));
    if (result.value)
        m_value->setText(QString::fromStdString(*result.value));
    m_status->setText(QString::fromStdString(result.status));
}

void CReadWriteEEPROM::OnBnClickedRead()
{
    // The text is parsed here so that the tool gets the number as typed. Text that is not a whole
    // number becomes 0.
    show(pellum::ReadEepromTool(m_node, m_mode, m_location->text().toLongLong()));
}

void CReadWriteEEPROM::OnBnClickedWrite()
{
    m_status->setText("Writing...");
    // setText() only schedules a repaint, and the write starts before the event loop runs again;
    // without this call the user might not see the text.
    m_status->repaint();
    show(pellum::WriteEepromTool(m_node, m_mode, m_location->text().toLongLong(), m_value->GetValue()));
}
