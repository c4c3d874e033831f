// Parses arbitrary bytes as a reply to a unicast query; a record it makes must
// serialise.

#include "mdns/unicast.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const auto address = platform::net::IpAddress::v4({ 192, 0, 2, 7 });
    auto service = velto_finder_lib::mdns::unicast::parse_response(std::span(data, size), address);
    if (service)
        (void)service->to_json();
    return 0;
}
