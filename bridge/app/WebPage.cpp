/*
 * Decides whether an address may be opened as a web page and gives its text if so. WebPageUrl
 * checks the scheme, then the host and path against the characters they may hold, and one failed
 * check yields nullopt. An address that passes is joined by ToString.
 */
#include "app/WebPage.h"

#include <cctype>

namespace
{
bool isUnreserved(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' || c == '~';
}

// host, [v6], either with an optional :port
bool validAuthority(const std::string& host)
{
    std::string::size_type i = 0;
    if (!host.empty() && host[0] == '[')
    {
        auto close = host.find(']');
        // No closing bracket, or "[]" with nothing inside.
        if (close == std::string::npos || close == 1)
            return false;
        for (std::string::size_type k = 1; k < close; ++k)
            if (!std::isxdigit(static_cast<unsigned char>(host[k])) && host[k] != ':' && host[k] != '.')
                return false;
        i = close + 1;
    }
    else
    {
        while (i < host.size() && (std::isalnum(static_cast<unsigned char>(host[i])) || host[i] == '-' ||
                                   host[i] == '.' || host[i] == '_'))
            ++i;
        if (i == 0)
            return false;
    }
    if (i == host.size())
        return true;
    // For "agg:5000" i is 3, and 8 - 3 - 1 leaves four port digits; a bare colon or more than five
    // characters is refused.
    if (host[i] != ':' || i + 1 == host.size() || host.size() - i - 1 > 5)
        return false;
    for (++i; i < host.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(host[i])))
            return false;
    return true;
}

bool validPath(const std::string& path)
{
    // The host alone makes a URL, so no path is needed.
    if (path.empty())
        return true;
    if (path[0] != '/' && path[0] != '?')
        return false;
    static const std::string extra = "!$&'()*+,;=:@/?%";
    for (char c : path)
        if (!isUnreserved(c) && extra.find(c) == std::string::npos)
            return false;
    return true;
}
} // namespace

std::optional<std::string> WebPageUrl(const NetAddress& a)
{
    if (a.service != "http" && a.service != "https")
        return std::nullopt;
    if (!validAuthority(a.host) || !validPath(a.path))
        return std::nullopt;
    return a.ToString();
}
