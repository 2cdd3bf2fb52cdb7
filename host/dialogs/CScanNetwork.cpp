/*
 * Shows a form with two address fields, preset to 1 and 100, and a check box, and hands the
 * choices back through public members. OK is routed to the overridden accept, which checks the two
 * fields together and copies them out only when they pass. Callers read the members after the
 * dialog has closed with OK; until then they hold their defaults.
 */
#include "dialogs/CScanNetwork.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "HostText.h"
#include "ui/NodeAddressInput.h"
#include "services/PromptService.h"

using halvane::HostText;

CScanNetwork::CScanNetwork(QWidget* parent)
    : QDialog(parent), m_first(new halvane::AddressEdit(1, this)), m_last(new halvane::AddressEdit(100, this)),
      m_removeFirst(new QCheckBox(HostText(718, "Remove all nodes from the Controller before scan"), this))
{
    setWindowTitle(HostText(717, "Scan Network"));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(HostText(584, "OK"));
    buttons->button(QDialogButtonBox::Cancel)->setText(HostText(618, "Cancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &CScanNetwork::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CScanNetwork::reject);
    auto* form = new QFormLayout;
    form->addRow("From:", m_first);
    form->addRow("To:", m_last);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(m_removeFirst);
    layout->addWidget(buttons);
}

void CScanNetwork::accept()
{
    // The check takes the typed text and runs before Value is read. A failed check returns without
    // closing, so the user can correct the fields and the result members stay untouched.
    const auto problem = halvane::CheckAddressRange(m_first->Text(), m_last->Text());
    if (problem != halvane::AddressProblem::None)
    {
        const QString text =
            problem == halvane::AddressProblem::StartAfterEnd
                ? HostText(719, "Starting node address can't be greater than the stopping node address.")
                : HostText(308, "Node number out of range");
        halvane::Prompt(this, text.toStdString(), HostText(397, "Error").toStdString(), halvane::PromptButtons::Ok,
                        halvane::PromptIcon::Warning);
        return;
    }
    m_firstAddress = m_first->Value();
    m_lastAddress = m_last->Value();
    m_removeFirstFlag = m_removeFirst->isChecked();
    // The base accept closes the dialog, so the result members must be filled before it.
    QDialog::accept();
}
