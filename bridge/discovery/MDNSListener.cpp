#include "discovery/MDNSListener.h"

#include <boost/asio/ip/host_name.hpp>
#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/system_error.hpp>

#include <netinet/in.h>
#include <sys/socket.h>
#include <stdexcept>

namespace asio = boost::asio;
using asio::ip::udp;
using boost::system::error_code;

namespace DNS
{
MDNSListener::MDNSListener(const asio::ip::address_v4& local, std::shared_ptr<MDNSListenerCallback> callback,
                           unsigned short port)
    : m_socket(m_io), m_callback(callback ? std::move(callback) : std::make_shared<MDNSListenerCallback>())
{
    // Bound to the any-address: on this system a socket bound to a unicast
    // address never sees multicast. The group is joined on the one interface.
    udp::endpoint listen(asio::ip::address_v4::any(), port);
    m_socket.open(listen.protocol());
    m_socket.set_option(udp::socket::reuse_address(true));
    int off = 0;
    // Only the groups this socket joined, not those of other sockets on the port.
    ::setsockopt(m_socket.native_handle(), IPPROTO_IP, IP_MULTICAST_ALL, &off, sizeof off);
    m_socket.bind(listen);
    m_socket.set_option(asio::ip::multicast::join_group(asio::ip::make_address_v4("224.0.0.251"), local));
}

MDNSListener::~MDNSListener()
{
    Stop();
}

void MDNSListener::Start()
{
    Receive();
    if (m_thread.joinable())
        return;
    m_thread = std::thread(
        [this]
        {
            try
            {
                m_io.run();
            }
            catch (const boost::system::system_error&)
            {
            }
        });
}

void MDNSListener::Stop()
{
    error_code ec;
    m_socket.cancel(ec);
    if (!ec)
        m_socket.shutdown(udp::socket::shutdown_both, ec);
    m_socket.close(ec);
    m_io.stop();
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}

void MDNSListener::Receive()
{
    m_buffer.resize(kBufferSize);
    // Handlers run on the listener's own thread, which Stop and the destructor
    // end, so no handler outlives the listener.
    // MSG_TRUNC makes the count the datagram's own length, also when it did not fit.
    m_socket.async_receive_from(asio::buffer(m_buffer), m_sender, MSG_TRUNC,
                                [this](const error_code& ec, size_t n)
                                {
                                    if (ec)
                                    {
                                        if (m_callback->OnError(ec))
                                            Receive();
                                        return;
                                    }
                                    if (n > kBufferSize)
                                    {
                                        // Its end was cut off: decoding the rest would read what it did not say.
                                        Receive();
                                        return;
                                    }
                                    m_buffer.resize(n);
                                    try
                                    {
                                        m_callback->OnMessage(m_sender, ReadMessage(m_buffer));
                                    }
                                    catch (const std::out_of_range&)
                                    {
                                        // A datagram that does not decode is dropped; listening goes on.
                                    }
                                    Receive();
                                });
}
} // namespace DNS

void GetHostAddresses(std::vector<asio::ip::address>& out)
{
    asio::io_context io;
    asio::ip::tcp::resolver resolver(io);
    auto results = resolver.resolve(asio::ip::host_name(), "", asio::ip::resolver_base::address_configured);
    for (const auto& r : results)
        out.push_back(r.endpoint().address());
}

bool IsZUPHProbe(const DNS::Message& message)
{
    for (const auto& r : message.authorities)
        if (r.type == 1 && r.name.rfind("zuph", 0) == 0)
            return true;
    return false;
}

std::shared_ptr<MDNSZUPH> MakeMDNSZUPH(const udp::endpoint& sender, const DNS::Message& message)
{
    for (const auto& r : message.authorities)
    {
        if (r.type == 1 && r.name.rfind("zuph", 0) == 0)
        {
            auto z = std::make_shared<MDNSZUPH>();
            z->m_serial = r.name.substr(5, 16); // throws out_of_range for the bare prefix
            z->m_ip = sender.address().to_string();
            return z;
        }
    }
    return nullptr;
}

void ZUPHListenerCallback::OnMessage(const udp::endpoint& sender, const DNS::Message& message)
{
    if (!IsZUPHProbe(message))
        return;
    if (auto z = MakeMDNSZUPH(sender, message))
        m_sink(z);
}
