#pragma once
#include "devices/ZUPH.h"
#include "pump/Endpoint.h"

#include <memory>
#include <mutex>
#include <string>

// The status sink of a bridge.
class SerialToNetCallback
{
  public:
    virtual ~SerialToNetCallback() = default;
    virtual void OnNetOpen() {}
    virtual void OnNetClose(bool reconnecting) {}
    virtual void OnPortOpen(const std::string& name) {}
    virtual void OnPortClose() {}
    virtual void OnError(const boost::system::error_code& error) {}
    virtual void OnRefused(const boost::system::error_code& error, const std::string& reason) { OnError(error); }
};

// Writes a bridge's events into its aggregator record.
class ZUPHSerialNetCallback : public SerialToNetCallback
{
  public:
    explicit ZUPHSerialNetCallback(std::shared_ptr<ZUPH> device) : m_device(std::move(device)) {}
    void SetDevice(std::shared_ptr<ZUPH> device);

    void OnNetOpen() override;
    void OnNetClose(bool reconnecting) override;
    void OnPortOpen(const std::string& name) override;
    void OnPortClose() override;
    void OnError(const boost::system::error_code& error) override;
    void OnRefused(const boost::system::error_code& error, const std::string& reason) override;

  private:
    std::shared_ptr<ZUPH> Device();
    std::mutex m_lock;
    std::shared_ptr<ZUPH> m_device;
};

// The byte pump of one bridge: a network end and a virtual port, each the
// other's peer.
class SerialToNet
{
  public:
    explicit SerialToNet(std::shared_ptr<SerialToNetCallback> status);
    ~SerialToNet();
    SerialToNet(const SerialToNet&) = delete;
    SerialToNet& operator=(const SerialToNet&) = delete;

    // Both open the endpoint; its exceptions pass to the caller.
    void SetNet(const std::shared_ptr<Endpoint>& e);
    void SetSerial(const std::shared_ptr<Endpoint>& e);
    const std::shared_ptr<SerialToNetCallback>& GetStatusCallback() const { return m_status; }
    const std::shared_ptr<Endpoint>& Net() const { return m_net; }
    const std::shared_ptr<Endpoint>& Serial() const { return m_serial; }

    class NetCallback;
    class SerialCallback;

  private:
    std::shared_ptr<Endpoint> m_net;
    std::shared_ptr<Endpoint> m_serial;
    std::shared_ptr<SerialToNetCallback> m_status;
};
