/*
 * Asks for the COM port of a base station to add and closes with OK only once the entry passes the
 * check; the caller then reads m_comPort.
 */
#include "dialogs/CAddPort.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "HostText.h"
#include "ui/NodeAddressInput.h"
#include "services/PromptService.h"

using halvane::HostText;

// The dialog is the parent of the input field, so Qt deletes the field together with it.
CAddPort::CAddPort(QWidget* parent) : QDialog(parent), m_input(new halvane::AddressEdit(1, this))
{
    setWindowTitle(HostText(648, "Add Base Station"));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(HostText(584, "OK"));
    buttons->button(QDialogButtonBox::Cancel)->setText(HostText(618, "Cancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &CAddPort::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CAddPort::reject);
    auto* form = new QFormLayout;
    form->addRow(HostText(766, "Com Port:"), m_input);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
}

void CAddPort::accept()
{
    // Ports go through the same check as node addresses, so both share one range. Returning
    // without calling QDialog::accept keeps the dialog open for another try.
    if (halvane::CheckAddress(m_input->Text()) != halvane::AddressProblem::None)
    {
        halvane::Prompt(this,
                        "The node number must be between " + std::to_string(halvane::kLowestAddress) + " and " +
                            std::to_string(halvane::kHighestAddress),
                        "", halvane::PromptButtons::Ok, halvane::PromptIcon::Warning);
        return;
    }
    // Value is read only after the text has passed the check, and m_comPort stays untouched on
    // Cancel.
    m_comPort = m_input->Value();
    QDialog::accept();
}
