/*
 * Decodes a DNS message from a byte buffer, front to back. The readers share one position that
 * each moves past what it consumed, so the order of calls is the order of the fields on the wire.
 * Bytes that run out or a malformed name throw, which abandons the whole message instead of
 * returning part of it.
 */
#include "discovery/DnsMessage.h"

#include <stdexcept>

namespace DNS
{
namespace
{
void need(const Bytes& b, size_t pos, size_t n)
{
    // The first test keeps the subtraction from wrapping below zero. With 10 bytes, pos 9 and n 2,
    // one byte is left and the read throws.
    if (pos > b.size() || b.size() - pos < n)
        throw std::out_of_range("Primitive size too large.");
}
constexpr size_t kMaxName = 1024;
[[noreturn]] void badName()
{
    throw std::out_of_range("String size too large.");
}
} // namespace

uint8_t ReadU8(const Bytes& b, size_t& pos)
{
    need(b, pos, 1);
    return b[pos++];
}

uint16_t ReadU16(const Bytes& b, size_t& pos)
{
    need(b, pos, 2);
    // High byte first: 0x01 0x02 gives 258.
    uint16_t v = static_cast<uint16_t>(b[pos] << 8 | b[pos + 1]);
    pos += 2;
    return v;
}

uint32_t ReadU32(const Bytes& b, size_t& pos)
{
    need(b, pos, 4);
    // Widened before shifting, since a byte of 0x80 or more moved up by 24 would not fit a signed
    // int.
    uint32_t v = uint32_t(b[pos]) << 24 | uint32_t(b[pos + 1]) << 16 | uint32_t(b[pos + 2]) << 8 | b[pos + 3];
    pos += 4;
    return v;
}

std::string ReadName(const Bytes& b, size_t& pos)
{
    std::string name;
    size_t at = pos;
    bool jumped = false;
    // Each pointer must lead to an earlier place than the one it stands at,
    // so a chain of them always ends; a loop is refused like a bad length.
    size_t limit = at;
    for (;;)
    {
        // A lone last byte is acceptable only as the zero that ends a name.
        if (at + 2 > b.size() && !(at < b.size() && b[at] == 0))
            badName();
        uint8_t len = b[at];
        if ((len & 0xC0) == 0xC0)
        {
            if (at + 2 > b.size())
                badName();
            // The low 14 bits are an offset from the start of the message: 0xC0 0x0C leads to 12.
            // The caller's pos is set only at the first pointer, just behind its two bytes,
            // because the name ends there in the stream wherever the labels are read from.
            size_t target = size_t(len & 0x3F) << 8 | b[at + 1];
            if (!jumped)
                pos = at + 2;
            jumped = true;
            if (target >= limit)
                badName();
            limit = target;
            at = target;
            continue;
        }
        if (len == 0)
        {
            if (!jumped)
                pos = at + 1;
            return name;
        }
        if (at + len + 1 > b.size())
            badName();
        if (!name.empty())
            name += '.';
        name.append(reinterpret_cast<const char*>(&b[at + 1]), len);
        // Far beyond the 255 octets a name may have: pointers that reuse
        // labels over and over must not build huge names.
        if (name.size() > kMaxName)
            badName();
        at += len + 1;
        if (at >= b.size())
            badName();
    }
}

Question ReadQuestion(const Bytes& b, size_t& pos)
{
    Question q;
    q.name = ReadName(b, pos);
    q.type = ReadU16(b, pos);
    q.klass = ReadU16(b, pos);
    return q;
}

ResourceRecord ReadResourceRecord(const Bytes& b, size_t& pos)
{
    ResourceRecord r;
    r.name = ReadName(b, pos);
    r.type = ReadU16(b, pos);
    r.klass = ReadU16(b, pos);
    r.ttl = ReadU32(b, pos);
    uint16_t len = ReadU16(b, pos);
    if (pos > b.size() || b.size() - pos < len)
        throw std::out_of_range("RData size too large.");
    // Copied raw: a compressed name inside the data cannot be expanded from rdata alone, as its
    // pointers count from the start of the message.
    r.rdata.assign(b.begin() + static_cast<ptrdiff_t>(pos), b.begin() + static_cast<ptrdiff_t>(pos + len));
    pos += len;
    return r;
}

Message ReadMessage(const Bytes& b)
{
    Message m;
    size_t pos = 0;
    m.id = ReadU16(b, pos);
    uint16_t flags = ReadU16(b, pos);
    // For example, 0x8400 sets qr and aa and leaves opcode and rcode at 0.
    m.qr = flags & 0x8000;
    m.opcode = (flags >> 11) & 0xF;
    m.aa = flags & 0x0400;
    m.tc = flags & 0x0200;
    m.rd = flags & 0x0100;
    m.ra = flags & 0x0080;
    m.rcode = flags & 0xF;
    uint16_t counts[4];
    for (auto& c : counts)
        c = ReadU16(b, pos);
    // Counts are not trusted for sizing: each entry takes bytes that must be there.
    for (uint16_t i = 0; i < counts[0]; ++i)
        m.questions.push_back(ReadQuestion(b, pos));
    std::vector<ResourceRecord>* sections[3] = {&m.answers, &m.authorities, &m.additionals};
    for (int s = 0; s < 3; ++s)
        for (uint16_t i = 0; i < counts[s + 1]; ++i)
            sections[s]->push_back(ReadResourceRecord(b, pos));
    return m;
}
} // namespace DNS
