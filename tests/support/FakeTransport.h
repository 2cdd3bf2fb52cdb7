#pragma once
// An in-memory "Communications" plug-in: its function table drives a port object the way the serial transport does,
// and counts what went through it. Bytes queued with QueueIncoming are what the port "receives"; a started reader
// takes whole frames from the same queue under the port lock and offers them to the listeners.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "model/CommPluginOps.h"

namespace halvane::test
{
class FakeTransport
{
  public:
    FakeTransport();
    ~FakeTransport();

    // The table a port object binds to; slots can be emptied before use.
    SCommPluginOps ops{};

    // Open behaviour.
    int openResult = 0;
    bool leaveHandleOnFailedOpen = false;
    int closeResult = 0;

    // Incoming traffic: each entry is read whole by one read (command code) or offered whole (reader).
    void QueueIncoming(std::vector<std::uint8_t> bytes);
    std::size_t PendingIncoming() const;

    std::atomic<int> opens{0};
    std::atomic<int> closes{0};
    std::atomic<int> reads{0};
    std::atomic<int> writes{0};
    std::atomic<int> purges{0};
    std::atomic<int> readerStarts{0};
    std::atomic<int> readersRunning{0};
    std::atomic<int> readerLockMisses{0}; // reads the reader gave up because the port lock was busy
    std::atomic<int> readerOffers{0};
    std::atomic<int> lastTimeout{-1};

    std::vector<std::string> openedNames; // guarded by m_mutex
    std::vector<std::vector<std::uint8_t>> written;
    bool PortOpen() const;
    std::vector<std::string> OpenedNames() const;

    static FakeTransport* Current();

  private:
    struct Port;
    static int open(const char* name, CommPortHandle** handle, int baud, void* settings);
    static int read(CommPortHandle* handle, void* buffer, std::uint32_t count, std::uint32_t* received);
    static int write(CommPortHandle* handle, const void* buffer, std::uint32_t count, std::uint32_t* written);
    static int purge(CommPortHandle* handle);
    static int setTimeout(CommPortHandle* handle, int ms);
    static int close(CommPortHandle* handle);
    static ReaderThread* startReader(int request, SReaderStartBlock* block);
    int runReader(SReaderStartBlock block);
    bool popIncoming(std::vector<std::uint8_t>& out);

    mutable std::mutex m_mutex;
    std::deque<std::vector<std::uint8_t>> m_incoming;
    std::vector<Port*> m_ports;
};
} // namespace halvane::test
