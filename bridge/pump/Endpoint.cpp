/*
 * Keeps an endpoint's peer and callback behind one lock and hands out shared pointers to them, so
 * ForwardToPeer writes with the lock released.
 */
#include "pump/Endpoint.h"

Endpoint::Endpoint() : m_callback(std::make_shared<EndpointCallback>()) {}

Endpoint::~Endpoint() = default;

void Endpoint::SetPeer(const std::shared_ptr<Endpoint>& peer)
{
    std::lock_guard lock(m_lock);
    m_peer = peer;
}

void Endpoint::SetCallback(std::shared_ptr<EndpointCallback> callback)
{
    std::lock_guard lock(m_lock);
    // Null becomes the empty callback, so users of Callback() need no null check.
    m_callback = callback ? std::move(callback) : std::make_shared<EndpointCallback>();
}

void Endpoint::ClearCallback()
{
    std::lock_guard lock(m_lock);
    m_callback = std::make_shared<EndpointCallback>();
}

std::shared_ptr<Endpoint> Endpoint::Peer()
{
    std::lock_guard lock(m_lock);
    // Null once the peer is gone; two linked ends do not own each other.
    return m_peer.lock();
}

std::shared_ptr<EndpointCallback> Endpoint::Callback()
{
    std::lock_guard lock(m_lock);
    return m_callback;
}

void Endpoint::ForwardToPeer(const ConstBuffers& buffers)
{
    if (auto peer = Peer())
        peer->Write(buffers);
}
