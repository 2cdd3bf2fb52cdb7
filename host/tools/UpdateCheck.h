#pragma once
// The update check's steps without its window: fetch the manifest from the configured address, compare its version
// with the program's own, and say what the window shows. The HTTP client is an interface, so tests serve the
// manifest from loopback and nothing here reaches any other host unless the user's setting names it.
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
    std::string error;       // then: the Internet layer's text
    bool statusKnown = true; // false: an answer without a status line
    int status = 0;
    std::string body;
};

class IHttpClient
{
  public:
    virtual ~IHttpClient() = default;
    virtual HttpReply get(const QUrl& url) = 0;
};

// A GET with the machine's proxy settings, no redirects followed, a bounded time and reply size.
std::unique_ptr<IHttpClient> CreateHttpClient();

// The manifest address: the environment's HALVANE_UPDATE_URL, else the stored setting, else the maker's service.
std::string UpdateManifestAddress();
SProductVersion RunningProductVersion();

struct UpdateCheckResult
{
    std::string status;   // the status text at the end
    std::string errorBox; // the Internet layer's error, shown in a box; empty when none
    bool newer = false;   // Upgrade is offered
    std::string fileLocation;
};

// `status` gets each text as the check reaches it, `step` each advance of the bar.
UpdateCheckResult RunUpdateCheck(IHttpClient* client, const std::string& address, const SProductVersion& running,
                                 const std::function<void(const std::string&)>& status,
                                 const std::function<void()>& step);
} // namespace halvane
