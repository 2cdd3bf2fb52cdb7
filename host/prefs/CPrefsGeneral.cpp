/*
 * Moves two settings between edit fields and public members. The constructor seeds the members,
 * OnInitDialog builds and loads the fields, and DoDataExchange checks the fields and copies them
 * back. Nothing here writes to the preferences; the members hold the result for whoever reads them
 * afterwards. Browse and Reset change the directory member at once, while a typed directory
 * reaches it only in DoDataExchange.
 */
#include "prefs/CPrefsGeneral.h"

#include "HostText.h"
#include "plugin/PluginHost.h"
#include "prefs/CPreferences.h"
#include "prefs/PreferenceEdits.h"
#include "ui/CEditNumericFloat.h"
#include "services/ChooserService.h"
#include "services/PromptService.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace
{
// Without preferences in the host, a default-constructed set stands in, built once and kept, so
// callers can use the reference without a check. ThePluginHost() itself must not be null here.
const CPreferences& preferences()
{
    static const CPreferences defaults;
    const CPreferences* p = ThePluginHost()->prefs;
    return p ? *p : defaults;
}
} // namespace

CPrefsGeneral::CPrefsGeneral() : CSAPrefsSubDlg(130)
{
    // Also the disk space, so a page that is never shown hands back what is stored, not 0.
    const halvane::PreferenceEdits initial = halvane::InitialPreferenceEdits(preferences());
    m_dataDirectory = initial.dataDirectory;
    m_minDiskSpace = initial.minDiskSpace;
}

void CPrefsGeneral::OnInitDialog()
{
    using halvane::HostText;
    auto* directoryBox = new QGroupBox(HostText(685, "Data Directory"));
    m_directoryEdit = new QLineEdit;
    m_directoryEdit->setObjectName("dataDirectory");
    auto* browse = new QPushButton(HostText(684, "Browse"));
    browse->setObjectName("browseButton");
    // Push buttons in a dialog are auto-default unless told otherwise, and one with the focus
    // would take Enter over from OK.
    browse->setAutoDefault(false);
    auto* reset = new QPushButton("Reset to Default");
    reset->setObjectName("resetButton");
    reset->setAutoDefault(false);
    auto* directoryLayout = new QGridLayout(directoryBox);
    directoryLayout->addWidget(m_directoryEdit, 0, 0, 1, 3);
    directoryLayout->addWidget(browse, 1, 1);
    directoryLayout->addWidget(reset, 1, 2);
    directoryLayout->setColumnStretch(0, 1);

    auto* diskBox = new QGroupBox("Disk Space");
    m_minDiskSpaceEdit = new CEditNumericFloat;
    m_minDiskSpaceEdit->setObjectName("minDiskSpace");
    m_minDiskSpaceEdit->setMaximumWidth(80);
    auto* diskLayout = new QHBoxLayout(diskBox);
    diskLayout->addWidget(new QLabel("Minimum Disk Space Required to Collect Data:"));
    diskLayout->addWidget(m_minDiskSpaceEdit);
    diskLayout->addWidget(new QLabel("GB"));
    diskLayout->addStretch(1);

    auto* column = new QVBoxLayout(this);
    column->addWidget(directoryBox);
    column->addWidget(diskBox);
    column->addStretch(1);

    m_directoryEdit->setText(QString::fromStdString(preferences().m_baseDir));
    float stored = 0.0f;
    // When no stored figure can be read, field and member both start at 1 GB, so they agree before
    // the user touches anything.
    if (ReadStoredMinDiskSpace(stored))
    {
        m_minDiskSpaceEdit->SetValue(stored);
        m_minDiskSpace = stored;
    }
    else
    {
        m_minDiskSpaceEdit->SetValue(1);
        m_minDiskSpace = 1.0f;
    }
    m_dataDirectory = preferences().m_baseDir;

    connect(browse, &QPushButton::clicked, this, [this] { onBrowse(); });
    connect(reset, &QPushButton::clicked, this, [this] { onResetToDefault(); });
    connect(m_minDiskSpaceEdit, &QLineEdit::editingFinished, this, [this] { onDiskSpaceLeft(); });
}

void CPrefsGeneral::onBrowse()
{
    halvane::ChooseRequest request;
    request.parent = this;
    request.title = "Select a Starting Directory";
    request.directory = m_directoryEdit->text().toStdString();
    // Without a folder from the chooser, member and field both stay as they were.
    if (auto folder = halvane::ChooseFolder(request))
    {
        m_dataDirectory = *folder;
        m_directoryEdit->setText(QString::fromStdString(*folder));
    }
}

void CPrefsGeneral::onResetToDefault()
{
    // The default gets no special treatment: it lands in the field and passes the same checks as
    // typed text when DoDataExchange runs.
    m_dataDirectory = preferences().m_defaultBaseDir;
    m_directoryEdit->setText(QString::fromStdString(m_dataDirectory));
}

// Runs each time editing of the field finishes, and once more from DoDataExchange. A refused value
// leaves m_minDiskSpace at the last figure that was accepted.
void CPrefsGeneral::onDiskSpaceLeft()
{
    const double typed = m_minDiskSpaceEdit->GetValue();
    // Left as typed, for OK to refuse with its reason.
    if (!halvane::CheckMinDiskSpace(typed, m_minDiskSpaceEdit->text().toStdString()).ok)
        return;
    const float kept = halvane::ClampMinDiskSpace(typed);
    // Compared as double, so a value altered by the clamp or by rounding to float is written back,
    // and the field shows what the member holds.
    if (static_cast<double>(kept) != typed)
        m_minDiskSpaceEdit->SetValue(kept);
    m_minDiskSpace = kept;
}

bool CPrefsGeneral::DoDataExchange()
{
    const std::string typed = m_directoryEdit->text().toStdString();
    // The first field OK cannot use is named, and keeps the focus.
    const auto refused = [this](const halvane::FieldCheck& check, QWidget* field)
    {
        if (check.ok)
            return false;
        halvane::Prompt(this, check.error, "Halvane", halvane::PromptButtons::Ok, halvane::PromptIcon::Warning);
        field->setFocus();
        return true;
    };
    // The chain stops at the first refusal, so the user meets one prompt at a time.
    // CheckDataDirectoryUsable runs only on text that CheckDataDirectory has already accepted.
    if (refused(halvane::CheckDataDirectory(typed), m_directoryEdit) ||
        refused(halvane::CheckDataDirectoryUsable(typed), m_directoryEdit) ||
        refused(halvane::CheckMinDiskSpace(m_minDiskSpaceEdit->GetValue(), m_minDiskSpaceEdit->text().toStdString()),
                m_minDiskSpaceEdit))
        return false;
    // Reached only after all three checks have passed, so a refusal does not copy the typed
    // directory.
    m_dataDirectory = typed;
    // A value typed and confirmed with Enter has not left the field yet.
    onDiskSpaceLeft();
    return true;
}
