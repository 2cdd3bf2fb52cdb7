/*
 * Passes the dialog's events on to Brellin. Events about a device carry its key, which is looked
 * up at that moment, so no record is held between events; the operations called here ignore a null
 * record.
 */
#include "app/GUIEvents.h"

#include "app/Brellin.h"

GUIEvents::GUIEvents(Brellin* app, std::string commandLineFile, StartFailure onStartFailed)
    : m_app(app), m_file(std::move(commandLineFile)), m_onStartFailed(std::move(onStartFailed))
{
}

void GUIEvents::OnDialogReady()
{
    // Only a discovery failure is reported this way; other exceptions pass to the caller.
    try
    {
        m_app->StartServices(m_file);
    }
    catch (const UPnPService::UPnPFailedException&)
    {
        if (m_onStartFailed)
            m_onStartFailed(kStartFailedText);
    }
}

void GUIEvents::OnExit()
{
    m_app->StopServices();
}

void GUIEvents::OnConnect(const std::string& key)
{
    m_app->ConnectDevice(m_app->FindDevice(key));
}

void GUIEvents::OnDisconnect(const std::string& key)
{
    m_app->DisconnectDevice(m_app->FindDevice(key));
}

void GUIEvents::OnAddDevice(const std::string& hostAndPort, const std::string& label)
{
    // The last colon is the separator, since an IPv6 host has colons of its own: "[::1]:10001"
    // gives "[::1]" and "10001". Without a colon the whole text is the host and the port is empty.
    auto colon = hostAndPort.rfind(':');
    std::string host = hostAndPort.substr(0, colon);
    std::string port = colon == std::string::npos ? std::string() : hostAndPort.substr(colon + 1);
    // An IPv6 address is kept in brackets, so that its text splits back the same way.
    host = NetAddress::HostLiteral(host);
    m_app->AddDevice(std::make_shared<ZUPH>(NetAddress(host, "http"), NetAddress(host, port), label));
}

void GUIEvents::OnRemoveDevice(const std::string& key)
{
    m_app->RemoveDevice(m_app->FindDevice(key));
}

void GUIEvents::OnRefresh()
{
    m_app->RefreshDiscovery();
}

void GUIEvents::OnOpenDeviceFile(const std::string& path)
{
    m_app->OpenDeviceFile(path);
}

void GUIEvents::OnViewDevice(const std::string& key)
{
    m_app->ViewDevice(m_app->FindDevice(key));
}

std::shared_ptr<ZUPH> GUIEvents::FindDevice(const std::string& key)
{
    return m_app->FindDevice(key);
}
