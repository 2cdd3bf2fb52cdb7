#pragma once
// Tells when programs open and close the pseudo-terminals this process
// serves. inotify instances are few and counted per user across all of the
// user's programs, so one instance and one thread serve every terminal of
// the process, however many it serves.
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace halvane::portfolder
{

class TerminalOpens
{
  public:
    // Called on the watch's own thread: true for an open, false for a close.
    // It must not end a watch.
    using Handler = std::function<void(bool opened)>;

    // The watch could not be made: `error` is the errno value, what() names the cause without its text.
    struct Failed : std::runtime_error
    {
        Failed(int e, const std::string& why) : std::runtime_error(why), error(e) {}
        int error;
    };

    class Watch
    {
      public:
        virtual ~Watch() = default;
    };

    // Watches the device at `path` until the watch is released; once the
    // release has returned, the handler is never called again. Throws Failed,
    // whose text names the cause (a per-user inotify limit among them).
    static std::unique_ptr<Watch> watch(const std::string& path, Handler handler);

    // The text for an inotify failure: what was reached, where it is set.
    static std::string describeFailure(int error, bool addingWatch);
};

// For an error that means a limit of this program, its user or the system
// was reached, which one and where it is set; empty for any other error.
std::string describeShortage(int error);

} // namespace halvane::portfolder
