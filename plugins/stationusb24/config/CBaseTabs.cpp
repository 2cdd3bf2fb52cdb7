/*
 * Turns the EEPROM words of a base station's analog outputs and buttons into form fields, reports
 * the user's edits as change flags and hands the fields back as values to save. The pairing page
 * is filled by Load; the buttons page needs FillActionLists before ShowFunction. Edits reach the
 * flags through PageHooks, while range limits are applied by the event filters when a field loses
 * focus. Values reads the widgets themselves, including their ticks and enabled state, so greying
 * out a voltage field also changes what is saved. The check boxes use clicked, which a
 * programmatic setChecked does not emit, so code that sets a box must update the dependent fields
 * itself.
 */
#include "config/CBaseTabs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "ui/CEditNumericFloat.h"
#include "services/PromptService.h"

using namespace halvane;
using namespace halvane::station;

namespace
{
// One entry of a button's drop-down: the text shown and the 16-bit code kept as the item's data,
// which ShowFunction looks up and Values reads back.
struct ButtonAction
{
    const char* text;
    std::uint16_t code;
};

// The order matters twice: UpdateFunction tests list positions, and ShowFunction falls back to the
// last entry for a code it cannot find. A new entry in the middle would shift the positions, so
// both places must be changed along with the table.
const ButtonAction BUTTON_ACTION_OPTIONS[] = {
    {"Sleep", 0},
    {"Wake/Stop Node", 1},
    {"Enable Beacon", 2},
    {"Disable Beacon", 3},
    {"Start Low Duty Cycle", 4},
    {"Start Synchronized Sampling", 5},
    {"Arm and Trigger Datalogging", 6},
    {"Cycle Base Station Power", 7},
    {"Start Streaming", 8},
    {"Disabled", 0xFFFF},
};
// Must equal the code of the "Start Streaming" entry above, as FillActionLists leaves that entry
// out by this value and the page bars broadcast for it.
constexpr std::uint16_t kStartStreaming = 8;

// The pattern accepts an empty text as well as digits, so a field can be blanked. It sets no
// range; that is left to the clamping done when the field is left. The validator is owned by the
// edit.
QLineEdit* digitsEdit(const QString& id, QWidget* parent)
{
    auto* e = new QLineEdit(parent);
    e->setObjectName(id);
    e->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), e));
    return e;
}

CEditNumericFloat* floatEdit(const QString& id, QWidget* parent)
{
    auto* e = new CEditNumericFloat(parent);
    e->setObjectName(id);
    return e;
}

QLabel* label(const QString& id, const QString& text, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setObjectName(id);
    return l;
}

// The value of a digits-only field limited to [low, high]; empty stays empty.
void clampField(QLineEdit* edit, long low, long high)
{
    // An empty text would convert to 0 and be clamped up to the low limit, turning a port with no
    // address into one with address 1.
    if (edit->text().isEmpty())
        return;
    const long value = std::clamp(edit->text().toLong(), low, high);
    // Writing only a differing text leaves "7" alone but turns "007" into "7". The rewrite emits
    // textChanged, so the corrected value is marked and, from the "Apply All:" row, copied on to
    // the ports.
    if (edit->text() != QString::number(value))
        edit->setText(QString::number(value));
}

void errorBox(QWidget* parent, const char* text)
{
    Prompt(parent, text, "Analog Pairing Error", PromptButtons::Ok, PromptIcon::Error);
}
} // namespace

WhatIsExceedance::WhatIsExceedance(QWidget* parent) : QDialog(parent)
{
    setWindowTitle("Exceedance");
    auto* layout = new QVBoxLayout(this);
    // Pairs of object name and text; each becomes one wrapped label, in this order.
    const char* texts[][2] = {
        {"1258", "What is Exceedance?"},
        {"1259", "-Enabling Exceedance will cause values outside of the floating point range to be set to the closest "
                 "voltage rail."},
        {"1260", "-Disabling Exceedance will cause values outside of the floating point range to be ignored and current "
                 "voltage on the related port will stay the same. "},
        {"1261", "-NaN (not a number) values are always ignored whether or not Exceedance is enabled."},
    };
    for (const auto& [id, text] : texts)
    {
        QLabel* l = label(id, text, this);
        l->setWordWrap(true);
        layout->addWidget(l);
    }
    auto* ok = new QPushButton("OK", this);
    ok->setObjectName("1");
    ok->setDefault(true);
    layout->addWidget(ok, 0, Qt::AlignRight);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

// Builds the widgets first and connects them last, so the setup calls in between raise no change
// flags. The hooks are kept for the page's lifetime and are asked again at each click, as loading
// ends after construction.
CBaseAnalogPairingTab::CBaseAnalogPairingTab(PageHooks hooks, QWidget* parent) : QWidget(parent), m_hooks(std::move(hooks))
{
    m_enable = new QCheckBox("Enable Analog Pairing", this);
    m_enable->setObjectName("10099");
    auto* grid = new QGridLayout;
    const char* columns[][2] = {{"10101", "Analog Port"}, {"10102", "Node Address"}, {"10030", "Node Channel"},
                                {"10120", "Float"},       {"10103", "0V Output*"},   {"10104", "3V Output*"}};
    for (int c = 0; c < 6; ++c)
    {
        QLabel* l = label(columns[c][0], columns[c][1], this);
        // m_labels gathers the captions so that EnableAll can grey them together with the fields;
        // a label not added here would stay lit when pairing is off.
        m_labels.push_back(l);
        grid->addWidget(l, 0, c);
    }
    QLabel* applyLabel = label("10100", "Apply All:", this);
    m_labels.push_back(applyLabel);
    m_applyAddress = digitsEdit("10058", this);
    m_applyChannel = digitsEdit("10073", this);
    m_applyFloat = new QCheckBox(this);
    m_applyFloat->setObjectName("10124");
    m_applyZero = floatEdit("10081", this);
    m_applyThree = floatEdit("10089", this);
    grid->addWidget(applyLabel, 1, 0);
    grid->addWidget(m_applyAddress, 1, 1);
    grid->addWidget(m_applyChannel, 1, 2);
    grid->addWidget(m_applyFloat, 1, 3);
    grid->addWidget(m_applyZero, 1, 4);
    grid->addWidget(m_applyThree, 1, 5);
    for (int i = 0; i < kAnalogPorts; ++i)
    {
        QLabel* l = label(QString::number(10105 + i), QString::number(i + 1), this);
        m_labels.push_back(l);
        // The object names run in blocks of eight: addresses from 11500, channels from 11508, 0V
        // from 11516, 3V from 11524 and float boxes from 11532. With more than eight ports the
        // blocks would overlap and names would repeat.
        m_address[i] = digitsEdit(QString::number(11500 + i), this);
        m_channel[i] = digitsEdit(QString::number(11508 + i), this);
        m_float[i] = new QCheckBox(this);
        m_float[i]->setObjectName(QString::number(11532 + i));
        m_zero[i] = floatEdit(QString::number(11516 + i), this);
        m_three[i] = floatEdit(QString::number(11524 + i), this);
        // The voltage fields stay closed until the port's float box is ticked, because Values
        // takes a disabled field as having no voltage.
        m_zero[i]->setEnabled(false);
        m_three[i]->setEnabled(false);
        grid->addWidget(l, i + 2, 0);
        grid->addWidget(m_address[i], i + 2, 1);
        grid->addWidget(m_channel[i], i + 2, 2);
        grid->addWidget(m_float[i], i + 2, 3);
        grid->addWidget(m_zero[i], i + 2, 4);
        grid->addWidget(m_three[i], i + 2, 5);
    }
    QLabel* note =
        label("10113", "*Min and Max Float values are only required for channels transmitting floating point values.", this);
    note->setWordWrap(true);
    m_labels.push_back(note);

    m_timeoutOn = new QCheckBox("Enable Analog Timeout", this);
    m_timeoutOn->setObjectName("10126");
    m_timeout = digitsEdit("10017", this);
    m_voltage = floatEdit("10123", this);
    m_timeoutLabels[0] = label("10121", "Timeout:", this);
    m_timeoutLabels[1] = label("10122", "seconds", this);
    m_timeoutLabels[2] = label("10125", "Voltage on Timeout:", this);
    for (QLabel* l : m_timeoutLabels)
        m_labels.push_back(l);
    m_exceedance = new QCheckBox("Enable Exceedance", this);
    m_exceedance->setObjectName("10127");
    m_help = new QPushButton("?", this);
    m_help->setObjectName("1257");
    // Push buttons in a dialog are auto-default, so Enter pressed in an edit field could otherwise
    // open the help.
    m_help->setAutoDefault(false);

    auto* timeoutRow = new QHBoxLayout;
    timeoutRow->addWidget(m_timeoutOn);
    timeoutRow->addWidget(m_timeoutLabels[0]);
    timeoutRow->addWidget(m_timeout);
    timeoutRow->addWidget(m_timeoutLabels[1]);
    timeoutRow->addStretch();
    auto* voltageRow = new QHBoxLayout;
    voltageRow->addWidget(m_timeoutLabels[2]);
    voltageRow->addWidget(m_voltage);
    voltageRow->addStretch();
    voltageRow->addWidget(m_exceedance);
    voltageRow->addWidget(m_help);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_enable);
    layout->addLayout(grid);
    layout->addWidget(note);
    layout->addLayout(timeoutRow);
    layout->addLayout(voltageRow);
    SetEditLimits();

    // These fields are checked on focus loss and not on each keystroke, since a half-typed number
    // may be out of range. A field registered here also needs its branch in eventFilter.
    for (QWidget* w : std::initializer_list<QWidget*>{m_applyAddress, m_applyChannel, m_applyZero, m_applyThree,
                                                       m_timeout, m_voltage})
        w->installEventFilter(this);
    for (int i = 0; i < kAnalogPorts; ++i)
        for (QWidget* w : std::initializer_list<QWidget*>{m_address[i], m_channel[i], m_zero[i], m_three[i]})
            w->installEventFilter(this);

    connect(m_enable, &QCheckBox::clicked, this,
            [this](bool on)
            {
                // Before the load is done a click is neither counted nor passed on to the other
                // fields.
                if (!m_hooks.loaded())
                    return;
                m_hooks.mark(FLAG_PAIRING_ENABLE);
                EnableAll(on);
            });
    connect(m_timeoutOn, &QCheckBox::clicked, this,
            [this](bool on)
            {
                if (!m_hooks.loaded())
                    return;
                m_hooks.mark(FLAG_ANALOG_TIMEOUT);
                EnableTimeout(on);
            });
    // Shares its flag with the time-out box, as both end up in one value: Values gives 0 when the
    // box is off and the seconds when it is on.
    connect(m_timeout, &QLineEdit::textChanged, this, [this] { m_hooks.mark(FLAG_ANALOG_TIMEOUT); });
    connect(m_voltage, &QLineEdit::textChanged, this, [this] { m_hooks.mark(FLAG_TIMEOUT_VOLTAGE); });
    connect(m_exceedance, &QCheckBox::clicked, this, [this] { m_hooks.mark(FLAG_EXCEEDANCE); });
    connect(m_help, &QPushButton::clicked, this,
            [this]
            {
                WhatIsExceedance help(this);
                help.exec();
            });
    // The "Apply All:" row copies into every port.
    auto copyAll = [this](QLineEdit* from, auto targets, int firstFlag, bool clearsMarks)
    {
        connect(from, &QLineEdit::textChanged, this,
                [this, targets, firstFlag, clearsMarks](const QString& text)
                {
                    for (int i = 0; i < kAnalogPorts; ++i)
                    {
                        (this->*targets)[i]->setText(text);
                        // A copied voltage counts as entered by the user, so ticking the port's
                        // float box later must not clear it.
                        if (clearsMarks)
                            m_missing[i] = false;
                        // Marked here as well as by the port's own handler, because setText emits
                        // nothing when the port already holds the same text.
                        m_hooks.mark(firstFlag + i);
                    }
                });
    };
    copyAll(m_applyAddress, &CBaseAnalogPairingTab::m_address, FLAG_PORT_ADDRESS, false);
    copyAll(m_applyChannel, &CBaseAnalogPairingTab::m_channel, FLAG_PORT_CHANNEL, false);
    copyAll(m_applyZero, &CBaseAnalogPairingTab::m_zero, FLAG_PORT_ZERO_V, true);
    copyAll(m_applyThree, &CBaseAnalogPairingTab::m_three, FLAG_PORT_THREE_V, true);
    connect(m_applyFloat, &QCheckBox::clicked, this,
            [this](bool on)
            {
                // setChecked does not emit clicked, so OnPortFloat is called for each port
                // afterwards to open or close its voltage fields and mark them.
                for (int i = 0; i < kAnalogPorts; ++i)
                    m_float[i]->setChecked(on);
                for (int port = 1; port <= kAnalogPorts; ++port)
                    OnPortFloat(port);
                m_applyZero->setEnabled(on);
                m_applyThree->setEnabled(on);
            });
    for (int i = 0; i < kAnalogPorts; ++i)
    {
        connect(m_address[i], &QLineEdit::textChanged, this, [this, i] { m_hooks.mark(FLAG_PORT_ADDRESS + i); });
        connect(m_channel[i], &QLineEdit::textChanged, this, [this, i] { m_hooks.mark(FLAG_PORT_CHANNEL + i); });
        connect(m_zero[i], &QLineEdit::textChanged, this, [this, i] { m_hooks.mark(FLAG_PORT_ZERO_V + i); });
        connect(m_three[i], &QLineEdit::textChanged, this, [this, i] { m_hooks.mark(FLAG_PORT_THREE_V + i); });
        connect(m_float[i], &QCheckBox::clicked, this, [this, i] { OnPortFloat(i + 1); });
    }
}

// Caps the digits only: five are enough for 65534 or 65535 but also admit 99999, which the
// clamping on leaving the field brings down.
void CBaseAnalogPairingTab::SetEditLimits()
{
    m_applyAddress->setMaxLength(5);
    m_applyChannel->setMaxLength(1);
    for (int i = 0; i < kAnalogPorts; ++i)
    {
        m_address[i]->setMaxLength(5);
        m_channel[i]->setMaxLength(1);
    }
    m_timeout->setMaxLength(5);
}

// Fills the page from the words as read. The enable box is set first, because EnableAll,
// EnableTimeout and OnPortFloat look at it. The setText calls still fire textChanged, so the hooks
// must not report the dialog as loaded until this is over.
void CBaseAnalogPairingTab::Load(const AnalogPairingWords& w)
{
    m_enable->setChecked(w.enable == 1);
    EnableAll(w.enable == 1);
    // A stored 0 means no time-out, so the seconds field is left as it is and only the box and the
    // dependent fields are switched off.
    if (w.timeout != 0)
    {
        m_timeout->setText(QString::number(w.timeout));
        EnableTimeout(true);
    }
    else
        EnableTimeout(false);
    m_voltage->ShowFloat(BaseConfiguration::EepromWordsToFloat(w.timeoutVoltage[0], w.timeoutVoltage[1]));
    m_exceedance->setChecked(w.exceedance == 1);
    for (int port = 1; port <= kAnalogPorts; ++port)
    {
        const int i = port - 1;
        const AnalogPairingWords::Port& p = w.ports[i];
        // 0xFFFF stands for no address, and below for no channel; the field is left untouched
        // instead of showing 65535.
        if (p.address != 0xFFFF)
            m_address[i]->setText(QString::number(p.address));
        if (p.channel != 0xFFFF)
            m_channel[i]->setText(QString::number(p.channel));
        bool missing = false;
        const float zero = BaseConfiguration::EepromWordsToFloat(p.zeroV[0], p.zeroV[1]);
        // NaN marks a voltage that was never set. In the byte order the header gives, the default
        // words 0xFFFF and 0xFF7F form 0x7FFFFFFF, which is a NaN. The placeholders 0 and 4096 are
        // shown instead, and m_missing remembers that they are not real values.
        if (std::isnan(zero))
        {
            m_zero[i]->SetValue(0);
            missing = true;
        }
        else
        {
            // The 0V word alone decides whether the float box is ticked on loading. OnPortFloat
            // has to be called by hand to open the two fields.
            m_float[i]->setChecked(true);
            OnPortFloat(port);
            m_zero[i]->ShowFloat(zero);
        }
        const float three = BaseConfiguration::EepromWordsToFloat(p.threeV[0], p.threeV[1]);
        if (std::isnan(three))
        {
            m_three[i]->SetValue(4096);
            missing = true;
        }
        else
            m_three[i]->ShowFloat(three);
        m_missing[i] = missing;
    }
    // Needed even though OnPortFloat does the same, since that runs only for ports with a stored
    // 0V value; with none of them, the row's voltage fields would stay open.
    UpdateApplyAllFloat();
}

// Switches the page with the pairing box. Ticks and texts are kept, so turning pairing off and on
// again brings back the same entries.
void CBaseAnalogPairingTab::EnableAll(bool on)
{
    for (QWidget* w : std::initializer_list<QWidget*>{m_applyAddress, m_applyChannel, m_applyFloat, m_applyZero,
                                                       m_applyThree, m_timeoutOn, m_exceedance, m_help})
        w->setEnabled(on);
    for (QWidget* l : m_labels)
        l->setEnabled(on);
    for (int i = 0; i < kAnalogPorts; ++i)
    {
        m_address[i]->setEnabled(on);
        m_channel[i]->setEnabled(on);
        m_float[i]->setEnabled(on);
        // Switching off closes every voltage field, but switching on opens only those of ticked
        // ports. With port 3 alone ticked, only its two fields open again.
        if (!on || m_float[i]->isChecked())
        {
            m_zero[i]->setEnabled(on);
            m_three[i]->setEnabled(on);
        }
    }
    const bool timeout = on && m_timeoutOn->isChecked() && m_enable->isChecked();
    m_timeout->setEnabled(timeout);
    m_voltage->setEnabled(timeout);
}

// Sets the box as well, since Load calls this without a click. While pairing is off the box keeps
// its tick but the fields stay closed, and EnableAll opens them once pairing is turned on.
void CBaseAnalogPairingTab::EnableTimeout(bool on)
{
    m_timeoutOn->setChecked(on);
    if (!m_enable->isChecked())
        on = false;
    m_timeout->setEnabled(on);
    m_voltage->setEnabled(on);
    for (QLabel* l : m_timeoutLabels)
        l->setEnabled(on);
}

// Follows a float box that has already changed; the port counts from 1, the arrays from 0. Both
// voltages are marked even when the box is cleared: the closed fields then read as missing, and
// the save can replace the old numbers by NaN.
void CBaseAnalogPairingTab::OnPortFloat(int port)
{
    const int i = port - 1;
    if (m_enable->isChecked())
    {
        const bool ticked = m_float[i]->isChecked();
        m_zero[i]->setEnabled(ticked);
        m_three[i]->setEnabled(ticked);
        // The placeholders are cleared when the user turns float on, so that 0 and 4096 are not
        // taken for entered voltages. While loading this is skipped, which keeps the stored
        // numbers.
        if (ticked && m_hooks.loaded() && m_missing[i])
        {
            m_zero[i]->clear();
            m_three[i]->clear();
        }
    }
    UpdateApplyAllFloat();
    m_hooks.mark(FLAG_PORT_ZERO_V + i);
    m_hooks.mark(FLAG_PORT_THREE_V + i);
}

// The row's box follows the ports only when they agree: eight ticks set it, none clears it, and
// with one to seven it keeps its state. Its voltage fields are open as soon as one port is ticked.
void CBaseAnalogPairingTab::UpdateApplyAllFloat()
{
    const int ticked = static_cast<int>(std::count_if(m_float, m_float + kAnalogPorts, [](QCheckBox* b) { return b->isChecked(); }));
    if (ticked == kAnalogPorts)
        m_applyFloat->setChecked(true);
    else if (ticked == 0)
        m_applyFloat->setChecked(false);
    if (m_enable->isChecked())
    {
        m_applyZero->setEnabled(ticked > 0);
        m_applyThree->setEnabled(ticked > 0);
    }
}

// Reports the first port whose 3V value lies below its 0V value and stops there, so the user sees
// one message. Equal values pass, and a port with a blank field is left to CheckBlankFloats.
bool CBaseAnalogPairingTab::CheckMinMax()
{
    for (int i = 0; i < kAnalogPorts; ++i)
        if (!m_zero[i]->text().isEmpty() && !m_three[i]->text().isEmpty() &&
            m_three[i]->GetValue() < m_zero[i]->GetValue())
        {
            errorBox(this, "You cannot enter a minimum voltage greater than the\nmaximum voltage. Please adjust your "
                           "voltage values.");
            return false;
        }
    return true;
}

bool CBaseAnalogPairingTab::CheckBlankFloats()
{
    // Fails only when exactly one of the pair is blank. Two blanks pass, as they mean the port has
    // no float range.
    for (int i = 0; i < kAnalogPorts; ++i)
        if (m_zero[i]->text().isEmpty() != m_three[i]->text().isEmpty())
        {
            errorBox(this, "One or more of the  voltage fields has been left blank.\nIf you wish to use floating point "
                           "values, please enter\nboth the minimum and maximum voltages.");
            return false;
        }
    return true;
}

void CBaseAnalogPairingTab::OnAddressLeft(QLineEdit* edit)
{
    // The top is 65534 because 65535 is 0xFFFF, the word for no address. An entry of 70000 becomes
    // 65534 and 0 becomes 1.
    clampField(edit, 1, 65534);
}

void CBaseAnalogPairingTab::OnChannelLeft(QLineEdit* edit)
{
    clampField(edit, 1, 8);
}

// Rewrites the entry as the float that will be kept, so the user sees the rounded value. Port 0
// stands for a field outside the port rows.
void CBaseAnalogPairingTab::OnFloatLeft(CEditNumericFloat* edit, int port)
{
    if (!edit->text().isEmpty())
    {
        float value = static_cast<float>(edit->GetValue());
        // Only the time-out voltage is limited, to 0 to 3, so 3.7 becomes 3; the port voltages are
        // taken as typed.
        if (edit == m_voltage)
            value = std::clamp(value, 0.0f, 3.0f);
        edit->ShowFloat(value);
    }
    // Once the user has been in one of the port's voltage fields, its contents count as theirs,
    // and ticking the box again no longer clears them.
    if (port > 0)
        m_missing[port - 1] = false;
}

void CBaseAnalogPairingTab::OnTimeoutLeft()
{
    // Unlike the address fields, a blank is not kept: it converts to 0 and becomes 1. Zero would
    // mean no time-out, which only the box may choose.
    const long value = std::clamp(m_timeout->text().toLong(), 1L, 65535L);
    m_timeout->setText(QString::number(value));
}

// Sends a focus loss to the check for that field. The event is always passed on to the base class
// and not swallowed, so the edit still does its own focus handling. The casts rest on the pointer
// comparison just before them.
bool CBaseAnalogPairingTab::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::FocusOut)
        return QWidget::eventFilter(watched, event);
    if (watched == m_applyAddress)
        OnAddressLeft(m_applyAddress);
    else if (watched == m_applyChannel)
        OnChannelLeft(m_applyChannel);
    else if (watched == m_applyZero || watched == m_applyThree || watched == m_voltage)
        OnFloatLeft(static_cast<CEditNumericFloat*>(watched), 0);
    else if (watched == m_timeout)
        OnTimeoutLeft();
    for (int i = 0; i < kAnalogPorts; ++i)
    {
        if (watched == m_address[i])
            OnAddressLeft(m_address[i]);
        else if (watched == m_channel[i])
            OnChannelLeft(m_channel[i]);
        else if (watched == m_zero[i] || watched == m_three[i])
            OnFloatLeft(static_cast<CEditNumericFloat*>(watched), i + 1);
    }
    return QWidget::eventFilter(watched, event);
}

// Reads the page for a save. The casts to 16 bits rely on the limits applied when the fields were
// left.
AnalogPairingValues CBaseAnalogPairingTab::Values() const
{
    AnalogPairingValues v;
    v.enabled = m_enable->isChecked();
    v.timeout = m_timeoutOn->isChecked() ? static_cast<std::uint16_t>(m_timeout->text().toUInt()) : 0;
    v.timeoutVoltage = static_cast<float>(m_voltage->GetValue());
    v.exceedance = m_exceedance->isChecked();
    auto word = [](const QLineEdit* e) { return e->text().isEmpty() ? std::uint16_t(0xFFFF) : std::uint16_t(e->text().toUInt()); };
    auto number = [](const CEditNumericFloat* e) -> std::optional<float>
    {
        // A closed field gives no value whatever text it holds, which keeps the placeholders of an
        // unticked port out of the save.
        if (e->text().isEmpty() || !e->isEnabled())
            return std::nullopt;
        return static_cast<float>(e->GetValue());
    };
    for (int i = 0; i < kAnalogPorts; ++i)
    {
        v.ports[i].address = word(m_address[i]);
        v.ports[i].channel = word(m_channel[i]);
        v.ports[i].zeroV = number(m_zero[i]);
        v.ports[i].threeV = number(m_three[i]);
    }
    return v;
}

CBaseButtonsTab::CBaseButtonsTab(PageHooks hooks, QWidget* parent) : QWidget(parent), m_hooks(std::move(hooks))
{
    auto* layout = new QVBoxLayout(this);
    for (int button = 0; button < 2; ++button)
    {
        auto* group = new QGroupBox(button == 0 ? "Button B1" : "Button B2", this);
        auto* grid = new QGridLayout(group);
        grid->addWidget(new QLabel("Function", group), 0, 1);
        grid->addWidget(label("10133", "Node", group), 0, 2);
        grid->addWidget(label("10134", "Broadcast", group), 0, 3);
        for (int press = 0; press < 2; ++press)
        {
            // Counts B1 short, B1 long, B2 short, B2 long as 0 to 3, the order of ButtonWords; the
            // long press of B2 is 1 * 2 + 1 = 3. The flags and object names use the same index.
            const int f = button * 2 + press;
            m_action[f] = new QComboBox(group);
            m_action[f]->setObjectName(QString::number(10127 + f));
            m_node[f] = digitsEdit(QString::number(10017 + f), group);
            // Replaces the digits-only validator, because this field also shows the words "N/A"
            // and "All".
            m_node[f]->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*|N/A|All"), m_node[f]));
            m_broadcast[f] = new QCheckBox(group);
            m_broadcast[f]->setObjectName(QString::number(11540 + f));
            grid->addWidget(new QLabel(press == 0 ? "Short Press:" : "Long Press:", group), press + 1, 0);
            grid->addWidget(m_action[f], press + 1, 1);
            grid->addWidget(m_node[f], press + 1, 2);
            grid->addWidget(m_broadcast[f], press + 1, 3);
            m_node[f]->installEventFilter(this);
            // activated fires only for a choice by the user, so the setCurrentIndex in
            // ShowFunction marks nothing and calls UpdateFunction itself.
            connect(m_action[f], &QComboBox::activated, this,
                    [this, f]
                    {
                        UpdateFunction(f);
                        m_hooks.mark(FLAG_BUTTON_ACTION + f);
                    });
            connect(m_broadcast[f], &QCheckBox::clicked, this,
                    [this, f](bool on)
                    {
                        m_node[f]->setEnabled(!on);
                        if (on)
                            m_node[f]->setText("All");
                        else
                            CheckNodeField(f);
                    });
        }
        layout->addWidget(group);
    }
    layout->addStretch();
}

// Empties and refills the lists, so it can run again when the streaming choice changes. That also
// loses the selection, and ShowFunction has to follow to restore it.
void CBaseButtonsTab::FillActionLists()
{
    for (QComboBox* list : m_action)
    {
        list->clear();
        for (const ButtonAction& a : BUTTON_ACTION_OPTIONS)
            if (a.code != kStartStreaming || m_streamingOffered)
                list->addItem(a.text, a.code);
    }
}

void CBaseButtonsTab::ShowFunction(int f, std::uint16_t action, std::uint16_t node)
{
    const int index = m_action[f]->findData(action);
    // An unknown code selects the last entry, "Disabled". This also catches code 8 when "Start
    // Streaming" was left out of the list.
    m_action[f]->setCurrentIndex(index >= 0 ? index : m_action[f]->count() - 1);
    // As a node address 0xFFFF means broadcast; UpdateFunction below then writes "All" or "N/A"
    // into the field.
    if (node == 0xFFFF)
    {
        m_broadcast[f]->setChecked(true);
        m_node[f]->setEnabled(false);
    }
    else
    {
        m_broadcast[f]->setChecked(false);
        m_node[f]->setEnabled(true);
        m_node[f]->setText(QString::number(node));
        if (action == kStartStreaming)
            m_broadcast[f]->setEnabled(false);
    }
    UpdateFunction(f);
}

// Brings the node field and the broadcast box in line with the chosen action, both after a load
// and after a user's choice.
void CBaseButtonsTab::UpdateFunction(int f)
{
    // By list position, as the ten-entry list has them.
    const int position = m_action[f]->currentIndex();
    // In the ten-entry list these are the two beacon actions, the base station power cycle and
    // "Disabled", none of which addresses a node.
    if (position == 2 || position == 3 || position == 7 || position == 9)
    {
        m_node[f]->setText("N/A");
        m_node[f]->setEnabled(false);
        m_broadcast[f]->setEnabled(false);
        return;
    }
    m_broadcast[f]->setEnabled(true);
    // Streaming needs a single node, so broadcast is taken away. If the field read "All", the
    // check below finds no number and puts in 1.
    if (m_action[f]->currentData().toUInt() == kStartStreaming)
    {
        m_broadcast[f]->setChecked(false);
        m_broadcast[f]->setEnabled(false);
    }
    if (m_broadcast[f]->isChecked())
    {
        m_node[f]->setText("All");
        m_node[f]->setEnabled(false);
    }
    else
    {
        CheckNodeField(f);
        m_node[f]->setEnabled(true);
    }
}

// Forces the field to a node address from 1 to 65534. Text that is not a number, such as "All",
// "N/A" or a blank, counts as 0 and becomes 1. The flag is set here because the field has no
// textChanged handler.
void CBaseButtonsTab::CheckNodeField(int f)
{
    bool ok = false;
    long value = m_node[f]->text().toLong(&ok);
    if (!ok)
        value = 0;
    value = std::clamp(value, 1L, 65534L);
    m_node[f]->setText(QString::number(value));
    m_hooks.mark(FLAG_BUTTON_NODE + f);
}

bool CBaseButtonsTab::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::FocusOut)
        for (int f = 0; f < kButtonFunctions; ++f)
            if (watched == m_node[f] && m_node[f]->isEnabled())
                CheckNodeField(f);
    return QWidget::eventFilter(watched, event);
}

ButtonWords CBaseButtonsTab::Values() const
{
    ButtonWords w;
    for (int f = 0; f < kButtonFunctions; ++f)
    {
        w.action[f] = static_cast<std::uint16_t>(m_action[f]->currentData().toUInt());
        // Broadcast is saved as 0xFFFF, the value ShowFunction turns back into a tick; the field's
        // text is used only without it.
        w.node[f] = m_broadcast[f]->isChecked() ? 0xFFFF : static_cast<std::uint16_t>(m_node[f]->text().toUInt());
    }
    return w;
}
