#pragma once
// "Graph Replacement": which node's graph to give up when a sampled-data view already shows all it may.
#include <QDialog>
#include <vector>

#include "model/TreeItem.h"

class QLabel;
class QListWidget;
class QPushButton;

struct SGraphReplacementEntry
{
    int address = 0;
    TreeItemId treeItem{};
};

class CGraphReplacement : public QDialog
{
    Q_OBJECT

  public:
    static constexpr int kMaxGraphs = 50;

    CGraphReplacement(std::vector<SGraphReplacementEntry> entries, TreeItemId preselected, QWidget* parent = nullptr);

    // The texts the dialog shows, apart from the widget.
    static QString PromptText();
    static QString PreselectedText(int address);

    // A click on row `row` of the list; a row of no entry changes nothing.
    void ChooseRow(int row);
    // Cancel leaves the caller nothing to replace.
    void reject() override;

    TreeItemId m_selection{};
    std::vector<SGraphReplacementEntry> m_entries; // sorted by address: entry i is row i of the list
    QListWidget* m_list = nullptr;
    QPushButton* m_okButton = nullptr;
    QLabel* m_text = nullptr;
};
