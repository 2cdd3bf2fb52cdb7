/*
 * Joins a network end and a virtual port into one bridge and turns their events into the status of
 * an aggregator record. SetNet and SetSerial may come in either order: each installs a callback,
 * links the two ends once both are there, then opens its own. Events pass through NetCallback or
 * SerialCallback to the shared status sink; bytes go directly from one end to the other.
 */
#include "pump/SerialToNet.h"

#include "endpoints/FabulaSerialEndpoint.h"

#include <iostream>

void ZUPHSerialNetCallback::SetDevice(std::shared_ptr<ZUPH> device)
{
    std::lock_guard lock(m_lock);
    m_device = std::move(device);
}

std::shared_ptr<ZUPH> ZUPHSerialNetCallback::Device()
{
    std::lock_guard lock(m_lock);
    return m_device;
}

void ZUPHSerialNetCallback::OnNetOpen()
{
    if (auto d = Device())
        d->SetStatus(Established);
}

void ZUPHSerialNetCallback::OnNetClose(bool reconnecting)
{
    // A close with reconnecting true shows Connecting, since the end tries again by itself; with
    // false it shows Disconnected.
    if (auto d = Device())
        d->SetStatus(reconnecting ? Connecting : Disconnected);
}

void ZUPHSerialNetCallback::OnPortOpen(const std::string& name)
{
    if (auto d = Device())
        d->SetPortText(name);
}

void ZUPHSerialNetCallback::OnPortClose()
{
    if (auto d = Device())
        d->SetPortText({});
}

void ZUPHSerialNetCallback::OnError(const boost::system::error_code& error)
{
    if (auto d = Device())
        d->SetError(error.message());
}

void ZUPHSerialNetCallback::OnRefused(const boost::system::error_code&, const std::string& reason)
{
    if (auto d = Device())
        d->SetError(reason);
}

class SerialToNet::NetCallback : public EndpointCallback
{
  public:
    NetCallback(std::weak_ptr<Endpoint> e, std::shared_ptr<SerialToNetCallback> s)
        : m_endpoint(std::move(e)), m_status(std::move(s))
    {
    }
    void OnError(const boost::system::error_code& error) override { m_status->OnError(error); }
    void OnRefused(const boost::system::error_code& error, const std::string& reason) override
    {
        m_status->OnRefused(error, reason);
    }
    void OnOpen() override { m_status->OnNetOpen(); }
    void OnClose(bool reconnecting) override { m_status->OnNetClose(reconnecting); }

  private:
    std::weak_ptr<Endpoint> m_endpoint;
    std::shared_ptr<SerialToNetCallback> m_status;
};

// Reports the port's events and opens the port again after an error. It holds the endpoint weakly
// because the endpoint owns its callback, and a strong pointer back would keep both alive.
class SerialToNet::SerialCallback : public EndpointCallback
{
  public:
    SerialCallback(std::weak_ptr<Endpoint> e, std::shared_ptr<SerialToNetCallback> s)
        : m_endpoint(std::move(e)), m_status(std::move(s))
    {
    }
    void OnError(const boost::system::error_code& error) override
    {
        m_status->OnError(error);
        auto e = m_endpoint.lock();
        if (!e)
            return;
        // Runs on the port's own thread: nothing may be thrown into it.
        try
        {
            e->Open();
        }
        catch (const std::exception& ex)
        {
            std::cerr << "Brellin: the virtual port could not be made again: " << ex.what() << "\n";
        }
        catch (...)
        {
            std::cerr << "Brellin: the virtual port could not be made again\n";
        }
    }
    void OnOpen() override
    {
        auto e = m_endpoint.lock();
        if (!e)
            return;
        std::string name;
        // An endpoint of another type has no port name to give and is reported with an empty one.
        if (auto port = dynamic_cast<FabulaSerialEndpoint*>(e.get()))
            name = port->PortName();
        m_status->OnPortOpen(name);
    }
    void OnClose(bool) override { m_status->OnPortClose(); }

  private:
    std::weak_ptr<Endpoint> m_endpoint;
    std::shared_ptr<SerialToNetCallback> m_status;
};

SerialToNet::SerialToNet(std::shared_ptr<SerialToNetCallback> status)
    : m_status(status ? std::move(status) : std::make_shared<SerialToNetCallback>())
{
}

SerialToNet::~SerialToNet()
{
    if (m_net)
        m_net->Close();
    if (m_serial)
        m_serial->Close();
    m_net.reset();
    m_serial.reset();
}

void SerialToNet::SetNet(const std::shared_ptr<Endpoint>& e)
{
    // The replaced end may outlive this call through other owners; without its callback, its late
    // events do not reach the status of the new one.
    if (m_net)
        m_net->ClearCallback();
    auto cb = std::make_shared<NetCallback>(e, m_status);
    m_net = e;
    e->SetCallback(cb);
    // The end set first opens without a peer, and ForwardToPeer drops its chunks until the second
    // end is set.
    if (m_serial)
    {
        m_serial->SetPeer(e);
        e->SetPeer(m_serial);
    }
    e->Open();
}

void SerialToNet::SetSerial(const std::shared_ptr<Endpoint>& e)
{
    if (m_serial)
        m_serial->ClearCallback();
    auto cb = std::make_shared<SerialCallback>(e, m_status);
    m_serial = e;
    e->SetCallback(cb);
    if (m_net)
    {
        m_net->SetPeer(e);
        e->SetPeer(m_net);
    }
    // Opened last, so callback and peer are in place before the first event or byte. If this
    // throws, m_serial already holds the end and the destructor still closes it.
    e->Open();
}
