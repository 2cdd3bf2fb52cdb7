/*
 * The dialog sets up one sampling configuration for a group of nodes and writes it to them. Its
 * widgets keep no settings of their own: a handler passes the user's change to m_logic and then
 * calls refresh(), which fills the widgets again from m_logic, including values it has adjusted.
 * While refresh() runs, m_filling keeps the signals caused by the filling from being taken for
 * user input. Applying goes through m_logic too, and refreshStatus() then shows the outcome for
 * each node. The dialog's result tells the caller whether a configuration was applied.
 */
#include "config/groupsync/CMultiSyncConfig.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleValidator>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "config/StepSpin.h"
#include "model/CNode.h"

using namespace pellum::config;

namespace
{
// Object names of the channel boxes by channel index. The first is out of sequence with the other
// seven, so they cannot be computed from the index.
constexpr int kChannelIds[8] = {11403, 11376, 11377, 11378, 11379, 11380, 11381, 11382};

// Returns the widget with its own type, so that a label can be created, named and added to a
// layout in one expression.
template <class W> W* named(W* widget, int id)
{
    widget->setObjectName(QString::number(id));
    return widget;
}

// Without spacing between them, the spin box looks like the arrows of the edit; the value itself
// is typed and shown in the edit.
QHBoxLayout* secondsRow(QLineEdit* edit, QSpinBox* spin, QLabel* unit)
{
    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    row->addWidget(edit);
    row->addWidget(spin);
    row->addSpacing(4);
    row->addWidget(unit);
    return row;
}

QLineEdit* secondsEdit(QWidget* parent, int id)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::number(id));
    auto* validator = new QDoubleValidator(0, 1e9, 6, edit);
    validator->setLocale(QLocale::c());
    edit->setValidator(validator);
    return edit;
}
} // namespace

// The list is read here as well as by m_logic, so it must not be null. The signals are connected
// after the widgets have their starting state, and the refresh() at the end does the first filling
// from m_logic.
CMultiSyncConfig::CMultiSyncConfig(std::vector<CNode*>* nodes, QWidget* parent) : QDialog(parent), m_logic(nodes)
{
    setWindowTitle("Synchronized Configuration");
    auto* top = new QHBoxLayout(this);
    auto* left = new QVBoxLayout;
    left->addWidget(new QLabel("Setup configuration for the following nodes:", this));
    m_nodeList = new QTreeWidget(this);
    m_nodeList->setObjectName("11404");
    m_nodeList->setHeaderLabels({"Nodes", "Status"});
    m_nodeList->setRootIsDecorated(false);
    m_nodeList->header()->resizeSection(0, 80);
    m_nodeList->header()->resizeSection(1, 133);
    for (CNode* n : *nodes)
    {
        auto* item = new QTreeWidgetItem(m_nodeList, {QString("Node %1").arg(n->GetAddress()), "Ready to Write"});
        // refreshStatus() finds the node of a row by this address and not by the row's position.
        item->setData(0, Qt::UserRole, n->GetAddress());
    }
    left->addWidget(m_nodeList);
    top->addLayout(left);

    auto* settings = new QGroupBox("Sampling Settings", this);
    auto* form = new QFormLayout(settings);
    m_rate = new QComboBox(settings);
    m_rate->setObjectName("11305");
    form->addRow("Sample Rate:", m_rate);
    m_burst = new QCheckBox("Burst Sampling", settings);
    m_burst->setObjectName("11476");
    form->addRow(m_burst);
    auto* channelBox = new QWidget(settings);
    auto* channelGrid = new QGridLayout(channelBox);
    for (int i = 0; i < 8; ++i)
    {
        m_channels[static_cast<std::size_t>(i)] = new QCheckBox(QString("Channel %1").arg(i + 1), channelBox);
        m_channels[static_cast<std::size_t>(i)]->setObjectName(QString::number(kChannelIds[i]));
        channelGrid->addWidget(m_channels[static_cast<std::size_t>(i)], i / 4, i % 4);
    }
    // In groups of class 2 and 3 the last two boxes stand for the cold junction temperature and
    // the humidity. Only their labels change; they are still passed on as channels 6 and 7.
    if (m_logic.GroupClass() == 2 || m_logic.GroupClass() == 3)
    {
        m_channels[6]->setText("CJC Temp");
        m_channels[7]->setText("% RH");
    }
    form->addRow(channelBox);
    form->addRow(new QLabel("Channels are node specific. If a node does not support a channel that is enabled, it "
                            "will not be enabled on the node.",
                            settings));
    // The continuous and the burst settings sit in a container widget each, so that refresh() can
    // swap them by showing one and hiding the other.
    m_continuousRows = new QWidget(settings);
    auto* continuousForm = new QFormLayout(m_continuousRows);
    m_unlimited = new QCheckBox("Unlimited Sample Duration", m_continuousRows);
    m_unlimited->setObjectName("11310");
    m_duration = secondsEdit(m_continuousRows, 11306);
    m_durationSpin = new StepSpin(m_continuousRows, 100, 1000000, 100);
    m_durationSpin->setObjectName("11307");
    m_durationSpin->setAccelerated(true);
    auto* durationLabel = new QLabel("Time Duration:", m_continuousRows);
    durationLabel->setObjectName("11117");
    auto* durationSec = new QLabel("sec", m_continuousRows);
    durationSec->setObjectName("11119");
    // Kept together so that refresh() can disable the whole row, label and unit included, while
    // the duration is unlimited.
    m_durationControls = {durationLabel, m_duration, m_durationSpin, durationSec};
    continuousForm->addRow(m_unlimited);
    continuousForm->addRow(durationLabel, secondsRow(m_duration, m_durationSpin, durationSec));
    form->addRow(m_continuousRows);
    m_burstRows = new QWidget(settings);
    auto* burstForm = new QFormLayout(m_burstRows);
    m_burstDuration = secondsEdit(m_burstRows, 11384);
    m_burstDurationSpin = new StepSpin(m_burstRows, 100, 130000, 100);
    m_burstDurationSpin->setObjectName("11385");
    auto* burstSec = new QLabel("sec", m_burstRows);
    burstSec->setObjectName("11387");
    // The arrows keep to the range of the chosen unit; a typed value, every digit of it, is brought into it when
    // the field is left.
    m_timeBetween = new pellum::config::TypedSpin(m_burstRows, 0, 65535, 0, 9999999, 7);
    m_timeBetween->setObjectName("11400");
    // Without keyboard tracking a half-typed number is not reported. Otherwise the refresh() that
    // follows a change would rewrite the field after the first digit.
    m_timeBetween->setKeyboardTracking(false);
    m_timeBetweenUnit = new QComboBox(m_burstRows);
    m_timeBetweenUnit->setObjectName("11408");
    // The position in this list is the unit passed to SetTimeBetween and read back from
    // TimeBetweenUnit, so the order must stay sec, min, hours.
    m_timeBetweenUnit->addItems({"sec", "min", "hours"});
    auto* between = new QHBoxLayout;
    between->addWidget(m_timeBetween);
    between->addWidget(m_timeBetweenUnit);
    burstForm->addRow(named(new QLabel("Duration Per Burst:", m_burstRows), 11386),
                      secondsRow(m_burstDuration, m_burstDurationSpin, burstSec));
    burstForm->addRow(named(new QLabel("Time Between Bursts:", m_burstRows), 11398), between);
    form->addRow(m_burstRows);
    m_advanced = new QCheckBox("Show Advanced Options", settings);
    m_advanced->setObjectName("11425");
    m_advanced->setEnabled(m_logic.AllAdvanced());
    form->addRow(m_advanced);
    m_action = new QComboBox(settings);
    m_action->setObjectName("11427");
    for (const std::string& text : m_logic.ActionTexts())
        m_action->addItem(QString::fromStdString(text));
    // This only preselects the second entry in the box; m_logic hears of an action when the user
    // picks one.
    m_action->setCurrentIndex(1);
    m_packetFormat = new QComboBox(settings);
    m_packetFormat->setObjectName("11429");
    m_packetFormat->addItems({"Standard bits mode", "Floating point mode"});
    auto* actionLabel = new QLabel("Action:", settings);
    auto* formatLabel = new QLabel("Packet Format:", settings);
    form->addRow(actionLabel, m_action);
    form->addRow(formatLabel, m_packetFormat);
    // Hidden until refresh() finds that the advanced options are shown.
    for (QWidget* w : {static_cast<QWidget*>(actionLabel), static_cast<QWidget*>(m_action),
                       static_cast<QWidget*>(formatLabel), static_cast<QWidget*>(m_packetFormat)})
        w->hide();
    m_bandwidth = new QLabel(settings);
    m_bandwidth->setObjectName("11391");
    m_combined = new QLabel(settings);
    m_combined->setObjectName("11406");
    form->addRow("Percent of Total Bandwidth:", m_bandwidth);
    form->addRow("Combined Node Percent of Bandwidth:", m_combined);
    auto* right = new QVBoxLayout;
    right->addWidget(settings);
    auto* buttons = new QHBoxLayout;
    m_apply = new QPushButton("Apply Configuration", this);
    m_apply->setObjectName("11399");
    m_close = new QPushButton("Close", this);
    m_close->setObjectName("2");
    for (QPushButton* b : {m_apply, m_close})
    {
        // Push buttons in a dialog are auto-default, so Enter in one of the edits could otherwise
        // press Apply Configuration.
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    right->addLayout(buttons);
    top->addLayout(right);

    m_burst->setEnabled(m_logic.BurstAllowed());
    // The box is set before its handler is connected, so m_logic is not told, and refresh() does
    // not set the box either. The two agree only as long as m_logic starts out unlimited as well.
    m_unlimited->setChecked(true);
    connect(m_apply, &QPushButton::clicked, this, [this] { OnBnClickedApplyConfiguration(); });
    connect(m_close, &QPushButton::clicked, this, [this] { OnBnClickedClose(); });
    // activated is sent for the user's choice only and not for setCurrentIndex, so the handlers of
    // the combo boxes get by without testing m_filling.
    connect(m_rate, &QComboBox::activated, this,
            [this](int index)
            {
                m_logic.SetRateIndex(index);
                refresh();
            });
    connect(m_burst, &QCheckBox::toggled, this,
            [this](bool on)
            {
                // toggled is also sent when refresh() calls setChecked. Without this test the
                // filling would change m_logic and start another refresh() inside the running one.
                if (m_filling)
                    return;
                m_logic.SetBurst(on);
                refresh();
            });
    for (int i = 0; i < 8; ++i)
        connect(m_channels[static_cast<std::size_t>(i)], &QCheckBox::toggled, this,
                [this, i](bool on)
                {
                    if (m_filling)
                        return;
                    m_logic.SetChannel(i, on);
                    refresh();
                });
    // No test of m_filling is needed here, because refresh() leaves this box alone.
    connect(m_unlimited, &QCheckBox::toggled, this,
            [this](bool on)
            {
                m_logic.SetUnlimited(on);
                refresh();
            });
    // Both duration edits share the one duration in m_logic. The refresh() afterwards rewrites the
    // two of them with the value m_logic ended up with.
    auto durationTyped = [this](QLineEdit* edit)
    {
        m_logic.SetDuration(edit->text().toDouble());
        refresh();
    };
    // The shared lambdas are local to the constructor, so they are captured by copy; a reference
    // would dangle once the signal arrives.
    connect(m_duration, &QLineEdit::editingFinished, this, [=, this] { durationTyped(m_duration); });
    connect(m_burstDuration, &QLineEdit::editingFinished, this, [=, this] { durationTyped(m_burstDuration); });
    // An arrow takes what the edit shows, then 100 sweeps more or fewer.
    auto durationStepped = [this](QLineEdit* edit, int direction)
    {
        // The text is taken over first, so that a number typed but not yet confirmed is the
        // starting point of the step. The step is made in sweeps and not in seconds, so the change
        // in seconds comes from m_logic.
        m_logic.SetDuration(edit->text().toDouble());
        m_logic.SetSweeps(m_logic.Sweeps() + direction * kSweepStep);
        refresh();
    };
    m_durationSpin->onStep = [=, this](int direction) { durationStepped(m_duration, direction); };
    m_burstDurationSpin->onStep = [=, this](int direction) { durationStepped(m_burstDuration, direction); };
    auto betweenChanged = [this]
    {
        // refresh() sets the bounds and the value of the spin box, and either may report a change.
        if (m_filling)
            return;
        // Value and unit go in together, since the number has no meaning without its unit. A
        // change of either one is handled here.
        m_logic.SetTimeBetween(m_timeBetween->value(), m_timeBetweenUnit->currentIndex());
        refresh();
    };
    m_timeBetween->OnValue(this, [betweenChanged](int) { betweenChanged(); });
    connect(m_timeBetweenUnit, &QComboBox::activated, this, betweenChanged);
    m_actionControls = {actionLabel, m_action};
    m_formatControls = {formatLabel, m_packetFormat};
    // A one-way switch: the first click ticks the box for good and disables it. The handler hangs
    // on clicked, which setChecked does not send, so ticking the box here does not call it again.
    connect(m_advanced, &QCheckBox::clicked, this,
            [this]
            {
                m_advanced->setChecked(true);
                m_advanced->setEnabled(false);
                m_logic.ShowAdvanced();
                refresh();
            });
    connect(m_action, &QComboBox::activated, this,
            [this](int index)
            {
                m_logic.SetAction(index);
                refresh();
            });
    connect(m_packetFormat, &QComboBox::activated, this,
            [this](int index)
            {
                m_logic.SetPacketFormat(index);
                refresh();
            });
    refresh();
}

// Can be called after any change, since it takes nothing from the widgets. Whatever is set here
// has to stay between the two assignments of m_filling, or the handlers would take it for the
// user's doing.
void CMultiSyncConfig::refresh()
{
    m_filling = true;
    // The list is rebuilt each time because the rates on offer come from the current state of
    // m_logic. Clearing it loses the selection, which is then restored from RateIndex().
    m_rate->clear();
    for (const SRateOption& r : m_logic.Rates())
        m_rate->addItem(QString::fromStdString(r.text), r.code);
    m_rate->setCurrentIndex(m_logic.RateIndex());
    m_burst->setChecked(!m_logic.Continuous());
    for (int i = 0; i < 8; ++i)
        m_channels[static_cast<std::size_t>(i)]->setChecked(m_logic.ChannelOn(i));
    // Temperature groups measure humidity at 2 Hz and slower only.
    m_channels[7]->setEnabled(!m_logic.Continuous() || (m_logic.GroupClass() != 2 && m_logic.GroupClass() != 3) ||
                              m_logic.Rates().empty() ||
                              m_logic.Rates()[static_cast<std::size_t>(m_logic.RateIndex())].code >= 112);
    m_continuousRows->setVisible(m_logic.Continuous());
    m_burstRows->setVisible(!m_logic.Continuous());
    // There is no branch that hides the action again, which fits the advanced box being impossible
    // to untick.
    if (m_logic.AdvancedShown() && m_logic.AllAdvanced())
    {
        const int group = m_logic.GroupClass();
        // The packet format is not offered to groups of class 2 and 3, nor to class 1 during burst
        // sampling. Unlike the action it can disappear again, for instance when a class 1 group is
        // switched to burst.
        const bool format = group != 2 && group != 3 && !(group == 1 && !m_logic.Continuous());
        for (QWidget* w : m_actionControls)
            w->show();
        for (QWidget* w : m_formatControls)
            w->setVisible(format);
    }
    const QString seconds = QString::number(m_logic.Duration(), 'g', 8);
    m_duration->setText(seconds);
    m_burstDuration->setText(seconds);
    for (QWidget* w : m_durationControls)
        w->setEnabled(!m_logic.Unlimited());
    // The bounds come before the value, so that the value is set under the range of the current
    // unit and not under that of the unit chosen before.
    const TimeBetweenBounds between = m_logic.TimeBetweenRange();
    m_timeBetween->SetBounds(between.minimum, between.maximum);
    m_timeBetween->setValue(m_logic.TimeBetweenValue());
    m_timeBetweenUnit->setCurrentIndex(m_logic.TimeBetweenUnit());
    m_bandwidth->setText(QString::asprintf("%.2f %%", m_logic.BandwidthPercent()));
    m_combined->setText(QString::asprintf("%.2f %%", m_logic.CombinedPercent()));
    // From here on a signal counts as the user's input again.
    m_filling = false;
}

// Kept apart from refresh() because the statuses change only through an apply run, not through the
// settings. Both columns are coloured again on each call, so a row that failed earlier loses its
// red once its status is no longer GROUP_FAILED.
void CMultiSyncConfig::refreshStatus()
{
    for (int i = 0; i < m_nodeList->topLevelItemCount(); ++i)
    {
        QTreeWidgetItem* item = m_nodeList->topLevelItem(i);
        const int status = m_logic.Status(static_cast<std::uint16_t>(item->data(0, Qt::UserRole).toInt()));
        item->setText(1, QString::fromStdString(GroupStatusText(status)));
        // Failed rows in red, the others in the list's own colour.
        item->setForeground(1, status == GROUP_FAILED ? QBrush(QColor(255, 0, 0)) : QBrush());
        item->setForeground(0, status == GROUP_FAILED ? QBrush(QColor(255, 0, 0)) : QBrush());
    }
}

void CMultiSyncConfig::OnBnClickedApplyConfiguration()
{
    // The rows of the last run go back to "Ready to Write" while this one writes.
    m_logic.ResetStatuses();
    refreshStatus();
    // The dialog passes itself along, and the second refreshStatus() shows the outcome once the
    // call has returned.
    m_logic.Apply(this);
    refreshStatus();
}

// Accepted means that m_logic reports an applied configuration, not that the user confirmed
// something. Settings changed but not applied are dropped without a question.
void CMultiSyncConfig::OnBnClickedClose()
{
    done(m_logic.Applied() ? QDialog::Accepted : QDialog::Rejected);
}

// Qt calls this for Escape and for the window's close button. Going through the Close handler
// keeps the result the same for each way out; the base version would report Rejected even after a
// configuration was applied.
void CMultiSyncConfig::reject()
{
    OnBnClickedClose();
}

// Runs the dialog modally and returns 1 when a configuration was applied, 2 when it was closed
// without that.
int RunGroupConfiguration(std::vector<CNode*>* nodes, QWidget* parent)
{
    CMultiSyncConfig dialog(nodes, parent);
    return dialog.exec() == QDialog::Accepted ? 1 : 2;
}
