/*
 * Shows the datalog database as a tree of nodes, sessions and triggers with a detail page beside
 * it, and runs the commands on them. exec calls Initialize, which loads m_records and builds one
 * tree item per record, with m_objects mapping each item to a pointer into m_records. Selecting an
 * item looks it up there and fills the page registered for its kind, so pages must be added before
 * exec. Context menu choices arrive at RunCommand, which acts on the tree's current item. Deleting
 * removes items and map entries but leaves m_records unchanged, which keeps the remaining pointers
 * valid.
 */
#include "triggers/CTriggerBrowser.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "PellumHost.h"
#include "prefs/CPreferences.h"
#include "services/ChooserService.h"
#include "services/OpenerService.h"
#include "services/PromptService.h"
#include "triggers/CFindSimilar.h"
#include "triggers/CSearchTriggers.h"
#include "triggers/TriggerFiles.h"
#include "ui/MenuCommand.h"

using halvane::Prompt;
using halvane::PromptAnswer;
using halvane::PromptButtons;
using halvane::PromptIcon;
namespace fs = std::filesystem;

namespace
{
QString qt(const std::string& s)
{
    return QString::fromStdString(s);
}

void errorBox(QWidget* parent, const std::string& text)
{
    Prompt(parent, text, "Error", PromptButtons::Ok, PromptIcon::Warning);
}

// A deletion is never what Enter does.
bool confirmed(QWidget* parent, const std::string& text)
{
    halvane::PromptRequest request;
    request.parent = parent;
    request.text = text;
    request.title = "Confirmation";
    request.buttons = PromptButtons::YesNo;
    request.icon = PromptIcon::Question;
    request.defaultAnswer = PromptAnswer::No;
    // Only an explicit Yes counts; whatever else the box returns keeps the data.
    return Prompt(request).answer == PromptAnswer::Yes;
}

// The shell's numbers for what an open can answer, as its boxes name them.
int shellCode(halvane::OpenResult result)
{
    switch (result)
    {
    case halvane::OpenResult::FileNotFound:
        return 2;
    case halvane::OpenResult::PathNotFound:
        return 3;
    case halvane::OpenResult::Refused:
        return 5;
    case halvane::OpenResult::NoApplication:
        return 31;
    default:
        return 0;
    }
}

// Only codes 2 and 3 have words. Refused, for example, becomes 5 in shellCode and reads "Error:
// unknown code 5" here.
std::string shellText(int code)
{
    if (code == 2)
        return "Error: File not found";
    if (code == 3)
        return "Error: Path not found";
    return "Error: unknown code " + std::to_string(code);
}

// The wording for the page's buttons and for folders. Refused has no sentence of its own and gets
// the general one at the end.
std::string systemText(halvane::OpenResult result)
{
    switch (result)
    {
    case halvane::OpenResult::FileNotFound:
        return "The system cannot find the file specified.";
    case halvane::OpenResult::PathNotFound:
        return "The system cannot find the path specified.";
    case halvane::OpenResult::NoApplication:
        return "No application is associated with the specified file for this operation.";
    default:
        return "The file could not be opened.";
    }
}
} // namespace

// Builds the window with an empty tree; the database is not read until Initialize.
CTriggerBrowser::CTriggerBrowser(int nodeAddress, QWidget* parent) : QDialog(parent), m_nodeAddress(nodeAddress)
{
    setObjectName("CTriggerBrowser");
    setWindowTitle("Trigger Browser");
    m_menuBar = new QMenuBar(this);
    QMenu* search = m_menuBar->addMenu("Search");
    QAction* searchTriggers = halvane::MakeMenuCommand(search, "Search Triggers", ID_SEARCH_TRIGGERS);
    search->addAction(searchTriggers);
    connect(searchTriggers, &QAction::triggered, this, [this] { SearchTriggers(); });

    m_tree = new QTreeWidget(this);
    m_tree->setObjectName("11127");
    m_tree->setHeaderHidden(true);
    m_tree->setRootIsDecorated(true);
    m_tree->setContextMenuPolicy(Qt::CustomContextMenu);
    m_tree->setFixedWidth(220);
    m_pageArea = new QWidget(this);
    m_pageArea->setLayout(new QVBoxLayout);
    m_pageArea->layout()->setContentsMargins(0, 0, 0, 0);
    auto* ok = new QPushButton("OK", this);
    ok->setObjectName("1");
    ok->setDefault(true);

    auto* body = new QHBoxLayout;
    body->addWidget(m_tree);
    body->addSpacing(20);
    body->addWidget(m_pageArea, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    auto* layout = new QVBoxLayout(this);
    layout->setMenuBar(m_menuBar);
    layout->addLayout(body, 1);
    layout->addLayout(buttons);
    resize(620, 360);

    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_tree, &QTreeWidget::itemSelectionChanged, this, [this] { OnSelectionChanged(); });
    connect(m_tree, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item, int) { OnDoubleClick(item); });
    connect(m_tree, &QTreeWidget::customContextMenuRequested, this, [this](const QPoint& p) { showContextMenu(p); });
}

CTriggerBrowser::~CTriggerBrowser()
{
    // The pages belong to whoever registered them, and may die before or after the browser.
    for (const Page& page : m_pages)
        if (page.page && page.page->parent() == m_pageArea)
        {
            page.page->hide();
            // Qt deletes a widget's children along with it, and the pages in Run are local
            // variables, so a page left under m_pageArea would be destroyed twice.
            page.page->setParent(nullptr);
            if (auto* triggerPage = dynamic_cast<CTriggerBrowserTrigger*>(page.page.data()))
            {
                // Both callbacks capture this browser and must not be callable once it is gone.
                triggerPage->onOpenTrigger = nullptr;
                triggerPage->onOpenFolder = nullptr;
            }
        }
}

int CTriggerBrowser::Run(int nodeAddress, QWidget* parent)
{
    CTriggerBrowserNode nodePage;
    CTriggerBrowserTrigger triggerPage;
    CTriggerBrowserSession sessionPage;
    // Declared after the pages so that it is destroyed first, while they still exist and its
    // destructor can detach them.
    CTriggerBrowser browser(nodeAddress, parent);
    browser.AddPage(&nodePage, 11013, TriggerKind::Node);
    browser.AddPage(&triggerPage, 11010, TriggerKind::Trigger);
    browser.AddPage(&sessionPage, 11011, TriggerKind::Session);
    return browser.exec();
}

// Only records the page; it gets its parent and its place in the layout when OnSelectionChanged
// first needs it. A page added after Initialize is missing from the size that reserveRoomForPages
// works out. If two pages have the same kind, the first one added that still exists is shown.
void CTriggerBrowser::AddPage(CTriggerBrowserPage* page, int templateId, TriggerKind kind)
{
    m_pages.push_back({page, templateId, kind});
}

std::string CTriggerBrowser::database() const
{
    return m_databasePath;
}

void CTriggerBrowser::logError(const std::string& text) const
{
    pellum::Log(0, 1, text);
}

void CTriggerBrowser::databaseErrorBox(const std::string& text)
{
    errorBox(this, text);
}

// After a success m_loaded makes further calls return at once, so the tree is not built twice; a
// failure leaves it unset and a later call tries again.
bool CTriggerBrowser::Initialize()
{
    if (m_loaded)
        return true;
    SPluginHost* host = pellum::Host();
    // The path is kept for the deletions, so they go to the database the tree came from even if
    // the preference changes while the window is open.
    m_databasePath = host && host->prefs ? host->prefs->m_datalogDatabase : std::string();
    const std::string error = pellum::LoadTriggerTree(m_databasePath, m_records);
    if (!error.empty())
    {
        databaseErrorBox(error);
        return false;
    }
    QStyle* style = this->style();
    const QIcon nodeIcon = style->standardIcon(QStyle::SP_ComputerIcon);
    const QIcon sessionIcon = style->standardIcon(QStyle::SP_DirIcon);
    const QIcon triggerIcon = style->standardIcon(QStyle::SP_FileIcon);
    QTreeWidgetItem* selected = nullptr;
    // Iterating by reference matters: m_objects keeps addresses inside m_records, so from here on
    // neither that vector nor the ones nested in it may grow, shrink or be reloaded while the tree
    // is in use.
    for (const pellum::STriggerNodeEntry& node : m_records)
    {
        auto* nodeItem = new QTreeWidgetItem(m_tree, {"Node " + QString::number(node.node.address)});
        nodeItem->setIcon(0, nodeIcon);
        // Exactly one of the three pointers is set, the one that fits the kind; the pages test
        // theirs for null before they fill.
        m_objects[nodeItem] = {TriggerKind::Node, &node.node, nullptr, nullptr};
        for (const pellum::STriggerSessionEntry& session : node.sessions)
        {
            auto* sessionItem = new QTreeWidgetItem(nodeItem, {qt(pellum::SessionItemText(session.session))});
            sessionItem->setIcon(0, sessionIcon);
            m_objects[sessionItem] = {TriggerKind::Session, nullptr, &session.session, nullptr};
            for (const STrigger& trigger : session.triggers)
            {
                auto* triggerItem =
                    new QTreeWidgetItem(sessionItem, {"Trigger " + QString::number(trigger.downloadSequence)});
                triggerItem->setIcon(0, triggerIcon);
                m_objects[triggerItem] = {TriggerKind::Trigger, nullptr, nullptr, &trigger};
            }
        }
        // With m_nodeAddress 12, the item "Node 12" is expanded and selected below. If no node has
        // the address, nothing is selected here and no page is shown.
        if (node.node.address == m_nodeAddress)
        {
            nodeItem->setExpanded(true);
            selected = nodeItem;
        }
    }
    // Sizes first, selection second: setCurrentItem fires the selection signal, which shows the
    // first page in the area just sized.
    reserveRoomForPages();
    if (selected)
        m_tree->setCurrentItem(selected);
    m_loaded = true;
    return true;
}

void CTriggerBrowser::reserveRoomForPages()
{
    // A page is made at its first use; were the window sized for the first page alone, it would widen under the
    // user's eyes when a trigger's long path is first shown, the path cut meanwhile.
    std::vector<std::string> paths;
    for (const pellum::STriggerNodeEntry& node : m_records)
        for (const pellum::STriggerSessionEntry& session : node.sessions)
            for (const STrigger& trigger : session.triggers)
                paths.push_back(trigger.FullPath());
    // Grows by width and height separately: hints of 300 by 100 and 200 by 150 give a room of 300
    // by 150.
    QSize room(0, 0);
    for (const Page& page : m_pages)
    {
        if (!page.page)
            continue;
        // Must come before the size hint is read, since it raises the minimum size of the path
        // label, which the hint takes into account.
        if (auto* triggerPage = dynamic_cast<CTriggerBrowserTrigger*>(page.page.data()))
            triggerPage->ReserveRoomForPaths(paths);
        room = room.expandedTo(page.page->minimumSizeHint());
    }
    m_pageArea->setMinimumSize(room);
}

// Loading happens here rather than in the constructor because the pages must be registered by
// then. A failed load returns Rejected without opening the window.
int CTriggerBrowser::exec()
{
    if (!Initialize())
        return QDialog::Rejected;
    return QDialog::exec();
}

// Null for a null item and for one no longer in the map, so callers can pass currentItem
// unchecked. The returned pointer stays good until removeItem erases that very entry; erasing
// others does not move it, as std::map keeps its elements in place.
const STriggerObject* CTriggerBrowser::ObjectOf(QTreeWidgetItem* item) const
{
    const auto found = m_objects.find(item);
    return found == m_objects.end() ? nullptr : &found->second;
}

// Hides the old page, then shows the first registered page of the item's kind that still exists.
// Without a current item the area stays empty.
void CTriggerBrowser::OnSelectionChanged()
{
    const STriggerObject* object = ObjectOf(m_tree->currentItem());
    if (m_shown)
        m_shown->hide();
    m_shown = nullptr;
    if (!object)
        return;
    for (const Page& page : m_pages)
        if (page.kind == object->kind && page.page)
        {
            // True on the first use of a page: it is adopted by the page area, put into its layout
            // and, for a trigger page, wired to the open commands. Later selections go straight to
            // Fill.
            if (page.page->parent() != m_pageArea)
            {
                page.page->setParent(m_pageArea);
                m_pageArea->layout()->addWidget(page.page);
                if (auto* triggerPage = dynamic_cast<CTriggerBrowserTrigger*>(page.page.data()))
                {
                    // The page's button asks for the system's sentences on failure, whereas the
                    // double click and the context menu leave the flag false and get the shell's
                    // text.
                    triggerPage->onOpenTrigger = [this](const STrigger& t) { OpenTrigger(t, true); };
                    triggerPage->onOpenFolder = [this](const STrigger& t) { OpenFolder(t); };
                }
            }
            page.page->Fill(*object);
            page.page->show();
            m_shown = page.page;
            break;
        }
}

// Nodes and sessions are ignored here; the tree itself expands or collapses them on a double
// click.
void CTriggerBrowser::OnDoubleClick(QTreeWidgetItem* item)
{
    const STriggerObject* object = ObjectOf(item);
    if (object && object->kind == TriggerKind::Trigger)
        OpenTrigger(*object->trigger);
}

// Checks the path before handing it to the system, so a file that fails the check is not opened.
// If no application fits the file, the page's button leads to "No application is associated with
// the specified file for this operation.", while the context menu leads to "Error: unknown code
// 31".
void CTriggerBrowser::OpenTrigger(const STrigger& trigger, bool systemTextOnFailure)
{
    const pellum::TriggerPathCheck check = pellum::CheckTriggerFile(trigger.FullPath());
    if (!check)
    {
        // A file that is gone is the shell's "not found"; anything else is refused in its own words.
        errorBox(this, check.verdict == pellum::TriggerPathVerdict::Missing
                           ? (systemTextOnFailure ? systemText(halvane::OpenResult::FileNotFound) : shellText(2))
                           : check.text);
        return;
    }
    const halvane::OpenResult result = halvane::OpenDocument(trigger.FullPath());
    if (result != halvane::OpenResult::Ok)
        errorBox(this, systemTextOnFailure ? systemText(result) : shellText(shellCode(result)));
}

// Takes the same two steps as OpenTrigger, but on filePath instead of FullPath(), and uses the
// system's sentences for every caller.
void CTriggerBrowser::OpenFolder(const STrigger& trigger)
{
    const pellum::TriggerPathCheck check = pellum::CheckTriggerFolder(trigger.filePath);
    if (!check)
    {
        errorBox(this, check.verdict == pellum::TriggerPathVerdict::Missing
                           ? systemText(halvane::OpenResult::PathNotFound)
                           : check.text);
        return;
    }
    const halvane::OpenResult result = halvane::OpenDocument(trigger.filePath);
    if (result != halvane::OpenResult::Ok)
        errorBox(this, systemText(result));
}

// Returns null for an item without an entry, otherwise a new menu parented to the browser, which
// the caller has to show. The choice goes back through RunCommand by its id, so an id added here
// needs a branch there.
QMenu* CTriggerBrowser::ItemMenu(QTreeWidgetItem* item)
{
    const STriggerObject* object = ObjectOf(item);
    if (!object)
        return nullptr;
    auto* menu = new QMenu(this);
    auto add = [&](const char* text, int id) { menu->addAction(halvane::MakeMenuCommand(menu, text, id)); };
    switch (object->kind)
    {
    case TriggerKind::Node:
        add("Export Triggers", ID_NODE_EXPORT);
        add("Delete", ID_NODE_DELETE);
        break;
    case TriggerKind::Session:
        add("Export Triggers", ID_SESSION_EXPORT);
        add("Delete", ID_SESSION_DELETE);
        break;
    case TriggerKind::Trigger:
        add("Open Trigger", ID_TRIGGER_OPEN);
        add("Open Folder", ID_TRIGGER_OPEN_FOLDER);
        add("Export Trigger", ID_TRIGGER_EXPORT);
        add("Find Similar", ID_TRIGGER_FIND_SIMILAR);
        add("Delete", ID_TRIGGER_DELETE);
        break;
    }
    connect(menu, &QMenu::triggered, this, [this](QAction* action) { RunCommand(halvane::MenuCommandId(action)); });
    return menu;
}

void CTriggerBrowser::showContextMenu(const QPoint& point)
{
    QTreeWidgetItem* item = m_tree->itemAt(point);
    if (!item)
        return;
    // RunCommand works on the current item, not on the clicked one, so the clicked item is made
    // current first.
    m_tree->setCurrentItem(item);
    QMenu* menu = ItemMenu(item);
    if (!menu)
        return;
    // popup returns at once, so the menu has to outlive this method and delete itself when it
    // closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // The point is relative to the viewport: a click at (30, 40) opens the menu at (42, 52) in the
    // same coordinates.
    menu->popup(m_tree->viewport()->mapToGlobal(point + QPoint(12, 12)));
}

// Most commands return from inside the switch; the two that open something fall through to the
// check below it. The handlers look up the current item again and test its kind themselves, so a
// command that does not fit the selection leaves the data alone.
void CTriggerBrowser::RunCommand(int command)
{
    const STriggerObject* object = ObjectOf(m_tree->currentItem());
    switch (command)
    {
    case ID_SEARCH_TRIGGERS:
        SearchTriggers();
        return;
    case ID_NODE_EXPORT:
        ExportTriggers(TriggerKind::Node);
        return;
    case ID_SESSION_EXPORT:
        ExportTriggers(TriggerKind::Session);
        return;
    case ID_NODE_DELETE:
        DeleteNode();
        return;
    case ID_SESSION_DELETE:
        // The question is asked here, so DeleteSession is told not to ask again.
        if (confirmed(this, "Are you sure you want to delete all triggers associated with this download session?"))
            DeleteSession(m_tree->currentItem(), false);
        return;
    case ID_TRIGGER_DELETE:
        DeleteTrigger();
        return;
    case ID_TRIGGER_EXPORT:
        ExportTrigger();
        return;
    case ID_TRIGGER_FIND_SIMILAR:
        FindSimilar();
        return;
    default:
        break;
    }
    if (!object || object->kind != TriggerKind::Trigger)
        return;
    if (command == ID_TRIGGER_OPEN)
        OpenTrigger(*object->trigger);
    else if (command == ID_TRIGGER_OPEN_FOLDER)
        OpenFolder(*object->trigger);
}

void CTriggerBrowser::ExportTrigger()
{
    const STriggerObject* object = ObjectOf(m_tree->currentItem());
    if (!object || object->kind != TriggerKind::Trigger)
        return;
    halvane::ChooseRequest request;
    request.parent = this;
    request.defaultExtension = "csv";
    request.filter = "CSV Files (*.csv)|*.csv|Text Files (*.txt)|*.txt|All Files (*.*)|*.*||";
    const auto target = halvane::ChooseSaveFile(request);
    if (!target)
        return;
    const std::string error = pellum::ExportTriggerFile(*object->trigger, *target);
    if (!error.empty())
        errorBox(this, error);
}

// Serves two levels: a session goes into one folder named after its item, a node into a new folder
// of its own with one subfolder per session. The selected item must be of the given kind and have
// children.
void CTriggerBrowser::ExportTriggers(TriggerKind kind)
{
    QTreeWidgetItem* item = m_tree->currentItem();
    const STriggerObject* object = ObjectOf(item);
    // A null item has no object, so the test of object comes first and childCount is reached only
    // with a real item.
    if (!object || object->kind != kind || item->childCount() == 0)
    {
        logError("Error: Invalid selection or no downloaded sessions to export.");
        return;
    }
    halvane::ChooseRequest request;
    request.parent = this;
    request.title = "Directory";
    const auto chosen = halvane::ChooseFolder(request);
    if (!chosen || chosen->empty())
    {
        // A missing choice and an empty path are logged apart, and only for a node; a session
        // export just ends.
        if (kind == TriggerKind::Node)
            logError(chosen ? "Error: Selected directory is illegitimate." : "Error: No directory selected.");
        return;
    }
    const fs::path folder = *chosen;
    auto copySession = [&](QTreeWidgetItem* sessionItem, const fs::path& target)
    {
        const STriggerObject* session = ObjectOf(sessionItem);
        if (!session || sessionItem->childCount() == 0)
            return;
        // ExportSessionFolder takes a trigger, not a session, so the first one stands for the
        // whole session; a session without triggers is skipped.
        const STriggerObject* first = ObjectOf(sessionItem->child(0));
        if (!first || !first->trigger)
            return;
        const std::string error = pellum::ExportSessionFolder(*first->trigger, target);
        if (!error.empty())
        {
            logError("Error: Failed to copy files.  Please check that you have read/write permissions on the files.");
            // Why, on a line of its own: a folder refused as no download's own is no matter of permissions.
            logError(error);
        }
    };
    const std::string name = pellum::ExportFolderName(item->text(0).toStdString());
    if (kind == TriggerKind::Session)
    {
        copySession(item, folder / name);
        return;
    }
    const fs::path nodeFolder = folder / name;
    std::error_code error;
    // create_directory also returns false when the directory already exists, so a second export of
    // the same node to the same place stops here instead of mixing with the first. The error_code
    // overload reports failures of the system without throwing.
    if (!fs::create_directory(nodeFolder, error))
    {
        logError("Error: Failed to create directory " + (nodeFolder.string() + "/"));
        return;
    }
    // A session that fails is logged inside copySession, and the loop goes on with the next one.
    for (int i = 0; i < item->childCount(); ++i)
        copySession(item->child(i), nodeFolder / pellum::ExportFolderName(item->child(i)->text(0).toStdString()));
}

void CTriggerBrowser::removeItem(QTreeWidgetItem* item)
{
    if (!item)
        return;
    // Deleting a child takes it out of its parent, so child(0) is another item each time and the
    // loop ends. Qt would delete the children with the item anyway, but their entries in m_objects
    // would be left behind with dangling keys.
    while (item->childCount() > 0)
        removeItem(item->child(0));
    // Erased before the item is freed, because the deletion can move the selection and so run
    // OnSelectionChanged, which reads the map.
    m_objects.erase(item);
    delete item;
}

void CTriggerBrowser::DeleteTrigger()
{
    QTreeWidgetItem* item = m_tree->currentItem();
    const STriggerObject* object = ObjectOf(item);
    if (!confirmed(this, "Are you sure you want to delete this trigger?"))
        return;
    if (!object || object->kind != TriggerKind::Trigger)
        return;
    // A copy, since removeItem erases the map entry that object points to, and the trigger is
    // still needed for the database afterwards.
    const STrigger trigger = *object->trigger;
    removeItem(item);
    const std::string error =
        pellum::DeleteTriggerRecord(database(), trigger, [this](const std::string& e) { logError("Error: " + e); });
    if (!error.empty())
        databaseErrorBox(error);
}

// `ask` is false when the caller has already put the question, as RunCommand and DeleteNode do. An
// item that is no session is left untouched.
void CTriggerBrowser::DeleteSession(QTreeWidgetItem* item, bool ask)
{
    if (ask && !confirmed(this, "Are you sure you want to delete all triggers associated with this download session?"))
        return;
    const STriggerObject* object = ObjectOf(item);
    if (!object || object->kind != TriggerKind::Session)
        return;
    const int id = object->session->id;
    // Errors take two ways: the callback writes to the log, and the ones collected here are shown
    // in a box each after the item has left the tree.
    std::vector<std::string> errors;
    pellum::DeleteSessionRecords(
        database(), id, [this](const std::string& e) { logError("Error: " + e); }, errors);
    removeItem(item);
    for (const std::string& e : errors)
        errorBox(this, "Database error: " + e);
}

void CTriggerBrowser::DeleteNode()
{
    QTreeWidgetItem* item = m_tree->currentItem();
    const STriggerObject* object = ObjectOf(item);
    if (!object || object->kind != TriggerKind::Node)
        return;
    if (!confirmed(this, "Are you sure you want to delete the node and all associated triggers?"))
        return;
    const int id = object->node->id;
    // Collected first, because DeleteSession removes children and the indexes would shift under a
    // direct loop: once child 0 of three is gone, the old child 1 is child 0 and would be skipped.
    std::vector<QTreeWidgetItem*> sessions;
    for (int i = 0; i < item->childCount(); ++i)
        sessions.push_back(item->child(i));
    for (QTreeWidgetItem* session : sessions)
        DeleteSession(session, false);
    // The node's record goes after its sessions, and its item only after the record, so on an
    // error the node stays in the tree.
    const std::string error = pellum::DeleteNodeRecord(database(), id);
    if (!error.empty())
    {
        databaseErrorBox(error);
        return;
    }
    removeItem(item);
}

void CTriggerBrowser::FindSimilar()
{
    const STriggerObject* object = ObjectOf(m_tree->currentItem());
    if (!object || object->kind != TriggerKind::Trigger)
        return;
    // The dialog keeps this pointer into m_records; exec blocks until it closes, so the record
    // outlives its use.
    CFindSimilar dialog(object->trigger, nullptr);
    dialog.exec();
}

void CTriggerBrowser::SearchTriggers()
{
    CSearchTriggers dialog(nullptr);
    dialog.exec();
}
