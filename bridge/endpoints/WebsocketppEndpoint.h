#pragma once
// Kept free of websocketpp: the library is built as C++17 of its own.
#include "pump/Endpoint.h"

#include <chrono>
#include <memory>
#include <string>

struct WebSocketSettings
{
    // Verify the aggregator's certificate chain and host name (wss only).
    bool verifyServerCertificate = true;
    // PEM file of trusted roots; empty: the system's trust store.
    std::string caFile;
    // SHA-256 fingerprint (hex, colons allowed) of one self-signed
    // certificate accepted although no trusted root signed it.
    std::string allowedSelfSignedSha256;
    std::chrono::milliseconds initialBackoff{1000};
    std::chrono::milliseconds maxBackoff{60000};
    // How long a close waits for the closing handshake.
    std::chrono::milliseconds closeWait{100};
};

// The network end for a ws or wss aggregator: a runner thread makes one
// WebSocket connection at a time and waits between attempts.
class WebsocketppEndpoint : public Endpoint
{
  public:
    WebsocketppEndpoint(std::string uri, WebSocketSettings settings = {});
    ~WebsocketppEndpoint() override;

    void Write(const ConstBuffers& buffers) override;
    void Open() override;
    void Close() override;
    void SetPeer(const std::shared_ptr<Endpoint>& peer) override;
    void SetCallback(std::shared_ptr<EndpointCallback> callback) override;
    void ClearCallback() override;

    struct Impl;

  private:
    std::shared_ptr<Impl> m_impl;
};
