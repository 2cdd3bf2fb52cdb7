#pragma once
// The graph key: a small window beside the main window with the colour of each of the 16 channels and the channel
// names of the node selected in the device tree. At most one is open.
#include <array>

#include "ui/CSnapDialog.h"

class CNode;
class QLabel;

class CGraphKey : public CSnapDialog
{
    Q_OBJECT

  public:
    explicit CGraphKey(QWidget* parent = nullptr);
    void ShowChannelNames(const CNode* node);
    QString ChannelName(int channel) const;
    QColor SwatchColor(int channel) const;

  private:
    std::array<QLabel*, 16> m_swatches{};
    std::array<QLabel*, 16> m_names{};
};

// Opens the key at the right edge of the main window (nothing while one is open) and fills it for the node selected
// in the device tree.
void ShowGraphKey();
// The open key, or null.
CGraphKey* OpenGraphKey();
// Shows the node's channel names when a key is open.
void RefreshGraphKey(const CNode* node);
