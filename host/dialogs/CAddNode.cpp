/*
 * Asks for a node address and closes with OK only once the text passes CheckAddress; the caller
 * then finds the number in m_nodeAddress.
 */
#include "dialogs/CAddNode.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "HostText.h"
#include "ui/NodeAddressInput.h"
#include "services/PromptService.h"

using halvane::HostText;

CAddNode::CAddNode(int comPort, QWidget* parent)
    : QDialog(parent), m_comPort(comPort), m_input(new halvane::AddressEdit(1, this))
{
    // For port 3 the English title reads "Add Node - Com 3".
    setWindowTitle(QString("%1 %2").arg(HostText(646, "Add Node - Com")).arg(comPort));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(HostText(584, "OK"));
    buttons->button(QDialogButtonBox::Cancel)->setText(HostText(618, "Cancel"));
    // OK is routed to the override below, so the dialog cannot be accepted by this button without
    // the check.
    connect(buttons, &QDialogButtonBox::accepted, this, &CAddNode::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CAddNode::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_input);
    layout->addWidget(buttons);
}

void CAddNode::accept()
{
    if (halvane::CheckAddress(m_input->Text()) != halvane::AddressProblem::None)
    {
        halvane::Prompt(this, HostText(308, "Node number out of range").toStdString(),
                        HostText(397, "Error").toStdString(), halvane::PromptButtons::Ok, halvane::PromptIcon::Warning);
        return;
    }
    // Stored before QDialog::accept, which returns control to the caller. A refused or cancelled
    // entry leaves the previous value, 1 at first.
    m_nodeAddress = m_input->Value();
    QDialog::accept();
}
