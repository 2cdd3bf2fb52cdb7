/*
 * Builds the main window from static tables of buttons and accelerators and sends their commands,
 * with those of the menus, through OnCommand. There a command passes the router, then the active
 * document view, then the frame's own switch. Whether a button is enabled follows the state words
 * in the control bar registry, whose change callback refreshes the actions. Create must run after
 * the constructor, and its steps depend on each other: bars, then docks, then the saved layout,
 * then menus and accelerators. Closing first asks the data windows and saves the layout only when
 * none is left active.
 */
#include "frame/ExternalAppMenu.h"
#include "prefs/ExternalApplications.h"
#include "services/ChooserService.h"
#include "tools/CExternalAppName.h"
#include "tools/CRemovePlugin.h"
#include "frame/CMainFrame.h"
#include "frame/ToolBarUpdate.h"

#include "HostText.h"
#include "frame/CServerTab.h"
#include "streaming/CGraphKey.h"
#include "views/CPXFormViewWnd.h"
#include "log/ActionLog.h"
#include "messages/QtMessageTarget.h"
#include "plugin/CommandIds.h"
#include "plugin/PluginHost.h"
#include "prefs/CPreferences.h"
#include "prefs/CPrefsGeneral.h"
#include "prefs/CPrefsGraphing.h"
#include "prefs/CPrefsPlugins.h"
#include "prefs/CSAPrefsDialog.h"
#include "prefs/PreferenceEdits.h"
#include "settings/RegistryAccess.h"
#include "strings/StringTable.h"
#include "tools/CCheckUpdate.h"
#include "tools/CCredits.h"
#include "tree/CServerPage.h"
#include "services/OpenerService.h"
#include "services/PromptService.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QRegularExpression>
#include <QShortcut>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>
#include <QUrl>
#include <filesystem>

namespace
{

using namespace halvane::commands;

// One tool button: the command it sends and the bit that must be set in its bar's state word for
// it to be usable. createToolBars copies the bit to m_commandBits together with the bar's key.
struct BarButton
{
    int id; // 0: separator
    const char* text;
    int bit;
    QStyle::StandardPixmap icon;
};

const BarButton kComButtons[] = {
    {ID_TOOLBAR_SCAN_PORTS, "Scan Ports", 1, QStyle::SP_BrowserReload},
    {ID_TOOLBAR_ADD_BASESTATION, "Add Base Station", 2, QStyle::SP_FileDialogNewFolder},
    {ID_TOOLBAR_REMOVE_BASESTATION, "Remove Base Station", 4, QStyle::SP_TrashIcon},
    {0, nullptr, 0, {}},
    {ID_TOOLBAR_NODE_DISCOVERY, "Node Discovery", 8, QStyle::SP_FileDialogContentsView},
};

// Buttons 10 to 12 and the separator after them are the power commands; 3 is streaming.
const BarButton kNodeButtons[] = {
    {ID_TOOLBAR_LOAD_INFO, "Load Node Information", 1, QStyle::SP_FileDialogInfoView},
    {ID_TOOLBAR_CONFIGURE, "Configure Node", 2, QStyle::SP_FileDialogDetailedView},
    {0, nullptr, 0, {}},
    {ID_TOOLBAR_STREAM, "Stream node", 4, QStyle::SP_MediaPlay},
    {ID_TOOLBAR_TRIGGER_SESSION, "Trigger Session", 8, QStyle::SP_MediaSeekForward},
    {ID_TOOLBAR_DOWNLOAD, "Download Triggers", 16, QStyle::SP_ArrowDown},
    {ID_TOOLBAR_BROWSE_TRIGGERS, "Browse Triggers", 32, QStyle::SP_DirOpenIcon},
    {ID_TOOLBAR_ERASE, "Erase", 64, QStyle::SP_DialogDiscardButton},
    {0, nullptr, 0, {}},
    {ID_TOOLBAR_RANGE_TEST, "Ping Range Test", 128, QStyle::SP_DriveNetIcon},
    {ID_TOOLBAR_SLEEP, "Sleep Node", 256, QStyle::SP_MediaPause},
    {ID_TOOLBAR_WAKE, "Wake", 512, QStyle::SP_MediaSkipForward},
    {ID_TOOLBAR_CYCLE_POWER, "Cycle Power", 1024, QStyle::SP_BrowserStop},
    {0, nullptr, 0, {}},
    {ID_TOOLBAR_READ_WRITE_EEPROM, "Read/Write EEPROM", 2048, QStyle::SP_DriveHDIcon},
    {ID_TOOLBAR_STOP_NODE, "Stop node", 4096, QStyle::SP_MediaStop},
};

// The bits are masks, not positions, so they may have gaps: no button here uses 2.
const BarButton kStreamButtons[] = {
    {ID_TOOLBAR_RESTREAM, "Restream Nodes", 1, QStyle::SP_MediaSeekBackward},
    {ID_TOOLBAR_SAVE_STREAM, "Save Stream", 4, QStyle::SP_DialogSaveButton},
    {0, nullptr, 0, {}},
    {ID_TOOLBAR_ZOOM_IN, "Zoom In", 8, QStyle::SP_ArrowUp},
    {ID_TOOLBAR_ZOOM_OUT, "Zoom Out", 16, QStyle::SP_ArrowDown},
    {ID_TOOLBAR_PAN, "Pan", 32, QStyle::SP_ArrowRight},
    {0, nullptr, 0, {}},
    {ID_TOOLBAR_GRAPH_PROPERTIES, "Graph Properties", 64, QStyle::SP_FileDialogListView},
    {ID_TOOLBAR_GRAPH_KEY, "Graph Key", 128, QStyle::SP_MessageBoxInformation},
};

// One tool bar. The id becomes part of the object name by which Qt finds the bar in a saved
// layout, so changing it loses the bar's stored place. The key is what the registry and SetState
// callers use.
struct BarEntry
{
    int id;
    const char* caption;
    const char* key;
    const BarButton* buttons;
    size_t count;
};

// The order here is the order of registration, and so the order in which DockAll lines the bars
// up.
const BarEntry kBars[] = {
    {1, "Com Port and Basestation Controls", halvane::kComPortBarKey, kComButtons, std::size(kComButtons)},
    {2, "Node Controls", halvane::kNodeBarKey, kNodeButtons, std::size(kNodeButtons)},
    {3, "Streaming Controls", halvane::kStreamingBarKey, kStreamButtons, std::size(kStreamButtons)},
};

struct Accel
{
    QKeyCombination keys;
    int id;
};

// Most of these ids have a tool button or menu item too, whose enabled state then also governs the
// key. ID_TOOLBAR_PING and ID_TOOLBAR_LONG_PACKET_TEST have neither, so their keys reach OnCommand
// at all times.
const Accel kAccelerators[] = {
    {Qt::ALT | Qt::Key_A, ID_APP_ABOUT},
    {Qt::ALT | Qt::Key_L, ID_TOOLBAR_LOAD_INFO},
    {Qt::ALT | Qt::Key_C, ID_TOOLBAR_CONFIGURE},
    {Qt::ALT | Qt::Key_S, ID_TOOLBAR_STREAM},
    {Qt::ALT | Qt::Key_D, ID_TOOLBAR_DOWNLOAD},
    {Qt::ALT | Qt::Key_B, ID_TOOLBAR_BROWSE_TRIGGERS},
    {Qt::ALT | Qt::Key_E, ID_TOOLBAR_ERASE},
    {Qt::ALT | Qt::SHIFT | Qt::Key_P, ID_TOOLBAR_RANGE_TEST},
    {Qt::ALT | Qt::SHIFT | Qt::Key_D, ID_TOOLBAR_LONG_PACKET_TEST},
    {Qt::ALT | Qt::Key_Z, ID_TOOLBAR_SLEEP},
    {Qt::ALT | Qt::Key_Y, ID_TOOLBAR_CYCLE_POWER},
    {Qt::ALT | Qt::Key_R, ID_TOOLBAR_READ_WRITE_EEPROM},
    {Qt::ALT | Qt::Key_W, ID_TOOLBAR_WAKE},
    {Qt::ALT | Qt::Key_P, ID_TOOLBAR_PING},
};

// A menu-bar mnemonic on an accelerator's key makes Qt call the key ambiguous and
// neither runs; the accelerator wins, as it always did, so the title loses its mark.
QString WithoutClashingMnemonic(const QString& title)
{
    // "&Launch Application" has the mnemonic Alt+L, which is the accelerator of
    // ID_TOOLBAR_LOAD_INFO, so the title becomes "Launch Application". "&View" gives Alt+V, which
    // is not in the table, and stays as it is.
    const QKeySequence mnemonic = QKeySequence::mnemonic(title);
    if (mnemonic.isEmpty())
        return title;
    for (const Accel& a : kAccelerators)
        if (mnemonic[0] == a.keys)
        {
            QString plain = title;
            const qsizetype mark = plain.indexOf(QRegularExpression("&[^&]"));
            if (mark >= 0)
                plain.remove(mark, 1);
            return plain;
        }
    return title;
}

// May be null, so callers test the result; createToolBars then takes both optional button groups
// as enabled.
CPreferences* prefs()
{
    return ThePluginHost()->prefs;
}

} // namespace

namespace halvane
{

// The list is empty at present, so the loop at the end of createMenus greys nothing. An id added
// here is greyed there, provided it has an action.
const std::vector<int>& PendingFrameCommands()
{
    static const std::vector<int> pending = {};
    return pending;
}

std::string UploadPageAddress()
{
    std::string stored;
    if (ReadRegistryString(HKEY_CURRENT_USER, "Software\\Tessivo\\Pravex", "UploadAddress", stored) &&
        QUrl(QString::fromStdString(stored)).scheme() == "https")
        return stored;
    return {};
}

} // namespace halvane

// Publishes the registry and hooks up the log and the messages, but makes no bars or menus; those
// wait for Create. Until then m_mdi, m_controller and m_launchMenu are null, which is why several
// methods test them.
CMainFrame::CMainFrame()
{
    setObjectName("MainFrame");
    setWindowTitle("Halvane");
    if (CPreferences* p = prefs())
        p->m_resourceModule = &halvane::HostStringTable();
    SetControlBarRegistry(&m_registry);
    // The action log is made last and becomes the log's target at once.
    m_actionLog = new CActionLog(this);
    m_actionLog->MakeLogTarget();
    // Translates each known message id into a call of its handler and returns the handler's result
    // to the sender. Other ids give 0. The activate message carries a widget pointer in wParam,
    // which must still be valid when the message arrives.
    new halvane::QtMessageTarget(this,
                                 [this](halvane::Message& m) -> std::intptr_t
                                 {
                                     if (m.id == WMU_ENABLE_MAIN_MENU)
                                         return OnEnableMainMenu(static_cast<long>(m.wParam));
                                     if (m.id == WMU_ENABLE_TAB_BAR)
                                         return OnEnableTabBar(static_cast<long>(m.wParam));
                                     if (m.id == WMU_MDI_CREATE_VIEW)
                                         return OnMdiCreateView(static_cast<long>(m.wParam));
                                     if (m.id == WMU_MDI_ACTIVATE_VIEW)
                                         return OnMdiActivateView(reinterpret_cast<QWidget*>(m.wParam));
                                     if (m.id == WMU_DISABLE_NODE_TOOLBAR)
                                         return OnDisableNodeToolbar();
                                     return 0;
                                 });
}

// Both global pointers are cleared only while they still point to this frame, so that destroying
// it does not unhook another frame that has registered itself since.
CMainFrame::~CMainFrame()
{
    if (TheControlBarRegistry() == &m_registry)
        SetControlBarRegistry(nullptr);
    if (ThePluginHost()->mainWnd == this)
        ThePluginHost()->mainWnd = nullptr;
}

// Finds tool-bar and menu actions alike, as both are kept in m_commands by id. Null means that the
// command has no action, for example a button left out by the preferences.
QAction* CMainFrame::Command(int id) const
{
    auto it = m_commands.find(id);
    return it == m_commands.end() ? nullptr : it->second;
}

// The owner and the change callback are set before createToolBars, because that already calls
// SetState and so refreshes the buttons made so far. A false return leaves the window partly
// built, with the steps after the failing one not run.
bool CMainFrame::Create()
{
    ThePluginHost()->mainWnd = this;
    m_registry.SetOwner(this);
    m_registry.SetOnChange([this] { updateToolBarCommands(); });

    m_mdi = new QMdiArea;
    m_mdi->setObjectName("mdiClient");
    m_mdi->setViewMode(QMdiArea::SubWindowView);
    m_mdi->setBackground(palette().brush(QPalette::Dark));
    setCentralWidget(m_mdi);
    // Each document window brings the menu as the store holds it now.
    connect(m_mdi, &QMdiArea::subWindowActivated, this,
            [this](QMdiSubWindow* window)
            {
                // Qt also sends this signal with null, when no document window is active any more;
                // there is nothing to refresh then.
                if (window)
                    rebuildLaunchMenu();
            });

    if (!createToolBars())
        return false;

    QStatusBar* status = statusBar(); // ID_VIEW_STATUS_BAR
    status->setObjectName("statusBar");
    status->showMessage("Ready");

    setDockOptions(QMainWindow::AnimatedDocks | QMainWindow::AllowNestedDocks);
    m_registry.DockAll();

    m_controller = new CServerTab(this);
    addDockWidget(Qt::LeftDockWidgetArea, m_controller);
    m_actionLog->setAllowedAreas(Qt::AllDockWidgetAreas);
    addDockWidget(Qt::BottomDockWidgetArea, m_actionLog);
    // These are the sizes of a first start. RestoreDockLayout has to follow the adding of bars and
    // docks, since Qt restores only those the window already has, matched by object name.
    resizeDocks({m_controller}, {245}, Qt::Horizontal);
    resizeDocks({m_actionLog}, {120}, Qt::Vertical);
    RestoreDockLayout();

    if (!m_tabClient.Attach(this))
        return false;
    createMenus();
    createAccelerators();
    updateToolBarCommands();
    return true;
}

// Makes one QToolBar per kBars row, records the action and enable bit of each button, and
// registers the bar. Buttons switched off by the preferences are not created at all, so they have
// no entry in m_commands or m_commandBits.
bool CMainFrame::createToolBars()
{
    const CPreferences* p = prefs();
    const bool power = !p || p->m_enablePower != 0;
    const bool streaming = !p || p->m_enableStreaming != 0;
    for (const BarEntry& barDef : kBars)
    {
        auto* bar = new QToolBar(barDef.caption, this);
        bar->setObjectName(QString("ToolBar%1").arg(barDef.id));
        bar->setIconSize(QSize(20, 20));
        bar->setToolButtonStyle(Qt::ToolButtonIconOnly);
        for (size_t i = 0; i < barDef.count; ++i)
        {
            const BarButton& b = barDef.buttons[i];
            const bool nodeBar = barDef.id == 2;
            // The index counts separators too: 10, 11 and 12 are Sleep, Wake and Cycle Power, and
            // 13 is the separator after them. Index 3 below is Stream. A row inserted earlier in
            // kNodeButtons shifts these numbers, and they must be changed with it.
            if (nodeBar && !power && i >= 10 && i <= 13)
                continue;
            if (nodeBar && !streaming && i == 3)
                continue;
            if (b.id == 0)
            {
                bar->addSeparator();
                continue;
            }
            QAction* a = bar->addAction(style()->standardIcon(b.icon), b.text);
            a->setToolTip(b.text);
            a->setData(b.id);
            const int id = b.id;
            connect(a, &QAction::triggered, this, [this, id] { OnCommand(id); });
            m_commands[id] = a;
            m_commandBits[id] = {barDef.key, b.bit};
        }
        auto entry = std::make_unique<SControlBarEntry>();
        entry->key = barDef.key;
        entry->bar = bar;
        // -1 has all bits set, so a bar starts with every button allowed until a SetState narrows
        // it.
        entry->state = -1;
        // Fails only for a key that is already registered. The registry has not stored the pointer
        // then, so the entry may be freed on return.
        if (m_registry.Add(entry.get(), -1) != 0)
            return false;
        // The registry keeps the raw pointer and m_entries owns the object. Moving the unique_ptr
        // does not move the entry itself, so the registered pointer stays valid.
        m_entries.push_back(std::move(entry));
        // The port bar starts with only Scan Ports and Add Base Station usable.
        m_registry.SetState(halvane::kComPortBarKey, 3);
    }
    // The streaming buttons act on a stream window; until one is up they have nothing to act on.
    m_registry.SetState(halvane::kStreamingBarKey, 0);
    // The bar is hidden but still registered, so FindBar finds it and ID_VIEW_STREAM_BAR can show
    // it.
    if (!streaming)
        m_registry.FindBar(halvane::kStreamingBarKey)->hide();
    return true;
}

// Fills the menu bar from scratch; the clear at the start keeps a second call from doubling the
// menus. Every item made by add gets its action stored under its id, replacing an earlier one in
// m_commands.
void CMainFrame::createMenus()
{
    using halvane::HostText;
    QMenuBar* bar = menuBar();
    bar->clear();
    auto add = [this](QMenu* menu, int id, const QString& text)
    {
        QAction* a = menu->addAction(text);
        a->setData(id);
        connect(a, &QAction::triggered, this, [this, id] { OnCommand(id); });
        m_commands[id] = a;
        return a;
    };

    QMenu* file = bar->addMenu(WithoutClashingMnemonic(HostText(625, "&File")));
    add(file, ID_EXPLORE_DATA, "Explore &Data Directory");
    add(file, ID_UPLOAD_DATA, "&Upload Data to Cirrova");
    add(file, ID_APP_EXIT, HostText(629, "E&xit"));

    QMenu* edit = bar->addMenu(WithoutClashingMnemonic(HostText(630, "&Edit")));
    add(edit, ID_PREFERENCES, HostText(631, "&Preferences"));

    QMenu* view = bar->addMenu(WithoutClashingMnemonic(HostText(632, "&View")));
    QAction* controller = add(view, ID_VIEW_CONTROLLER, HostText(633, "&Controller"));
    QAction* log = add(view, ID_VIEW_ACTION_LOG, HostText(634, "&Action Log"));
    view->addSeparator();
    QAction* key = add(view, ID_VIEW_GRAPH_KEY, HostText(636, "&Graph Key"));
    view->addSeparator();
    QAction* status = add(view, ID_VIEW_STATUS_BAR, HostText(638, "&Status Bar"));
    for (QAction* a : {controller, log, key, status})
        a->setCheckable(true);
    // The check marks are read from the windows each time the menu opens. Docks and bars can be
    // closed without a menu command, so marks kept from the last click could be out of date.
    connect(view, &QMenu::aboutToShow, this,
            [this, controller, log, key, status]
            {
                controller->setChecked(m_controller && m_controller->isVisible());
                log->setChecked(m_actionLog && m_actionLog->isVisible());
                key->setChecked(OpenGraphKey() != nullptr);
                status->setChecked(statusBar()->isVisible());
            });

    QMenu* launch = bar->addMenu(WithoutClashingMnemonic("&Launch Application"));
    launch->setObjectName("launchMenu");
    add(launch, ID_ADD_APPLICATION, "&Add Application");
    add(launch, ID_REMOVE_APPLICATION, "&Remove Application");
    // Set before the call below, as rebuildLaunchMenu does nothing while this pointer is null.
    m_launchMenu = launch;
    rebuildLaunchMenu();

    QMenu* help = bar->addMenu(WithoutClashingMnemonic(HostText(639, "&Help")));
    add(help, ID_MANUAL, HostText(640, "&Manual"));
    add(help, ID_CHECK_UPDATE, HostText(656, "Check For Updates"));
    help->addSeparator();
    add(help, ID_APP_ABOUT, HostText(642, "&About Halvane\u00ae"));

    // The tool-bar toggles have no menu items of their own; the bars' context menu offers them.
    for (int id : halvane::PendingFrameCommands())
        if (QAction* a = Command(id))
            a->setEnabled(false);
}

// Each shortcut keeps only the id and looks the action up when the key is pressed, so it follows
// the enabled state of that moment.
void CMainFrame::createAccelerators()
{
    for (const Accel& a : kAccelerators)
    {
        auto* shortcut = new QShortcut(a.keys, this);
        const int id = a.id;
        connect(shortcut, &QShortcut::activated, this,
                [this, id]
                {
                    // A greyed button is greyed for its accelerator too.
                    if (QAction* action = Command(id); action && !action->isEnabled())
                        return;
                    OnCommand(id);
                });
    }
}

// Runs after every registry change and once at the end of Create. With the port bar at state 3,
// Scan Ports (bit 1) and Add Base Station (bit 2) pass the mask test, while Remove Base Station
// fails, since 3 & 4 is 0. RunToolBarUpdateTest receives that test as a callback and its result
// sets the action.
void CMainFrame::updateToolBarCommands()
{
    for (const auto& [id, bit] : m_commandBits)
    {
        if (!m_registry.FindBar(bit.first))
            continue;
        if (QAction* a = Command(id))
            a->setEnabled(halvane::RunToolBarUpdateTest(id, [&, key = bit.first, mask = bit.second]
                                                        { return m_registry.HasState(key, mask); }));
    }
}

// The router sees every id except 0, also those the frame handles itself, and cannot stop the
// command. The active document view can: when its OnFrameCommand returns true, the switch below is
// skipped.
void CMainFrame::OnCommand(int id)
{
    if (id != 0 && m_router)
        m_router(id);
    // The streaming tool bar acts on the active document window.
    if (QMdiSubWindow* active = m_mdi ? m_mdi->activeSubWindow() : nullptr)
        if (auto* view = dynamic_cast<CPXFormViewWnd*>(active->widget()); view && view->OnFrameCommand(id))
            return;
    switch (id)
    {
    case ID_EXPLORE_DATA:
        exploreDataDirectory();
        break;
    case ID_UPLOAD_DATA:
        uploadData();
        break;
    case ID_APP_EXIT:
        // Only asks for closing; closeEvent may still refuse, and the program then goes on.
        close();
        break;
    case ID_VIEW_CONTROLLER:
        m_controller->setVisible(!m_controller->isVisible());
        break;
    case ID_VIEW_ACTION_LOG:
        m_actionLog->setVisible(!m_actionLog->isVisible());
        break;
    case ID_VIEW_STATUS_BAR:
        statusBar()->setVisible(!statusBar()->isVisible());
        break;
    case ID_VIEW_GRAPH_KEY:
        ShowGraphKey();
        break;
    case ID_VIEW_COM_BAR:
    case ID_VIEW_NODE_BAR:
    case ID_VIEW_STREAM_BAR:
    {
        // The id picks the key by its distance from ID_VIEW_COM_BAR: 0 for the port bar, 1 for the
        // node bar, 2 for the streaming bar. The three ids must therefore stay consecutive and in
        // this order.
        const char* keys[] = {halvane::kComPortBarKey, halvane::kNodeBarKey, halvane::kStreamingBarKey};
        if (QToolBar* bar = m_registry.FindBar(keys[id - ID_VIEW_COM_BAR]))
            bar->setVisible(!bar->isVisible());
        break;
    }
    case ID_MANUAL:
        openManual();
        break;
    case ID_APP_ABOUT:
        showAbout();
        break;
    case ID_CHECK_UPDATE:
    {
        CCheckUpdate check(this);
        check.exec();
        break;
    }
    case ID_PREFERENCES:
        showPreferences();
        break;
    case ID_ADD_APPLICATION:
        addApplication();
        break;
    case ID_REMOVE_APPLICATION:
    {
        CRemovePlugin remove(this);
        remove.exec();
        rebuildLaunchMenu();
        break;
    }
    default:
        // The entries of the launch menu come back here through the callback given in
        // rebuildLaunchMenu, with ids from the range kept for external programs. Ids outside it
        // that no case handles end here without effect in the frame.
        if (id >= halvane::kFirstExternalAppCommand && id <= halvane::kLastExternalAppCommand)
            halvane::LaunchExternalApp(id);
        break;
    }
}

void CMainFrame::rebuildLaunchMenu()
{
    if (m_launchMenu)
        halvane::BuildExternalAppMenu(m_launchMenu, [this](int id) { OnCommand(id); });
}

// A cancelled file choice gives no value and skips the name dialog. The menu is rebuilt in either
// case.
void CMainFrame::addApplication()
{
    halvane::ChooseRequest request;
    request.parent = this;
    request.title = "Add Application";
    request.filter = "Programs (*)|*|All Files (*.*)|*.*||";
    request.executablesOnly = true;
    if (const std::optional<std::string> file = halvane::ChooseOpenFile(request))
    {
        CExternalAppName name(*file, this);
        name.exec();
    }
    rebuildLaunchMenu();
}

void CMainFrame::exploreDataDirectory()
{
    const CPreferences* p = prefs();
    if (!p || p->m_baseDir.empty())
        return;
    // The error_code overloads report a failure in ec instead of throwing. A folder that cannot be
    // made is still passed to OpenDocument.
    std::error_code ec;
    if (!std::filesystem::is_directory(p->m_baseDir, ec))
        std::filesystem::create_directories(p->m_baseDir, ec);
    halvane::OpenDocument(p->m_baseDir);
}

void CMainFrame::uploadData()
{
    // No service address is known to us: one that cannot resolve would only open a browser's error page.
    const std::string address = halvane::UploadPageAddress();
    if (address.empty())
        halvane::Prompt(this,
                        "No upload address is set.\nSet UploadAddress under Software\\Tessivo\\Pravex in the user "
                        "settings to the secure (https) address of your Cirrova CSV upload page "
                        "(.../Cirrova/csv/uploader/).",
                        "Upload Data to Cirrova", halvane::PromptButtons::Ok, halvane::PromptIcon::Information);
    else
        halvane::OpenUrl(address);
    // The data folder opens in both cases, after the prompt has been answered or the page has been
    // opened.
    exploreDataDirectory();
}

// Ok returns from inside the switch and each other result sets a message, so the pointer is never
// null at the prompt.
void CMainFrame::openManual()
{
    using halvane::OpenResult;
    const std::string path = InstallFolder() + "/HalvaneUserManual.pdf";
    const char* message = nullptr;
    switch (halvane::OpenDocument(path))
    {
    case OpenResult::Ok:
        return;
    case OpenResult::FileNotFound:
        message = "Manual not found.";
        break;
    case OpenResult::PathNotFound:
        message = "The path to the manual is invalid.";
        break;
    case OpenResult::NoApplication:
        message = "No application associated with PDF's exists.\nPlease make sure Adobe Acrobat is installed.";
        break;
    default:
        message = "Failed to open the user manual.";
        break;
    }
    halvane::Prompt(this, message, "Error", halvane::PromptButtons::Ok, halvane::PromptIcon::Error);
}

void CMainFrame::showAbout()
{
    CCredits credits(this);
    credits.exec();
}

// The pages are locals declared before the dialog, so they outlive it and their members can be
// read after exec. Cancelling, or having no preferences object, changes nothing and sends no
// notice.
void CMainFrame::showPreferences()
{
    CPrefsGeneral general;
    CPrefsGraphing graphing;
    CPrefsPlugins plugins;
    CSAPrefsDialog dialog(this);
    dialog.AddPage(general, "General");
    dialog.AddPage(graphing, "Graphing");
    dialog.AddPage(plugins, "Plugins");
    dialog.SetTitle("Halvane Preferences");
    if (dialog.exec() != QDialog::Accepted)
        return;
    CPreferences* p = prefs();
    if (!p)
        return;
    halvane::PreferenceEdits edits;
    edits.dataDirectory = general.m_dataDirectory;
    edits.minDiskSpace = general.m_minDiskSpace;
    edits.chartHistory = graphing.m_chartHistory;
    edits.showDropout = graphing.m_showDropout;
    if (!halvane::ApplyPreferenceEdits(edits, *p))
        halvane::Prompt(this, "The minimum disk space could not be stored in the user settings.", "Halvane",
                        halvane::PromptButtons::Ok, halvane::PromptIcon::Warning);
    // Goes straight to the router and not through OnCommand, so the active document view is not
    // offered it. The notice is sent even when the prompt above reported a failed store.
    if (m_router)
        m_router(halvane::commands::ID_PREFERENCES_CHANGED);
}

// Switches the top-level titles only; the items below them keep their own enabled flags. The state
// is remembered in m_menuEnabled, from which reapplyAfterResize restores it.
void CMainFrame::EnableMainMenu(int enable)
{
    for (QAction* a : menuBar()->actions())
        a->setEnabled(enable != 0);
    m_menuEnabled = enable == 1;
    menuBar()->update();
}

void CMainFrame::EnableDeviceControls(int enable)
{
    if (m_controller)
        m_controller->setEnabled(enable != 0);
}

long CMainFrame::OnEnableMainMenu(long wParam)
{
    EnableMainMenu(static_cast<int>(wParam));
    return 0;
}

// Accepts only the kinds 0 and 1. Any other value, or a frame without an opener, gives -1;
// otherwise the opener's own result goes back to the sender.
long CMainFrame::OnMdiCreateView(long wParam)
{
    if (wParam != 0 && wParam != 1)
        return -1;
    return m_viewOpener ? m_viewOpener(static_cast<int>(wParam)) : -1;
}

// The activation is queued, so it happens after the sender's message has been dealt with. The
// window may be destroyed in the meantime, hence the QPointer that is tested before use. Null, or
// a widget that is not a QMdiSubWindow, is ignored.
long CMainFrame::OnMdiActivateView(QWidget* childFrame)
{
    if (auto* sub = qobject_cast<QMdiSubWindow*>(childFrame); sub && m_mdi)
        QMetaObject::invokeMethod(
            m_mdi,
            [area = m_mdi, sub = QPointer<QMdiSubWindow>(sub)]
            {
                if (sub)
                    area->setActiveSubWindow(sub);
            },
            Qt::QueuedConnection);
    return 0;
}

// With the state word at 0 the mask test fails for each node button. They stay that way until
// someone sets a new state for the node bar.
long CMainFrame::OnDisableNodeToolbar()
{
    m_registry.SetState(halvane::kNodeBarKey, 0);
    return 0;
}

// Puts each visible bar back on the line of the bar before it. For a bar the window already has,
// addToolBar moves it and adds no second one. Hidden bars are not moved, but they still count as
// the previous bar whose area the next one takes.
void CMainFrame::redockToolBars()
{
    QToolBar* previous = nullptr;
    for (SControlBarEntry* e : m_registry.Entries())
    {
        if (!e->bar)
            continue;
        if (previous && e->bar->isVisible())
        {
            const Qt::ToolBarArea area = toolBarArea(previous);
            removeToolBarBreak(e->bar);
            addToolBar(area == Qt::NoToolBarArea ? Qt::TopToolBarArea : area, e->bar);
        }
        previous = e->bar;
    }
}

// Redocks only on the step into the maximized state, found by comparing with the state kept from
// the last change. That is why m_lastSizeType is updated after the comparison.
void CMainFrame::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange)
        return;
    const Qt::WindowStates now = windowState();
    if ((now & Qt::WindowMaximized) && !(m_lastSizeType & Qt::WindowMaximized))
        redockToolBars();
    m_lastSizeType = now;
    reapplyAfterResize();
}

void CMainFrame::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    reapplyAfterResize();
}

void CMainFrame::reapplyAfterResize()
{
    // Whatever disabled the device tree or greyed the menu meanwhile, a resize brings both back to their states.
    if (m_controller)
        m_controller->EnablePage(true);
    // Passing 1 or 0 writes the same value back to m_menuEnabled, so repeated resizes do not alter
    // the remembered state.
    EnableMainMenu(m_menuEnabled ? 1 : 0);
}

void CMainFrame::closeEvent(QCloseEvent* event)
{
    // Data windows save, discard or stop their nodes and close themselves.
    const QList<QWidget*> all = findChildren<QWidget*>();
    // The list is copied into QPointers first, because a window that closes itself may take other
    // widgets of the list with it. Their pointers then turn null and are skipped.
    for (const QPointer<QWidget>& w : QList<QPointer<QWidget>>(all.begin(), all.end()))
        if (w)
        {
            halvane::Message closing(WMU_CLOSEING_APP);
            halvane::SendMessageTo(w, closing);
        }
    if (m_mdi && m_mdi->activeSubWindow())
    {
        event->ignore(); // a window refused; the program keeps running
        return;
    }
    // Reached only when no window has refused, so a cancelled close leaves the stored layout as it
    // was.
    SaveDockLayout();
    // While the window is still up, so that a save that fails can still be told in a box.
    if (CServerPage* page = CServerPage::Instance())
        page->SaveAtExit(this);
    event->accept();
}

namespace
{
// Beside the progress window's position, in the per-user profile of the program.
constexpr char kLayoutKey[] = "Software\\Local AppWizard-Generated Applications\\Halvane\\Settings";
constexpr char kLayoutValue[] = "DockLayout";
} // namespace

// saveState gives binary data; Base64 turns it into plain text that fits a string value.
// RestoreDockLayout decodes it the same way.
void CMainFrame::SaveDockLayout()
{
    WriteRegistryString(HKEY_CURRENT_USER, kLayoutKey, kLayoutValue, saveState().toBase64().toStdString());
}

// With no stored text, as on a first start, the layout built by Create stays.
void CMainFrame::RestoreDockLayout()
{
    std::string text;
    if (!ReadRegistryString(HKEY_CURRENT_USER, kLayoutKey, kLayoutValue, text) || text.empty())
        return;
    // A layout that does not read back leaves the first start's sizes.
    restoreState(QByteArray::fromBase64(QByteArray::fromStdString(text)));
}
