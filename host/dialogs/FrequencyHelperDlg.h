#pragma once
// "Nodes on Multiple Frequencies": offered before an operation on nodes that are on different radio channels; the
// user picks one channel and every node is moved to it.
#include <QDialog>
#include <string>
#include <vector>

#include "commands/NodeMap.h"

class QCheckBox;
class QComboBox;
class QLabel;

namespace halvane
{
// The channels to offer, ascending: 11..24, only those the nodes use unless all are asked for.
std::vector<int> OfferedChannels(const NodeMap& nodes, bool showAll);
// The entry chosen first: channel 15 when it is offered, else the first; -1 for an empty list.
int PreselectedEntry(const std::vector<int>& channels);
} // namespace halvane

class FrequencyHelperDlg : public QDialog
{
    Q_OBJECT
  public:
    FrequencyHelperDlg(std::string action, const NodeMap& nodes, QWidget* parent = nullptr);

    bool changed = false;

    QComboBox* ChannelList() const { return m_channels; }
    QCheckBox* ShowAllBox() const { return m_showAll; }
    QString MessageText() const;
    int SelectedChannel() const; // -1 without a selection

    void Fill(bool showAll);
    // "Change Frequencies": moves the nodes to the selected channel and ends with OK when that worked.
    void OnChangeFrequencies();

  public slots:
    void reject() override; // OK once the change was carried out

  private:
    std::string m_action;
    NodeMap m_nodes;
    QLabel* m_message;
    QComboBox* m_channels;
    QCheckBox* m_showAll;
};
