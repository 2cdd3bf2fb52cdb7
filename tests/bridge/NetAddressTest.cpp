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
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(NetAddress, SchemeIsCaseSensitiveWhenWritten)
{
    EXPECT_EQ(NetAddress("h:1", "WSS", "/x").ToString(), "h:1:WSS/x");
    EXPECT_TRUE(NetAddress("h", "wss").IsWebSocket());
    EXPECT_FALSE(NetAddress("h", "5000").IsWebSocket());
}
} // namespace
