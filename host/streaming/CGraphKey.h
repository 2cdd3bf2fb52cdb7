#pragma once
// The graph key: a small tool window of a graph with the colour and the name of each of the node's channels (the
// node selected in the device tree, or the graph's own). At most one is open.
#include <array>
#include <cstdint>

#include "ui/CSnapDialog.h"

class CNode;
class QLabel;

class CGraphKey : public CSnapDialog
{
    Q_OBJECT

  public:
    explicit CGraphKey(QWidget* parent = nullptr);
    // Lists the channels in `channels` (bit 0 = channel 1); with none given, the node's active channels, else the
    // channels its model has; all 16 without a node.
    void ShowChannelNames(const CNode* node, std::uint16_t channels = 0);
    QString ChannelName(int channel) const;
    QColor SwatchColor(int channel) const;
    bool IsListed(int channel) const;

  private:
    std::array<QLabel*, 16> m_swatches{};
    std::array<QLabel*, 16> m_names{};
};

// Opens the key (nothing while one is open) as a tool window of `graph`, at its right edge, for the graph's node and
// the channels it draws; without a graph, beside the main window's workspace for the node selected in the device
// tree.
void ShowGraphKey(QWidget* graph = nullptr, const CNode* node = nullptr, std::uint16_t channels = 0);
// The open key, or null.
CGraphKey* OpenGraphKey();
// Shows the node's channel names when a key is open.
void RefreshGraphKey(const CNode* node);
