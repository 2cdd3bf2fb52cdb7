// The multicast DNS reader takes any datagram from the network: it must
// either decode or throw out_of_range, never read outside the bytes.
#include "discovery/DnsMessage.h"

#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    DNS::Bytes bytes(data, data + size);
    try
    {
        DNS::Message m = DNS::ReadMessage(bytes);
        for (const auto& r : m.authorities)
            if (r.name.size() > 1024 + 192)
                __builtin_trap();
    }
    catch (const std::out_of_range&)
    {
    }
    return 0;
}
