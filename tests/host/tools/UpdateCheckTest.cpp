// The update check against a manifest served from loopback by a small HTTP server in the test: the version
// comparisons, the manifest's order and values, HTTP failures, a manifest whose fields are refused, and a server that
// trickles its reply: cut off by the time-out, or by Cancel while the window keeps serving its input.
#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QTimer>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>

#include "ScriptedDesktop.h"
#include "ScriptedPrompt.h"
#include "tools/CCheckUpdate.h"
#include "tools/UpdateCheck.h"

using namespace halvane;

namespace
{
// Answers every request with one canned reply and keeps the request lines it saw.
class LoopbackServer
{
  public:
    LoopbackServer()
    {
        // The server lives on the thread that runs the test, so the connection, the request and
        // the reply are handled only while the check under test serves an event loop on that same
        // thread. A check that blocked without one would wait for an answer that could not be
        // sent.
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] { accept(); });
        // Port 0 lets the system pick a free port, so tests running side by side do not collide.
        // url() has to ask for the number afterwards, since nothing knows it before listen() has
        // succeeded.
        EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost, 0));
    }
    std::string url(const std::string& path = "/developer/pravex/version.xml") const
    {
        return "http://127.0.0.1:" + std::to_string(m_server.serverPort()) + path;
    }
    void reply(int status, const std::string& body)
    {
        // Content-Length counts the body's bytes, so "gone" is announced as 4 and an empty body as
        // 0. The reason phrase is "X" whatever the status, which means that a status text such as
        // "Requesting version information 404" can only have been made from the number.
        m_reply = "HTTP/1.1 " + std::to_string(status) +
                  " X\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(body.size()) +
                  "\r\nConnection: close\r\n\r\n" + body;
    }
    // In order of arrival and not cleared by reply(), so back() is the request of the latest
    // check.
    std::vector<std::string> requests;

  private:
    void accept()
    {
        // One signal may stand for several waiting connections. nextPendingConnection() returns
        // null when the queue is empty, which ends the loop.
        while (QTcpSocket* socket = m_server.nextPendingConnection())
        {
            QObject::connect(socket, &QTcpSocket::readyRead,
                             [this, socket]
                             {
                                 // One readyRead counts as one request and gets one reply. Of the
                                 // head, the text before the first line break is kept, for
                                 // instance "GET /developer/pravex/version.xml HTTP/1.1"; the
                                 // header lines after it are dropped.
                                 const QByteArray head = socket->readAll();
                                 requests.push_back(head.left(head.indexOf("\r\n")).toStdString());
                                 socket->write(m_reply.data(), static_cast<qint64>(m_reply.size()));
                                 // disconnectFromHost() lets the bytes already written go out
                                 // before it closes, so the client gets the whole reply and then
                                 // the close that the "Connection: close" header announced.
                                 socket->disconnectFromHost();
                             });
            // The socket is a child of the server and would otherwise stay until the server goes.
            // deleteLater() is used because the signal comes from the socket itself, which must
            // not be destroyed inside its own handler.
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    }
    QTcpServer m_server;
    std::string m_reply;
};

// Answers with its headers at once and then one byte of the body every 100 ms, for ten seconds at most: the server
// that once held the whole program for 200 s.
class DripServer
{
  public:
    DripServer()
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] { accept(); });
        EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost, 0));
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_server.serverPort()) + "/version.xml"; }

  private:
    void accept()
    {
        while (QTcpSocket* socket = m_server.nextPendingConnection())
        {
            QObject::connect(socket, &QTcpSocket::readyRead, socket,
                             [socket]
                             {
                                 socket->readAll();
                                 // 1000 bytes are announced, but this "<" and the 100 that follow
                                 // make 101 at most, so the client never sees a complete body. The
                                 // reply is a valid 200 up to that point: what ends the check has
                                 // to be its own limit or a cancel, not an HTTP error.
                                 socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: "
                                               "1000\r\n\r\n<");
                                 // The timer is a child of the socket, so when the client hangs up
                                 // and the socket is deleted, the drip ends with it.
                                 auto* drip = new QTimer(socket);
                                 auto* sent = new int(0);
                                 QObject::connect(drip, &QTimer::timeout, socket,
                                                  [socket, drip, sent]
                                                  {
                                                      // The count goes up before it is compared: ticks 1
                                                      // to 100 each send a byte, and tick 101 stops the
                                                      // timer and closes. At 100 ms a tick that is about
                                                      // ten seconds, well over the five that the tests
                                                      // below allow.
                                                      if (++*sent > 100)
                                                      {
                                                          drip->stop();
                                                          delete sent;
                                                          socket->disconnectFromHost();
                                                          return;
                                                      }
                                                      socket->write("x");
                                                  });
                                 drip->start(100);
                             });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    }
    QTcpServer m_server;
};

// Puts the elements in the order the check asks for: Major, Minor, Revision, FileLocation,
// FileSize. The values go in as they are, without escaping, so a caller that wants markup
// characters inside a value has to pass them escaped, as the window test does with "&lt;b&gt;".
std::string manifest(const std::string& major, const std::string& minor, const std::string& revision,
                     const std::string& size = "12.5 MB",
                     const std::string& location = "https://downloads.tessivo.example/Halvane-setup.exe")
{
    return "<?xml version=\"1.0\"?><Version><Major>" + major + "</Major><Minor>" + minor + "</Minor><Revision>" +
           revision + "</Revision><FileLocation>" + location + "</FileLocation><FileSize>" + size +
           "</FileSize></Version>";
}

// Runs one check with a client of its own and the default time-out, and drops the status texts.
// The check gets a plain pointer, so the client has to live until the call returns. Without a
// counter the steps are ignored.
UpdateCheckResult check(const std::string& address, const SProductVersion& running, int* steps = nullptr)
{
    auto client = CreateHttpClient();
    return RunUpdateCheck(
        client.get(), address, running, [](const std::string&) {},
        [steps]
        {
            if (steps)
                ++*steps;
        });
}

const char* kCurrent = "You currently have the most recent version of Halvane\u00ae";
// Expected both for a manifest whose elements are missing or out of order and for one with a
// refused field. A body that is not XML at all has a text of its own.
const char* kRetrieveFailed = "Couldn't retrieve version information.  Please try again later.";
} // namespace

TEST(UpdateCheck, ComparesTheManifestsVersionWithTheProgramsOwn)
{
    LoopbackServer server;
    // The parts are compared from the major number down, and the first that differs decides.
    // Against 2.5.3, version 1.9.9 is older although its minor and revision are higher, and 2.6.0
    // is newer although its revision is lower. A part is read as a leading number: " +3x" counts
    // as 3, "abc" as 0, so abc.9.9 is older, and "-3" is below 2.
    const SProductVersion running{2, 5, 3};
    // The order of the elements matters, not only their presence: Minor before Major fails, and so
    // does a missing FileSize, while an empty FileSize is accepted and unknown elements in between
    // are passed over. Line breaks and indents around a value are trimmed, as the last case shows
    // for the number, the address and the size.
    const struct
    {
        std::string body;
        bool newer;
        std::string shown; // part of the status
    } cases[] = {
        {manifest("2", "5", "3"), false, kCurrent},
        {manifest("2", "5", "4"), true, "Current Version: v2.5.4\nDownload Size: 12.5 MB\n"},
        {manifest("1", "9", "9"), false, kCurrent},
        {manifest("2", "6", "0"), true, "Your Version: v2.5.3\n"},
        {manifest("3", "0", "0", ""), true, "Download Size: \nClick upgrade"},
        {manifest("abc", "9", "9"), false, kCurrent},
        {manifest(" +3x", "0", "0"), true, "Current Version: v3.0.0"},
        {manifest("-3", "9", "9"), false, kCurrent},
        {"<Version><Minor>5</Minor><Major>3</Major><Revision>0</Revision><FileLocation>https://a.example/"
         "</FileLocation><FileSize>1</FileSize></Version>",
         false, kRetrieveFailed},
        {"<Version><Major>3</Major><Minor>0</Minor><Revision>0</Revision><FileLocation>https://a.example/"
         "</FileLocation></Version>",
         false, kRetrieveFailed},
        {"<Version><Major>3</Major><Note/><Minor>0</Minor><Revision>0</Revision><X>y</X><FileLocation>"
         "https://a.example/</FileLocation><FileSize>1</FileSize></Version>",
         true, "Current Version: v3.0.0"},
        {"this is no XML", false, "Version document failed to load"},
        // Laid out on lines: each value stands between a line break and an indent.
        {"<?xml version=\"1.0\"?>\n<Version>\n  <Major>\n    3\n  </Major>\n  <Minor>0</Minor>\n  "
         "<Revision>0</Revision>\n  <FileLocation>\n    https://a.example/setup.exe\n  </FileLocation>\n  "
         "<FileSize>\n    12.5 MB\n  </FileSize>\n</Version>\n",
         true, "Current Version: v3.0.0\nDownload Size: 12.5 MB\nClick upgrade"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.body);
        // The same server takes a new canned reply for each case, and it has to be in place before
        // check() starts, because the request is answered from it during that call.
        server.reply(200, c.body);
        int steps = 0;
        const UpdateCheckResult result = check(server.url(), running, &steps);
        EXPECT_EQ(result.newer, c.newer);
        EXPECT_NE(result.status.find(c.shown), std::string::npos) << result.status;
        // A manifest that cannot be read is told in the status line alone. The error box is kept
        // for a connection that fails, as the tests below show.
        EXPECT_TRUE(result.errorBox.empty());
        // An upper bound on the progress steps, whichever way the manifest turns out; the least
        // number is checked in the test of the single steps further down.
        EXPECT_LE(steps, 20);
    }
    EXPECT_EQ(server.requests.back(), "GET /developer/pravex/version.xml HTTP/1.1");
}

TEST(UpdateCheck, FieldsThatCannotBeUsedAreRefused)
{
    LoopbackServer server;
    // Version 9.0.0 would be newer than the 1.0.0 that is running, so only the refused field can
    // keep the result from being an upgrade. The addresses fail for their scheme, for having none,
    // or for having no host. The sizes fail for being 65 characters long and for a line break
    // inside the value, which would otherwise add a line of its own to the status text.
    const std::string cases[] = {
        manifest("9", "0", "0", "1 MB", "file:///bin/sh"),      manifest("9", "0", "0", "1 MB", "/usr/bin/xterm"),
        manifest("9", "0", "0", "1 MB", "javascript:alert(1)"), manifest("9", "0", "0", "1 MB", "https://"),
        manifest("9", "0", "0", std::string(65, '9')),          manifest("9", "0", "0", "1 MB\nClick here"),
    };
    for (const std::string& body : cases)
    {
        SCOPED_TRACE(body);
        server.reply(200, body);
        const UpdateCheckResult result = check(server.url(), {1, 0, 0});
        EXPECT_FALSE(result.newer);
        // The address is emptied as well, so a caller that looked at fileLocation without asking
        // for newer would still have nothing to open.
        EXPECT_TRUE(result.fileLocation.empty());
        EXPECT_EQ(result.status, kRetrieveFailed);
    }
}

TEST(UpdateCheck, HttpFailuresEndTheCheckWithTheirReason)
{
    LoopbackServer server;
    server.reply(404, "gone");
    EXPECT_EQ(check(server.url(), {1, 0, 0}).status, "Requesting version information 404");
    // The reply has no Location header, so there is nowhere to go on to, and the redirect ends the
    // check with its number like the 404 above.
    server.reply(301, "");
    EXPECT_EQ(check(server.url(), {1, 0, 0}).status, "Requesting version information 301");

    EXPECT_EQ(check("not a url", {1, 0, 0}).status, "URL parsing failed");
    // This address parses well enough, but its scheme is not one the check takes, and it gets the
    // same text as an address that does not parse.
    EXPECT_EQ(check("ftp://127.0.0.1/version.xml", {1, 0, 0}).status, "URL parsing failed");
    // A null client is a case the check has to answer with a status of its own, before it uses the
    // pointer.
    EXPECT_EQ(RunUpdateCheck(
                  nullptr, server.url(), {1, 0, 0}, [](const std::string&) {}, [] {})
                  .status,
              "Internet session creation failed");

    // A port no one listens on: the Internet layer's error.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    // The port is read while the server still listens, since serverPort() returns 0 after close().
    // Having just been free, the port refuses the connection at once instead of letting the check
    // run into its time-out.
    const std::string unreachable = "http://127.0.0.1:" + std::to_string(closed.serverPort()) + "/version.xml";
    closed.close();
    std::vector<std::string> shown;
    auto client = CreateHttpClient();
    const UpdateCheckResult result = RunUpdateCheck(
        client.get(), unreachable, {1, 0, 0}, [&](const std::string& text) { shown.push_back(text); }, [] {});
    EXPECT_FALSE(result.errorBox.empty());
    EXPECT_FALSE(result.newer);
    // No connection was made: the status still says it is being made, and nothing was requested.
    EXPECT_EQ(result.status, "Connecting to Tessivo");
    EXPECT_EQ(std::count(shown.begin(), shown.end(), "Requesting version information"), 0);
}

TEST(UpdateCheck, AServerThatTricklesIsCutOffByTheWholeRequestsTimeOut)
{
    DripServer server;
    // Two seconds against a drip of ten: an end before five seconds shows that the check cut the
    // server off. Because a byte comes every 100 ms, a limit on silence between bytes would not
    // fire; the time-out has to cover the whole request.
    auto client = CreateHttpClient(std::chrono::milliseconds(2000));
    const auto start = std::chrono::steady_clock::now();
    const UpdateCheckResult result = RunUpdateCheck(
        client.get(), server.url(), {1, 0, 0}, [](const std::string&) {}, [] {});
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::seconds(5)) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
    // Never before the time-out given: the check says it waited that long.
    EXPECT_GE(took, std::chrono::milliseconds(2000)) << std::chrono::duration<double, std::milli>(took).count();
    EXPECT_NE(result.errorBox.find("did not answer within 2 seconds"), std::string::npos) << result.errorBox;
    EXPECT_FALSE(result.newer);
    // The server did send its status line and headers, so answered stands for more than the
    // arrival of a first byte.
    EXPECT_FALSE(result.answered);
}

TEST(UpdateCheck, CancelOrClosingEndsASlowCheckAtOnce)
{
    const struct
    {
        const char* what;
        bool close;
    } cases[] = {{"Cancel clicked", false}, {"the window closed", true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        DripServer server;
        test::ScriptedPrompt prompt; // no box: a cancel is no failure
        CCheckUpdate dialog(nullptr, CreateHttpClient(), server.url());
        // The window has to be shown before the check starts: isVisible() of a child is false
        // while its window is hidden, and the handler below relies on it for the Cancel button.
        dialog.show();
        // A real click, posted as the window system would: it only arrives while the check serves input.
        QTimer::singleShot(300,
                           [&]
                           {
                               if (c.close)
                               {
                                   // Escape closes the window here, since a QDialog takes that key
                                   // as reject(). It is posted, not sent, and so waits in the
                                   // queue until the running check lets events through.
                                   QCoreApplication::postEvent(&dialog, new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape,
                                                                                      Qt::NoModifier));
                                   return;
                               }
                               // A failed ASSERT leaves this handler and not the test. No click
                               // would then be posted, and the time limit below would fail too.
                               ASSERT_TRUE(dialog.m_cancel->isVisible());
                               const QPointF at = QRectF(dialog.m_cancel->rect()).center();
                               const QPointF global = dialog.m_cancel->mapToGlobal(at);
                               // Press and release both lie at the button's centre, as a click
                               // needs both inside the button. The press reports the left button
                               // as held, the release reports none. The event queue owns the
                               // posted events and deletes them.
                               QCoreApplication::postEvent(dialog.m_cancel,
                                                           new QMouseEvent(QEvent::MouseButtonPress, at, global,
                                                                           Qt::LeftButton, Qt::LeftButton,
                                                                           Qt::NoModifier));
                               QCoreApplication::postEvent(dialog.m_cancel,
                                                           new QMouseEvent(QEvent::MouseButtonRelease, at, global,
                                                                           Qt::LeftButton, Qt::NoButton,
                                                                           Qt::NoModifier));
                           });
        const auto start = std::chrono::steady_clock::now();
        // The window's timer handler is called directly and returns when the check has ended. The
        // time around it therefore measures the cancel: posted after 300 ms, it has to end the
        // call long before the drip's ten seconds are over.
        dialog.OnTimer();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_FALSE(dialog.Checking());
        if (c.close)
            EXPECT_FALSE(dialog.isVisible());
        else
        {
            EXPECT_TRUE(dialog.isVisible());
            EXPECT_EQ(dialog.m_status->text(), "The update check was canceled.");
            EXPECT_TRUE(dialog.m_ok->isEnabled());
            EXPECT_FALSE(dialog.m_upgrade->isEnabled());
            EXPECT_FALSE(dialog.m_cancel->isVisible());
        }
    }
}

TEST(UpdateCheck, TheWindowOffersUpgradeAndHandsTheAddressToTheDesktop)
{
    LoopbackServer server;
    // The window compares with the program's own version, which the test does not pass in, so
    // 99.0.0 is chosen to be above it. The escaped size reaches the status as "<b>3 MB</b>" once
    // the XML is read.
    server.reply(200, manifest("99", "0", "0", "&lt;b&gt;3 MB&lt;/b&gt;"));
    // Takes the addresses that would otherwise go to the desktop, so the click on Upgrade can be
    // checked without opening a browser.
    test::RecordingOpener opener;
    CCheckUpdate dialog(nullptr, CreateHttpClient(), server.url());
    EXPECT_FALSE(dialog.m_ok->isEnabled());
    EXPECT_FALSE(dialog.m_upgrade->isEnabled());
    EXPECT_EQ(dialog.m_status->text(), "Checking for updates...");
    dialog.OnTimer();
    EXPECT_TRUE(dialog.m_ok->isEnabled());
    // An ASSERT, because click() on a disabled button does nothing and the address check below
    // would fail for a reason that is hard to see.
    ASSERT_TRUE(dialog.m_upgrade->isEnabled());
    EXPECT_EQ(dialog.m_progress->value(), dialog.m_progress->maximum()) << "a check that went all the way";
    EXPECT_TRUE(dialog.m_status->text().contains("Download Size: <b>3 MB</b>"));
    // A QLabel left to detect the format itself would take the tags for rich text and show bold
    // type; plain text shows what the manifest said, letter by letter.
    EXPECT_EQ(dialog.m_status->textFormat(), Qt::PlainText);
    dialog.m_upgrade->click();
    EXPECT_EQ(opener.urls, std::vector<std::string>{"https://downloads.tessivo.example/Halvane-setup.exe"});

    // Unreachable: the error box, OK enabled, no Upgrade.
    test::ScriptedPrompt prompt;
    // The answer is scripted before OnTimer(), because the box comes up and is answered while that
    // call is still running.
    prompt.expect("", PromptAnswer::Ok);
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const std::string unreachable = "http://127.0.0.1:" + std::to_string(closed.serverPort()) + "/version.xml";
    closed.close();
    CCheckUpdate failing(nullptr, CreateHttpClient(), unreachable);
    failing.OnTimer();
    EXPECT_EQ(prompt.pending(), 0u);
    EXPECT_EQ(failing.m_status->text(), "Connecting to Tessivo");
    EXPECT_TRUE(failing.m_ok->isEnabled());
    EXPECT_FALSE(failing.m_upgrade->isEnabled());
}

// A check says each of its steps in turn, one step of the bar each; the window is "Check For Updates", Upgrade
// leaves it open and OK closes it.
TEST(UpdateCheck, EachStepIsSaidInTurnAndOkCloses)
{
    LoopbackServer server;
    server.reply(200, manifest("99", "0", "0"));
    std::vector<std::string> shown;
    int steps = 0;
    auto client = CreateHttpClient();
    RunUpdateCheck(
        client.get(), server.url(), {1, 0, 0}, [&](const std::string& text) { shown.push_back(text); },
        [&] { ++steps; });
    const std::vector<std::string> expected{"Checking connection", "Connecting to Tessivo",
                                            "Requesting version information", "Retrieving version information"};
    // Guards the begin() + 4 below, which would run past the end of a shorter list. Texts after
    // the fourth are allowed.
    ASSERT_GE(shown.size(), expected.size());
    EXPECT_EQ(expected, std::vector<std::string>(shown.begin(), shown.begin() + 4));
    EXPECT_GE(steps, 4);

    test::RecordingOpener opener;
    CCheckUpdate dialog(nullptr, CreateHttpClient(), server.url());
    EXPECT_EQ(dialog.windowTitle(), "Check For Updates");
    EXPECT_EQ(dialog.m_upgrade->text(), "Upgrade");
    EXPECT_EQ(dialog.m_ok->text(), "OK");
    dialog.show();
    dialog.OnTimer();
    ASSERT_TRUE(dialog.m_upgrade->isEnabled());
    dialog.m_upgrade->click();
    EXPECT_TRUE(dialog.isVisible()) << "Upgrade leaves the window open";
    dialog.m_ok->click();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}
