/*
 * Lets the user move a set of nodes to one radio channel and reports through the dialog result
 * whether that worked. Fill builds the list from the nodes' current channels, or from the whole
 * offered range when the box is ticked, and preselects an entry. OnChangeFrequencies passes the
 * selection to the multiFrequencyChange hook and closes the dialog either way, with OK only if the
 * hook returned 0.
 */
#include "dialogs/FrequencyHelperDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <set>

#include "model/CNode.h"
#include "tables/RadioTables.h"
#include "commands/NodeWindows.h"

namespace halvane
{
std::vector<int> OfferedChannels(const NodeMap& nodes, bool showAll)
{
    // A set holds each channel once and null nodes are skipped. Nodes on 12, 12, 15 and 26 give
    // {12, 15}, since the loop below ends at 24.
    std::set<int> used;
    for (const auto& [address, node] : nodes)
        if (node)
            used.insert(node->m_radioChannel);
    std::vector<int> channels;
    // 25 and 26 are not offered: not every region allows them.
    for (int channel = 11; channel <= 24; ++channel)
        if (showAll || used.count(channel))
            channels.push_back(channel);
    return channels;
}

int PreselectedEntry(const std::vector<int>& channels)
{
    // The result is a position in the list, not a channel: {11, 15, 20} gives 1 and {12, 20} gives
    // 0.
    for (std::size_t i = 0; i < channels.size(); ++i)
        if (channels[i] == 15)
            return static_cast<int>(i);
    return channels.empty() ? -1 : 0;
}
} // namespace halvane

FrequencyHelperDlg::FrequencyHelperDlg(std::string action, const NodeMap& nodes, QWidget* parent)
    : QDialog(parent), m_action(std::move(action)), m_nodes(nodes), m_message(new QLabel(this)),
      m_channels(new QComboBox(this)), m_showAll(new QCheckBox("Show all Frequencies", this))
{
    setWindowTitle("Nodes on Multiple Frequencies");
    m_message->setWordWrap(true);
    m_message->setText(QString::fromStdString("You are attempting to perform " + m_action +
                                              " on multiple nodes that are on different frequencies."));
    auto* change = new QPushButton("Change Frequencies", this);
    auto* cancel = new QPushButton("Cancel", this);
    connect(change, &QPushButton::clicked, this, &FrequencyHelperDlg::OnChangeFrequencies);
    connect(cancel, &QPushButton::clicked, this, &FrequencyHelperDlg::reject);
    // Each toggle rebuilds the list, so a channel picked earlier gives way to the preselected one.
    connect(m_showAll, &QCheckBox::toggled, this, [this](bool on) { Fill(on); });

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_message);
    layout->addWidget(new QLabel("All nodes must be on the same frequency to continue.", this));
    layout->addWidget(new QLabel("Please select a frequency from the list below to change all nodes to.", this));
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel("Frequency:", this));
    row->addWidget(m_channels, 1);
    layout->addLayout(row);
    layout->addWidget(m_showAll);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(change);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    Fill(false);
}

QString FrequencyHelperDlg::MessageText() const
{
    return m_message->text();
}

int FrequencyHelperDlg::SelectedChannel() const
{
    // The list is empty when, for example, the nodes use only 25 and 26 and the box is not ticked.
    return m_channels->currentIndex() < 0 ? -1 : m_channels->currentData().toInt();
}

void FrequencyHelperDlg::Fill(bool showAll)
{
    m_channels->clear();
    const auto channels = halvane::OfferedChannels(m_nodes, showAll);
    // The channel travels as item data, so SelectedChannel does not depend on how the frequency
    // text is formatted.
    for (int channel : channels)
        m_channels->addItem(QString::fromStdString(FormatRadioChannelFrequency(channel)), channel);
    m_channels->setCurrentIndex(halvane::PreselectedEntry(channels));
}

void FrequencyHelperDlg::OnChangeFrequencies()
{
    const int channel = SelectedChannel();
    // With nothing selected the dialog stays open, and the user can still tick the box to get more
    // channels.
    if (channel < 0)
        return;
    if (halvane::CurrentNodeWindows().multiFrequencyChange(m_nodes, channel) == 0)
    {
        changed = true;
        done(QDialog::Accepted);
        return;
    }
    done(QDialog::Rejected);
}

void FrequencyHelperDlg::reject()
{
    done(changed ? QDialog::Accepted : QDialog::Rejected);
}
