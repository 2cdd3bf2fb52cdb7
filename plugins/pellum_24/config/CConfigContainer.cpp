/*
 * Builds the node configuration dialog and keeps its widgets in step with the form held by
 * m_logic. A user's edit goes to a setter of m_logic, and then showForm or a narrower show method
 * rewrites the widgets from the form, so the widgets never hold the settled value themselves.
 * Filling widgets fires the same signals as a user's edit, and m_filling tells the handlers not to
 * write back. Initialize must succeed before the dialog is shown, since it loads the form, builds
 * the pages and fills them. Apply and OK save through m_logic, and only OK closes the dialog.
 */
#include "config/CConfigContainer.h"

#include <algorithm>
#include <map>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleValidator>
#include <QFormLayout>
#include <QGroupBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include "ui/CEditNumericFloat.h"
#include "PellumHost.h"
#include "config/CStaticIcon.h"
#include "config/channel/CEditUnitsDlg.h"
#include "config/SamplingTiming.h"
#include "config/StepSpin.h"
#include "config/TypedSpin.h"
#include "maintenance/NodeStateTransfer.h"
#include "model/CNode.h"
#include "plugin/PluginHost.h"
#include "tables/UnitTables.h"
#include "services/PromptService.h"
#include "util/Paths.h"
#include "ui/ReadOnlyEdit.h"

using namespace pellum::config;

namespace
{
QString q(const std::string& s)
{
    return QString::fromStdString(s);
}

// Up to eight significant digits, always with a decimal point whatever the user's locale:
// 1234567.891 shows as 1234567.9. This matches durationEdit's validator and the parsing in
// durationTyped, so a shown text can be read back.
QString seconds(double value)
{
    return QString::number(value, 'g', 8);
}

QLineEdit* durationEdit(QWidget* parent)
{
    auto* edit = new QLineEdit(parent);
    auto* validator = new QDoubleValidator(0, 1e9, 6, edit);
    // Without the C locale the validator would follow the user's locale and could refuse the
    // decimal point that seconds() writes.
    validator->setLocale(QLocale::c());
    edit->setValidator(validator);
    return edit;
}

// The layout makes the box the parent of the widgets, so hiding or disabling the returned box acts
// on all of them at once. The show methods rely on this.
QWidget* row(QWidget* parent, std::initializer_list<QWidget*> widgets)
{
    auto* box = new QWidget(parent);
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    for (QWidget* w : widgets)
        layout->addWidget(w);
    layout->addStretch();
    return box;
}

// The selection is a position in the list, while the rate's code travels as item data. Clearing
// and selecting both emit currentIndexChanged, so call this with m_filling set; a selection of -1
// leaves nothing chosen.
void fillRates(QComboBox* combo, const std::vector<RateChoice>& rates, int selection)
{
    combo->clear();
    for (const RateChoice& r : rates)
        combo->addItem(q(r.text), r.code);
    combo->setCurrentIndex(selection);
}

constexpr int kIconSize = 32;

// The channels tab's icons, read once from the images folder beside the plug-ins; a missing file shows none.
QPixmap channelIcon(const std::string& file)
{
    // A file that fails to load is stored as an empty image, so it isn't tried again while the
    // program runs. The cache holds QImage because a static object can outlive the application
    // object, which a QPixmap must not.
    static std::map<std::string, QImage> icons;
    auto found = icons.find(file);
    if (found == icons.end())
    {
        QImage image;
        const auto path = halvane::shippedDataDir() / "plugins" / "images" / file;
        if (image.load(QString::fromStdString(path.string()), "PNG"))
            image = image.scaled(kIconSize, kIconSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        found = icons.emplace(file, image).first;
    }
    return QPixmap::fromImage(found->second);
}

void fillChoices(QComboBox* combo, const std::vector<Choice>& choices, int selection)
{
    combo->clear();
    for (const Choice& c : choices)
        combo->addItem(q(c.text), c.value);
    combo->setCurrentIndex(selection);
}

// The packet format lists hold what the model offers; the form keeps the chosen entry of DATA_FORMAT_OPTIONS.
void showPacketFormat(QComboBox* combo, const ConfigForm& f)
{
    // Filled with no selection first, because the form's index counts DATA_FORMAT_OPTIONS and not
    // this list, which may be shorter. The entry is then found by its value; one the model doesn't
    // offer gives -1, an empty selection.
    fillChoices(combo, f.packetFormats, -1);
    const auto index = static_cast<std::size_t>(std::clamp(f.packetFormat, 0, 1));
    combo->setCurrentIndex(combo->findData(DATA_FORMAT_OPTIONS[index].value));
}

// The way back from showPacketFormat: the chosen item's value is looked up in DATA_FORMAT_OPTIONS.
// If the list offers just the second option, its list position is 0 but this returns 1, which is
// the index the form keeps. A value that isn't found falls back to 0.
int packetFormatIndexOf(QComboBox* combo)
{
    const unsigned value = combo->currentData().toUInt();
    for (std::size_t i = 0; i < DATA_FORMAT_OPTIONS.size(); ++i)
        if (DATA_FORMAT_OPTIONS[i].value == value)
            return static_cast<int>(i);
    return 0;
}
} // namespace

// Only the frame is made here: an empty tab widget and the three buttons. The pages wait for
// Initialize, since some of them are laid out by what the loaded node offers.
CConfigContainer::CConfigContainer(CNode* node, QWidget* parent) : QDialog(parent), m_node(node), m_logic(node)
{
    setWindowTitle("Node Configuration");
    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName("11065");
    m_apply = new QPushButton("Apply", this);
    m_ok = new QPushButton("OK", this);
    m_cancel = new QPushButton("Cancel", this);
    // Push buttons in a dialog are auto-default unless told otherwise, and Enter would then click
    // one of them.
    for (QPushButton* b : {m_apply, m_ok, m_cancel})
        b->setAutoDefault(false);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_apply);
    buttons->addWidget(m_ok);
    buttons->addWidget(m_cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_tabs);
    layout->addLayout(buttons);
    connect(m_apply, &QPushButton::clicked, this, [this] { OnApply(); });
    connect(m_ok, &QPushButton::clicked, this, [this] { accept(); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { reject(); });
    resize(760, 470);
}

bool CConfigContainer::Initialize()
{
    setWindowTitle(QString("Configuration - Node %1").arg(m_node->GetAddress()));
    // On failure no page exists yet and the page members are unset, so the dialog must not be run
    // after a false return.
    if (m_logic.Load(this) != 0)
        return false;
    // Every page is built; the model's tabs are shown.
    QWidget* pages[] = {channelsPage(), rainflowPage(), streamingPage(), syncPage(), lowDutyCyclePage(),
                        dataloggingPage(), powerPage(), rfPage(), infoPage()};
    // The tab's enum value is the index into the array above, so a new page or a reordered enum
    // must be changed in both places. The visible order comes from Tabs(), not from the array.
    for (ConfigTab tab : m_logic.Tabs())
        m_tabs->addTab(pages[static_cast<int>(tab)], ConfigTabTitle(tab));
    m_logic.SetTabActivator([this](int index) { m_tabs->setCurrentIndex(index); });
    // Inside a page Enter and Esc do nothing: what a page's fields leave of them stops at the page.
    for (QWidget* page : pages)
        page->installEventFilter(this);
    // Pages the model doesn't show still exist, because showForm writes to the widgets of every
    // page. Making the dialog their parent gives them an owner, and hiding them keeps them from
    // appearing on top of it.
    for (QWidget* page : pages)
        if (m_tabs->indexOf(page) < 0)
            page->setParent(this), page->hide();
    // Needs all the pages built, as it touches widgets on each of them.
    showForm();
    QWidget* datalogging = pages[static_cast<int>(ConfigTab::Datalogging)];
    // RefreshThreshold has to run first, since showThreshold only copies the form's text. If the
    // datalogging tab is already in front at this point, no signal comes for it, and the fill just
    // above has set its threshold.
    connect(m_tabs, &QTabWidget::currentChanged, this,
            [this, datalogging](int index)
            {
                if (m_tabs->widget(index) != datalogging)
                    return;
                m_logic.RefreshThreshold();
                showThreshold();
            });
    return true;
}

// Refills every page from the form. The flag is cleared at the end rather than restored, so this
// must not be called from within another fill; the narrower show methods restore the earlier value
// instead, which is what lets them be called from here. Most handlers call this after a setter,
// because one setting can change the lists, limits and visibility of others.
void CConfigContainer::showForm()
{
    m_filling = true;
    const ConfigForm& f = m_logic.Form();
    for (int i = 0; i < 8; ++i)
    {
        m_channelEnabled[i]->setChecked(f.enabled[i]);
        m_channelEnabled[i]->setEnabled(!m_logic.ChannelBoxLocked(i));
        // Runs even when the box didn't change, in which case no toggled signal would have updated
        // the row.
        showChannelRow(i);
    }
    m_continuousStreaming->setChecked(f.continuousStreaming);
    fillRates(m_syncRate, f.syncRates, f.syncRate);
    m_burst->setChecked(!f.continuous);
    m_timeBetweenUnit->setCurrentIndex(f.timeBetweenUnit);
    m_timeBetween->setValue(f.timeBetweenShown);
    m_timeBetween->setEnabled(!f.continuous);
    m_timeBetweenUnit->setEnabled(!f.continuous);
    m_beaconEnable->setChecked(f.beaconEnabled);
    m_beaconMinutes->setValue(f.beaconMinutes);
    m_beaconMinutes->setEnabled(f.beaconEnabled);
    // The caps are indexed by the unit's value, not by its place in the list. If the list holds
    // the values 1, 2 and 3 and the third entry is chosen, the value is 3 and the cap 10. An empty
    // list counts as value 1 with its cap of 999, and a missing selection (-1) takes the first
    // entry.
    const int caps[] = {0, 999, 600, 10};
    const int unit = f.delayUnits.empty() ? 1 : f.delayUnits[static_cast<std::size_t>(std::max(f.delayUnit, 0))].value;
    for (std::size_t k = 0; k < 2; ++k)
    {
        fillChoices(m_delayUnit[k], f.delayUnits, f.delayUnit);
        // The bounds go in before the value, which belongs to the unit just selected and may lie
        // outside the previous unit's range.
        m_delay[k]->SetBounds(0, caps[std::clamp(unit, 0, 3)]);
        m_delay[k]->setValue(f.delayValue);
        m_alwaysOn[k]->setChecked(f.sensorAlwaysOn);
        m_delay[k]->setEnabled(!f.sensorAlwaysOn);
        m_delayUnit[k]->setEnabled(!f.sensorAlwaysOn);
    }
    fillRates(m_ldcRate, f.ldcRates, f.ldcRate);
    fillChoices(m_action, f.actions, f.action);
    fillChoices(m_syncAction, f.syncActions, f.syncAction);
    showPacketFormat(m_packetFormat, f);
    showPacketFormat(m_syncPacketFormat, f);
    // These two boxes and the streaming tab's box all show the one continuousStreaming flag, and a
    // set flag greys the durations on all three tabs.
    m_ldcUnlimited->setChecked(f.continuousStreaming);
    m_syncUnlimited->setChecked(f.continuousStreaming);
    m_ldcDuration->setEnabled(!f.continuousStreaming);
    m_ldcDurationSpin->setEnabled(!f.continuousStreaming);
    // Where the duration has no limit to offer, both the box and the duration row disappear. The
    // synchronized tab applies the same rule in showDurations, together with its burst mode.
    const bool unlimited = m_logic.DurationUnlimited();
    m_ldcUnlimited->setVisible(!unlimited);
    m_ldcForm->setRowVisible(m_ldcDurationRow, !unlimited);
    // Without synchronized sampling the tab only shows what the node does.
    const bool synchronized = f.syncCapability == 2;
    // Disabling a row's box also disables the widgets inside it, whatever their own state, so the
    // finer enabling set above survives until the row is enabled again.
    for (QWidget* w : {static_cast<QWidget*>(m_syncRate), m_burstDurationRow, m_timeBetweenRow})
        w->setEnabled(synchronized);
    m_burst->setEnabled(f.burstAllowed && synchronized);
    m_syncDurationRow->setEnabled(synchronized && !f.continuousStreaming);
    m_syncUnlimited->setEnabled(synchronized);
    m_syncForm->setRowVisible(m_bandwidth, synchronized);
    for (std::size_t i = 0; i < 2; ++i)
    {
        m_retransmitAttempts[i]->setValue(f.retransmitAttempts);
        m_retransmitDelay[i]->setValue(f.retransmitDelay);
        m_bufferedPackets[i]->setValue(f.bufferedPackets);
        // Greyed on both tabs by the same form flag.
        m_bufferedPackets[i]->setEnabled(f.bufferedPacketsEnabled);
    }
    m_continuousDatalogging->setChecked(f.continuousDatalogging);
    m_datalogDuration->setEnabled(!f.continuousDatalogging);
    m_datalogDurationSpin->setEnabled(!f.continuousDatalogging);
    fillRates(m_datalogRate, f.datalogRates, f.datalogRate);
    showTrigger();
    m_checkRadio->setCurrentIndex(f.checkRadioIndex);
    m_inactivity->setValue(f.inactivityTimeout);
    m_inactivityOff->setChecked(f.inactivityDisabled);
    m_inactivity->setEnabled(!f.inactivityDisabled);
    fillChoices(m_bootMode, f.bootModes, f.bootMode);
    m_resetBattery->setVisible(m_logic.KeepsBatteryCounter());
    m_batteryNote->setVisible(m_logic.KeepsBatteryCounter());
    m_txPower->clear();
    for (const std::string& text : m_logic.TxPowerTexts())
        m_txPower->addItem(q(text));
    m_txPower->setCurrentIndex(f.txPower);
    m_txPower->setEnabled(f.rfEnabled);
    m_range->setText(q(m_logic.RangeText()));
    m_label->setText(q(f.label));
    // Must stay in the order of the captions in infoPage, as the two lists are paired only by
    // position.
    const std::string info[] = {f.model, f.microcontroller, f.radio, f.address, f.serial, f.controlChannel, f.memory};
    for (std::size_t i = 0; i < m_infoValues.size(); ++i)
        m_infoValues[i]->setText(q(info[i]));
    for (std::size_t i = 0; i < m_rainflowWords.size(); ++i)
        m_rainflowWords[i]->setValue(f.rainflowWords[i]);
    for (std::size_t i = 0; i < m_rainflowFloats.size(); ++i)
        m_rainflowFloats[i]->ShowFloat(f.rainflowFloats[i]);
    // These come last because they override parts of what was set above: which rows of the
    // synchronized tab are seen, the bounds of the time between bursts, and which advanced options
    // are in view.
    showDurations();
    showEventDriven();
    showAdvanced();
    m_filling = false;
}

// Shows or hides the advanced parts of the two sampling tabs. In every paired member, index 0 is
// the synchronized sampling tab and index 1 the low duty cycle tab. The earlier m_filling is kept
// and put back, since this runs both inside showForm and alone after a box is ticked.
void CConfigContainer::showAdvanced()
{
    const bool filling = m_filling;
    m_filling = true;
    const AdvancedView v = m_logic.Advanced();
    for (std::size_t k = 0; k < 2; ++k)
    {
        m_advanced[k]->setVisible(v.boxOffered[k]);
        m_advanced[k]->setChecked(v.boxChecked[k]);
        // A ticked box is locked, so the options can't be folded away again. The synchronized
        // tab's box also needs a node that can do synchronized sampling.
        m_advanced[k]->setEnabled(!v.boxChecked[k] && (k == 1 || m_logic.Form().syncCapability == 2));
        m_delayRow[k]->setVisible(v.samplingDelay);
        m_retransmit[k]->setVisible(v.retransmit[k]);
    }
    m_beaconRow->setVisible(v.beaconLost);
    m_ldcForm->setRowVisible(m_action, v.action);
    m_ldcForm->setRowVisible(m_packetFormat, v.packetFormat);
    m_syncForm->setRowVisible(m_syncAction, v.action);
    m_syncForm->setRowVisible(m_syncPacketFormat, v.packetFormat);
    m_filling = filling;
}

// Refills the trigger part of the datalogging tab, both from within showForm and alone after the
// trigger is switched on or off. Clearing the channel list would otherwise reach SetTriggerChannel
// by its signal, so the fill flag is held meanwhile.
void CConfigContainer::showTrigger()
{
    const bool filling = m_filling;
    m_filling = true;
    const ConfigForm& f = m_logic.Form();
    const DataloggingView v = m_logic.Datalogging();
    m_continuousDatalogging->setVisible(v.continuousOffered);
    m_datalogNote->setVisible(v.sweepNote);
    for (QWidget* w : std::initializer_list<QWidget*>{m_triggerEnabled, m_triggerType, m_triggerChannel, m_thresholdRow})
        m_datalogForm->setRowVisible(w, v.triggerShown);
    m_triggerEnabled->setChecked(f.triggerEnabled);
    m_triggerType->setCurrentIndex(f.triggerType);
    m_triggerChannel->clear();
    // The channel number is both text and item data, since the list may have gaps: with channels 1
    // and 4, choosing 4 is index 1. A chosen channel missing from the list gives index -1 and an
    // empty box.
    for (int channel : f.triggerChannels)
        m_triggerChannel->addItem(QString::asprintf("%i", channel), channel);
    m_triggerChannel->setCurrentIndex(m_triggerChannel->findData(f.triggerChannel));
    for (QWidget* w : std::initializer_list<QWidget*>{m_triggerType, m_triggerChannel, m_threshold, m_thresholdUnit})
        w->setEnabled(f.triggerEnabled);
    showThreshold();
    m_filling = filling;
}

// Needs no fill flag: setText doesn't emit textEdited, the signal that stores the threshold. An
// equal text is left alone, because setting it again would move the user's cursor.
void CConfigContainer::showThreshold()
{
    const ConfigForm& f = m_logic.Form();
    if (m_threshold->text() != q(f.thresholdText))
        m_threshold->setText(q(f.thresholdText));
    m_thresholdUnit->setText(q(f.thresholdUnit));
}

// Rewrites whatever depends on the sweep count, the rates or the burst mode. The form keeps one
// sweepCount for all tabs, so the five spins receive the same number, while each tab's edit shows
// the seconds that DurationOn works out for that tab. A change on one tab therefore shows on the
// others as well.
void CConfigContainer::showDurations()
{
    const bool filling = m_filling;
    m_filling = true;
    const std::pair<ConfigTab, QLineEdit*> edits[] = {{ConfigTab::Streaming, m_streamDuration},
                                                      {ConfigTab::SyncSampling, m_syncDuration},
                                                      {ConfigTab::LowDutyCycle, m_ldcDuration},
                                                      {ConfigTab::Datalogging, m_datalogDuration}};
    for (const auto& [page, edit] : edits)
        edit->setText(seconds(m_logic.DurationOn(page)));
    for (StepSpin* spin :
         {m_streamDurationSpin, m_syncDurationSpin, m_burstDurationSpin, m_ldcDurationSpin, m_datalogDurationSpin})
        spin->setValue(m_logic.Form().sweepCount);
    const int rate = StreamingSweepsPerSecond(m_node->m_modelType, m_logic.ActiveChannels());
    // The figure depends on the model and the number of active channels, so it is worked out again
    // at each refill.
    m_sweepRate->setText(QString::asprintf("%i sweeps/sec (approximate)", rate));

    const ConfigForm& f = m_logic.Form();
    m_burstDuration->setText(seconds(m_logic.DurationOn(ConfigTab::SyncSampling)));
    // Either the plain duration row or the two burst rows are seen, never both. In continuous
    // sampling, an unlimited duration hides the plain row and its box too.
    m_syncDurationRow->setVisible(f.continuous && !m_logic.DurationUnlimited());
    m_syncUnlimited->setVisible(f.continuous && !m_logic.DurationUnlimited());
    m_burstDurationRow->setVisible(!f.continuous);
    m_timeBetweenRow->setVisible(!f.continuous);
    const TimeBetweenBounds bounds = m_logic.TimeBetweenLimits();
    // Bounds before value, as the limits may just have moved with the rate or the sweep count. A
    // negative minimum is raised to 0.
    m_timeBetween->SetBounds(std::max(bounds.minimum, 0), bounds.maximum);
    m_timeBetween->setValue(f.timeBetweenShown);
    m_bandwidth->setText(QString::asprintf("%.2f %%", m_logic.Timing().bandwidthPercent));
    m_filling = filling;
}

// Makes a spin that counts sweeps beside an edit that shows seconds. A step passes only its
// direction to m_logic, which decides the new count; showDurations then overwrites the spin's own
// value and all the other durations. The maximum differs by tab, so the caller gives it.
StepSpin* CConfigContainer::durationSpin(QWidget* page, int id, int maximum, ConfigTab tab)
{
    auto* spin = new StepSpin(page, kSweepStep, maximum, kSweepStep);
    spin->setObjectName(QString::number(id));
    spin->onStep = [this, tab](int direction)
    {
        if (m_filling)
            return;
        m_logic.StepDuration(tab, direction);
        showDurations();
    };
    return spin;
}

void CConfigContainer::durationTyped(ConfigTab page, QLineEdit* edit)
{
    if (m_filling)
        return;
    // Read with the C locale, like the validator. The refill below replaces the typed text by the
    // duration the form now holds, which may differ from what was typed.
    m_logic.SetDuration(page, QLocale::c().toDouble(edit->text()));
    showDurations();
}

// Fills one row of the channels tab or hides it. A row is present only when the channel is below
// the form's count and also has settings, so with four channels the rows for indexes 4 to 7
// disappear, and the early return keeps the code from reading settings that don't exist.
void CConfigContainer::showChannelRow(int i)
{
    const auto index = static_cast<std::size_t>(i);
    const ConfigForm& f = m_logic.Form();
    const auto& settings = m_logic.ChannelSettings();
    const bool present = i < f.channelCount && index < settings.size();
    for (QWidget* w : std::initializer_list<QWidget*>{m_channelEnabled[index], m_channelPictures[index],
                                                      m_channelOutputs[index], m_channelUnits[index],
                                                      m_channelLabels[index], m_channelConfigure[index]})
        w->setVisible(present);
    // The gain field isn't in the list above, because a present row shows it only when the row
    // asks for it.
    m_channelGains[index]->setVisible(false);
    if (!present)
        return;
    const ChannelRow row = ChannelRowOf(m_node->m_modelType, i, settings[index]);
    // An empty pixmap is set explicitly, so that a row whose channel has no icon doesn't keep the
    // previous one.
    m_channelPictures[index]->SetIcon(row.icon.empty() ? QPixmap() : channelIcon(row.icon), kIconSize, kIconSize);
    m_channelOutputs[index]->setText(q(row.dataOutput));
    m_channelUnits[index]->setText(q(row.units));
    m_channelGains[index]->setText(q(row.gain));
    m_channelGains[index]->setVisible(row.gainShown);
    m_channelLabels[index]->setText(q(f.labels[index]));
    enableChannelRow(i);
}

// Follows the check box and not the form, because the toggled handler calls it before the form has
// been told. The box itself stays out of the list, or a disabled row could not be switched on
// again.
void CConfigContainer::enableChannelRow(int i)
{
    const auto index = static_cast<std::size_t>(i);
    const bool on = m_channelEnabled[index]->isChecked();
    // The gain field is read-only: it is greyed with its row, never typed in.
    for (QWidget* w : std::initializer_list<QWidget*>{m_channelOutputs[index], m_channelUnits[index],
                                                      m_channelConfigure[index], m_channelLabels[index],
                                                      m_channelGains[index]})
        w->setEnabled(on);
}

QWidget* CConfigContainer::channelsPage()
{
    auto* page = new QWidget;
    auto* grid = new QGridLayout(page);
    enum Column
    {
        Enabled,
        Picture,
        Output,
        Units,
        Gain,
        Label,
        Configure
    };
    // The columns run from Picture (1) to Gain (4), so the title spans 4 - 1 + 1 = 4 columns. A
    // column added between them is covered without a change here.
    grid->addWidget(new QLabel("Physical Units Conversion", page), 0, Picture, 1, Gain - Picture + 1,
                    Qt::AlignHCenter);
    auto header = [&](const char* text, int column, int id = 0)
    {
        auto* label = new QLabel(text, page);
        if (id != 0)
            label->setObjectName(QString::number(id));
        grid->addWidget(label, 1, column);
        return label;
    };
    header("Channel Enabled", Enabled);
    header("Data Output", Output, 11311);
    header("Units", Units);
    m_gainHeader = header("", Gain, 11255);
    m_gainHeader->setText(q(GainColumnTitle(m_node->m_modelType)));
    header("Label", Label, 11254);
    header("Configure", Configure);
    // Object names for the widgets of each row, by channel index. The numbers aren't consecutive,
    // hence the tables, and some recur on other pages: 11309 is channel 3's button here and an
    // action list elsewhere. A search by name should therefore start at the page, not at the
    // dialog.
    static constexpr int kPictureIds[8] = {11323, 11324, 11325, 11326, 11327, 11328, 11329, 11333};
    static constexpr int kOutputIds[8] = {11304, 11306, 11307, 11308, 11314, 11317, 11320, 11330};
    static constexpr int kUnitIds[8] = {11300, 11301, 11302, 11312, 11315, 11318, 11321, 11331};
    static constexpr int kGainIds[8] = {11313, 11334, 11335, 11336, 11337, 11338, 11339, 11340};
    static constexpr int kConfigureIds[8] = {11303, 11305, 11309, 11310, 11316, 11319, 11322, 11332};
    auto readOnly = [page](int id)
    {
        auto* edit = new QLineEdit(page);
        halvane::ShowAsReadOnly(edit);
        edit->setObjectName(QString::number(id));
        return edit;
    };
    for (int i = 0; i < 8; ++i)
    {
        // Rows 0 and 1 hold the title and the column headers, so the channels take rows 2 to 9,
        // and the stretch in row 10 keeps them at the top.
        const int r = i + 2;
        m_channelEnabled[i] = new QCheckBox(QString("%1.").arg(i + 1), page);
        m_channelEnabled[i]->setObjectName(QString::number(11068 + i));
        m_channelPictures[i] = new CStaticIcon(page);
        m_channelPictures[i]->setObjectName(QString::number(kPictureIds[i]));
        m_channelPictures[i]->SetIcon(QPixmap(), kIconSize, kIconSize);
        m_channelOutputs[i] = readOnly(kOutputIds[i]);
        m_channelUnits[i] = readOnly(kUnitIds[i]);
        m_channelGains[i] = readOnly(kGainIds[i]);
        m_channelLabels[i] = readOnly(11142 + i);
        m_channelConfigure[i] = new QPushButton("...", page);
        m_channelConfigure[i]->setObjectName(QString::number(kConfigureIds[i]));
        m_channelConfigure[i]->setAutoDefault(false);
        grid->addWidget(m_channelEnabled[i], r, Enabled);
        grid->addWidget(m_channelPictures[i], r, Picture);
        grid->addWidget(m_channelOutputs[i], r, Output);
        grid->addWidget(m_channelUnits[i], r, Units);
        grid->addWidget(m_channelGains[i], r, Gain);
        grid->addWidget(m_channelLabels[i], r, Label);
        grid->addWidget(m_channelConfigure[i], r, Configure);
        connect(m_channelEnabled[i], &QCheckBox::toggled, this,
                [this, i](bool on)
                {
                    // Done before the check of m_filling, so that a box set by a refill greys its
                    // row as well.
                    enableChannelRow(i);
                    if (m_filling)
                        return;
                    // The rate lists of some models depend on the active channels.
                    m_logic.SetChannelEnabled(i, on);
                    showForm();
                });
        connect(m_channelConfigure[i], &QPushButton::clicked, this,
                [this, i]
                {
                    const auto& settings = m_logic.ChannelSettings();
                    // The settings are looked up at the click, as they can change after the page
                    // is built; an index beyond them opens nothing.
                    if (i >= static_cast<int>(settings.size()))
                        return;
                    CEditUnitsDlg dialog(m_node, i, settings[static_cast<std::size_t>(i)], this);
                    if (dialog.exec() != QDialog::Accepted)
                        return;
                    // Only an accepted dialog reaches the form. Nothing is sent to the node here;
                    // that waits for Apply or OK.
                    m_logic.ApplyChannelDialog(i, dialog.GetSettings());
                    showForm();
                });
    }
    grid->setRowStretch(10, 1);
    return page;
}

// The maximum given to the spin is a number of sweeps, while the edit beside it shows seconds.
// Rows are passed to the form with a caption, so the caption can later be found through
// labelForField.
QWidget* CConfigContainer::streamingPage()
{
    auto* page = new QWidget;
    auto* form = new QFormLayout(page);
    m_continuousStreaming = new QCheckBox("Continuous Streaming", page);
    m_streamDuration = durationEdit(page);
    m_streamDurationSpin = durationSpin(page, 11094, 125000, ConfigTab::Streaming);
    m_sweepRate = new QLabel(page);
    form->addRow(m_continuousStreaming);
    QWidget* durationRow = row(page, {m_streamDuration, m_streamDurationSpin, new QLabel("sec", page)});
    form->addRow("Time Duration:", durationRow);
    form->addRow("Sweep Rate:", m_sweepRate);
    connect(m_continuousStreaming, &QCheckBox::toggled, this,
            [this, form, durationRow](bool on)
            {
                // A continuous stream has no duration: its settings, labels and sweep rate are greyed together.
                for (QWidget* field : {durationRow, static_cast<QWidget*>(m_sweepRate)})
                {
                    field->setEnabled(!on);
                    if (QWidget* label = form->labelForField(field))
                        label->setEnabled(!on);
                }
                m_streamDuration->setEnabled(!on);
                m_streamDurationSpin->setEnabled(!on);
                // The greying above also has to happen during a refill, so the check sits here and
                // guards only the write to the form.
                if (m_filling)
                    return;
                // The unlimited boxes of the synchronized and low duty cycle tabs are the same flag.
                m_logic.SetContinuousStreaming(on);
                showForm();
            });
    connect(m_streamDuration, &QLineEdit::editingFinished, this,
            [this] { durationTyped(ConfigTab::Streaming, m_streamDuration); });
    return page;
}

// Builds the synchronized sampling tab with both its plain and its burst rows; the show methods
// choose between them. It has to run before lowDutyCyclePage, which connects this page's unlimited
// box.
QWidget* CConfigContainer::syncPage()
{
    auto* page = new QWidget;
    auto* form = new QFormLayout(page);
    m_syncForm = form;
    m_syncRate = new QComboBox(page);
    m_syncRate->setObjectName("11305");
    m_burst = new QCheckBox("Burst Sampling", page);
    m_syncDuration = durationEdit(page);
    m_syncDurationSpin = durationSpin(page, 11307, 130000, ConfigTab::SyncSampling);
    // The range follows the sampling: the minimum is the burst's own gap.
    m_timeBetween = new TypedSpin(page, 0, 86400, 0, 99999, 5);
    m_timeBetweenUnit = new QComboBox(page);
    m_timeBetweenUnit->addItems({"sec", "min", "hours"});
    m_bandwidth = new QLabel(page);
    m_burstDuration = durationEdit(page);
    m_burstDurationSpin = durationSpin(page, 11385, 130000, ConfigTab::SyncSampling);
    form->addRow("Sample Rate:", m_syncRate);
    form->addRow(m_burst);
    m_syncUnlimited = new QCheckBox("Unlimited Sample Duration", page);
    m_syncUnlimited->setObjectName("11310");
    form->addRow(m_syncUnlimited);
    // The captions of these three rows are inside the row's box instead of in the form's label
    // column, so a single setVisible on the row hides the caption with its fields.
    m_syncDurationRow =
        row(page, {new QLabel("Time Duration:", page), m_syncDuration, m_syncDurationSpin, new QLabel("sec", page)});
    m_burstDurationRow = row(
        page, {new QLabel("Duration Per Burst:", page), m_burstDuration, m_burstDurationSpin, new QLabel("sec", page)});
    m_timeBetweenRow = row(page, {new QLabel("Time Between Bursts:", page), m_timeBetween, m_timeBetweenUnit});
    form->addRow(m_syncDurationRow);
    form->addRow(m_burstDurationRow);
    form->addRow(m_timeBetweenRow);
    form->addRow("Percent of Total Bandwidth:", m_bandwidth);
    m_beaconMinutes = new TypedSpin(page, 2, 60, 0, 99, 2);
    m_beaconMinutes->setObjectName("11053");
    m_beaconEnable = new QCheckBox("Enable", page);
    m_beaconEnable->setObjectName("11478");
    auto* beaconUnit = new QLabel("min", page);
    m_beaconRow = row(page, {new QLabel("Beacon Lost Timeout:", page), m_beaconMinutes, beaconUnit, m_beaconEnable});
    form->addRow(advancedBox(page, 0));
    m_syncAction = new QComboBox(page);
    m_syncAction->setObjectName("11309");
    m_syncPacketFormat = new QComboBox(page);
    m_syncPacketFormat->setObjectName("11312");
    form->addRow("Action:", m_syncAction);
    form->addRow("Packet Format:", m_syncPacketFormat);
    // Hidden until showAdvanced finds out what the node offers.
    form->setRowVisible(m_syncAction, false);
    form->setRowVisible(m_syncPacketFormat, false);
    connect(m_syncAction, &QComboBox::currentIndexChanged, this,
            [this](int index)
            {
                // Refilling or clearing a list can report index -1, which is no choice of the
                // user's. The list handlers on these pages test for it before calling a setter.
                if (!m_filling && index >= 0)
                    m_logic.SetSyncAction(index), showForm();
            });
    connect(m_syncPacketFormat, &QComboBox::currentIndexChanged, this,
            [this](int index)
            {
                if (!m_filling && index >= 0)
                    m_logic.SetPacketFormat(packetFormatIndexOf(m_syncPacketFormat)), showForm();
            });
    form->addRow(m_beaconRow);
    form->addRow(samplingDelayRow(page, 0));
    form->addRow(eventDrivenRow(false));
    // Nodes without synchronized sampling set their retransmissions here as well.
    form->addRow(retransmitGroup(page, 0));
    // Shared by the spin and the box, and sends both values together, so the form never sees a
    // timeout without its enabled state. The unit label follows the box during refills too.
    auto beacon = [this, beaconUnit]
    {
        beaconUnit->setEnabled(m_beaconEnable->isChecked());
        if (!m_filling)
            m_logic.SetBeaconLost(m_beaconEnable->isChecked(), m_beaconMinutes->value()), showForm();
    };
    m_beaconMinutes->OnValue(this, [beacon](int) { beacon(); });
    connect(m_beaconEnable, &QCheckBox::toggled, this, beacon);
    connect(m_syncRate, &QComboBox::currentIndexChanged, this,
            [this](int index)
            {
                if (m_filling || index < 0)
                    return;
                m_logic.SetSyncRate(index);
                showForm();
            });
    connect(m_burst, &QCheckBox::toggled, this,
            [this](bool on)
            {
                if (m_filling)
                    return;
                m_logic.SetBurst(on);
                showForm();
            });
    connect(m_syncDuration, &QLineEdit::editingFinished, this,
            [this] { durationTyped(ConfigTab::SyncSampling, m_syncDuration); });
    // One burst's duration is the one sweep count at the burst rate.
    connect(m_burstDuration, &QLineEdit::editingFinished, this,
            [this] { durationTyped(ConfigTab::SyncSampling, m_burstDuration); });
    // The number and its unit go to the form as a pair. Changing the unit therefore sends the
    // number as it stands with the new unit, and the refill then applies the limits that result.
    auto between = [this]
    {
        if (m_filling)
            return;
        m_logic.SetTimeBetweenBursts(m_timeBetween->value(), m_timeBetweenUnit->currentIndex());
        showDurations();
    };
    m_timeBetween->OnValue(this, [between](int) { between(); });
    connect(m_timeBetweenUnit, &QComboBox::currentIndexChanged, this, between);
    return page;
}

// Builds the low duty cycle tab. The retransmit, sampling delay and advanced box helpers are
// called with index 1 here and 0 on the synchronized tab, so each fills its own slot of the paired
// members.
QWidget* CConfigContainer::lowDutyCyclePage()
{
    auto* page = new QWidget;
    auto* form = new QFormLayout(page);
    m_ldcForm = form;
    m_ldcRate = new QComboBox(page);
    m_ldcRate->setObjectName("11409");
    m_ldcDuration = durationEdit(page);
    m_ldcDurationSpin = durationSpin(page, 11307, 2000000, ConfigTab::LowDutyCycle);
    m_action = new QComboBox(page);
    m_action->setObjectName("11309");
    m_packetFormat = new QComboBox(page);
    m_packetFormat->setObjectName("11312");
    m_ldcUnlimited = new QCheckBox("Unlimited Sample Duration", page);
    form->addRow("Sample Rate:", m_ldcRate);
    form->addRow(m_ldcUnlimited);
    m_ldcDurationRow = row(page, {m_ldcDuration, m_ldcDurationSpin, new QLabel("sec", page)});
    form->addRow("Time Duration:", m_ldcDurationRow);
    form->addRow(advancedBox(page, 1));
    form->addRow("Action:", m_action);
    form->addRow("Packet Format:", m_packetFormat);
    form->addRow(retransmitGroup(page, 1));
    form->addRow(samplingDelayRow(page, 1));
    form->addRow(eventDrivenRow(true));
    if (m_logic.Advanced().bufferedPacketsAlone)
    {
        // The buffered packets leave their group for a row of their own, below the duration.
        auto* group = static_cast<QFormLayout*>(m_retransmit[1]->layout());
        // takeRow takes the row out without deleting its widgets and leaves the two layout items
        // to the caller, hence the deletes below. Inserting the row makes the page the parent of
        // the widgets, so they stay in view when the group is hidden. Index 3 is right after the
        // rate, the unlimited box and the duration. All this needs retransmitGroup to have run,
        // and to have given the group a form layout.
        const QFormLayout::TakeRowResult taken = group->takeRow(m_bufferedPackets[1]);
        form->insertRow(3, taken.labelItem->widget(), taken.fieldItem->widget());
        delete taken.labelItem;
        delete taken.fieldItem;
    }
    // Connected here for both tabs at once. The synchronized tab's box already exists because
    // Initialize lists syncPage before this page, and a braced list is evaluated from left to
    // right.
    for (QCheckBox* box : {m_ldcUnlimited, m_syncUnlimited})
        connect(box, &QCheckBox::toggled, this,
                [this](bool on)
                {
                    if (m_filling)
                        return;
                    m_logic.SetContinuousStreaming(on);
                    showForm();
                });
    connect(m_ldcRate, &QComboBox::currentIndexChanged, this,
            [this](int index)
            {
                if (m_filling || index < 0)
                    return;
                m_logic.SetLowDutyCycleRate(index);
                showForm();
            });
    connect(m_ldcDuration, &QLineEdit::editingFinished, this,
            [this] { durationTyped(ConfigTab::LowDutyCycle, m_ldcDuration); });
    connect(m_action, &QComboBox::currentIndexChanged, this,
            [this](int index)
            {
                if (!m_filling && index >= 0)
                    m_logic.SetAction(index), showForm();
            });
    connect(m_packetFormat, &QComboBox::currentIndexChanged, this,
            [this](int index)
            {
                if (!m_filling && index >= 0)
                    m_logic.SetPacketFormat(packetFormatIndexOf(m_packetFormat)), showForm();
            });
    return page;
}

QCheckBox* CConfigContainer::advancedBox(QWidget* page, int which)
{
    auto* box = new QCheckBox("Show Advanced Options", page);
    box->setObjectName("11313");
    m_advanced[static_cast<std::size_t>(which)] = box;
    // Shown once: the box stays checked and disabled, as the node's advanced settings stay in view.
    connect(box, &QCheckBox::toggled, this,
            [this, which](bool on)
            {
                // Unticking is ignored, as the options can only be opened.
                if (m_filling || !on)
                    return;
                m_logic.ShowAdvancedOptions(which == 1 ? ConfigTab::LowDutyCycle : ConfigTab::SyncSampling);
                showAdvanced();
            });
    return box;
}

// Builds the delay row for one of the two tabs. Each tab has its own widgets, but the number, the
// unit and the always-on box are sent to the form together as one setting.
QWidget* CConfigContainer::samplingDelayRow(QWidget* page, int which)
{
    const std::size_t k = static_cast<std::size_t>(which);
    // Typed up to four digits; the unit's cap applies when the field is left.
    m_delay[k] = new TypedSpin(page, 0, 999, 0, 9999, 4);
    m_delay[k]->setObjectName(which == 1 ? "11667" : "11665");
    m_delayUnit[k] = new QComboBox(page);
    m_delayUnit[k]->setObjectName(which == 1 ? "11669" : "11566");
    m_alwaysOn[k] = new QCheckBox("Sensor Always On", page);
    m_alwaysOn[k]->setObjectName(which == 1 ? "11670" : "11376");
    m_delayRow[k] = row(page, {new QLabel("Sampling Delay:", page), m_delay[k], m_delayUnit[k], m_alwaysOn[k]});
    // Stays hidden until showAdvanced decides whether the node has this setting.
    m_delayRow[k]->hide();
    // One setting on two tabs: the form refills the other row.
    auto delay = [this, k]
    {
        if (m_filling)
            return;
        m_logic.SetSamplingDelay(m_delay[k]->value(), m_delayUnit[k]->currentIndex(), m_alwaysOn[k]->isChecked());
        showForm();
    };
    m_delay[k]->OnValue(this, [delay](int) { delay(); });
    connect(m_delayUnit[k], &QComboBox::currentIndexChanged, this, delay);
    connect(m_alwaysOn[k], &QCheckBox::toggled, this, delay);
    return m_delayRow[k];
}

// Builds one of the two copies of the retransmit settings; both show the same form values. The
// accepted ranges are 0 to 50 attempts, 0 to 255 ms and 1 to 48 packets, and the wider second pair
// given to each spin is what may be typed on the way there.
QWidget* CConfigContainer::retransmitGroup(QWidget* page, int which)
{
    auto* group = new QGroupBox("Packet Retransmit Settings", page);
    m_retransmit[static_cast<std::size_t>(which)] = group;
    auto* form = new QFormLayout(group);
    m_retransmitAttempts[which] = new TypedSpin(group, 0, 50, 0, 99, 2);
    m_retransmitDelay[which] = new TypedSpin(group, 0, 255, 0, 999, 3);
    m_bufferedPackets[which] = new TypedSpin(group, 1, 48, 0, 99, 2);
    form->addRow("Number of Retransmit Attempts:", m_retransmitAttempts[which]);
    form->addRow("Delay Between Retransmit Attempts(ms):", m_retransmitDelay[which]);
    form->addRow("Number of Buffered Packets:", m_bufferedPackets[which]);
    // Attempts and delay share a setter and are sent as a pair, while the buffered packets have
    // their own. The full refill carries the change to the other tab's copy.
    auto retransmit = [this, which]
    {
        if (m_filling)
            return;
        m_logic.SetRetransmit(m_retransmitAttempts[which]->value(), m_retransmitDelay[which]->value());
        showForm();
    };
    m_retransmitAttempts[which]->OnValue(this, [retransmit](int) { retransmit(); });
    m_retransmitDelay[which]->OnValue(this, [retransmit](int) { retransmit(); });
    m_bufferedPackets[which]->OnValue(this,
                                      [this](int packets)
                                      {
                                          if (m_filling)
                                              return;
                                          m_logic.SetBufferedPackets(packets);
                                          showForm();
                                      });
    return group;
}

QWidget* CConfigContainer::dataloggingPage()
{
    auto* page = new QWidget;
    auto* form = new QFormLayout(page);
    // Kept so that showTrigger can hide whole rows, captions included.
    m_datalogForm = form;
    m_continuousDatalogging = new QCheckBox("Continuous Datalogging", page);
    m_datalogRate = new QComboBox(page);
    m_datalogRate->setObjectName("11102");
    m_datalogDuration = durationEdit(page);
    m_datalogDurationSpin = durationSpin(page, 11098, 2000000, ConfigTab::Datalogging);
    m_triggerEnabled = new QCheckBox("Enable Sensor Event Driven Trigger", page);
    m_triggerEnabled->setObjectName("11103");
    m_triggerType = new QComboBox(page);
    m_triggerType->setObjectName("11104");
    m_triggerType->addItems({"Ceiling Trigger", "Floor Trigger"});
    m_triggerChannel = new QComboBox(page);
    m_triggerChannel->setObjectName("11105");
    m_datalogNote = new QLabel("Note: This node only supports up to \r\n130,000 sweeps for Datalogging.", page);
    m_datalogNote->setObjectName("11482");
    m_datalogNote->hide();
    form->addRow(m_continuousDatalogging);
    form->addRow("Sample Rate:", m_datalogRate);
    form->addRow("Time Duration:", row(page, {m_datalogDuration, m_datalogDurationSpin, new QLabel("sec", page)}));
    form->addRow(m_datalogNote);
    form->addRow(m_triggerEnabled);
    form->addRow("Type:", m_triggerType);
    form->addRow("Channel:", m_triggerChannel);
    m_threshold = new QLineEdit(page);
    m_threshold->setObjectName("11106");
    m_thresholdUnit = new QLabel(page);
    m_thresholdUnit->setObjectName("11329");
    m_thresholdRow = row(page, {m_threshold, m_thresholdUnit});
    form->addRow("Threshold:", m_thresholdRow);
    // Each keystroke stores the raw text without a refill, so a half-typed number isn't rewritten
    // under the cursor. Only when the edit is left does LeaveThreshold run, and the field then
    // shows the form's text.
    connect(m_threshold, &QLineEdit::textEdited, this,
            [this](const QString& text)
            {
                if (!m_filling)
                    m_logic.SetThreshold(text.toStdString());
            });
    connect(m_threshold, &QLineEdit::editingFinished, this,
            [this]
            {
                if (m_filling)
                    return;
                m_logic.LeaveThreshold();
                showThreshold();
            });
    // Only the two duration fields depend on this box, so they are greyed here and no refill is
    // needed. The greying runs during fills as well.
    connect(m_continuousDatalogging, &QCheckBox::toggled, this,
            [this](bool on)
            {
                m_datalogDuration->setEnabled(!on);
                m_datalogDurationSpin->setEnabled(!on);
                if (!m_filling)
                    m_logic.SetContinuousDatalogging(on);
            });
    connect(m_datalogRate, &QComboBox::currentIndexChanged, this,
            [this](int index)
            {
                // The rate changes how long the sweep count lasts, so the durations are refilled;
                // the rest of the page stays.
                if (!m_filling && index >= 0)
                    m_logic.SetDatalogRate(index), showDurations();
            });
    connect(m_datalogDuration, &QLineEdit::editingFinished, this,
            [this] { durationTyped(ConfigTab::Datalogging, m_datalogDuration); });
    connect(m_triggerEnabled, &QCheckBox::toggled, this,
            [this](bool on)
            {
                if (m_filling)
                    return;
                // The message has only an OK button: it informs, and the trigger is enabled
                // whatever happens to it. The fill flag was checked before, so opening a node
                // whose trigger is already on doesn't show it.
                if (on)
                    halvane::Prompt(this,
                                    "Enabling sensor event driven triggering with a sensative threshold may lock your "
                                    "node into a state of continuous datalogging.\n\rPlease test your threshold levels "
                                    "without sensor event driven triggering before enabling this feature.",
                                    "Warning", halvane::PromptButtons::Ok, halvane::PromptIcon::Warning);
                m_logic.SetTriggerEnabled(on);
                showTrigger();
            });
    connect(m_triggerType, &QComboBox::currentIndexChanged, this,
            [this](int index)
            {
                if (m_filling || index < 0)
                    return;
                m_logic.SetTriggerType(index);
                showThreshold();
            });
    connect(m_triggerChannel, &QComboBox::currentIndexChanged, this,
            [this](int index)
            {
                if (m_filling || index < 0)
                    return;
                // The item data is the channel number; the index would be wrong whenever the list
                // skips a channel.
                m_logic.SetTriggerChannel(m_triggerChannel->itemData(index).toInt());
                showThreshold();
            });
    return page;
}

QWidget* CConfigContainer::powerPage()
{
    auto* page = new QWidget;
    auto* form = new QFormLayout(page);
    m_checkRadio = new QComboBox(page);
    // Index 0 is 1 s and index 13 is 14 s. The form stores the index, so the entries must stay in
    // this order.
    for (int s = 1; s <= 14; ++s)
        m_checkRadio->addItem(QString::asprintf("%i s", s));
    // The user may type an interval; only one of the list's is taken, anything else shows the chosen one again.
    m_checkRadio->setEditable(true);
    // Without this, Enter would add the typed text as a new entry, with an index the form knows
    // nothing of.
    m_checkRadio->setInsertPolicy(QComboBox::NoInsert);
    connect(m_checkRadio->lineEdit(), &QLineEdit::editingFinished, this,
            [this]
            {
                // The match is on the whole text and on case: "5 s" selects index 4, while "5"
                // alone is not found and the edit goes back to the current entry.
                const int typed = m_checkRadio->findText(m_checkRadio->currentText());
                if (typed >= 0)
                    m_checkRadio->setCurrentIndex(typed);
                else
                    m_checkRadio->setEditText(m_checkRadio->itemText(m_checkRadio->currentIndex()));
            });
    m_inactivity = new TypedSpin(page, 10, 7200, 0, 9999, 4);
    m_inactivityOff = new QCheckBox("Disabled", page);
    m_bootMode = new QComboBox(page);
    form->addRow("Check Radio Interval:", m_checkRadio);
    form->addRow("User Inactivity Timeout:", row(page, {m_inactivity, new QLabel("sec", page), m_inactivityOff}));
    form->addRow("Boot Mode:", m_bootMode);
    m_resetBattery = new QPushButton("Reset Battery Counter", page);
    m_resetBattery->setAutoDefault(false);
    m_batteryNote = new QLabel("Reset battery counter when fully charged.\n\nThe Node will estimate battery life "
                               "remaining based on usage. To accurately estimate remaining life, the battery counter "
                               "must be reset when the battery is fully charged.",
                               page);
    m_batteryNote->setWordWrap(true);
    form->addRow(m_resetBattery);
    form->addRow(m_batteryNote);
    // Acts at the click and doesn't wait for Apply or OK. Anything but Yes, closing the message
    // included, leaves the counter alone.
    connect(m_resetBattery, &QPushButton::clicked, this,
            [this]
            {
                const char* title = "Reset Battery Counter";
                if (halvane::Prompt(this, "Are you sure you wish to reset the battery counter on the node?\nThis cannot be undone.\n",
                                    title, halvane::PromptButtons::YesNo, halvane::PromptIcon::Question) !=
                    halvane::PromptAnswer::Yes)
                    return;
                if (m_logic.ResetBatteryCounter())
                    halvane::Prompt(this, "Successfully reset the battery counter.", title, halvane::PromptButtons::Ok,
                                    halvane::PromptIcon::Information);
                else
                    halvane::Prompt(this, "Failed to reset the battery counter!", title, halvane::PromptButtons::Ok,
                                    halvane::PromptIcon::Error);
            });
    connect(m_checkRadio, &QComboBox::currentIndexChanged, this,
            [this](int index)
            {
                if (!m_filling && index >= 0)
                    m_logic.SetCheckRadioIndex(index);
            });
    // The number goes along even when the timeout is disabled, so the form receives both parts
    // each time. The greying of the number runs during fills too.
    auto inactivity = [this]
    {
        m_inactivity->setEnabled(!m_inactivityOff->isChecked());
        if (!m_filling)
            m_logic.SetInactivity(m_inactivity->value(), m_inactivityOff->isChecked());
    };
    m_inactivity->OnValue(this, [inactivity](int) { inactivity(); });
    connect(m_inactivityOff, &QCheckBox::toggled, this, inactivity);
    connect(m_bootMode, &QComboBox::currentIndexChanged, this,
            [this](int index)
            {
                if (!m_filling && index >= 0)
                    m_logic.SetBootMode(index);
            });
    return page;
}

QWidget* CConfigContainer::rfPage()
{
    auto* page = new QWidget;
    auto* form = new QFormLayout(page);
    m_txPower = new QComboBox(page);
    // Its texts arrive with the load, after the window first shows.
    m_txPower->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_range = new QLabel("Unknown", page);
    form->addRow("Transmit Power Level:", m_txPower);
    form->addRow("Estimated Range:", m_range);
    // The range estimate follows the power but stays out of view on this tab.
    form->setRowVisible(m_range, false);
    connect(m_txPower, &QComboBox::currentIndexChanged, this,
            [this](int index)
            {
                if (m_filling || index < 0)
                    return;
                m_logic.SetTxPower(index);
                // Only the estimate depends on the power, so it is refreshed alone. The label is
                // kept up to date though its row is hidden.
                m_range->setText(q(m_logic.RangeText()));
            });
    return page;
}

QWidget* CConfigContainer::infoPage()
{
    auto* page = new QWidget;
    auto* form = new QFormLayout(page);
    m_label = new QLineEdit(page);
    m_label->setObjectName("11141");
    m_label->setMaxLength(25);
    form->addRow("Label:", m_label);
    // Paired by position with the values listed in showForm; m_infoValues must not have more
    // entries than either list.
    const char* names[] = {"Model:", "Microcontroller:", "Radio:", "Address:", "Serial Number:", "Control Channel:",
                           "Memory Size:"};
    for (std::size_t i = 0; i < m_infoValues.size(); ++i)
    {
        m_infoValues[i] = new QLabel(page);
        form->addRow(names[i], m_infoValues[i]);
    }
    auto* save = new QPushButton("Save Node State", page);
    auto* load = new QPushButton("Load Node State", page);
    save->setAutoDefault(false);
    load->setAutoDefault(false);
    form->addRow(row(page, {save, load}));
    connect(m_label, &QLineEdit::textEdited, this,
            [this](const QString& text)
            {
                if (!m_filling)
                    m_logic.SetLabel(text.toStdString());
            });
    connect(save, &QPushButton::clicked, this, [this] { pellum::SaveNodeStateFromNode(m_node, this); });
    connect(load, &QPushButton::clicked, this,
            [this]
            {
                // Any result but 0, whatever the reason, leaves the dialog open as it was.
                if (pellum::RestoreNodeStateFromFile(m_node, this, pellum::NodeStateFrontEnd::InformationTab) != 0)
                    return;
                // The form still holds what was loaded before the restore, so the dialog closes
                // without saving it and unsaved edits are dropped. m_reopen records that the
                // closing came from a restore, which the dialog result can't tell, as reject() may
                // return either value.
                m_reopen = true;
                reject();
            });
    return page;
}

// Builds the rainflow tab from short tables of lines, each naming either a word or a float of the
// form. The group lambda makes the matching field, stores it in the slot showForm fills, and
// connects it.
QWidget* CConfigContainer::rainflowPage()
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    static constexpr int kWordIds[6] = {11500, 11502, 11504, 11506, 11508, 11510};
    // The upper limit of each word, by the index the form uses; the lower limit is 0 for all.
    static constexpr int kWordHigh[6] = {360, 360, 360, 3000, 65535, 65535};
    // The floats in the order the form keeps them (loga, m, loga 1, m 1), with their edits' ids.
    static constexpr int kFloatIds[4] = {11512, 11514, 11513, 11515};
    struct Line
    {
        const char* label;
        int word;  // index of the rainflow word, -1 for a float
        int value; // index of the float
        const char* unit;
    };
    auto group = [&](const char* title, std::initializer_list<Line> lines)
    {
        auto* box = new QGroupBox(title, page);
        auto* grid = new QGridLayout(box);
        int r = 0;
        for (const Line& line : lines)
        {
            grid->addWidget(new QLabel(line.label, box), r, 0);
            QWidget* field = nullptr;
            if (line.word >= 0)
            {
                // A typed word is corrected only when the edit is left, as the node would read it.
                auto* spin = new TypedSpin(box, 0, kWordHigh[line.word], -32768, 65535);
                spin->setObjectName(QString::number(kWordIds[line.word]));
                m_rainflowWords[static_cast<std::size_t>(line.word)] = spin;
                field = spin;
                const int i = line.word;
                connect(spin, &QSpinBox::valueChanged, this,
                        [this, i](int value)
                        {
                            // The spin lets through -32768 to 65535, and the mask folds a negative
                            // number into the unsigned word with the same bits: -1 is stored as
                            // 65535 and -32768 as 32768.
                            if (!m_filling)
                                m_logic.SetRainflowWord(i, value & 0xFFFF);
                        });
                // On leaving, the word is fitted to its range. Setting the fitted number fires
                // valueChanged, which stores it, so the form and the field agree again; the
                // comparison avoids a needless second write.
                connect(spin, &QSpinBox::editingFinished, this,
                        [spin, i]
                        {
                            const int fitted = NodeConfiguration::FitRainflowWord(i, spin->value());
                            if (fitted != spin->value())
                                spin->setValue(fitted);
                        });
            }
            else
            {
                auto* edit = new CEditNumericFloat(box);
                edit->setObjectName(QString::number(kFloatIds[line.value]));
                m_rainflowFloats[static_cast<std::size_t>(line.value)] = edit;
                field = edit;
                const int i = line.value;
                connect(edit, &QLineEdit::textEdited, this,
                        [this, edit, i]
                        {
                            // Stored at each keystroke, so a save started while the cursor is
                            // still in the field includes the text typed so far.
                            if (!m_filling)
                                m_logic.SetRainflowFloat(i, static_cast<float>(edit->GetValue()));
                        });
                // Left, the edit shows the number it read.
                connect(edit, &QLineEdit::editingFinished, this,
                        [this, edit]
                        {
                            // The text is only reformatted here, not changed by the user, so the
                            // fill flag is held around it and then put back as it was.
                            const bool filling = m_filling;
                            m_filling = true;
                            edit->ShowFloat(static_cast<float>(edit->GetValue()));
                            m_filling = filling;
                        });
            }
            grid->addWidget(field, r, 1);
            if (line.unit[0] != '\0')
                grid->addWidget(new QLabel(QString::fromUtf8(line.unit), box), r, 2);
            ++r;
        }
        grid->setColumnStretch(3, 1);
        layout->addWidget(box);
    };
    group("Damage Angles", {{"Angle 1:", 0, 0, "°"}, {"Angle 2:", 1, 0, "°"}, {"Angle 3:", 2, 0, "°"}});
    group("Histogram Parameters", {{"Bin Size:", 3, 0, "tessivo"},
                                   {"Bin Lower Bound:", 4, 0, "tessivo"},
                                   {"Peak/Valley Threshold:", 5, 0, "tessivo"}});
    // The lines are shown in another order than the form keeps them: "loga 1" is float 2 and "m"
    // is float 1. The second number of each line carries that mapping, and -1 marks the line as a
    // float.
    group("S/N Curve Parameters", {{"loga:", -1, 0, ""}, {"loga 1:", -1, 2, ""}, {"m:", -1, 1, ""}, {"m 1:", -1, 3, ""}});
    m_clearHistogram = new QPushButton("Clear Histogram", page);
    m_clearHistogram->setObjectName("11516");
    m_clearHistogram->setAutoDefault(false);
    layout->addWidget(m_clearHistogram, 0, Qt::AlignLeft);
    layout->addStretch();
    connect(m_clearHistogram, &QPushButton::clicked, this, [this] { resetBins(); });
    return page;
}

// Erases data on the node at once, independent of Apply and OK, so it proceeds only on an explicit
// Yes. The outcome is reported either way.
void CConfigContainer::resetBins()
{
    if (halvane::Prompt(this,
                        "Warning: This will reset all bin and logging data on the node.\n\nAre you sure you wish to "
                        "continue?",
                        "Reset All Bins", halvane::PromptButtons::YesNo,
                        halvane::PromptIcon::Question) != halvane::PromptAnswer::Yes)
        return;
    if (m_logic.ResetRainflowBins())
        halvane::Prompt(this, "Successfully reset all bin and logging data.", "Reset Bins Success",
                        halvane::PromptButtons::Ok, halvane::PromptIcon::Information);
    else
        halvane::Prompt(this, "Failed to reset bin and logging data!", "Reset Bins Failed", halvane::PromptButtons::Ok,
                        halvane::PromptIcon::Error);
}

int CConfigContainer::OnApply()
{
    // Set before the save and whatever its result, so that a later Cancel reports Accepted even
    // after a failed Apply.
    m_applied = true;
    const int result = m_logic.Save(this);
    // The refill follows a failed save too, so the widgets show the form as the save left it.
    showForm();
    return result;
}

// The OK button. It saves the whole form as Apply does and closes only when the save returns 0.
void CConfigContainer::accept()
{
    // A save that failed keeps the dialog and every change: closing would lose what the user set.
    if (m_logic.Save(this) != 0)
    {
        showForm();
        return;
    }
    QDialog::accept();
}

// Cancel discards the edits since the last Apply but can't take back what an Apply has sent. Once
// one was made, the dialog therefore ends with Accepted, and the caller doesn't take the node for
// untouched.
void CConfigContainer::reject()
{
    if (m_applied)
        QDialog::done(QDialog::Accepted);
    else
        QDialog::reject();
}

// Installed on each page. A key press that the focused field doesn't use travels up to its page,
// and consuming it here keeps it from reaching keyPressEvent below. Other keys, F1 among them,
// pass on.
bool CConfigContainer::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress)
    {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Escape || key == Qt::Key_Return || key == Qt::Key_Enter)
            return true;
    }
    return QDialog::eventFilter(watched, event);
}

// Receives the keys the pages let through and those pressed while the focus is on the tabs or the
// buttons. Esc ends the dialog directly with Rejected instead of going through reject(), and Enter
// moves the focus on instead of pressing a button.
void CConfigContainer::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape)
    {
        QDialog::done(QDialog::Rejected);
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
    {
        focusNextChild();
        return;
    }
    // F1 on the synchronized sampling tab asks for its advanced options.
    QCheckBox* advanced = m_advanced[0];
    // The box's parent is the synchronized sampling page, so the comparison tells whether that tab
    // is in front. isHidden asks about the box itself: showAdvanced hides it on nodes that don't
    // offer the options.
    if (event->key() == Qt::Key_F1 && m_tabs->currentWidget() == advanced->parentWidget() &&
        !advanced->isHidden() && advanced->isEnabled())
    {
        // Goes through the box's toggled handler, just like a click. That locks the box, so a
        // second F1 falls through to the dialog's own handling.
        advanced->setChecked(true);
        return;
    }
    QDialog::keyPressEvent(event);
}
