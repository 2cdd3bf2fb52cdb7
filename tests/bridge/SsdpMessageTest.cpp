/*
 * Feeds literal discovery messages, URLs, HTTP responses and device XML to the parsers and checks
 * both the extracted values and the refusals. A refusal is an empty result, not an exception. In a
 * UPnP discovery these steps follow one another: a message names a location, the URL is split for
 * the request, the body is cut out of the response, and the XML yields the device's fields. The
 * tests share no state and can run in any order.
 */
#include "discovery/SsdpMessage.h"

#include <gtest/gtest.h>

#include <sstream>

namespace
{
using namespace upnp;

TEST(Ssdp, ParsesResponsesAndNotifies)
{
    // Headers are looked up below in lower case although they are sent in upper or mixed case, and
    // the spaces around "=" in max-age must not matter. The UDN is the part of the USN before the
    // double colon.
    auto r = ParseSsdp("HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age = 120\r\nST: urn:x:device:zuph:1\r\n"
                       "USN: uuid:abc::urn:x:device:zuph:1\r\nLocation: http://10.0.0.1:80/d.xml\r\n\r\n");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->kind, SsdpMessage::Response);
    EXPECT_EQ(r->header("st"), "urn:x:device:zuph:1");
    EXPECT_EQ(r->header("location"), "http://10.0.0.1:80/d.xml");
    EXPECT_EQ(r->maxAge(), 120);
    EXPECT_EQ(UdnOfUsn(r->header("usn")), "uuid:abc");

    // Bare line feeds are accepted as line ends here. With no CACHE-CONTROL header, maxAge is
    // empty, not zero.
    auto n = ParseSsdp("NOTIFY * HTTP/1.1\nNT: t\nNTS: ssdp:byebye\nUSN: uuid:z\n\n");
    ASSERT_TRUE(n);
    EXPECT_EQ(n->kind, SsdpMessage::Notify);
    EXPECT_EQ(n->header("nts"), "ssdp:byebye");
    EXPECT_FALSE(n->maxAge());

    // In order: no input, a status other than 200, an unknown start line, and a status line
    // without a code.
    for (const char* bad : {"", "HTTP/1.1 404 Not Found\r\n\r\n", "GARBAGE\r\n", "HTTP/1.1\r\n"})
        EXPECT_FALSE(ParseSsdp(bad)) << bad;
}

TEST(Ssdp, HttpUrls)
{
    auto u = ParseHttpUrl("http://10.0.0.1:8080/desc.xml?a=1");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->host, "10.0.0.1");
    EXPECT_EQ(u->port, "8080");
    // The query stays in the target, because an HTTP request line carries both together.
    EXPECT_EQ(u->target, "/desc.xml?a=1");
    // The scheme is matched without regard to case, and a missing port and path become 80 and "/".
    auto d = ParseHttpUrl("HTTP://h");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->port, "80");
    EXPECT_EQ(d->target, "/");
    // Ports 0 and 99999 lie outside 1 to 65535. A space would end the target early in a request
    // line, and a line break would begin a new header there.
    for (const char* bad : {"https://h/", "http://", "http://h:0/", "http://h:99999/", "http://h:x/", "http://u@h/",
                            "http://h/a b", "http://h/a\r\nX: y", "ftp://h"})
        EXPECT_FALSE(ParseHttpUrl(bad)) << bad;
}

// The host must be the sender's address itself, not a longer name that starts with it, nor text
// before an "@", where the real host follows. A host name is refused, and so is the IPv4-mapped
// IPv6 form. An empty URL is allowed, so a device without a page passes.
TEST(Ssdp, APresentationPageMustBeOnTheSender)
{
    struct Case
    {
        const char* url;
        bool allowed;
    } cases[] = {
        {"", true},
        {"http://10.0.0.8", true},
        {"http://10.0.0.8:8080/", true},
        {"HTTPS://10.0.0.8/index?x", true},
        {"http://10.0.0.8#top", true},
        {"javascript:alert(1)", false},
        {"http://[::1]:8080/", false},
        {"http://[::ffff:10.0.0.8]/", false},
        {"http://10.0.0.9/", false},
        {"http://10.0.0.8.evil/", false},
        {"http://10.0.0.8@10.0.0.9/", false},
        {"http://aggregator.local/", false},
        {"//10.0.0.8/", false},
        {"ftp://10.0.0.8/", false},
        {"http://[10.0.0.8/", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PresentationOnSender(c.url, "10.0.0.8"), c.allowed) << c.url;
    // The URL's brackets are not part of the address, so the sender is given without them.
    EXPECT_TRUE(PresentationOnSender("http://[::1]:8080/", "::1"));
}

TEST(Ssdp, HttpBodies)
{
    struct Case
    {
        const char* raw;
        // Whether the peer has ended the connection. It decides the case with neither a length nor
        // chunks: "until close" is a full body once closed, and no result before that.
        bool closed;
        // Empty for both an incomplete and an invalid response, so the result alone does not tell
        // them apart. In the chunked row, sizes 3 and 2 give "abc" and "de", the ";x=y" extension
        // is skipped, and size 0 ends the body. The size of sixteen f digits is the largest 64-bit
        // value, which would wrap if added to an offset.
        std::optional<std::string> body;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello+extra", false, "hello"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhel", false, std::nullopt},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhel", true, std::nullopt},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2;x=y\r\nde\r\n0\r\n\r\n", false, "abcde"},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nab", true, std::nullopt},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nab\r\n", true, std::nullopt},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffff\r\nab\r\n", true, std::nullopt},
        {"HTTP/1.0 200 OK\r\n\r\nuntil close", true, "until close"},
        {"HTTP/1.0 200 OK\r\n\r\nuntil close", false, std::nullopt},
        {"HTTP/1.1 500 Oops\r\nContent-Length: 0\r\n\r\n", true, std::nullopt},
        {"HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", true, std::nullopt},
        {"no header end", true, std::nullopt},
        {"", true, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HttpResponseBody(c.raw, c.closed), c.body) << c.raw;

    // Bounded: a header or a body past its limit is refused, however it is sent.
    const std::string longHeader = "HTTP/1.1 200 OK\r\nX-Pad: " + std::string(kMaxDescriptionHeader, 'x') +
                                   "\r\nContent-Length: 2\r\n\r\nok";
    // The padding alone fills the header limit while the body is two bytes, so the refusal must
    // come from the header's size.
    EXPECT_FALSE(HttpResponseBody(longHeader, true));
    // One byte over the limit, sent below with a length, until close, and as one chunk, so that no
    // framing gets round the bound.
    const std::string body(kMaxDescription + 1, 'b');
    EXPECT_FALSE(HttpResponseBody("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body,
                                  true));
    EXPECT_FALSE(HttpResponseBody("HTTP/1.0 200 OK\r\n\r\n" + body, true));
    EXPECT_FALSE(HttpResponseBody("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" +
                                      (std::ostringstream() << std::hex << body.size()).str() + "\r\n" + body +
                                      "\r\n0\r\n\r\n",
                                  true));
    // Exactly the limit is still accepted, which makes the bound inclusive.
    const std::string fits(kMaxDescription, 'f');
    EXPECT_EQ(HttpResponseBody("HTTP/1.0 200 OK\r\n\r\n" + fits, true), fits);
}

TEST(Ssdp, DeviceDescription)
{
    const char* xml = R"(<?xml version="1.0"?>
<root xmlns="urn:schemas-upnp-org:device-1-0">
 <specVersion><major>1</major><minor>0</minor></specVersion>
 <device>
  <deviceType>urn:tessivo-com:device:zuph:1</deviceType>
  <friendlyName> Roof ZUPH </friendlyName>
  <modelName>ZUPH</modelName>
  <serialNumber>SN42</serialNumber>
  <UDN>uuid:0000-1</UDN>
  <presentationURL>http://10.0.0.8:8080/</presentationURL>
  <serviceList>
   <service><serviceType>urn:tessivo-com:service:Basestation:1</serviceType></service>
   <service><serviceType>urn:tessivo-com:service:Other:1</serviceType></service>
  </serviceList>
 </device>
</root>)";
    auto d = ParseDeviceDescription(xml);
    ASSERT_TRUE(d);
    // The XML has a space on either side of the name, so this also checks trimming.
    EXPECT_EQ(d->friendlyName, "Roof ZUPH");
    EXPECT_EQ(d->modelName, "ZUPH");
    EXPECT_EQ(d->serialNumber, "SN42");
    EXPECT_EQ(d->udn, "uuid:0000-1");
    EXPECT_EQ(d->presentationURL, "http://10.0.0.8:8080/");
    // Comparing whole vectors fixes the count and the document order of the services.
    EXPECT_EQ(d->serviceTypes,
              (std::vector<std::string>{"urn:tessivo-com:service:Basestation:1", "urn:tessivo-com:service:Other:1"}));

    // The third has a model name but no UDN, the fourth breaks off before its closing tags, and
    // the last has a valid device under the wrong root element.
    for (const char* bad : {"", "<root/>", "<root><device><modelName>ZUPH</modelName></device></root>",
                            "<root><device><UDN>x</UDN>", "<notroot><device><UDN>x</UDN></device></notroot>"})
        EXPECT_FALSE(ParseDeviceDescription(bad)) << bad;
}
} // namespace
