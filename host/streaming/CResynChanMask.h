#pragma once
// "Assumed Active Channels": the channels the nodes of a group start are taken to sample, and whether an analog
// base station's button already started them.
#include <QDialog>
#include <array>
#include <cstdint>

class CNode;
class QCheckBox;

class CResynChanMask : public QDialog
{
    Q_OBJECT

  public:
    explicit CResynChanMask(CNode* node, QWidget* parent = nullptr);
    void accept() override;

    std::uint16_t m_channelMask = 0;
    int m_syncFromAnalogButton = 0;
    std::array<QCheckBox*, 8> m_channels{};
    QCheckBox* m_fromAnalogButton = nullptr;
};
