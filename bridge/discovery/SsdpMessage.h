#pragma once
// Plain parsers for what SSDP and the description fetch bring in from outside.
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "devices/ZUPH.h"

namespace upnp
{
// An SSDP datagram: a search response ("HTTP/1.1 200 OK") or a NOTIFY.
struct SsdpMessage
{
    enum Kind
    {
        Response,
        Notify,
        Search,
    } kind = Response;
    std::map<std::string, std::string> headers; // names in lower case

    std::string header(const std::string& lowerName) const;
    // The max-age of CACHE-CONTROL in seconds, when it has one.
    std::optional<int> maxAge() const;
};

std::optional<SsdpMessage> ParseSsdp(const std::string& datagram);

// A URL of the form http://host[:port]/path.
struct HttpUrl
{
    std::string host;
    std::string port = "80";
    std::string target = "/";
};
std::optional<HttpUrl> ParseHttpUrl(const std::string& url);

// The reader of a description fetch, bounded in header and body.
using DescriptionParser = boost::beast::http::response_parser<boost::beast::http::string_body>;
inline constexpr std::uint32_t kMaxDescriptionHeader = 16 * 1024;
inline constexpr std::uint64_t kMaxDescription = 256 * 1024;
void LimitDescriptionParser(DescriptionParser& parser);
enum class Fetched
{
    More,   // the response goes on
    Done,   // a whole response of status 200: its body is the parser's
    Failed, // another status, malformed, or past a limit
};
// Hands the parser what came in; `connectionClosed` when nothing more will.
Fetched FeedDescription(DescriptionParser& parser, std::string_view bytes, bool connectionClosed);

// The body of a complete HTTP/1.x response with status 200 (Content-Length,
// chunked, or up to the close), or nullopt while it is incomplete or unusable.
std::optional<std::string> HttpResponseBody(const std::string& raw, bool connectionClosed);

// The root device of a UPnP description with its service types; nullopt for a
// document that is not one.
std::optional<UPnPDevice> ParseDeviceDescription(const std::string& xml);

// Whether a description's presentation page may be listed for the device that
// sent it from `sender` (an IP address): an http or https URL whose host is
// that address, or no page at all. Anything else (another host, a name, no
// host, another scheme) would have the row and Connect reach somewhere the
// device never announced itself from.
bool PresentationOnSender(const std::string& presentationURL, const std::string& sender);

// The host name of a page URL that names its host rather than giving its address: the page is on the sender
// when the name resolves to the sender's address. nullopt for an address, a malformed URL or another scheme.
std::optional<std::string> PresentationHostName(const std::string& presentationURL);

// The UDN part of a USN ("uuid:...::urn:..." gives "uuid:...").
std::string UdnOfUsn(const std::string& usn);
} // namespace upnp
