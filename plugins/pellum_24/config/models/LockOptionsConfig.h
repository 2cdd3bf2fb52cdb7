#pragma once
// "Node Lock Configuration": the regulatory region a node's radio is locked to. Writing a region first lowers the
// node's transmit power to the strongest the region allows.
#include <QDialog>
#include <cstdint>
#include <string>
#include <vector>

class CNode;
class QComboBox;
class QPushButton;

namespace pellum::config
{
struct RegionChoice
{
    std::string text;
    std::uint16_t code;
};

// The region box's entries in their order: USA, Europe, Japan, Brazil, Other.
std::vector<RegionChoice> RegionChoices();

class RegionLock
{
  public:
    explicit RegionLock(CNode* node) : m_node(node) {}
    // 0 loaded; -1 the node was not reached, the user cancelled or its firmware has no region lock (told so).
    int Load(QWidget* parent);
    // 0 written; -1 failed, cancelled or no region chosen.
    int Write(QWidget* parent, int choice);
    // The entry of the node's region; -1 when its code is none of them.
    int Selected() const { return m_selected; }

  private:
    CNode* m_node;
    int m_selected = -1;
};
} // namespace pellum::config

class LockOptionsConfig : public QDialog
{
  public:
    LockOptionsConfig(CNode* node, QWidget* parent = nullptr);
    bool Initialize();
    int WriteToNode();

    QComboBox* m_region;  // 11680
    QPushButton* m_write; // 11399
    QPushButton* m_close; // 1

  private:
    pellum::config::RegionLock m_logic;
};
