/*
 * Fetches a small version document over HTTP and tells whether it names a newer version than the
 * running one. RunUpdateCheck goes through the stages in order: check the address, fetch through
 * the client, judge the status, parse, compare; it returns at the first stage that fails. The Qt
 * client makes an asynchronous request look like a blocking call by running a local event loop,
 * which a deadline, a size limit or Cancel() can end early. Progress reaches the caller through
 * the status and step callbacks, and the outcome through the returned result.
 */
#include "tools/UpdateCheck.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>
#include <cstdlib>
#include <mutex>

#include "HostText.h"
#include "ProductVersion.h"
#include "settings/RegistryAccess.h"

namespace halvane
{
namespace
{
// A manifest is a few hundred bytes; anything far larger is not one.
constexpr qint64 kMaxReplyBytes = 64 * 1024;

class QtHttpClient : public IHttpClient
{
  public:
    explicit QtHttpClient(std::chrono::milliseconds timeout) : m_timeout(timeout)
    {
        // The setting is global and read by the network threads of every manager: written once, before any of
        // them runs, never again while a request of an earlier check may still be looking at it.
        static std::once_flag proxies;
        std::call_once(proxies, [] { QNetworkProxyFactory::setUseSystemConfiguration(true); });
    }

    // Blocks its caller but keeps processing events, so the window can repaint and a click can
    // reach Cancel() while the request runs.
    HttpReply get(const QUrl& url, const std::function<void()>& sent) override
    {
        HttpReply result;
        QNetworkRequest request(url);
        // Redirects are not followed: a 302 comes back as status 302, which RunUpdateCheck reports
        // as a failure because it lies outside 200 to 299.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        // Declared before the loop and the timer, so it is destroyed after them. The connections
        // below use the loop as their context and are gone by then, so no late signal can reach
        // the captured locals.
        std::unique_ptr<QNetworkReply> reply(m_manager.get(request));
        QEventLoop loop;
        enum class Ended
        {
            Finished,
            TooLarge,
            TimedOut,
            Cancelled
        } ended = Ended::Finished;
        // The first reason wins: once one is recorded, or the reply has finished by itself, later
        // calls leave it as it is. Aborting makes a running reply emit finished, and that is what
        // quits the loop.
        auto end = [&](Ended why)
        {
            if (ended == Ended::Finished && !reply->isFinished())
                ended = why;
            reply->abort();
        };
        // The transfer time-out of the request starts again with every byte: a server that trickles would hold
        // the window for ever. This one counts the whole request, and is precise: a coarse timer may end up to 5%
        // early, before the time the error says was waited.
        QTimer deadline;
        deadline.setSingleShot(true);
        deadline.setTimerType(Qt::PreciseTimer);
        QObject::connect(&deadline, &QTimer::timeout, &loop, [&] { end(Ended::TimedOut); });
        deadline.start(m_timeout);
        QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QObject::connect(reply.get(), &QNetworkReply::requestSent, &loop,
                         [&]
                         {
                             if (sent)
                                 sent();
                         });
        QObject::connect(reply.get(), &QNetworkReply::downloadProgress, &loop,
                         [&](qint64 received, qint64)
                         {
                             // Exactly 65536 bytes still pass; a count of 65537 ends the request.
                             // The read further down has the same limit.
                             if (received > kMaxReplyBytes)
                                 end(Ended::TooLarge);
                         });
        // The function refers to locals of this call, so it is valid only while the loop runs and
        // is cleared right after it.
        m_cancel = [&] { end(Ended::Cancelled); };
        // A reply that has already finished will not emit the signal again, and the loop would
        // wait for it in vain.
        if (!reply->isFinished())
            loop.exec();
        m_cancel = nullptr;
        switch (ended)
        {
        case Ended::Finished:
            break;
        case Ended::TooLarge:
            result.failed = true;
            result.error = "The reply is larger than a version document can be.";
            return result;
        case Ended::TimedOut:
            result.failed = true;
            // The cast drops fractions of a second: 15000 ms reads as 15 seconds, 2500 ms as 2.
            result.error = "The update server did not answer within " +
                           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(m_timeout).count()) +
                           " seconds.";
            return result;
        case Ended::Cancelled:
            result.failed = true;
            result.cancelled = true;
            return result;
        }
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // Qt also reports an error for replies such as 404. Those have a status and are passed on
        // for the caller to judge; only an error without any status, such as a refused connection,
        // counts as failed here.
        if (reply->error() != QNetworkReply::NoError && !status.isValid())
        {
            result.failed = true;
            result.error = reply->errorString().toStdString();
            return result;
        }
        result.statusKnown = status.isValid();
        result.status = status.toInt();
        result.body = reply->read(kMaxReplyBytes).toStdString();
        return result;
    }

    // Does nothing unless a get() is in its loop. There is no lock around m_cancel, so the call
    // belongs on the thread that runs get().
    void Cancel() override
    {
        if (m_cancel)
            m_cancel();
    }

  private:
    std::chrono::milliseconds m_timeout;
    QNetworkAccessManager m_manager;
    std::function<void()> m_cancel;
};

bool webAddress(const QUrl& url)
{
    return url.isValid() && (url.scheme() == "http" || url.scheme() == "https") && !url.host().isEmpty();
}
} // namespace

std::unique_ptr<IHttpClient> CreateHttpClient(std::chrono::milliseconds timeout)
{
    return std::make_unique<QtHttpClient>(timeout);
}

// The environment variable comes first and is returned as it stands; RunUpdateCheck tests it
// later. A stored address counts only if it is a web address, so a damaged setting falls back to
// the built-in one.
std::string UpdateManifestAddress()
{
    if (const char* forced = std::getenv("HALVANE_UPDATE_URL"); forced && *forced)
        return forced;
    std::string stored;
    if (ReadRegistryString(HKEY_CURRENT_USER, "Software\\Tessivo\\Pravex", "UpdateAddress", stored) &&
        webAddress(QUrl(QString::fromStdString(stored))))
        return stored;
    return "http://update.tessivo.example/developer/pravex/version.xml";
}

SProductVersion RunningProductVersion()
{
    return {HALVANE_VERSION_MAJOR, HALVANE_VERSION_MINOR, HALVANE_VERSION_PATCH};
}

// A transport failure is the one early end that sends no final status: its text goes into
// errorBox, and the status keeps the last progress line.
UpdateCheckResult RunUpdateCheck(IHttpClient* client, const std::string& address, const SProductVersion& running,
                                 const std::function<void(const std::string&)>& status,
                                 const std::function<void()>& step)
{
    UpdateCheckResult result;
    auto show = [&](unsigned id, const char* fallback)
    {
        result.status = HostText(id, fallback).toStdString();
        status(result.status);
    };
    show(660, "Checking connection");
    // Strict parsing makes a malformed address invalid instead of having Qt repair it into
    // something else.
    const QUrl url(QString::fromStdString(address), QUrl::StrictMode);
    if (!webAddress(url))
    {
        show(661, "URL parsing failed");
        return result;
    }
    // A run that reaches the parser makes eight of these calls. One that ends early makes fewer:
    // none for a bad address, four when the request fails, six for a 404.
    step();
    if (!client)
    {
        show(662, "Internet session creation failed");
        return result;
    }
    step();
    show(663, "Connecting to Tessivo");
    step();
    step();
    // Until the connection stands the status keeps saying that it is being made.
    const HttpReply reply = client->get(url, [&] { show(664, "Requesting version information"); });
    // Tested before the failure, because the Qt client sets both flags on a cancel, and a cancel
    // should not end in an error box.
    if (reply.cancelled)
    {
        result.status = "The update check was canceled.";
        status(result.status);
        return result;
    }
    if (reply.failed)
    {
        result.errorBox = reply.error;
        return result;
    }
    step();
    show(665, "Retrieving version information");
    if (!reply.statusKnown)
    {
        result.status = "The server's reply has no status.";
        status(result.status);
        return result;
    }
    step();
    if (reply.status < 200 || reply.status > 299)
    {
        result.status =
            HostText(664, "Requesting version information").toStdString() + " " + std::to_string(reply.status);
        status(result.status);
        return result;
    }
    step();
    step();
    const ManifestParse parsed = ParseUpdateManifest(reply.body);
    if (parsed.outcome == ManifestOutcome::NotXml)
    {
        show(667, "Version document failed to load");
        return result;
    }
    if (parsed.outcome != ManifestOutcome::Ok)
    {
        show(669, "Couldn't retrieve version information.  Please try again later.");
        return result;
    }
    result.fileLocation = parsed.manifest.fileLocation;
    // Set once the document has been understood, whichever version it names. With newer still
    // false it means up to date, which differs from a check that got no answer.
    result.answered = true;
    if (IsNewerVersion(parsed.manifest.version, running))
    {
        result.newer = true;
        result.status = "A new version of Halvane is available.\nYour Version: " + VersionText(running) +
                        "\nCurrent Version: " + VersionText(parsed.manifest.version) +
                        "\nDownload Size: " + parsed.manifest.fileSize +
                        "\nClick upgrade to download the newest version.";
        status(result.status);
    }
    else
        show(668, "You currently have the most recent version of Halvane\u00ae");
    return result;
}
} // namespace halvane
