#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

// One running instance per user: the first start listens on a local socket,
// a second start hands it the file it was given (or nothing) and ends.
class InstanceChannel
{
  public:
    using Handler = std::function<void(const std::string& path)>;

    // Hands `path` to a running instance; false when none answers.
    static bool HandOver(const std::filesystem::path& socket, const std::string& path);
    // Listens on the socket (a stale one is replaced); throws std::system_error.
    InstanceChannel(const std::filesystem::path& socket, Handler handler);
    ~InstanceChannel();

  private:
    void Serve();
    std::filesystem::path m_socket;
    Handler m_handler;
    int m_fd = -1;
    int m_wake = -1;
    std::thread m_thread;
};
