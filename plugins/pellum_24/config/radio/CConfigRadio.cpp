/*
 * Shows a node's radio channel and transmit power in two combo boxes and passes the user's choices
 * on to the functions that talk to the node. Initialize has to succeed before the dialog is shown,
 * since it fills the boxes from the node. The write then takes the channel from the item's data
 * but the power from its position in the list.
 */
#include "config/radio/CConfigRadio.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "tables/RadioTables.h"

using namespace pellum::config;

CConfigRadio::CConfigRadio(CNode* node, QWidget* parent) : QDialog(parent), m_node(node)
{
    setWindowTitle("Radio Configuration");
    m_frequency = new QComboBox(this);
    m_frequency->setObjectName("10009");
    m_power = new QComboBox(this);
    m_power->setObjectName("10015");
    // Its texts arrive with the load, after the window first shows.
    m_power->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    auto* write = new QPushButton("Write", this);
    auto* cycle = new QPushButton("Cycle Power", this);
    auto* ok = new QPushButton("OK", this);
    // Without this, Enter on a focused Write or Cycle Power button would press it instead of OK.
    write->setAutoDefault(false);
    cycle->setAutoDefault(false);
    ok->setDefault(true);
    auto* form = new QFormLayout;
    form->addRow("Operating Frequency:", m_frequency);
    form->addRow("Transmit Power:", m_power);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(write);
    buttons->addWidget(cycle);
    buttons->addStretch();
    buttons->addWidget(ok);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);
    connect(write, &QPushButton::clicked, this, [this] { OnBnClickedWrite(); });
    connect(cycle, &QPushButton::clicked, this, [this] { OnBnClickedCyclePower(); });
    connect(ok, &QPushButton::clicked, this, [this] { accept(); });
}

bool CConfigRadio::Initialize()
{
    RadioSettings settings;
    if (!LoadRadioSettings(m_node, settings))
        return false;
    for (const SCodedOption& level : settings.powerLevels)
        m_power->addItem(QString::fromStdString(level.text), level.code);
    for (int channel : settings.channels)
        m_frequency->addItem(QString::fromStdString(FormatRadioChannelFrequency(channel)), channel);
    // An index of -1 leaves the box blank when the node's channel is not among those offered.
    m_frequency->setCurrentIndex(settings.channel ? m_frequency->findData(*settings.channel) : -1);
    m_power->setCurrentIndex(settings.powerLevel);
    return true;
}

void CConfigRadio::OnBnClickedWrite()
{
    // Stays empty while the box is blank, which tells WriteRadioSettings to leave the channel
    // alone.
    std::optional<int> channel;
    if (m_frequency->currentIndex() >= 0)
        channel = m_frequency->currentData().toInt();
    // The index fits because WriteRadioSettings builds its list with the same function that filled
    // this box.
    WriteRadioSettings(m_node, channel, m_power->currentIndex(), this);
}

void CConfigRadio::OnBnClickedCyclePower()
{
    CycleNodePower(m_node);
}
