#pragma once
#include "discovery/DnsMessage.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/udp.hpp>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace DNS
{
class MDNSListenerCallback
{
  public:
    virtual ~MDNSListenerCallback() = default;
    virtual void OnMessage(const boost::asio::ip::udp::endpoint& sender, const Message& message) {}
    // True keeps the listener receiving.
    virtual bool OnError(const boost::system::error_code& error) { return false; }
};

// Receives the multicast DNS group on one interface; sends nothing.
class MDNSListener : public std::enable_shared_from_this<MDNSListener>
{
  public:
    // A longer datagram is dropped whole.
    static constexpr size_t kBufferSize = 512;

    // Throws boost::system::system_error when the socket cannot be set up.
    MDNSListener(const boost::asio::ip::address_v4& local, std::shared_ptr<MDNSListenerCallback> callback,
                 unsigned short port = 5353);
    ~MDNSListener();

    void Start();
    void Stop();

  private:
    void Receive();

    boost::asio::io_context m_io;
    boost::asio::ip::udp::socket m_socket;
    std::shared_ptr<MDNSListenerCallback> m_callback;
    boost::asio::ip::udp::endpoint m_sender;
    std::vector<uint8_t> m_buffer;
    std::thread m_thread;
};
} // namespace DNS

// The computer's own addresses, from its host name.
void GetHostAddresses(std::vector<boost::asio::ip::address>& out);

// An aggregator seen probing for its name.
struct MDNSZUPH
{
    std::string m_ip;
    std::string m_serial;
};

bool IsZUPHProbe(const DNS::Message& message);
std::shared_ptr<MDNSZUPH> MakeMDNSZUPH(const boost::asio::ip::udp::endpoint& sender, const DNS::Message& message);

// Hands every aggregator probe to a sink (the recovery dialog).
class ZUPHListenerCallback : public DNS::MDNSListenerCallback
{
  public:
    using Sink = std::function<void(std::shared_ptr<MDNSZUPH>)>;
    explicit ZUPHListenerCallback(Sink sink) : m_sink(std::move(sink)) {}
    void OnMessage(const boost::asio::ip::udp::endpoint& sender, const DNS::Message& message) override;

  private:
    Sink m_sink;
};
