/*
 * Lets the user pick one graphing node from a list and leaves its tree item in m_selection for the
 * caller. The constructor sorts the entries before filling the list, so a row number is also an
 * index into m_entries, and ChooseRow relies on that. OK becomes available only with a preselected
 * or clicked row, and cancelling empties the selection again.
 */
#include "streaming/CGraphReplacement.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

CGraphReplacement::CGraphReplacement(std::vector<SGraphReplacementEntry> entries, TreeItemId preselected,
                                     QWidget* parent)
    : QDialog(parent), m_entries(std::move(entries))
{
    setWindowTitle("Graph Replacement");
    auto* outer = new QVBoxLayout(this);
    m_text = new QLabel(this);
    m_text->setWordWrap(true);
    outer->addWidget(m_text);
    m_list = new QListWidget(this);
    outer->addWidget(m_list);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_okButton = buttons->button(QDialogButtonBox::Ok);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    outer->addWidget(buttons);

    m_okButton->setEnabled(false);
    // Must run before the list is filled, or rows and entries would no longer match. Addresses 12,
    // 3, 7 become rows 3, 7, 12; equal addresses keep the caller's order.
    std::stable_sort(m_entries.begin(), m_entries.end(),
                     [](const SGraphReplacementEntry& a, const SGraphReplacementEntry& b) { return a.address < b.address; });
    QString text = PromptText();
    for (const SGraphReplacementEntry& e : m_entries)
    {
        m_list->addItem(QString("Node %1").arg(e.address));
        // A null item is no choice, even when the caller preselected nothing.
        if (preselected != TreeItemId{} && e.treeItem == preselected)
        {
            // The item was just appended, so its row is the last one. Should several entries carry
            // the preselected item, the last of them ends up current.
            m_list->setCurrentRow(m_list->count() - 1);
            m_selection = e.treeItem;
            text = PreselectedText(e.address);
            m_okButton->setEnabled(true);
        }
    }
    connect(m_list, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) { ChooseRow(m_list->row(item)); });
    m_text->setText(text);
    m_list->setFocus();
}

QString CGraphReplacement::PromptText()
{
    return QString("Only %1 nodes are allowed to graph simultaneously.  Please select a node from below that you wish "
                   "to stop graphing.")
        .arg(kMaxGraphs);
}

QString CGraphReplacement::PreselectedText(int address)
{
    // The second arg() replaces both occurrences of %2, so the address is passed once and appears
    // twice.
    return QString("Only %1 nodes are allowed to graph simultaneously. Node %2 has been selected because it is not "
                   "currently graphing.  Please click OK to replace node %2 or change your selection and select OK.")
        .arg(kMaxGraphs)
        .arg(address);
}

void CGraphReplacement::ChooseRow(int row)
{
    // Checked while still signed: a row of -1 cast to size_t would become a huge index.
    if (row < 0 || row >= static_cast<int>(m_entries.size()))
        return;
    m_selection = m_entries[static_cast<std::size_t>(row)].treeItem;
    m_okButton->setEnabled(true);
}

void CGraphReplacement::reject()
{
    // Also clears a preselected node, and does so before the base class ends the dialog, so the
    // caller finds the empty item as soon as exec() returns.
    m_selection = TreeItemId{};
    QDialog::reject();
}
