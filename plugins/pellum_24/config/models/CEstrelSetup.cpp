/*
 * Lets the user assign a calibration tool to each of eight channels and shows the gain and offset
 * stored for it. EstrelSetup holds the state and talks to the node; the dialog passes clicks to it
 * and then redraws every row through refresh. Initialize reads one EEPROM page and matches each
 * channel's equation byte to an installed tool. Setup runs the chosen tool at once, while a
 * channel set to "(None)" is only marked, and is cleared on the node when the dialog is accepted.
 */
#include "config/models/CEstrelSetup.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "EepromRetry.h"
#include "NodeWire.h"
#include "PellumHost.h"
#include "config/models/DialogWidgets.h"
#include "config/models/ModelConfiguration.h"
#include "model/CNode.h"
#include "model/NodeLink.h"
#include "model/ToolPluginOps.h"
#include "plugin/CommandIds.h"
#include "plugin/PluginInterface.h"
#include "services/IProgress.h"

namespace pellum::config
{
namespace
{
using namespace halvane::commands;

// Byte address of a channel's 10-byte block, with channels counted from 1: channel 1 is at 150,
// channel 8 at 220. The equation and unit word comes first, the gain float is at +2 and the offset
// float at +6.
std::uint16_t block(int channel)
{
    return static_cast<std::uint16_t>(140 + 10 * channel);
}

float floatOf(std::uint16_t first, std::uint16_t second)
{
    const std::uint32_t bits = EepromWordsToFloatBits(first, second);
    float value = 0;
    // Copying the bytes gives the float with this bit pattern without breaking the aliasing rules,
    // as a pointer cast would.
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

std::string formatted(const char* format, float value)
{
    // Just large enough for "%.6f": the largest negative float takes a sign, 39 digits, a point
    // and 6 decimals, 47 characters plus the terminator.
    char text[48];
    std::snprintf(text, sizeof text, format, static_cast<double>(value));
    return text;
}

// The window of both sequences, once the link is open and verified; none (and the link closed) when it is not.
std::unique_ptr<halvane::IProgress> openLink(CNode* node, QWidget* parent, int upper)
{
    auto progress = OpenNodeProgress(parent, "Loading node information", upper);
    progress->SetWindowSize(2, 390);
    progress->SetText(std::string("Loading node information"));
    progress->SetText(std::string("Opening connection"));
    progress->StepIt();
    if (node->OpenPorts() == 0)
    {
        progress->SetText(std::string("Testing link"));
        progress->StepIt();
        if (node->VerifyBasestations(kCommandVerifyRetries) == 0)
            return progress;
    }
    // Reached when either the ports or the check fail. The link is closed here, so a caller that
    // gets null must only return.
    CloseNodeLink(node, LinkClose::Each);
    return nullptr;
}

// The tools of the "NodePlugin" category, by name.
std::vector<std::pair<std::string, const SToolPluginOps*>> toolsOf(const PluginRegistry* registry)
{
    std::vector<std::pair<std::string, const SToolPluginOps*>> tools;
    const _VEXAInterface* category = registry ? registry->FindCategory(halvane::kCategoryNodePlugin) : nullptr;
    if (!category)
        return tools;
    for (const auto& [name, plugin] : category->plugins)
        tools.emplace_back(name, plugin ? static_cast<const SToolPluginOps*>(plugin->functions) : nullptr);
    return tools;
}
} // namespace

EstrelSetup::EstrelSetup(CNode* node, const PluginRegistry* registry)
    : m_node(node), m_registry(registry),
      m_toolsInstalled(registry && registry->FindCategory(halvane::kCategoryNodePlugin))
{
    for (int i = 0; i < 8; ++i)
    {
        EstrelChannel& c = m_channels[static_cast<std::size_t>(i)];
        c.tools = {"(None)"};
        // Position 0 is "(None)"; -1 leaves the combo box without a selection when no tools are
        // installed.
        c.selected = m_toolsInstalled ? 0 : -1;
        for (const auto& [name, ops] : toolsOf(registry))
        {
            const bool strain = name == "Strain";
            const bool temperature = name == "Temperature";
            // "Strain" is offered on channels 1 to 4 and "Temperature" on channel 8 only. The
            // lists therefore differ by channel, and a position is valid only for the channel it
            // came from.
            if (name == "Axiel Calibrator" || (strain && i >= 4) || (temperature && i != 7))
                continue;
            c.tools.push_back(name);
        }
    }
}

const SToolPluginOps* EstrelSetup::toolNamed(const std::string& name) const
{
    for (const auto& [tool, ops] : toolsOf(m_registry))
        if (tool == name)
            return ops;
    return nullptr;
}

// Fills the channel states from the node. Each channel's equation byte is put to the tools in
// turn, and one that answers 0 and is in the channel's own list becomes its selection; if several
// do, the last one stays.
bool EstrelSetup::ShowChannelTools(QWidget* parent)
{
    // Four steps: two in openLink, one for reading the page and one for closing.
    auto progress = openLink(m_node, parent, 4);
    auto fail = [&]
    {
        CloseNodeLink(m_node, LinkClose::Each);
        return false;
    };
    if (!progress)
        return false;
    progress->SetText(std::string("Loading node information"));
    progress->StepIt();
    std::array<std::uint16_t, ModelLoad::kPageWords> page{};
    if (m_node->DownloadPage(0, page.data()) != 0)
        return fail();
    const auto tools = toolsOf(m_registry);
    for (int channel = 1; channel <= 8; ++channel)
    {
        EstrelChannel& c = m_channels[static_cast<std::size_t>(channel - 1)];
        // The page is an array of words, so byte addresses are halved: channel 1 at 150 is word
        // 75. The high byte is the equation and the low byte the unit, so 0x0415 means equation 4
        // and unit 21.
        const std::uint16_t w = page[block(channel) / 2];
        std::uint8_t equation = static_cast<std::uint8_t>(w >> 8);
        c.record.channel = static_cast<std::uint8_t>(channel);
        bool found = false;
        for (const auto& [name, ops] : tools)
        {
            if (!ops || !ops->RunCommand || ops->RunCommand(m_node, ID_TOOL_SERVES_CHANNEL, 0, 0, 0, &equation) != 0)
                continue;
            int position = -1;
            for (std::size_t i = 0; i < c.tools.size(); ++i)
                if (strcasecmp(c.tools[i].c_str(), name.c_str()) == 0)
                    position = static_cast<int>(i);
            // A tool may serve the equation and still be kept off this channel by the constructor;
            // it is then passed over.
            if (position < 0)
                continue;
            found = true;
            c.selected = c.initial = c.configured = position;
            c.setupEnabled = true;
            c.valuesEnabled = true;
            c.record.equation = static_cast<std::uint8_t>(w >> 8);
            c.record.unit = static_cast<std::uint8_t>(w & 0xFF);
            // For channel 1 the gain is at byte 152, words 76 and 77, and the offset at 156, words
            // 78 and 79.
            const std::uint16_t slope = static_cast<std::uint16_t>(block(channel) + 2);
            const std::uint16_t offset = static_cast<std::uint16_t>(block(channel) + 6);
            c.record.gain = floatOf(page[slope / 2], page[slope / 2 + 1]);
            c.record.offset = floatOf(page[offset / 2], page[offset / 2 + 1]);
            RoundFloat(&c.record.gain, 2);
            RoundFloat(&c.record.offset, 2);
            // The texts are made after this call, so a gain or offset that the tool changes in the
            // record is what gets shown.
            ops->RunCommand(m_node, ID_TOOL_BEFORE_SETUP, 0, 0, 0, &c.record.channel);
            c.gain = formatted("%.6f", c.record.gain);
            c.offset = formatted("%.6f", c.record.offset);
            m_node->m_channels.m_names[static_cast<std::size_t>(channel - 1)] = name; // the label stays the user's
        }
        if (!found)
            c.gain.clear(), c.offset.clear();
    }
    progress->SetText(std::string("Closing connection"));
    progress->StepIt();
    // A failed close gives false although the channels are already filled in.
    return CloseNodeLink(m_node, LinkClose::Ordered) == 0;
}

// Changes only the state in memory. Picking "(None)" on a channel that had a tool marks it for
// ResetChannels; nothing is written to the node here.
void EstrelSetup::Choose(int channel, int position)
{
    if (channel < 1 || channel > 8)
        return;
    EstrelChannel& c = m_channels[static_cast<std::size_t>(channel - 1)];
    if (position < 0 || position >= static_cast<int>(c.tools.size()))
        return;
    c.selected = position;
    if (position == 0)
    {
        c.setupEnabled = false;
        c.valuesEnabled = false;
        if (c.initial != 0 || c.configured != 0)
            c.reset = true;
    }
    else
    {
        c.setupEnabled = true;
        // The gain and offset belong to the tool last set up, so they are greyed while another one
        // is selected: with 2 configured, picking 1 disables them and going back to 2 enables
        // them.
        c.valuesEnabled = position == c.configured;
    }
}

// Returns 0 only when the tool's wizard succeeded. On -1 the texts and the configured tool stay as
// they were, so refresh shows the earlier values.
int EstrelSetup::RunChannelTool(int channel)
{
    if (channel < 1 || channel > 8)
        return -1;
    EstrelChannel& c = m_channels[static_cast<std::size_t>(channel - 1)];
    // Both "(None)" at 0 and no selection at -1 end up without a tool.
    const SToolPluginOps* ops = c.selected > 0 ? toolNamed(c.tools[static_cast<std::size_t>(c.selected)]) : nullptr;
    if (!ops || !ops->RunCommand)
        return -1;
    c.record.channel = static_cast<std::uint8_t>(channel);
    if (ops->RunCommand(m_node, ID_TOOL_RUN_WIZARD, 0, 0, 0, &c.record.channel) != 0)
        return -1;
    ops->RunCommand(m_node, ID_TOOL_AFTER_SETUP, 0, 0, 0, &c.record.channel);
    c.gain = formatted("%.4f", c.record.gain);
    c.offset = formatted("%.4f", c.record.offset);
    c.valuesEnabled = true;
    c.configured = c.selected;
    return 0;
}

bool EstrelSetup::AnyReset() const
{
    for (const EstrelChannel& c : m_channels)
        if (c.reset)
            return true;
    return false;
}

// Stops at the first failed write, so channels with lower numbers may already be cleared when this
// returns false.
bool EstrelSetup::ResetChannels(QWidget* parent)
{
    auto progress = openLink(m_node, parent, 20);
    auto fail = [&]
    {
        CloseNodeLink(m_node, LinkClose::Each);
        return false;
    };
    if (!progress)
        return false;
    progress->SetText(std::string("Saving node settings"));
    for (int channel = 1; channel <= 8; ++channel)
    {
        if (!m_channels[static_cast<std::size_t>(channel - 1)].reset)
            continue;
        // Clears the equation and unit word, then sets gain 1 and offset 0, which leaves a value
        // unchanged. The three writes cover the whole 10-byte block.
        if (WriteEepromVerified(m_node, block(channel), 0, progress.get(), true) != 0 ||
            WriteEepromFloatVerified(m_node, block(channel) + 2, 1.0f, progress.get()) != 0 ||
            WriteEepromFloatVerified(m_node, block(channel) + 6, 0.0f, progress.get()) != 0)
            return fail();
    }
    // If the ordered close fails, fail() closes the link the other way and the result is false.
    return CloseNodeLink(m_node, LinkClose::Ordered) == 0 || fail();
}
} // namespace pellum::config

using namespace pellum::config;

CEstrelSetup::CEstrelSetup(CNode* node, QWidget* parent)
    : QDialog(parent), m_logic(node, pellum::Host() ? pellum::Host()->registry : nullptr)
{
    setWindowTitle("Estrel Setup");
    auto* layout = new QVBoxLayout(this);
    auto* intro = new QLabel("The Estrel Setup will allow you to calibrate each channel of your Estrel to stream in "
                             "physical units instead of bits should you desire to do so.",
                             this);
    intro->setWordWrap(true);
    layout->addWidget(intro);
    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel("Gain", this), 0, 3);
    grid->addWidget(new QLabel("Offset", this), 0, 4);
    for (int i = 0; i < 8; ++i)
    {
        const int channel = i + 1;
        m_tools[i] = new QComboBox(this);
        // Items are added in the order of the channel's tool list, so a combo index can be used
        // directly as a position in Choose and refresh.
        for (const std::string& t : m_logic.Channels()[i].tools)
            m_tools[i]->addItem(q(t));
        m_setup[i] = new QPushButton("Setup", this);
        m_setup[i]->setEnabled(false);
        m_gain[i] = new QLabel(this);
        m_offset[i] = new QLabel(this);
        m_gain[i]->setAlignment(Qt::AlignCenter);
        m_offset[i]->setAlignment(Qt::AlignCenter);
        grid->addWidget(new QLabel(QString("Channel %1:").arg(channel), this), channel, 0);
        grid->addWidget(m_tools[i], channel, 1);
        grid->addWidget(m_setup[i], channel, 2);
        grid->addWidget(m_gain[i], channel, 3);
        grid->addWidget(m_offset[i], channel, 4);
        // activated is sent for the user's choices only, so the setCurrentIndex in refresh does
        // not lead back into Choose.
        connect(m_tools[i], &QComboBox::activated, this, [this, channel](int p) { m_logic.Choose(channel, p), refresh(); });
        connect(m_setup[i], &QPushButton::clicked, this, [this, channel] { m_logic.RunChannelTool(channel), refresh(); });
    }
    layout->addLayout(grid);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { accept(); });
    connect(buttons, &QDialogButtonBox::rejected, this, [this] { reject(); });
}

// The result of the read is not passed on: the dialog opens even when the node could not be
// reached, with "(None)" on channels that were not filled.
bool CEstrelSetup::Initialize()
{
    if (m_logic.ToolsInstalled())
        m_logic.ShowChannelTools(this);
    refresh();
    return true;
}

// Takes everything from the logic object, so it must run after each call that changes a channel.
void CEstrelSetup::refresh()
{
    for (int i = 0; i < 8; ++i)
    {
        const EstrelChannel& c = m_logic.Channels()[i];
        m_tools[i]->setCurrentIndex(c.selected);
        m_setup[i]->setEnabled(c.setupEnabled);
        m_gain[i]->setText(q(c.gain));
        m_offset[i]->setText(q(c.offset));
        m_gain[i]->setEnabled(c.valuesEnabled);
        m_offset[i]->setEnabled(c.valuesEnabled);
    }
}

// Resets are written only on this path; Cancel goes through reject and leaves marked channels
// untouched on the node. The dialog closes whether or not the reset succeeded.
void CEstrelSetup::accept()
{
    if (m_logic.AnyReset())
        m_logic.ResetChannels(this);
    QDialog::accept();
}
