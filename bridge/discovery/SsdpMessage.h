#pragma once
// Plain parsers for what SSDP and the description fetch bring in from outside.
#include <map>
#include <optional>
#include <string>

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

// The body of a complete HTTP/1.x response with status 200 (Content-Length,
// chunked, or up to the close), or nullopt while it is incomplete or unusable.
std::optional<std::string> HttpResponseBody(const std::string& raw, bool connectionClosed);

// The root device of a UPnP description with its service types; nullopt for a
// document that is not one.
std::optional<UPnPDevice> ParseDeviceDescription(const std::string& xml);

// The UDN part of a USN ("uuid:...::urn:..." gives "uuid:...").
std::string UdnOfUsn(const std::string& usn);
} // namespace upnp
