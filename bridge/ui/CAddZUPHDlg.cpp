/*
 * Builds a form of name, address and port, and lets OK close it only when the address passes
 * ManualEntry's check and the port parses as a whole integer. While the user types, the port goes
 * through a digits-only validator and then OnPortChange, which may put another text back. Pressing
 * OK first copies the three fields into strings, and the checks read those copies.
 */
#include "ui/CAddZUPHDlg.h"

#include "services/PromptService.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>
#include <charconv>

CAddZUPHDlg::CAddZUPHDlg(QWidget* parent) : QDialog(parent)
{
    setObjectName("manualEntry");
    setWindowTitle("ZUPH Manual Entry");
    m_name = new QLineEdit(this);
    m_name->setObjectName("name");
    m_address = new QLineEdit(this);
    m_address->setObjectName("address");
    m_port = new QLineEdit(QString::number(ManualEntry::PortField::kDefault), this);
    m_port->setObjectName("port");
    m_port->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), m_port));

    auto* form = new QFormLayout;
    form->addRow("Device Name:", m_name);
    form->addRow("Address:", m_address);
    form->addRow("Port:", m_port);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &CAddZUPHDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CAddZUPHDlg::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
    // Connected after the default port is in place, so that first text does not pass through
    // OnPortChange.
    connect(m_port, &QLineEdit::textChanged, this, &CAddZUPHDlg::OnPortChange);
    QFontMetrics fm(font());
    // 171 dialog units across, as wide as the fields need for a host name.
    setMinimumWidth(171 * fm.averageCharWidth() / 4);
}

void CAddZUPHDlg::OnPortChange(const QString& text)
{
    // An empty answer leaves the field alone. Setting a different text emits textChanged, so a
    // replacement comes through here once more.
    std::string back = m_portField.OnChange(text.toStdString());
    if (!back.empty())
        m_port->setText(QString::fromStdString(back));
}

void CAddZUPHDlg::accept()
{
    m_addressText = m_address->text().toStdString();
    m_nameText = m_name->text().toStdString();
    m_portText = m_port->text().toStdString();
    m_accepted = true;
    if (!ManualEntry::IsHostAddress(m_addressText))
    {
        halvane::Prompt(this, ManualEntry::TrimmedAddress(m_addressText) + " is not a host name or an IP address.",
                        "Brellin", halvane::PromptButtons::Ok, halvane::PromptIcon::Warning);
        m_address->setFocus();
        return;
    }
    int value = 0;
    auto r = std::from_chars(m_portText.data(), m_portText.data() + m_portText.size(), value);
    // The whole text must be consumed: an empty port gives invalid_argument and 99999999999 gives
    // result_out_of_range, and both keep the dialog open.
    if (r.ec != std::errc() || r.ptr != m_portText.data() + m_portText.size())
    {
        halvane::Prompt(this, kNotAnInteger, "Brellin", halvane::PromptButtons::Ok, halvane::PromptIcon::Warning);
        m_port->setFocus();
        return;
    }
    QDialog::accept();
}
