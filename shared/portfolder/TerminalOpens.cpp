/*
 * Turns inotify open and close events on terminal devices into handler calls. One Hub at a time
 * owns the inotify instance, an eventfd and the thread that reads events. A HubWatch holds a
 * shared reference to the Hub and takes its handler out on destruction, so the Hub ends with its
 * last holder. Adding, removing and dispatching meet under one mutex, which stays held while
 * handlers run. Failures leave as exceptions whose text names the limit reached.
 */
#include "TerminalOpens.h"
#include "WakeableWait.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace halvane::portfolder
{
namespace
{
// EMFILE from inotify_init1 is either the user's instance limit or this
// process's descriptor limit: a descriptor that can still be had rules out
// the second.
bool descriptorsLeft()
{
    // Duplicating descriptor 0 takes a fresh slot without opening anything. It also fails when 0
    // is closed, so /dev/null is tried before concluding that no slot is left.
    int fd = ::fcntl(0, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno != EMFILE;
    ::close(fd);
    return true;
}

std::string openFileLimit()
{
    rlimit r{};
    if (::getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur == RLIM_INFINITY)
        return "this program's limit of open files is reached";
    return "this program's limit of " + std::to_string(r.rlim_cur) + " open files is reached (ulimit -n)";
}

class Hub
{
  public:
    static std::shared_ptr<Hub> get()
    {
        // The weak pointer lets the Hub end with its last watch, after which the next call builds
        // a new one. The lock keeps two first callers from each creating an instance.
        static std::mutex lock;
        static std::weak_ptr<Hub> living;
        std::lock_guard guard(lock);
        if (auto hub = living.lock())
            return hub;
        auto hub = std::make_shared<Hub>();
        living = hub;
        return hub;
    }

    Hub()
    {
        m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_fd < 0)
        {
            int e = errno;
            throw TerminalOpens::Failed(e, TerminalOpens::describeFailure(e, false));
        }
        m_wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (m_wake < 0)
        {
            // Saved before close, which may change errno. The destructor does not run when a
            // constructor throws, so m_fd has to be closed here.
            int e = errno;
            ::close(m_fd);
            throw TerminalOpens::Failed(e, TerminalOpens::describeFailure(e, false));
        }
        // Started last, because run() uses both descriptors and the maps at once.
        m_thread = std::thread([this] { run(); });
    }

    ~Hub()
    {
        uint64_t one = 1;
        (void)!::write(m_wake, &one, sizeof one);
        if (m_thread.get_id() == std::this_thread::get_id())
            m_thread.detach();
        else if (m_thread.joinable())
            m_thread.join();
        ::close(m_fd);
        ::close(m_wake);
    }

    uint64_t add(const std::string& path, TerminalOpens::Handler handler)
    {
        // Taken before the watch exists, so an event that arrives at once waits in run() until its
        // handler is in the map.
        std::lock_guard guard(m_lock);
        // inotify returns the same wd for a file already watched by this instance, so two watches
        // on one terminal share a wd and are told apart by id.
        int wd = ::inotify_add_watch(m_fd, path.c_str(), IN_OPEN | IN_CLOSE);
        if (wd < 0)
        {
            int e = errno;
            throw TerminalOpens::Failed(e, TerminalOpens::describeFailure(e, true));
        }
        uint64_t id = ++m_lastId;
        m_handlers[wd][id] = std::move(handler);
        m_watchOf[id] = wd;
        return id;
    }

    void remove(uint64_t id)
    {
        std::lock_guard guard(m_lock);
        auto w = m_watchOf.find(id);
        if (w == m_watchOf.end())
            return;
        int wd = w->second;
        m_watchOf.erase(w);
        auto& handlers = m_handlers[wd];
        handlers.erase(id);
        // The kernel watch serves all ids under this wd, so it may go only with the last of them.
        if (handlers.empty())
        {
            m_handlers.erase(wd);
            ::inotify_rm_watch(m_fd, wd);
        }
    }

  private:
    void run()
    {
        alignas(inotify_event) char buf[8192];
        while (waitForInput(m_fd, m_wake))
        {
            ssize_t n;
            // The descriptor is non-blocking: reading goes on until the queue is empty, then the
            // thread waits again.
            while ((n = ::read(m_fd, buf, sizeof buf)) > 0)
            {
                // Held while handlers run, so that a released watch is never called after its release.
                std::lock_guard guard(m_lock);
                // Records vary in length: a header, then e->len bytes of name. Stepping by the
                // header size alone would misread the next record whenever a name is present.
                for (char* p = buf; p < buf + n;)
                {
                    const auto* e = reinterpret_cast<const inotify_event*>(p);
                    p += sizeof(inotify_event) + e->len;
                    // Skips notices that are neither open nor close, such as the IN_IGNORED that
                    // follows a removed watch.
                    if (!(e->mask & (IN_OPEN | IN_CLOSE)))
                        continue;
                    // Events queued before a removal can still name a wd that has no handlers
                    // left.
                    auto h = m_handlers.find(e->wd);
                    if (h == m_handlers.end())
                        continue;
                    for (auto& [id, handler] : h->second)
                        handler((e->mask & IN_OPEN) != 0);
                }
            }
        }
    }

    int m_fd = -1;
    int m_wake = -1;
    std::thread m_thread;
    std::mutex m_lock;
    uint64_t m_lastId = 0;
    std::map<int, std::map<uint64_t, TerminalOpens::Handler>> m_handlers;
    std::map<uint64_t, int> m_watchOf;
};

class HubWatch : public TerminalOpens::Watch
{
  public:
    HubWatch(std::shared_ptr<Hub> hub, uint64_t id) : m_hub(std::move(hub)), m_id(id) {}
    // remove() takes the lock that run() holds during handlers, so this waits for a running
    // handler to finish. Called from inside a handler, it would wait for itself.
    ~HubWatch() override { m_hub->remove(m_id); }

  private:
    std::shared_ptr<Hub> m_hub;
    uint64_t m_id;
};
} // namespace

std::unique_ptr<TerminalOpens::Watch> TerminalOpens::watch(const std::string& path, Handler handler)
{
    auto hub = Hub::get();
    uint64_t id = hub->add(path, std::move(handler));
    return std::make_unique<HubWatch>(std::move(hub), id);
}

std::string TerminalOpens::describeFailure(int error, bool addingWatch)
{
    if (error == EMFILE && !addingWatch)
        return descriptorsLeft()
                   ? "the limit of inotify instances for this user is reached (fs.inotify.max_user_instances); "
                     "another of the user's programs holds them"
                   : openFileLimit();
    // ENOSPC means the watch limit only when it comes from inotify_add_watch; otherwise it falls
    // through to the general text.
    if (error == ENOSPC && addingWatch)
        return "the limit of inotify watches for this user is reached (fs.inotify.max_user_watches)";
    if (auto shortage = describeShortage(error); !shortage.empty())
        return shortage;
    return std::string("watching the terminal's opens failed: ") + std::strerror(error);
}

std::string describeShortage(int error)
{
    switch (error)
    {
    case EMFILE:
        return openFileLimit();
    case ENFILE:
        return "the system's limit of open files is reached (fs.file-max)";
    case ENOMEM:
        return "memory is short";
    case EAGAIN:
        return "this user's limit of processes or threads is reached (ulimit -u)";
    default:
        return {};
    }
}

} // namespace halvane::portfolder
