/*
 * Shows a tree of pages beside the page picked in it, and runs OK across them. Pages are
 * registered with AddPage() before the first show, which builds the tree; a page's own window is
 * created only when ShowPage() first reaches it. m_pages and m_pageItems run in parallel by index,
 * and each tree item also carries a pointer to its record. OK works in two passes, checks first
 * and OnOK() second, so one refusal keeps the dialog open with no page told to commit.
 */
#include "prefs/CSAPrefsDialog.h"

#include "HostText.h"
#include "prefs/CSAPrefsStatic.h"
#include "prefs/CSAPrefsSubDlg.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

CSAPrefsDialog::CSAPrefsDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName("PrefsDialog");
    m_tree = new QTreeWidget;
    m_tree->setObjectName("pageTree");
    m_tree->setHeaderHidden(true);
    m_tree->setRootIsDecorated(true);
    m_tree->setFixedWidth(140);
    m_tree->setMouseTracking(true); // the item under the mouse is highlighted
    auto* ok = new QPushButton("OK");
    ok->setObjectName("okButton");
    ok->setDefault(true);
    auto* cancel = new QPushButton("Cancel");
    cancel->setObjectName("cancelButton");
    cancel->setAutoDefault(false);
    connect(ok, &QPushButton::clicked, this, &CSAPrefsDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &CSAPrefsDialog::reject);
    auto* buttons = new QFrame;
    buttons->setFrameShape(QFrame::StyledPanel);
    buttons->setFrameShadow(QFrame::Sunken);
    auto* buttonColumn = new QVBoxLayout(buttons);
    buttonColumn->addWidget(ok);
    buttonColumn->addWidget(cancel);

    auto* left = new QVBoxLayout;
    left->addWidget(m_tree, 1);
    left->addWidget(buttons);

    m_caption = new CSAPrefsStatic;
    m_caption->setObjectName("captionBand");
    m_frame = new QWidget;
    m_frame->setObjectName("pageArea");
    m_frame->setMinimumSize(440, 340);
    m_frameLayout = new QGridLayout(m_frame);
    m_frameLayout->setContentsMargins(2, 2, 2, 2);
    auto* right = new QVBoxLayout;
    right->addWidget(m_caption);
    right->addWidget(m_frame, 1);

    auto* top = new QHBoxLayout(this);
    top->addLayout(left);
    top->addLayout(right, 1);

    connect(m_tree, &QTreeWidget::currentItemChanged, this, [this] { onSelectionChanged(); });
}

// Reads every registered page, so the pages must still be alive when the dialog is destroyed.
CSAPrefsDialog::~CSAPrefsDialog()
{
    // The pages are the caller's: take them out before the frame deletes its children.
    for (SPrefsPage* record : m_pages)
    {
        // A page gains its parent when ShowPage() places it in the frame; one that was never shown
        // has none and needs no detaching.
        if (record->page && record->page->parent())
        {
            record->page->hide();
            record->page->setParent(nullptr);
        }
        delete record;
    }
}

bool CSAPrefsDialog::AddPage(CSAPrefsSubDlg& page, const QString& caption)
{
    // The tree is filled once, at the first show, so a page added later would have no item to be
    // picked by.
    if (m_opened)
        return false;
    m_pages.push_back(new SPrefsPage{&page, page.TemplateId(), caption});
    return true;
}

void CSAPrefsDialog::showEvent(QShowEvent* event)
{
    // A show event comes each time the dialog is shown again; the flag keeps the tree from being
    // filled twice.
    if (!m_opened)
        OnInitDialog();
    QDialog::showEvent(event);
}

void CSAPrefsDialog::OnInitDialog()
{
    m_opened = true;
    // Title, constant text and start page are read at the first show, so they have to be set
    // before it.
    setWindowTitle(m_title);
    findChild<QPushButton*>("okButton")->setText(halvane::HostText(584, "OK"));
    findChild<QPushButton*>("cancelButton")->setText(halvane::HostText(618, "Cancel"));
    m_caption->SetTextColor(palette().color(QPalette::Button));
    m_caption->SetFontWeight(700);
    m_caption->SetFontHeight(14);
    m_caption->SetFontFace("Verdana");
    m_caption->SetConstantText(m_constantText);
    {
        // Signals stay off while the items go in, so onSelectionChanged() cannot run before the
        // first page has been chosen below.
        const QSignalBlocker quiet(m_tree);
        for (SPrefsPage* record : m_pages)
        {
            auto* item = new QTreeWidgetItem(m_tree, QStringList{record->caption});
            item->setData(0, Qt::UserRole, QVariant::fromValue(static_cast<void*>(record)));
            m_pageItems.push_back(item);
        }
    }
    // ShowPageByWindow() sets m_currentPage itself; ShowPage() leaves that to its caller, hence
    // the assignment in the second branch only.
    if (m_startPage)
        ShowPageByWindow(m_startPage);
    else if (ShowPage(0))
        m_currentPage = 0;
}

// Null for a page that is not registered, and for any page before the first show, as m_pageItems
// is still empty then.
QTreeWidgetItem* CSAPrefsDialog::itemOf(const CSAPrefsSubDlg* page) const
{
    for (size_t i = 0; i < m_pages.size() && i < m_pageItems.size(); ++i)
        if (m_pages[i]->page == page)
            return m_pageItems[i];
    return nullptr;
}

// Hides the page at m_currentPage and shows the one at index, but does not update m_currentPage. A
// caller must do that after success, or the next call would hide the wrong page.
bool CSAPrefsDialog::ShowPage(int index)
{
    m_caption->SetText({});
    if (m_currentPage >= 0 && m_currentPage < static_cast<int>(m_pages.size()))
        if (CSAPrefsSubDlg* current = m_pages[m_currentPage]->page; current && current->HasWindow())
            current->hide();
    if (index < 0 || index >= static_cast<int>(m_pages.size()) || !m_pages[index]->page)
        return false;
    SPrefsPage* record = m_pages[index];
    m_caption->SetText(record->caption);
    // Created on the first visit only, so edits survive switching to another page and back. All
    // pages share cell 0,0 of the layout, which works because the previous one is hidden first.
    if (!record->page->HasWindow())
    {
        record->page->Create(m_frame);
        m_frameLayout->addWidget(record->page, 0, 0);
    }
    record->page->show();
    record->page->setFocus();
    if (QTreeWidgetItem* item = itemOf(record->page); item && m_tree->currentItem() != item)
    {
        // m_currentPage still holds the old index here, so an unblocked change of item would make
        // onSelectionChanged() queue a second ShowPage() for the same page.
        const QSignalBlocker quiet(m_tree);
        m_tree->setCurrentItem(item);
    }
    return true;
}

bool CSAPrefsDialog::ShowPageByWindow(CSAPrefsSubDlg* page)
{
    for (size_t i = 0; i < m_pages.size(); ++i)
        if (m_pages[i]->page == page)
        {
            if (!ShowPage(static_cast<int>(i)))
                return false;
            m_currentPage = static_cast<int>(i);
            return true;
        }
    return false;
}

void CSAPrefsDialog::onSelectionChanged()
{
    QTreeWidgetItem* item = m_tree->currentItem();
    if (!item)
        return;
    auto* record = static_cast<SPrefsPage*>(item->data(0, Qt::UserRole).value<void*>());
    // The record is looked up again to turn it into an index. With page 0 shown, picking the third
    // item queues index 2; picking the page already shown queues nothing.
    for (size_t i = 0; i < m_pages.size(); ++i)
        if (m_pages[i] == record && static_cast<int>(i) != m_currentPage)
        {
            // Shown after the tree has finished its own handling of the click.
            const int index = static_cast<int>(i);
            // The index is captured by value because the call runs after this method has returned.
            // With the dialog as context object, Qt drops the call if the dialog is destroyed
            // first.
            QMetaObject::invokeMethod(
                this,
                [this, index]
                {
                    if (ShowPage(index))
                        m_currentPage = index;
                },
                Qt::QueuedConnection);
            return;
        }
}

// If pages 0 and 2 have been opened and page 2 refuses, page 2 is brought to the front and neither
// page gets OnOK(), although page 0 has already copied its fields into its members.
void CSAPrefsDialog::accept()
{
    for (size_t i = 0; i < m_pages.size(); ++i)
    {
        CSAPrefsSubDlg* page = m_pages[i]->page;
        // A page never visited has no fields to read, so it is skipped in both passes and its
        // members keep what its constructor gave them.
        if (page && page->HasWindow() && !page->DoDataExchange())
        {
            if (ShowPage(static_cast<int>(i)))
                m_currentPage = static_cast<int>(i);
            return;
        }
    }
    for (SPrefsPage* record : m_pages)
        if (record->page && record->page->HasWindow())
            record->page->OnOK();
    QDialog::accept();
}

void CSAPrefsDialog::keyPressEvent(QKeyEvent* event)
{
    // Esc does not close the preferences; Cancel and the close box do.
    if (event->key() == Qt::Key_Escape)
    {
        // The base class would turn this key into reject(). Accepting the event also stops it from
        // travelling on to a parent widget.
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}
