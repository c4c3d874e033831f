/*
 * Keeps the user's scan range and plans unicast sweeps around the local subnets. ScanRange holds
 * the range behind a shared, poisonable mutex. set_scan_range parses and bounds a new range before
 * storing it and emitting scan-range-changed. sweep_after_reset runs after a reset, recomputes
 * what lies outside the current subnets and spawns a sweep for it. Both use ranges_to_sweep and
 * count_addresses, so the same limit applies when the range is set and when it is swept.
 */
#include "commands/refresh_devices.hpp"

#include "constants.hpp"
#include "platform/dns/utf8.hpp"
#include "platform/net/ip_address.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace velto_finder_lib::commands::refresh_devices {

using platform::net::ipv4_to_string;

ScanRange::ScanRange()
    : m_value(std::make_shared<platform::runtime::PoisonMutex<std::optional<Ipv4Range>>>())
{
}

Result<std::optional<Ipv4Range>> ScanRange::get() const
{
    // A poisoned lock comes back as an error. Otherwise the optional is copied while the guard is
    // held, and the guard is released on return.
    return *TRY(m_value->lock());
}

Result<void> ScanRange::set(std::optional<Ipv4Range> range)
{
    *TRY(m_value->lock()) = range;
    return {};
}

std::optional<std::uint32_t> parse_dotted_quad(std::string_view text)
{
    text = platform::dns::trim_white_space(text);
    if (text.size() > 15)
        return std::nullopt;
    for (std::size_t at = 0; at < text.size(); ++at) {
        bool starts_part = at == 0 || text[at - 1] == '.';
        if (starts_part && text[at] == '0' && at + 1 < text.size() && text[at + 1] != '.')
            return std::nullopt;
    }
    return platform::net::parse_ipv4(text);
}

std::vector<Ipv4Range> ranges_to_sweep(std::uint32_t start, std::uint32_t end, std::vector<Ipv4Range> subnets)
{
    std::vector<Ipv4Range> ranges;
    if (end < start)
        return ranges;
    // Subnets that share no address with start..end cannot split it.
    std::erase_if(subnets, [&](const Ipv4Range& subnet) { return subnet.first > end || subnet.last < start; });
    std::sort(subnets.begin(), subnets.end(),
        [](const Ipv4Range& a, const Ipv4Range& b) { return a.first != b.first ? a.first < b.first : a.last < b.last; });

    // Example: start 100, end 300, subnets [150,199] and [180,250]. This yields [100,149], then
    // the cursor moves to 200 and then to 251, leaving the tail [251,300].
    std::uint32_t cursor = start;
    for (const auto& subnet : subnets) {
        if (cursor < subnet.first)
            ranges.push_back({ cursor, subnet.first - 1 });
        // A subnet ending at the top address would overflow last + 1 to 0, and nothing above it
        // remains to sweep.
        if (subnet.last == 0xffffffff)
            return ranges;
        cursor = std::max(cursor, subnet.last + 1);
        // The subnets cover everything up to end, so no tail is added.
        if (cursor > end)
            return ranges;
    }
    ranges.push_back({ cursor, end });
    return ranges;
}

std::uint64_t count_addresses(const std::vector<Ipv4Range>& ranges)
{
    std::uint64_t count = 0;
    for (const auto& range : ranges)
        count += std::uint64_t(range.last) - range.first + 1;
    return count;
}

std::string format_ranges(const std::vector<Ipv4Range>& ranges)
{
    std::string text = "[";
    for (const auto& range : ranges) {
        // A separator goes before every entry except the first; text.size() is 1 until an entry
        // has been added.
        if (text.size() > 1)
            text += ", ";
        text += fmt::format("({}, {})", ipv4_to_string(range.first), ipv4_to_string(range.last));
    }
    text += "]";
    return text;
}

Result<std::optional<Ipv4Range>> get_scan_range(const ScanRange& range)
{
    return range.get();
}

std::string scan_range_to_json(const std::optional<Ipv4Range>& range)
{
    if (!range)
        return "null";
    // Both addresses are emitted as quoted strings inside a JSON array.
    return fmt::format("[\"{}\",\"{}\"]", ipv4_to_string(range->first), ipv4_to_string(range->last));
}

Result<void> set_scan_range(platform::shell::Emitter& emitter, ScanRange& range, std::optional<std::string> from,
    std::optional<std::string> to, const InterfaceLister& interfaces)
{
    auto subnets = interfaces::local_subnets(interfaces);
    std::optional<Ipv4Range> value;
    // Giving neither bound clears the range; giving only one is an error.
    if (from || to) {
        if (!from || !to)
            return Failure { AppError("a range needs both a start and an end address") };
        auto start = parse_dotted_quad(*from);
        if (!start)
            return fail("invalid start address", *from);
        auto end = parse_dotted_quad(*to);
        if (!end)
            return fail("invalid end address", *to);
        // start equal to end is allowed and names a single address.
        if (*start > *end)
            return Failure { AppError("start address must not be after the end address") };
        // Only addresses outside the local subnets count toward the limit, so a wide range that
        // mostly overlaps a local subnet can still pass.
        auto count = count_addresses(ranges_to_sweep(*start, *end, std::move(subnets)));
        if (count > MAX_SWEEP_ADDRESSES)
            return Failure { AppError(fmt::format("range needs {} addresses swept, more than the {} one scan allows", count,
                MAX_SWEEP_ADDRESSES)) };
        value = Ipv4Range { *start, *end };
        platform::log::info(LOG_TARGET, "Discovery range set to {}..={}", ipv4_to_string(*start), ipv4_to_string(*end));
    } else {
        platform::log::info(LOG_TARGET, "Discovery range cleared; local links only");
    }

    auto stored = range.set(value);
    // The store fails only on a poisoned lock, and then no event is emitted.
    if (!stored)
        return stored;
    // The event carries no range, only the notice that it changed.
    emitter.emit("scan-range-changed", "null");
    return {};
}

std::string ScanProgress::to_json() const
{
    // Doubled braces are literal braces in fmt, giving for example {"done":3,"total":10}.
    return fmt::format("{{\"done\":{},\"total\":{}}}", done, total);
}

Result<std::uint64_t> sweep_after_reset(std::uint64_t generation_value, const RefreshEnvironment& environment,
    ServiceRegistry registry, DiscoveryGeneration generation, const ScanRange& range)
{
    // A poisoned range lock fails the command after its reset is done; the
    // page then keeps its old generation until the next refresh.
    auto copied = TRY(range.get());
    // With no range chosen, the reset's generation is returned without a sweep.
    if (!copied) {
        platform::log::info(LOG_TARGET, "No range chosen; multicast only");
        return generation_value;
    }
    auto [start, end] = *copied;
    // The subnets are read again now, so the sweep follows the interfaces of this moment.
    auto ranges = ranges_to_sweep(start, end, interfaces::local_subnets(environment.interfaces));
    // An empty result means the whole range lies inside local subnets.
    if (ranges.empty()) {
        platform::log::info(LOG_TARGET, "Range {}..={} is on a local subnet; multicast covers it", ipv4_to_string(start),
            ipv4_to_string(end));
        return generation_value;
    }
    // The range was checked against the subnets of the moment it was set;
    // one that has gone since would turn it into a sweep without bound.
    auto count = count_addresses(ranges);
    if (count > MAX_SWEEP_ADDRESSES) {
        platform::log::warn(LOG_TARGET, "Range {}..={} now needs {} addresses swept, more than the {} one scan allows; not sweeping",
            ipv4_to_string(start), ipv4_to_string(end), count, MAX_SWEEP_ADDRESSES);
        return generation_value;
    }
    // The sweep runs detached. The generation is returned at once, before any swept result, and
    // the sweep drops its work if a newer reset raises the generation.
    environment.spawn(sweep(environment.emitter, std::move(ranges), registry, generation, generation_value, environment.query));
    return generation_value;
}

}
