/*
 * Opens the descriptors a port watcher polls, one for the port folder and one for udev. Each
 * source is set up independently, so one can fail while the other works. Events are read and
 * thrown away, because their arrival is the whole message.
 */
#include "serial/PortEvents.h"

#include <libudev.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>

#include "portfolder/PortFolder.h"

namespace halvane::serial
{
namespace
{
int openFolderWatch(std::string& problem)
{
    int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0)
    {
        problem = std::string("inotify: ") + std::strerror(errno);
        return -1;
    }
    try
    {
        auto folder = portfolder::ensureFolder();
        if (::inotify_add_watch(fd, folder.c_str(), IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB) >=
            0)
            return fd;
        problem = std::string("inotify: ") + std::strerror(errno);
    }
    catch (const std::exception&)
    {
        // No port folder: the rescan still sees links once one appears.
    }
    ::close(fd);
    return -1;
}
} // namespace

// m_folderProblem is declared before m_folderFd, so it already exists when the folder watch writes
// to it; swapping the two members would break this.
PortEvents::PortEvents(bool withUdev) : m_folderFd(openFolderWatch(m_folderProblem))
{
    // The chain stops at the first failure and leaves m_udevFd at -1. The destructor releases
    // whatever had been created by then.
    if (withUdev && (m_context = udev_new()) != nullptr &&
        (m_monitor = udev_monitor_new_from_netlink(m_context, "udev")) != nullptr &&
        udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "tty", nullptr) >= 0 &&
        udev_monitor_enable_receiving(m_monitor) >= 0)
        m_udevFd = udev_monitor_get_fd(m_monitor);
}

PortEvents::~PortEvents()
{
    if (m_monitor)
        udev_monitor_unref(m_monitor);
    if (m_context)
        udev_unref(m_context);
    if (m_folderFd >= 0)
        ::close(m_folderFd);
}

void PortEvents::takeFolderEvents()
{
    DrainDescriptor(m_folderFd);
}

void PortEvents::takeUdevEvents()
{
    if (!m_monitor)
        return;
    while (udev_device* device = udev_monitor_receive_device(m_monitor))
        udev_device_unref(device);
}

void DrainDescriptor(int fd)
{
    char buffer[4096];
    // An empty non-blocking descriptor makes read return -1, which ends the loop; a blocking one
    // would hang here.
    while (::read(fd, buffer, sizeof buffer) > 0)
    {
    }
}
} // namespace halvane::serial
