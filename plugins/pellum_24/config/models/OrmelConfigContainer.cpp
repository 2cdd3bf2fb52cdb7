/*
 * Configures a node that reads a power meter over Modbus, whose settings live partly in the node's
 * EEPROM and partly in the meter's holding registers. Loading reads both into one form, and the
 * window is painted from that form. Edits go through setters that limit the value and mark a key,
 * and saving turns the marked keys into a list of writes for RunSave. Tracking starts at the end
 * of a successful load, so Initialize() has to come before editing. Zeroing the meter's energy or
 * demand registers stands apart from this and acts at once.
 */
#include "config/models/OrmelConfigContainer.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cmath>

#include "ModbusAccess.h"
#include "config/TypedSpin.h"
#include "config/models/DialogWidgets.h"
#include "model/CNode.h"
#include "model/NodeLink.h"
#include "model/Pause.h"
#include "services/IProgress.h"
#include "services/PromptService.h"
#include "tables/OptionTables.h"

namespace pellum::config
{
namespace
{
constexpr int kMeterSlave = 1;
// One read covers registers 1604 to 1619. By offset from the first, 0 to 2 are the phase currents,
// 4 the averaging, 8 to 10 the gains, 11 to 13 the angles and 15 the phase offset. Save writes the
// same settings under their absolute numbers.
constexpr int kFirstMeterRegister = 1604;
constexpr int kMeterRegisterCount = 16;
constexpr std::uint16_t kChannelRegisters = 400;

std::uint16_t channelWord(int channel)
{
    // Channels count from 1 and take one word each: channel 1 is at 400 and channel 8 at 414, all
    // within page 1.
    return static_cast<std::uint16_t>(kChannelRegisters + 2 * (channel - 1));
}

// A phase's field with its unit after it.
QHBoxLayout* withUnit(QWidget* field, const char* unit)
{
    // The field must already have its parent, since the label is created under the same one. The
    // row itself has no parent until the caller adds it to a layout.
    auto* row = new QHBoxLayout;
    row->addWidget(field);
    row->addWidget(new QLabel(QString::fromUtf8(unit), field->parentWidget()));
    return row;
}
} // namespace

int OrmelConfiguration::Load(QWidget* parent)
{
    ModelLoad load(m_node, parent, "Loading Configuration", 50, "Loading Configuration");
    // From here on a plain return is enough on failure, because the destructor of `load` closes
    // the link.
    if (!load.Open("Opening connection", "Testing connection", 4))
        return -1;
    load.Step("Attempting page download.");
    if (!load.Page(0, 5))
    {
        load.Step("Loading Model Number");
        // A downloaded page 0 sets the model by itself; without the page it has to be asked for
        // separately.
        m_node->ReadModelInfo(10);
        // These are the words of page 0 that the form and ApplyIdentity() use. A word added to
        // either must be added here too, or it reads as 0 whenever the page download fails.
        if (!load.ReadAll({{114, "Loading Serial Number"}, {20, ""}, {22, ""}, {12, "Loading Channel Mask"},
                           {108, "Loading firmware verison"}, {72, "Loading sample rate"}, {18, "Loading boot mode"}}))
            return -1;
    }
    // Placed after both ways of loading, since it takes the serial number and firmware from the
    // words whichever way they came.
    load.ApplyIdentity();
    m_node->m_channelMask = load.At(12);
    m_node->m_sampleRate = load.At(72);
    if (!load.Page(1, 5))
    {
        load.Progress()->SetText(std::string("Loading channel measurements"));
        // Of page 1 the form needs just the eight channel words, so the fallback reads these and
        // fails the load if one is missing.
        for (int channel = 1; channel <= 8; ++channel)
            if (!load.Step("") || !load.Read(channelWord(channel)))
                return -1;
    }
    load.Step("Loading Modbus options");
    std::vector<std::int16_t> meter;
    // Function 3 reads the holding registers as signed words. An answer shorter than 16 registers
    // fails the load, because the form indexes up to meter[15] below.
    if (ReadModbusRegisterWithRetry(m_node, kFirstMeterRegister, &meter, load.Progress(), false, 3, kMeterRegisterCount,
                                    kMeterSlave) != 0 ||
        meter.size() < static_cast<std::size_t>(kMeterRegisterCount))
        return -1;
    if (!load.Close("Closing Connection"))
        return -1;
    load.Progress()->SetPos(50);
    load.Progress()->SetText(std::string("Configuration Loaded!"));
    halvane::ModelPause(std::chrono::milliseconds(250));

    // The form is touched only after the link has closed, so a load that fails leaves the earlier
    // form in place.
    OrmelForm& f = m_form;
    for (int channel = 1; channel <= 8; ++channel)
    {
        OrmelChannel& c = f.channels[static_cast<std::size_t>(channel - 1)];
        // Bit 0 stands for channel 1: a mask of 0x05 enables channels 1 and 3.
        c.enabled = (load.At(12) >> (channel - 1)) & 1;
        const std::uint16_t number = load.At(channelWord(channel));
        // Both stay at -1 when no table knows the number, and the row's two boxes then show no
        // choice.
        c.category = -1;
        c.measurement = -1;
        // The first table that holds the number, by either of its two numbers.
        for (std::size_t k = 0; k < METER_CATEGORIES.size() && c.category < 0; ++k)
        {
            const auto registers = GetMeterRegisters(static_cast<int>(k));
            for (std::size_t i = 0; i < registers.size(); ++i)
                if (registers[i].upperBlockRegister == number || registers[i].lowerBlockRegister == number)
                {
                    c.category = static_cast<int>(k);
                    c.measurement = static_cast<int>(i);
                    break;
                }
        }
    }
    for (std::size_t p = 0; p < 3; ++p)
    {
        f.ct[p] = meter[p];
        // The meter keeps the gain in hundredths of a percent, the form in whole percent: 10000 is
        // shown as 100.
        f.gain[p] = meter[8 + p] / 100;
        f.angle[p] = meter[11 + p];
    }
    // The cast keeps the register's 16 bits when it is compared as an unsigned value: a register
    // of -1 is looked up as 65535 and not as a sign-extended 32-bit number.
    f.averaging = IndexOfValue(AVERAGING_OPTIONS, static_cast<std::uint16_t>(meter[4]));
    f.phaseOffset = IndexOfValue(PHASE_ANGLE_OPTIONS, static_cast<std::uint16_t>(meter[15]));
    // Emptied first, so that a second load does not list the entries twice.
    f.rates.clear();
    for (const SRateOption& r : SAMPLE_RATES_2HZ)
        f.rates.push_back({r.text, r.code});
    f.rate = IndexOfValue(f.rates, load.At(72));
    f.bootModes.clear();
    for (const SByteChoice& b : BOOT_MODE_OPTIONS_LDC_SYNC)
        f.bootModes.push_back({b.text, b.value});
    f.bootMode = IndexOfValue(f.bootModes, load.At(18));
    // Comes last: after a load that failed on the way tracking has not been started by it, and
    // setters called while it is off mark nothing for Save.
    m_changes.StartTracking();
    return 0;
}

std::uint16_t OrmelConfiguration::RegisterOf(int channel) const
{
    // The result is the lower block number even where the load matched the upper one, so a row the
    // user chooses again is written with its lower number. 0 means that the row names no register,
    // and Save leaves such a row out.
    const OrmelChannel& c = m_form.channels[static_cast<std::size_t>(channel - 1)];
    if (c.category < 0 || c.measurement < 0)
        return 0;
    const auto registers = GetMeterRegisters(c.category);
    return c.measurement < static_cast<int>(registers.size())
               ? registers[static_cast<std::size_t>(c.measurement)].lowerBlockRegister
               : 0;
}

void OrmelConfiguration::SetChannelEnabled(int channel, bool enabled)
{
    if (channel < 1 || channel > 8)
        return;
    OrmelChannel& c = m_form.channels[static_cast<std::size_t>(channel - 1)];
    // Disabling a channel keeps its category and measurement, so enabling it again brings the same
    // register back. All eight channels share one key, because they are written as one mask.
    c.enabled = enabled;
    m_changes.Mark(METER_CHANNEL_MASK);
    // A channel the node reports must name its register: an empty row is given one the user sees and the save writes.
    if (enabled && (c.category < 0 || c.measurement < 0))
        SetCategory(channel, 0);
}

void OrmelConfiguration::SetCategory(int channel, int category)
{
    if (channel < 1 || channel > 8 || category < 0 || category >= static_cast<int>(METER_CATEGORIES.size()))
        return;
    OrmelChannel& c = m_form.channels[static_cast<std::size_t>(channel - 1)];
    c.category = category;
    // A row of the old category means nothing in the new table, so the first row is chosen. The
    // key follows the channel: channel 3 marks METER_REGISTER_FIRST + 2.
    c.measurement = 0;
    m_changes.Mark(METER_REGISTER_FIRST + channel - 1);
}

void OrmelConfiguration::SetMeasurement(int channel, int row)
{
    if (channel < 1 || channel > 8)
        return;
    OrmelChannel& c = m_form.channels[static_cast<std::size_t>(channel - 1)];
    // The category is tested first because it is used for the table lookup at the end of the
    // condition. A refused row changes and marks nothing.
    if (c.category < 0 || row < 0 || row >= static_cast<int>(GetMeterRegisters(c.category).size()))
        return;
    c.measurement = row;
    m_changes.Mark(METER_REGISTER_FIRST + channel - 1);
}

void OrmelConfiguration::SetCt(int phase, int amperes)
{
    if (phase < 0 || phase > 2)
        return;
    m_form.ct[static_cast<std::size_t>(phase)] = std::clamp(amperes, 0, 6000);
    // Each phase has three keys in a row, for current, gain and angle. Phase 1 therefore uses
    // METER_CT_A + 3, + 4 and + 5, and Save relies on this spacing.
    m_changes.Mark(METER_CT_A + 3 * phase);
}

void OrmelConfiguration::SetGain(int phase, int percent)
{
    if (phase < 0 || phase > 2)
        return;
    m_form.gain[static_cast<std::size_t>(phase)] = std::clamp(percent, 50, 200);
    m_changes.Mark(METER_CT_A + 3 * phase + 1);
}

bool OrmelConfiguration::AngleOfText(const QString& text, int* thousandths)
{
    bool ok = false;
    // The C locale makes the dot the decimal sign whatever the system uses. Text that is no number
    // returns false and leaves `thousandths` untouched.
    const double degrees = std::clamp(QLocale::c().toDouble(text.trimmed(), &ok), -9.0, 9.0);
    if (!ok)
        return false;
    // The product of the binary value and 1000 may fall just short of the thousandths typed ("1.001" gives
    // 1000.9999...): a product that close to a whole number is that number; digits beyond the third are dropped.
    const double product = degrees * 1000;
    // "1.2345" gives 1234.5, which is not close to a whole number and is cut to 1234.
    const double whole = std::round(product);
    *thousandths = static_cast<int>(std::fabs(product - whole) < 1e-6 ? whole : std::trunc(product));
    return true;
}

void OrmelConfiguration::SetAngle(int phase, int thousandths)
{
    if (phase < 0 || phase > 2)
        return;
    // Narrower than the limit for typed text: "8.5" is parsed as 8500 and stored as 8000, which
    // the refresh after the edit then shows.
    m_form.angle[static_cast<std::size_t>(phase)] = std::clamp(thousandths, -8000, 8000);
    m_changes.Mark(METER_CT_A + 3 * phase + 2);
}

void OrmelConfiguration::SetRate(int index)
{
    // This setter and the three after it store the index as given. It must be a row of its list or
    // negative: Save uses it as an index directly and skips negative ones.
    m_form.rate = index;
    m_changes.Mark(METER_SAMPLE_RATE);
}

void OrmelConfiguration::SetAveraging(int index)
{
    m_form.averaging = index;
    m_changes.Mark(METER_AVERAGING);
}

void OrmelConfiguration::SetPhaseOffset(int index)
{
    m_form.phaseOffset = index;
    m_changes.Mark(METER_PHASE_OFFSET);
}

void OrmelConfiguration::SetBootMode(int index)
{
    m_form.bootMode = index;
    m_changes.Mark(METER_BOOT_MODE);
}

int OrmelConfiguration::Save(QWidget* parent)
{
    // Without changes the node is not contacted at all, which also spares it the power cycle.
    if (m_changes.Empty())
        return 0;
    const OrmelForm& f = m_form;
    CNode* n = m_node;
    SaveSequence s;
    s.title = "Saving Configuration";
    s.text = "Saving configuration";
    // The number of changed keys is the most writes there can be, since phase keys may share one.
    // The extra ten leave room for opening, testing, cycling and closing.
    s.upper = static_cast<int>(m_changes.Size()) + 10;
    s.openText = "Opening connection";
    s.verifyText = "Testing connection";
    // Adds one EEPROM word to the list. These writes neither announce themselves to the restore
    // points nor show a status for each pass. They run in the order in which they are added.
    auto word = [&](const std::string& text, std::uint16_t location, std::uint16_t value, std::function<void()> after = {})
    {
        SettingWrite w;
        w.text = text;
        w.location = location;
        w.value = value;
        w.notify = false;
        w.status = false;
        w.written = std::move(after);
        s.writes.push_back(std::move(w));
    };
    // Adds one block of consecutive meter registers, starting at `reg`.
    auto meter = [&](const std::string& text, int reg, std::vector<std::uint16_t> values)
    {
        SettingWrite w;
        w.text = text;
        w.kind = WriteKind::Modbus;
        w.location = static_cast<std::uint16_t>(reg);
        w.registers = std::move(values);
        s.writes.push_back(std::move(w));
    };
    // `first` is the key of phase A for one kind of setting; the same kind for phases B and C lies
    // 3 and 6 keys further.
    auto any = [&](int first) { return m_changes.Has(first) || m_changes.Has(first + 3) || m_changes.Has(first + 6); };
    if (m_changes.Has(METER_CHANNEL_MASK))
    {
        // Built from all eight channels and not just the changed ones, because the node keeps them
        // in a single word. Channels 1 and 3 enabled give 0x05.
        std::uint16_t mask = 0;
        for (int c = 0; c < 8; ++c)
            if (f.channels[static_cast<std::size_t>(c)].enabled)
                mask |= static_cast<std::uint16_t>(1u << c);
        // Node and mask are captured by value: the callback runs inside RunSave, when this block's
        // `mask` no longer exists.
        word("Saving channel mask", 12, mask, [n, mask] { n->m_channelMask = mask; });
    }
    for (int channel = 1; channel <= 8; ++channel)
        if (m_changes.Has(METER_REGISTER_FIRST + channel - 1) && RegisterOf(channel) != 0)
            word("Saving channel measurements", channelWord(channel), RegisterOf(channel));
    // The meter takes each of the three per-phase settings for all phases at once.
    if (any(METER_CT_A))
        meter("Saving Phase Currents", 1604,
              {static_cast<std::uint16_t>(f.ct[0]), static_cast<std::uint16_t>(f.ct[1]), static_cast<std::uint16_t>(f.ct[2])});
    // Back to hundredths of a percent: 105 is written as 10500, and the highest gain of 200 as
    // 20000, which fits a register.
    if (any(METER_CT_A + 1))
        meter("Saving Phase Gain Adjustments", 1612,
              {static_cast<std::uint16_t>(f.gain[0] * 100), static_cast<std::uint16_t>(f.gain[1] * 100),
               static_cast<std::uint16_t>(f.gain[2] * 100)});
    if (any(METER_CT_A + 2))
    {
        std::vector<std::uint16_t> angles;
        // Negative angles travel as their 16-bit two's complement: -1.5 degrees is -1500 and goes
        // out as 64036. Load reads the register as signed and gets -1500 back.
        for (int a : f.angle)
            angles.push_back(static_cast<std::uint16_t>(static_cast<std::int16_t>(a)));
        meter("Saving Phase Angle Adjustments", 1615, angles);
    }
    // A negative index means that the node held a code outside the list and none was chosen since,
    // so there is nothing to write.
    if (m_changes.Has(METER_SAMPLE_RATE) && f.rate >= 0)
    {
        const std::uint16_t code = f.rates[static_cast<std::size_t>(f.rate)].value;
        word("Saving sample rate", 72, code, [n, code] { n->m_sampleRate = code; });
    }
    if (m_changes.Has(METER_AVERAGING) && f.averaging >= 0)
        meter("Saving Averaging", 1608, {AVERAGING_OPTIONS[static_cast<std::size_t>(f.averaging)].value});
    if (m_changes.Has(METER_PHASE_OFFSET) && f.phaseOffset >= 0)
        meter("Saving Phase Offset", 1619, {PHASE_ANGLE_OPTIONS[static_cast<std::size_t>(f.phaseOffset)].value});
    if (m_changes.Has(METER_BOOT_MODE) && f.bootMode >= 0)
        word("Saving Boot Mode", 18, f.bootModes[static_cast<std::size_t>(f.bootMode)].value);
    s.cycleText = "Cycling power on the node";
    // The node gets a second after the last write before its power is cycled, and the cycle is
    // tried up to 11 times.
    s.pauseBeforeCycle = std::chrono::milliseconds(1000);
    s.cycleTries = 11;
    s.doneText = "Configuration Saved!";
    s.doneWait = std::chrono::milliseconds(250);
    // Returning before Clear() makes the next save repeat the whole set, including values the node
    // had already taken.
    if (RunSave(n, parent, s) != 0)
        return -1;
    m_changes.Clear();
    return 0;
}

bool OrmelConfiguration::Zero(bool demand, QWidget* parent)
{
    const char* question = demand ? "This will zero all demand registers on the device.\nAre you sure you wish to continue?"
                                  : "This will zero all resettable energy registers on the device.\nAre you sure you "
                                    "wish to continue?";
    // Asked before the link is opened, so any answer but Yes leaves the node and the meter
    // untouched.
    if (halvane::Prompt(parent, question, demand ? "Zero Demand, Continue?" : "Zero Energy, Continue?",
                        halvane::PromptButtons::YesNo, halvane::PromptIcon::Question) != halvane::PromptAnswer::Yes)
        return false;
    // The chain stops at its first failure, so the register is written only over an opened and
    // verified link. Demand is zeroed by writing 3 to register 1621, energy by writing 1 to 1620.
    bool done = m_node->OpenPorts() == 0 && m_node->VerifyBasestations(kDialogVerifyRetries) == 0 &&
                WriteModbusRegisterWithRetry(m_node, demand ? 1621 : 1620, {static_cast<std::uint16_t>(demand ? 3 : 1)},
                                             nullptr, false, 16, 1, kMeterSlave) == 0;
    // After a successful write the checked close decides the result. If an earlier step or that
    // close failed, the link is closed the other way and the user is told that zeroing failed.
    if (!done || CloseLinkChecked(m_node) != 0)
    {
        CloseNodeLink(m_node, LinkClose::Each);
        done = false;
    }
    if (done)
        halvane::Prompt(parent,
                        demand ? "Successfully zeroed all demand registers"
                               : "Successfully zeroed all resettable energy registers",
                        demand ? "Zero Demand Success" : "Zero Energy Success", halvane::PromptButtons::Ok,
                        halvane::PromptIcon::Information);
    else
        halvane::Prompt(parent, demand ? "Failed to zero the demand registers!" : "Failed to zero the energy registers!",
                        demand ? "Zero Demand Failed" : "Zero Energy Failed", halvane::PromptButtons::Ok,
                        halvane::PromptIcon::Error);
    return done;
}
} // namespace pellum::config

using namespace pellum::config;

void OrmelConfigContainer::reject()
{
    // Once Apply or OK has been used, Cancel and Esc end the dialog as accepted, so whoever opened
    // it learns that the node's settings may have changed.
    if (m_applied)
        QDialog::done(QDialog::Accepted);
    else
        QDialog::reject();
}

OrmelConfigContainer::OrmelConfigContainer(CNode* node, QWidget* parent)
    : ModelConfigDialog(parent, "Cobrin Configuration", "Cancel"), m_logic(node)
{
    // The pages are built empty here; the node's values arrive with Initialize().
    m_tabs = new QTabWidget(this);
    m_tabs->addTab(channelsPage(), "Channels");
    m_tabs->addTab(optionsPage(), "Options");
    body()->addWidget(m_tabs);
}

QWidget* OrmelConfigContainer::channelsPage()
{
    // Created without a parent; the tab widget takes ownership when the page is added.
    auto* page = new QWidget;
    auto* grid = new QGridLayout(page);
    grid->addWidget(new QLabel("Channel", page), 0, 0);
    grid->addWidget(new QLabel("Type", page), 0, 1);
    grid->addWidget(new QLabel("Measurement", page), 0, 2);
    for (int i = 0; i < 8; ++i)
    {
        // The logic counts channels from 1 and the widget arrays from 0. The channel number
        // doubles as the grid row, below the headings in row 0.
        const int channel = i + 1;
        m_enabled[i] = new QCheckBox(QString("Channel %1").arg(channel), page);
        m_types[i] = new QComboBox(page);
        for (const SMeterCategory& c : METER_CATEGORIES)
            m_types[i]->addItem(q(c.name), c.id);
        m_measurements[i] = new QComboBox(page);
        // Keeps the box wide enough for about 28 characters while it is empty, as its entries come
        // with the category.
        m_measurements[i]->setMinimumContentsLength(28);
        grid->addWidget(m_enabled[i], channel, 0);
        grid->addWidget(m_types[i], channel, 1);
        grid->addWidget(m_measurements[i], channel, 2);
        // clicked and activated fire for the user's actions and not for values set by code, so
        // refresh() cannot come back through them as an edit. The refresh is needed here because
        // enabling an empty row also gives it a category and a measurement.
        connect(m_enabled[i], &QCheckBox::clicked, this, [this, channel](bool on)
                { m_logic.SetChannelEnabled(channel, on), refresh(); });
        connect(m_types[i], &QComboBox::activated, this, [this, channel](int k) { m_logic.SetCategory(channel, k), refresh(); });
        // No refresh here: the box already shows the chosen row and nothing else depends on it.
        connect(m_measurements[i], &QComboBox::activated, this,
                [this, channel](int row) { m_logic.SetMeasurement(channel, row); });
    }
    return page;
}

QWidget* OrmelConfigContainer::optionsPage()
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* phases = new QGridLayout;
    phases->addWidget(new QLabel("Phases", page), 0, 0);
    phases->addWidget(new QLabel("CT Rated Current", page), 0, 1);
    phases->addWidget(new QLabel("Gain Adjust", page), 0, 2);
    phases->addWidget(new QLabel("Angle Adjust", page), 0, 3);
    for (int p = 0; p < 3; ++p)
    {
        // Four and three digits may be typed; the field's range holds once it is left.
        auto* ct = new TypedSpin(page, 0, 6000, -999, 9999, 4);
        auto* gain = new TypedSpin(page, 50, 200, -99, 999, 3);
        m_ct[p] = ct;
        m_gain[p] = gain;
        m_angle[p] = decimalEdit(page);
        phases->addWidget(new QLabel(QString(QChar('A' + p)), page), p + 1, 0);
        phases->addLayout(withUnit(m_ct[p], "amps"), p + 1, 1);
        phases->addLayout(withUnit(m_gain[p], "%"), p + 1, 2);
        phases->addLayout(withUnit(m_angle[p], "°"), p + 1, 3);
        for (TypedSpin* spin : {ct, gain})
            spin->FitWhenLeft();
        // valueChanged also fires when refresh() sets the value, hence the m_filling test. The
        // field is not repainted from here, so a typed gain of 30 is kept as 50 in the form while
        // the field still shows the typing.
        connect(m_ct[p], &QSpinBox::valueChanged, this, [this, p](int v)
                {
                    if (!m_filling)
                        m_logic.SetCt(p, v);
                });
        connect(m_gain[p], &QSpinBox::valueChanged, this, [this, p](int v)
                {
                    if (!m_filling)
                        m_logic.SetGain(p, v);
                });
        connect(m_angle[p], &QLineEdit::editingFinished, this, [this, p]
                {
                    if (m_filling)
                        return;
                    int thousandths = 0;
                    // editingFinished also comes when the field is merely left. Comparing with the
                    // form keeps such a visit from marking a change and causing a write.
                    if (OrmelConfiguration::AngleOfText(m_angle[p]->text(), &thousandths) &&
                        thousandths != m_logic.Form().angle[static_cast<std::size_t>(p)])
                        m_logic.SetAngle(p, thousandths);
                    // Replaces unreadable text with the last angle kept, and shows a limited one
                    // as it was stored.
                    refresh();
                });
    }
    layout->addLayout(phases);
    auto* form = new QFormLayout;
    m_rate = new QComboBox(page);
    m_averaging = new QComboBox(page);
    // The averaging and phase offset lists are fixed and filled once. Sample rates and boot modes
    // belong to the form, which Load fills, so refresh() puts them in.
    fillCombo(m_averaging, AVERAGING_OPTIONS, -1);
    m_phaseOffset = new QComboBox(page);
    fillCombo(m_phaseOffset, PHASE_ANGLE_OPTIONS, -1);
    m_bootMode = new QComboBox(page);
    form->addRow("Sample Rate:", m_rate);
    form->addRow("Averaging:", m_averaging);
    form->addRow("Phase Offset:", m_phaseOffset);
    form->addRow("Boot Mode:", m_bootMode);
    layout->addLayout(form);
    auto* zero = new QHBoxLayout;
    m_zeroEnergy = new QPushButton("Zero Energy", page);
    m_zeroDemand = new QPushButton("Zero Demand", page);
    zero->addWidget(m_zeroEnergy);
    zero->addWidget(m_zeroDemand);
    zero->addStretch();
    layout->addLayout(zero);
    connect(m_rate, &QComboBox::activated, this, [this](int i) { m_logic.SetRate(i); });
    connect(m_averaging, &QComboBox::activated, this, [this](int i) { m_logic.SetAveraging(i); });
    connect(m_phaseOffset, &QComboBox::activated, this, [this](int i) { m_logic.SetPhaseOffset(i); });
    connect(m_bootMode, &QComboBox::activated, this, [this](int i) { m_logic.SetBootMode(i); });
    // Zeroing shows its own question and outcome, and leaves both the form and its pending changes
    // alone.
    connect(m_zeroEnergy, &QPushButton::clicked, this, [this] { m_logic.Zero(false, this); });
    connect(m_zeroDemand, &QPushButton::clicked, this, [this] { m_logic.Zero(true, this); });
    return page;
}

bool OrmelConfigContainer::Initialize()
{
    // On failure the controls are left unfilled, so the window should not be shown after a false
    // result.
    if (m_logic.Load(this) != 0)
        return false;
    refresh();
    return true;
}

void OrmelConfigContainer::refresh()
{
    // Silences the handlers of the spin boxes and angle fields while their values are set;
    // otherwise painting the form would mark settings as changed.
    m_filling = true;
    const OrmelForm& f = m_logic.Form();
    for (int i = 0; i < 8; ++i)
    {
        const OrmelChannel& c = f.channels[i];
        m_enabled[i]->setChecked(c.enabled);
        // A disabled channel still shows its type and measurement, but they cannot be edited.
        m_types[i]->setEnabled(c.enabled);
        m_measurements[i]->setEnabled(c.enabled);
        m_types[i]->setCurrentIndex(c.category);
        // The entries depend on the category, so the list is rebuilt first and the row selected
        // afterwards; an index set on the empty box would be lost. Without a category the box
        // stays empty.
        m_measurements[i]->clear();
        if (c.category >= 0)
            for (const SMeterRegister& r : GetMeterRegisters(c.category))
                m_measurements[i]->addItem(q(r.name), r.lowerBlockRegister);
        m_measurements[i]->setCurrentIndex(c.measurement);
    }
    for (int p = 0; p < 3; ++p)
    {
        m_ct[p]->setValue(f.ct[p]);
        m_gain[p]->setValue(f.gain[p]);
        // Thousandths back to degrees: 1500 is shown as 1.5. The divisor must be a floating-point
        // number, or the fraction would be cut off.
        m_angle[p]->setText(number(f.angle[p] / 1000.0));
    }
    fillCombo(m_rate, f.rates, f.rate);
    m_averaging->setCurrentIndex(f.averaging);
    m_phaseOffset->setCurrentIndex(f.phaseOffset);
    fillCombo(m_bootMode, f.bootModes, f.bootMode);
    m_filling = false;
}

int OrmelConfigContainer::save()
{
    // Passes on 0 or -1; on -1 the frame keeps the window open after OK, with the changes still
    // marked.
    return m_logic.Save(this);
}
