#pragma once
#include "pump/Endpoint.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>

// The network end for a host:port aggregator: one plain TCP connection that
// reconnects by itself after the failures that may pass. All asynchronous work
// runs on the bridge service's io context.
class TCPConnEndpoint : public Endpoint
{
  public:
    TCPConnEndpoint(boost::asio::io_context& io, std::string host, std::string port,
                    std::chrono::milliseconds retryDelay = std::chrono::seconds(1));
    ~TCPConnEndpoint() override;

    void Write(const ConstBuffers& buffers) override;
    void Open() override;
    void Close() override;

    // What a connect error leads to: go on as connected, retry, or stay idle.
    enum class ConnectErrorAction
    {
        Connected,
        Retry,
        Idle,
    };
    enum class ReadErrorAction
    {
        Stop,
        ReadAgain,
        Reconnect,
    };
    static ConnectErrorAction ClassifyConnectError(const boost::system::error_code& ec);
    static ReadErrorAction ClassifyReadError(const boost::system::error_code& ec);

  private:
    std::shared_ptr<TCPConnEndpoint> Self();
    void ConnectAfter(std::chrono::milliseconds delay);
    void OnResolve(const boost::system::error_code& ec, boost::asio::ip::tcp::resolver::results_type results);
    void OnConnect(const boost::system::error_code& ec);
    void StartRead();
    void AcknowledgeAtOnce();
    void OnRead(const boost::system::error_code& ec, std::size_t count);
    void CloseSocket();

    std::atomic<bool> m_closing{false};
    std::atomic<bool> m_connected{false};
    // Guards the socket object between the service thread, writers and Close.
    std::mutex m_socketLock;
    // Held by a write in progress; Close takes it after the shutdown.
    std::mutex m_writeLock;
    boost::asio::ip::tcp::socket m_socket;
    boost::asio::ip::tcp::resolver m_resolver;
    boost::asio::streambuf m_receive;
    std::string m_host;
    std::string m_port;
    boost::asio::steady_timer m_retry;
    std::chrono::milliseconds m_retryDelay;
};
