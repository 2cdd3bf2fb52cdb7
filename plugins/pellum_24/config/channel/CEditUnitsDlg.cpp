/*
 * Edits a copy of one channel's settings: gain, label, unit conversion and filter, with a test
 * reading beside them. m_slope, m_offset and m_currentUnit are the conversion in force, while the
 * reference slope, offset and unit are the starting point for a change of unit. In IEPE mode the
 * coefficients follow from the sensitivity, otherwise from the text boxes. The list handlers
 * answer to the user's choices, so code that selects an entry has to call the handler itself.
 * accept() writes the result into the copy.
 */
#include "config/channel/CEditUnitsDlg.h"

#include <QComboBox>
#include <QFile>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QSpacerItem>
#include <QSpinBox>
#include <QStyle>
#include <QVBoxLayout>
#include <cstdio>

#include "EepromRetry.h"
#include "PellumHost.h"
#include "plugin/PluginHost.h"
#include "config/channel/CConfigIepePresets.h"
#include "config/channel/CMvPerVCalculator.h"
#include "config/CStaticIcon.h"
#include "config/CStaticImage.h"
#include "config/TypedSpin.h"
#include "config/channel/ChannelConversions.h"
#include "model/CNode.h"
#include "model/FeatureSet.h"
#include "plugin/CommandIds.h"
#include "plugin/PluginInterface.h"
#include "model/ToolPluginOps.h"
#include "prefs/CPreferences.h"
#include "services/PromptService.h"
#include "tables/NodeModelTables.h"
#include "tables/OptionTables.h"
#include "ui/CEditNumericFloat.h"
#include "ui/CStaticColor.h"
#include "util/Paths.h"
#include "ui/ReadOnlyEdit.h"

using namespace pellum::config;

namespace
{
// Entries are compared with this text to tell the custom one from a preset, so the list and the
// comparisons must share it.
constexpr char kCustomPreset[] = "---Custom---";
// With the column spacing this is the width layoutWithoutAmplifier() has to make up for when the
// group is hidden.
constexpr int kPgaWidth = 240;
constexpr int kColumnSpacing = 8;
constexpr int kFilterIndent = 105;
// The largest number with kTypedGainDigits digits; change the two together.
constexpr int kTypedGainHigh = 99999;
constexpr int kTypedGainDigits = 5;
const QColor kWarningBlue(0, 0, 255);

QString q(const std::string& s)
{
    return QString::fromStdString(s);
}

// The id becomes the object name, and showIepeControls() finds four labels by it.
template <class W> W* named(W* widget, int id)
{
    widget->setObjectName(QString::number(id));
    return widget;
}

// The callers test the result for null before they use it.
FeatureSet* features(CNode* node)
{
    return node->GetFeatureSet();
}

} // namespace

// Builds the widgets, then fills them in an order that matters: the class list before IepeMode()
// is asked, the stored conversion before the presets, and the reference before the first
// OnCbnSelchangeUnits(). The settings are copied, so the caller's own are not touched.
CEditUnitsDlg::CEditUnitsDlg(CNode* node, int channel, const SChannelSettings& settings, QWidget* parent)
    : QDialog(parent), m_node(node), m_channel(channel), m_settings(settings)
{
    InitUnitConversions(m_conversions);
    GetHardwareGainRange(node->m_modelType, &m_gainMin, &m_gainMax);
    m_gainKind = GetHardwareGainClass(node->m_modelType);
    setWindowTitle(QString("Configuration (Channel %1)").arg(channel + 1));

    auto* outer = new QVBoxLayout(this);
    m_columns = new QHBoxLayout;
    m_columns->setSpacing(kColumnSpacing);
    outer->addLayout(m_columns);
    // Left: the amplifier.
    m_pgaGroup = new QGroupBox("PGA Settings", this);
    m_pgaGroup->setFixedWidth(kPgaWidth);
    auto* pga = new QGridLayout(m_pgaGroup);
    m_gainLabel = new QLabel("Hardware Gain:", m_pgaGroup);
    // A gain typed beyond the amplifier's range stands until the field is left, which brings it into the range.
    m_gain = named(new TypedSpin(m_pgaGroup, m_gainMin, std::max(m_gainMin, m_gainMax), 0, kTypedGainHigh,
                                 kTypedGainDigits),
                   41021);
    m_gainList = named(new QComboBox(m_pgaGroup), 11324);
    m_gainList->hide();
    m_offsetPercent = named(new QLabel(m_pgaGroup), 41039);
    m_balance = named(new QPushButton("Auto-Balance", m_pgaGroup), 32793);
    const char* targetNames[3] = {"High", "Midscale", "Low"};
    for (int i = 0; i < 3; ++i)
        m_targets[static_cast<std::size_t>(i)] = named(new QRadioButton(targetNames[i], m_pgaGroup), 41041 + i);
    m_warningIcon = named(new CStaticIcon(m_pgaGroup), 41051);
    m_warningIcon->SetIcon(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(16, 16), 16, 16);
    m_gainWarning = named(new CStaticColor(m_pgaGroup), 41047);
    m_gainWarning->setText("Warning: Gain has been modified.");
    m_balanceWarning = named(new CStaticColor(m_pgaGroup), 41052);
    m_balanceWarning->setText("-Auto-balance should be performed to adjust the hardware offset.");
    m_slopeWarning = named(new CStaticColor(m_pgaGroup), 11677);
    m_slopeWarning->setText("-Slope should be calculated again.");
    for (CStaticColor* w : {m_gainWarning, m_balanceWarning, m_slopeWarning})
    {
        w->SetTextColor(kWarningBlue);
        w->setWordWrap(true);
    }
    pga->addWidget(m_gainLabel, 0, 0);
    pga->addWidget(m_gain, 0, 1);
    // Shares the cell with the spin box; startAmplifier() hides one of the two when the model has
    // an amplifier panel.
    pga->addWidget(m_gainList, 0, 1);
    pga->addWidget(new QLabel("Hardware Offset:", m_pgaGroup), 1, 0);
    pga->addWidget(m_offsetPercent, 1, 1);
    pga->addWidget(m_balance, 2, 0);
    auto* targets = new QVBoxLayout;
    for (QRadioButton* r : m_targets)
        targets->addWidget(r);
    pga->addLayout(targets, 2, 1);
    pga->addWidget(m_warningIcon, 3, 0, Qt::AlignTop);
    auto* warnings = new QVBoxLayout;
    warnings->addWidget(m_gainWarning);
    warnings->addWidget(m_balanceWarning);
    warnings->addWidget(m_slopeWarning);
    pga->addLayout(warnings, 3, 1);
    pga->setRowStretch(4, 1);
    m_columns->addWidget(m_pgaGroup);

    // Middle: label, picture, conversion.
    auto* middle = new QVBoxLayout;
    m_picture = named(new CStaticImage(this), 41044);
    m_picture->SetBackgroundColor(Qt::white);
    m_picture->setAlignment(Qt::AlignCenter);
    m_picture->setMinimumSize(200, 120);
    middle->addWidget(m_picture);
    auto* labelRow = new QHBoxLayout;
    labelRow->addWidget(new QLabel("Channel Label:", this));
    m_label = named(new QLineEdit(this), 41022);
    labelRow->addWidget(m_label);
    middle->addLayout(labelRow);
    auto* conversion = new QGroupBox("Conversion Coefficients", this);
    auto* grid = new QGridLayout(conversion);
    m_class = named(new QComboBox(conversion), 32802);
    m_units = named(new QComboBox(conversion), 32801);
    m_calibrate = named(new QPushButton("Calibrate...", conversion), 32800);
    m_reset = named(new QPushButton("Reset Coefficients", conversion), 32794);
    m_status = named(new CStaticColor(conversion), 32795);
    m_status->setWordWrap(true);
    m_status->setMinimumHeight(48);
    m_status->setFrameShape(QFrame::StyledPanel);
    m_convertLabel = named(new QLabel("Convert Bits to...", conversion), 32799);
    m_slopeEdit = named(new CEditNumericFloat(conversion), 32796);
    m_offsetEdit = named(new CEditNumericFloat(conversion), 32798);
    m_modify = named(new QPushButton("modify", conversion), 32797);
    m_sensitivity = named(new CEditNumericFloat(conversion), 32803);
    m_presets = named(new QComboBox(conversion), 11650);
    m_editPresets = named(new QPushButton("Edit Presets", conversion), 11651);
    m_mvPerV = named(new QPushButton("Calculate using mV/V", conversion), 11481);
    m_formula = named(new QLabel("output = slope*bits + offset", conversion), 41059);
    m_range = named(new QLabel("x to y units", conversion), 41058);
    m_filter = named(new QComboBox(this), 11366);
    m_filterLabel = named(new QLabel("Low Pass Filter Cutoff (-3dB pt.)", this), 11562);
    auto* slopeLabel = named(new QLabel("Slope:", conversion), 41036);
    auto* offsetLabel = named(new QLabel("Offset:", conversion), 41037);
    auto* sensitivityLabel = named(new QLabel("mV/G:", conversion), 41062);
    auto* formulaLabel = named(new QLabel("Conversion Formula:", conversion), 41061);
    // Row counter: r++ stands at the last widget of a row, and plain r at those before it.
    int r = 0;
    grid->addWidget(new QLabel("Class:", conversion), r, 0);
    grid->addWidget(m_class, r++, 1);
    grid->addWidget(new QLabel("Units:", conversion), r, 0);
    grid->addWidget(m_units, r++, 1);
    grid->addWidget(m_calibrate, r, 0);
    grid->addWidget(m_reset, r++, 1);
    grid->addWidget(m_status, r++, 0, 1, 3);
    grid->addWidget(m_convertLabel, r++, 0, 1, 2);
    grid->addWidget(slopeLabel, r, 0);
    grid->addWidget(m_slopeEdit, r, 1);
    grid->addWidget(m_modify, r++, 2);
    grid->addWidget(offsetLabel, r, 0);
    grid->addWidget(m_offsetEdit, r++, 1);
    grid->addWidget(sensitivityLabel, r, 0);
    grid->addWidget(m_sensitivity, r++, 1);
    grid->addWidget(m_presets, r, 0, 1, 2);
    grid->addWidget(m_editPresets, r++, 2);
    grid->addWidget(m_mvPerV, r++, 0, 1, 2);
    grid->addWidget(formulaLabel, r, 0);
    grid->addWidget(m_formula, r++, 1, 1, 2);
    grid->addWidget(new QLabel("Effective Range:", conversion), r, 0);
    grid->addWidget(m_range, r++, 1, 1, 2);
    middle->addWidget(conversion);
    middle->addStretch();
    m_columns->addLayout(middle);

    // Right: the test reading.
    m_testGroup = new QGroupBox("Test", this);
    auto* test = new QGridLayout(m_testGroup);
    m_sample = named(new QPushButton("Sample Channel", m_testGroup), 41050);
    m_adValue = named(new QLineEdit("---", m_testGroup), 41048);
    halvane::ShowAsReadOnly(m_adValue);
    m_calibrated = named(new QLineEdit("---", m_testGroup), 41049);
    halvane::ShowAsReadOnly(m_calibrated);
    m_calibratedLabel = named(new QLabel("Calibrated Value:", m_testGroup), 41056);
    test->addWidget(m_sample, 0, 0, 1, 2);
    test->addWidget(new QLabel("A/D Value (bits):", m_testGroup), 1, 0);
    test->addWidget(m_adValue, 1, 1);
    test->addWidget(m_calibratedLabel, 2, 0);
    test->addWidget(m_calibrated, 2, 1);
    test->setRowStretch(3, 1);
    m_columns->addWidget(m_testGroup);

    // Below: the filter, then OK and Cancel.
    auto* bottom = new QHBoxLayout;
    // Has no width until layoutWithoutAmplifier() gives it one, which is why it is kept in a
    // member.
    m_filterIndent = new QSpacerItem(0, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
    bottom->addSpacerItem(m_filterIndent);
    bottom->addWidget(m_filterLabel);
    bottom->addWidget(m_filter);
    bottom->addStretch();
    m_ok = named(new QPushButton("OK", this), 1);
    m_cancel = named(new QPushButton("Cancel", this), 2);
    bottom->addWidget(m_ok);
    bottom->addWidget(m_cancel);
    outer->addLayout(bottom);

    // findChildren() returns only what exists already, so this has to follow the last button.
    // Without it a focused button would take Enter away from OK.
    for (QPushButton* b : findChildren<QPushButton*>())
        b->setAutoDefault(false);
    m_ok->setDefault(true);
    connect(m_ok, &QPushButton::clicked, this, &CEditUnitsDlg::accept);
    connect(m_cancel, &QPushButton::clicked, this, &CEditUnitsDlg::reject);
    connect(m_class, &QComboBox::activated, this, [this] { OnCbnSelchangeClass(); });
    connect(m_units, &QComboBox::activated, this, [this] { OnCbnSelchangeUnits(); });
    connect(m_modify, &QPushButton::clicked, this, [this] { OnBnClickedModify(); });
    connect(m_reset, &QPushButton::clicked, this, [this] { OnBnClickedResetCoefficients(); });
    connect(m_calibrate, &QPushButton::clicked, this, [this] { OnBnClickedCalibrate(); });
    connect(m_presets, &QComboBox::activated, this, [this] { OnCbnSelchangePreset(); });
    connect(m_editPresets, &QPushButton::clicked, this, [this] { OnBnClickedEditPresets(); });
    connect(m_slopeEdit, &QLineEdit::textChanged, this, [this] { OnEnChangeCoefficient(); });
    connect(m_offsetEdit, &QLineEdit::textChanged, this, [this] { OnEnChangeCoefficient(); });
    connect(m_gain, &QSpinBox::editingFinished, this, [this] { OnEnKillfocusGain(); });
    connect(m_gain, &QSpinBox::valueChanged, this, [this] { updateGainWarnings(); });
    connect(m_gainList, &QComboBox::activated, this, [this] { updateGainWarnings(); });
    for (QRadioButton* b : m_targets)
        connect(b, &QRadioButton::clicked, this, [this] { m_balance->setEnabled(true); });
    connect(m_balance, &QPushButton::clicked, this, [this] { OnBnClickedAutoBalance(); });
    connect(m_sample, &QPushButton::clicked, this, [this] { OnBnClickedSampleChannel(); });
    connect(m_mvPerV, &QPushButton::clicked, this, [this] { OnBnClickedCalculateMvPerV(); });

    // Start-up.
    m_filling = true;
    const int kind = GetChannelKind(node->m_modelType, channel);
    const auto picture = halvane::shippedDataDir() / "plugins" / "images" / GetChannelKindPicture(kind);
    QImage image;
    // If the picture cannot be loaded, the white area simply stays empty.
    if (image.load(QString::fromStdString(picture.string()), "PNG"))
        m_picture->setPixmap(QPixmap::fromImage(image));
    m_label->setText(q(m_settings.label));
    // The gain of the last balance and slope calculation: the channel's own until the user balances again.
    m_balanceGain = m_mvPerVGain = m_settings.hardwareGain;
    // Needs the two gains set above, because it calls updateGainWarnings(), which compares the
    // entered gain with them.
    startAmplifier();
    // IepeMode() reads the selected class, so the list must be filled before showSensitivity() and
    // the presets.
    fillClassList();
    if (m_settings.calibration.IsValid())
    {
        m_slope = m_settings.calibration.slope;
        m_offset = m_settings.calibration.offset;
        showCoefficients(m_slope, m_offset);
        m_currentUnit = m_settings.calibration.unit;
        // Before the presets are read: "---Custom---" keeps this sensitivity as the user's own.
        showSensitivity();
    }
    fillUnitList(selectedClass());
    // The stored calibration is the first reference: later changes of unit are calculated from it.
    m_referenceUnit = m_settings.calibration.unit;
    m_referenceSlope = m_settings.calibration.slope;
    m_referenceOffset = m_settings.calibration.offset;
    // When the class does not list the stored unit, the first one is selected and the
    // OnCbnSelchangeUnits() call below adapts the coefficients.
    if (!selectUnit(m_currentUnit) && m_units->count() > 0)
        m_units->setCurrentIndex(0);
    if (ModelHas(node->m_modelType, MODEL_IEPE_SENSORS))
    {
        loadPresets();
        fillPresetList(std::string());
        // No preset matches the stored sensitivity, so it is remembered as the user's own and
        // returns when the custom entry is chosen again.
        if (m_presets->currentText() == kCustomPreset)
            m_customSensitivity = static_cast<float>(m_sensitivity->GetValue());
    }
    showIepeControls(IepeMode());
    FeatureSet* f = features(node);
    const bool filter = f && f->SupportsLowPassFilter();
    m_filterLabel->setVisible(filter);
    m_filter->setVisible(filter);
    if (filter)
    {
        const std::size_t first = f->IsAxiel2() ? 5 : 0;
        for (std::size_t i = first; i < FILTER_CUTOFF_OPTIONS_33KHZ.size(); ++i)
            m_filter->addItem(q(FILTER_CUTOFF_OPTIONS_33KHZ[i].text), FILTER_CUTOFF_OPTIONS_33KHZ[i].value);
        // The search goes by the cutoff value, so it does not matter where the list starts. A
        // value that is not listed gives -1, no selection, and accept() then leaves the stored
        // cutoff alone.
        m_filter->setCurrentIndex(m_filter->findData(m_settings.filterCutoff));
    }
    updateFormula();
    updateModifyState();
    checkDefaultCoefficients();
    m_filling = false;
    // Sends the start unit down the same path as a user's choice, which sets the label, range,
    // formula and buttons.
    OnCbnSelchangeUnits();
    // Balancing becomes possible once one of the target buttons is clicked.
    m_balance->setEnabled(false);
}

// True when the model takes IEPE sensors and acceleration is selected. The sensitivity is then the
// input, and slope and offset are calculated from it instead of being read from their hidden
// boxes.
bool CEditUnitsDlg::IepeMode() const
{
    return ModelHas(m_node->m_modelType, MODEL_IEPE_SENSORS) && selectedClass() == UNIT_KIND_ACCELERATION;
}

// Without a selected entry the answer is kNoUnit rather than 0, because isUnit() takes 0 for a
// unit code.
int CEditUnitsDlg::selectedUnit() const
{
    const QVariant v = m_units->currentData();
    return v.isValid() ? v.toInt() : kNoUnit;
}

bool CEditUnitsDlg::isUnit(int unit)
{
    return unit >= 0 && unit <= kLastUnitCode;
}

int CEditUnitsDlg::selectedClass() const
{
    const QVariant v = m_class->currentData();
    return v.isValid() ? v.toInt() : 0;
}

void CEditUnitsDlg::status(const std::string& text)
{
    m_status->setText(q(text));
}

// Offers the A/D value, the kinds that go with the channel and the custom kind, and selects the
// one that fits the stored calibration. A strain channel gets eight kinds, another channel its own
// class. The kind travels as the item's data, so the order of the entries is free.
void CEditUnitsDlg::fillClassList()
{
    m_class->clear();
    auto add = [this](int kind) { m_class->addItem(q(GetUnitKindName(kind)), kind); };
    add(UNIT_KIND_AD_VALUE);
    if (m_settings.channelClass == UNIT_KIND_STRAIN)
        for (int kind : {3, 4, 8, 10, 7, 2, 9, 5})
            add(kind);
    else if (m_settings.channelClass > UNIT_KIND_AD_VALUE)
        add(m_settings.channelClass);
    add(UNIT_KIND_CUSTOM);
    const SChannelCalibration& cal = m_settings.calibration;
    int select = 0;
    // Calibrations with equation 1 or 2 need a class of their own, which is added just for them
    // and so is not offered for other calibrations.
    if (cal.equation == 2)
    {
        add(UNIT_KIND_LEGACY_AXIEL_CAL);
        select = UNIT_KIND_LEGACY_AXIEL_CAL;
    }
    else if (cal.equation == 1)
    {
        add(UNIT_KIND_LEGACY_STRAIN_CAL);
        select = UNIT_KIND_LEGACY_STRAIN_CAL;
    }
    else
        select = GetUnitKind(cal.IsValid() ? cal.unit : kUnitBits);
    // A stored unit of a kind this channel does not offer appears under the custom class.
    int index = m_class->findData(select);
    if (index < 0)
        index = m_class->findData(UNIT_KIND_CUSTOM);
    m_class->setCurrentIndex(index);
}

void CEditUnitsDlg::fillUnitList(int kind)
{
    m_units->clear();
    std::vector<int> units;
    GetKindUnits(kind, units);
    for (int u : units)
        m_units->addItem(q(GetUnitSymbol(u)), u);
}

// Searches by symbol. If the list has no such unit, the selection stays as it is and false tells
// the caller to fall back to the first entry.
bool CEditUnitsDlg::selectUnit(int unit)
{
    const int index = m_units->findText(q(GetUnitSymbol(unit)));
    if (index < 0)
        return false;
    m_units->setCurrentIndex(index);
    return true;
}

// Writes both boxes as one step. Without the flag, outside IEPE mode, the new slope text would
// start updateRange() while the offset box still held its old text, and m_offset would go back to
// that. The former flag is restored rather than cleared, because the constructor calls this in the
// middle of its own filling.
void CEditUnitsDlg::showCoefficients(float slope, float offset)
{
    const bool filling = m_filling;
    m_filling = true;
    m_slopeEdit->ShowFloat(slope);
    m_offsetEdit->ShowFloat(offset);
    m_filling = filling;
}

// Works back from m_slope to the sensitivity. If the slope gives none, the box keeps its text.
void CEditUnitsDlg::showSensitivity()
{
    if (!IepeMode())
        return;
    float s = 0;
    if (IepeSensitivity(m_slope, m_currentUnit, &s))
        m_sensitivity->ShowFloat(s);
}

// Swaps slope, offset, formula and their labels for the sensitivity and preset controls, or back.
// When the IEPE controls appear, the selected preset is applied at once, so the coefficients agree
// with what is shown.
void CEditUnitsDlg::showIepeControls(bool show)
{
    for (QWidget* w :
         {static_cast<QWidget*>(m_slopeEdit), static_cast<QWidget*>(m_offsetEdit), static_cast<QWidget*>(m_formula)})
        w->setVisible(!show);
    for (const char* id : {"41036", "41037", "41061"})
        if (auto* w = findChild<QWidget*>(id))
            w->setVisible(!show);
    m_sensitivity->setVisible(show);
    m_presets->setVisible(show);
    m_editPresets->setVisible(show);
    if (auto* w = findChild<QWidget*>("41062"))
        w->setVisible(show);
    if (show && m_presets->count() > 0)
        OnCbnSelchangePreset();
}

// Keeps the selected unit when the new class contains it and otherwise takes the default unit of
// the class. The unit has to be read before the list is refilled. The IEPE controls come last,
// since applying a preset calculates in the new m_currentUnit.
void CEditUnitsDlg::OnCbnSelchangeClass()
{
    int remembered = isUnit(selectedUnit()) ? selectedUnit() : 0;
    const int kind = selectedClass();
    fillUnitList(kind);
    if (GetUnitKind(remembered) != kind)
        remembered = GetDefaultUnit(kind);
    if (!selectUnit(remembered) && m_units->count() > 0)
        m_units->setCurrentIndex(0);
    OnCbnSelchangeUnits();
    showIepeControls(IepeMode());
}

// Brings the coefficients into the chosen unit in one of three ways. A unit of the reference's
// kind has the reference converted. For another kind the channel's defaults are taken, provided
// the unit is of the channel's own kind. Failing both, slope 1 and offset 0 come in with a
// message. The reference moves along each time, so coefficients entered for volts are gone after a
// detour through bits: going back gives the defaults, or 1 and 0.
void CEditUnitsDlg::OnCbnSelchangeUnits()
{
    status(std::string());
    bool converted = false;
    const int unit = selectedUnit();
    if (isUnit(unit))
    {
        m_currentUnit = unit;
        if (!SameUnitKind(m_referenceUnit, unit))
            converted = resetCoefficients();
        else
        {
            float slope = m_referenceSlope;
            float offset = m_referenceOffset;
            if (ConvertCoefficients(&slope, &offset, m_referenceUnit, unit, &m_conversions))
            {
                // The reference moves with its unit, so the next change starts from what is shown.
                m_slope = m_referenceSlope = slope;
                m_offset = m_referenceOffset = offset;
                showCoefficients(slope, offset);
                showSensitivity();
                m_referenceUnit = unit;
                converted = true;
            }
        }
        if (unit == kUnitBits)
            m_convertLabel->setText("Bits");
        else if (ModelHas(m_node->m_modelType, MODEL_IEPE_SENSORS) && GetUnitKind(unit) == UNIT_KIND_ACCELERATION)
            m_convertLabel->setText("Sensor Slope");
        else
            m_convertLabel->setText(q("Bits to " + GetUnitSymbol(unit)));
    }
    // The comparison of units leaves the coefficients alone when they already belong to the
    // current unit.
    if (!converted && m_referenceUnit != m_currentUnit)
    {
        auto name = [](int u)
        { return GetUnitKind(u) == UNIT_KIND_CUSTOM ? GetUnitSymbol(u) : GetUnitKindName(GetUnitKind(u)); };
        status("Unable to convert from " + name(m_referenceUnit) + " to " + name(m_currentUnit) +
               ".\r\nThe coefficients have been reset.");
        m_slope = m_referenceSlope = 1.0f;
        m_offset = m_referenceOffset = 0.0f;
        m_referenceUnit = m_currentUnit;
        showCoefficients(1.0f, 0.0f);
    }
    updateRange();
    updateFormula();
    updateConversionControls();
    // Runs after updateConversionControls(), so a text about differing coefficients replaces the
    // hint written there.
    checkDefaultCoefficients();
}

// Takes the default of the channel's class, which is given in a base unit, and converts it to the
// current unit. Without a default, with a unit of another kind or after a failed conversion it
// returns false and has changed nothing. On success the reference is replaced too, so the next
// change of unit starts from the default.
bool CEditUnitsDlg::resetCoefficients()
{
    FeatureSet* f = features(m_node);
    const auto d = DefaultConversionFor(m_settings.channelClass, m_node->m_modelType, f && f->IsAxiel2());
    if (!d || GetUnitKind(m_currentUnit) != m_settings.channelClass)
        return false;
    float slope = d->slope;
    float offset = d->offset;
    if (!ConvertCoefficients(&slope, &offset, d->baseUnit, m_currentUnit, &m_conversions))
        return false;
    m_slope = m_referenceSlope = slope;
    m_offset = m_referenceOffset = offset;
    m_referenceUnit = m_currentUnit;
    showCoefficients(slope, offset);
    showSensitivity();
    if (const std::string text = DefaultResetText(m_settings.channelClass); !text.empty())
        status(text);
    return true;
}

void CEditUnitsDlg::OnBnClickedResetCoefficients()
{
    status(std::string());
    resetCoefficients();
    updateRange();
}

// Converts the coefficients to the default's base unit, so that the result does not depend on the
// unit selected, and compares with a tolerance because converting leaves rounding differences.
// Matching coefficients leave the status line as it is.
void CEditUnitsDlg::checkDefaultCoefficients()
{
    FeatureSet* f = features(m_node);
    const int cls = m_settings.channelClass;
    const auto d = DefaultConversionFor(cls, m_node->m_modelType, f && f->IsAxiel2());
    if (!d)
        return;
    float slope = m_slope;
    float offset = m_offset;
    if (!ConvertCoefficients(&slope, &offset, m_currentUnit, d->baseUnit, &m_conversions))
        return;
    if (pellum::FloatsNearlyEqual(slope, d->slope) && pellum::FloatsNearlyEqual(offset, d->offset))
        return;
    // An acceleration default has no line of its own: differing coefficients only clear the status.
    if (cls == UNIT_KIND_ACCELERATION)
        status(std::string());
    else if (const std::string text = DefaultDifferText(cls); !text.empty())
        status(text);
}

// Decides which conversion controls can be seen and used. Both buttons are hidden first and at
// most one comes back: calibrate for strain, reset for volts or temperature, and only when the
// selected class is the channel's own.
void CEditUnitsDlg::updateConversionControls()
{
    const int cls = selectedClass();
    const bool bits = m_currentUnit == kUnitBits;
    m_calibrate->setVisible(false);
    m_reset->setVisible(false);
    const bool enable = !bits;
    for (QWidget* w :
         {static_cast<QWidget*>(m_convertLabel), static_cast<QWidget*>(m_slopeEdit),
          static_cast<QWidget*>(m_offsetEdit), static_cast<QWidget*>(m_sensitivity), static_cast<QWidget*>(m_presets),
          static_cast<QWidget*>(m_editPresets), static_cast<QWidget*>(m_modify)})
        w->setEnabled(enable);
    if (bits)
    {
        status("Output set to bits.\r\nNo conversion will be applied.");
        return;
    }
    if (cls == UNIT_KIND_STRAIN && m_settings.channelClass == UNIT_KIND_STRAIN)
    {
        m_calibrate->setVisible(true);
        m_calibrate->setText("Tensora...");
        status("Click \"Tensora...\" to run the Tensora.");
    }
    else if ((cls == UNIT_KIND_VOLTS || cls == UNIT_KIND_TEMPERATURE) && cls == m_settings.channelClass)
        m_reset->setVisible(true);
    // The loop above has just enabled the button. Under a named preset the sensitivity is fixed,
    // so it is switched off again.
    if (IepeMode())
        m_modify->setEnabled(m_presets->currentText() == kCustomPreset);
}

void CEditUnitsDlg::updateFormula()
{
    m_formula->setText(q(ConversionFormula(selectedClass())));
}

// Besides showing the range, this is where typed text becomes m_slope and m_offset: outside IEPE
// mode the boxes are the source. In IEPE mode the members were calculated from the sensitivity and
// are used as they stand.
void CEditUnitsDlg::updateRange()
{
    if (!IepeMode())
    {
        m_slope = static_cast<float>(m_slopeEdit->GetValue());
        m_offset = static_cast<float>(m_offsetEdit->GetValue());
    }
    // A temporary calibration, so that typing changes the range on display but not m_settings.
    SChannelCalibration cal(4, m_currentUnit);
    cal.slope = m_slope;
    cal.offset = m_offset;
    m_range->setText(q(EffectiveRangeText(cal, m_node->m_adcMax)));
}

void CEditUnitsDlg::OnEnChangeCoefficient()
{
    if (!m_filling)
        updateRange();
}

// The same button opens the coefficients for typing and locks them again. In between, m_slope and
// m_offset follow the typing while the reference does not; the unit list, which calculates from
// the reference, is disabled for that time. Locking brings the two together.
void CEditUnitsDlg::OnBnClickedModify()
{
    status(std::string());
    if (const int unit = selectedUnit(); isUnit(unit))
        m_referenceUnit = unit;
    if (m_modifyMode)
    {
        if (IepeMode())
        {
            float slope = m_slope;
            float offset = m_offset;
            // A sensitivity that cannot be turned into coefficients leaves the old ones in force,
            // and the lines below show the old value again where the slope gives one.
            if (IepeCoefficients(static_cast<float>(m_sensitivity->GetValue()), m_currentUnit, &slope, &offset))
            {
                m_slope = slope;
                m_offset = offset;
            }
            showCoefficients(m_slope, m_offset);
            showSensitivity();
            IepeSensitivity(m_slope, m_currentUnit, &m_customSensitivity);
        }
        else
        {
            // Both boxes are read before either is rewritten. Showing the floats and reading them
            // back makes m_slope and m_offset equal to what the boxes display, rather than to
            // extra digits that were typed.
            showCoefficients(static_cast<float>(m_slopeEdit->GetValue()), static_cast<float>(m_offsetEdit->GetValue()));
            m_slope = static_cast<float>(m_slopeEdit->GetValue());
            m_offset = static_cast<float>(m_offsetEdit->GetValue());
        }
        m_referenceSlope = m_slope;
        m_referenceOffset = m_offset;
    }
    m_modifyMode = !m_modifyMode;
    updateModifyState();
    updateRange();
}

// While the coefficients are open, controls that would use or replace them are disabled, OK and
// Cancel among them, so that half-typed values are not taken over by OK.
void CEditUnitsDlg::updateModifyState()
{
    m_modify->setText(m_modifyMode ? "lock" : "modify");
    const bool others = !m_modifyMode;
    for (QWidget* w :
         {static_cast<QWidget*>(m_label), static_cast<QWidget*>(m_pgaGroup), static_cast<QWidget*>(m_class),
          static_cast<QWidget*>(m_units), static_cast<QWidget*>(m_status), static_cast<QWidget*>(m_calibrate),
          static_cast<QWidget*>(m_reset), static_cast<QWidget*>(m_testGroup), static_cast<QWidget*>(m_ok),
          static_cast<QWidget*>(m_cancel)})
        w->setEnabled(others);
    for (QLineEdit* coefficient : {static_cast<QLineEdit*>(m_slopeEdit), static_cast<QLineEdit*>(m_offsetEdit),
                                   static_cast<QLineEdit*>(m_sensitivity)})
        halvane::SetShownReadOnly(coefficient, !m_modifyMode);
    // The calculator writes into the slope box, so it is available only while that box can be
    // edited.
    m_mvPerV->setEnabled(m_modifyMode);
    // The spin box is disabled itself, not just through its group, so enabling the group again
    // does not bring it back.
    if (ModelHas(m_node->m_modelType, MODEL_FIXED_GAIN))
        m_gain->setEnabled(false);
    if (!m_modifyMode)
        checkDefaultCoefficients();
    updateConversionControls();
}

// Without a host or its preferences the map stays as it was.
void CEditUnitsDlg::loadPresets()
{
    SPluginHost* host = pellum::Host();
    if (!host || !host->prefs)
        return;
    LoadPresetFile(IepePresetPath(host->prefs->m_dataFolder), &m_presetMap);
}

// Selects the given title if it is still in the list, else a preset whose sensitivity fits the
// present slope, else the custom entry. In IEPE mode the selection is applied right away, which
// can change the coefficients.
void CEditUnitsDlg::fillPresetList(const std::string& select)
{
    m_presets->clear();
    m_presets->addItem(kCustomPreset);
    for (const auto& [key, preset] : m_presetMap)
        m_presets->addItem(q(preset.title));
    int index = select.empty() ? -1 : m_presets->findText(q(select));
    if (index < 0)
    {
        float s = 0;
        // The loop does not stop at the first match: of several presets with the same sensitivity,
        // the last in the map's order is selected.
        if (IepeSensitivity(m_slope, m_currentUnit, &s))
            for (const auto& [key, preset] : m_presetMap)
                if (pellum::FloatsNearlyEqual(preset.sensitivity, s))
                    index = m_presets->findText(q(preset.title));
    }
    // With presets of 100 and 10, a slope that gives 100 selects the first. At 50 neither fits,
    // index stays -1 and becomes 0, the custom entry.
    m_presets->setCurrentIndex(std::max(0, index));
    if (IepeMode())
        OnCbnSelchangePreset();
}

// Puts the entry's sensitivity into its box and calculates slope and offset from there. The
// reference takes the same values, so a later change of unit starts from the preset.
void CEditUnitsDlg::OnCbnSelchangePreset()
{
    const std::string text = m_presets->currentText().toStdString();
    if (text != kCustomPreset)
    {
        const auto it = m_presetMap.find(PresetKey(text));
        // A title that is not in the map counts as a sensitivity of 100.
        m_sensitivity->ShowFloat(it == m_presetMap.end() ? 100.0f : it->second.sensitivity);
        m_modify->setEnabled(false);
    }
    else
    {
        m_modify->setEnabled(true);
        // While the remembered value is below zero it is not used, and the box keeps its text.
        if (m_customSensitivity >= 0)
            m_sensitivity->ShowFloat(m_customSensitivity);
    }
    float slope = m_slope;
    float offset = m_offset;
    // If the sensitivity cannot be converted, the former coefficients stay in force.
    if (IepeCoefficients(static_cast<float>(m_sensitivity->GetValue()), m_currentUnit, &slope, &offset))
    {
        m_slope = m_referenceSlope = slope;
        m_offset = m_referenceOffset = offset;
        showCoefficients(slope, offset);
    }
    updateRange();
}

void CEditUnitsDlg::OnBnClickedEditPresets()
{
    // Read before the list is refilled. A preset that keeps its title comes back with its new
    // sensitivity; one that was renamed is found by its sensitivity if that is unchanged.
    const std::string selected = m_presets->currentText().toStdString();
    SPluginHost* host = pellum::Host();
    if (host && host->prefs)
    {
        CConfigIepePresets editor(m_presetMap, selected, IepePresetPath(host->prefs->m_dataFolder), this);
        editor.exec();
    }
    // The editor changed its own copy: what counts is the file.
    loadPresets();
    fillPresetList(selected);
}

// Looks up the node plugin registered as "Strain" and runs its calibration for this channel. Each
// piece that may be missing on the way, the category, the plugin or its function, ends the attempt
// with its own message and leaves the coefficients unchanged.
void CEditUnitsDlg::OnBnClickedCalibrate()
{
    status(std::string());
    const int unit = selectedUnit();
    if (GetUnitKind(unit) != UNIT_KIND_STRAIN)
        return;
    auto box = [this](const char* text)
    { halvane::Prompt(this, text, "", halvane::PromptButtons::Ok, halvane::PromptIcon::None); };
    SPluginHost* host = pellum::Host();
    _VEXAInterface* category =
        host && host->registry ? host->registry->FindCategory(halvane::kCategoryNodePlugin) : nullptr;
    if (!category)
        return box("Unable to load the Tensora.\nPlugin interface not found.");
    const auto it = category->plugins.find("Strain");
    if (it == category->plugins.end() || !it->second)
        return box("Unable to load the Tensora.\nStrain plugin not found.");
    // The cast is not checked at run time, so the plugin under that name has to publish an
    // SToolPluginOps.
    const auto* ops = static_cast<const SToolPluginOps*>(it->second->functions);
    if (!ops || !ops->RunCalibration)
        return box("Unable to load the Tensora.\nStrain plugin is not valid.");
    float slope = 0;
    float offset = 0;
    // The gain is passed as entered, without rounding it in the field. An answer other than 1
    // means there is no result to take over, and the present coefficients stay.
    if (ops->RunCalibration(m_node, static_cast<std::uint8_t>(m_channel), GetGainEntry(false),
                            m_settings.hardwareOffset, 1, &slope, &offset) != 1)
        return;
    // The result is taken to be in unit code 3 and has to be converted to the selected unit.
    if (ConvertCoefficients(&slope, &offset, 3, unit, &m_conversions))
    {
        m_slope = m_referenceSlope = slope;
        m_offset = m_referenceOffset = offset;
        m_referenceUnit = unit;
    }
    else
    {
        m_slope = m_referenceSlope = 1.0f;
        m_offset = m_referenceOffset = 0.0f;
    }
    showCoefficients(m_slope, m_offset);
    showSensitivity();
    updateRange();
}

// Writes the entries into m_settings and closes. In a unit other than bits, a missing selection
// keeps the dialog open with a message; gain and label are then already in the copy, and the next
// OK writes them again.
void CEditUnitsDlg::accept()
{
    m_settings.hardwareGain = GetGainEntry(true);
    m_settings.rangeText = GetRangeText();
    m_settings.label = m_label->text().toStdString();
    SChannelCalibration& cal = m_settings.calibration;
    // Bits need no conversion, so just the equation is cleared; slope, offset and unit in
    // m_settings keep their former values.
    if (m_currentUnit == kUnitBits)
        cal.equation = 0;
    else
    {
        const int unit = selectedUnit();
        if (!isUnit(unit))
        {
            const char* text = "A specific Unit must be selected.";
            halvane::Prompt(this, text, "Invalid Selection", halvane::PromptButtons::Ok, halvane::PromptIcon::Warning);
            status(text);
            return;
        }
        if (cal.equation != 1 && cal.equation != 2)
            cal.equation = 4;
        if (!IepeMode())
        {
            m_slope = static_cast<float>(m_slopeEdit->GetValue());
            m_offset = static_cast<float>(m_offsetEdit->GetValue());
        }
        cal.slope = m_slope;
        cal.offset = m_offset;
        cal.unit = unit;
    }
    // isHidden() speaks of the filter box alone, whereas isVisible() would also be false whenever
    // the dialog itself is not on screen.
    if (!m_filter->isHidden() && m_filter->currentIndex() >= 0)
        m_settings.filterCutoff = m_filter->currentData().toInt();
    QDialog::accept();
}

// The amplifier side.

void CEditUnitsDlg::startAmplifier()
{
    // Hidden at first, so that the early return below leaves it hidden; the end of this method
    // shows it for nodes that support auto balance.
    m_mvPerV->hide();
    const int type = m_node->m_modelType;
    const bool strain = m_settings.channelClass == UNIT_KIND_STRAIN;
    // The amplifier panel is for strain channels on models that have one. Otherwise m_hasAmplifier
    // is not set here, and without it the gain warnings and the rounding of the gain do nothing.
    if (!strain || ModelHas(type, MODEL_NO_AMPLIFIER_PANEL))
    {
        layoutWithoutAmplifier(strain && ModelHas(type, MODEL_NO_BRIDGE_TEST));
        return;
    }
    m_hasAmplifier = true;
    if (m_gainKind == GAIN_CLASS_POWERS_OF_TWO || m_gainKind == GAIN_CLASS_INPUT_RANGES)
    {
        m_gain->hide();
        m_gainList->show();
        if (m_gainKind == GAIN_CLASS_POWERS_OF_TWO)
        {
            std::vector<int> gains;
            pellum::GetModelGainValues(type, gains);
            for (int g : gains)
                m_gainList->addItem(QString::number(g), g);
            // A stored gain that the model does not list falls back to the first entry.
            const int index = m_gainList->findData(m_settings.hardwareGain);
            m_gainList->setCurrentIndex(index < 0 ? 0 : index);
        }
        else
        {
            m_gainLabel->setText("Input Range:");
            std::vector<SIntChoice> ranges;
            GetModelBridgeRanges(type, ranges);
            // The item's data is the gain and not the hardware code, so GetGainEntry() returns the
            // same kind of value for both lists and the spin box.
            for (const SIntChoice& range : ranges)
                m_gainList->addItem(q(range.text), HardwareCodeToGain(type, range.value));
            m_gainList->setCurrentIndex(m_gainList->findData(m_settings.hardwareGain));
        }
    }
    else
        m_gain->setValue(m_settings.hardwareGain);
    m_offsetPercent->setText(q(OffsetPercentText(m_settings.hardwareOffset)));
    updateGainWarnings();
    FeatureSet* f = features(m_node);
    if (f && f->SupportsAutoBalance())
        m_mvPerV->show();
    if (ModelHas(type, MODEL_FIXED_GAIN))
        m_gain->setEnabled(false);
}

void CEditUnitsDlg::layoutWithoutAmplifier(bool hideTest)
{
    m_pgaGroup->hide();
    if (hideTest)
        m_testGroup->hide();
    // The amplifier's place is shared out on both sides, so the other groups move left by half of it and the
    // window keeps its width; the filter moves in under the conversion.
    const int half = (kPgaWidth + kColumnSpacing) / 2;
    // (240 + 8) / 2 = 124 on each side, together the 248 that the hidden group and its spacing
    // took.
    m_columns->setContentsMargins(half, 0, half, 0);
    m_filterIndent->changeSize(kFilterIndent, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
    // A spacer does not tell its layout about changeSize(), so the layout has to be told to
    // calculate again.
    layout()->invalidate();
}

// Gives the gain from whichever control the model uses. With quantize the entry is first made one
// the hardware has: the spin box is rounded and a list without a selection goes to its first
// entry. Without it nothing on screen changes, and a list without a selection gives 0.
int CEditUnitsDlg::GetGainEntry(bool quantize)
{
    if (m_gainKind != GAIN_CLASS_POWERS_OF_TWO && m_gainKind != GAIN_CLASS_INPUT_RANGES)
    {
        if (quantize)
            OnEnKillfocusGain();
        return m_gain->value();
    }
    if (quantize && m_gainList->currentIndex() < 0 && m_gainList->count() > 0)
        m_gainList->setCurrentIndex(0);
    return m_gainList->currentIndex() < 0 ? 0 : m_gainList->currentData().toInt();
}

// Names the range only for models with input ranges and only for the first ten entries of the
// list; everything else is "Other".
std::string CEditUnitsDlg::GetRangeText() const
{
    const int type = m_node->m_modelType;
    const int index = m_gainList->currentIndex();
    if (GetHardwareGainClass(type) == GAIN_CLASS_INPUT_RANGES && index >= 0 && index <= 9)
        return m_gainList->currentText().toStdString();
    return "Other";
}

void CEditUnitsDlg::OnEnKillfocusGain()
{
    if (m_gainKind == GAIN_CLASS_POWERS_OF_TWO || m_gainKind == GAIN_CLASS_INPUT_RANGES || !m_hasAmplifier)
        return;
    // setValue() would fire valueChanged and run the warnings as well; with signals blocked they
    // are worked out once, below.
    const QSignalBlocker block(m_gain);
    m_gain->setValue(QuantizedGain(m_node->m_modelType, m_gain->value()));
    updateGainWarnings();
}

// Compares the entered gain with the one of the last balance and the one of the last mV/V
// calculation. After both at 200, entering 100 shows both lines. Balancing at 100 then removes the
// balance line and leaves the slope line, because that calculation still belongs to 200. This
// assumes the amplifier has both gains. The slope line needs a calculation made in this dialog.
void CEditUnitsDlg::updateGainWarnings()
{
    if (!m_hasAmplifier)
        return;
    // Must ask without quantize: rounding runs OnEnKillfocusGain(), which calls this method again
    // and would never end. It would also change the number while the user is typing it.
    const int g = NearestHardwareGain(m_node->m_modelType, GetGainEntry(false));
    const bool slopeStale = m_mvPerVDone && g != m_mvPerVGain;
    const bool rebalance = g != m_balanceGain;
    m_warningIcon->setVisible(slopeStale || rebalance);
    m_gainWarning->setVisible(slopeStale || rebalance);
    m_balanceWarning->setVisible(rebalance);
    m_slopeWarning->setVisible(slopeStale);
    // In the layout the slope line takes the balance line's place by itself when that one is hidden.
    m_slopeWarningMoved = slopeStale && !rebalance;
}

void CEditUnitsDlg::OnBnClickedAutoBalance()
{
    // The targets stand in the order High, Midscale, Low. 2048 holds for Midscale and also when
    // none is checked.
    int target = 2048;
    if (m_targets[2]->isChecked())
        target = 1024;
    else if (m_targets[0]->isChecked())
        target = 3072;
    // The gain is rounded before it is turned into a code, so the balance runs at the gain the
    // field then shows.
    m_balanceGain = GetGainEntry(true);
    const int code = HardwareGainToCode(m_node->m_modelType, m_balanceGain);
    const BalanceResult r = BalanceChannel(m_node, m_channel, target, code, m_words, this);
    // Only a finished balance with a nonzero offset replaces the stored one; after any other end
    // the former offset is shown again.
    if (r.end == BalanceEnd::Balanced && r.offset != 0)
        m_settings.hardwareOffset = r.offset;
    updateGainWarnings();
    m_offsetPercent->setText(q(OffsetPercentText(m_settings.hardwareOffset)));
}

// Takes one reading through the node and shows it raw and converted with the coefficients on
// screen, so they can be tried before OK.
void CEditUnitsDlg::OnBnClickedSampleChannel()
{
    const bool bridge = m_settings.channelClass == UNIT_KIND_STRAIN;
    // Only a strain channel passes a gain code; other channels pass 0.
    const int code = bridge ? HardwareGainToCode(m_node->m_modelType, GetGainEntry(true)) : 0;
    // Cleared before the reading, so that a failed one does not leave old numbers that look
    // current.
    m_adValue->setText("---");
    m_calibrated->setText("---");
    const SampleResult r =
        SampleChannelValue(m_node, m_channel, bridge, code, m_settings.hardwareOffset, m_words, this);
    if (r.end != SampleEnd::Sampled)
        return;
    m_adValue->setText(QString::number(r.value));
    if (m_currentUnit == kUnitBits)
    {
        // The empty first line gives the label the two lines it also has with a unit, so the
        // layout does not jump.
        m_calibratedLabel->setText("\nCalibrated Value:");
        return;
    }
    m_calibratedLabel->setText(q("Calibrated Value:\n(" + GetUnitSymbol(m_currentUnit) + ")"));
    SChannelCalibration cal(EquationForClass(selectedClass()), m_currentUnit);
    // Takes over the present text of the boxes before m_slope and m_offset are used.
    if (!IepeMode())
        updateRange();
    cal.slope = m_slope;
    cal.offset = m_offset;
    // %g prints six significant digits, so 64 characters are ample for any value.
    char text[64];
    std::snprintf(text, sizeof text, "%g", cal.Apply(r.value));
    m_calibrated->setText(text);
}

void CEditUnitsDlg::OnBnClickedCalculateMvPerV()
{
    // The calculator works with the nearest gain the hardware has, and that same gain is
    // remembered below for the comparison in updateGainWarnings().
    const int g = NearestHardwareGain(m_node->m_modelType, GetGainEntry(false));
    float slope = 0;
    CMvPerVCalculator calculator(m_node, g, &slope, this);
    if (calculator.exec() != QDialog::Accepted)
        return;
    // Counts as typed text: the change signal carries it into m_slope, and the reference follows
    // when the coefficients are locked.
    m_slopeEdit->ShowFloat(slope);
    m_mvPerVDone = true;
    m_mvPerVGain = g;
    updateGainWarnings();
}
