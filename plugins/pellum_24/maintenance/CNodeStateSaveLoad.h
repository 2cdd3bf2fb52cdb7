#pragma once
// "Node State": the node's EEPROM words listed, saved to a node state file, and a file written back.
#include <QDialog>
#include <vector>

class CNode;
class QTableWidget;

class CNodeStateSaveLoad : public QDialog
{
  public:
    explicit CNodeStateSaveLoad(CNode* node, QWidget* parent = nullptr);

    // Lists the node's words; false (the user told) when the node could not be read.
    bool Initialize();
    // 0 the list shows the node's EEPROM, -1 a communication failure.
    int LoadCurrentState();
    void OnBnClickedSaveToFile();
    void OnBnClickedRestoreFromFile();

    QTableWidget* m_list; // 11477
    bool m_needsReload = true;

  private:
    CNode* m_node;
    std::vector<std::uint16_t> m_words;
};
