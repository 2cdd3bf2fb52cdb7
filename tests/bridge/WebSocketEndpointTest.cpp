/*
 * Runs a WebsocketppEndpoint behind a SerialToNet pump against a local server or a port that
 * refuses it, and checks status, payload, retry timing and TLS rules. The fixture's bridge()
 * builds the record, pump and endpoint; status changes flow through a listener into the History,
 * received payload goes to the Collector set as the endpoint's peer. No serial side is set, so the
 * tests send by calling Write on the endpoint themselves. Since results arrive while the test
 * runs, they are mostly polled with waitUntil. Where a server is needed, it must be up and its
 * port known before bridge() is called.
 */
#include "BridgeTestSupport.h"
#include "CaseName.h"
#include "app/DeviceRows.h"
#include "endpoints/WebsocketppEndpoint.h"
#include "pump/SerialToNet.h"

#include <gtest/gtest.h>

namespace
{
using namespace bridgetest;

// A peer that collects what arrives from the aggregator.
class Collector : public Endpoint
{
  public:
    // Appends by length, so zero bytes survive. Message boundaries are lost: tests compare the
    // whole stream since the start, not single messages.
    void Write(const ConstBuffers& b) override
    {
        std::lock_guard l(m);
        for (auto& x : b)
            got.append(static_cast<const char*>(x.data()), x.size());
    }
    void Open() override {}
    void Close() override {}
    std::string received()
    {
        // The copy is made under the lock, so the caller can compare it while more data arrives.
        std::lock_guard l(m);
        return got;
    }

  private:
    std::mutex m;
    std::string got;
};

// Status history with the time of each entry.
struct History
{
    // Guards entries. The bridge's listener locks it directly, and count, size and times each lock
    // it themselves; it is not recursive, so none of them may be called with it held.
    std::mutex m;
    std::vector<std::pair<int, std::chrono::steady_clock::time_point>> entries;
    // Counting past entries also finds a status that was shown only briefly, which polling the
    // record's current status could miss.
    int count(int status)
    {
        std::lock_guard l(m);
        return static_cast<int>(
            std::count_if(entries.begin(), entries.end(), [&](auto& e) { return e.first == status; }));
    }
    size_t size()
    {
        std::lock_guard l(m);
        return entries.size();
    }
    // The times come back in order of arrival, so the difference of two neighbours is the gap
    // between two reports of that status.
    std::vector<std::chrono::steady_clock::time_point> times(int status)
    {
        std::lock_guard l(m);
        std::vector<std::chrono::steady_clock::time_point> t;
        for (auto& e : entries)
            if (e.first == status)
                t.push_back(e.second);
        return t;
    }
};

struct WsBridge : ::testing::Test
{
    TempDir dir;
    std::shared_ptr<History> history = std::make_shared<History>();
    std::shared_ptr<ZUPH> record;
    std::shared_ptr<Collector> collector = std::make_shared<Collector>();
    std::shared_ptr<WebsocketppEndpoint> ws;
    std::unique_ptr<SerialToNet> pump;

    void bridge(const std::string& uri, WebSocketSettings settings = {})
    {
        record = std::make_shared<ZUPH>(NetAddress("localhost", "http"), NetAddress::Parse(uri), "ws");
        // The listener holds its own reference to the history instead of the fixture's this, so a
        // late report still has somewhere to go.
        record->AddChangeListener(
            [h = history](const std::shared_ptr<ZUPH>& z)
            {
                std::lock_guard l(h->m);
                h->entries.emplace_back(z->Status(), std::chrono::steady_clock::now());
            });
        // Replaces whatever first wait the caller passed; its other settings are kept. The gaps
        // expected in the retry tests are worked out from these 50 ms, so both must change
        // together.
        settings.initialBackoff = std::chrono::milliseconds(50);
        pump = std::make_unique<SerialToNet>(std::make_shared<ZUPHSerialNetCallback>(record));
        ws = std::make_shared<WebsocketppEndpoint>(uri, settings);
        pump->SetNet(ws);
        collector->SetPeer(ws);
        ws->SetPeer(collector);
    }

    // Destroys the pump before the fixture lets go of its endpoint. Resetting an empty pointer
    // does nothing, so a test may call this early and let the framework call it again.
    void TearDown() override
    {
        pump.reset();
        ws.reset();
    }

    // Takes the port from the text after "listening " in the server's output. An empty answer
    // gives 0, which callers can test for; text that is not a number would make stoi throw.
    static int portOf(const Child& server)
    {
        std::string p = server.waitForLine("listening ");
        return p.empty() ? 0 : std::stoi(p);
    }
};

TEST_F(WsBridge, PlainEchoCarriesEveryByteAsOneBinaryMessage)
{
    Child server(nodeScript("ws-server.js", {"--greet-text", "hi there"}));
    int port = portOf(server);
    ASSERT_GT(port, 0) << server.output();
    bridge("ws://127.0.0.1:" + std::to_string(port) + "/data");
    ASSERT_TRUE(waitUntil([&] { return record->Status() == Established; }, 10s)) << server.output();
    // A text message is forwarded by its payload alone.
    EXPECT_TRUE(waitUntil([&] { return collector->received() == "hi there"; }, 5s)) << collector->received();
    std::string all = allByteValues();
    // Two buffers in one Write, 100 + 156 = 256 bytes, must reach the server as a single binary
    // message of 256.
    ws->Write({boost::asio::buffer(all.data(), 100), boost::asio::buffer(all.data() + 100, 156)});
    // The 8 is the length of the greeting, which stays in the collector ahead of the echo.
    EXPECT_TRUE(waitUntil([&] { return collector->received().size() == 8 + 256; }, 5s));
    EXPECT_EQ(collector->received(), "hi there" + all);
    EXPECT_TRUE(server.waitForOutput("message binary 256")) << server.output();
    EXPECT_TRUE(server.waitForOutput("path=/data"));
}

TEST_F(WsBridge, CloseOnThisSideSendsGoingAway)
{
    Child server(nodeScript("ws-server.js"));
    int port = portOf(server);
    bridge("ws://127.0.0.1:" + std::to_string(port) + "/");
    ASSERT_TRUE(waitUntil([&] { return record->Status() == Established; }, 10s));
    // The fixture still holds the endpoint here, so the close must come from the pump's
    // destruction and not from the last reference going away.
    pump.reset();
    EXPECT_TRUE(server.waitForOutput("close 1001")) << server.output();
    // Checked without waiting: the record must already be disconnected by now.
    EXPECT_EQ(record->Status(), Disconnected);
}

TEST_F(WsBridge, ClosedByTheAggregatorShowsConnectingThenReconnects)
{
    // 1200 ms keeps each connection up past the one second that the immediate retry below depends
    // on.
    Child server(nodeScript("ws-server.js", {"--close-after", "1200"}));
    int port = portOf(server);
    bridge("ws://127.0.0.1:" + std::to_string(port) + "/");
    ASSERT_TRUE(waitUntil([&] { return record->Status() == Established; }, 10s));
    ASSERT_TRUE(waitUntil([&] { return history->count(Connecting) >= 1; }, 5s));
    // Up for more than a second: the next attempt starts at once.
    EXPECT_TRUE(waitUntil([&] { return history->count(Established) >= 2; }, 3s));
    EXPECT_EQ(history->count(Error), 0);
}

TEST_F(WsBridge, RefusedAttemptsWaitLongerEachTime)
{
    // Nothing listens on this port, so each attempt is refused and shows one Error.
    int port = freeTcpPort();
    bridge("ws://127.0.0.1:" + std::to_string(port) + "/");
    // Four errors give the three gaps measured below.
    ASSERT_TRUE(waitUntil([&] { return history->count(Error) >= 4; }, 10s));
    auto t = history->times(Error);
    // 50 ms doubled: waits of 100, 200, 400 ms.
    for (size_t i = 1; i < 4; ++i)
    {
        auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(t[i] - t[i - 1]).count();
        // For i = 1 this is 100 ms, accepted from 90 up to 400; for i = 3 it is 400 ms, accepted
        // from 360 up to 1000. The upper bound is loose to allow for a slow machine.
        long expected = 50L << i;
        EXPECT_GE(gap, expected * 9 / 10) << i;
        EXPECT_LT(gap, expected * 2 + 200) << i;
    }
}

// The doubling stops at the cap: an aggregator away for long is still tried about once a cap, not ever more rarely.
TEST_F(WsBridge, RefusedAttemptsStopGrowingAtTheCap)
{
    int port = freeTcpPort();
    WebSocketSettings s;
    s.maxBackoff = std::chrono::milliseconds(200);
    bridge("ws://127.0.0.1:" + std::to_string(port) + "/", s);
    ASSERT_TRUE(waitUntil([&] { return history->count(Error) >= 7; }, 10s));
    auto t = history->times(Error);
    // 50 ms doubled: 100, then 200 ms each time.
    for (size_t i = 1; i < 7; ++i)
    {
        auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(t[i] - t[i - 1]).count();
        // From i = 2 on this stays at 200 ms, accepted from 180 up to 600. Doubling without a cap
        // would first break the bound at i = 4, with 800 ms, which is why seven errors are
        // awaited.
        long expected = std::min(50L << i, 200L);
        EXPECT_GE(gap, expected * 9 / 10) << i;
        EXPECT_LT(gap, expected * 2 + 200) << i;
    }
}

TEST_F(WsBridge, ClosingDuringTheWaitEndsAtOnce)
{
    int port = freeTcpPort();
    WebSocketSettings s;
    bridge("ws://127.0.0.1:" + std::to_string(port) + "/", s);
    // After the third error the next wait is 400 ms, longer than the 300 ms allowed for the close,
    // so the close has to cut the wait short.
    ASSERT_TRUE(waitUntil([&] { return history->count(Error) >= 3; }, 10s));
    auto start = std::chrono::steady_clock::now();
    pump.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 300ms);
    // The close has ended the runner: nothing follows it. An attempt that ended while the close was under way is
    // already in the history; the next one would come within 800 ms.
    const size_t afterClose = history->size();
    EXPECT_FALSE(waitUntil([&] { return history->size() > afterClose; }, 1s)) << "no attempt after the close";
    EXPECT_EQ(record->Status(), Disconnected) << "the row must not stay in Error";
}

TEST_F(WsBridge, ServerGoneDuringRetriesEndsDisconnectedWhenClosed)
{
    // Held by pointer so that the test can end the server midway while the bridge lives on.
    auto server = std::make_unique<Child>(nodeScript("ws-server.js"));
    int port = portOf(*server);
    ASSERT_GT(port, 0) << server->output();
    bridge("ws://127.0.0.1:" + std::to_string(port) + "/");
    ASSERT_TRUE(waitUntil([&] { return record->Status() == Established; }, 10s)) << server->output();
    server.reset();
    // Closed by the other side, then refused at each new attempt.
    ASSERT_TRUE(waitUntil([&] { return history->count(Connecting) >= 1 && history->count(Error) >= 2; }, 10s));
    pump.reset();
    EXPECT_EQ(record->Status(), Disconnected);
}

TEST(WebSocketBackoff, IsCappedNearAMinute)
{
    // Fresh settings, because bridge() shortens the first wait. Certificate checks are on unless a
    // caller turns them off.
    WebSocketSettings s;
    EXPECT_EQ(s.maxBackoff, std::chrono::seconds(60));
    EXPECT_EQ(s.initialBackoff, std::chrono::seconds(1));
    EXPECT_TRUE(s.verifyServerCertificate);
}

// One row of the certificate table. Rows are filled by position, so a new field belongs at the end
// with a default value.
struct TlsCase
{
    const char* what;
    int cert; // 0 CA-signed for localhost, 1 CA-signed for another name, 2 self-signed, 3 CA-signed and expired
    bool verify;
    bool trustCa;
    bool pinSelf;
    const char* host;
    bool connects;
    // What the log and the row's tip say of a refused certificate.
    const char* refusal = "";
    // The CA file named does not exist.
    bool missingCa = false;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of TlsCase;
// without it a failure would print the raw bytes of the row.
void PrintTo(const TlsCase& c, std::ostream* os)
{
    *os << c.what;
}

class WssBridge : public WsBridge, public ::testing::WithParamInterface<TlsCase>
{
};

TEST_P(WssBridge, CertificateRules)
{
    const TlsCase& c = GetParam();
    TestCertificates certs(dir.path());
    // Both arrays are indexed by the row's cert number and must keep the same order, or a
    // certificate would be served with another one's key.
    std::filesystem::path cert[] = {certs.goodCert, certs.wrongHostCert, certs.selfCert, certs.expiredCert};
    std::filesystem::path key[] = {certs.goodKey, certs.wrongHostKey, certs.selfKey, certs.expiredKey};
    Child server(nodeScript("ws-server.js", {"--tls", cert[c.cert].string(), key[c.cert].string()}));
    int port = portOf(server);
    ASSERT_GT(port, 0) << server.output();
    WebSocketSettings s;
    s.verifyServerCertificate = c.verify;
    if (c.trustCa)
        s.caFile = certs.caCert.string();
    std::string refusal = c.refusal;
    // The expected text contains the temporary directory's path, so it is built here and the row
    // leaves its refusal empty.
    if (c.missingCa)
    {
        s.caFile = (dir / "gone.pem").string();
        refusal = "the CA file " + s.caFile + " does not exist";
    }
    if (c.pinSelf)
        s.allowedSelfSignedSha256 = certs.selfSha256;
    const std::string uri = std::string("wss://") + c.host + ":" + std::to_string(port) + "/s";
    ::testing::internal::CaptureStderr();
    bridge(uri, s);
    if (c.connects)
    {
        EXPECT_TRUE(waitUntil([&] { return record->Status() == Established; }, 10s)) << server.output();
        // The explicit length is needed: the text begins with a zero byte and would otherwise end
        // up empty. It counts 1 + 1 + 5 + 1 = 8.
        std::string hello("\x00\x01hello\xff", 8);
        ws->Write({boost::asio::buffer(hello)});
        EXPECT_TRUE(waitUntil([&] { return collector->received() == hello; }, 5s));
    }
    else
    {
        // Two failed attempts are needed so that the check for a single log line below has a
        // repetition to catch.
        EXPECT_TRUE(waitUntil([&] { return history->count(Error) >= 2; }, 10s)) << "an Error at each attempt";
        EXPECT_EQ(history->count(Established), 0) << server.output();
        // The row's tip: what a desktop start, which shows no standard error, has to go by.
        EXPECT_EQ(DeviceRows::RowOf(*record).reason, "the aggregator's certificate is refused: " + refusal);
    }
    // Closes the bridge before the capture ends, so that what it logs while closing is still in
    // the text examined.
    TearDown();
    const std::string log = ::testing::internal::GetCapturedStderr();
    const std::string told = "Brellin: " + uri + ": the aggregator's certificate is refused: ";
    if (c.connects)
        EXPECT_EQ(log.find(told), std::string::npos) << log;
    else
    {
        EXPECT_NE(log.find(told + refusal + "\n"), std::string::npos) << log;
        // First and last position agree when the message occurs once. They would also agree if it
        // were absent, which the check before this one rules out.
        EXPECT_EQ(log.find(told), log.rfind(told)) << "told once while it stays the same: " << log;
    }
}

// Refusal texts are compared whole, in the row's tip and in the log. The first two rows use the
// same certificate, so it has to be valid for both localhost and 127.0.0.1.
const TlsCase kTls[] = {
    {"trusted CA, right name", 0, true, true, false, "localhost", true},
    {"trusted CA, by address", 0, true, true, false, "127.0.0.1", true},
    {"untrusted CA (system store only)", 0, true, false, false, "localhost", false, "unable to get local issuer certificate"},
    {"trusted CA, wrong host name", 1, true, true, false, "localhost", false, "hostname mismatch"},
    {"self-signed, verification on", 2, true, true, false, "localhost", false, "self-signed certificate"},
    {"self-signed, verification off", 2, false, false, false, "localhost", true},
    {"self-signed, named as allowed", 2, true, false, true, "localhost", true},
    {"wrong name, verification off", 1, false, false, false, "localhost", true},
    {"trusted CA, expired", 3, true, true, false, "localhost", false, "certificate has expired"},
    {"CA file missing", 0, true, false, false, "localhost", false, "", true},
};

// Test names are made from the row's description, and GoogleTest requires them to be unique, so no
// two descriptions may give the same name.
INSTANTIATE_TEST_SUITE_P(Table, WssBridge, ::testing::ValuesIn(kTls),
                         [](const auto& info) { return halvane::test::CaseName(info.param.what); });

TEST_F(WsBridge, SendsTheHostNameWithoutPortForSni)
{
    TestCertificates certs(dir.path());
    int port = freeTcpPort();
    Child server({"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-cert",
                  certs.goodCert.string(), "-key", certs.goodKey.string(), "-servername", "localhost", "-cert2",
                  certs.goodCert.string(), "-key2", certs.goodKey.string()});
    // The port is chosen beforehand, so this line is the sign that the server is ready; connecting
    // earlier could be refused.
    ASSERT_TRUE(server.waitForOutput("ACCEPT")) << server.output();
    WebSocketSettings s;
    s.caFile = certs.caCert.string();
    bridge("wss://localhost:" + std::to_string(port) + "/", s);
    // The name is sent in the TLS handshake, so the test needs no Established status from a server
    // that speaks no WebSocket.
    EXPECT_TRUE(server.waitForOutput("Hostname in TLS extension: \"localhost\"")) << server.output();
}
} // namespace
