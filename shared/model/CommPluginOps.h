#pragma once
// The function table of a "Communications" plug-in and the block it receives when it starts a port's reader.
// Slot positions are a contract between separately built libraries: never reorder.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "model/PortLock.h"
#include "plugin/CommandIds.h"

class CMonitorRule;
class ReaderThread;

// The open port as the transport keeps it (descriptor, time-outs). Defined by the transport; the port object only
// holds the pointer, null while the port is closed.
struct CommPortHandle;

enum : int
{
    COMM_START_READER = halvane::commands::ID_COMM_START_READER,
    COMM_OPEN_WITH_READER = halvane::commands::ID_COMM_OPEN_WITH_READER,
};

// Handed to slot 0; from then on owned by the reader thread, which deletes it when it starts.
struct SReaderStartBlock
{
    CommPortHandle* handle;
    std::atomic<bool>* running;
    PortLock* portLock;
    ListenerLock* listenerLock;
    std::vector<CMonitorRule*>* listeners;
};

struct SCommPluginOps
{
    // 0: for COMM_START_READER a suspended reader thread, null for any other request.
    ReaderThread* (*StartReader)(int request, SReaderStartBlock* block);
    // 1: name is the "\\.\COM<n>" form; fills *handle. 0, 513, 518, 531 or -1.
    int (*OpenPort)(const char* name, CommPortHandle** handle, int baud, void* settings);
    // 2: 0 also when the read time-out ended the read early (*received tells how much came), or 519.
    int (*Read)(CommPortHandle* handle, void* buffer, std::uint32_t count, std::uint32_t* received);
    // 3: 0 or 519.
    int (*Write)(CommPortHandle* handle, const void* buffer, std::uint32_t count, std::uint32_t* written);
    // 4: clears both directions. 0 or 515.
    int (*Purge)(CommPortHandle* handle);
    // 5: total read time-out; 0 returns at once. 0 or 531.
    int (*SetReadTimeout)(CommPortHandle* handle, int milliseconds);
    // 6: 0 or 528.
    int (*ClosePort)(CommPortHandle* handle);
};

static_assert(sizeof(SReaderStartBlock) == 5 * sizeof(void*));
static_assert(offsetof(SReaderStartBlock, handle) == 0 * sizeof(void*));
static_assert(offsetof(SReaderStartBlock, running) == 1 * sizeof(void*));
static_assert(offsetof(SReaderStartBlock, portLock) == 2 * sizeof(void*));
static_assert(offsetof(SReaderStartBlock, listenerLock) == 3 * sizeof(void*));
static_assert(offsetof(SReaderStartBlock, listeners) == 4 * sizeof(void*));

static_assert(sizeof(SCommPluginOps) == 7 * sizeof(void*));
static_assert(offsetof(SCommPluginOps, StartReader) == 0 * sizeof(void*));
static_assert(offsetof(SCommPluginOps, OpenPort) == 1 * sizeof(void*));
static_assert(offsetof(SCommPluginOps, Read) == 2 * sizeof(void*));
static_assert(offsetof(SCommPluginOps, Write) == 3 * sizeof(void*));
static_assert(offsetof(SCommPluginOps, Purge) == 4 * sizeof(void*));
static_assert(offsetof(SCommPluginOps, SetReadTimeout) == 5 * sizeof(void*));
static_assert(offsetof(SCommPluginOps, ClosePort) == 6 * sizeof(void*));
