#include "CAddNode.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "NodeDiscovery.h"
#include "model/CBasestation.h"
#include "tables/RadioTables.h"
#include "ui/PromptService.h"

CAddNode::CAddNode(CBasestation* base, QWidget* parent) : QDialog(parent), m_basestation(base)
{
    setWindowTitle(QString("Add Node - Base Station %1").arg(int(base->m_comPort)));
    m_addressEdit = new QLineEdit("1", this);
    m_addressEdit->setObjectName("1016");
    m_upDown = new QSpinBox(this);
    m_upDown->setObjectName("1017");
    m_upDown->setRange(1, 65535);
    m_upDown->setValue(1);
    m_channelText = new QLabel(this);
    m_channelText->setObjectName("10030");
    m_channelText->setAlignment(Qt::AlignCenter);
    m_channelText->setText(base->m_state == BASESTATION_STATE_AVAILABLE
                               ? QString("Node is assumed to be\non channel %1")
                                     .arg(QString::fromStdString(FormatRadioChannelFrequency(base->m_radioChannel)))
                               : QString("Channel: Unknown"));
    connect(m_upDown, &QSpinBox::valueChanged, this, [this](int v) { m_addressEdit->setText(QString::number(v)); });
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &CAddNode::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CAddNode::reject);
    auto* row = new QHBoxLayout;
    row->addWidget(m_addressEdit);
    row->addWidget(m_upDown);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addWidget(m_channelText);
    layout->addWidget(buttons);
}

void CAddNode::accept()
{
    bool ok = false;
    const long long value = m_addressEdit->text().trimmed().toLongLong(&ok);
    if (!ok || !halvane::station::AddNodeAddressValid(value))
    {
        halvane::Prompt(this, "The node value is out of range", "Error", halvane::PromptButtons::Ok,
                        halvane::PromptIcon::Warning);
        return;
    }
    m_address = static_cast<int>(value);
    QDialog::accept();
}

namespace halvane::station
{
int RunAddNodeWidget(CBasestation* base)
{
    CAddNode dialog(base);
    return dialog.exec() == QDialog::Accepted ? dialog.address() : 0;
}
} // namespace halvane::station
