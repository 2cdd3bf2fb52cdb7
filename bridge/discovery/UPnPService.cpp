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

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/write.hpp>

#include <algorithm>
#include <array>
#include <deque>
#include <set>
#include <future>
#include <iostream>
#include <map>
#include <condition_variable>
#include <mutex>

namespace asio = boost::asio;
using asio::ip::udp;
using boost::system::error_code;
namespace http = boost::beast::http;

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
    auto r = m_list->FindByUDN(udn);
    if (!r)
        return;
    // A bridge runs for it: its row is the only place where it can be disconnected, so the row stays (Refresh
    // removes it once it is disconnected).
    if (const int status = r->Status(); status != NoBasestation && status != Disconnected)
    {
        std::cerr << "Brellin: " << r->DeviceKey() << " said goodbye; it stays listed while it is connected\n";
        return;
    }
    m_list->Remove(r);
}

void UPnPDeviceFinderCallback::DeviceRefused(const std::string& udn, const std::string& why)
{
    // A network of hostile senders could name devices without end: past this many, standard error alone says it.
    constexpr std::size_t kRefusalsTold = 256;
    {
        std::lock_guard lock(m_refusedLock);
        if (m_refused.size() >= kRefusalsTold || !m_refused.insert(udn).second)
            return;
    }
    for (auto& l : m_refusal)
        l(why);
}

void UPnPDeviceFinderCallback::SearchComplete()
{
    for (auto& l : m_searchComplete)
        l();
}

namespace
{
constexpr int kDefaultMaxAge = 1800;
// Senders remembered as slow: a flood from more addresses than this is remembered no further.
constexpr std::size_t kSlowSendersKept = 4096;
constexpr unsigned kCopiesOfOneAnnouncement = 3;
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
    // A description to fetch: what the announcement said.
    struct Wanted
    {
        upnp::HttpUrl url;
        asio::ip::address host;
        std::string udn;
        std::chrono::seconds lifetime;
        // Announcements heard again while it waited.
        unsigned repeats = 0;
    };
    size_t inFlight = 0;
    std::map<asio::ip::address, size_t> inFlightFrom;
    // One waiting fetch a sender. Senders whose last fetch failed (a slow or silent server) wait behind every other,
    // and give their place to a sender that is not known to fail.
    std::map<asio::ip::address, Wanted> waitingOf;
    std::deque<asio::ip::address> waitingFresh, waitingSlow;
    std::set<asio::ip::address> slowSenders;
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
        waitingOf.clear();
        waitingFresh.clear();
        waitingSlow.clear();
        inFlight = 0;
        inFlightFrom.clear();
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
            if (!f->second.state.lock())
                RepeatedWhileWaiting(from.address());
            return;
        }
        auto url = upnp::ParseHttpUrl(m->header("location"));
        // The description is fetched only from the address that announced it,
        // so a datagram cannot point this program at another host.
        error_code ec;
        auto host = url ? asio::ip::make_address(url->host, ec) : asio::ip::address();
        if (!url || ec || host != from.address())
            return;
        Request(Wanted{*url, host, udn, lifetime}, gen);
    }

    struct FetchState
    {
        explicit FetchState(asio::io_context& io) : socket(io), timer(io) { upnp::LimitDescriptionParser(parser); }
        void Abort()
        {
            error_code ignored;
            timer.cancel();
            socket.close(ignored);
        }
        asio::ip::tcp::socket socket;
        asio::steady_timer timer;
        http::request<http::empty_body> request;
        upnp::DescriptionParser parser;
        std::array<char, 4096> buf{};
    };

    // Each fetch holds a descriptor for up to its time-out, and announcements cost a sender nothing: a flood of
    // them must not take every descriptor the program has. So few run at once, fewer from any one sender, and one
    // more a sender waits; the rest are heard again at their next announcement. The queue is bounded by senders,
    // not by announcements, so a slow sender's repeats never keep a new sender out.
    void Request(Wanted w, unsigned gen)
    {
        if (inFlight < options.maxFetches && inFlightFrom[w.host] < options.maxFetchesPerSender)
            return Fetch(std::move(w), gen);
        if (auto it = waitingOf.find(w.host); it != waitingOf.end())
        {
            // Its newest announcement takes the place of the one that waited. A device announces itself a few
            // times and then every few minutes: a sender that repeats while it waits goes behind those that do not.
            fetching.erase(it->second.udn);
            fetching[w.udn] = Fetching{false, {}};
            w.repeats = it->second.repeats;
            it->second = std::move(w);
            RepeatedWhileWaiting(it->first);
            return;
        }
        const bool slow = slowSenders.count(w.host) != 0;
        if (waitingOf.size() >= options.maxWaiting)
        {
            if (slow || !DropSlowestWaiting())
                return;
        }
        fetching[w.udn] = Fetching{false, {}};
        (slow ? waitingSlow : waitingFresh).push_back(w.host);
        waitingOf.emplace(w.host, std::move(w));
    }

    // Devices send each announcement two or three times, since a datagram can be lost: those copies are one
    // announcement, and only a sender that goes on repeating is put behind.
    void RepeatedWhileWaiting(const asio::ip::address& host)
    {
        auto entry = waitingOf.find(host);
        if (entry == waitingOf.end() || ++entry->second.repeats < kCopiesOfOneAnnouncement)
            return;
        if (auto fresh = std::find(waitingFresh.begin(), waitingFresh.end(), host); fresh != waitingFresh.end())
        {
            waitingFresh.erase(fresh);
            waitingSlow.push_back(host);
        }
    }

    // Makes room by dropping the oldest waiting fetch of a sender known to fail; false when there is none.
    bool DropSlowestWaiting()
    {
        while (!waitingSlow.empty())
        {
            const auto host = waitingSlow.front();
            waitingSlow.pop_front();
            if (auto it = waitingOf.find(host); it != waitingOf.end())
            {
                fetching.erase(it->second.udn);
                waitingOf.erase(it);
                return true;
            }
        }
        return false;
    }

    void StartWaiting(unsigned gen)
    {
        for (auto* order : {&waitingFresh, &waitingSlow})
            for (auto it = order->begin(); it != order->end() && inFlight < options.maxFetches;)
            {
                auto entry = waitingOf.find(*it);
                if (entry == waitingOf.end())
                {
                    it = order->erase(it);
                    continue;
                }
                if (inFlightFrom[*it] >= options.maxFetchesPerSender)
                {
                    ++it;
                    continue;
                }
                Wanted w = std::move(entry->second);
                waitingOf.erase(entry);
                it = order->erase(it);
                // A device that said goodbye while it waited is not asked.
                if (auto f = fetching.find(w.udn); f != fetching.end() && f->second.gone)
                {
                    fetching.erase(f);
                    continue;
                }
                Fetch(std::move(w), gen);
            }
    }

    // What a sender's last fetch showed: one that failed puts its later fetches behind those of other senders.
    void NoteSender(const asio::ip::address& host, bool answered)
    {
        if (answered)
            slowSenders.erase(host);
        else if (slowSenders.size() < kSlowSendersKept)
            slowSenders.insert(host);
    }

    static void Forget(std::map<asio::ip::address, size_t>& counts, const asio::ip::address& host)
    {
        auto c = counts.find(host);
        if (c != counts.end() && --c->second == 0)
            counts.erase(c);
    }

    void Fetch(Wanted w, unsigned gen)
    {
        auto st = std::make_shared<FetchState>(io);
        fetching[w.udn] = Fetching{false, st};
        ++inFlight;
        ++inFlightFrom[w.host];
        st->request.method(http::verb::get);
        st->request.target(w.url.target);
        st->request.version(11);
        st->request.set(http::field::host, w.url.host + ":" + w.url.port);
        st->request.set(http::field::connection, "close");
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
        asio::ip::tcp::endpoint to(w.host, static_cast<unsigned short>(std::stoi(w.url.port)));
        auto self = shared_from_this();
        st->socket.async_connect(to,
                                 [self, st, w, gen](const error_code& e)
                                 {
                                     if (e)
                                         return (void)self->FetchDone(w, gen, false);
                                     http::async_write(st->socket, st->request,
                                                       [self, st, w, gen](const error_code& e2, size_t)
                                                       {
                                                           if (e2)
                                                               return (void)self->FetchDone(w, gen, false);
                                                           self->ReadMore(st, w, gen);
                                                       });
                                 });
    }

    void ReadMore(std::shared_ptr<FetchState> st, Wanted w, unsigned gen)
    {
        st->socket.async_read_some(
            asio::buffer(st->buf),
            [self = shared_from_this(), st, w, gen](const error_code& e, size_t n)
            {
                bool closed = e == asio::error::eof;
                if (e && !closed)
                    return (void)self->FetchDone(w, gen, false);
                switch (upnp::FeedDescription(st->parser, std::string_view(st->buf.data(), n), closed))
                {
                case upnp::Fetched::More:
                    return self->ReadMore(st, w, gen);
                case upnp::Fetched::Failed:
                    return (void)self->FetchDone(w, gen, false);
                case upnp::Fetched::Done:
                    break;
                }
                st->Abort();
                bool gone = self->FetchDone(w, gen, true);
                if (gen != self->generation || gone)
                    return;
                auto device = upnp::ParseDeviceDescription(st->parser.get().body());
                if (!device || device->udn != w.udn)
                    return;
                // Known from now on either way: its next announcements only keep it alive.
                self->known[w.udn] = Known{std::chrono::steady_clock::now() + w.lifetime};
                self->ListIfOnSender(std::move(*device), w, gen);
            });
    }

    // A page on the address the device announced itself from is listed; so is one whose host name resolves to it.
    void ListIfOnSender(UPnPDevice device, const Wanted& w, unsigned gen)
    {
        const std::string hostText = w.host.to_string();
        auto refuse = [callback = callback, udn = w.udn, hostText](const std::string& url, const std::string& why)
        {
            const std::string line =
                "UPnP device " + udn + " at " + hostText + " is not listed: its page " + url + " " + why;
            std::cerr << "Brellin: " << line << "\n";
            callback->DeviceRefused(udn, line);
        };
        if (upnp::PresentationOnSender(device.presentationURL, hostText))
        {
            device.locationHost = hostText;
            callback->DeviceAdded(device);
            return;
        }
        const auto name = upnp::PresentationHostName(device.presentationURL);
        if (!name)
            return refuse(device.presentationURL, "is not on the address it announced itself from");
        auto resolver = std::make_shared<asio::ip::tcp::resolver>(io);
        resolver->async_resolve(
            *name, "",
            [self = shared_from_this(), resolver, device, w, gen, name = *name, refuse,
             hostText](const error_code& e, asio::ip::tcp::resolver::results_type results) mutable
            {
                if (gen != self->generation)
                    return;
                if (e)
                    return refuse(device.presentationURL, "names " + name + ", which cannot be resolved");
                for (const auto& r : results)
                {
                    auto a = r.endpoint().address();
                    if (a.is_v6() && a.to_v6().is_v4_mapped())
                        a = asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
                    if (a == w.host)
                    {
                        device.locationHost = hostText;
                        self->callback->DeviceAdded(device);
                        return;
                    }
                }
                refuse(device.presentationURL, "names " + name + ", which is not the address it announced itself from");
            });
    }

    // True when the device said goodbye while its description was fetched.
    bool FetchDone(const Wanted& w, unsigned gen, bool answered)
    {
        if (gen != generation)
            return false;
        --inFlight;
        Forget(inFlightFrom, w.host);
        NoteSender(w.host, answered);
        bool gone = false;
        if (auto f = fetching.find(w.udn); f != fetching.end())
        {
            gone = f->second.gone;
            fetching.erase(f);
        }
        StartWaiting(gen);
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
