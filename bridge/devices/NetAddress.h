#pragma once
#include <string>

// The address of one aggregator endpoint: host[:port] with a port as service,
// or a URI whose scheme is the service (its host then carries the ":port").
struct NetAddress
{
    std::string host;
    std::string service;
    std::string path;

    NetAddress() = default;
    NetAddress(std::string h, std::string s, std::string p = {})
        : host(std::move(h)), service(std::move(s)), path(std::move(p))
    {
    }

    static NetAddress Parse(const std::string& text);
    // An IPv6 literal in brackets, as it is written before a ":port"; other hosts unchanged.
    static std::string HostLiteral(const std::string& host);
    // The host without the brackets of an IPv6 literal, as a resolver takes it.
    std::string BareHost() const;
    std::string ToString() const;
    bool HasScheme() const;
    bool IsWebSocket() const { return service == "ws" || service == "wss"; }

    bool operator==(const NetAddress& o) const { return host == o.host && service == o.service && path == o.path; }
};
