#pragma once
// The graph key: a small tool window of a graph with the colour and the name of each of the node's channels (the
// node selected in the device tree, or the graph's own). At most one is open.
#include <array>

#include "ui/CSnapDialog.h"

class CNode;
class QLabel;

class CGraphKey : public CSnapDialog
{
    Q_OBJECT

  public:
    explicit CGraphKey(QWidget* parent = nullptr);
    // Names the 16 channels as the node labels them.
    void ShowChannelNames(const CNode* node);
    QString ChannelName(int channel) const;
    QColor SwatchColor(int channel) const;
    bool IsListed(int channel) const;

  private:
    std::array<QLabel*, 16> m_swatches{};
    std::array<QLabel*, 16> m_names{};
};

// Opens the key (nothing while one is open) as a tool window of `graph`, at its right edge, for the graph's node;
// without a graph, beside the main window's workspace for the node selected in the device tree.
void ShowGraphKey(QWidget* graph = nullptr, const CNode* node = nullptr);
// The open key, or null.
CGraphKey* OpenGraphKey();
// Shows the node's channel names when a key is open.
void RefreshGraphKey(const CNode* node);
