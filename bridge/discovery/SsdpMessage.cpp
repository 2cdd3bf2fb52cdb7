#include "discovery/SsdpMessage.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>

namespace upnp
{
namespace
{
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
    auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// Splits header lines after the start line; false when the block is unusable.
bool parseHeaders(const std::string& block, std::string& startLine, std::map<std::string, std::string>& headers)
{
    size_t pos = 0;
    bool first = true;
    while (pos < block.size())
    {
        auto eol = block.find('\n', pos);
        std::string line = block.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos);
        pos = eol == std::string::npos ? block.size() : eol + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (first)
        {
            startLine = line;
            first = false;
            continue;
        }
        if (line.empty())
            break;
        auto colon = line.find(':');
        if (colon == std::string::npos || colon == 0)
            continue;
        headers[lower(trim(line.substr(0, colon)))] = trim(line.substr(colon + 1));
    }
    return !first;
}

bool parseSize(const std::string& s, int base, size_t& out)
{
    auto t = trim(s);
    if (t.empty())
        return false;
    auto r = std::from_chars(t.data(), t.data() + t.size(), out, base);
    return r.ec == std::errc() && r.ptr == t.data() + t.size();
}

std::string childText(const pugi::xml_node& n, const char* name)
{
    return trim(n.child(name).text().as_string());
}

void collectServices(const pugi::xml_node& device, std::vector<std::string>& out)
{
    for (auto s : device.child("serviceList").children("service"))
        out.push_back(childText(s, "serviceType"));
}
} // namespace

std::string SsdpMessage::header(const std::string& lowerName) const
{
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
    auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    if (r.ec != std::errc() || v < 0)
        return std::nullopt;
    return v;
}

std::optional<SsdpMessage> ParseSsdp(const std::string& datagram)
{
    SsdpMessage m;
    std::string start;
    if (!parseHeaders(datagram, start, m.headers))
        return std::nullopt;
    std::string s = lower(start);
    if (s.rfind("http/1.", 0) == 0)
    {
        auto sp = s.find(' ');
        if (sp == std::string::npos || s.compare(sp + 1, 3, "200") != 0)
            return std::nullopt;
        m.kind = SsdpMessage::Response;
    }
    else if (s.rfind("notify ", 0) == 0)
        m.kind = SsdpMessage::Notify;
    else if (s.rfind("m-search ", 0) == 0)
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
    if (u.target[0] == '?')
        u.target = "/" + u.target;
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

std::optional<std::string> HttpResponseBody(const std::string& raw, bool connectionClosed)
{
    auto end = raw.find("\r\n\r\n");
    size_t bodyStart = end == std::string::npos ? std::string::npos : end + 4;
    if (end == std::string::npos)
    {
        end = raw.find("\n\n");
        if (end == std::string::npos)
            return std::nullopt;
        bodyStart = end + 2;
    }
    std::string start;
    std::map<std::string, std::string> headers;
    if (!parseHeaders(raw.substr(0, end + 1), start, headers))
        return std::nullopt;
    std::string s = lower(start);
    auto sp = s.find(' ');
    if (s.rfind("http/1.", 0) != 0 || sp == std::string::npos || s.compare(sp + 1, 3, "200") != 0)
        return std::nullopt;
    std::string body = raw.substr(bodyStart);
    if (lower(headers["transfer-encoding"]).find("chunked") != std::string::npos)
    {
        std::string out;
        size_t pos = 0;
        for (;;)
        {
            auto eol = body.find("\r\n", pos);
            if (eol == std::string::npos)
                return std::nullopt;
            std::string sizeText = body.substr(pos, eol - pos);
            auto semi = sizeText.find(';');
            if (semi != std::string::npos)
                sizeText.resize(semi);
            size_t n = 0;
            if (!parseSize(sizeText, 16, n))
                return std::nullopt;
            pos = eol + 2;
            if (n == 0)
                return out;
            if (body.size() - pos < n + 2)
                return std::nullopt;
            out.append(body, pos, n);
            pos += n + 2;
        }
    }
    auto cl = headers.find("content-length");
    if (cl != headers.end())
    {
        size_t n = 0;
        if (!parseSize(cl->second, 10, n))
            return std::nullopt;
        if (body.size() < n)
            return std::nullopt;
        return body.substr(0, n);
    }
    if (connectionClosed)
        return body;
    return std::nullopt;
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
    if (d.udn.empty())
        return std::nullopt;
    return d;
}

std::string UdnOfUsn(const std::string& usn)
{
    auto p = usn.find("::");
    return p == std::string::npos ? usn : usn.substr(0, p);
}
} // namespace upnp
