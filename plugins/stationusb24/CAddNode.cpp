/*
 * Asks for one node address in a modal dialog and hands it back as an int, with 0 for a cancelled
 * dialog. OK runs the overridden accept(), which stores the address only once it has passed the
 * range check, and RunAddNodeWidget reads it after exec() has returned Accepted.
 */
#include "CAddNode.h"

#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QLabel>
#include <QVBoxLayout>

#include "NodeDiscovery.h"
#include "model/CBasestation.h"
#include "tables/RadioTables.h"
#include "ui/NodeAddressInput.h"
#include "services/PromptService.h"

namespace
{
constexpr int kTitleBarButtons = 120; // close, minimise and the window menu of a common title bar
}

CAddNode::CAddNode(CBasestation* base, QWidget* parent)
    : QDialog(parent), m_addressEdit(new halvane::AddressEdit(1, this)), m_basestation(base)
{
    setWindowTitle(QString("Add Node - Base Station %1").arg(int(base->m_comPort)));
    m_addressEdit->setObjectName("1016");
    m_channelText = new QLabel(this);
    m_channelText->setObjectName("10030");
    m_channelText->setAlignment(Qt::AlignCenter);
    // The channel shown is the base station's own, hence "assumed": nothing here asks the node
    // itself.
    m_channelText->setText(base->m_state == BASESTATION_STATE_AVAILABLE
                               ? QString("Node is assumed to be\non channel %1")
                                     .arg(QString::fromStdString(FormatRadioChannelFrequency(base->m_radioChannel)))
                               : QString("Channel: Unknown"));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &CAddNode::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CAddNode::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_addressEdit);
    layout->addWidget(m_channelText);
    layout->addWidget(buttons);
    // Wide enough for its caption, in the bold face title bars use, beside the title bar's buttons.
    QFont caption = font();
    caption.setBold(true);
    // The layout sizes the dialog by its contents alone, so without this minimum a long title
    // could be cut short.
    setMinimumWidth(QFontMetrics(caption).horizontalAdvance(windowTitle()) + kTitleBarButtons);
}

void CAddNode::accept()
{
    if (halvane::CheckAddress(m_addressEdit->Text()) != halvane::AddressProblem::None)
    {
        halvane::Prompt(this, "The node value is out of range", "Error", halvane::PromptButtons::Ok,
                        halvane::PromptIcon::Warning);
        // QDialog::accept() is not reached, so the dialog stays open for a correction.
        return;
    }
    m_address = m_addressEdit->Value();
    QDialog::accept();
}

namespace halvane::station
{
// 0 can stand for "cancelled" because accept() lets no address below 1 through.
int RunAddNodeWidget(CBasestation* base)
{
    CAddNode dialog(base);
    return dialog.exec() == QDialog::Accepted ? dialog.address() : 0;
}
} // namespace halvane::station
