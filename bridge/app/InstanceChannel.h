#pragma once
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

// One running instance per user. The instance is taken with an exclusive
// lock on a file beside the socket before the socket is bound, so two starts
// at the same moment cannot both win; the winner listens, and a later start
// hands it the file it was given (or nothing) and ends.
class InstanceChannel
{
  public:
    using Handler = std::function<void(const std::string& path)>;

    // Hands `path` to a running instance; false when none answers.
    static bool HandOver(const std::filesystem::path& socket, const std::string& path);

    enum class Outcome
    {
        First,      // this process is the instance: `channel` listens
        HandedOver, // the running instance has the path
        NoAnswer,   // another holds the instance but does not listen
    };
    struct Start
    {
        Outcome outcome = Outcome::NoAnswer;
        std::unique_ptr<InstanceChannel> channel;
    };
    // Takes the instance, or hands `path` to the one that holds it. A holder
    // that has just taken the lock binds a moment later, and one that is
    // ending lets the lock go: both are waited for up to `patience`. Throws
    // std::system_error when the lock or the socket cannot be made.
    static Start TakeOrHandOver(const std::filesystem::path& socket, const std::string& path, Handler handler,
                                std::chrono::milliseconds patience = std::chrono::seconds(10));

    ~InstanceChannel();
    InstanceChannel(const InstanceChannel&) = delete;
    InstanceChannel& operator=(const InstanceChannel&) = delete;

  private:
    InstanceChannel(const std::filesystem::path& socket, int lockFd, Handler handler);
    // The lock, or -1 while another process holds it.
    static int TryLock(const std::filesystem::path& socket);
    void Serve();
    std::filesystem::path m_socket;
    Handler m_handler;
    int m_lock = -1;
    int m_fd = -1;
    int m_wake = -1;
    std::thread m_thread;
};
