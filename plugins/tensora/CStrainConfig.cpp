/*
 * Shows the slope and offset cached for one channel of a node, lets the user correct them and
 * writes them to the node. showCached fills the edits and points m_cached at the cache record; the
 * focus handlers compare typed values with that record and enable Apply on a difference. OnApply
 * asks first, then carries the values to the fields, the cache and the node, and to the host's own
 * channel record unless the write failed. OnRunWizard runs the wizard and loads the cache again.
 */
#include "CStrainConfig.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "CalibrationCache.h"
#include "NodeSequences.h"
#include "StrainMath.h"
#include "TensoraOps.h"
#include "locale/LocaleService.h"
#include "model/CNode.h"
#include "services/IProgress.h"
#include "services/PromptService.h"

namespace tensora
{
namespace
{
// "%f" of an edit's text; nothing when it is no number.
std::optional<float> editNumber(const QLineEdit* edit)
{
    auto v = halvane::LocaleService::parse(edit->text().trimmed().toStdString());
    if (!v)
        return std::nullopt;
    // Narrowed to float so that it can be compared with the cached floats: 0.1 as a double is not
    // equal to 0.1f, so without the cast an unchanged value could look edited.
    return static_cast<float>(*v);
}
} // namespace

// The node is used at once and must not be null. channelIndex counts from 0, while the cache and
// the calibration write count channels from 1, hence the + 1 in the methods below.
CStrainConfig::CStrainConfig(CNode* node, int channelIndex, QWidget* parent)
    : QDialog(parent), m_node(node), m_channelIndex(channelIndex)
{
    setObjectName(QStringLiteral("dialog16001"));
    setWindowTitle(QStringLiteral("Strain Configuration"));
    auto* layout = new QVBoxLayout(this);
    auto* group = new QGroupBox(QStringLiteral("Bits to Strain Conversion"), this);
    auto* grid = new QGridLayout(group);
    grid->addWidget(new QLabel(QStringLiteral("Channel:"), group), 0, 0);
    auto* channel = new QLabel(QString::number(static_cast<unsigned>(channelIndex)), group);
    channel->setObjectName(QStringLiteral("static1041"));
    grid->addWidget(channel, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Node:"), group), 1, 0);
    auto* address = new QLabel(QString::number(node->GetAddress()), group);
    address->setObjectName(QStringLiteral("static16005"));
    grid->addWidget(address, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("Gain:"), group), 2, 0);
    m_gainEdit = new QLineEdit(group);
    m_gainEdit->setObjectName(QStringLiteral("edit16007"));
    grid->addWidget(m_gainEdit, 2, 1);
    grid->addWidget(new QLabel(QStringLiteral("Offset:"), group), 3, 0);
    m_offsetEdit = new QLineEdit(group);
    m_offsetEdit->setObjectName(QStringLiteral("edit1019"));
    grid->addWidget(m_offsetEdit, 3, 1);
    layout->addWidget(group);
    auto* buttons = new QHBoxLayout;
    auto* run = new QPushButton(QStringLiteral("Run Tensora"), this);
    run->setObjectName(QStringLiteral("button3"));
    m_apply = new QPushButton(QStringLiteral("Apply"), this);
    m_apply->setObjectName(QStringLiteral("button16021"));
    // Apply stays off until one of the focus handlers sees a value that differs from the cached
    // one.
    m_apply->setEnabled(false);
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("button2"));
    // Without this, Enter in an edit would also press one of the dialog's buttons; now it just
    // finishes the edit.
    for (QPushButton* b : {run, m_apply, close})
    {
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    layout->addLayout(buttons);
    connect(run, &QPushButton::clicked, this, [this] { OnRunWizard(); });
    connect(m_apply, &QPushButton::clicked, this, [this] { OnApply(); });
    connect(close, &QPushButton::clicked, this, [this] { reject(); });
    connect(m_gainEdit, &QLineEdit::editingFinished, this, [this] { OnGainKillFocus(); });
    connect(m_offsetEdit, &QLineEdit::editingFinished, this, [this] { OnOffsetKillFocus(); });
    // Comes last because it fills and enables the two edits made above.
    showCached();
}

void CStrainConfig::showCached()
{
    SNodeChannelResult* r = GetNodeChannelCache(m_node)->Result(m_channelIndex + 1);
    // A new cache record holds 0 and 0, so a zero in either value counts as no result: slope 0.5
    // with offset 0 leaves both edits disabled.
    const bool known = r && r->slope != 0 && r->offset != 0;
    m_gainEdit->setEnabled(known);
    m_offsetEdit->setEnabled(known);
    if (!known)
        return;
    // Points into the cache, whose records live as long as the process, so it stays valid while
    // the dialog is open and changes through it are seen by later dialogs.
    m_cached = r;
    gain = r->slope;
    offset = r->offset;
    m_gainEdit->setText(QString::fromStdString(FormatNumber("%.6g", gain)));
    m_offsetEdit->setText(QString::fromStdString(FormatNumber("%.6g", offset)));
}

// Does nothing without a cached result or when the text is no number.
void CStrainConfig::OnGainKillFocus()
{
    const auto v = editNumber(m_gainEdit);
    if (m_cached && v && *v != m_cached->slope)
        m_apply->setEnabled(true);
}

void CStrainConfig::OnOffsetKillFocus()
{
    const auto v = editNumber(m_offsetEdit);
    if (m_cached && v && *v != m_cached->offset)
        m_apply->setEnabled(true);
}

void CStrainConfig::OnApply()
{
    const QString question = QString::asprintf("Calibration values will now be written to the node.\nAny previous "
                                               "values for channel %i will be erased.\nDo you want to continue?",
                                               m_channelIndex + 1);
    if (halvane::Prompt(this, question.toStdString(), "Question", halvane::PromptButtons::YesNo,
                        halvane::PromptIcon::Question) != halvane::PromptAnswer::Yes)
        return;
    // Text that is no number leaves the field at its earlier value, so that value is what gets
    // written.
    if (auto v = editNumber(m_gainEdit))
        gain = *v;
    if (auto v = editNumber(m_offsetEdit))
        offset = *v;
    if (m_cached)
    {
        m_cached->slope = gain;
        m_cached->offset = offset;
    }
    const CalibrationWrite r =
        halvane::WriteCalibrationBlockShown(this, "Saving channel action", m_node, m_channelIndex + 1, std::nullopt,
                                            gain, offset, {"Applying channel action", "Testling link"});
    if (r == CalibrationWrite::Failed)
        return;
    // The node now converts with these; so does the host's record of the channel.
    SChannelCalibration& record = m_node->m_channels.m_calibrations[static_cast<std::size_t>(m_channelIndex)];
    // This array is indexed from 0, unlike the channel number given to the write: index 2 here is
    // channel 3 there.
    record.slope = gain;
    record.offset = offset;
}

void CStrainConfig::OnRunWizard()
{
    RunFullWizard(m_node, 255, false, this);
    // Cleared first because showCached leaves m_cached alone when it finds no result, and the
    // focus handlers treat a non-null pointer as a known result.
    m_cached = nullptr;
    showCached();
}
} // namespace tensora
