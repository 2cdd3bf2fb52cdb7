#pragma once
#include "app/Brellin.h"
#include "app/InstanceChannel.h"
#include "ui/CSerialConnectorTestDlg.h"

#include <QObject>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// What second starts hand over, kept until the program is there to take it.
class HandOvers
{
  public:
    // On the instance channel's thread.
    void Push(const std::string& path);
    // From now on (and for what came before) paths go to `to`.
    void DeliverTo(std::function<void(const std::string&)> to);

  private:
    std::mutex m_lock;
    std::vector<std::string> m_pending;
    std::function<void(const std::string&)> m_to;
};

// The running program: its services, the main dialog, and the channel on
// which a second start hands over its file. Status changes are also written
// to standard output, one line each.
class BrellinProgram : public QObject
{
    Q_OBJECT

  public:
    // The instance of this user, taken or handed the file.
    struct Instance
    {
        InstanceChannel::Outcome outcome = InstanceChannel::Outcome::First;
        std::unique_ptr<InstanceChannel> channel; // empty: second starts cannot reach this one
        std::shared_ptr<HandOvers> handOvers = std::make_shared<HandOvers>();
    };
    static Instance TakeInstance(const std::filesystem::path& socket, const std::string& file);

    // file: the device list file of the command line, or empty.
    BrellinProgram(std::string file, std::filesystem::path settingsFile, std::filesystem::path devicesFile);
    ~BrellinProgram() override;

    // Takes what second starts hand over, starts the services and shows the
    // window. False when the services could not start (the user was told).
    bool Start(Instance instance);
    // Exit: the services stop and the program's loop ends.
    void Exit();

    Brellin& App() { return *m_app; }
    CSerialConnectorTestDlg& Dialog() { return *m_dialog; }

    // The whole program: a second start hands its file over and returns 0.
    static int Main(int argc, char** argv);

  signals:
    void finished();

  private:
    void OnAnotherInstance(const std::string& path);

    std::string m_file;
    std::unique_ptr<Brellin> m_app;
    std::unique_ptr<CSerialConnectorTestDlg> m_dialog;
    std::unique_ptr<InstanceChannel> m_channel;
    bool m_startFailed = false;
    // What was wrong with Settings.xml, told in a box once the window is up.
    std::string m_settingsProblem;
    bool m_stopped = false;
};
