// Brellin without its windows: bridges the aggregators of a device list file
// to virtual COM ports until it is told to stop (SIGTERM or SIGINT).
#include "app/Brellin.h"
#include "app/InstanceChannel.h"
#include "devices/BrellinPaths.h"

#include <csignal>
#include <deque>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <pthread.h>

namespace
{
std::mutex g_outLock;

void say(const std::string& line)
{
    std::lock_guard lock(g_outLock);
    std::cout << "Brellin: " << line << std::endl;
}

// The listener takes the record as its argument and captures nothing, so the record does not end
// up holding a reference to itself.
void watch(const std::shared_ptr<ZUPH>& r)
{
    r->AddChangeListener(
        [](const std::shared_ptr<ZUPH>& z)
        {
            auto port = z->PortText();
            say(z->DeviceKey() + " " + ZUPHStatusText(z->Status()) + (port.empty() ? "" : " " + port));
        });
}
} // namespace

int main(int argc, char** argv)
{
    std::string file;
    for (int i = 1; i < argc; ++i)
    {
        std::string a = argv[i];
        if (a == "-h" || a == "--help")
        {
            std::cout << "usage: Brellin [FILE.brellin]\n";
            return 0;
        }
        if (!file.empty())
        {
            std::cerr << "Brellin: one device list file at most\n";
            return 2;
        }
        file = a;
    }
    // The running instance may be the one to open the file, and its working folder can differ, so
    // a relative name is resolved here: "a.brellin" started in /home/u becomes /home/u/a.brellin.
    // If that fails, the text stays as typed.
    if (!file.empty())
    {
        std::error_code ec;
        auto abs = std::filesystem::absolute(file, ec);
        if (!ec)
            file = abs.string();
    }

    // Signals are taken by sigwait below, on this thread only.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGHUP);
    // Threads inherit the mask of the thread that starts them, so this comes before the channel
    // and the services. A signal delivered to an unblocked thread would end the program without
    // the orderly stop below.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // Writing to a connection the peer has closed then fails with EPIPE instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);

    auto socket = brellin::instanceSocket();
    // The lock and the queue are declared before the channel and so outlive it; its callback
    // refers to both.
    std::mutex queueLock;
    std::deque<std::string> handedOver;
    std::unique_ptr<InstanceChannel> channel;
    if (std::string problem = brellin::prepareInstanceFolder(); !problem.empty())
    {
        std::cerr << "Brellin: a second start cannot reach this one: " << problem << "\n";
    }
    else
    {
        try
        {
            // The callback only queues the path; the loop at the end of main opens it on the main
            // thread.
            auto start = InstanceChannel::TakeOrHandOver(socket, file,
                                                         [&](const std::string& path)
                                                         {
                                                             std::lock_guard lock(queueLock);
                                                             handedOver.push_back(path);
                                                         });
            if (start.outcome == InstanceChannel::Outcome::HandedOver)
            {
                say("handed over to the running instance");
                return 0;
            }
            if (start.outcome == InstanceChannel::Outcome::NoAnswer)
            {
                std::cerr << "Brellin: another instance holds " << socket.string()
                          << ".lock but does not answer; this start ends\n";
                return 1;
            }
            channel = std::move(start.channel);
        }
        catch (const std::exception& e)
        {
            // Not fatal: this start goes on without a channel.
            std::cerr << "Brellin: a second start cannot reach this one: " << e.what() << "\n";
        }
    }

    auto settings = BrellinSettings::Load(brellin::settingsFile().string());
    Brellin app(settings, brellin::devicesFile().string(), [](const std::string& text) { say(text); });
    // Records already in the list get their listener here, later ones through the added listener;
    // both are in place before the services start.
    app.Devices().ForEach(watch);
    app.Devices().AddAddedListener(
        [](const std::shared_ptr<ZUPH>& r)
        {
            watch(r);
            say("added " + r->DeviceKey() + " \"" + r->Name() + "\"");
        });
    app.Devices().AddRemovedListener([](const std::shared_ptr<ZUPH>& r) { say("removed " + r->DeviceKey()); });
    try
    {
        app.StartServices(file);
    }
    catch (const UPnPService::UPnPFailedException&)
    {
        std::cerr << "Brellin: Failed to initialize UPnPService\n";
        return 1;
    }
    say("running");

    for (;;)
    {
        // Waits up to 100 ms for a signal. On a timeout sigtimedwait returns -1, and the queue is
        // looked at before the next wait.
        timespec tick{0, 100 * 1000 * 1000};
        int sig = sigtimedwait(&stopSignals, nullptr, &tick);
        if (sig > 0)
            break;
        std::deque<std::string> files;
        {
            // Swapped out under the lock, so the callback is not held up while files are opened.
            std::lock_guard lock(queueLock);
            files.swap(handedOver);
        }
        for (auto& f : files)
        {
            // A second start without a file hands over an empty path.
            if (f.empty())
                continue;
            say("opening " + f);
            app.OpenDeviceFile(f);
        }
    }
    say("stopping");
    // The loop has ended and would not open a path queued now, so the channel goes before the
    // services.
    channel.reset();
    app.StopServices();
    say("stopped");
    return 0;
}
