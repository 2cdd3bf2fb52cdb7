/*
 * Lists the words of a node's state in a read-only table, saves them to a file and writes a saved
 * file back. LoadCurrentState() fills m_words and the table together, and m_needsReload records
 * that its last read failed; while that flag is set, m_words must not be saved. The constructor
 * only lays out the window, so Initialize() has to be called for the list to be filled at opening.
 * A successful restore ends in a fresh read of the node.
 */
#include "maintenance/CNodeStateSaveLoad.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "maintenance/NodeStateTransfer.h"
#include "services/PromptService.h"

namespace
{
void communicationError(QWidget* parent)
{
    halvane::Prompt(parent, "Failed to load the current node state from the node.", "Communication Error",
                    halvane::PromptButtons::Ok, halvane::PromptIcon::Error);
}
} // namespace

CNodeStateSaveLoad::CNodeStateSaveLoad(CNode* node, QWidget* parent) : QDialog(parent), m_node(node)
{
    setWindowTitle("Node State");
    m_list = new QTableWidget(0, 2, this);
    m_list->setObjectName("11477");
    m_list->setHorizontalHeaderLabels({"Location", "Value"});
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->verticalHeader()->hide();
    m_list->setColumnWidth(0, 92);
    m_list->setColumnWidth(1, 107);
    auto* save = new QPushButton("Save Node State to File", this);
    auto* restore = new QPushButton("Restore Node State from File", this);
    auto* close = new QPushButton("Close", this);
    close->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(save);
    buttons->addWidget(restore);
    buttons->addStretch();
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("Current Node State:", this));
    layout->addWidget(m_list);
    layout->addLayout(buttons);
    connect(save, &QPushButton::clicked, this, [this] { OnBnClickedSaveToFile(); });
    connect(restore, &QPushButton::clicked, this, [this] { OnBnClickedRestoreFromFile(); });
    connect(close, &QPushButton::clicked, this, [this] { accept(); });
    resize(300, 460);
}

bool CNodeStateSaveLoad::Initialize()
{
    // The flag outlives this call: after a failure the window can stay open with an empty list,
    // and the next save tries the read again.
    m_needsReload = LoadCurrentState() != 0;
    if (m_needsReload)
        communicationError(this);
    m_list->resizeColumnsToContents();
    return !m_needsReload;
}

int CNodeStateSaveLoad::LoadCurrentState()
{
    // Emptied before the read, so a failure leaves no rows from an earlier read that could pass
    // for the node's present state.
    m_list->setRowCount(0);
    if (pellum::ReadNodeStateWords(m_node, m_words) != pellum::StateRead::Read)
        return -1;
    m_list->setRowCount(static_cast<int>(m_words.size()));
    for (std::size_t k = 0; k < m_words.size(); ++k)
    {
        const int row = static_cast<int>(k);
        // A word takes two bytes and the location counts bytes, so the word at index 5 is listed
        // at location 10.
        m_list->setItem(row, 0, new QTableWidgetItem(QString::asprintf("%i", static_cast<int>(2 * k))));
        auto* value = new QTableWidgetItem(QString::asprintf("%u", static_cast<unsigned>(m_words[k])));
        // The number itself is kept beside its text, so code that needs the value does not have to
        // parse the cell.
        value->setData(Qt::UserRole, m_words[k]);
        m_list->setItem(row, 1, value);
    }
    return 0;
}

void CNodeStateSaveLoad::OnBnClickedSaveToFile()
{
    // The last read failed, so m_words may not match the node. It is read again first, and the
    // save is given up if that fails too.
    if (m_needsReload)
    {
        if (LoadCurrentState() != 0)
        {
            communicationError(this);
            return;
        }
        m_needsReload = false;
    }
    // Only 0 is confirmed to the user; any other result ends here without a message from this
    // window.
    const int saved = pellum::SaveNodeStateWords(m_words, this);
    if (saved == 0)
        halvane::Prompt(this, "Successfully saved the node state file.", "Save Complete", halvane::PromptButtons::Ok,
                        halvane::PromptIcon::Information);
}

void CNodeStateSaveLoad::OnBnClickedRestoreFromFile()
{
    const int restored = pellum::RestoreNodeStateFromFile(m_node, this, pellum::NodeStateFrontEnd::Dialog);
    if (restored == -1)
        halvane::Prompt(this, "Failed to restore the node state from the file.", "Restore State Error",
                        halvane::PromptButtons::Ok, halvane::PromptIcon::Error);
    // A result other than 0 and -1 ends without a message here. The list is left alone in both
    // cases, since only 0 leads to a new read.
    if (restored != 0)
        return;
    // The list is filled from the node and not from the file, so it shows what the node holds
    // after the restore. If this read fails, the flag makes the next save read again.
    m_needsReload = LoadCurrentState() != 0;
    if (m_needsReload)
        communicationError(this);
}
