/*
 * Builds DNS datagrams byte by byte and checks how the reader decodes or rejects them, then how a
 * decoded message is recognised as a ZUPH probe and turned into a device entry. The small writers
 * append to one growing buffer, so they must be called in wire order: header, questions, then
 * records. Malformed inputs are either built directly or made by damaging a valid probe, and a
 * table pairs each with the exact exception text expected.
 */
#include "CaseName.h"
#include "discovery/DnsMessage.h"
#include "discovery/MDNSListener.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace
{
using DNS::Bytes;

// Each label goes out as a length byte and its characters, with a zero byte closing the name:
// "a.local" becomes 1 'a' 5 "local" 0. An empty string skips the loop and leaves only the zero,
// which is the root name. Label lengths are not checked here.
void name(Bytes& b, const std::string& dotted)
{
    size_t start = 0;
    while (start <= dotted.size() && !dotted.empty())
    {
        auto dot = dotted.find('.', start);
        std::string label = dotted.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        b.push_back(static_cast<uint8_t>(label.size()));
        b.insert(b.end(), label.begin(), label.end());
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    b.push_back(0);
}

void u16(Bytes& b, uint16_t v)
{
    b.push_back(v >> 8);
    b.push_back(v & 0xFF);
}

void record(Bytes& b, const std::string& n, uint16_t type, const Bytes& rdata)
{
    name(b, n);
    u16(b, type);
    // Class IN (1) with the top bit set, which multicast DNS uses in a record as the cache-flush
    // flag.
    u16(b, 0x8001);
    // The TTL is 32 bits wide, so it is written as a high half of 0 and a low half of 120.
    u16(b, 0);
    u16(b, 120);
    u16(b, static_cast<uint16_t>(rdata.size()));
    b.insert(b.end(), rdata.begin(), rdata.end());
}

// The counts are written as given and never compared with what follows, so a caller can announce a
// question and append none. The result is 12 bytes long, which is why the first name in these
// datagrams starts at offset 12.
Bytes header(uint16_t flags, uint16_t qd, uint16_t an, uint16_t ns, uint16_t ar)
{
    Bytes b;
    u16(b, 0x1234);
    u16(b, flags);
    for (uint16_t c : {qd, an, ns, ar})
        u16(b, c);
    return b;
}

// A probe: one question and, in the authority section, the address record
// the aggregator proposes for itself.
Bytes probe(const std::string& recordName, uint16_t type = 1, bool inAnswers = false)
{
    Bytes b = header(0, 1, inAnswers ? 1 : 0, inAnswers ? 0 : 1, 0);
    name(b, recordName);
    u16(b, 255);
    u16(b, 0x8001);
    // The data stays four bytes whatever the type, so a probe of type 28 differs from the IPv4 one
    // only in its type field.
    record(b, recordName, type, {10, 0, 0, 42});
    return b;
}

TEST(DnsReader, HeaderFlagsAndSections)
{
    // The three bits of 0x0070 lie between the ra flag and the response code; setting them shows
    // that they do not leak into rcode, which must still read 3.
    Bytes b = header(0x8000 | (2 << 11) | 0x0400 | 0x0200 | 0x0100 | 0x0080 | 0x0070 | 3, 1, 1, 0, 1);
    name(b, "a.local");
    u16(b, 12);
    u16(b, 0x8001);
    record(b, "b.local", 1, {1, 2, 3, 4});
    record(b, "", 41, {}); // root name, as an OPT record carries
    b.push_back(0xEE);     // trailing bytes are ignored
    DNS::Message m = DNS::ReadMessage(b);
    EXPECT_EQ(m.id, 0x1234);
    EXPECT_TRUE(m.qr && m.aa && m.tc && m.rd && m.ra);
    EXPECT_EQ(m.opcode, 2);
    EXPECT_EQ(m.rcode, 3);
    ASSERT_EQ(m.questions.size(), 1u);
    EXPECT_EQ(m.questions[0].name, "a.local");
    EXPECT_EQ(m.questions[0].klass, 0x8001);
    ASSERT_EQ(m.answers.size(), 1u);
    EXPECT_EQ(m.answers[0].name, "b.local");
    EXPECT_EQ(m.answers[0].ttl, 120u);
    EXPECT_EQ(m.answers[0].rdata, (Bytes{1, 2, 3, 4}));
    ASSERT_EQ(m.additionals.size(), 1u);
    EXPECT_EQ(m.additionals[0].name, "");
    EXPECT_EQ(m.additionals[0].type, 41);
}

TEST(DnsReader, CompressionPointerToAnEarlierName)
{
    Bytes b = header(0x8400, 0, 2, 0, 0);
    // The first name begins at 12: a length byte, the six characters of "zuph-x", then the length
    // byte of "local" at 19, which is first + 7.
    size_t first = b.size();
    record(b, "zuph-x.local", 1, {1, 1, 1, 1});
    // "host." + pointer to "local" of the first name
    Bytes n2 = {4, 'h', 'o', 's', 't', 0xC0, static_cast<uint8_t>(first + 7)};
    b.insert(b.end(), n2.begin(), n2.end());
    u16(b, 16);
    u16(b, 1);
    u16(b, 0);
    u16(b, 0);
    u16(b, 1);
    b.push_back('t');
    DNS::Message m = DNS::ReadMessage(b);
    ASSERT_EQ(m.answers.size(), 2u);
    EXPECT_EQ(m.answers[1].name, "host.local");
    EXPECT_EQ(m.answers[1].type, 16);
    EXPECT_EQ(m.answers[1].rdata, Bytes{'t'});
}

struct BadCase
{
    const char* what;
    Bytes bytes;
    const char* message;
};

void PrintTo(const BadCase& c, std::ostream* os)
{
    *os << c.what;
}

class DnsReaderRejects : public ::testing::TestWithParam<BadCase>
{
};

// The message is compared as well as the type, because it tells which bounds check fired; a
// datagram refused for another reason fails the test.
TEST_P(DnsReaderRejects, WithOutOfRange)
{
    try
    {
        DNS::ReadMessage(GetParam().bytes);
        FAIL() << "decoded";
    }
    catch (const std::out_of_range& e)
    {
        EXPECT_STREQ(e.what(), GetParam().message);
    }
}

Bytes cut(Bytes b, size_t n)
{
    b.resize(n);
    return b;
}

Bytes withRdataLength(uint16_t len)
{
    Bytes b = probe("zuph-0123456789abcdef.local");
    // The probe ends with a two-byte data length and four address bytes, so the length sits six
    // and five bytes from the end. With 200 written there, only four bytes actually follow.
    b[b.size() - 6] = len >> 8;
    b[b.size() - 5] = len & 0xFF;
    return b;
}

Bytes selfPointer()
{
    Bytes b = header(0, 1, 0, 0, 0);
    b.push_back(0xC0);
    b.push_back(12); // points at itself
    u16(b, 1);
    u16(b, 1);
    return b;
}

Bytes forwardPointer()
{
    Bytes b = header(0, 1, 0, 0, 0);
    b.push_back(0xC0);
    // Offset 20 is inside the datagram: the name "a" takes 18 to 20 and 20 is its closing zero.
    // The pointer is therefore refused for its direction, not for leaving the buffer.
    b.push_back(20); // points ahead of itself
    u16(b, 1);
    u16(b, 1);
    name(b, "a");
    return b;
}

Bytes pointerLoop()
{
    // name at 12: label "a" then a pointer back to 12
    Bytes b = header(0, 1, 0, 0, 0);
    // The pointer sits at 14 and goes backwards to 12, so a check against forward or self pointers
    // alone would not stop it; each round would add another "a".
    Bytes n = {1, 'a', 0xC0, 12};
    b.insert(b.end(), n.begin(), n.end());
    u16(b, 1);
    u16(b, 1);
    return b;
}

// The full probe is 88 bytes, and the cut at 80 falls halfway through the record's TTL, at 78 to
// 81.
const BadCase kBad[] = {
    {"short header", Bytes{0x12, 0x34, 0}, "Primitive size too large."},
    {"cut inside a record", cut(probe("zuph-0123456789abcdef.local"), 80), "Primitive size too large."},
    {"data length past the end", withRdataLength(200), "RData size too large."},
    {"no question where one is counted", header(0, 1, 0, 0, 0), "String size too large."},
    {"self pointer", selfPointer(), "String size too large."},
    {"forward pointer", forwardPointer(), "String size too large."},
    {"pointer loop", pointerLoop(), "String size too large."},
};

INSTANTIATE_TEST_SUITE_P(Table, DnsReaderRejects, ::testing::ValuesIn(kBad),
                         [](const auto& info) { return halvane::test::CaseName(info.param.what); });

TEST(DnsReader, LabelLongerThanTheDatagram)
{
    Bytes b = header(0, 1, 0, 0, 0);
    b.push_back(60);
    b.push_back('a');
    b.push_back('b');
    EXPECT_THROW(DNS::ReadMessage(b), std::out_of_range);
}

TEST(ZUPHProbe, RecognisedOnlyInTheAuthoritySectionAsIPv4)
{
    boost::asio::ip::udp::endpoint from(boost::asio::ip::make_address("10.0.0.77"), 5353);
    auto m = DNS::ReadMessage(probe("zuph-0123456789abcdef.local"));
    ASSERT_TRUE(IsZUPHProbe(m));
    auto z = MakeMDNSZUPH(from, m);
    ASSERT_TRUE(z);
    EXPECT_EQ(z->m_serial, "0123456789abcdef");
    EXPECT_EQ(z->m_ip, "10.0.0.77");

    EXPECT_FALSE(IsZUPHProbe(DNS::ReadMessage(probe("zuph-0123456789abcdef.local", 1, true))));
    EXPECT_FALSE(IsZUPHProbe(DNS::ReadMessage(probe("zuph-0123456789abcdef.local", 28))));
    EXPECT_FALSE(IsZUPHProbe(DNS::ReadMessage(probe("ZUPH-0123456789abcdef.local"))));
    // The bare prefix cannot give a serial: such a datagram is dropped.
    auto bare = DNS::ReadMessage(probe("zuph"));
    EXPECT_THROW(MakeMDNSZUPH(from, bare), std::out_of_range);
}
} // namespace
