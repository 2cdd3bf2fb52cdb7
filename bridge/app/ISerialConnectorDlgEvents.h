#pragma once
#include "devices/ZUPH.h"

#include <memory>
#include <string>

// What the main dialog reports; it knows nothing of devices, bridges or
// discovery beyond this.
class ISerialConnectorDlgEvents
{
  public:
    virtual ~ISerialConnectorDlgEvents() = default;
    virtual void OnDialogReady() {}
    virtual void OnExit() {}
    virtual void OnConnect(const std::string& key) {}
    virtual void OnDisconnect(const std::string& key) {}
    // hostAndPort: the host, a colon and the port text.
    virtual void OnAddDevice(const std::string& hostAndPort, const std::string& label) {}
    virtual void OnRemoveDevice(const std::string& key) {}
    virtual void OnRefresh() {}
    virtual void OnOpenDeviceFile(const std::string& path) {}
    virtual void OnViewDevice(const std::string& key) {}
    virtual std::shared_ptr<ZUPH> FindDevice(const std::string& key) = 0;
};
