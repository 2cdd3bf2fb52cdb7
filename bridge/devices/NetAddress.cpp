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
        cut = text.find_first_of("/?");
        auto colon = text.find(':');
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
