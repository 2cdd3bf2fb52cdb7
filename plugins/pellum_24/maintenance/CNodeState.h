#pragma once
// "Node State": the first 128 words of a node's EEPROM as editable numbers, filled from the node, a node state
// file or the node's factory file, and written back to the node.
#include <QDialog>
#include <array>

#include "maintenance/NodeStateGrid.h"

class CNode;
class QLineEdit;
class QPushButton;

class CNodeState : public QDialog
{
  public:
    explicit CNodeState(CNode* node, QWidget* parent = nullptr);

    void OnBnClickedLoadFromNode();
    void OnBnClickedLoadFromFile();
    void OnBnClickedWriteToNode();
    void OnBnClickedLoadFactoryRestore();

    // Esc and the close box run "Load From File", whose id they share; only OK closes.
    void reject() override;

    std::array<QLineEdit*, pellum::NodeStateGrid::kFields> m_edits{}; // 11287 + k
    QPushButton* m_factoryRestore;                                    // 5

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void showGrid();
    void takeGrid();
    void loadFile(const std::filesystem::path& path, bool factory);

    CNode* m_node;
    pellum::NodeStateGrid m_grid;
};
