#pragma once
// "Trigger Browser": the datalog database's nodes, download sessions and triggers as a tree, a detail page for the
// selected item, and the commands on them (open, export, delete, find similar, search).
#include <QDialog>
#include <QPointer>
#include <map>
#include <string>
#include <vector>

#include "triggers/CTriggerBrowserPages.h"
#include "triggers/TriggerDatabase.h"

class QTreeWidget;
class QTreeWidgetItem;
class QMenu;
class QMenuBar;
class QPoint;

class CTriggerBrowser : public QDialog
{
  public:
    // Menu commands.
    enum Command
    {
        ID_SEARCH_TRIGGERS = 32786,
        ID_NODE_EXPORT = 32792,
        ID_NODE_DELETE = 32778,
        ID_SESSION_EXPORT = 32788,
        ID_SESSION_DELETE = 32776,
        ID_TRIGGER_OPEN = 32772,
        ID_TRIGGER_OPEN_FOLDER = 32780,
        ID_TRIGGER_EXPORT = 32791,
        ID_TRIGGER_FIND_SIMILAR = 32783,
        ID_TRIGGER_DELETE = 32774,
    };

    CTriggerBrowser(int nodeAddress, QWidget* parent = nullptr);
    // The node command's window: the three pages registered, run modally.
    static int Run(int nodeAddress, QWidget* parent);
    ~CTriggerBrowser() override;

    // The page shown for items of `kind`; the caller owns it (the browser only parents it while open).
    void AddPage(CTriggerBrowserPage* page, int templateId, TriggerKind kind);

    // Loads the tree; false after the database error was shown (the browser then closes).
    bool Initialize();
    int exec() override;

    void OnSelectionChanged();
    void OnDoubleClick(QTreeWidgetItem* item);
    // The menu of the item's kind, as a right click shows it.
    QMenu* ItemMenu(QTreeWidgetItem* item);
    void RunCommand(int command);

    void OpenTrigger(const STrigger& trigger, bool systemText = false);
    void OpenFolder(const STrigger& trigger);
    void ExportTrigger();
    void ExportTriggers(TriggerKind kind);
    void DeleteTrigger();
    void DeleteSession(QTreeWidgetItem* item, bool ask);
    void DeleteNode();
    void FindSimilar();
    void SearchTriggers();

    const STriggerObject* ObjectOf(QTreeWidgetItem* item) const;
    CTriggerBrowserPage* ShownPage() const { return m_shown; }

    QTreeWidget* m_tree; // 11127
    QMenuBar* m_menuBar;

  private:
    struct Page
    {
        // The owner may destroy a page before the browser.
        QPointer<CTriggerBrowserPage> page;
        int templateId;
        TriggerKind kind;
    };
    void showContextMenu(const QPoint& point);
    void reserveRoomForPages();
    std::string database() const;
    void logError(const std::string& text) const;
    void databaseErrorBox(const std::string& text);
    void removeItem(QTreeWidgetItem* item);

    std::vector<Page> m_pages;
    QPointer<CTriggerBrowserPage> m_shown;
    std::vector<pellum::STriggerNodeEntry> m_records;
    std::map<QTreeWidgetItem*, STriggerObject> m_objects;
    std::string m_databasePath;
    int m_nodeAddress;
    QWidget* m_pageArea;
    bool m_loaded = false;
};
