#pragma once
// What wakes a port watcher before its next rescan: a change in the port folder (its links raise no udev event)
// and, where a udev daemon runs, a udev monitor of the tty subsystem. A source that cannot be had is left out, its
// descriptor -1 (poll passes over it); the watcher's rescan still sees what it would have told.
#include <string>

struct udev;
struct udev_monitor;

namespace halvane::serial
{
class PortEvents
{
  public:
    explicit PortEvents(bool withUdev);
    ~PortEvents();
    PortEvents(const PortEvents&) = delete;
    PortEvents& operator=(const PortEvents&) = delete;

    int folderFd() const { return m_folderFd; }
    // Why the port folder is not watched (no inotify instance left, say); empty when it is, or has no folder yet.
    const std::string& folderWatchProblem() const { return m_folderProblem; }
    int udevFd() const { return m_udevFd; }
    // Take what the source has to tell, so that the next poll waits again.
    void takeFolderEvents();
    void takeUdevEvents();

  private:
    std::string m_folderProblem;
    int m_folderFd = -1;
    udev* m_context = nullptr;
    udev_monitor* m_monitor = nullptr;
    int m_udevFd = -1;
};

// Reads a non-blocking descriptor until it has nothing more.
void DrainDescriptor(int fd);
} // namespace halvane::serial
