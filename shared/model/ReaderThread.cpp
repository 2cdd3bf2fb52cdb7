/*
 * Runs one function on a thread that starts at the first Resume and is joined by the destructor.
 * One mutex guards the flags and the exit code, so a successful wait after Resume means the code
 * is final.
 */
#include "model/ReaderThread.h"

ReaderThread::~ReaderThread() = default;

SuspendedThread::SuspendedThread(std::function<int()> body) : m_body(std::move(body)) {}

SuspendedThread::~SuspendedThread()
{
    if (m_thread.joinable())
        m_thread.join();
}

void SuspendedThread::Resume()
{
    std::lock_guard lock(m_mutex);
    if (m_started)
        return;
    m_started = true;
    m_thread = std::thread(
        [this]
        {
            // The body runs without the lock, so meanwhile WaitForExit can time out and ExitCode
            // answers 0.
            int code = m_body ? m_body() : 0;
            std::lock_guard done(m_mutex);
            m_exitCode = code;
            m_done = true;
            m_ended.notify_all();
        });
}

bool SuspendedThread::WaitForExit(std::chrono::milliseconds wait)
{
    std::unique_lock lock(m_mutex);
    if (!m_started)
        return true;
    return m_ended.wait_for(lock, wait, [this] { return m_done; });
}

int SuspendedThread::ExitCode() const
{
    std::lock_guard lock(m_mutex);
    return m_exitCode;
}
