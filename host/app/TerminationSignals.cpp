#include "app/TerminationSignals.h"
#include "model/Termination.h"

#include <QApplication>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace halvane
{
namespace
{
int g_pipe[2] = {-1, -1};
bool g_requested = false;

// Only async-signal-safe work here: one byte into the pipe.
void onSignal(int signalNumber)
{
    const char byte = static_cast<char>(signalNumber);
    const int saved = errno;
    [[maybe_unused]] const auto written = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}
} // namespace

void CatchTerminationSignals()
{
    if (g_pipe[0] >= 0 || ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    struct sigaction action = {};
    action.sa_handler = &onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signalNumber : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signalNumber, &action, nullptr);
}

void QuitOnTerminationSignals()
{
    if (g_pipe[0] < 0)
        return;
    auto* notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, qApp,
                     []
                     {
                         char bytes[16];
                         while (::read(g_pipe[0], bytes, sizeof bytes) > 0)
                         {
                         }
                         g_requested = true;
                         // First the flag and the exit: every event loop then ends (quit() would be refused by a
                         // window that will not close, as a progress window will not), an operation behind a
                         // progress window sees Cancel, and a prompt a closing window asks returns at once.
                         RequestTermination();
                         QCoreApplication::exit(0);
                         QApplication::closeAllWindows();
                     });
}
bool TerminationRequested()
{
    return g_requested;
}
} // namespace halvane
