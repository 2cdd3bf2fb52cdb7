/*
 * Two small node dialogs and the number fields with arrows they share. The auto-balance dialog
 * opens the link anew for a click on Balance or Sample and closes it again before returning; the
 * graph dialog opens no link and stores two numbers in the node's m_graphSettings on OK. The
 * numbers live in the edits' texts, which readInt fetches and the arrows and focus handlers write
 * back. Since setText does not emit editingFinished, Balance and accept() call the focus handlers
 * themselves.
 */
#include "models/NodeToolDialogs.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <algorithm>
#include <tuple>

#include "config/StepSpin.h"
#include "model/CNode.h"
#include "model/FeatureSet.h"
#include "model/NodeLink.h"
#include "ui/ReadOnlyEdit.h"

namespace
{
// Digits only, with no range of their own: a number beyond the range still finishes the field, whose handler brings
// it into the range. Nine digits stay within an int.
QLineEdit* digits(QWidget* parent, int id)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::number(id));
    // The pattern also matches an empty text, so an emptied field still emits editingFinished.
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]{0,9}"), edit));
    return edit;
}

// What the class library's integer exchange reads: the text's leading number, or nothing.
bool readInt(const QLineEdit* edit, int* value)
{
    // On failure the caller's value stays as it was and serves as the fallback: the low end in
    // arrowsFor, 0 in the graph handlers, the last target read in readTarget.
    bool ok = false;
    const int v = edit->text().trimmed().toInt(&ok);
    if (ok)
        *value = v;
    return ok;
}

// The arrows beside an integer edit: a click moves the number the edit holds by one within the arrows' range and
// shows it there (a text that is no number counts as the range's low end).
pellum::config::StepSpin* arrowsFor(QLineEdit* edit, int id, int low, int high)
{
    auto* spin = new pellum::config::StepSpin(edit->parentWidget(), low, high, 1);
    spin->setObjectName(QString::number(id));
    spin->onStep = [edit, spin, low, high](int direction)
    {
        int value = low;
        readInt(edit, &value);
        // With the range 0 to 4096, a step up from 2048 gives 2049 and from 4096 stays there; a
        // step down from a typed 9999 gives 4096, and a step up from an empty field gives 1.
        value = std::clamp(value + direction, low, high);
        spin->setValue(value);
        edit->setText(QString::number(value));
    };
    return spin;
}

// On false the link is already closed; on true the caller has to close it.
bool openChecked(CNode* node)
{
    if (node->OpenPorts() == 0 && node->VerifyBasestations(kDialogVerifyRetries) == 0)
        return true;
    CloseNodeLink(node, LinkClose::Each);
    return false;
}
} // namespace

CAutoBalance_h::CAutoBalance_h(CNode* node, QWidget* parent) : QDialog(parent), m_node(node)
{
    setWindowTitle(QString("Auto-Balance - Node %1").arg(node->GetAddress()));
    auto* form = new QFormLayout(this);
    m_channel = new QComboBox(this);
    m_channel->setObjectName("11151");
    for (int i = 1; i <= 8; ++i)
        m_channel->addItem(QString::asprintf("%i", i));
    m_target = new QLineEdit("2048", this);
    m_target->setObjectName("11152");
    m_sample = new QLineEdit(this);
    m_sample->setObjectName("11154");
    halvane::ShowAsReadOnly(m_sample);
    auto* balance = new QPushButton("Balance", this);
    auto* sample = new QPushButton("Sample", this);
    auto* ok = new QPushButton("OK", this);
    // Without this, Enter in the target field could press Balance or Sample; it goes to OK
    // instead.
    for (QPushButton* b : {balance, sample})
        b->setAutoDefault(false);
    form->addRow("Channel:", m_channel);
    auto* targetRow = new QHBoxLayout;
    targetRow->addWidget(m_target);
    targetRow->addWidget(arrowsFor(m_target, 11157, 0, 4096));
    targetRow->addWidget(balance);
    form->addRow("Target:", targetRow);
    auto* sampleRow = new QHBoxLayout;
    sampleRow->addWidget(m_sample);
    sampleRow->addWidget(sample);
    form->addRow("Sample:", sampleRow);
    form->addRow(ok);
    connect(m_target, &QLineEdit::editingFinished, this, [this] { OnEnKillfocusTarget(); });
    connect(balance, &QPushButton::clicked, this, [this] { OnBnClickedBalance(); });
    connect(sample, &QPushButton::clicked, this, [this] { OnBnClickedSample(); });
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

// A text that is no number leaves m_targetValue as it was, so the last number read is returned.
int CAutoBalance_h::readTarget()
{
    readInt(m_target, &m_targetValue);
    return m_targetValue;
}

void CAutoBalance_h::OnEnKillfocusTarget()
{
    const int t = readTarget();
    if (t > 4096)
        m_target->setText("4096");
    else if (t < 0)
        m_target->setText("0");
}

void CAutoBalance_h::OnBnClickedBalance()
{
    OnEnKillfocusTarget();
    // The handler has corrected the text by now, so a typed 5000 shows and is sent as 4096. The
    // clamp keeps the cast to 16 bits lossless whatever readTarget falls back on.
    const int target = std::clamp(readTarget(), 0, 4096);
    if (!openChecked(m_node))
        return;
    // The channel goes out as the number shown in the list: index 0 is sent as 1.
    m_node->AutoBalance(m_channel->currentIndex() + 1, static_cast<std::uint16_t>(target));
    CloseNodeLink(m_node, LinkClose::Checked);
}

void CAutoBalance_h::OnBnClickedSample()
{
    readTarget();
    if (!openChecked(m_node))
        return;
    std::uint16_t value = 0;
    bool sampled = false;
    // Up to ten tries over one open link, ending at the first success; the link is closed before
    // the outcome is shown.
    for (int i = 0; i < 10 && !sampled; ++i)
        sampled = m_node->SampleChannel(m_channel->currentIndex(), &value) == 0;
    CloseNodeLink(m_node, LinkClose::Checked);
    if (!sampled)
    {
        // Nothing read: no number rather than a stale or made-up one.
        m_sample->setText("---");
        return;
    }
    FeatureSet* f = m_node->GetFeatureSet();
    // Without full resolution data, or without a feature set, the value is halved for display:
    // 4096 shows as 2048.
    m_sample->setText(QString::number(f && f->SupportsFullResolutionData() ? value : value >> 1));
}

CNodeGraphProperties_H::CNodeGraphProperties_H(CNode* node, QWidget* parent) : QDialog(parent), m_node(node)
{
    setWindowTitle("Node Graphing Properties");
    auto* outer = new QFormLayout(this);
    auto* group = new QGroupBox("Valid Streaming Range", this);
    auto* form = new QFormLayout(group);
    m_low = digits(group, 11226);
    m_high = digits(group, 11228);
    m_low->setText(QString::number(node->m_graphSettings.m_lowBit));
    m_high->setText(QString::number(node->m_graphSettings.m_highBit));
    // Each pair of arrows knows only the range 0 to 65535 and not the other field, so a click can
    // move Low past High until a focus handler or accept() runs.
    for (auto [label, edit, arrows] : {std::tuple{"Low Bit:", m_low, 11227}, std::tuple{"High Bit:", m_high, 11229}})
    {
        auto* row = new QHBoxLayout;
        row->addWidget(edit);
        row->addWidget(arrowsFor(edit, arrows, 0, 65535));
        form->addRow(label, row);
    }
    outer->addRow(group);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    outer->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &CNodeGraphProperties_H::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_low, &QLineEdit::editingFinished, this, [this] { OnEnKillfocusLow(); });
    connect(m_high, &QLineEdit::editingFinished, this, [this] { OnEnKillfocusHigh(); });
}

// The field being left gives way to the other: Low 500 with High 300 becomes 300. An emptied Low
// counts as 0.
void CNodeGraphProperties_H::OnEnKillfocusLow()
{
    int low = 0, high = 0;
    readInt(m_low, &low);
    readInt(m_high, &high);
    low = high < low ? high : std::clamp(low, 0, 65535);
    m_low->setText(QString::number(low));
}

// The mirror of the Low handler: with Low 500, a High of 300 is raised to 500, and so is an
// emptied High.
void CNodeGraphProperties_H::OnEnKillfocusHigh()
{
    int low = 0, high = 0;
    readInt(m_low, &low);
    readInt(m_high, &high);
    high = high < low ? low : std::clamp(high, 0, 65535);
    m_high->setText(QString::number(high));
}

void CNodeGraphProperties_H::accept()
{
    // Whichever way the dialog is closed, a Low above the High or a number beyond the range is never stored.
    OnEnKillfocusLow();
    // The order settles a crossed pair on the High: Low 500 and High 300 become 300 and 300, where
    // the reverse order would give 500 and 500.
    OnEnKillfocusHigh();
    int low = 0, high = 0;
    // Read once more because the handlers leave their corrections in the edits' texts and return
    // nothing.
    readInt(m_low, &low);
    readInt(m_high, &high);
    m_node->m_graphSettings.m_lowBit = low;
    m_node->m_graphSettings.m_highBit = high;
    QDialog::accept();
}
