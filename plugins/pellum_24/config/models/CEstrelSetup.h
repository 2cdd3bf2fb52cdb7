#pragma once
// "Estrel Setup": each of a voltage node's eight channels handed to one of the installed calibration tools (the
// "NodePlugin" plug-ins), whose setup then runs for the channel; a channel handed back to "(None)" has its
// conversion reset on the node when the window closes with OK.
#include <QDialog>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

class CNode;
class QComboBox;
class QLabel;
class QPushButton;
struct PluginRegistry;
struct SToolPluginOps;

namespace pellum::config
{
// What a tool is handed for a channel: the channel number comes first, as the tools read it.
struct SEstrelChannelSetup
{
    std::uint8_t channel = 0;
    std::uint8_t equation = 0;
    std::uint8_t unit = 0;
    float gain = 0;
    float offset = 0;
    std::string text;
};

struct EstrelChannel
{
    std::vector<std::string> tools; // "(None)" first
    int selected = 0; // -1: none
    int initial = 0;
    int configured = 0;
    bool reset = false;
    bool setupEnabled = false;
    bool valuesEnabled = false;
    std::string gain;
    std::string offset;
    SEstrelChannelSetup record;
};

class EstrelSetup
{
  public:
    EstrelSetup(CNode* node, const PluginRegistry* registry);
    // Reads the channels' conversions and the tools that serve them; false when the node was not read (the lists
    // then hold only what the tools offer, all on "(None)").
    bool ShowChannelTools(QWidget* parent);
    void Choose(int channel, int position); // 1..8
    // The chosen tool's setup for the channel: 0 done, -1 no such tool or the tool did not finish.
    int RunChannelTool(int channel);
    // On OK: the channels handed back to "(None)" reset on the node; true when nothing failed.
    bool ResetChannels(QWidget* parent);
    bool AnyReset() const;
    // Whether the host has a "NodePlugin" category at all: without one the lists hold "(None)" alone, none of
    // them selected, and the node is not read.
    bool ToolsInstalled() const { return m_toolsInstalled; }
    const std::array<EstrelChannel, 8>& Channels() const { return m_channels; }

  private:
    const SToolPluginOps* toolNamed(const std::string& name) const;

    CNode* m_node;
    const PluginRegistry* m_registry;
    bool m_toolsInstalled = false;
    std::array<EstrelChannel, 8> m_channels;
};
} // namespace pellum::config

class CEstrelSetup : public QDialog
{
  public:
    CEstrelSetup(CNode* node, QWidget* parent = nullptr);
    bool Initialize();
    void accept() override;
    pellum::config::EstrelSetup& Logic() { return m_logic; }

    std::array<QComboBox*, 8> m_tools{};
    std::array<QPushButton*, 8> m_setup{};
    std::array<QLabel*, 8> m_gain{};
    std::array<QLabel*, 8> m_offset{};

  private:
    void refresh();
    pellum::config::EstrelSetup m_logic;
};
