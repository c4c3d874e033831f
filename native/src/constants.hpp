/*
 * Fixed service type, ports and the cap on swept addresses used across the library.
 */
#pragma once

#include <cstdint>

namespace velto_finder_lib {

inline constexpr const char* SERVICE_TYPE = "_kiv._tcp.local.";
inline constexpr std::uint16_t MDNS_PORT = 5353;
inline constexpr std::uint16_t DEFAULT_API_PORT = 49502;
inline constexpr std::uint32_t MAX_SWEEP_ADDRESSES = 1024;

}
