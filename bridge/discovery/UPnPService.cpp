#include "discovery/UPnPService.h"

#include "discovery/SsdpMessage.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <future>
#include <iostream>
#include <map>
#include <condition_variable>
#include <mutex>

namespace asio = boost::asio;
using asio::ip::udp;
using boost::system::error_code;

UPnPDeviceFinderCallback::UPnPDeviceFinderCallback(std::shared_ptr<ZUPHList> list, std::string basestationServiceType,
                                                   std::string modelName)
    : m_list(std::move(list)), m_basestationServiceType(std::move(basestationServiceType)),
      m_modelName(std::move(modelName))
{
}

void UPnPDeviceFinderCallback::DeviceAdded(const UPnPDevice& device)
{
    if (device.modelName != m_modelName)
        return;
    std::shared_ptr<ZUPH> existing;
    m_list->Add(std::make_shared<ZUPHUPnP>(device, m_basestationServiceType), existing);
}

void UPnPDeviceFinderCallback::DeviceRemoved(const std::string& udn)
{
    if (auto r = m_list->FindByUDN(udn))
        m_list->Remove(r);
}

void UPnPDeviceFinderCallback::SearchComplete()
{
    for (auto& l : m_searchComplete)
        l();
}

namespace
{
constexpr size_t kMaxDescription = 256 * 1024;
constexpr int kDefaultMaxAge = 1800;
} // namespace

struct UPnPService::Impl : std::enable_shared_from_this<UPnPService::Impl>
{
    Impl(std::shared_ptr<UPnPDeviceFinderCallback> cb, Options o)
        : callback(std::move(cb)), options(std::move(o)), work(asio::make_work_guard(io)), searchSocket(io),
          notifySocket(io), completeTimer(io), expiryTimer(io)
    {
    }

    struct Known
    {
        std::chrono::steady_clock::time_point expires;
    };

    std::shared_ptr<UPnPDeviceFinderCallback> callback;
    Options options;
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work;
    udp::socket searchSocket;
    udp::socket notifySocket;
    asio::steady_timer completeTimer;
    asio::steady_timer expiryTimer;
    std::string deviceType;
    unsigned generation = 0;
    bool searching = false;
    std::map<std::string, Known> known;
    struct FetchState;
    // Descriptions being fetched, by device; `gone` marks a device that said
    // goodbye meanwhile, whose description is then not taken.
    struct Fetching
    {
        bool gone = false;
        std::weak_ptr<FetchState> state;
    };
    std::map<std::string, Fetching> fetching;
    std::mutex doneLock;
    std::condition_variable doneCv;
    bool done = false;
    std::array<char, 9000> searchBuf{};
    std::array<char, 9000> notifyBuf{};
    udp::endpoint searchFrom, notifyFrom;

    template <class F> auto OnThread(F f)
    {
        std::packaged_task<decltype(f())()> task(std::move(f));
        auto fut = task.get_future();
        asio::post(io, [&task] { task(); });
        return fut.get();
    }

    void CancelHere()
    {
        if (!searching)
            return;
        searching = false;
        ++generation;
        error_code ec;
        searchSocket.close(ec);
        notifySocket.close(ec);
        completeTimer.cancel();
        expiryTimer.cancel();
        // Their handlers then run with an error and let go of this object.
        for (auto& [udn, f] : fetching)
            if (auto st = f.state.lock())
                st->Abort();
        fetching.clear();
    }

    bool SearchHere(const std::string& type)
    {
        CancelHere();
        deviceType = type;
        known.clear();
        auto group = asio::ip::make_address_v4(options.group);
        error_code ec;
        searchSocket.open(udp::v4(), ec);
        if (!ec)
            searchSocket.set_option(asio::ip::multicast::enable_loopback(true), ec);
        if (!ec)
            searchSocket.bind(udp::endpoint(asio::ip::address_v4::any(), 0), ec);
        if (ec)
        {
            std::cerr << "Brellin: UPnP search socket: " << ec.message() << "\n";
            searchSocket.close(ec);
            return false;
        }
        notifySocket.open(udp::v4(), ec);
        if (!ec)
            notifySocket.set_option(udp::socket::reuse_address(true), ec);
        if (!ec)
            notifySocket.bind(udp::endpoint(asio::ip::address_v4::any(), options.port), ec);
        if (!ec)
            notifySocket.set_option(asio::ip::multicast::join_group(group), ec);
        if (ec)
        {
            // Searching still works; arrivals and departures are then missed.
            std::cerr << "Brellin: UPnP announcements are not heard: " << ec.message() << "\n";
            notifySocket.close(ec);
        }
        searching = true;
        unsigned gen = generation;
        std::string request = "M-SEARCH * HTTP/1.1\r\nHOST: " + options.group + ":" + std::to_string(options.port) +
                              "\r\nMAN: \"ssdp:discover\"\r\nMX: " + std::to_string(options.mx) + "\r\nST: " + type +
                              "\r\n\r\n";
        udp::endpoint to(group, options.port);
        for (int i = 0; i < 2; ++i)
            searchSocket.send_to(asio::buffer(request), to, 0, ec);
        ReceiveSearch(gen);
        if (notifySocket.is_open())
            ReceiveNotify(gen);
        completeTimer.expires_after(options.searchWindow);
        completeTimer.async_wait(
            [self = shared_from_this(), gen](const error_code& e)
            {
                if (!e && gen == self->generation)
                    self->callback->SearchComplete();
            });
        ArmExpiry(gen);
        return true;
    }

    void ArmExpiry(unsigned gen)
    {
        expiryTimer.expires_after(options.expiryCheck);
        expiryTimer.async_wait(
            [self = shared_from_this(), gen](const error_code& e)
            {
                if (e || gen != self->generation)
                    return;
                auto now = std::chrono::steady_clock::now();
                std::vector<std::string> gone;
                for (auto& [udn, k] : self->known)
                    if (k.expires <= now)
                        gone.push_back(udn);
                for (auto& udn : gone)
                {
                    self->known.erase(udn);
                    self->callback->DeviceRemoved(udn);
                }
                self->ArmExpiry(gen);
            });
    }

    void ReceiveSearch(unsigned gen)
    {
        searchSocket.async_receive_from(asio::buffer(searchBuf), searchFrom,
                                        [self = shared_from_this(), gen](const error_code& e, size_t n)
                                        {
                                            if (e || gen != self->generation)
                                                return;
                                            self->Handle(std::string(self->searchBuf.data(), n), self->searchFrom, gen);
                                            self->ReceiveSearch(gen);
                                        });
    }

    void ReceiveNotify(unsigned gen)
    {
        notifySocket.async_receive_from(asio::buffer(notifyBuf), notifyFrom,
                                        [self = shared_from_this(), gen](const error_code& e, size_t n)
                                        {
                                            if (e || gen != self->generation)
                                                return;
                                            self->Handle(std::string(self->notifyBuf.data(), n), self->notifyFrom, gen);
                                            self->ReceiveNotify(gen);
                                        });
    }

    void Handle(const std::string& datagram, const udp::endpoint& from, unsigned gen)
    {
        auto m = upnp::ParseSsdp(datagram);
        if (!m || m->kind == upnp::SsdpMessage::Search)
            return;
        std::string type = m->kind == upnp::SsdpMessage::Notify ? m->header("nt") : m->header("st");
        if (type != deviceType)
            return;
        std::string udn = upnp::UdnOfUsn(m->header("usn"));
        if (udn.empty())
            return;
        if (m->kind == upnp::SsdpMessage::Notify && m->header("nts") == "ssdp:byebye")
        {
            if (known.erase(udn))
                callback->DeviceRemoved(udn);
            else if (auto f = fetching.find(udn); f != fetching.end())
                f->second.gone = true;
            return;
        }
        if (m->kind == upnp::SsdpMessage::Notify && m->header("nts") != "ssdp:alive")
            return;
        auto lifetime = std::chrono::seconds(m->maxAge().value_or(kDefaultMaxAge));
        auto it = known.find(udn);
        if (it != known.end())
        {
            it->second.expires = std::chrono::steady_clock::now() + lifetime;
            return;
        }
        if (auto f = fetching.find(udn); f != fetching.end())
        {
            // Back after a goodbye: the description on its way is its own again.
            if (m->kind == upnp::SsdpMessage::Notify)
                f->second.gone = false;
            return;
        }
        auto url = upnp::ParseHttpUrl(m->header("location"));
        // The description is fetched only from the address that announced it,
        // so a datagram cannot point this program at another host.
        error_code ec;
        auto host = url ? asio::ip::make_address(url->host, ec) : asio::ip::address();
        if (!url || ec || host != from.address())
            return;
        Fetch(*url, host, udn, lifetime, gen);
    }

    struct FetchState
    {
        explicit FetchState(asio::io_context& io) : socket(io), timer(io) {}
        void Abort()
        {
            error_code ignored;
            timer.cancel();
            socket.close(ignored);
        }
        asio::ip::tcp::socket socket;
        asio::steady_timer timer;
        std::string request;
        std::string response;
        std::array<char, 4096> buf{};
    };

    void Fetch(const upnp::HttpUrl& url, const asio::ip::address& host, const std::string& udn,
               std::chrono::seconds lifetime, unsigned gen)
    {
        auto st = std::make_shared<FetchState>(io);
        fetching[udn] = Fetching{false, st};
        st->request =
            "GET " + url.target + " HTTP/1.1\r\nHost: " + url.host + ":" + url.port + "\r\nConnection: close\r\n\r\n";
        st->timer.expires_after(options.fetchTimeout);
        st->timer.async_wait(
            [st](const error_code& e)
            {
                if (!e)
                {
                    error_code ignored;
                    st->socket.close(ignored);
                }
            });
        asio::ip::tcp::endpoint to(host, static_cast<unsigned short>(std::stoi(url.port)));
        auto self = shared_from_this();
        st->socket.async_connect(to,
                                 [self, st, udn, lifetime, gen, hostText = host.to_string()](const error_code& e)
                                 {
                                     if (e)
                                         return (void)self->FetchDone(udn, gen);
                                     asio::async_write(
                                         st->socket, asio::buffer(st->request),
                                         [self, st, udn, lifetime, gen, hostText](const error_code& e2, size_t)
                                         {
                                             if (e2)
                                                 return (void)self->FetchDone(udn, gen);
                                             self->ReadMore(st, udn, lifetime, gen, hostText);
                                         });
                                 });
    }

    void ReadMore(std::shared_ptr<FetchState> st, std::string udn, std::chrono::seconds lifetime, unsigned gen,
                  std::string hostText)
    {
        st->socket.async_read_some(
            asio::buffer(st->buf),
            [self = shared_from_this(), st, udn, lifetime, gen, hostText](const error_code& e, size_t n)
            {
                st->response.append(st->buf.data(), n);
                bool closed = e == asio::error::eof;
                if (e && !closed)
                    return (void)self->FetchDone(udn, gen);
                if (st->response.size() > kMaxDescription)
                    return (void)self->FetchDone(udn, gen);
                auto body = upnp::HttpResponseBody(st->response, closed);
                if (!body)
                {
                    if (closed)
                        return (void)self->FetchDone(udn, gen);
                    return self->ReadMore(st, udn, lifetime, gen, hostText);
                }
                st->Abort();
                bool gone = self->FetchDone(udn, gen);
                if (gen != self->generation || gone)
                    return;
                auto device = upnp::ParseDeviceDescription(*body);
                if (!device || device->udn != udn)
                    return;
                device->locationHost = hostText;
                self->known[udn] = Known{std::chrono::steady_clock::now() + lifetime};
                self->callback->DeviceAdded(*device);
            });
    }

    // True when the device said goodbye while its description was fetched.
    bool FetchDone(const std::string& udn, unsigned gen)
    {
        if (gen != generation)
            return false;
        auto f = fetching.find(udn);
        if (f == fetching.end())
            return false;
        bool gone = f->second.gone;
        fetching.erase(f);
        return gone;
    }
};

UPnPService::UPnPService(std::shared_ptr<UPnPDeviceFinderCallback> callback)
    : UPnPService(std::move(callback), Options{})
{
}

UPnPService::UPnPService(std::shared_ptr<UPnPDeviceFinderCallback> callback, Options options)
{
    try
    {
        m_impl = std::make_shared<Impl>(std::move(callback), std::move(options));
        m_thread = std::thread(
            [impl = m_impl]
            {
                for (;;)
                {
                    try
                    {
                        impl->io.run();
                        break;
                    }
                    catch (const std::exception& e)
                    {
                        std::cerr << "Brellin: UPnP: " << e.what() << "\n";
                    }
                }
                std::lock_guard lock(impl->doneLock);
                impl->done = true;
                impl->doneCv.notify_all();
            });
    }
    catch (const std::exception&)
    {
        throw UPnPFailedException();
    }
}

UPnPService::~UPnPService()
{
    // Every socket and timer is closed, so the pending handlers run with an
    // error, drop their hold on the service and the loop runs dry. Stopped
    // instead, they would stay queued in the loop they keep alive.
    Cancel();
    m_impl->work.reset();
    {
        std::unique_lock lock(m_impl->doneLock);
        if (!m_impl->doneCv.wait_for(lock, std::chrono::seconds(2), [this] { return m_impl->done; }))
            m_impl->io.stop();
    }
    m_thread.join();
}

bool UPnPService::Search(const std::string& deviceType)
{
    return m_impl->OnThread([impl = m_impl.get(), deviceType] { return impl->SearchHere(deviceType); });
}

void UPnPService::Cancel()
{
    m_impl->OnThread([impl = m_impl.get()] { impl->CancelHere(); });
}
