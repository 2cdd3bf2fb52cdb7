/*
 * Takes four bridge values from editable lists, combines them with measured levels into a slope
 * and offset, and writes these to the node. A user edit goes through OnBridgeChange, which
 * refreshes the simulated strain before recomputing; Calibrate checks the texts, then runs the
 * derived page's Measure and Compute and unlocks Next or Finish. OnSetActive has to run first,
 * since it fills the lists and drops the earlier calibrated state. In the reduced form the channel
 * and hardware gain come from the constructor, and Finish itself writes no calibration block.
 */
#include "BridgePages.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstdlib>

#include "BridgeValues.h"
#include "CalibrationCache.h"
#include "CalibrationGraphs.h"
#include "NodeSequences.h"
#include "WizardPages.h"
#include "locale/LocaleService.h"
#include "model/CNode.h"
#include "tables/NodeModelTables.h"
#include "ui/CNewWizDialog.h"
#include "ui/CStaticColor.h"
#include "services/IProgress.h"
#include "services/PromptService.h"
#include "ui/StatusText.h"

namespace tensora
{
namespace
{
// Asked for afresh on each call, so the lists, the text checks, the parsing and the saving all
// follow the separator LocaleService currently reports.
char point()
{
    return halvane::LocaleService::decimalPoint();
}

// Clears first because Enter runs again on a later activation, and the entries would otherwise
// pile up.
void fill(QComboBox* box, const BridgeList& list)
{
    box->clear();
    for (const std::string& e : list.entries)
        box->addItem(QString::fromStdString(e));
    // Set after the loop: adding the first item to an empty combo box makes that item current,
    // whatever list.selected says.
    box->setCurrentIndex(list.selected);
}

struct TextCheck
{
    // Handed to IsNumericText; false is used for the two resistances, whose messages refuse a
    // floating point number.
    bool decimal;
    const char* message;
};
// Indexed like m_lists: gauges, factor, gauge resistance, shunt resistance. OnCalibrate pairs
// entry i with list i, so reordering one alone would show the wrong message.
constexpr TextCheck kChecks[4] = {
    {true, "You cannot enter character values as\nthe number of gauges."},
    {true, "You cannot enter character values as the gauge factor."},
    {false, "You cannot enter a floating point number or character values as\nthe gauge resistance."},
    {false, "You cannot enter a floating point number or character values as\nthe shunt resistance."},
};
} // namespace

BridgePage::BridgePage(unsigned id, CNode* node, CStart* start, int channelIndex, int gain, int hwOffset, bool reduced)
    : CNewWizPage(id), m_node(node), m_start(start), m_channelIndex(channelIndex), m_hardwareGain(gain),
      m_hardwareOffset(hwOffset), m_reduced(reduced)
{
}

// Builds the controls with empty lists; the values arrive in Enter when the page becomes active.
bool BridgePage::OnInitDialog()
{
    CNewWizPage::OnInitDialog();
    QWidget* c = Content();
    auto* layout = new QVBoxLayout(c);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->addWidget(PageText(c,
                               QStringLiteral("Please enter the bridge configuration information.  When done, hit "
                                              "the Calibrate button for the changes to take effect."),
                               "static1018"));
    auto* grid = new QGridLayout;
    const char* labels[4] = {"Number of Active Gauges:", "Gauge Factor:", "Gauge Resistance:", "Shunt Resistance:"};
    for (int i = 0; i < 4; ++i)
    {
        grid->addWidget(PageText(c, QString::fromUtf8(labels[i])), i, 0);
        m_lists[i] = new QComboBox(c);
        m_lists[i]->setEditable(true);
        // Pressing Enter on a typed value must not add it to the list.
        m_lists[i]->setInsertPolicy(QComboBox::NoInsert);
        // A typed value is the value: a shunt of 100000 ohm must not become the listed 1000000 as it is typed.
        m_lists[i]->setCompleter(nullptr);
        // The names run from combo1028 to combo1031 in list order, so i = 2, the gauge resistance,
        // is combo1030.
        m_lists[i]->setObjectName(QStringLiteral("combo%1").arg(1028 + i));
        grid->addWidget(m_lists[i], i, 1);
        if (i >= 2)
            grid->addWidget(PageText(c, QStringLiteral("ohm")), i, 2);
        // Both signals report user actions only, not changes made by code. The flag tells ListText
        // whether to read the chosen entry or the typed text.
        QObject::connect(m_lists[i], &QComboBox::activated, m_lists[i], [this] { OnBridgeChange(true); });
        QObject::connect(m_lists[i]->lineEdit(), &QLineEdit::textEdited, m_lists[i], [this] { OnBridgeChange(false); });
    }
    grid->addWidget(PageText(c, QStringLiteral("Simulated Strain:")), 4, 0);
    m_strainText = PageText(c, QString(), "static1046");
    grid->addWidget(m_strainText, 4, 1);
    grid->setColumnStretch(3, 1);
    layout->addLayout(grid);
    m_calibrate = new QPushButton(QStringLiteral("Calibrate"), c);
    m_calibrate->setObjectName(QStringLiteral("button1027"));
    // Keeps the Enter key in a value field from starting a measurement.
    m_calibrate->setAutoDefault(false);
    layout->addWidget(m_calibrate, 0, Qt::AlignLeft);
    auto* result = new QGridLayout;
    result->addWidget(PageText(c, QStringLiteral("Slope:")), 0, 0);
    m_slopeLine = StatusLine(c, "static1003");
    result->addWidget(m_slopeLine, 0, 1);
    result->addWidget(PageText(c, QStringLiteral("Residual Offset:")), 1, 0);
    m_offsetLine = StatusLine(c, "static1004");
    result->addWidget(m_offsetLine, 1, 1);
    result->setColumnStretch(1, 1);
    layout->addLayout(result);
    layout->addStretch(1);
    m_status = StatusLine(c, "status16003");
    m_status->setText(QStringLiteral("To continue, click Next."));
    layout->addWidget(m_status);
    QObject::connect(m_calibrate, &QPushButton::clicked, m_calibrate, [this] { OnCalibrate(); });
    return true;
}

// Typing leaves currentIndex on the entry chosen last, so the index alone cannot tell what the
// field shows. With fromList false the edit text is returned, which may match no entry.
QString BridgePage::ListText(int list, bool fromList) const
{
    QComboBox* box = m_lists[list];
    if (fromList && box->currentIndex() >= 0)
        return box->itemText(box->currentIndex());
    return box->currentText();
}

void BridgePage::Enter()
{
    m_calibrated = false;
    const StoredBridgeValues stored = LoadBridgeValues();
    // While this is set OnBridgeChange returns at once, so no strain is computed from a
    // half-filled set of lists.
    m_filling = true;
    // The tensora:: prefix is needed: the page's own GaugesList() accessor and its siblings would
    // hide these functions.
    fill(m_lists[0], tensora::GaugesList(stored.gauges, point()));
    fill(m_lists[1], tensora::GaugeFactorList(stored.gaugeFactor, point()));
    fill(m_lists[2], tensora::GaugeResistanceList(stored.gaugeResistance));
    fill(m_lists[3], tensora::ShuntResistanceList(stored.shuntResistance));
    m_filling = false;
    // Without a start page, as in the reduced form, the index given to the constructor stays.
    if (m_start)
        m_channelIndex = m_start->ChannelSelection();
}

void BridgePage::OnBridgeChange(bool fromList)
{
    if (m_filling)
        return;
    // The strain comes first because Compute derives the slope from it; the other order would show
    // a result for the previous bridge values.
    UpdateSimulatedStrain(fromList);
    // The result shown always belongs to the bridge values shown.
    if (m_calibrated && RecomputeOnBridgeChange())
        ComputeAndShow();
}

// Stops at the first text that fails its check, before anything is measured. A run that is not
// accepted also returns early and leaves the earlier result and the wizard buttons as they were.
void BridgePage::OnCalibrate()
{
    std::string texts[4];
    for (int i = 0; i < 4; ++i)
    {
        texts[i] = ListText(i, false).toStdString();
        if (!IsNumericText(texts[i], kChecks[i].decimal, point()))
        {
            halvane::Prompt(Window(), kChecks[i].message, "Error", halvane::PromptButtons::Ok,
                            halvane::PromptIcon::Warning);
            return;
        }
    }
    // Recomputed from the typed texts, because the last update may have read the list entries
    // instead.
    UpdateSimulatedStrain(false);
    // The fraction is dropped, so a text of 2.5 passes a gauge count of 2 to Measure.
    const auto gauges = static_cast<std::uint8_t>(static_cast<int>(TextNumber(texts[0], point())));
    if (!Measure(gauges, static_cast<float>(TextNumber(texts[1], point())),
                 static_cast<float>(TextNumber(texts[2], point())), static_cast<float>(TextNumber(texts[3], point()))))
        return;
    m_calibrated = true;
    ComputeAndShow();
}

void BridgePage::ComputeAndShow()
{
    const std::optional<Calibration> c = Compute();
    if (!c)
    {
        // Equal levels, or bridge values that simulate no finite strain: nothing can be written.
        m_calibrated = false;
        // With the flag cleared, later edits only update the strain; a new result needs another
        // Calibrate. Both buttons are locked so that the slope and offset left from an earlier run
        // cannot be accepted.
        halvane::ShowStatusText(*m_status,
                                QStringLiteral("No calibration: the bridge values and the measured levels give no "
                                               "finite slope. Check them and calibrate again."),
                                halvane::kStatusFailure, halvane::kWeightHeavy);
        Wizard()->EnableNext(false);
        Wizard()->EnableFinish(false);
        return;
    }
    slope = c->slope;
    offset = c->offset;
    ShowResult();
}

void BridgePage::ShowResult()
{
    // Six significant digits are for display only: a slope of 0.123456789 appears as 0.123457,
    // while the full float is what gets written.
    halvane::ShowStatusText(*m_slopeLine, QString::fromStdString(FormatNumber("%.6g µ-strain/bit", slope)),
                            halvane::kStatusSuccess, halvane::kWeightHeavy);
    halvane::ShowStatusText(*m_offsetLine, QString::fromStdString(FormatNumber("%.6g µ-strain", offset)),
                            halvane::kStatusSuccess, halvane::kWeightHeavy);
    halvane::ShowStatusText(*m_status, QStringLiteral("To accept the gain and offset for the channel, click Next"),
                            halvane::kStatusProgress, halvane::kWeightNormal);
    // The reduced form ends on this page, so its text replaces the one just set and Finish is
    // unlocked instead of Next.
    if (m_reduced)
    {
        halvane::ShowStatusText(*m_status, QStringLiteral("Click Finish to exit the wizard."), halvane::kStatusProgress,
                                halvane::kWeightNormal);
        Wizard()->EnableFinish(true);
    }
    else
        Wizard()->EnableNext(true);
}

void BridgePage::SaveBridgeValues()
{
    if (!Window())
        return;
    // Saves the edit texts, so a value that is not in the list is kept too. The prefix picks the
    // free function over this method of the same name.
    tensora::SaveBridgeValues(ListText(0, false).toStdString(), ListText(1, false).toStdString(),
                              ListText(2, false).toStdString(), ListText(3, false).toStdString(), point());
}

// Stores the bridge values only; slope and offset remain in the public members.
bool BridgePage::OnWizardFinish()
{
    SaveBridgeValues();
    return true;
}

// Returns -1 both when the user declines and when the write fails, which keeps the wizard on this
// page. The bridge values are stored only after a write that counts as done.
long BridgePage::WriteCalibration(const char* progressTitle, bool stayOnCloseFailure)
{
    // The prompt, the cache and the block count channels from 1, while m_calibrations counts from
    // 0: index 0 is channel 1.
    const int ch = m_channelIndex + 1;
    const QString question = QString::asprintf("Calibration values will now be written to the node.\nAny previous "
                                               "values for channel %i will be erased.\nDo you want to continue?",
                                               ch);
    if (halvane::Prompt(Window(), question.toStdString(), "Question", halvane::PromptButtons::YesNo,
                        halvane::PromptIcon::Question) != halvane::PromptAnswer::Yes)
        return -1;
    // Draws at once instead of waiting for the event loop, which has not regained control yet.
    Window()->repaint();
    if (SNodeChannelResult* r = GetNodeChannelCache(m_node)->Result(ch))
    {
        r->slope = slope;
        r->offset = offset;
    }
    const CalibrationWrite result =
        halvane::WriteCalibrationBlockShown(Wizard(), progressTitle, m_node, ch, kStrainActionWord, slope, offset);
    // A block that was written but not closed keeps the shunt page in place, as it passes true;
    // the external shunt page passes false and moves on.
    if (result == CalibrationWrite::Failed || (result == CalibrationWrite::WrittenNotClosed && stayOnCloseFailure))
        return -1;
    // The host converts the next stream with the coefficients just written.
    SChannelCalibration& record = m_node->m_channels.m_calibrations[static_cast<std::size_t>(m_channelIndex)];
    record.equation = 4;
    record.slope = slope;
    record.offset = offset;
    SaveBridgeValues();
    return kPageComplete;
}

// ---- the node's shunt -----------------------------------------------------------------------------------------------

CNodeStats::CNodeStats(CNode* node, CStart* start, QWidget*) : BridgePage(kPageShunt, node, start, 0, 0, 0, false) {}

// The reduced form has no start page, so channel, gain and offset are fixed here and Measure
// passes them to the run.
CNodeStats::CNodeStats(CNode* node, int channelIndex, int hardwareGain, int hardwareOffset, QWidget*)
    : BridgePage(kPageShunt, node, nullptr, channelIndex, hardwareGain, hardwareOffset, true)
{
}

// Enter must precede the strain update, which reads the lists it fills. Returning to the page
// therefore requires a new calibration before Next is unlocked.
void CNodeStats::OnSetActive()
{
    Enter();
    UpdateSimulatedStrain(true);
    halvane::ShowStatusText(*Status(), QStringLiteral("Select the correct bridge values, then click Calibrate"),
                            halvane::kStatusProgress, halvane::kWeightNormal);
    Wizard()->EnableNext(false);
    Wizard()->EnableFinish(false);
}

void CNodeStats::UpdateSimulatedStrain(bool fromList)
{
    double v[4];
    for (int i = 0; i < 4; ++i)
        v[i] = TextNumber(ListText(i, fromList).toStdString(), point());
    simulatedStrain = SimulatedStrain(v[0], v[1], v[2], v[3]);
    SimulatedStrainText()->setText(QString::fromStdString(FormatNumber("%.2f", simulatedStrain)));
}

bool CNodeStats::Measure(std::uint8_t gauges, float factor, float rg, float rs)
{
    ShuntRunSettings s;
    s.channel = m_channelIndex;
    s.hardwareGain = m_hardwareGain;
    s.hardwareOffset = static_cast<std::uint16_t>(m_hardwareOffset);
    s.hasGainAndOffset = m_reduced;
    s.applyGainAndOffset = m_reduced;
    s.gauges = gauges;
    s.gaugeFactor = factor;
    s.gaugeResistance = rg;
    s.shuntResistance = rs;
    // The run gets the wizard window as its argument only in the full form; the reduced form
    // passes null.
    CShuntCalibrationGraph graph(m_node, s, m_reduced ? nullptr : Window());
    if (graph.exec() != QDialog::Accepted)
        return false;
    // Such a model delivers the finished result, which is put in the page's members for Compute to
    // hand back unchanged. Other models need the three levels below.
    if (ModelIs(m_node->m_modelType, TRAIT_SHUNT_ON_NODE))
    {
        slope = graph.slope;
        offset = graph.offset;
    }
    baseline = graph.baseline;
    shunted = graph.shunted;
    baseline2 = graph.baseline2;
    return true;
}

std::optional<Calibration> CNodeStats::Compute() const
{
    if (ModelIs(m_node->m_modelType, TRAIT_SHUNT_ON_NODE))
        return Calibration{slope, offset};
    return CalibrationFromLevels(simulatedStrain, baseline, shunted, baseline2);
}

bool CNodeStats::RecomputeOnBridgeChange() const
{
    // The node computed this model's result itself; the bridge values do not change it.
    return !ModelIs(m_node->m_modelType, TRAIT_SHUNT_ON_NODE);
}

long CNodeStats::OnWizardNext()
{
    return WriteCalibration("Saving channel action", true);
}

// ---- the external shunt ---------------------------------------------------------------------------------------------

CManualConfig::CManualConfig(CNode* node, CStart* start, QWidget*)
    : BridgePage(kPageExternalShunt, node, start, 0, 0, 0, false)
{
}

CManualConfig::CManualConfig(CNode* node, int channelIndex, int hardwareGain, int hardwareOffset, QWidget*)
    : BridgePage(kPageExternalShunt, node, nullptr, channelIndex, hardwareGain, hardwareOffset, true)
{
}

void CManualConfig::OnSetActive()
{
    Enter();
    UpdateSimulatedStrain(true);
    Wizard()->EnableNext(false);
    Wizard()->EnableFinish(false);
}

// Unlike the node shunt page, this one cuts the resistances to whole ohms; a text without a
// leading number gives 0.
void CManualConfig::UpdateSimulatedStrain(bool fromList)
{
    const double n = TextNumber(ListText(0, fromList).toStdString(), point());
    const double gf = TextNumber(ListText(1, fromList).toStdString(), point());
    // Whole ohms: a text read up to its first character that is no digit, as a typed "350.5" means 350.
    const int rg = std::atoi(ListText(2, fromList).toStdString().c_str());
    const int rs = std::atoi(ListText(3, fromList).toStdString().c_str());
    simulatedStrain = SimulatedStrain(n, gf, rg, rs);
    SimulatedStrainText()->setText(QString::fromStdString(FormatNumber("%.6g", simulatedStrain)));
}

// The bridge values are ignored because the run only collects levels; they take effect in Compute
// through simulatedStrain.
bool CManualConfig::Measure(std::uint8_t, float, float, float)
{
    ShuntRunSettings s;
    s.channel = m_channelIndex;
    s.hardwareGain = m_hardwareGain;
    s.hardwareOffset = static_cast<std::uint16_t>(m_hardwareOffset);
    s.hasGainAndOffset = m_reduced;
    s.applyGainAndOffset = m_reduced;
    CManual_graph graph(m_node, s, nullptr);
    if (graph.exec() != QDialog::Accepted)
        return false;
    middleLevel = graph.middleLevel;
    highLevel = graph.highLevel;
    lowLevel = graph.lowLevel;
    return true;
}

std::optional<Calibration> CManualConfig::Compute() const
{
    // The low level takes the place of the first baseline, the high level that of the shunted one,
    // and the middle level that of the second baseline.
    return CalibrationFromLevels(simulatedStrain, lowLevel, highLevel, middleLevel);
}

long CManualConfig::OnWizardBack()
{
    return kPageMethod;
}

long CManualConfig::OnWizardNext()
{
    // An index of 8 or more, channel 9 upwards, gets this page's own id back and nothing is
    // written.
    if (m_channelIndex > 7)
        return kPageExternalShunt;
    return WriteCalibration("Triggering Node", false);
}
} // namespace tensora
