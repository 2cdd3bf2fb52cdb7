// What SSDP and the description fetch bring in: datagrams, HTTP responses and
// description documents, from any device on the network.
#include "discovery/SsdpMessage.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    if (auto m = upnp::ParseSsdp(text))
    {
        (void)m->maxAge();
        (void)upnp::ParseHttpUrl(m->header("location"));
        (void)upnp::UdnOfUsn(m->header("usn"));
    }
    for (bool closed : {false, true})
        if (auto body = upnp::HttpResponseBody(text, closed))
            (void)upnp::ParseDeviceDescription(*body);
    (void)upnp::ParseDeviceDescription(text);
    (void)ZUPHUPnP::PresentationHost(text);
    return 0;
}
