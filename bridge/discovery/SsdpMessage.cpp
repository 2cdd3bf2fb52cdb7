/*
 * Parses what UPnP discovery receives: SSDP datagrams, the HTTP answer that carries a device
 * description, and the XML inside it. Beast does the HTTP parsing through the shared helper feed,
 * and pugixml reads the description into a UPnPDevice. Input that does not hold comes back as
 * nullopt, false or Failed, not as an exception raised here. The last functions judge whether a
 * presentation URL points at the device that answered, and take the device's identity out of a
 * USN.
 */
#include "discovery/SsdpMessage.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <string_view>

namespace upnp
{
namespace beast = boost::beast;
namespace http = boost::beast::http;

namespace
{
// Far above the header of any announcement, which fits one datagram.
constexpr std::uint32_t kMaxSsdpHeader = 16 * 1024;

// The cast to unsigned char is required: tolower is undefined for negative values, which a plain
// char above 0x7F can be.
std::string lower(std::string s)
{
    for (auto& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string trim(const std::string& s)
{
    auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return {};
    // A non-blank character was found above, so this search succeeds too. For "  a b " b is 2 and
    // e is 4, which keeps three characters, "a b".
    auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// Hands the parser the text until it is done or wants more; need_more then.
template <class Parser> void feed(Parser& parser, std::string_view text, beast::error_code& ec)
{
    // A parse error returns at once, so need_more below cannot hide it. When the parser finishes,
    // ec stays as the caller passed it, which is why callers clear it before feeding again.
    while (!text.empty() && !parser.is_done())
    {
        const size_t used = parser.put(boost::asio::buffer(text.data(), text.size()), ec);
        if (ec)
            return;
        // No progress without an error would otherwise loop forever.
        if (used == 0)
            break;
        text.remove_prefix(used);
    }
    if (!parser.is_done())
        ec = http::error::need_more;
}

bool parseSize(const std::string& s, int base, size_t& out)
{
    auto t = trim(s);
    if (t.empty())
        return false;
    auto r = std::from_chars(t.data(), t.data() + t.size(), out, base);
    // The whole trimmed text must be a number: "80x", a sign or an overflowing value is refused.
    // `out` may already have been written when this returns false, so use it only on true.
    return r.ec == std::errc() && r.ptr == t.data() + t.size();
}

std::string childText(const pugi::xml_node& n, const char* name)
{
    // pugixml gives an empty text for a missing child, so absent and empty elements look the same
    // to callers.
    return trim(n.child(name).text().as_string());
}

void collectServices(const pugi::xml_node& device, std::vector<std::string>& out)
{
    // Only the device's own service list is read, not those of devices nested in it.
    for (auto s : device.child("serviceList").children("service"))
        out.push_back(childText(s, "serviceType"));
}
} // namespace

std::string SsdpMessage::header(const std::string& lowerName) const
{
    // Keys are stored in lower case, so the name must be passed that way. A missing header and an
    // empty one both give an empty string.
    auto it = headers.find(lowerName);
    return it == headers.end() ? std::string() : it->second;
}

std::optional<int> SsdpMessage::maxAge() const
{
    std::string cc = lower(header("cache-control"));
    auto p = cc.find("max-age");
    if (p == std::string::npos)
        return std::nullopt;
    p = cc.find('=', p);
    if (p == std::string::npos)
        return std::nullopt;
    int v = 0;
    auto t = trim(cc.substr(p + 1));
    // Text after the digits is ignored: "max-age = 1800, public" gives 1800. No digits, an
    // overflow or a negative number gives nullopt.
    auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    if (r.ec != std::errc() || v < 0)
        return std::nullopt;
    return v;
}

std::optional<SsdpMessage> ParseSsdp(const std::string& datagram)
{
    // Lines ended by a bare line feed are taken as well: some devices send them.
    std::string text;
    text.reserve(datagram.size() + 64);
    for (size_t k = 0; k < datagram.size(); ++k)
    {
        // Turns "a\nb\r\n" into "a\r\nb\r\n". The test for k == 0 comes first so that nothing
        // before the start is read.
        if (datagram[k] == '\n' && (k == 0 || datagram[k - 1] != '\r'))
            text += '\r';
        text += datagram[k];
    }
    SsdpMessage m;
    auto take = [&](auto& parser) -> bool
    {
        // Shared by the request and the response parser. True means the header is complete and
        // copied into m; of a repeated header the last value stays.
        parser.header_limit(kMaxSsdpHeader);
        parser.eager(true);
        beast::error_code ec;
        feed(parser, text, ec);
        // A datagram without the blank line that ends the header.
        if (ec == http::error::need_more && !parser.is_header_done())
        {
            ec = {};
            feed(parser, "\r\n", ec);
            if (ec == http::error::need_more && !parser.is_header_done())
            {
                ec = {};
                feed(parser, "\r\n", ec);
            }
        }
        // need_more is accepted once the header is complete, since only the header is used and a
        // body that has not come does not matter.
        if ((ec && ec != http::error::need_more) || !parser.is_header_done())
            return false;
        for (const auto& field : parser.get())
            m.headers[lower(std::string(field.name_string()))] = trim(std::string(field.value()));
        return true;
    };
    if (text.rfind("HTTP/", 0) == 0)
    {
        http::response_parser<http::empty_body> parser;
        // Tells the parser to expect no body; without a length it would otherwise wait for the
        // connection to close, which a datagram never reports.
        parser.skip(true);
        if (!take(parser) || parser.get().result_int() != 200)
            return std::nullopt;
        m.kind = SsdpMessage::Response;
        return m;
    }
    http::request_parser<http::empty_body> parser;
    if (!take(parser))
        return std::nullopt;
    const std::string method = lower(std::string(parser.get().method_string()));
    if (method == "notify")
        m.kind = SsdpMessage::Notify;
    else if (method == "m-search")
        m.kind = SsdpMessage::Search;
    else
        return std::nullopt;
    return m;
}

std::optional<HttpUrl> ParseHttpUrl(const std::string& url)
{
    if (lower(url.substr(0, 7)) != "http://")
        return std::nullopt;
    HttpUrl u;
    auto rest = url.substr(7);
    auto slash = rest.find_first_of("/?");
    std::string authority = rest.substr(0, slash);
    if (slash != std::string::npos)
        u.target = rest.substr(slash);
    // A query directly after the host still needs a path in the request line: "?x" becomes "/?x".
    if (u.target[0] == '?')
        u.target = "/" + u.target;
    // User information before the host is refused, not skipped.
    if (authority.find('@') != std::string::npos || authority.empty())
        return std::nullopt;
    auto colon = authority.rfind(':');
    if (colon != std::string::npos)
    {
        u.port = authority.substr(colon + 1);
        authority = authority.substr(0, colon);
        size_t port = 0;
        if (!parseSize(u.port, 10, port) || port == 0 || port > 65535)
            return std::nullopt;
    }
    if (authority.empty())
        return std::nullopt;
    u.host = authority;
    // Request lines must not be split by what the network sent.
    for (char c : u.host + u.target)
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f)
            return std::nullopt;
    return u;
}

void LimitDescriptionParser(DescriptionParser& parser)
{
    // Both limits must be set before the first bytes are fed. A longer header or body then becomes
    // a parse error, which FeedDescription reports as Failed.
    parser.header_limit(kMaxDescriptionHeader);
    parser.body_limit(kMaxDescription);
}

Fetched FeedDescription(DescriptionParser& parser, std::string_view bytes, bool connectionClosed)
{
    beast::error_code ec;
    feed(parser, bytes, ec);
    if (ec == http::error::need_more && connectionClosed)
    {
        // A connection closed before a byte came is no answer; the parser may be told of an end only after some.
        if (!parser.got_some())
            return Fetched::Failed;
        ec = {};
        // A body without a declared length ends with the connection, so this completes it. If a
        // length was declared and bytes are missing, the parser reports an error and the result is
        // Failed.
        parser.put_eof(ec);
    }
    if (ec == http::error::need_more)
        return Fetched::More;
    // The status is looked at only once the message is complete; any answer other than 200 is
    // Failed.
    if (ec || !parser.is_done() || parser.get().result() != http::status::ok)
        return Fetched::Failed;
    return Fetched::Done;
}

std::optional<std::string> HttpResponseBody(const std::string& raw, bool connectionClosed)
{
    DescriptionParser parser;
    LimitDescriptionParser(parser);
    // The text is all there is, so More counts as failure here just as Failed does.
    if (FeedDescription(parser, raw, connectionClosed) != Fetched::Done)
        return std::nullopt;
    return parser.get().body();
}

std::optional<UPnPDevice> ParseDeviceDescription(const std::string& xml)
{
    pugi::xml_document doc;
    if (!doc.load_buffer(xml.data(), xml.size(), pugi::parse_default))
        return std::nullopt;
    auto root = doc.child("root");
    auto device = root.child("device");
    if (!device)
        return std::nullopt;
    UPnPDevice d;
    d.deviceType = childText(device, "deviceType");
    d.friendlyName = childText(device, "friendlyName");
    d.modelName = childText(device, "modelName");
    d.serialNumber = childText(device, "serialNumber");
    d.udn = childText(device, "UDN");
    d.presentationURL = childText(device, "presentationURL");
    collectServices(device, d.serviceTypes);
    // The UDN is what identifies a device, so a description without one is refused. Other missing
    // fields stay empty, and locationHost is left for the caller because the XML does not hold it.
    if (d.udn.empty())
        return std::nullopt;
    return d;
}

namespace
{
// The host of an http or https page URL (without brackets), when the URL has that form; nullopt otherwise.
std::optional<std::string> pageHost(const std::string& presentationURL, bool* bracketed)
{
    *bracketed = false;
    const std::string url = lower(presentationURL);
    size_t start;
    if (url.rfind("http://", 0) == 0)
        start = 7;
    else if (url.rfind("https://", 0) == 0)
        start = 8;
    else
        return std::nullopt;
    std::string host;
    if (url.compare(start, 1, "[") == 0)
    {
        auto close = url.find(']', start);
        if (close == std::string::npos)
            return std::nullopt;
        *bracketed = true;
        host = presentationURL.substr(start + 1, close - start - 1);
        start = close + 1;
    }
    else
    {
        // '@' ends the host here and is not among the characters allowed to follow it, so a URL
        // with user information gives nullopt.
        auto end = url.find_first_of(":/?#@", start);
        host = presentationURL.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? url.size() : end;
    }
    // What may follow the host: a port, then the path.
    if (start < url.size() && url[start] != ':' && url[start] != '/' && url[start] != '?' && url[start] != '#')
        return std::nullopt;
    return host;
}
} // namespace

bool PresentationOnSender(const std::string& presentationURL, const std::string& sender)
{
    // No page means nothing that could point elsewhere.
    if (presentationURL.empty())
        return true;
    bool bracketed = false;
    const auto host = pageHost(presentationURL, &bracketed);
    if (!host)
        return false;
    boost::system::error_code ec, senderEc;
    auto hostAddress = boost::asio::ip::make_address(*host, ec);
    auto senderAddress = boost::asio::ip::make_address(sender, senderEc);
    // Parsed addresses are compared, so two spellings of one IPv6 address match. Both error codes
    // must be clear, because two failed parses would give equal default addresses. A host given by
    // name fails to parse and returns false; PresentationHostName yields that name.
    return !ec && !senderEc && hostAddress == senderAddress;
}

std::optional<std::string> PresentationHostName(const std::string& presentationURL)
{
    bool bracketed = false;
    const auto host = pageHost(presentationURL, &bracketed);
    boost::system::error_code ec;
    // Brackets enclose an address literal, so what stands in them is never a name.
    if (!host || host->empty() || bracketed)
        return std::nullopt;
    boost::asio::ip::make_address(*host, ec);
    if (!ec)
        return std::nullopt;
    // Letters, digits, hyphens and dots only: anything else is no name a resolver should be handed.
    for (unsigned char c : *host)
        if (!std::isalnum(c) && c != '-' && c != '.')
            return std::nullopt;
    // A name made of digits and dots alone would be an address in a form the check above does not take.
    if (host->find_first_not_of("0123456789.") == std::string::npos)
        return std::nullopt;
    return host;
}

std::string UdnOfUsn(const std::string& usn)
{
    // "uuid:1234::upnp:rootdevice" gives "uuid:1234"; the single colon does not match. A USN
    // without "::" is returned whole.
    auto p = usn.find("::");
    return p == std::string::npos ? usn : usn.substr(0, p);
}
} // namespace upnp
