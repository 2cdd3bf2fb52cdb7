// halvane-sim: a simulated base station on a pseudo-terminal, linked as
// COM<n> in the port folder until it ends (SIGINT or SIGTERM).
#include "SimNode.h"
#include "Simulator.h"

#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <optional>
#include <pthread.h>
#include <string>

namespace
{
// Writes to stderr for --help as well as for errors; the caller picks the exit code.
void usage()
{
    std::cerr << "usage: halvane-sim [--config FILE] [--com N] [--silence MS]\n"
                 "  --config FILE  the base station's XML description\n"
                 "  --com N        claim COM<N> (else the description's, else the lowest free)\n"
                 "  --silence MS   how long the base station stops answering after SIGUSR1 (default 8000)\n";
}
} // namespace

// Parses the arguments, blocks the signals, starts the simulator and then waits in sigwait until a
// signal other than SIGUSR1 arrives. Returns 0 after such a signal or --help, 1 when an exception
// ends the run, and 2 for a bad command line.
int main(int argc, char** argv)
{
    std::string config;
    std::optional<int> com;
    int silenceMs = 8000;
    for (int i = 1; i < argc; ++i)
    {
        std::string arg = argv[i];
        // An option given last, without its value, fails this test and is reported as an unknown
        // argument. When an option is repeated, the last value wins.
        if ((arg == "--config" || arg == "--com" || arg == "--silence") && i + 1 < argc)
        {
            std::string value = argv[++i];
            if (arg == "--config")
                config = value;
            else if (arg == "--silence")
            {
                auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), silenceMs);
                // Comparing end with the end of the text rejects trailing characters: "80x" parses
                // as 80 but stops one character early. Values too large for an int set ec.
                if (ec != std::errc() || end != value.data() + value.size() || silenceMs < 1)
                {
                    std::cerr << "halvane-sim: --silence needs a number of milliseconds, not \"" << value << "\"\n";
                    return 2;
                }
            }
            else
            {
                int n = 0;
                auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
                if (ec != std::errc() || end != value.data() + value.size() || n < 1 || n > 255)
                {
                    std::cerr << "halvane-sim: --com needs a number from 1 to 255, not \"" << value << "\"\n";
                    return 2;
                }
                com = n;
            }
        }
        else if (arg == "--help" || arg == "-h")
        {
            usage();
            return 0;
        }
        else
        {
            std::cerr << "halvane-sim: unknown argument \"" << arg << "\"\n";
            usage();
            return 2;
        }
    }

    // Block the signals before any thread starts, so that only sigwait
    // below receives them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    // SIGUSR1: the base station stops answering for a while, as a hung one does.
    sigaddset(&signals, SIGUSR1);
    // A signal that arrives before sigwait is reached stays pending instead of killing the process
    // by its default action.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    try
    {
        halvane::sim::BaseStationDescription description;
        if (!config.empty())
            description = halvane::sim::loadDescription(config);
        // The command line overrides the number from the description, which is why this follows
        // the loading.
        if (com)
            description.comNumber = com;
        halvane::sim::Simulator sim(description);
        // Nobody reads the transcript of a long manual run.
        sim.setTranscriptLimit(1000);
        halvane::sim::SimNode::addDescribed(sim, description.nodes);
        // The endl flushes each report, so a reader on a pipe sees it at once.
        sim.setReportHook([](const std::string& line) { std::cout << line << std::endl; });
        // The nodes, transcript limit and report hook are all set by now, so they apply from the
        // first moment of the run.
        sim.start();
        std::cout << "COM" << sim.comNumber() << ' ' << sim.slavePath().string() << std::endl;
        for (const halvane::sim::NodeDescription& n : description.nodes)
            std::cout << "node " << n.address << " channel " << (n.channel ? std::to_string(*n.channel) : "any")
                      << std::endl;
        int received = 0;
        // Each SIGUSR1 starts a silence and returns to waiting; SIGINT, SIGTERM, SIGHUP or a
        // sigwait error leaves the loop. Several SIGUSR1 pending together count as one.
        while (sigwait(&signals, &received) == 0 && received == SIGUSR1)
        {
            sim.stopAnsweringFor(std::chrono::milliseconds(silenceMs));
            std::cout << "not answering for " << silenceMs << " ms" << std::endl;
        }
        sim.stop();
        return 0;
    }
    catch (const std::exception& e)
    {
        // The simulator has already been destroyed by unwinding when this message is printed.
        std::cerr << "halvane-sim: " << e.what() << '\n';
        return 1;
    }
}
