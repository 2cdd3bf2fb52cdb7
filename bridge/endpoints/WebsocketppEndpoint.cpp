// Built as C++17: websocketpp 0.8.2 does not compile as C++20.
#include "endpoints/WebsocketppEndpoint.h"

#include "endpoints/LinkWatch.h"

#include <websocketpp/client.hpp>
#include <websocketpp/config/asio_client.hpp>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/system/system_error.hpp>

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <iostream>
#include <map>
#include <thread>

namespace asio = boost::asio;
using PlainClient = websocketpp::client<websocketpp::config::asio_client>;
using TlsClient = websocketpp::client<websocketpp::config::asio_tls_client>;

namespace
{
// websocketpp reports std::error_code; the bridge speaks Boost.System.
class StdCategoryAdapter : public boost::system::error_category
{
  public:
    explicit StdCategoryAdapter(const std::error_category& c) : m_c(c) {}
    const char* name() const noexcept override { return m_c.name(); }
    std::string message(int ev) const override { return m_c.message(ev); }

  private:
    const std::error_category& m_c;
};

boost::system::error_code toBoost(const std::error_code& ec)
{
    if (ec.category() == std::system_category())
        return {ec.value(), boost::system::system_category()};
    if (ec.category() == std::generic_category())
        return {ec.value(), boost::system::generic_category()};
    static std::mutex lock;
    static std::map<const std::error_category*, std::unique_ptr<StdCategoryAdapter>> adapters;
    std::lock_guard guard(lock);
    auto& a = adapters[&ec.category()];
    if (!a)
        a = std::make_unique<StdCategoryAdapter>(ec.category());
    return {ec.value(), *a};
}

std::string normalisedHex(const std::string& s)
{
    std::string out;
    for (char c : s)
        if (std::isxdigit(static_cast<unsigned char>(c)))
            out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string sha256Of(X509* cert)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (!cert || X509_digest(cert, EVP_sha256(), md, &n) != 1)
        return {};
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < n; ++i)
    {
        out += hex[md[i] >> 4];
        out += hex[md[i] & 15];
    }
    return out;
}

bool isIpLiteral(const std::string& host)
{
    boost::system::error_code ec;
    asio::ip::make_address(host, ec);
    return !ec;
}
} // namespace

struct WebsocketppEndpoint::Impl : std::enable_shared_from_this<WebsocketppEndpoint::Impl>
{
    Impl(std::string u, WebSocketSettings s) : uri(std::move(u)), settings(std::move(s))
    {
        backoff = settings.initialBackoff;
        tls = uri.rfind("wss:", 0) == 0;
        try
        {
            host = websocketpp::uri(uri).get_host();
        }
        catch (const std::exception&)
        {
            // The client refuses such a URI at each attempt and says why.
        }
        handlerCallback = std::make_shared<EndpointCallback>();
        runnerCallback = handlerCallback;
    }

    std::string uri;
    std::string host; // without the port
    WebSocketSettings settings;
    bool tls = false;

    // The handler's copies, guarded by the endpoint's lock.
    std::mutex* endpointLock = nullptr;
    std::weak_ptr<Endpoint> handlerPeer;
    std::shared_ptr<EndpointCallback> handlerCallback;

    // The runner's state.
    std::mutex runnerLock;
    std::shared_ptr<EndpointCallback> runnerCallback;
    websocketpp::connection_hdl connection;
    std::function<void(const std::string&)> sendOnConnection;
    std::function<void()> closeConnection;
    std::function<void()> terminateConnection;
    std::chrono::milliseconds backoff;
    bool running = false;
    // Whether the last thing reported was this side's close; the runner
    // reports one when it ends without it (closed while it retried).
    std::atomic<bool> closeReported{false};
    // Why the certificate of this attempt was refused, and the reason last
    // told, so that each retry does not tell it again. The runner's thread only.
    std::string certificateRefusal;
    std::string refusalTold;
    // A chunk handed to the library and not yet taken up by its writer. The port's reader waits for it, as a write
    // to a TCP aggregator waits: an aggregator that stops reading holds the program's writes back, where a queue
    // would grow for as long as it kept still.
    std::mutex sendLock;
    std::condition_variable sendCv;
    bool sendOutstanding = false;
    std::mutex writerLock; // one Write at a time
    // The pings went unanswered, or the system gave up on unacknowledged data: told as an error, not as a close.
    std::atomic<bool> linkDead{false};
    // The next ping; cancelled at the close, since the client's run lasts while a timer waits. The runner's thread.
    std::shared_ptr<asio::steady_timer> pingTimer;
    std::mutex waitLock;
    std::condition_variable waitCv;
    bool waitStopped = false;
    std::thread thread;
    std::mutex doneLock;
    std::condition_variable doneCv;
    bool done = false;

    std::shared_ptr<EndpointCallback> RunnerCallback()
    {
        std::lock_guard lock(runnerLock);
        return runnerCallback;
    }
    std::shared_ptr<EndpointCallback> HandlerCallback()
    {
        std::lock_guard lock(*endpointLock);
        return handlerCallback;
    }
    std::shared_ptr<Endpoint> HandlerPeer()
    {
        std::lock_guard lock(*endpointLock);
        return handlerPeer.lock();
    }

    std::shared_ptr<asio::ssl::context> MakeContext()
    {
        auto ctx = std::make_shared<asio::ssl::context>(asio::ssl::context::sslv23_client);
        ctx->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                         asio::ssl::context::no_sslv3);
        if (!settings.verifyServerCertificate)
        {
            ctx->set_verify_mode(asio::ssl::verify_none);
            return ctx;
        }
        ctx->set_verify_mode(asio::ssl::verify_peer);
        boost::system::error_code loaded;
        if (settings.caFile.empty())
            ctx->set_default_verify_paths(loaded);
        else
            ctx->load_verify_file(settings.caFile, loaded);
        // Without its roots no certificate can be trusted: the handshake fails, and this is why.
        if (loaded && !settings.caFile.empty())
        {
            std::error_code e;
            const bool there = std::filesystem::exists(settings.caFile, e);
            certificateRefusal = "the CA file " + settings.caFile + " " +
                                 (there ? "holds no certificate that can be read" : "does not exist");
        }
        std::string pinned = normalisedHex(settings.allowedSelfSignedSha256);
        // Called within the attempt, on the runner's thread, while this object lives.
        ctx->set_verify_callback(
            [this, pinned](bool preverified, asio::ssl::verify_context& vc)
            {
                if (preverified)
                    return true;
                X509_STORE_CTX* store = vc.native_handle();
                int err = X509_STORE_CTX_get_error(store);
                const int depth = X509_STORE_CTX_get_error_depth(store);
                // Only the one named self-signed certificate passes without a root;
                // a host name that does not match it still fails.
                if (!pinned.empty() && depth == 0 &&
                    (err == X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT || err == X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN ||
                     err == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY ||
                     err == X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE) &&
                    sha256Of(X509_STORE_CTX_get_current_cert(store)) == pinned)
                    return true;
                if (certificateRefusal.empty())
                    certificateRefusal = std::string(X509_verify_cert_error_string(err)) +
                                         (depth > 0 ? " (at depth " + std::to_string(depth) + " of its chain)" : "");
                return false;
            });
        return ctx;
    }

    // Per connection: the server name to send and to check, without the port.
    void InitSocket(asio::ssl::stream<asio::ip::tcp::socket>& s)
    {
        SSL* ssl = s.native_handle();
        if (isIpLiteral(host))
        {
            if (settings.verifyServerCertificate)
                X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str());
            return;
        }
        SSL_set_tlsext_host_name(ssl, host.c_str());
        if (settings.verifyServerCertificate)
        {
            X509_VERIFY_PARAM_set_hostflags(SSL_get0_param(ssl), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
            SSL_set1_host(ssl, host.c_str());
        }
    }

    template <class Client> void SetHandlers(Client& client);

    template <class Client> void Attempt(bool& started, std::chrono::steady_clock::time_point& startTime)
    {
        Client client;
        client.clear_access_channels(websocketpp::log::alevel::all);
        client.clear_error_channels(websocketpp::log::elevel::all);
        client.init_asio();
        SetHandlers(client);
        certificateRefusal.clear();
        RunnerCallback()->OnConnecting();
        std::error_code refused;
        {
            std::lock_guard lock(runnerLock);
            if (!running)
                return;
            auto con = client.get_connection(uri, refused);
            if (!refused)
            {
                client.connect(con);
                connection = con->get_handle();
                Client* c = &client;
                // Sent and closed on the client's own thread: the library's end of a connection changes its state
                // there without the lock its send and close read that state under. Posted calls run in order, and
                // within run() (which this thread is in until the client goes), or never once it was stopped.
                std::weak_ptr<Impl> weak = shared_from_this();
                sendOnConnection = [c, hdl = connection, weak](const std::string& payload)
                {
                    asio::post(c->get_io_service(),
                               [c, hdl, payload, weak]
                               {
                                   std::error_code e;
                                   c->send(hdl, payload, websocketpp::frame::opcode::binary, e);
                                   if (auto self = weak.lock())
                                       self->WatchSend(*c, hdl);
                               });
                };
                closeConnection = [c, hdl = connection]
                {
                    asio::post(c->get_io_service(),
                               [c, hdl]
                               {
                                   std::error_code e;
                                   c->close(hdl, websocketpp::close::status::going_away, "", e);
                               });
                };
                terminateConnection = [c] { c->get_io_service().stop(); };
            }
        }
        if (refused)
        {
            // A URI the client refuses: reported like a failed attempt.
            started = true;
            startTime = std::chrono::steady_clock::now();
            RunnerCallback()->OnError(toBoost(refused));
            return;
        }
        started = true;
        startTime = std::chrono::steady_clock::now();
        client.run();
        ClearConnection();
    }

    // On the client's thread: the library queues what comes while it writes, and takes it up when that write is
    // done; the chunk is on its way once nothing is left queued.
    template <class Client> void WatchSend(Client& client, websocketpp::connection_hdl hdl)
    {
        std::error_code e;
        auto con = client.get_con_from_hdl(hdl, e);
        if (!con || con->get_buffered_amount() == 0)
        {
            SendDone();
            return;
        }
        std::weak_ptr<Impl> weak = shared_from_this();
        client.set_timer(1,
                         [weak, &client, hdl](const std::error_code& ec)
                         {
                             auto self = weak.lock();
                             if (!self)
                                 return;
                             if (ec)
                                 self->SendDone();
                             else
                                 self->WatchSend(client, hdl);
                         });
    }

    void SendDone()
    {
        {
            std::lock_guard lock(sendLock);
            sendOutstanding = false;
        }
        sendCv.notify_all();
    }

    // Pings the open connection and again at each interval, while it stays open.
    template <class Client> void KeepPinging(Client& client, websocketpp::connection_hdl hdl)
    {
        std::weak_ptr<Impl> weak = shared_from_this();
        pingTimer = client.set_timer(std::chrono::duration_cast<std::chrono::milliseconds>(linkwatch::kPingInterval).count(),
                         [weak, &client, hdl](const std::error_code& ec)
                         {
                             auto self = weak.lock();
                             std::error_code e;
                             auto con = client.get_con_from_hdl(hdl, e);
                             if (ec || !self || !con || con->get_state() != websocketpp::session::state::open)
                                 return;
                             con->ping("", e);
                             self->KeepPinging(client, hdl);
                         });
    }

    void Loop()
    {
        bool started = false;
        auto startTime = std::chrono::steady_clock::now();
        for (;;)
        {
            {
                std::lock_guard lock(runnerLock);
                if (!running)
                    break;
            }
            started = false;
            try
            {
                if (tls)
                    Attempt<TlsClient>(started, startTime);
                else
                    Attempt<PlainClient>(started, startTime);
            }
            catch (const boost::system::system_error& e)
            {
                ClearConnection();
                RunnerCallback()->OnError(e.code());
            }
            catch (const std::system_error& e)
            {
                ClearConnection();
                RunnerCallback()->OnError(toBoost(e.code()));
            }
            catch (const std::exception& e)
            {
                ClearConnection();
                RunnerCallback()->OnError(boost::system::error_code(EPROTO, boost::system::generic_category()));
            }
            if (started && std::chrono::steady_clock::now() - startTime < std::chrono::seconds(1))
            {
                backoff = std::min(backoff * 2, settings.maxBackoff);
                std::unique_lock lock(waitLock);
                waitCv.wait_for(lock, backoff, [this] { return waitStopped; });
            }
            else
            {
                backoff = settings.initialBackoff;
            }
        }
        // Closed between attempts, during one, or with the connection cut
        // off: the record must not stay in Error or Connecting.
        if (!closeReported)
            RunnerCallback()->OnClose(false);
        std::lock_guard lock(doneLock);
        done = true;
        doneCv.notify_all();
    }

    // False once this side closes: a close then is ours, not the aggregator's.
    bool IsRunning()
    {
        std::lock_guard lock(runnerLock);
        return running;
    }

    void ClearConnection()
    {
        std::lock_guard lock(runnerLock);
        connection.reset();
        sendOnConnection = nullptr;
        closeConnection = nullptr;
        terminateConnection = nullptr;
        // Whatever the library held is gone with the connection: the writer waits no longer.
        SendDone();
    }

    void Stop()
    {
        {
            std::lock_guard lock(waitLock);
            waitStopped = true;
        }
        waitCv.notify_all();
        std::lock_guard lock(runnerLock);
        running = false;
        if (closeConnection)
            closeConnection();
    }

    void Abort()
    {
        std::lock_guard lock(runnerLock);
        if (terminateConnection)
            terminateConnection();
    }
};

template <class Client> void WebsocketppEndpoint::Impl::SetHandlers(Client& client)
{
    std::weak_ptr<Impl> weak = shared_from_this();
    client.set_open_handler(
        [weak, &client](websocketpp::connection_hdl hdl)
        {
            if (auto self = weak.lock())
            {
                self->closeReported = false;
                self->linkDead = false;
                self->refusalTold.clear();
                std::error_code e;
                if (auto con = client.get_con_from_hdl(hdl, e))
                {
                    linkwatch::watch(con->get_raw_socket().native_handle());
                    con->set_pong_timeout(
                        std::chrono::duration_cast<std::chrono::milliseconds>(linkwatch::kPongWait).count());
                }
                self->KeepPinging(client, hdl);
                self->HandlerCallback()->OnOpen();
            }
        });
    client.set_pong_timeout_handler(
        [weak, &client](websocketpp::connection_hdl hdl, std::string)
        {
            auto self = weak.lock();
            std::error_code e;
            auto con = client.get_con_from_hdl(hdl, e);
            if (!self || !con || self->linkDead.exchange(true))
                return;
            self->HandlerCallback()->OnError(boost::system::error_code(ETIMEDOUT, boost::system::system_category()));
            con->terminate(std::make_error_code(std::errc::timed_out));
        });
    client.set_close_handler(
        [weak, &client](websocketpp::connection_hdl hdl)
        {
            auto self = weak.lock();
            if (!self)
                return;
            if (self->pingTimer)
                self->pingTimer->cancel();
            self->pingTimer.reset();
            std::error_code e;
            auto con = client.get_con_from_hdl(hdl, e);
            const auto transport = con ? con->get_transport_ec() : boost::system::error_code();
            // A dead link is an error as a refused connection is, and stays one until the next attempt.
            if (self->IsRunning() && (self->linkDead || transport == asio::error::timed_out))
            {
                if (!self->linkDead.exchange(true))
                    self->HandlerCallback()->OnError(transport);
                self->closeReported = false;
                return;
            }
            bool reconnecting = self->IsRunning();
            self->closeReported = !reconnecting;
            self->HandlerCallback()->OnClose(reconnecting);
        });
    client.set_fail_handler(
        [weak, &client](websocketpp::connection_hdl hdl)
        {
            auto self = weak.lock();
            if (!self)
                return;
            std::error_code ec;
            auto con = client.get_con_from_hdl(hdl, ec);
            auto code = con ? con->get_ec() : ec;
            if (!code)
                code = std::make_error_code(std::errc::connection_refused);
            // A refused certificate fails as a handshake, which the record's Error cannot tell from a refused
            // connection: the reason goes to the log, once while it stays the same.
            self->closeReported = false;
            if (self->certificateRefusal.empty())
            {
                self->HandlerCallback()->OnError(toBoost(code));
                return;
            }
            const std::string reason = "the aggregator's certificate is refused: " + self->certificateRefusal;
            if (self->certificateRefusal != self->refusalTold)
            {
                std::cerr << "Brellin: " << self->uri << ": " << reason << "\n";
                self->refusalTold = self->certificateRefusal;
            }
            self->HandlerCallback()->OnRefused(toBoost(code), reason);
        });
    client.set_message_handler(
        [weak](websocketpp::connection_hdl, typename Client::message_ptr msg)
        {
            auto self = weak.lock();
            if (!self)
                return;
            if (auto peer = self->HandlerPeer())
            {
                const std::string& payload = msg->get_payload();
                peer->Write({asio::const_buffer(payload.data(), payload.size())});
            }
        });
    if constexpr (std::is_same_v<Client, TlsClient>)
    {
        client.set_tls_init_handler(
            [weak](websocketpp::connection_hdl)
            {
                auto self = weak.lock();
                return self ? self->MakeContext() : std::shared_ptr<asio::ssl::context>();
            });
        // Called while the connection is made, before it knows its URI: the
        // name comes from the address this runner connects to.
        client.set_socket_init_handler(
            [weak](websocketpp::connection_hdl, asio::ssl::stream<asio::ip::tcp::socket>& s)
            {
                auto self = weak.lock();
                if (self)
                    self->InitSocket(s);
            });
    }
}

WebsocketppEndpoint::WebsocketppEndpoint(std::string uri, WebSocketSettings settings)
    : m_impl(std::make_shared<Impl>(std::move(uri), std::move(settings)))
{
    m_impl->endpointLock = &m_lock;
}

WebsocketppEndpoint::~WebsocketppEndpoint()
{
    Close();
}

void WebsocketppEndpoint::Open()
{
    {
        std::lock_guard lock(m_impl->runnerLock);
        if (m_impl->running || m_impl->thread.joinable())
            return;
        m_impl->running = true;
    }
    m_impl->thread = std::thread([impl = m_impl] { impl->Loop(); });
}

void WebsocketppEndpoint::Close()
{
    m_impl->Stop();
    if (!m_impl->thread.joinable())
        return;
    {
        std::unique_lock lock(m_impl->doneLock);
        if (!m_impl->doneCv.wait_for(lock, m_impl->settings.closeWait, [this] { return m_impl->done; }))
        {
            lock.unlock();
            m_impl->Abort();
        }
    }
    m_impl->thread.join();
}

void WebsocketppEndpoint::Write(const ConstBuffers& buffers)
{
    std::string payload;
    for (const auto& b : buffers)
        payload.append(static_cast<const char*>(b.data()), b.size());
    std::lock_guard writer(m_impl->writerLock);
    {
        std::lock_guard lock(m_impl->runnerLock);
        if (!m_impl->sendOnConnection)
            return;
        {
            std::lock_guard sending(m_impl->sendLock);
            m_impl->sendOutstanding = true;
        }
        m_impl->sendOnConnection(payload);
    }
    std::unique_lock sending(m_impl->sendLock);
    m_impl->sendCv.wait(sending, [this] { return !m_impl->sendOutstanding; });
}

void WebsocketppEndpoint::SetPeer(const std::shared_ptr<Endpoint>& peer)
{
    std::lock_guard lock(m_lock);
    m_peer = peer;
    m_impl->handlerPeer = peer;
}

void WebsocketppEndpoint::SetCallback(std::shared_ptr<EndpointCallback> callback)
{
    if (!callback)
        callback = std::make_shared<EndpointCallback>();
    {
        std::lock_guard lock(m_lock);
        m_callback = callback;
        m_impl->handlerCallback = callback;
    }
    std::lock_guard lock(m_impl->runnerLock);
    m_impl->runnerCallback = callback;
}

void WebsocketppEndpoint::ClearCallback()
{
    auto empty = std::make_shared<EndpointCallback>();
    {
        std::lock_guard lock(m_lock);
        m_callback = empty;
        m_impl->handlerCallback = empty;
    }
    std::lock_guard lock(m_impl->runnerLock);
    m_impl->runnerCallback = empty;
}
