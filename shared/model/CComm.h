#pragma once
// The port object of a base station: the binding to a "Communications" plug-in, the open port, the reader thread
// that the transport runs for unasked traffic, and the packet listeners that reader offers every frame to.
//
// Locking:
// - m_portLock is held by command code around one request-and-reply exchange (std::scoped_lock on it). The reader
//   thread takes it only around its own read, waiting at most kReaderLockWait, and re-checks its running flag when
//   the wait fails; so while a command holds the lock the command owns every reply, and the reader never reads one
//   away. The reader never holds it while it offers packets.
// - m_listenerLock guards m_listeners; every offer of a packet runs under it.
// - Nothing may add or remove listeners, or stop the reader, while holding m_portLock: a listener offered a packet
//   may itself need the port. Those operations throw std::logic_error when called under it.
// - Listeners must not remove listeners or stop the reader from inside CMonitorRule::OfferPacket; those calls throw
//   std::logic_error there. Adding a listener from an offer is allowed.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "model/CMonitorRule.h"
#include "model/CommPluginOps.h"
#include "model/PluginBinding.h"
#include "model/PortLock.h"
#include "model/ReaderThread.h"

enum : int
{
    COMM_ERROR_NO_TRANSPORT = 1025,
    COMM_ERROR_NO_OPEN = 1028,
    COMM_ERROR_NO_CLOSE = 1029,
    COMM_ERROR_NO_WRITE = 1030,
    COMM_ERROR_NO_READ = 1031,
    COMM_ERROR_NO_PURGE = 1032,
};

class CComm
{
  public:
    static constexpr std::chrono::milliseconds kReaderLockWait{1};
    // How long after a reply that came only in part its missing bytes may still arrive: a bridge that holds the
    // rest of a reply back until its first part is acknowledged sends it some 40 ms after the first part, some
    // 25 ms after a short time-out ends.
    static constexpr std::chrono::milliseconds kLateTailWait{50};

    CComm();
    CComm(const CComm&) = delete;
    CComm& operator=(const CComm&) = delete;
    virtual ~CComm();

    bool BindPlugin(const std::string& category, const std::string& name, const PluginRegistry* registry);

    // Transport slots. 1025 without a table; 1028..1032 for an empty slot.
    int OpenPort(const char* name, int baud);
    // Reads up to `count` bytes within the read time-out; fewer is still 0. When some but not all of them came,
    // the rest is owed: the next Write first takes it off the line (waiting at most m_lateTailWait from the end of
    // this read) so that it is never read as the start of the next reply. A read that got nothing owes nothing.
    // A node that does not answer leaves the same part (the base station's acknowledgement alone): once an owed
    // rest did not come, later parts are not waited for until a reply comes whole again, so that a silent node
    // does not cost every request after it that wait.
    int Read(void* buffer, int count, std::uint32_t* received);
    int Write(const void* buffer, int count);
    int Purge();
    int SetReadTimeout(int milliseconds);
    // Leaves the port open (and answers 0) while a reader runs.
    int ClosePort();

    // Opens "\\.\COM<port>" when no port is open and starts the reader once.
    bool OpenWithReader(std::uint16_t port, int baud);
    // COMM_OPEN_WITH_READER: 0 when the reader runs, -1 otherwise; other requests answer 0.
    int HandleRequest(int request, int baud, int port);
    // Ends the reader and closes the port; 0 without a reader (the port stays as it is).
    int StopReader();

    // Ownership of the listener passes to the port object; a second listener with a key already present is
    // destroyed and the first one stays.
    void AddListener(CMonitorRule* listener);
    // Destroys every listener with the key; when none is left, stops the reader and closes the port.
    bool RemoveListener(int key);

    // Reader side. Offers one whole frame to the listeners in the order they were added, under the listener lock,
    // until one consumes it; true when one did.
    bool OfferPacket(const std::uint8_t* packet, int length);
    static bool OfferPacket(ListenerLock& listenerLock, std::vector<CMonitorRule*>& listeners,
                            const std::uint8_t* packet, int length);

    // Reader side of the port lock: runs one read while holding the lock, waiting at most kReaderLockWait for it.
    // False (nothing read) when a command exchange holds the port; the reader then re-checks its running flag.
    template <class ReadFn> static bool ReadUnderPortLock(PortLock& portLock, ReadFn&& read)
    {
        std::unique_lock<PortLock> guard(portLock, kReaderLockWait);
        if (!guard.owns_lock())
            return false;
        read();
        return true;
    }

    PXChPlugin* m_pluginDescriptor = nullptr;
    const SCommPluginOps* m_pluginOps = nullptr;
    std::int32_t m_readTimeout = 1000;
    bool m_readTimeoutSet = false; // m_readTimeout was given to the transport
    // Wider only in tests, whose delaying lines need margins a loaded machine cannot shift.
    std::chrono::milliseconds m_lateTailWait = kLateTailWait;
    std::string m_pluginCategory;
    std::string m_pluginName;
    CommPortHandle* m_handle = nullptr;
    ReaderThread* m_readerThread = nullptr;
    PortLock m_portLock;
    ListenerLock m_listenerLock;
    std::atomic<bool> m_readerRunning{false};
    std::vector<CMonitorRule*> m_listeners;

  private:
    void requireNotUnderPortLock(const char* operation) const;
    void discardFailedOpen();
    int stopReader();
    int readPumping(std::uint8_t* buffer, std::uint32_t count, std::uint32_t* received);
    void drainLateTail();

    std::uint32_t m_owedBytes = 0; // of the last reply that came only in part
    bool m_restsCome = true;       // an owed rest came, or no owed rest has failed to come since a whole reply
    std::chrono::steady_clock::time_point m_owedUntil;
};
