#pragma once
#include "devices/ZUPHList.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

// Turns what the search finds into records of the device list.
class UPnPDeviceFinderCallback
{
  public:
    UPnPDeviceFinderCallback(std::shared_ptr<ZUPHList> list, std::string basestationServiceType,
                             std::string modelName = "ZUPH");

    void AddSearchCompleteListener(std::function<void()> l) { m_searchComplete.push_back(std::move(l)); }
    // Told, once a device, why a device that answered is not listed.
    void AddRefusalListener(std::function<void(const std::string&)> l) { m_refusal.push_back(std::move(l)); }

    void DeviceAdded(const UPnPDevice& device);
    void DeviceRemoved(const std::string& udn);
    void SearchComplete();
    void DeviceRefused(const std::string& udn, const std::string& why);

  private:
    std::shared_ptr<ZUPHList> m_list;
    std::string m_basestationServiceType;
    std::string m_modelName;
    std::vector<std::function<void()>> m_searchComplete;
    std::vector<std::function<void(const std::string&)>> m_refusal;
    std::mutex m_refusedLock;
    std::set<std::string> m_refused;
};

// SSDP discovery: M-SEARCH and NOTIFY over UDP multicast, the device
// description over HTTP. Results reach the callback on the service's thread.
class UPnPService
{
  public:
    struct Options
    {
        std::string group = "239.255.255.250";
        unsigned short port = 1900;
        int mx = 2;
        // After this the initial search counts as complete.
        std::chrono::milliseconds searchWindow{3000};
        std::chrono::milliseconds fetchTimeout{5000};
        // How often announced lifetimes are checked.
        std::chrono::milliseconds expiryCheck{1000};
        // Description fetches at once, overall and from one sender, and how
        // many senders more may wait for their turn, one fetch each.
        size_t maxFetches = 16;
        size_t maxFetchesPerSender = 2;
        size_t maxWaiting = 256;
    };

    class UPnPFailedException : public std::exception
    {
      public:
        const char* what() const noexcept override { return "Failed to create UPnP Finder"; }
    };

    explicit UPnPService(std::shared_ptr<UPnPDeviceFinderCallback> callback);
    UPnPService(std::shared_ptr<UPnPDeviceFinderCallback> callback, Options options);
    ~UPnPService();
    UPnPService(const UPnPService&) = delete;
    UPnPService& operator=(const UPnPService&) = delete;

    // Cancels a running search first. False when no search could start.
    bool Search(const std::string& deviceType);
    void Cancel();

    struct Impl;

  private:
    std::shared_ptr<Impl> m_impl;
    std::thread m_thread;
};
