#include "model/CComm.h"
#include "model/PluginBinding.h"
#include "model/Pause.h"

#include <QCoreApplication>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace
{
// How deep the calling thread is inside listener offers: a listener that removed listeners (itself, perhaps) or
// stopped the reader from there would pull the array or the thread from under the offer that runs it.
thread_local int t_offerDepth = 0;

struct OfferScope
{
    OfferScope() { ++t_offerDepth; }
    ~OfferScope() { --t_offerDepth; }
};

// Keeps the user-interface thread responsive while it waits for the reader to end.
void dispatchPendingEvents()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (app && QThread::currentThread() == app->thread())
        QCoreApplication::processEvents();
}
} // namespace

CComm::CComm() = default;

CComm::~CComm()
{
    stopReader();
    m_readerThread = nullptr;
    if (m_pluginOps && m_pluginOps->ClosePort && m_handle)
    {
        if (m_pluginOps->ClosePort(m_handle) == 0)
            m_handle = nullptr;
    }
    std::lock_guard guard(m_listenerLock);
    for (CMonitorRule* listener : m_listeners)
        delete listener;
    m_listeners.clear();
}

bool CComm::BindPlugin(const std::string& category, const std::string& name, const PluginRegistry* registry)
{
    return halvane::BindToPlugin<SCommPluginOps>({m_pluginCategory, m_pluginName, m_pluginDescriptor, m_pluginOps},
                                                 registry, category, name, true);
}

int CComm::OpenPort(const char* name, int baud)
{
    if (!m_pluginOps)
        return COMM_ERROR_NO_TRANSPORT;
    if (!m_pluginOps->OpenPort)
        return COMM_ERROR_NO_OPEN;
    if (m_handle)
        return 0;
    m_owedBytes = 0;
    int result = m_pluginOps->OpenPort(name, &m_handle, baud, nullptr);
    if (result != 0)
        discardFailedOpen();
    return result;
}

// A transport may leave a handle behind with its error; keeping it would make the next open answer success on a
// port that never opened.
void CComm::discardFailedOpen()
{
    if (m_handle && m_pluginOps->ClosePort)
        m_pluginOps->ClosePort(m_handle);
    m_handle = nullptr;
}

int CComm::Read(void* buffer, int count, std::uint32_t* received)
{
    if (!m_pluginOps)
        return COMM_ERROR_NO_TRANSPORT;
    if (!m_pluginOps->Read)
        return COMM_ERROR_NO_READ;
    // The caller reads on: whatever is still to come of the last reply is its own to take.
    m_owedBytes = 0;
    std::uint32_t got = 0;
    const int slice = static_cast<int>(halvane::kWaitPumpSlice.count());
    int result = 0;
    // Sliced only with a time-out set here: the transport's own could be another's.
    if (!halvane::HasWaitPump() || !m_readTimeoutSet || !m_pluginOps->SetReadTimeout || m_readTimeout <= slice ||
        count <= 0 || !buffer)
        result = m_pluginOps->Read(m_handle, buffer, static_cast<std::uint32_t>(count), &got);
    else
        result = readPumping(static_cast<std::uint8_t*>(buffer), static_cast<std::uint32_t>(count), &got);
    if (received)
        *received = got;
    // A single byte that came says nothing of how the rest of a reply comes.
    if (result == 0 && count > 1 && got == static_cast<std::uint32_t>(count))
        m_restsCome = true;
    if (result == 0 && m_restsCome && got > 0 && count > 0 && got < static_cast<std::uint32_t>(count))
    {
        m_owedBytes = static_cast<std::uint32_t>(count) - got;
        m_owedUntil = std::chrono::steady_clock::now() + m_lateTailWait;
    }
    return result;
}

// Takes the rest of a reply that came in part off the line, for as long as it may still come. Only with a
// time-out set here, which is then given back to the transport.
void CComm::drainLateTail()
{
    std::uint32_t owed = m_owedBytes;
    m_owedBytes = 0;
    if (owed == 0 || !m_readTimeoutSet || !m_pluginOps->SetReadTimeout || !m_pluginOps->Read)
        return;
    std::uint8_t scrap[256];
    bool changed = false;
    while (owed > 0)
    {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(m_owedUntil - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        if (m_pluginOps->SetReadTimeout(m_handle, static_cast<int>(left.count())) != 0)
            break;
        changed = true;
        std::uint32_t got = 0;
        const int r = m_pluginOps->Read(m_handle, scrap, std::min<std::uint32_t>(owed, sizeof scrap), &got);
        if (r != 0)
            break;
        if (got == 0)
        {
            m_restsCome = false;
            break;
        }
        owed -= got;
    }
    if (changed)
        m_pluginOps->SetReadTimeout(m_handle, m_readTimeout);
}

// The same read in slices of the time-out, the shown progress window pumped between them: a port that does not
// answer must not freeze the window for its whole time-out.
int CComm::readPumping(std::uint8_t* buffer, std::uint32_t count, std::uint32_t* received)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_readTimeout);
    std::uint32_t got = 0;
    int result = 0;
    for (;;)
    {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        const auto wait = std::clamp<std::chrono::milliseconds>(left, std::chrono::milliseconds(0),
                                                                halvane::WaitPumpDue());
        if ((result = m_pluginOps->SetReadTimeout(m_handle, static_cast<int>(wait.count()))) != 0)
            break;
        std::uint32_t part = 0;
        result = m_pluginOps->Read(m_handle, buffer + got, count - got, &part);
        got += part;
        if (result != 0 || got == count || left.count() <= 0)
            break;
        halvane::PumpWhileWaiting();
    }
    m_pluginOps->SetReadTimeout(m_handle, m_readTimeout);
    if (received)
        *received = got;
    return result;
}

int CComm::Write(const void* buffer, int count)
{
    if (!m_pluginOps)
        return COMM_ERROR_NO_TRANSPORT;
    if (!m_pluginOps->Write)
        return COMM_ERROR_NO_WRITE;
    drainLateTail();
    std::uint32_t written = 0;
    return m_pluginOps->Write(m_handle, buffer, static_cast<std::uint32_t>(count), &written);
}

int CComm::Purge()
{
    if (!m_pluginOps)
        return COMM_ERROR_NO_TRANSPORT;
    if (!m_pluginOps->Purge)
        return COMM_ERROR_NO_PURGE;
    return m_pluginOps->Purge(m_handle);
}

int CComm::SetReadTimeout(int milliseconds)
{
    if (!m_pluginOps)
        return COMM_ERROR_NO_TRANSPORT;
    // The purge slot's code on purpose: callers and the log have always seen 1032 for either empty slot.
    if (!m_pluginOps->SetReadTimeout)
        return COMM_ERROR_NO_PURGE;
    int result = m_pluginOps->SetReadTimeout(m_handle, milliseconds);
    if (result == 0)
    {
        m_readTimeout = milliseconds;
        m_readTimeoutSet = true;
    }
    return result;
}

int CComm::ClosePort()
{
    if (!m_pluginOps)
        return COMM_ERROR_NO_TRANSPORT;
    if (!m_pluginOps->ClosePort)
        return COMM_ERROR_NO_CLOSE;
    if (m_readerThread || !m_handle)
        return 0;
    if (m_pluginOps->ClosePort(m_handle) == 0)
    {
        m_handle = nullptr;
        m_owedBytes = 0;
    }
    return 0;
}

bool CComm::OpenWithReader(std::uint16_t port, int baud)
{
    if (!m_handle)
    {
        if (!m_pluginOps || !m_pluginOps->OpenPort)
            return false;
        char name[32];
        std::snprintf(name, sizeof name, "\\\\.\\COM%d", static_cast<int>(port));
        if (m_pluginOps->OpenPort(name, &m_handle, baud, nullptr) != 0)
        {
            discardFailedOpen();
            return false;
        }
    }
    if (m_readerThread)
        return true;
    m_readerRunning = true;
    ReaderThread* thread = nullptr;
    auto* block = new SReaderStartBlock{m_handle, &m_readerRunning, &m_portLock, &m_listenerLock, &m_listeners};
    if (m_pluginOps->StartReader)
        thread = m_pluginOps->StartReader(COMM_START_READER, block);
    if (!thread)
    {
        delete block;
        m_readerRunning = false;
        return false;
    }
    m_readerThread = thread;
    thread->Resume();
    return true;
}

int CComm::HandleRequest(int request, int baud, int port)
{
    if (request != COMM_OPEN_WITH_READER)
        return 0;
    return OpenWithReader(static_cast<std::uint16_t>(port & 0xFF), baud) ? 0 : -1;
}

int CComm::StopReader()
{
    requireNotUnderPortLock("stop the reader");
    return stopReader();
}

int CComm::stopReader()
{
    m_readerRunning = false;
    if (!m_readerThread)
        return 0;
    while (!m_readerThread->WaitForExit(std::chrono::milliseconds(5)))
        dispatchPendingEvents();
    (void)m_readerThread->ExitCode();
    delete m_readerThread;
    m_readerThread = nullptr;
    return ClosePort();
}

void CComm::AddListener(CMonitorRule* listener)
{
    if (!listener)
        return;
    if (m_portLock.HeldByCurrentThread())
    {
        delete listener;
        requireNotUnderPortLock("add a listener");
    }
    std::lock_guard guard(m_listenerLock);
    for (CMonitorRule* present : m_listeners)
    {
        if (present->m_nKey == listener->m_nKey)
        {
            delete listener;
            return;
        }
    }
    m_listeners.push_back(listener);
}

bool CComm::RemoveListener(int key)
{
    requireNotUnderPortLock("remove a listener");
    bool removed = false;
    bool empty = false;
    {
        std::lock_guard guard(m_listenerLock);
        auto kept = m_listeners.begin();
        for (CMonitorRule* listener : m_listeners)
        {
            if (listener->m_nKey == key)
            {
                delete listener;
                removed = true;
            }
            else
                *kept++ = listener;
        }
        m_listeners.erase(kept, m_listeners.end());
        empty = m_listeners.empty();
    }
    if (empty)
        stopReader();
    return removed;
}

bool CComm::OfferPacket(const std::uint8_t* packet, int length)
{
    return OfferPacket(m_listenerLock, m_listeners, packet, length);
}

bool CComm::OfferPacket(ListenerLock& listenerLock, std::vector<CMonitorRule*>& listeners, const std::uint8_t* packet,
                        int length)
{
    std::lock_guard guard(listenerLock);
    OfferScope scope;
    // The count is read again before each listener: a listener may add another one from its offer.
    for (std::size_t i = 0; i < listeners.size(); ++i)
    {
        if (listeners[i]->OfferPacket(packet, length))
            return true;
    }
    return false;
}

void CComm::requireNotUnderPortLock(const char* operation) const
{
    if (t_offerDepth > 0)
        throw std::logic_error(std::string("cannot ") + operation + " from inside a packet offer");
    if (m_portLock.HeldByCurrentThread())
        throw std::logic_error(std::string("cannot ") + operation + " while holding the port lock");
}
