#include "CaseName.h"
#include "devices/NetAddress.h"

#include <gtest/gtest.h>

namespace
{
struct Case
{
    const char* text;
    const char* host;
    const char* service;
    const char* path;
    const char* back; // ToString of the result
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.text;
}

const Case kCases[] = {
    {"192.168.0.10:5000", "192.168.0.10", "5000", "", "192.168.0.10:5000"},
    {"wss://agg.example:443/socket", "agg.example:443", "wss", "/socket", "wss://agg.example:443/socket"},
    {"ws://10.0.0.2/a?b=c", "10.0.0.2", "ws", "/a?b=c", "ws://10.0.0.2/a?b=c"},
    {"http://10.1.2.3", "10.1.2.3", "http", "", "http://10.1.2.3"},
    {"host:5000?x", "host", "5000", "?x", "host:5000?x"},
    {"host:5000/p", "host", "5000", "/p", "host:5000/p"},
    // An unknown scheme is not a scheme form when written back.
    {"ftp://h", "h", "ftp", "", "h:ftp"},
    // A colon in the path is no port separator.
    {"host/a:b", "host", "", "/a:b", "host/a:b"},
    {"justahost", "justahost", "", "", "justahost"},
    // IPv6 literals keep their brackets, so their colons are not the port's.
    {"[::1]:5000", "[::1]", "5000", "", "[::1]:5000"},
    {"[fe80::2%lo]:7000/p", "[fe80::2%lo]", "7000", "/p", "[fe80::2%lo]:7000/p"},
    {"ws://[::1]:8080/x", "[::1]:8080", "ws", "/x", "ws://[::1]:8080/x"},
};

class NetAddressParse : public ::testing::TestWithParam<Case>
{
};

TEST_P(NetAddressParse, SplitsAndWritesBack)
{
    const Case& c = GetParam();
    NetAddress a = NetAddress::Parse(c.text);
    EXPECT_EQ(a.host, c.host);
    EXPECT_EQ(a.service, c.service);
    EXPECT_EQ(a.path, c.path);
    EXPECT_EQ(a.ToString(), c.back);
}

INSTANTIATE_TEST_SUITE_P(Table, NetAddressParse, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return halvane::test::CaseName(info.param.text); });

TEST(NetAddress, SchemeIsCaseSensitiveWhenWritten)
{
    EXPECT_EQ(NetAddress("h:1", "WSS", "/x").ToString(), "h:1:WSS/x");
    EXPECT_TRUE(NetAddress("h", "wss").IsWebSocket());
    EXPECT_FALSE(NetAddress("h", "5000").IsWebSocket());
}
TEST(NetAddress, Ipv6HostsAreBracketedOnceAndResolvedBare)
{
    struct
    {
        const char* typed;
        const char* literal;
    } cases[] = {{"::1", "[::1]"}, {"[::1]", "[::1]"}, {"10.0.0.1", "10.0.0.1"}, {"agg", "agg"}, {"", ""}};
    for (const auto& c : cases)
    {
        EXPECT_EQ(NetAddress::HostLiteral(c.typed), c.literal) << c.typed;
        NetAddress a(NetAddress::HostLiteral(c.typed), "5000");
        EXPECT_EQ(NetAddress::Parse(a.ToString()), a) << c.typed;
    }
    // A scheme typed into the address field is no IPv6 literal: the key it makes reads back as the same text.
    const NetAddress typedScheme(NetAddress::HostLiteral("http://agg"), "5000");
    EXPECT_EQ(typedScheme.ToString(), "http://agg:5000");
    EXPECT_EQ(NetAddress::Parse(typedScheme.ToString()).ToString(), typedScheme.ToString());
    EXPECT_EQ(NetAddress("[::1]", "5000").BareHost(), "::1");
    EXPECT_EQ(NetAddress("10.0.0.1", "5000").BareHost(), "10.0.0.1");
}
} // namespace
