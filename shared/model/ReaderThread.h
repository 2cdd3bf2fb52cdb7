#pragma once
// The worker-thread object that a transport's start-reader slot hands back: created suspended, resumed by the port
// object, and deleted by it once the thread has ended (it never deletes itself).
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class ReaderThread
{
  public:
    ReaderThread() = default;
    ReaderThread(const ReaderThread&) = delete;
    ReaderThread& operator=(const ReaderThread&) = delete;
    virtual ~ReaderThread();

    virtual void Resume() = 0;
    // True once the thread has ended (or was never resumed); waits at most the given time.
    virtual bool WaitForExit(std::chrono::milliseconds wait) = 0;
    virtual int ExitCode() const = 0;
};

// A reader thread that runs a function once resumed; what a transport normally returns.
class SuspendedThread final : public ReaderThread
{
  public:
    explicit SuspendedThread(std::function<int()> body);
    ~SuspendedThread() override;

    void Resume() override;
    bool WaitForExit(std::chrono::milliseconds wait) override;
    int ExitCode() const override;

  private:
    std::function<int()> m_body;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::condition_variable m_ended;
    bool m_started = false;
    bool m_done = false;
    int m_exitCode = 0;
};
