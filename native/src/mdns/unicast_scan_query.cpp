/*
 * Adapts query_once into the QueryFn that real sweeps use.
 */
#include "mdns/unicast.hpp"
#include "mdns/unicast_scan.hpp"

namespace velto_finder_lib::mdns::unicast {

QueryFn unicast_query()
{
    return [](IpAddress address, std::chrono::milliseconds timeout) { return query_once(address, timeout); };
}

}
