#include "maintenance/CReadWriteEEPROM.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "maintenance/ServiceToolText.h"
#include "model/CNode.h"
#include "ui/CEditNumericFloat.h"

CReadWriteEEPROM::CReadWriteEEPROM(CNode* node, pellum::EepromAccess mode, QWidget* parent)
    : QDialog(parent), m_node(node), m_mode(mode)
{
    setWindowTitle(QString::asprintf("Read/Write EEPROM on Node %i", static_cast<int>(node->m_address)));
    m_location = new QSpinBox(this);
    m_location->setObjectName("1019");
    m_location->setRange(0, static_cast<int>(pellum::kLastToolLocation));
    m_location->setSingleStep(2);
    m_value = new CEditNumericFloat(this);
    m_value->setObjectName("1021");
    m_status = new QLabel(this);
    m_status->setObjectName("11325");

    auto* form = new QFormLayout;
    form->addRow("EEPROM Address", m_location);
    form->addRow("Value", m_value);

    auto* write = new QPushButton("Write", this);
    auto* read = new QPushButton("Read", this);
    auto* close = new QPushButton("Close", this);
    read->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(write);
    buttons->addWidget(read);
    buttons->addStretch();
    buttons->addWidget(close);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(pellum::MakeServiceToolText(node, this));
    layout->addLayout(form);
    layout->addWidget(m_status);
    layout->addLayout(buttons);

    connect(read, &QPushButton::clicked, this, [this] { OnBnClickedRead(); });
    connect(write, &QPushButton::clicked, this, [this] { OnBnClickedWrite(); });
    connect(close, &QPushButton::clicked, this, [this] { reject(); });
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
    show(pellum::ReadEepromTool(m_node, m_mode, m_location->text().toLongLong()));
}

void CReadWriteEEPROM::OnBnClickedWrite()
{
    m_status->setText("Writing...");
    m_status->repaint();
    show(pellum::WriteEepromTool(m_node, m_mode, m_location->text().toLongLong(), m_value->GetValue()));
}
