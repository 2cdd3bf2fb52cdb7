#pragma once
// The main program's start-up and shutdown.
#include "prefs/CPreferences.h"
#include "splash/CSplashWnd.h"

#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CMainFrame;
class CServerPage;
class ProgressPlaceStore;

struct SExternalApp
{
    int commandId = 0;
    std::string location;
    std::string name;
};

// The applications of the "Launch Application" menu (command ids 12001 up).
std::vector<SExternalApp>& ExternalApps();

class Ccorvex2App
{
  public:
    Ccorvex2App();
    ~Ccorvex2App();

    // The start-up sequence; false ends the program.
    bool InitInstance();
    // Writes prefs.xml; returns the exit code.
    int ExitInstance(int code = 0);

    int OpenGraphWindow();
    int OpenDataCollectionWindow();
    void OnLaunchExternalApp(int commandId);
    void OnAppAbout();

    CMainFrame* MainFrame() const { return m_frame.get(); }
    // The device-tree page once the frame made it; null before.
    CServerPage* Page() const { return m_page; }
    CPreferences& Preferences() { return m_prefs; }

    // The splash window to use instead of the program's own (tests).
    void SetSplashWindow(CSplashPravex* window) { m_splashWindow = window; }
    // The command line to process instead of the process's own (tests); the program's name first.
    void SetArguments(std::vector<std::string> arguments) { m_arguments = std::move(arguments); }

    // A file named on the command line: opened as a document of the first template, the streaming graph, titled
    // with the file's name. False when the file cannot be read (the start-up then ends).
    bool OpenDocumentFile(const std::string& path);

  private:
    void step(const std::string& title);
    // The start's steps.
    void installProgressPositionStore();
    void endProgressPositionStore();
    void installPageFactory();
    bool createFrame();
    QStringList startFiles() const;
    bool fail();

    CPreferences& m_prefs;
    CSplashScreen m_splash;
    CSplashPravex* m_splashWindow = nullptr;
    std::string m_stepTitle; // the splash's present step
    std::optional<std::vector<std::string>> m_arguments;
    std::unique_ptr<CMainFrame> m_frame;
    CServerPage* m_page = nullptr;
    std::shared_ptr<ProgressPlaceStore> m_progressPlaces;
};
