/*
 * Checks the sweep planner against a shared JSON table of cases. Each case lists interface ranges
 * as address pairs, a `from` and `to` address, and how many addresses are left uncovered. The test
 * builds the subnets, plans the sweep with `ranges_to_sweep` and compares `count_addresses` of the
 * result with the table's number.
 */
#include "commands/refresh_devices.hpp"
#include "platform/net/ip_address.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

using velto_finder_lib::commands::refresh_devices::count_addresses;
using velto_finder_lib::commands::refresh_devices::ranges_to_sweep;

namespace {

// Throws rather than returning a default, so a malformed fixture entry stops the test and shows
// the offending JSON.
std::uint32_t address(const nlohmann::json& text)
{
    auto parsed = platform::net::parse_ipv4(text.get<std::string>());
    if (!parsed)
        throw std::runtime_error("not an address in the fixture: " + text.dump());
    return *parsed;
}

}

TEST(UncoveredHosts, SweepCountMatchesTheSharedTable)
{
    std::ifstream file(VELTO_UNCOVERED_HOSTS_FIXTURE);
    ASSERT_TRUE(file) << VELTO_UNCOVERED_HOSTS_FIXTURE;
    auto cases = nlohmann::json::parse(file).at("cases");
    ASSERT_FALSE(cases.empty());
    for (const auto& c : cases) {
        std::vector<platform::net::Ipv4Range> subnets;
        for (const auto& range : c.at("interfaces"))
            subnets.push_back({ address(range.at(0)), address(range.at(1)) });
        auto swept = count_addresses(ranges_to_sweep(address(c.at("from")), address(c.at("to")), subnets));
        // The case's `what` text labels a failing comparison, so a mismatch names the row of the
        // table.
        EXPECT_EQ(swept, c.at("uncovered").get<std::uint64_t>()) << c.at("what").get<std::string>();
    }
}
