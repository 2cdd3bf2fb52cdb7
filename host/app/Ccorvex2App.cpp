#include "app/Ccorvex2App.h"
#include "app/ProgressPlaceStore.h"
#include "sampled/CDataCollectionContainer.h"
#include "streaming/CGraphContainer.h"
#include "streaming/StreamingCommands.h"
#include "plugin/CommandIds.h"
#include "app/AppStartup.h"
#include "app/LogMessage.h"
#include "app/StartLogLines.h"
#include "app/NoGroupingNumPunct.h"

#include "ProductVersion.h"
#include "frame/CMainFrame.h"
#include "frame/CServerTab.h"
#include "frame/ExternalAppMenu.h"
#include "plugin/PluginHost.h"
#include "settings/RegistryAccess.h"
#include "ui/CProgressWnd.h"
#include "ui/KeyState.h"
#include "services/OpenerService.h"
#include "services/PromptService.h"
#include "tools/CCredits.h"
#include "tree/CServerPage.h"
#include "tree/CServerPageView.h"
#include "devices/PageStartup.h"
#include "util/AtomicFile.h"
#include "util/Paths.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>
#include <QMdiSubWindow>
#include <iostream>
#include <clocale>
#include <limits>

namespace
{
// The per-user profile of the program: the progress window's last position.
constexpr char kProfileKey[] = "Software\\Local AppWizard-Generated Applications\\Halvane\\Settings";

void pump()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}
} // namespace

std::vector<SExternalApp>& ExternalApps()
{
    static std::vector<SExternalApp> apps;
    return apps;
}

namespace halvane
{

void InstallUserNumberLocale()
{
    std::setlocale(LC_ALL, "");
    std::locale user = std::locale::classic();
    try
    {
        user = std::locale("");
    }
    catch (const std::runtime_error&)
    {
    }
    std::locale::global(std::locale(user, new NoGroupingNumPunct(user)));
}

} // namespace halvane

Ccorvex2App::Ccorvex2App() : m_prefs(halvane::ThePreferences())
{
    SPluginHost* host = ThePluginHost();
    host->prefs = &m_prefs;
    host->log = &LogMessage;
}

Ccorvex2App::~Ccorvex2App()
{
    // The page factory is process-wide and reaches this application's frame and splash.
    CServerTab::SetPageFactory({});
    m_frame.reset();
    m_splash.Hide(nullptr);
    endProgressPositionStore();
}

void Ccorvex2App::step(const std::string& title)
{
    m_stepTitle = title;
    m_splash.SetDescription(title, "");
    pump();
}

bool Ccorvex2App::fail()
{
    m_splash.Hide(nullptr);
    return false;
}

void Ccorvex2App::installProgressPositionStore()
{
    m_progressPlaces = std::make_shared<ProgressPlaceStore>(
        []() -> std::optional<QPoint>
        {
            int x = -1, y = -1;
            if (!ReadRegistryDword(HKEY_CURRENT_USER, kProfileKey, "X", x) ||
                !ReadRegistryDword(HKEY_CURRENT_USER, kProfileKey, "Y", y))
                return std::nullopt;
            return QPoint(x, y);
        },
        [](QPoint p)
        {
            WriteRegistryDwords(HKEY_CURRENT_USER, kProfileKey,
                                {{"X", static_cast<std::uint32_t>(p.x())}, {"Y", static_cast<std::uint32_t>(p.y())}});
        });
    CProgressWnd::SetPositionStore({[places = m_progressPlaces] { return places->Load(); },
                                    [places = m_progressPlaces](QPoint p) { places->Save(p); }});
}

void Ccorvex2App::endProgressPositionStore()
{
    if (!m_progressPlaces)
        return;
    // The last place is written before the settings go; windows after this keep theirs for the run only.
    CProgressWnd::SetPositionStore({});
    m_progressPlaces.reset();
}

void Ccorvex2App::installPageFactory()
{
    CServerTab::SetPageFactory(
        [this](QWidget* parent) -> QWidget*
        {
            CServerPage::Options options = ProgramPageOptions();
            // Verified after the window is up, where a port that does not answer can be cancelled.
            options.verifyAtStartLater = true;
            auto page = std::make_unique<CServerPage>(std::move(options));
            CServerPage& started = *page;
            m_page = &started;
            // A port that does not answer takes its time: the splash says which one (once it is gone, nothing shows).
            QObject::connect(&started, &CServerPage::checkingPort, &started,
                             [this](int comPort)
                             { m_splash.SetDescription(m_stepTitle, "COM" + std::to_string(comPort)); });
            CControlBarRegistry* bars = &m_frame->Registry();
            QObject::connect(&started, &CServerPage::toolbarStatesChanged, m_frame.get(),
                             [bars](const ToolbarStates& states) { bars->Apply(states); });
            auto* view = new CServerPageView(std::move(page), parent);
            started.SetTreeWindow(view);
            StartPage(started);
            return view;
        });
}

bool Ccorvex2App::createFrame()
{
    m_frame = std::make_unique<CMainFrame>();
    m_frame->SetViewOpener([this](int kind) { return kind == 1 ? OpenDataCollectionWindow() : OpenGraphWindow(); });
    if (!m_frame->Create())
        return false;
    // Tool-bar and menu commands reach the device tree before the frame's own handlers.
    m_frame->SetCommandRouter(halvane::RouteFrameCommand);
    return true;
}

QStringList Ccorvex2App::startFiles() const
{
    QStringList arguments = QCoreApplication::arguments();
    if (m_arguments)
    {
        arguments.clear();
        for (const std::string& argument : *m_arguments)
            arguments.push_back(QString::fromStdString(argument));
    }
    QCommandLineParser parser;
    parser.addPositionalArgument("file", "A file to open.");
    // The program's own switches (--quit-after-start) and Qt's are no shell command.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOption(QCommandLineOption("quit-after-start"));
    parser.parse(arguments);
    return parser.positionalArguments();
}

bool Ccorvex2App::InitInstance()
{
    // Read while the plug-ins load and the window is made: a large profile takes longer than both.
    CServerPage::ReadProfileAhead(halvane::dataDir());
    // The preferences' notes and the plug-ins' lines come before the action log: they wait for it.
    halvane::KeepLogLinesUntilWindow();
    halvane::InstallUserNumberLocale();
    halvane::KeyState::instance().install();

    if (!m_splash.Show(m_splashWindow))
    {
        halvane::Prompt(nullptr, "Failed to create splash screen", "", halvane::PromptButtons::Ok,
                        halvane::PromptIcon::Error);
        return false;
    }
    pump();

    // Location and version, preferences, the registry and the plug-ins, each step on the splash.
    halvane::AppStartup startup(*ThePluginHost(), m_prefs, {});
    startup.Run(&m_splash);
    pump();

    step("Initializing (1 of 11)...");
    installProgressPositionStore();

    step("Initializing (2 of 11)...");
    step("Initializing (3 of 11)...");
    step("Initializing (4 of 11)...");
    step("Initializing (5 of 11)...");
    step("Initializing (6 of 11)...");

    step("Initializing (7 of 11)...Checking Base Station Communication");
    installPageFactory();
    if (!createFrame())
        return fail();

    step("Initializing (8 of 11)...");

    step("Initializing (9 of 11)...");
    const QStringList files = startFiles();

    step("Initializing (10 of 11)...");
    // Without a file the shell command is "new", whose handler does nothing here.
    if (!files.isEmpty() && !OpenDocumentFile(files.front().toStdString()))
        return fail();

    step("Initializing (11 of 11)...");
    m_frame->showMaximized();
    m_frame->update();
    pump();

    m_splash.Hide(m_frame.get());
    // The base stations of the start are verified once the window is up, each behind its Cancel.
    if (CServerPage* page = CServerPage::Instance())
        QMetaObject::invokeMethod(
            page, [page] { page->VerifyStartupBasestations(); }, Qt::QueuedConnection);
    return true;
}

bool Ccorvex2App::OpenDocumentFile(const std::string& path)
{
    // The document holds nothing of the file, but a file that cannot be read is no document either. A FIFO or a
    // device is refused before it is opened: opening one would hold the start for as long as no writer came.
    const halvane::FileRead checked = halvane::examineRegularFile(path, std::numeric_limits<std::size_t>::max());
    if (checked.outcome != halvane::FileRead::Outcome::Read)
    {
        std::cerr << "Halvane: "
                  << (checked.outcome == halvane::FileRead::Outcome::Missing ? path + " does not exist" : checked.why)
                  << std::endl;
        return false;
    }
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
    {
        std::cerr << "Halvane: " << path << " cannot be opened: " << file.errorString().toStdString() << std::endl;
        return false;
    }
    file.close();
    CGraphContainer* view = halvane::OpenStreamingWindow();
    if (!view)
        return false;
    if (auto* frame = qobject_cast<QMdiSubWindow*>(view->parentWidget()))
        frame->setWindowTitle(QFileInfo(file).fileName());
    return true;
}

int Ccorvex2App::ExitInstance(int code)
{
    // The frame goes first: its device tree saves config.xml and closes the ports; prefs.xml comes last.
    m_frame.reset();
    endProgressPositionStore();
    halvane::AppStartup(*ThePluginHost(), m_prefs, {}).Shutdown();
    return code;
}

int Ccorvex2App::OpenGraphWindow()
{
    return halvane::OpenStreamingWindow() ? 0 : -1;
}

int Ccorvex2App::OpenDataCollectionWindow()
{
    return halvane::OpenSampledDataWindow() ? 0 : -1;
}

void Ccorvex2App::OnLaunchExternalApp(int commandId)
{
    halvane::LaunchExternalApp(commandId);
}

void Ccorvex2App::OnAppAbout()
{
    CCredits credits(m_frame.get());
    credits.exec();
}
