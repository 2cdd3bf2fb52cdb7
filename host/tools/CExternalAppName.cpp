/*
 * Asks for a name for the program at m_location and adds the pair to the stored external
 * applications. OnOK checks the name, stores it and closes the dialog; Cancel closes it with
 * nothing stored.
 */
#include "tools/CExternalAppName.h"

#include "app/LogMessage.h"
#include "prefs/ExternalApplications.h"
#include "services/PromptService.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

CExternalAppName::CExternalAppName(std::string location, QWidget* parent)
    : QDialog(parent), m_location(std::move(location))
{
    setObjectName("CExternalAppName");
    setWindowTitle("External Application Name");
    auto* label = new QLabel("Please enter a name to associate with the application.", this);
    m_name = new QLineEdit(this);
    m_name->setObjectName("1168");
    auto* ok = new QPushButton("OK", this);
    ok->setObjectName("1");
    ok->setDefault(true);
    auto* cancel = new QPushButton("Cancel", this);
    cancel->setObjectName("2");
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label);
    layout->addWidget(m_name);
    layout->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, [this] { OnOK(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    m_name->setFocus();
}

void CExternalAppName::OnOK()
{
    // The text is used as typed, without trimming, so the check and the store see the same name.
    const std::string name = m_name->text().toStdString();
    // A name the store cannot hold as one key is asked again rather than stored under another.
    const std::string why = halvane::ExternalAppNameError(name);
    // An empty answer means the name is acceptable; otherwise it is the message to show, and the
    // dialog stays open with the typed text.
    if (!why.empty())
    {
        halvane::Prompt(this, why, "", halvane::PromptButtons::Ok, halvane::PromptIcon::Error);
        m_name->setFocus();
        return;
    }
    std::string error;
    // A failed store goes to the log and the dialog still accepts, so an accepted result does not
    // prove that the name was stored.
    if (!halvane::AddExternalApplication(name, m_location, &error))
        LogMessage(0, LOG_KIND_ERROR, "Add Application: " + error + "  " + m_location);
    accept();
}
