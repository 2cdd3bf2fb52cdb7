#include "endpoints/TCPConnEndpoint.h"

#include "endpoints/LinkWatch.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/write.hpp>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace asio = boost::asio;
using boost::system::error_code;

namespace
{
// What one read takes from the aggregator: a burst goes to the port in a few large writes, not many small ones.
constexpr std::size_t kReceiveChunk = 65536;
} // namespace

TCPConnEndpoint::TCPConnEndpoint(asio::io_context& io, std::string host, std::string port,
                                 std::chrono::milliseconds retryDelay)
    : m_socket(io), m_resolver(io), m_host(std::move(host)), m_port(std::move(port)), m_retry(io),
      m_retryDelay(retryDelay)
{
}

TCPConnEndpoint::~TCPConnEndpoint()
{
    auto kept = Callback();
    ClearCallback();
    Close();
    std::lock_guard lock(m_lock);
    kept->OnClose(false);
}

std::shared_ptr<TCPConnEndpoint> TCPConnEndpoint::Self()
{
    return std::static_pointer_cast<TCPConnEndpoint>(shared_from_this());
}

TCPConnEndpoint::ConnectErrorAction TCPConnEndpoint::ClassifyConnectError(const error_code& ec)
{
    namespace e = asio::error;
    if (ec == e::already_connected)
        return ConnectErrorAction::Connected;
    if (ec == e::connection_refused || ec == e::timed_out || ec == e::network_unreachable ||
        ec == e::host_unreachable || ec == e::network_down || ec == e::network_reset || ec == e::connection_aborted ||
        ec == e::connection_reset || ec == e::not_connected || ec == e::interrupted || ec == e::address_in_use ||
        ec == e::try_again)
        return ConnectErrorAction::Retry;
    return ConnectErrorAction::Idle;
}

TCPConnEndpoint::ReadErrorAction TCPConnEndpoint::ClassifyReadError(const error_code& ec)
{
    namespace e = asio::error;
    if (ec == e::operation_aborted || ec == e::in_progress || ec == e::connection_aborted || ec == e::shut_down)
        return ReadErrorAction::Stop;
    // Timed out is the keep-alive's or the unacknowledged data's verdict: the aggregator's host is gone.
    if (ec == e::interrupted || ec == e::try_again)
        return ReadErrorAction::ReadAgain;
    return ReadErrorAction::Reconnect;
}

void TCPConnEndpoint::Open()
{
    m_closing = false;
    ConnectAfter(std::chrono::milliseconds(0));
}

void TCPConnEndpoint::CloseSocket()
{
    m_connected = false;
    // Shut down first, outside the write lock: it ends a blocking write on another thread.
    {
        std::lock_guard lock(m_socketLock);
        if (m_socket.is_open())
            ::shutdown(m_socket.native_handle(), SHUT_RDWR);
    }
    error_code ec;
    std::scoped_lock lock(m_writeLock, m_socketLock);
    if (!m_socket.is_open())
        return;
    m_socket.cancel(ec);
    m_socket.close(ec);
}

void TCPConnEndpoint::Close()
{
    m_closing = true;
    m_connected = false;
    // Closed on the service thread: a connect in progress there opens and closes the socket from one address to
    // the next, out of our locks. A pending retry finds the flag set; cancelling it only lets the endpoint go
    // sooner. Once no owner is left (the destructor), nothing runs there for it any more.
    if (weak_from_this().expired())
    {
        CloseSocket();
        return;
    }
    asio::post(m_retry.get_executor(),
               [w = weak_from_this()]
               {
                   if (auto self = std::static_pointer_cast<TCPConnEndpoint>(w.lock()))
                   {
                       self->CloseSocket();
                       self->m_retry.cancel();
                   }
               });
}

void TCPConnEndpoint::ConnectAfter(std::chrono::milliseconds delay)
{
    if (m_closing)
        return;
    if (delay.count() > 0)
    {
        m_retry.expires_after(delay);
        m_retry.async_wait([self = Self()](const error_code&) { self->ConnectAfter(std::chrono::milliseconds(0)); });
        return;
    }
    // The flag is left as it is: a Close since the check above must stop this attempt at its resolve.
    CloseSocket();
    {
        std::lock_guard lock(m_lock);
        m_callback->OnConnecting();
    }
    m_resolver.async_resolve(m_host, m_port,
                             [self = Self()](const error_code& ec, asio::ip::tcp::resolver::results_type r)
                             { self->OnResolve(ec, std::move(r)); });
}

void TCPConnEndpoint::OnResolve(const error_code& ec, asio::ip::tcp::resolver::results_type results)
{
    if (ec)
    {
        std::lock_guard lock(m_lock);
        m_callback->OnError(ec);
        return;
    }
    if (m_closing)
        return;
    std::lock_guard lock(m_socketLock);
    asio::async_connect(m_socket, results,
                        [self = Self()](const error_code& e, const asio::ip::tcp::endpoint&) { self->OnConnect(e); });
}

void TCPConnEndpoint::OnConnect(const error_code& ec)
{
    std::unique_lock lock(m_lock);
    if (m_closing)
        return;
    if (ec)
    {
        m_callback->OnError(ec);
        switch (ClassifyConnectError(ec))
        {
        case ConnectErrorAction::Connected:
            break;
        case ConnectErrorAction::Retry:
            lock.unlock();
            ConnectAfter(m_retryDelay);
            return;
        case ConnectErrorAction::Idle:
            return;
        }
    }
    {
        std::scoped_lock writing(m_writeLock, m_socketLock);
        error_code ignored;
        m_socket.set_option(asio::ip::tcp::no_delay(true), ignored);
        linkwatch::watch(m_socket.native_handle());
        m_connected = true;
    }
    m_callback->OnOpen();
    lock.unlock();
    StartRead();
}

// A base station's reply often leaves the aggregator in two segments, and an aggregator that waits for the first
// to be acknowledged before it sends the second would wait out our delayed acknowledgement (40 ms and more): past
// a base station's read time-out. Linux drops quick acknowledgement again by itself, so it is asked for before
// every read. Requests go out at once for the same reason.
void TCPConnEndpoint::AcknowledgeAtOnce()
{
    if (!m_socket.is_open())
        return;
    const int on = 1;
    ::setsockopt(m_socket.native_handle(), IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
}

void TCPConnEndpoint::StartRead()
{
    if (m_closing)
        return;
    std::lock_guard lock(m_socketLock);
    AcknowledgeAtOnce();
    m_socket.async_read_some(m_receive.prepare(kReceiveChunk),
                             [self = Self()](const error_code& ec, std::size_t n) { self->OnRead(ec, n); });
}

void TCPConnEndpoint::OnRead(const error_code& ec, std::size_t count)
{
    if (ec)
    {
        // Our own close ends the read in progress: that is no error of the link.
        if (m_closing)
            return;
        {
            std::lock_guard lock(m_lock);
            m_callback->OnError(ec);
        }
        switch (ClassifyReadError(ec))
        {
        case ReadErrorAction::Stop:
            return;
        case ReadErrorAction::ReadAgain:
            count = 0;
            break;
        case ReadErrorAction::Reconnect:
            m_connected = false;
            ConnectAfter(m_retryDelay);
            return;
        }
    }
    if (count > 0)
    {
        m_receive.commit(count);
        ForwardToPeer({m_receive.data()});
        m_receive.consume(m_receive.size());
    }
    StartRead();
}

void TCPConnEndpoint::Write(const ConstBuffers& buffers)
{
    error_code ec;
    {
        // Only the write lock: a write to a slow aggregator must not hold up
        // the reads on the service thread. Close shuts the socket down before
        // it takes this lock, which ends a write in progress.
        std::lock_guard lock(m_writeLock);
        if (!m_connected || !m_socket.is_open())
            return;
        asio::write(m_socket, buffers, ec);
    }
    if (ec && !m_closing)
    {
        std::lock_guard lock(m_lock);
        m_callback->OnError(ec);
    }
}
