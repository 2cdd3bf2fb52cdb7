#pragma once
// The main program's frame: menus, the three tool bars, the status bar, the
// "Controller" and "Action Log" bars and the tabbed document area.
#include "frame/CControlBarRegistry.h"
#include "frame/CMdiTabWorkspace.h"

#include <QEvent>
#include <QMainWindow>
#include <functional>
#include <map>

class CActionLog;
class CServerTab;
class QAction;
class QMdiArea;
class QMenu;

class CMainFrame : public QMainWindow
{
    Q_OBJECT

  public:
    CMainFrame();
    ~CMainFrame() override;

    // Builds the bars, menus and docks; false when any of them fails.
    bool Create();
    // The docks' places and sizes, kept in the settings store from one run to the next.
    void SaveDockLayout();
    void RestoreDockLayout();

    void EnableMainMenu(int enable);
    // The "Controller" bar and its device tree.
    void EnableDeviceControls(int enable);
    bool MenuEnabled() const { return m_menuEnabled; }

    // Registered-message handlers.
    long OnEnableMainMenu(long wParam);
    long OnEnableTabBar(long) { return 0; }
    long OnMdiCreateView(long wParam);
    long OnMdiActivateView(QWidget* childFrame);
    long OnDisableNodeToolbar();

    // Every command goes to the device tree's router first, then to the frame.
    void OnCommand(int id);
    using CommandRouter = std::function<void(int id)>;
    void SetCommandRouter(CommandRouter router) { m_router = std::move(router); }

    // The document windows the frame asks the application for (0 opens a graph, 1 a sampled-data window).
    using ViewOpener = std::function<int(int kind)>;
    void SetViewOpener(ViewOpener opener) { m_viewOpener = std::move(opener); }

    QAction* Command(int id) const;
    CControlBarRegistry& Registry() { return m_registry; }
    CServerTab* Controller() const { return m_controller; }
    CActionLog* ActionLog() const { return m_actionLog; }
    QMdiArea* MdiArea() const { return m_mdi; }
    COXTabClientWndWithClose& TabClient() { return m_tabClient; }

  protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    bool createToolBars();
    void createMenus();
    void createAccelerators();
    void updateToolBarCommands();
    void redockToolBars();
    void reapplyAfterResize();
    void exploreDataDirectory();
    void uploadData();
    void openManual();
    void showAbout();
    void showPreferences();
    void addApplication();
    void rebuildLaunchMenu();

    bool m_menuEnabled = true;
    Qt::WindowStates m_lastSizeType = Qt::WindowNoState;
    CControlBarRegistry m_registry;
    std::vector<std::unique_ptr<SControlBarEntry>> m_entries;
    COXTabClientWndWithClose m_tabClient;
    CServerTab* m_controller = nullptr;
    CActionLog* m_actionLog = nullptr;
    QMdiArea* m_mdi = nullptr;
    QMenu* m_launchMenu = nullptr;
    std::map<int, QAction*> m_commands;
    // Tool-bar commands: bar key and enable bit.
    std::map<int, std::pair<std::string, int>> m_commandBits;
    CommandRouter m_router;
    ViewOpener m_viewOpener;
};

namespace halvane
{
// Commands that wait for windows still to come: shown, greyed.
const std::vector<int>& PendingFrameCommands();
// The web address of the upload page (a setting; https only).
std::string UploadPageAddress();
} // namespace halvane
