#pragma once
// Included by the WebSocket library, which is built as C++17.
#include <boost/asio/buffer.hpp>
#include <boost/system/error_code.hpp>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

using ConstBuffers = std::vector<boost::asio::const_buffer>;

// What an endpoint reports. Every slot does nothing here, so an instance is
// the empty callback.
class EndpointCallback
{
  public:
    virtual ~EndpointCallback() = default;
    virtual void OnError(const boost::system::error_code& error) {}
    // An error whose code alone would not tell the user why (a refused certificate is a failed handshake).
    virtual void OnRefused(const boost::system::error_code& error, const std::string& reason) { OnError(error); }
    virtual void OnConnecting() {}
    virtual void OnOpen() {}
    // reconnecting: the other side closed and the end tries again by itself.
    virtual void OnClose(bool reconnecting) {}
};

// One end of a bridge. What it receives goes to its peer's Write unchanged.
class Endpoint : public std::enable_shared_from_this<Endpoint>
{
  public:
    Endpoint();
    virtual ~Endpoint();
    Endpoint(const Endpoint&) = delete;
    Endpoint& operator=(const Endpoint&) = delete;

    virtual void Write(const ConstBuffers& buffers) = 0;
    virtual void Open() = 0;
    virtual void Close() = 0;
    virtual void SetPeer(const std::shared_ptr<Endpoint>& peer);
    virtual void SetCallback(std::shared_ptr<EndpointCallback> callback);
    virtual void ClearCallback();

  protected:
    std::shared_ptr<Endpoint> Peer();
    std::shared_ptr<EndpointCallback> Callback();
    // Hands a received chunk to the peer; dropped when there is none.
    void ForwardToPeer(const ConstBuffers& buffers);

    // Guards m_peer and m_callback.
    std::mutex m_lock;
    std::weak_ptr<Endpoint> m_peer;
    std::shared_ptr<EndpointCallback> m_callback;
};
