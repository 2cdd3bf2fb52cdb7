#pragma once
// Plain decoder of DNS messages, with no socket in it (the fuzz target builds it alone).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace DNS
{
using Bytes = std::vector<uint8_t>;

struct Question
{
    std::string name;
    uint16_t type = 0;
    uint16_t klass = 0;
};

struct ResourceRecord
{
    std::string name;
    uint16_t type = 0;
    uint16_t klass = 0;
    uint32_t ttl = 0;
    Bytes rdata;
};

struct Message
{
    uint16_t id = 0;
    bool qr = false, aa = false, tc = false, rd = false, ra = false;
    int opcode = 0;
    int rcode = 0;
    std::vector<Question> questions;
    std::vector<ResourceRecord> answers, authorities, additionals;
};

// Every reader advances pos and throws std::out_of_range on bytes that do not hold.
uint8_t ReadU8(const Bytes& b, size_t& pos);
uint16_t ReadU16(const Bytes& b, size_t& pos);
uint32_t ReadU32(const Bytes& b, size_t& pos);
std::string ReadName(const Bytes& b, size_t& pos);
Question ReadQuestion(const Bytes& b, size_t& pos);
ResourceRecord ReadResourceRecord(const Bytes& b, size_t& pos);
Message ReadMessage(const Bytes& b);
} // namespace DNS
