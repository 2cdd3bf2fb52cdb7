/*
 * Runs one update check per window and shows its outcome. A single-shot timer enters OnTimer,
 * which stays inside RunUpdateCheck while callbacks feed the label and the bar; clicks are still
 * served, so OnCancel and reject can run nested within it. m_checking marks that span, and
 * m_closeWhenDone carries a close request out of it.
 */
#include "tools/CCheckUpdate.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "HostText.h"
#include "services/OpenerService.h"
#include "services/PromptService.h"
#include "tools/UpdateCheck.h"

using halvane::HostText;

CCheckUpdate::CCheckUpdate(QWidget* parent, std::unique_ptr<halvane::IHttpClient> client, std::string address)
    : QDialog(parent), m_client(std::move(client)), m_address(std::move(address))
{
    setObjectName("CCheckUpdate");
    setWindowTitle(HostText(656, "Check For Updates"));
    m_status = new QLabel(HostText(659, "Checking for updates..."), this);
    m_status->setObjectName("1063");
    // The manifest's texts are shown as they are, never as markup.
    m_status->setTextFormat(Qt::PlainText);
    m_status->setWordWrap(true);
    m_status->setMinimumSize(300, 70);
    m_progress = new QProgressBar(this);
    m_progress->setObjectName("1062");
    m_progress->setRange(0, 20);
    m_progress->setValue(0);
    m_progress->setTextVisible(false);
    m_upgrade = new QPushButton(HostText(658, "Upgrade"), this);
    m_upgrade->setObjectName("1064");
    m_upgrade->setEnabled(false);
    m_ok = new QPushButton(HostText(584, "OK"), this);
    m_ok->setObjectName("1");
    m_ok->setEnabled(false);
    m_cancel = new QPushButton(HostText(618, "Cancel"), this);
    m_cancel->setObjectName("2");
    m_cancel->setVisible(false);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_upgrade);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_ok);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_status);
    layout->addWidget(m_progress);
    layout->addLayout(buttons);
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_upgrade, &QPushButton::clicked, this, [this] { OnUpgrade(); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { OnCancel(); });
    if (!m_client)
        m_client = halvane::CreateHttpClient();
    if (m_address.empty())
        m_address = halvane::UpdateManifestAddress();
    // The second counts from construction, not from showing. With the dialog as context, the tick
    // is dropped if the dialog is destroyed first.
    QTimer::singleShot(1000, this, [this] { OnTimer(); });
}

CCheckUpdate::~CCheckUpdate() = default;

void CCheckUpdate::OnTimer()
{
    // m_checked is never reset, so a further call does nothing.
    if (m_checked)
        return;
    m_checked = true;
    m_checking = true;
    m_cancel->setVisible(true);
    m_cancel->setEnabled(true);
    // Each progress call adds one of 20 steps, 5 % of the bar; at 20 the minimum holds it there.
    const halvane::UpdateCheckResult result = halvane::RunUpdateCheck(
        m_client.get(), m_address, halvane::RunningProductVersion(),
        [this](const std::string& text) { m_status->setText(QString::fromStdString(text)); },
        [this] { m_progress->setValue(std::min(m_progress->maximum(), m_progress->value() + 1)); });
    // From here on reject closes at once instead of deferring.
    m_checking = false;
    m_cancel->setVisible(false);
    // A deferred close skips the error box and the result. After Cancel alone the flag is false,
    // so the window stays open and shows what the check returned.
    if (m_closeWhenDone)
    {
        QDialog::reject();
        return;
    }
    // The check's steps fill only part of the bar: one that went all the way shows it full, not stuck at 40 %.
    if (result.answered)
        m_progress->setValue(m_progress->maximum());
    if (!result.errorBox.empty())
        halvane::Prompt(this, result.errorBox, "", halvane::PromptButtons::Ok, halvane::PromptIcon::Error);
    m_fileLocation = result.fileLocation;
    m_upgrade->setEnabled(result.newer);
    m_ok->setEnabled(true);
}

void CCheckUpdate::OnCancel()
{
    if (m_checking && m_client)
    {
        m_cancel->setEnabled(false);
        m_client->Cancel();
    }
}

// A closed dialog may be destroyed by its owner while OnTimer still uses its members, so a close
// during the check is only noted and the request cancelled.
void CCheckUpdate::reject()
{
    // The check runs inside OnTimer: the window closes once it has returned.
    if (m_checking)
    {
        m_closeWhenDone = true;
        OnCancel();
        return;
    }
    QDialog::reject();
}

void CCheckUpdate::OnUpgrade()
{
    // An empty location makes the click do nothing.
    if (!m_fileLocation.empty())
        halvane::OpenUrl(m_fileLocation);
}
