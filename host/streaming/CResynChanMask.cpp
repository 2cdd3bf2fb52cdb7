/*
 * Collects a channel mask and an analog button flag for the caller to read after OK. The node is
 * used only during construction, for the title and to decide whether the analog box can be ticked.
 * Both results are filled in accept, so they stay 0 when the dialog is cancelled at once.
 */
#include "streaming/CResynChanMask.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QVBoxLayout>

#include "HostText.h"
#include "model/CBasestation.h"
#include "model/CNode.h"
#include "plugin/CommandIds.h"

CResynChanMask::CResynChanMask(CNode* node, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(
        QString("%1 %2").arg(halvane::HostText(713, "Assumed Active Channels - Node")).arg(node->GetAddress()));
    auto* outer = new QVBoxLayout(this);
    auto* group = new QGroupBox(halvane::HostText(714, "Active Channels"), this);
    auto* boxes = new QVBoxLayout(group);
    for (int i = 0; i < 8; ++i)
    {
        m_channels[i] = new QCheckBox(QString("%1 %2").arg(halvane::HostText(715, "Channel")).arg(i + 1), group);
        boxes->addWidget(m_channels[i]);
    }
    outer->addWidget(group);
    m_fromAnalogButton = new QCheckBox(halvane::HostText(716, "Sync from analog button stream"), this);
    // Only an analog base station's button starts nodes streaming.
    m_fromAnalogButton->setEnabled(node->m_pBasestation &&
                                   halvane::IsAnalogBasestationPlugin(node->m_pBasestation->GetPluginName()));
    outer->addWidget(m_fromAnalogButton);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    outer->addWidget(buttons);
}

void CResynChanMask::accept()
{
    // A box disabled by the constructor was never ticked, so it yields 0 here.
    m_syncFromAnalogButton = m_fromAnalogButton->isChecked() ? 1 : 0;
    // Rebuilt from zero on each OK. Channel n sets bit n - 1: ticking channels 1 and 3 gives 1 + 4
    // = 5. The upper eight bits stay clear, and a mask of 0 is accepted when no box is ticked.
    m_channelMask = 0;
    for (int i = 0; i < 8; ++i)
        if (m_channels[i]->isChecked())
            m_channelMask |= static_cast<std::uint16_t>(1u << i);
    QDialog::accept();
}
