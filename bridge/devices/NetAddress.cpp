#include "devices/NetAddress.h"

namespace
{
bool isScheme(const std::string& s)
{
    return s == "http" || s == "https" || s == "ws" || s == "wss";
}
} // namespace

NetAddress NetAddress::Parse(const std::string& text)
{
    NetAddress a;
    std::string::size_type cut;
    auto sep = text.find("://");
    if (sep != std::string::npos)
    {
        a.service = text.substr(0, sep);
        cut = text.find_first_of("/?", sep + 3);
        a.host = text.substr(sep + 3, cut == std::string::npos ? std::string::npos : cut - (sep + 3));
    }
    else
    {
        // An IPv6 literal stands in brackets; its colons are not the port's.
        std::string::size_type hostStart = 0;
        if (!text.empty() && text[0] == '[')
        {
            auto close = text.find(']');
            if (close != std::string::npos)
                hostStart = close + 1;
        }
        cut = text.find_first_of("/?", hostStart);
        auto colon = text.find(':', hostStart);
        // A colon inside the path is not a port separator.
        if (colon != std::string::npos && cut != std::string::npos && colon > cut)
            colon = std::string::npos;
        auto hostEnd = colon != std::string::npos ? colon : cut;
        a.host = text.substr(0, hostEnd);
        if (colon != std::string::npos)
            a.service = text.substr(colon + 1, cut == std::string::npos ? std::string::npos : cut - (colon + 1));
    }
    if (cut != std::string::npos)
        a.path = text.substr(cut);
    return a;
}

std::string NetAddress::HostLiteral(const std::string& host)
{
    // Only an address can be one: a typed "http://agg" has colons too, and in brackets its key would not read back.
    if (host.find(':') != std::string::npos && host.find('/') == std::string::npos && host.front() != '[')
        return "[" + host + "]";
    return host;
}

std::string NetAddress::BareHost() const
{
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        return host.substr(1, host.size() - 2);
    return host;
}

bool NetAddress::HasScheme() const
{
    return isScheme(service);
}

std::string NetAddress::ToString() const
{
    if (HasScheme())
        return service + "://" + host + path;
    if (service.empty())
        return host + path;
    return host + ":" + service + path;
}
