#include "ui/BrellinProgram.h"
#include "messages/QueuedCall.h"

#include "app/GUIEvents.h"
#include "devices/BrellinPaths.h"
#include "services/OpenerService.h"
#include "services/PromptService.h"
#include "util/CommandLine.h"

#include "ProductVersion.h"

#include <QApplication>
#include <csignal>
#include <iostream>
#include <memory>
#include <mutex>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <pthread.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace
{
std::mutex g_outLock;

void say(const std::string& line)
{
    std::lock_guard lock(g_outLock);
    std::cout << "Brellin: " << line << std::endl;
}

void sayChanges(const std::shared_ptr<ZUPH>& record)
{
    // A record tells of every change of its own, not only of its status: the line is said when the status changes
    // or a port comes, so a link that goes does not first repeat its old status without its port.
    struct Said
    {
        std::mutex lock;
        std::optional<int> status;
        std::string port;
        std::string reason;
    };
    auto said = std::make_shared<Said>();
    record->AddChangeListener(
        [said](const std::shared_ptr<ZUPH>& z)
        {
            const int status = static_cast<int>(z->Status());
            const std::string port = z->PortText();
            const std::string reason = z->Reason();
            // A link is established once it has its port: the line waits for it.
            if (status == Established && port.empty())
                return;
            {
                std::lock_guard lock(said->lock);
                const bool statusChanged = said->status != status;
                const bool portCame = !port.empty() && port != said->port;
                // Each retry fails again for the same reason: said once while it stays the same.
                const bool reasonChanged = !reason.empty() && reason != said->reason;
                if (!statusChanged && !portCame && !reasonChanged)
                    return;
                said->status = status;
                said->port = port;
                if (status != Error || !reason.empty())
                    said->reason = reason;
            }
            say(z->DeviceKey() + " " + ZUPHStatusText(status) + (port.empty() ? "" : " " + port) +
                (reason.empty() ? "" : ": " + reason));
        });
}
} // namespace

// Stop signals are taken on a thread of their own and handed to the window's loop. Should that loop hang (a
// window system that stopped answering), the program still ends a few seconds after the signal, and at once on a
// second one.
namespace
{
class StopSignals
{
  public:
    explicit StopSignals(const sigset_t& set) : m_signals(set), m_thread([this] { Run(); }) {}
    ~StopSignals()
    {
        m_ending = true;
        m_thread.join();
    }
    // The program that a signal stops while it lives; until then, and after, a signal ends the run at once.
    void StopThrough(BrellinProgram* program)
    {
        std::lock_guard lock(m_lock);
        m_program = program;
    }

  private:
    static constexpr auto kGrace = std::chrono::seconds(5);

    void Run()
    {
        const timespec tick{0, 100 * 1000 * 1000};
        std::optional<std::chrono::steady_clock::time_point> asked;
        while (!m_ending)
        {
            const int signal = ::sigtimedwait(&m_signals, nullptr, &tick);
            if (signal > 0)
            {
                if (asked)
                    HardStop("a second signal");
                asked = std::chrono::steady_clock::now();
                std::lock_guard lock(m_lock);
                if (!m_program)
                    HardStop("a signal while no window runs");
                BrellinProgram* program = m_program;
                halvane::QueueCall(program, [program] { program->Exit(); });
            }
            else if (asked && std::chrono::steady_clock::now() - *asked > kGrace)
                HardStop("no stop within " + std::to_string(kGrace.count()) + " s of the signal");
        }
    }

    [[noreturn]] static void HardStop(const std::string& why)
    {
        // The window's thread may hold the output's lock: write to the descriptor itself.
        const std::string line = "Brellin: " + why + "; ending now\n";
        (void)!::write(2, line.data(), line.size());
        ::_exit(1);
    }

    sigset_t m_signals;
    std::atomic<bool> m_ending{false};
    std::mutex m_lock;
    BrellinProgram* m_program = nullptr;
    std::thread m_thread;
};
} // namespace

void HandOvers::Push(const std::string& path)
{
    std::lock_guard lock(m_lock);
    if (m_to)
        m_to(path);
    else
        m_pending.push_back(path);
}

void HandOvers::DeliverTo(std::function<void(const std::string&)> to)
{
    std::lock_guard lock(m_lock);
    m_to = std::move(to);
    for (const auto& p : m_pending)
        m_to(p);
    m_pending.clear();
}

BrellinProgram::Instance BrellinProgram::TakeInstance(const std::filesystem::path& socket, const std::string& file)
{
    Instance instance;
    if (std::string problem = brellin::prepareInstanceFolder(); !problem.empty())
    {
        std::cerr << "Brellin: a second start cannot reach this one: " << problem << "\n";
        return instance;
    }
    try
    {
        auto start = InstanceChannel::TakeOrHandOver(socket, file, [h = instance.handOvers](const std::string& path)
                                                     { h->Push(path); });
        instance.outcome = start.outcome;
        instance.channel = std::move(start.channel);
    }
    catch (const std::exception& e)
    {
        std::cerr << "Brellin: a second start cannot reach this one: " << e.what() << "\n";
    }
    return instance;
}

BrellinProgram::BrellinProgram(std::string file, std::filesystem::path settingsFile,
                               std::filesystem::path devicesFile)
    : m_file(std::move(file))
{
    BrellinSettings settings = BrellinSettings::Load(settingsFile.string());
    m_settingsProblem = settings.problem;
    m_app = std::make_unique<Brellin>(std::move(settings), devicesFile.string(),
                                      [this](const std::string& text)
                                      {
                                          if (m_dialog)
                                              CSerialConnectorTestDlg::PostServiceFailed(m_dialog.get(), text);
                                      });
    m_app->SetPageOpener(
        [this](const std::string& url)
        {
            const halvane::OpenResult r = halvane::OpenUrl(url);
            if (r == halvane::OpenResult::Ok)
                return;
            const std::string text = "The web page " + url + " could not be opened: " +
                                     (r == halvane::OpenResult::NoApplication
                                          ? "no web browser is set up on this desktop."
                                          : "the desktop could not open it.");
            say(text);
            halvane::Prompt(m_dialog.get(), text, CSerialConnectorTestDlg::kAppTitle, halvane::PromptButtons::Ok,
                            halvane::PromptIcon::Warning);
        });
    auto events = std::make_shared<GUIEvents>(m_app.get(), m_file,
                                              [this](const std::string& text)
                                              {
                                                  m_startFailed = true;
                                                  halvane::Prompt(m_dialog.get(), text,
                                                                  CSerialConnectorTestDlg::kAppTitle);
                                              });
    m_dialog = std::make_unique<CSerialConnectorTestDlg>(events);
    auto* d = m_dialog.get();
    m_app->SetDeviceView(
        [d](const std::shared_ptr<ZUPH>& r)
        {
            sayChanges(r);
            CSerialConnectorTestDlg::PostDeviceAdded(d, r);
        },
        [d](const std::vector<std::shared_ptr<ZUPH>>& records)
        {
            for (const auto& r : records)
                say("removed " + r->DeviceKey());
            CSerialConnectorTestDlg::PostDevicesRemoved(d, records);
        });
    connect(d, &CSerialConnectorTestDlg::exitChosen, this, [this] { Exit(); });
}

BrellinProgram::~BrellinProgram()
{
    m_channel.reset();
    if (m_app)
        m_app->StopServices();
}

bool BrellinProgram::Start(Instance instance)
{
    m_channel = std::move(instance.channel);
    instance.handOvers->DeliverTo(
        [this](const std::string& path)
        {
            // On the channel's thread: the window is the user interface's.
            halvane::QueueCall(this, [this, path] { OnAnotherInstance(path); });
        });
    m_dialog->OnInitDialog();
    if (m_startFailed)
    {
        Exit();
        return false;
    }
    m_dialog->show();
    say("running");
    if (!m_settingsProblem.empty())
        CSerialConnectorTestDlg::PostServiceFailed(m_dialog.get(), m_settingsProblem + ".");
    return true;
}

void BrellinProgram::Exit()
{
    if (m_stopped)
        return;
    m_stopped = true;
    say("stopping");
    m_channel.reset();
    m_app->StopServices();
    m_dialog->hide();
    say("stopped");
    emit finished();
}

void BrellinProgram::OnAnotherInstance(const std::string& path)
{
    if (m_stopped)
        return;
    m_dialog->BringToFront();
    if (path.empty())
        return;
    say("opening " + path);
    m_app->OpenDeviceFile(path);
}

int BrellinProgram::Main(int argc, char** argv)
{
    const halvane::CommandLine line = halvane::ReadCommandLine(argc, argv, {}, 1);
    switch (line.action)
    {
    case halvane::CommandLine::Action::Help:
        std::cout << "Usage: Brellin [OPTION]... [FILE.brellin]\n"
                     "Bridges networked aggregators to virtual serial ports, from the system tray.\n"
                     "\n"
                     "  FILE.brellin   a device list to open (handed to the running Brellin if there is one)\n"
                     "  -h, --help     print this help and exit\n"
                     "  -v, --version  print the version and exit\n";
        return 0;
    case halvane::CommandLine::Action::Version:
        std::cout << "Brellin " HALVANE_PRODUCT_VERSION "\n";
        return 0;
    case halvane::CommandLine::Action::Refused:
        std::cerr << halvane::RefusalText("Brellin", line);
        return 2;
    case halvane::CommandLine::Action::Run:
        break;
    }
    std::string file = line.files.empty() ? std::string() : line.files.front();
    if (!file.empty())
    {
        std::error_code ec;
        auto abs = std::filesystem::absolute(file, ec);
        if (!ec)
            file = abs.string();
    }

    // Stop signals are read from a descriptor by the user interface's loop;
    // blocked here, before any thread starts, they reach no other thread.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    // Each bridge holds four descriptors: the soft limit that most sessions start with (1,024) would end the
    // bridges far below the COM numbers there are. Nothing here uses select(), so the hard limit is safe.
    if (rlimit files{}; ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max)
    {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }

    // A second start needs no window: it hands over and ends.
    auto socket = brellin::instanceSocket();
    Instance instance = TakeInstance(socket, file);
    if (instance.outcome == InstanceChannel::Outcome::HandedOver)
    {
        say("handed over to the running instance");
        return 0;
    }
    if (instance.outcome == InstanceChannel::Outcome::NoAnswer)
    {
        std::cerr << "Brellin: another instance holds " << socket.string()
                  << ".lock but does not answer; this start ends\n";
        return 1;
    }

    // Watches to the very end: taking the window down may hang as well.
    StopSignals stop(stopSignals);
    QApplication qapp(argc, argv);
    QApplication::setApplicationName("Brellin");
    QApplication::setQuitOnLastWindowClosed(false);
    BrellinProgram program(file, brellin::settingsFile(), brellin::devicesFile());
    stop.StopThrough(&program);
    QObject::connect(&program, &BrellinProgram::finished, &qapp, [] { QCoreApplication::exit(0); },
                     Qt::QueuedConnection);
    int rc = program.Start(std::move(instance)) ? QApplication::exec() : 1;
    stop.StopThrough(nullptr);
    return rc;
}
