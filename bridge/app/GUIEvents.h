/*
 * Links the main dialog's event interface to the Brellin object that does the work. OnDialogReady
 * starts the services and OnExit stops them; the other events act on devices in between.
 */
#pragma once
#include "app/ISerialConnectorDlgEvents.h"

#include <functional>
#include <string>

class Brellin;

// The application behind the main dialog's events.
class GUIEvents : public ISerialConnectorDlgEvents
{
  public:
    // Told when the services cannot start; the program then ends.
    using StartFailure = std::function<void(const std::string& text)>;

    GUIEvents(Brellin* app, std::string commandLineFile, StartFailure onStartFailed);

    void OnDialogReady() override;
    void OnExit() override;
    void OnConnect(const std::string& key) override;
    void OnDisconnect(const std::string& key) override;
    void OnAddDevice(const std::string& hostAndPort, const std::string& label) override;
    void OnRemoveDevice(const std::string& key) override;
    void OnRefresh() override;
    void OnOpenDeviceFile(const std::string& path) override;
    void OnViewDevice(const std::string& key) override;
    std::shared_ptr<ZUPH> FindDevice(const std::string& key) override;

    static constexpr const char* kStartFailedText = "Failed to initialize UPnPService";

  private:
    // Not owned and used without a null check, so it must be valid for as long as events can
    // arrive.
    Brellin* m_app;
    // Handed to StartServices when the dialog is ready; may be empty.
    std::string m_file;
    // May be empty; a failed start is then swallowed silently.
    StartFailure m_onStartFailed;
};
