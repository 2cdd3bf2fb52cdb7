#include "app/Brellin.h"

#include "app/WebPage.h"

#include "endpoints/FabulaSerialEndpoint.h"
#include "endpoints/TCPConnEndpoint.h"
#include "endpoints/WebsocketppEndpoint.h"

#include "DescriptorRoom.h"
#include "TerminalOpens.h"

#include <boost/system/system_error.hpp>

#include <cerrno>
#include <filesystem>
#include <iostream>

Brellin::Brellin(BrellinSettings settings, std::string devicesPath, FailureSink onServiceFailed)
    : m_settings(std::move(settings)), m_onServiceFailed(std::move(onServiceFailed)),
      m_devices(std::make_shared<ZUPHList>(std::move(devicesPath))), m_service(std::make_unique<SerialNetService>())
{
    if (!m_onServiceFailed)
        m_onServiceFailed = [](const std::string&) {};
}

Brellin::~Brellin()
{
    StopServices();
}

void Brellin::SetDeviceView(ZUPHList::Listener added, ZUPHList::RemovedListener removed)
{
    m_viewAdded = std::move(added);
    m_viewRemoved = std::move(removed);
}

void Brellin::StartServices(const std::string& file)
{
    m_finderCallback = std::make_shared<UPnPDeviceFinderCallback>(m_devices, m_settings.BasestationServiceType());
    // An aggregator the user expects to see and that is not listed is told why, as every other service failure is.
    m_finderCallback->AddRefusalListener([sink = m_onServiceFailed](const std::string& why) { sink(why + "."); });
    m_upnp = std::make_unique<UPnPService>(m_finderCallback);
    if (m_viewAdded)
    {
        m_devices->ForEach(m_viewAdded);
        m_devices->AddAddedListener(m_viewAdded);
    }
    if (m_viewRemoved)
        m_devices->AddRemovedListener(m_viewRemoved);
    if (!file.empty())
    {
        try
        {
            OpenDeviceFile(file);
        }
        catch (const std::exception& e)
        {
            std::cerr << "Brellin: " << file << ": " << e.what() << "\n";
        }
    }
    StartSearch();
}

void Brellin::StopServices()
{
    m_upnp.reset();
    m_service.reset();
}

std::string Brellin::MakeDeviceKey(const std::shared_ptr<ZUPH>& record)
{
    return record->DataAddress().ToString();
}

std::shared_ptr<ZUPH> Brellin::FindDevice(const std::string& key) const
{
    return m_devices->Find(key);
}

void Brellin::ConnectDevice(const std::shared_ptr<ZUPH>& record)
{
    if (!record || record->Status() != Disconnected || !m_service)
        return;
    record->SetStatus(Connecting);
    const NetAddress& a = record->DataAddress();
    try
    {
        // The virtual port's three, its lock and the link's socket; a WebSocket link has an event loop of its own.
        if (auto shortage = halvane::portfolder::descriptorShortage(a.IsWebSocket() ? 9 : 5); !shortage.empty())
            throw boost::system::system_error(EMFILE, boost::system::system_category(), shortage);
        auto status = std::make_shared<ZUPHSerialNetCallback>(record);
        auto pump = std::make_shared<SerialToNet>(status);
        std::shared_ptr<Endpoint> net;
        if (a.IsWebSocket())
            net = std::make_shared<WebsocketppEndpoint>(a.ToString(), m_settings.webSocket);
        else
            net = std::make_shared<TCPConnEndpoint>(m_service->GetIoService(), a.BareHost(), a.service);
        auto serial = std::make_shared<FabulaSerialEndpoint>();
        pump->SetNet(net);
        pump->SetSerial(serial);
        m_service->Set(MakeDeviceKey(record), pump);
    }
    catch (const NoMoreComPortsError&)
    {
        // All numbers are taken: restarting or reinstalling would not free one, disconnecting does.
        std::cerr << "Brellin: " << record->DeviceKey() << ": no COM port number is free\n";
        record->SetError("no COM port number is free");
        m_onServiceFailed(kNoMoreComPortsText);
    }
    catch (const boost::system::system_error& e)
    {
        std::cerr << "Brellin: " << record->DeviceKey() << ": " << e.what() << "\n";
        record->SetError(e.what());
        // A limit reached is no fault of the service: restarting or reinstalling would not help, so the box says
        // which one it was.
        if (!halvane::portfolder::describeShortage(e.code().value()).empty() || e.code().value() == ENOSPC)
            m_onServiceFailed(record->DeviceKey() + " cannot be connected: " + e.what() + ".");
        else
            m_onServiceFailed(kServiceFailedText);
    }
    catch (const std::exception& e)
    {
        std::cerr << "Brellin: " << record->DeviceKey() << ": " << e.what() << "\n";
        record->SetError(e.what());
        m_onServiceFailed(kServiceFailedText);
    }
}

void Brellin::DisconnectDevice(const std::shared_ptr<ZUPH>& record)
{
    if (!record || !m_service)
        return;
    try
    {
        m_service->Erase(MakeDeviceKey(record));
    }
    catch (const std::exception&)
    {
        m_onServiceFailed(kServiceFailedText);
    }
    // One refused before its bridge was made has none to close, and would stay in Error.
    if (record->Status() != Disconnected && record->Status() != NoBasestation)
        record->SetStatus(Disconnected);
}

void Brellin::RemoveDevice(const std::shared_ptr<ZUPH>& record)
{
    if (!record)
        return;
    m_devices->Remove(record);
    DisconnectDevice(record);
}

bool Brellin::AddDevice(const std::shared_ptr<ZUPH>& record)
{
    std::shared_ptr<ZUPH> old;
    int r = m_devices->Add(record, old);
    if (r == ZUPHList::Added)
        return true;
    if (r != ZUPHList::Replaced)
        return false;
    if (old)
    {
        record->SetStatus(old->Status());
        record->SetPortText(old->PortText());
    }
    if (m_service)
    {
        if (auto pump = m_service->Get(MakeDeviceKey(record)))
        {
            if (auto cb = std::dynamic_pointer_cast<ZUPHSerialNetCallback>(pump->GetStatusCallback()))
                cb->SetDevice(record);
        }
    }
    return true;
}

void Brellin::OpenDeviceFile(const std::string& path)
{
    std::vector<std::shared_ptr<ZUPH>> records;
    std::string why = DeviceListFile(path).LoadReporting(records);
    // A file named to be opened that is not there (or a link that leads nowhere) is as much news as a bad one.
    if (std::error_code ec; why.empty() && !std::filesystem::exists(path, ec))
        why = path + (std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec))
                          ? " leads to " + std::filesystem::read_symlink(path, ec).string() + ", which does not exist"
                          : " does not exist");
    if (!why.empty())
    {
        const std::string line = why + (records.empty() ? "; no devices are read from it" : "");
        std::cerr << "Brellin: " << line << "\n";
        m_onServiceFailed(line + ".");
    }
    // One write of Devices.xml for the whole file: a write per record made adding n of them take n writes of up
    // to n records.
    m_devices->AddAll(records);
    for (auto& r : records)
        if (auto listed = m_devices->Find(r->DeviceKey()))
            ConnectDevice(listed);
}

void Brellin::ViewDevice(const std::shared_ptr<ZUPH>& record)
{
    if (!record || !m_openPage)
        return;
    if (auto url = WebPageUrl(record->ControlAddress()))
        m_openPage(*url);
    else
        std::cerr << "Brellin: " << record->DeviceKey() << ": not a web page address, not opened: "
                  << record->ControlAddress().ToString() << "\n";
}

void Brellin::RefreshDiscovery()
{
    if (m_upnp)
        m_upnp->Cancel();
    m_devices->RemoveIdleUPnP();
    StartSearch();
}

void Brellin::StartSearch()
{
    if (m_upnp)
        m_upnp->Search(m_settings.DeviceType());
}
