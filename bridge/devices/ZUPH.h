#pragma once
#include "devices/NetAddress.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

enum ZUPHStatus
{
    NoBasestation = 0,
    Disconnected = 1,
    Connecting = 2,
    Established = 3,
    Error = 4,
};

// The text the device list shows for a status.
const char* ZUPHStatusText(int status);

// One networked aggregator. Status and port text change on the bridge's
// threads while the user interface reads them, so both sit behind a lock.
class ZUPH : public std::enable_shared_from_this<ZUPH>
{
  public:
    using ChangeListener = std::function<void(const std::shared_ptr<ZUPH>&)>;

    ZUPH(NetAddress controlAddress, NetAddress dataAddress, std::string name);
    virtual ~ZUPH();

    const std::string& Name() const { return m_name; }
    const NetAddress& ControlAddress() const { return m_controlAddress; }
    const NetAddress& DataAddress() const { return m_dataAddress; }
    std::string PortText() const;
    int Status() const;
    // Why the last attempt failed, as the user is told it; empty while nothing failed.
    std::string Reason() const;

    // The list key: the data address in text form.
    std::string DeviceKey() const { return m_dataAddress.ToString(); }

    void SetStatus(int status);
    void SetPortText(const std::string& text);
    // Error with its reason.
    void SetError(const std::string& reason);
    // Listeners are registered before other threads see the record.
    void AddChangeListener(ChangeListener listener);
    void NotifyChanged();

  protected:
    void StoreStatus(int status);

  private:
    std::string m_name;
    NetAddress m_controlAddress;
    NetAddress m_dataAddress;
    mutable std::mutex m_fieldLock;
    std::string m_portText;
    int m_status = Disconnected;
    std::string m_reason;
    std::vector<ChangeListener> m_changeListeners;
};

// What the description of a discovered UPnP device tells.
struct UPnPDevice
{
    std::string deviceType;
    std::string friendlyName;
    std::string modelName;
    std::string serialNumber;
    std::string udn;
    std::string presentationURL;
    std::vector<std::string> serviceTypes;
    std::string locationHost; // where the description came from
};

// A record found by UPnP discovery; never stored in Devices.xml.
class ZUPHUPnP : public ZUPH
{
  public:
    ZUPHUPnP(const UPnPDevice& device, const std::string& basestationServiceType);

    const std::string& SerialNumber() const { return m_serialNumber; }
    const std::string& UDN() const { return m_udn; }

    // The host part of a presentation URL, without scheme, port or path.
    static std::string PresentationHost(const std::string& url);

  private:
    std::string m_serialNumber;
    std::string m_udn;
};
