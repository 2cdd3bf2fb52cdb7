/*
 * Builds the settings window of a thermocouple node and keeps its widgets in step with m_logic.
 * The constructor creates and connects the widgets, Initialize loads the node, and showForm then
 * paints the whole form. An edit goes to a setter of m_logic, and where it can affect other
 * widgets the form is painted again. While showForm runs, m_filling is set so that the handlers
 * which could react to the painting pass nothing back. Saving is left to m_logic.
 */
#include "config/models/QuorinConfig.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>

#include "PellumHost.h"
#include "config/channel/CConfigPolynomial.h"
#include "config/models/DialogWidgets.h"
#include "config/StepSpin.h"
#include "config/TypedSpin.h"
#include "model/CNode.h"

using namespace pellum::config;


// Nothing is read from the node here. The lists stay empty until showForm fills them from a loaded
// form, apart from the radio interval list, whose entries are fixed.
QuorinConfig::QuorinConfig(CNode* node, QWidget* parent)
    : ModelConfigDialog(parent, "Quorin Configuration"), m_logic(node)
{
    auto* top = new QHBoxLayout;
    auto* channels = new QGroupBox("Active Channels", this);
    auto* grid = new QGridLayout(channels);
    grid->addWidget(new QLabel("Type", channels), 0, 1);
    grid->addWidget(new QLabel("Slope (m)", channels), 0, 2);
    grid->addWidget(new QLabel("Offset (b)", channels), 0, 3);
    // The arrays count from 0, while grid rows and the channels of m_logic count from 1, because
    // row 0 holds the headings. Index 2 is therefore grid row 3 and channel 3. The handlers
    // capture channel by value, since the loop variable is gone by the time a signal arrives.
    for (int i = 0; i < 8; ++i)
    {
        m_channels[i] = new QCheckBox(channels);
        m_units[i] = new QComboBox(channels);
        m_slopes[i] = decimalEdit(channels);
        m_offsets[i] = decimalEdit(channels);
        grid->addWidget(m_channels[i], i + 1, 0);
        grid->addWidget(m_units[i], i + 1, 1);
        grid->addWidget(m_slopes[i], i + 1, 2);
        grid->addWidget(m_offsets[i], i + 1, 3);
        const int channel = i + 1;
        // QCheckBox::clicked is not sent by setChecked, nor QComboBox::activated by a change made
        // in code, so these handlers need no m_filling check although showForm sets the same
        // widgets.
        connect(m_channels[i], &QCheckBox::clicked, this, [this, channel](bool on)
                {
                    m_logic.SetChannelChecked(channel, on);
                    showForm(m_logic.Form());
                });
        connect(m_units[i], &QComboBox::activated, this, [this, channel](int index)
                {
                    m_logic.SetUnit(channel, index);
                    showForm(m_logic.Form());
                });
        // Slope and offset are recorded at each keystroke without a repaint, because showForm
        // would call setText on the field being typed in and move the cursor to its end. Text that
        // is not a number, such as an empty field or a lone minus sign, is passed on as 0.
        connect(m_slopes[i], &QLineEdit::textEdited, this,
                [this, channel](const QString& text) { m_logic.SetSlope(channel, text.toFloat()); });
        connect(m_offsets[i], &QLineEdit::textEdited, this,
                [this, channel](const QString& text) { m_logic.SetOffset(channel, text.toFloat()); });
    }
    // Channel 8 has no conversion of its own to edit.
    m_units[7]->hide();
    m_slopes[7]->hide();
    m_offsets[7]->hide();
    top->addWidget(channels);

    auto* settings = new QWidget(this);
    auto* form = new QFormLayout(settings);
    m_measurementRow = new QWidget(settings);
    auto* measurement = new QHBoxLayout(m_measurementRow);
    measurement->setContentsMargins(0, 0, 0, 0);
    // The two radio buttons exclude each other because they share m_measurementRow as parent;
    // giving them different parents would let both be checked.
    m_temperature = new QRadioButton("Temperature", m_measurementRow);
    m_voltage = new QRadioButton("Voltage", m_measurementRow);
    m_outputLabel = new QLabel(m_measurementRow);
    measurement->addWidget(new QLabel("Measurement Type:", m_measurementRow));
    measurement->addWidget(m_temperature);
    measurement->addWidget(m_voltage);
    measurement->addWidget(new QLabel("Scaling Coefficients:", m_measurementRow));
    measurement->addWidget(m_outputLabel);
    form->addRow(m_measurementRow);
    m_type = new QComboBox(settings);
    m_configure = new QPushButton("configure", settings);
    auto* typeRow = new QHBoxLayout;
    typeRow->addWidget(m_type);
    typeRow->addWidget(m_configure);
    form->addRow("Thermocouple Type:", typeRow);
    m_range = new QComboBox(settings);
    form->addRow("Sensor Measurement Range:", m_range);
    m_rangeText = new QLabel(settings);
    form->addRow("", m_rangeText);
    m_filter = new QComboBox(settings);
    form->addRow("ADC Filter Settling Time:", m_filter);

    // The period and clock rows share one container so that showForm can hide them with a single
    // call. m_newRows does the same for the rows that take their place when the form has newModel
    // set.
    m_legacyRows = new QWidget(settings);
    auto* legacy = new QFormLayout(m_legacyRows);
    legacy->setContentsMargins(0, 0, 0, 0);
    m_period = decimalEdit(m_legacyRows);
    // The spin works in whole seconds, so its lower bound is 0 and not 0.5: showForm casts a
    // period of 0.5 to 0.
    m_periodSpin = new StepSpin(m_legacyRows, 0, 1023, 1);
    m_periodSpin->setObjectName("11370");
    m_periodSpin->setAccelerated(true);
    auto* periodRow = new QHBoxLayout;
    periodRow->addWidget(m_period);
    periodRow->addWidget(m_periodSpin);
    periodRow->addWidget(new QLabel("seconds (0.5s - 1023s)", m_legacyRows));
    legacy->addRow("Sampling Period:", periodRow);
    m_clock = new QLabel(m_legacyRows);
    m_matchClock = new QPushButton("Match Node Time to CPU", m_legacyRows);
    auto* clockRow = new QHBoxLayout;
    clockRow->addWidget(m_clock);
    clockRow->addWidget(m_matchClock);
    legacy->addRow("Current Node Time:", clockRow);
    form->addRow(m_legacyRows);

    m_txPower = new QComboBox(settings);
    // Its texts arrive with the load, after the window first shows.
    m_txPower->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    form->addRow("Transmit Power Level:", m_txPower);
    // The label is in no layout, so it must be hidden explicitly; otherwise it would appear with
    // its parent, drawn over the top left corner of the settings.
    m_rangeEstimate = new QLabel("Unknown", settings);
    m_rangeEstimate->hide();

    m_newRows = new QWidget(settings);
    auto* rows = new QFormLayout(m_newRows);
    rows->setContentsMargins(0, 0, 0, 0);
    m_rate = new QComboBox(m_newRows);
    rows->addRow("Sample Rate:", m_rate);
    m_duration = decimalEdit(m_newRows);
    // This upper limit only serves until the first showForm, which sets the range again from
    // SweepLimit(). The spin counts sweeps, while the text field beside it shows seconds.
    m_durationSpin = new StepSpin(m_newRows, kSweepStep, 2000000, kSweepStep);
    m_durationSpin->setObjectName("11307");
    auto* durationRow = new QHBoxLayout;
    durationRow->addWidget(m_duration);
    durationRow->addWidget(m_durationSpin);
    durationRow->addWidget(new QLabel("sec", m_newRows));
    rows->addRow("Time Duration:", durationRow);
    m_unlimited = new QCheckBox("Unlimited Sample Duration", m_newRows);
    rows->addRow(m_unlimited);
    m_action = new QComboBox(m_newRows);
    rows->addRow("Action:", m_action);
    m_bootMode = new QComboBox(m_newRows);
    rows->addRow("Boot Mode:", m_bootMode);
    m_checkRadio = new QComboBox(m_newRows);
    // The setter and the form both use the position in this list, which is one less than the
    // seconds shown: "5 s" is index 4. Changing the first entry or the step would shift the
    // meaning of every stored index.
    for (int s = 1; s <= 14; ++s)
        m_checkRadio->addItem(QString("%1 s").arg(s));
    rows->addRow("Check Radio Interval:", m_checkRadio);
    m_inactivity = new pellum::config::TypedSpin(m_newRows, 10, 7200, 0, 9999, 4);
    m_inactivityOff = new QCheckBox("Disabled", m_newRows);
    auto* inactivityRow = new QHBoxLayout;
    inactivityRow->addWidget(m_inactivity);
    inactivityRow->addWidget(new QLabel("sec", m_newRows));
    inactivityRow->addWidget(m_inactivityOff);
    rows->addRow("User Inactivity Timeout:", inactivityRow);
    m_beacon = new pellum::config::TypedSpin(m_newRows, 2, 60, 0, 99, 2);
    m_beaconOn = new QCheckBox("Enabled", m_newRows);
    auto* beaconRow = new QHBoxLayout;
    beaconRow->addWidget(m_beacon);
    beaconRow->addWidget(new QLabel("min", m_newRows));
    beaconRow->addWidget(m_beaconOn);
    rows->addRow("Beacon Lost Timeout:", beaconRow);
    form->addRow(m_newRows);
    top->addWidget(settings);
    body()->addLayout(top);

    // Handlers take a copy of this lambda, as the local one ends with the constructor. In the
    // handlers below, the comma operator makes the setter finish before again() reads the form, so
    // the repaint shows the result of the edit.
    auto again = [this] { showForm(m_logic.Form()); };
    connect(m_temperature, &QRadioButton::clicked, this, [this, again] { m_logic.ChooseMeasurement(false), again(); });
    connect(m_voltage, &QRadioButton::clicked, this, [this, again] { m_logic.ChooseMeasurement(true), again(); });
    connect(m_type, &QComboBox::activated, this, [this, again](int i) { m_logic.SetType(i), again(); });
    connect(m_range, &QComboBox::activated, this, [this, again](int i) { m_logic.SetRange(i), again(); });
    // No repaint is needed for the filter, as the list already shows the entry the user picked.
    // The action, boot mode and radio interval handlers work the same way.
    connect(m_filter, &QComboBox::activated, this, [this](int i) { m_logic.SetFilter(i); });
    // editingFinished comes on Enter or when the field loses focus, so a half-typed period is not
    // recorded at each key. Hiding or disabling a focused field in showForm can also take its
    // focus away, and m_filling keeps that from counting as an edit. Text that is not a number is
    // passed on as 0.
    connect(m_period, &QLineEdit::editingFinished, this, [this, again]
            {
                if (!m_filling)
                    m_logic.SetPeriod(m_period->text().toDouble()), again();
            });
    // The button is disabled for the length of the call so that a second click cannot start
    // another match meanwhile. The repaint then updates the clock label from the form.
    connect(m_matchClock, &QPushButton::clicked, this, [this, again]
            {
                m_matchClock->setEnabled(false);
                m_logic.MatchClock();
                m_matchClock->setEnabled(true);
                again();
            });
    connect(m_configure, &QPushButton::clicked, this, [this] { OnBnClickedConfigurePolynomial(); });
    connect(m_txPower, &QComboBox::activated, this, [this, again](int i) { m_logic.SetTxPower(i), again(); });
    connect(m_rate, &QComboBox::activated, this, [this, again](int i) { m_logic.SetRate(i), again(); });
    connect(m_duration, &QLineEdit::editingFinished, this, [this, again]
            {
                if (!m_filling)
                    m_logic.SetDuration(m_duration->text().toDouble()), again();
            });
    // Only the direction of the step is passed, and m_logic works out the next value. The repaint
    // then writes it to both the spin and the text field, which keeps the two in agreement.
    m_periodSpin->onStep = [this, again](int direction) { m_logic.StepPeriod(direction), again(); };
    m_durationSpin->onStep = [this, again](int direction) { m_logic.StepDuration(direction), again(); };
    connect(m_unlimited, &QCheckBox::clicked, this, [this, again](bool on) { m_logic.SetUnlimited(on), again(); });
    connect(m_action, &QComboBox::activated, this, [this](int i) { m_logic.SetAction(i); });
    connect(m_bootMode, &QComboBox::activated, this, [this](int i) { m_logic.SetBootMode(i); });
    connect(m_checkRadio, &QComboBox::activated, this, [this](int i) { m_logic.SetCheckRadio(i); });
    // The timeout and its checkbox are always sent as a pair. showForm sets the number before the
    // checkbox, so without the m_filling check a report during painting could pair the new number
    // with the old checkbox state.
    m_inactivity->OnValue(this, [this](int v)
                          {
                              if (!m_filling)
                                  m_logic.SetInactivity(v, m_inactivityOff->isChecked());
                          });
    connect(m_inactivityOff, &QCheckBox::clicked, this,
            [this, again](bool off) { m_logic.SetInactivity(m_inactivity->value(), off), again(); });
    m_beacon->OnValue(this, [this](int v)
                      {
                          if (!m_filling)
                              m_logic.SetBeaconLost(v, m_beaconOn->isChecked());
                      });
    // The flag here means enabled, the reverse of the inactivity flag, in line with the captions
    // of the two boxes. Both checkbox handlers repaint because the box decides whether its number
    // field can be edited.
    connect(m_beaconOn, &QCheckBox::clicked, this,
            [this, again](bool on) { m_logic.SetBeaconLost(m_beacon->value(), on), again(); });
}

// The load must come before showForm, which paints only what the form holds. Any non-zero result
// from Load returns false with the widgets left unfilled.
bool QuorinConfig::Initialize()
{
    setWindowTitle(QString("%1 %2").arg(q(pellum::HostText(538))).arg(m_logic.Node()->GetAddress()));
    if (m_logic.Load(this) != 0)
        return false;
    showForm(m_logic.Form());
    return true;
}

// Paints every widget from the form, whatever was edited. m_filling has to be cleared on each way
// out: a return added before the last line would leave it set, and later edits of the period,
// duration, inactivity and beacon fields would be dropped.
void QuorinConfig::showForm(const QuorinForm& f)
{
    m_filling = true;
    for (int i = 0; i < 8; ++i)
    {
        const bool present = i < f.channelCount;
        m_channels[i]->setVisible(present);
        m_channels[i]->setText(q(f.channelNames[i]));
        m_channels[i]->setChecked(f.checked[i]);
        // The eighth box needs two conditions, its own boxEnabled flag and rhEnabledByRate; the
        // other seven depend on boxEnabled alone.
        m_channels[i]->setEnabled(f.boxEnabled[i] && (i != 7 || f.rhEnabledByRate));
        const QuorinChannelUnit& u = f.units[i];
        // Conversion widgets appear only in newTcMode, for channels that exist, and not for the
        // eighth. With a channelCount of 4, rows 1 to 4 show them; with 8, rows 1 to 7 do. For the
        // rest, the loop moves on without filling the hidden widgets.
        const bool units = f.newTcMode && i < 7 && present;
        m_units[i]->setVisible(units);
        m_slopes[i]->setVisible(units);
        m_offsets[i]->setVisible(units);
        if (!units)
            continue;
        fillCombo(m_units[i], u.units, u.selected);
        m_units[i]->setEnabled(f.checked[i]);
        m_slopes[i]->setText(number(u.slope));
        m_offsets[i]->setText(number(u.offset));
        m_slopes[i]->setEnabled(u.editable);
        m_offsets[i]->setEnabled(u.editable);
    }
    const bool measurement = f.newTcMode && f.newModel;
    m_measurementRow->setVisible(measurement);
    // Both calls are needed. Qt ignores unchecking the checked button of an exclusive pair, so a
    // change from temperature to voltage takes effect only when the second call checks m_voltage,
    // which clears the other button.
    m_temperature->setChecked(!f.voltageMode);
    m_voltage->setChecked(f.voltageMode);
    m_temperature->setEnabled(f.temperatureEnabled);
    m_voltage->setEnabled(f.voltageEnabled);
    m_outputLabel->setText(q(f.outputLabel));
    fillCombo(m_type, f.types, f.type);
    m_type->setEnabled(f.typeListEnabled);
    fillCombo(m_range, f.ranges, f.range);
    m_range->setEnabled(f.rangeListEnabled);
    m_rangeText->setText(q(f.rangeText));
    fillCombo(m_filter, f.filters, f.filter);
    m_configure->setVisible(f.polynomialShown);
    m_legacyRows->setVisible(!f.newModel);
    m_period->setText(number(f.period));
    // The cast drops the fraction, so a period of 2.5 puts the spin at 2 while the text field
    // keeps 2.5.
    m_periodSpin->setValue(static_cast<int>(f.period));
    m_clock->setText(q(f.clock));
    fillCombo(m_txPower, f.powers, f.power);
    m_txPower->setEnabled(f.txSelectable);
    m_rangeEstimate->setText(q(f.rangeEstimate));
    m_newRows->setVisible(f.newModel);
    fillCombo(m_rate, f.rates, f.rate);
    m_duration->setText(number(m_logic.Duration()));
    m_duration->setEnabled(!f.unlimited);
    // The range is set before the value so that the sweep count meets the current limit and not
    // the one from the previous paint.
    m_durationSpin->setRange(kSweepStep, m_logic.SweepLimit());
    m_durationSpin->setValue(f.sweeps);
    m_durationSpin->setEnabled(!f.unlimited);
    m_unlimited->setChecked(f.unlimited);
    fillCombo(m_action, f.actions, f.action);
    fillCombo(m_bootMode, f.bootModes, f.bootMode);
    m_checkRadio->setCurrentIndex(f.checkRadio);
    m_inactivity->setValue(f.inactivity);
    m_inactivity->setEnabled(!f.inactivityDisabled);
    m_inactivityOff->setChecked(f.inactivityDisabled);
    m_beacon->setValue(f.beaconMinutes);
    m_beacon->setEnabled(f.beaconEnabled);
    m_beaconOn->setChecked(f.beaconEnabled);
    m_filling = false;
}

// The dialog edits a local copy, so cancelling leaves the polynomial in m_logic as it was. exec()
// returns only once the dialog is closed, which keeps the pointer to the copy valid for as long as
// the dialog uses it.
int QuorinConfig::OnBnClickedConfigurePolynomial()
{
    EE_Polynomial copy = m_logic.Polynomial();
    CConfigPolynomial dialog(m_logic.Node(), &copy, nullptr);
    const int result = dialog.exec();
    // The edited words, with their dirty count, wait for the next save.
    if (result == QDialog::Accepted)
        m_logic.Polynomial() = copy;
    return result;
}

int QuorinConfig::save()
{
    return m_logic.Save(this);
}

// Paints from the form already in memory and does not load the node again, so edits that are not
// yet saved stay in place.
void QuorinConfig::refresh()
{
    showForm(m_logic.Form());
}
