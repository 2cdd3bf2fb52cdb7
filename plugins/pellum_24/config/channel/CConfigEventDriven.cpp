/*
 * Edits the event-driven sampling settings held in an EEPROM image: eight triggers and the
 * durations before and after an event. The constructor fills the controls from the image and sets
 * m_initialised last; from then on the handlers put each change into the image at once, so Cancel
 * closes the dialog without taking anything back. Thresholds are stored in bits but shown in the
 * unit of the chosen channel's calibration, with storeTriggerValue and showTriggerValue converting
 * between the two. updateTotal disables OK while the two durations together exceed MaxDuration.
 */
#include "config/channel/CConfigEventDriven.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <cmath>

#include "NodeEEprom.h"
#include "config/TypedSpin.h"
#include "config/channel/ChannelConversions.h"
#include "model/CNode.h"
#include "tables/ModelFamilies.h"
#include "tables/OptionTables.h"
#include "tables/UnitTables.h"
#include "ui/CEditNumericFloat.h"

using namespace pellum::config;

namespace
{
constexpr int kCheckIds[8] = {11476, 11477, 11478, 11479, 11480, 11481, 11482, 11483};
constexpr int kSourceIds[8] = {11527, 11528, 11531, 11534, 11537, 11540, 11543, 11546};
constexpr int kOperationIds[8] = {11103, 11104, 11105, 11106, 11107, 11108, 11109, 11110};
constexpr int kValueIds[8] = {11525, 11529, 11532, 11535, 11538, 11541, 11544, 11547};
constexpr int kUnitIds[8] = {11551, 11552, 11553, 11554, 11555, 11556, 11557, 11558};
constexpr std::uint16_t kMask = 330;
constexpr std::uint16_t kPre = 332;
constexpr std::uint16_t kPost = 334;

std::uint16_t at(int trigger, int field)
{
    // Each trigger takes 8 bytes, of which three words are used here: field 0 is the channel, 1
    // the operation, 2 the threshold. The third trigger's threshold is at 336 + 16 + 4 = 356.
    return static_cast<std::uint16_t>(336 + 8 * trigger + 2 * field);
}
} // namespace

CConfigEventDriven::CConfigEventDriven(CNode* node, EE_EventDriven* image, const SEventTimingInfo& timing,
                                       QWidget* parent)
    : QDialog(parent), m_node(node), m_image(image), m_timing(timing)
{
    setWindowTitle("Configure Event Driven Sampling");
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel("Trigger Source", this), 0, 1);
    grid->addWidget(new QLabel("Trigger Operation", this), 0, 2);
    grid->addWidget(new QLabel("Trigger Value", this), 0, 3);
    std::uint16_t mask = 0;
    image->GetValue(kMask, &mask);
    for (int i = 0; i < 8; ++i)
    {
        TriggerControls& t = m_triggers[static_cast<std::size_t>(i)];
        t.enable = new QCheckBox(QString("Trigger %1").arg(i + 1), this);
        t.enable->setObjectName(QString::number(kCheckIds[i]));
        t.source = new QComboBox(this);
        t.source->setObjectName(QString::number(kSourceIds[i]));
        // Channels the model lacks are left out, so an index in this list is not a channel number;
        // the number travels as the item's data.
        for (const SWordChoice& c : CHANNEL_OPTIONS)
            if (ModelHasChannel(node->m_modelType, c.value))
                t.source->addItem(QString::fromStdString(c.text), c.value);
        t.operation = new QComboBox(this);
        t.operation->setObjectName(QString::number(kOperationIds[i]));
        t.operation->addItem("greater than (>)", 1);
        t.operation->addItem("less than (<)", 2);
        t.value = new CEditNumericFloat(this);
        t.value->setObjectName(QString::number(kValueIds[i]));
        t.unit = new QLabel("bits", this);
        t.unit->setObjectName(QString::number(kUnitIds[i]));
        grid->addWidget(t.enable, i + 1, 0);
        grid->addWidget(t.source, i + 1, 1);
        grid->addWidget(t.operation, i + 1, 2);
        grid->addWidget(t.value, i + 1, 3);
        grid->addWidget(t.unit, i + 1, 4);
        // Bit 0 is trigger 1, so a mask of 5 turns on triggers 1 and 3.
        const bool on = (mask >> i & 1) != 0;
        t.enable->setChecked(on);
        for (QWidget* w : {static_cast<QWidget*>(t.source), static_cast<QWidget*>(t.operation),
                           static_cast<QWidget*>(t.value), static_cast<QWidget*>(t.unit)})
            w->setEnabled(on);
        std::uint16_t channel = 0, direction = 0, threshold = 0;
        image->GetValue(at(i, 0), &channel);
        image->GetValue(at(i, 1), &direction);
        image->GetValue(at(i, 2), &threshold);
        // A channel or operation the list lacks gives -1 and an empty box; the image keeps its
        // word until the user picks another.
        t.source->setCurrentIndex(t.source->findData(channel));
        t.operation->setCurrentIndex(t.operation->findData(direction));
        // Comes after the source is selected, since the conversion finds the calibration through
        // that box. Showing neither clamps nor stores, so opening the dialog leaves the threshold
        // word alone.
        showTriggerValue(i, threshold);
        // clicked and activated come from the user alone, unlike toggled and currentIndexChanged,
        // so setting these controls from code does not write to the image.
        connect(t.enable, &QCheckBox::clicked, this, [this, i] { OnBnClickedTrigger(i); });
        connect(t.source, &QComboBox::activated, this, [this, i] { OnCbnSelchangeSource(i); });
        connect(t.operation, &QComboBox::activated, this, [this, i] { OnCbnSelchangeOperation(i); });
        connect(t.value, &QLineEdit::editingFinished, this, [this, i] { OnEnKillfocusTriggerValue(i); });
    }
    layout->addLayout(grid);
    auto* durations = new QGridLayout;
    // The edits take any four digits, which leaving one brings within 0..3600; the arrows stay within it.
    m_pre = new TypedSpin(this, 0, 3600, 0, 9999, 4);
    m_pre->setObjectName("11520");
    m_post = new TypedSpin(this, 0, 3600, 0, 9999, 4);
    m_post->setObjectName("11523");
    std::uint16_t pre = 0, post = 0;
    image->GetValue(kPre, &pre);
    image->GetValue(kPost, &post);
    // Set before valueChanged is connected, so opening writes nothing back. The spin holds at most
    // 9999, so a larger word in the image shows as 9999.
    m_pre->setValue(pre);
    m_post->setValue(post);
    durations->addWidget(new QLabel("Pre-event duration:", this), 0, 0);
    durations->addWidget(m_pre, 0, 1);
    durations->addWidget(new QLabel("seconds", this), 0, 2);
    durations->addWidget(new QLabel("Post-event duration:", this), 1, 0);
    durations->addWidget(m_post, 1, 1);
    durations->addWidget(new QLabel("seconds", this), 1, 2);
    durations->addWidget(new QLabel("Total Duration:", this), 2, 0);
    m_total = new QLabel("? seconds", this);
    m_total->setObjectName("11559");
    durations->addWidget(m_total, 2, 1, 1, 2);
    layout->addLayout(durations);
    m_error = new QLabel("Error: Total event duration is greater than the maximum allowed.", this);
    m_error->setObjectName("11560");
    QPalette red = m_error->palette();
    red.setColor(QPalette::WindowText, QColor(255, 0, 0));
    m_error->setPalette(red);
    m_error->hide();
    layout->addWidget(m_error);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    m_ok = new QPushButton("OK", this);
    auto* cancel = new QPushButton("Cancel", this);
    buttons->addWidget(m_ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_pre, &QSpinBox::valueChanged, this, [this] { OnEnChangePreEvent(); });
    connect(m_post, &QSpinBox::valueChanged, this, [this] { OnEnChangePostEvent(); });
    connect(m_pre, &QSpinBox::editingFinished, this, [this] { OnEnKillfocusPreEvent(); });
    connect(m_post, &QSpinBox::editingFinished, this, [this] { OnEnKillfocusPostEvent(); });
    updateTotal();
    m_initialised = true;
}

int CConfigEventDriven::MaxDuration() const
{
    return MaxEventDuration(m_timing.rate, m_timing.channels, m_timing.bytesPerSample);
}

void CConfigEventDriven::updateTotal()
{
    const int total = m_pre->value() + m_post->value();
    const int maximum = MaxDuration();
    // A total equal to the maximum is allowed. With 30 s before, 60 s after and a maximum of 80,
    // the total of 90 turns red, the error shows and OK is disabled.
    m_overLimit = maximum < total;
    m_total->setText(QString("%1 out of %2 seconds").arg(total).arg(maximum));
    QPalette p = m_total->palette();
    p.setColor(QPalette::WindowText, m_overLimit ? QColor(255, 0, 0) : QColor(0, 0, 0));
    m_total->setPalette(p);
    m_error->setVisible(m_overLimit);
    m_ok->setEnabled(!m_overLimit);
}

void CConfigEventDriven::OnEnChangePreEvent()
{
    // Runs while the user types, so the image may hold a value over 3600 until the field is left;
    // the correction in OnEnKillfocusPreEvent comes back through here and overwrites it.
    updateTotal();
    if (m_initialised)
        m_image->SetValue(kPre, static_cast<std::uint16_t>(m_pre->value()));
}

void CConfigEventDriven::OnEnChangePostEvent()
{
    updateTotal();
    if (m_initialised)
        m_image->SetValue(kPost, static_cast<std::uint16_t>(m_post->value()));
}

void CConfigEventDriven::OnEnKillfocusPreEvent()
{
    // Only the upper bound needs checking, as the spin's own range starts at 0. setValue emits
    // valueChanged, which stores the 3600 and refreshes the total.
    if (m_pre->value() > 3600)
        m_pre->setValue(3600);
}

void CConfigEventDriven::OnEnKillfocusPostEvent()
{
    if (m_post->value() > 3600)
        m_post->setValue(3600);
}

void CConfigEventDriven::OnBnClickedTrigger(int i)
{
    TriggerControls& t = m_triggers[static_cast<std::size_t>(i)];
    const bool on = t.enable->isChecked();
    for (QWidget* w : {static_cast<QWidget*>(t.source), static_cast<QWidget*>(t.operation),
                       static_cast<QWidget*>(t.value), static_cast<QWidget*>(t.unit)})
        w->setEnabled(on);
    if (!m_initialised)
        return;
    // The whole word is rebuilt from the eight boxes: triggers 1, 2 and 4 give 1 + 2 + 8 = 11. A
    // trigger switched off keeps its channel, operation and threshold words.
    std::uint16_t mask = 0;
    for (int k = 0; k < 8; ++k)
        if (m_triggers[static_cast<std::size_t>(k)].enable->isChecked())
            mask |= static_cast<std::uint16_t>(1u << k);
    m_image->SetValue(kMask, mask);
}

void CConfigEventDriven::OnCbnSelchangeOperation(int i)
{
    const QComboBox* op = m_triggers[static_cast<std::size_t>(i)].operation;
    if (m_initialised && op->currentIndex() >= 0)
        m_image->SetValue(at(i, 1), static_cast<std::uint16_t>(op->currentData().toInt()));
}

void CConfigEventDriven::OnCbnSelchangeSource(int i)
{
    if (!m_initialised)
        return;
    // The box already holds the new channel, so the number in the edit is read in that channel's
    // unit, clamped to its limits and turned into bits again: 500 stays 500 if the new limits
    // allow it, while the stored threshold may change.
    storeTriggerValue(i);
    const QComboBox* source = m_triggers[static_cast<std::size_t>(i)].source;
    if (source->currentIndex() >= 0)
        m_image->SetValue(at(i, 0), static_cast<std::uint16_t>(source->currentData().toInt()));
}

void CConfigEventDriven::OnEnKillfocusTriggerValue(int i)
{
    if (m_initialised)
        storeTriggerValue(i);
}

SChannelCalibration CConfigEventDriven::triggerCalibration(int i) const
{
    const QComboBox* source = m_triggers[static_cast<std::size_t>(i)].source;
    const int c = source->currentIndex() < 0 ? 0 : source->currentData().toInt();
    // Channels 9..16, no selection, or a channel beyond the node's list: the value is in bits.
    if (c >= 1 && c <= 8 && c <= static_cast<int>(m_timing.calibrations.size()))
        return m_timing.calibrations[static_cast<std::size_t>(c - 1)];
    SChannelCalibration none;
    none.equation = 0;
    none.unit = 0;
    return none;
}

void CConfigEventDriven::showTriggerValue(int i, double bits)
{
    TriggerControls& t = m_triggers[static_cast<std::size_t>(i)];
    const SChannelCalibration cal = triggerCalibration(i);
    t.value->setText(QString::number(TriggerShownValue(cal, bits), 'g', 10));
    t.unit->setText(QString::fromStdString(GetUnitSymbol(cal.equation == 0 ? kUnitBits : cal.unit)));
}

double CConfigEventDriven::clampTriggerValue(int i)
{
    TriggerControls& t = m_triggers[static_cast<std::size_t>(i)];
    const SChannelCalibration cal = triggerCalibration(i);
    t.unit->setText(QString::fromStdString(GetUnitSymbol(cal.equation == 0 ? kUnitBits : cal.unit)));
    // The limits must come from the same calibration as the shown value, since the two are
    // compared directly. std::clamp needs lo no higher than hi, so TriggerLimits has to return
    // them in that order.
    const auto [lo, hi] = TriggerLimits(cal, m_node->m_adcMax);
    const double v = std::clamp(t.value->GetValue(), lo, hi);
    t.value->setText(QString::number(v, 'g', 10));
    return v;
}

void CConfigEventDriven::storeTriggerValue(int i)
{
    const double v = clampTriggerValue(i);
    const std::uint16_t bits = TriggerValueToBits(triggerCalibration(i), v);
    m_image->SetValue(at(i, 2), bits);
    // Shown again from the stored bits, as those are whole numbers: a value typed between two
    // steps changes in the edit to the one actually stored.
    showTriggerValue(i, bits);
}
