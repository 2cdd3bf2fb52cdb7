/*
 * Implements a number field that takes any text while it is edited, and the page that shows it
 * above a check box. Because the field judges nothing, DoDataExchange does, through
 * ParseChartHistory. Values go from the preferences to the members in the constructor, to the
 * widgets in OnInitDialog, and back to the members on OK.
 */
#include "prefs/CPrefsGraphing.h"

#include "HostText.h"
#include "plugin/PluginHost.h"
#include "prefs/CPreferences.h"
#include "prefs/PreferenceEdits.h"
#include "services/PromptService.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

ChartHistorySpin::ChartHistorySpin(QWidget* parent) : QAbstractSpinBox(parent)
{
    setAccelerated(false);
    setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
}

void ChartHistorySpin::SetTyped(const QString& text)
{
    lineEdit()->setText(text);
}

void ChartHistorySpin::stepBy(int steps)
{
    // The field holds no number of its own, so each step starts from the text as it stands, and
    // StepChartHistory decides what follows.
    lineEdit()->setText(QString::number(halvane::StepChartHistory(text().toStdString(), steps)));
}

QValidator::State ChartHistorySpin::validate(QString&, int&) const
{
    // Anything counts as acceptable, so Qt neither blocks a keystroke nor corrects the text when
    // the field is left.
    return QValidator::Acceptable;
}

QAbstractSpinBox::StepEnabled ChartHistorySpin::stepEnabled() const
{
    // Neither arrow greys out at a limit; the limits are left to StepChartHistory.
    return StepUpEnabled | StepDownEnabled;
}

CPrefsGraphing::CPrefsGraphing() : CSAPrefsSubDlg(173), m_chartHistory(100000), m_showDropout(1)
{
    // Without preferences in the host, the initial 100000 and "shown" stay in force.
    if (const CPreferences* p = ThePluginHost()->prefs)
    {
        m_chartHistory = p->m_chartHistory;
        m_showDropout = p->m_showDropout;
    }
}

void CPrefsGraphing::OnInitDialog()
{
    using halvane::HostText;
    auto* box = new QGroupBox(HostText(693, "Graphing History"));
    m_historyEdit = new ChartHistorySpin;
    m_historyEdit->setObjectName("chartHistory");
    m_historyEdit->setMinimumWidth(100);
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(HostText(694, "Sweep history length")));
    row->addWidget(m_historyEdit);
    row->addStretch(1);
    m_dropout = new QCheckBox("Show Graph Dropout");
    m_dropout->setObjectName("showDropout");
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->addLayout(row);
    boxLayout->addWidget(m_dropout);
    auto* column = new QVBoxLayout(this);
    column->addWidget(box);
    column->addStretch(1);

    m_historyEdit->SetTyped(QString::number(m_chartHistory));
    m_dropout->setChecked(m_showDropout != 0);
}

bool CPrefsGraphing::DoDataExchange()
{
    // Parsed into a local first, so a refused text leaves m_chartHistory as it was.
    int history = 0;
    const halvane::FieldCheck check = halvane::ParseChartHistory(m_historyEdit->text().toStdString(), history);
    if (!check.ok)
    {
        halvane::Prompt(this, check.error, "Halvane", halvane::PromptButtons::Ok, halvane::PromptIcon::Warning);
        m_historyEdit->setFocus();
        // Selected, so that the next thing typed replaces the refused text.
        m_historyEdit->selectAll();
        return false;
    }
    m_chartHistory = history;
    m_showDropout = m_dropout->isChecked() ? 1 : 0;
    return true;
}
