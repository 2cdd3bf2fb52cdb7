#pragma once
// The update check's steps without its window: fetch the manifest from the configured address, compare its version
// with the program's own, and say what the window shows. The HTTP client is an interface, so tests serve the
// manifest from loopback and nothing here reaches any other host unless the user's setting names it.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "tools/UpdateManifest.h"

class QUrl;

namespace halvane
{
struct HttpReply
{
    bool failed = false;     // the request never got an answer
    bool cancelled = false;  // Cancel() ended it
    std::string error;       // then: the Internet layer's text
    bool statusKnown = true; // false: an answer without a status line
    int status = 0;
    std::string body;
};

class IHttpClient
{
  public:
    virtual ~IHttpClient() = default;
    // `sent` is called once the connection stands and the request went out. The window's input is served while
    // the request runs, so that Cancel can end it.
    virtual HttpReply get(const QUrl& url, const std::function<void()>& sent) = 0;
    // Ends the running request at once (from the window's own thread, while get() waits).
    virtual void Cancel() = 0;
};

// What a whole request may take, however slowly its bytes come.
inline constexpr std::chrono::milliseconds kUpdateRequestTimeout{20000};

// A GET with the machine's proxy settings, no redirects followed, a bounded time and reply size.
std::unique_ptr<IHttpClient> CreateHttpClient(std::chrono::milliseconds timeout = kUpdateRequestTimeout);

// The manifest address: the environment's HALVANE_UPDATE_URL, else the stored setting, else the maker's service.
std::string UpdateManifestAddress();
SProductVersion RunningProductVersion();

struct UpdateCheckResult
{
    std::string status;   // the status text at the end
    std::string errorBox; // the Internet layer's error, shown in a box; empty when none
    bool newer = false;   // Upgrade is offered
    bool answered = false; // the manifest was read and compared: the check went all the way
    std::string fileLocation;
};

// `status` gets each text as the check reaches it, `step` each advance of the bar.
UpdateCheckResult RunUpdateCheck(IHttpClient* client, const std::string& address, const SProductVersion& running,
                                 const std::function<void(const std::string&)>& status,
                                 const std::function<void()>& step);
} // namespace halvane
