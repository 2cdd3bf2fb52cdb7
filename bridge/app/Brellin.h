#pragma once
#include "app/BrellinSettings.h"
#include "devices/ZUPHList.h"
#include "discovery/UPnPService.h"
#include "pump/SerialNetService.h"

#include <functional>
#include <memory>
#include <string>

// The bridge program's services and the operations on devices that its
// windows call: connect, disconnect, add, remove, open a device list file.
class Brellin
{
  public:
    // Reports a failure of the bridge service to the user.
    using FailureSink = std::function<void(const std::string&)>;
    // Opens a web page in the user's browser.
    using PageOpener = std::function<void(const std::string& url)>;

    Brellin(BrellinSettings settings, std::string devicesPath, FailureSink onServiceFailed);
    ~Brellin();

    // The list view's listeners: StartServices shows the saved records through
    // `added`, then registers both before anything else changes the list.
    void SetDeviceView(ZUPHList::Listener added, ZUPHList::RemovedListener removed);
    void SetPageOpener(PageOpener opener) { m_openPage = std::move(opener); }

    // Starts discovery and opens the file named on the command line (may be
    // empty). Throws UPnPService::UPnPFailedException.
    void StartServices(const std::string& file);
    void StopServices();

    void ConnectDevice(const std::shared_ptr<ZUPH>& record);
    void DisconnectDevice(const std::shared_ptr<ZUPH>& record);
    void RemoveDevice(const std::shared_ptr<ZUPH>& record);
    bool AddDevice(const std::shared_ptr<ZUPH>& record);
    void OpenDeviceFile(const std::string& path);
    // Opens the record's web page, when its address is one that may be opened.
    void ViewDevice(const std::shared_ptr<ZUPH>& record);
    void RefreshDiscovery();
    void StartSearch();
    std::shared_ptr<ZUPH> FindDevice(const std::string& key) const;
    static std::string MakeDeviceKey(const std::shared_ptr<ZUPH>& record);

    ZUPHList& Devices() { return *m_devices; }
    SerialNetService* Service() { return m_service.get(); }

    static constexpr const char* kServiceFailedText =
        "Failed to communicate with serial service.  Brellin must be restarted to be able to connect or disconnect "
        "ZUPHs.  If this is not the first time you have seen this message you may need to reinstall Brellin.";

    // No COM number is free: the box the main window has for it.
    static constexpr const char* kNoMoreComPortsText =
        "No more COM ports can be made.  You will need to disconnect some ZUPHs before connectiong any more.";

  private:
    BrellinSettings m_settings;
    FailureSink m_onServiceFailed;
    PageOpener m_openPage;
    ZUPHList::Listener m_viewAdded;
    ZUPHList::RemovedListener m_viewRemoved;
    std::shared_ptr<ZUPHList> m_devices;
    std::unique_ptr<SerialNetService> m_service;
    std::shared_ptr<UPnPDeviceFinderCallback> m_finderCallback;
    std::unique_ptr<UPnPService> m_upnp;
};
