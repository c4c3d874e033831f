/*
 * Browses mDNS for SERVICE_TYPE and keeps a ServiceRegistry in step with what the daemon reports.
 * start_discovery gets a daemon from the factory, starts a browse, and spawns a coroutine on a
 * strand that receives events in 100 ms slices until the shared running flag is cleared or the
 * channel closes. Resolved events become DiscoveredService records with normalised TXT keys and
 * device-only addresses; removed events drop records. Log lines caused by network traffic are
 * rate-limited per service and per sender through LineLimits, whose held-back counts are reported
 * after each receive and when the task ends.
 */
#include "mdns/client.hpp"

#include "constants.hpp"
#include "platform/dns/utf8.hpp"
#include "platform/log/log.hpp"
#include "platform/log/repeat_limit.hpp"
#include "platform/mdnsd/async_receive.hpp"
#include "platform/runtime/overloaded.hpp"
#include "platform/runtime/runtime.hpp"

#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>

#include <chrono>
#include <future>

namespace velto_finder_lib::mdns::client {

namespace {

constexpr const char* TARGET = "velto_finder_lib::mdns::client";
// Bounds each receive so the loop rechecks the running flag at least every 100 ms after
// stop_discovery clears it.
constexpr auto EVENT_WAIT = std::chrono::milliseconds(100);
constexpr auto SHUTDOWN_WAIT = std::chrono::seconds(2);

using platform::log::escape_control;
namespace mdnsd = platform::mdnsd;

using platform::runtime::Overloaded;

// Accepts only non-empty keys of at most 255 bytes, made of printable ASCII 0x20 to 0x7E, with no
// '='; "v=1" and "ké" both fail.
bool is_valid_key(std::string_view key)
{
    if (key.empty())
        return false;
    for (unsigned char c : key) {
        if (c > 0x7F)
            return false;
    }
    if (key.find('=') != std::string_view::npos)
        return false;
    if (key.size() > 255)
        return false;
    for (unsigned char c : key) {
        if (c < 0x20 || c > 0x7E)
            return false;
    }
    return true;
}

// Trims spaces (only ' ') from both ends and lower-cases ASCII letters: "  Path " becomes "path",
// and a key of only spaces becomes the empty string.
std::string normalise_key(std::string_view key)
{
    auto first = key.find_first_not_of(' ');
    if (first == std::string_view::npos)
        return {};
    key = key.substr(first, key.find_last_not_of(' ') - first + 1);
    std::string out(key);
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// A line kept back so the rate limiter can decide on it after the event has been fully handled.
struct Line {
    platform::log::Level level;
    std::string message;
};

// The TXT map; the warning of each entry skipped goes to `lines`.
TxtMap normalise_txt(const std::vector<mdnsd::TxtProperty>& properties, std::vector<Line>& lines)
{
    // Keys that normalise alike collide and the later property wins: "Port" then "port" leaves the
    // second value. Values are trimmed of white space.
    TxtMap map;
    for (const auto& property : properties) {
        // Read before the key check so the skip warning can show the value too.
        auto value = mdnsd::txt_value_text(property);
        if (!is_valid_key(property.key)) {
            lines.push_back({ platform::log::Level::warn,
                fmt::format("Invalid TXT record entry skipped: '{}={}'", escape_control(property.key), escape_control(value)) });
            continue;
        }
        map[normalise_key(property.key)] = std::string(platform::dns::trim_white_space(value));
    }
    return map;
}

// A device can send a new version of itself with every packet, and a sender a
// new device: what they make us say goes through `limits`, when there are any.
void handle_resolved(const mdnsd::ServiceResolved& resolved, ServiceRegistry& registry, LineLimits* limits)
{
    // Lines are gathered and written only at the end, each one separately counted by the limiter.
    std::vector<Line> lines;
    DiscoveredService record(resolved.fullname, models::service::instance_label(resolved.fullname), SERVICE_TYPE);
    record.hostname = resolved.hostname;
    record.addresses = extract_addresses(resolved.addresses);
    record.txt_records = normalise_txt(resolved.txt, lines);
    // Loopback, multicast and the like would point the user at their own
    // machine or at nobody: the device is listed with the addresses that remain.
    if (auto note = models::service::drop_non_device_addresses(record))
        lines.push_back({ platform::log::Level::debug, std::move(*note) });
    // The port is taken from the TXT map; 0 is treated as missing and the record is then never
    // added.
    record.port = models::service::api_port_from_txt(record.txt_records);
    if (record.port == 0 || record.addresses.empty()) {
        auto why = fmt::format("Service '{}' is not fully resolved (missing IP addresses or port)", record.name);
        lines.push_back({ platform::log::Level::error, fmt::format("Failed to resolve service: {}", escape_control(why)) });
    } else if (auto added = registry.add_service(std::move(record)); !added) {
        lines.push_back({ platform::log::Level::error,
            fmt::format("Failed to add service to registry: {}", added.error().message()) });
    }
    // One timestamp serves every line of this event.
    auto now = LineLimits::Clock::now();
    for (const auto& line : lines) {
        // With no limiter every line is written.
        if (!limits || limits->allow(resolved.fullname, resolved.sender, now))
            platform::log::write(line.level, TARGET, line.message);
    }
}

void handle_removed(const mdnsd::ServiceRemoved& removed, ServiceRegistry& registry, LineLimits* limits)
{
    // An error, true (removed) or false (not known). An unknown service is ignored silently and
    // costs nothing against the limits.
    auto result = registry.remove_service(removed.fullname);
    if (result && !*result)
        return;
    // Checked before the branches so both the error and the info line are rate-limited.
    if (limits && !limits->allow(removed.fullname, removed.sender, LineLimits::Clock::now()))
        return;
    if (!result) {
        platform::log::error(TARGET, "Failed to remove service from registry: {}", result.error().message());
        return;
    }
    platform::log::info(TARGET, "Service removed by mDNS: {}", escape_control(removed.fullname));
}

void write_summaries(LineLimits& limits, LineLimits::Clock::time_point now)
{
    for (const auto& summary : limits.summaries(now)) {
        platform::log::warn(TARGET, "{} more log lines about '{}' held back in the last minute", summary.held,
            escape_control(summary.subject));
    }
}

asio::awaitable<void> event_task(std::shared_ptr<std::atomic<bool>> running, ServiceRegistry registry,
    mdnsd::EventReceiver events)
{
    // Lives as long as the task, so held-back counts carry over from one event to the next.
    LineLimits limits;
    while (running->load()) {
        auto received = co_await mdnsd::async_receive_for(events, EVENT_WAIT);
        // Anything that is neither Closed nor an Event only lets the loop write summaries and
        // recheck the flag.
        if (std::holds_alternative<mdnsd::Closed>(received))
            break;
        if (auto* event = std::get_if<mdnsd::Event>(&received))
            handle_mdns_event(*event, registry, &limits);
        write_summaries(limits, LineLimits::Clock::now());
    }
    // Passing the latest possible time makes every pending count due, so all are reported before
    // the task ends.
    write_summaries(limits, LineLimits::Clock::time_point::max());
}

}

MdnsClient::MdnsClient(ServiceRegistry registry, platform::runtime::Runtime& runtime, DaemonFactory factory)
    : m_registry(std::move(registry))
    , m_running(std::make_shared<std::atomic<bool>>(false))
    , m_runtime(&runtime)
    , m_factory(std::move(factory))
{
}

Result<MdnsClient> MdnsClient::create(ServiceRegistry registry, platform::runtime::Runtime& runtime, DaemonFactory factory)
{
    return MdnsClient(std::move(registry), runtime, std::move(factory));
}

MdnsClient& MdnsClient::operator=(MdnsClient&& other) noexcept
{
    if (this == &other)
        return *this;
    // Stops this client's own discovery first, so its task and daemon do not run on unowned after
    // being overwritten.
    if (is_running())
        (void)stop_discovery();
    m_daemon = std::move(other.m_daemon);
    m_registry = std::move(other.m_registry);
    m_running = std::move(other.m_running);
    m_runtime = other.m_runtime;
    m_factory = std::move(other.m_factory);
    return *this;
}

MdnsClient::~MdnsClient()
{
    if (is_running())
        (void)stop_discovery();
}

bool MdnsClient::is_running() const
{
    // The null check covers a client whose flag was moved into another by move assignment.
    return m_running && m_running->load();
}

Result<void> MdnsClient::start_discovery()
{
    if (m_running->load())
        return Failure { AppError("Discovery is already running") };
    auto daemon = m_factory();
    if (!daemon)
        return fail("Failed to create mDNS daemon", daemon.error().message());
    auto events = (*daemon)->browse(SERVICE_TYPE);
    if (!events) {
        return Failure { AppError(fmt::format("Failed to browse for service type '{}': {}", SERVICE_TYPE,
            events.error().message())) };
    }
    // Stored only after the browse succeeds; on any earlier failure the client stays not running.
    m_daemon = std::move(*daemon);
    // Set before spawning so the task's first check of the flag passes.
    m_running->store(true);
    spawn_event_handler(*m_runtime, m_running, m_registry, std::move(*events));
    return {};
}

Result<void> MdnsClient::stop_discovery()
{
    if (!m_running->load())
        return Failure { AppError("Discovery is not running") };
    // Cleared first so the event task ends within one EVENT_WAIT whatever happens with the daemon.
    m_running->store(false);
    auto daemon = std::move(m_daemon);
    if (!daemon)
        return {};
    auto reply = daemon->shutdown();
    if (!reply)
        return fail("Failed to shutdown mDNS daemon", reply.error().message());
    // A late reply is logged but still counts as a successful stop; the client is already marked
    // not running.
    if (reply->wait_for(SHUTDOWN_WAIT) != std::future_status::ready) {
        platform::log::warn(TARGET, "Timed out waiting for mDNS daemon shutdown: {}", "no reply within 2 s");
        return {};
    }
    // get throws future_error when the reply channel closed without a value, reported as a timeout
    // with that reason.
    try {
        auto status = reply->get();
        if (status != mdnsd::DaemonStatus::shutdown)
            platform::log::warn(TARGET, "Unexpected daemon status on shutdown: {}", mdnsd::status_name(status));
    } catch (const std::future_error&) {
        platform::log::warn(TARGET, "Timed out waiting for mDNS daemon shutdown: {}", "reply channel closed");
    }
    return {};
}

void spawn_event_handler(platform::runtime::Runtime& runtime, std::shared_ptr<std::atomic<bool>> running,
    ServiceRegistry registry, mdnsd::EventReceiver events)
{
    // The strand serialises the coroutine's steps; the task holds its own copy of the registry
    // handle.
    auto strand = asio::make_strand(runtime.executor());
    runtime.spawn(asio::co_spawn(strand, event_task(std::move(running), std::move(registry), std::move(events)),
                      asio::use_awaitable),
        "mDNS event task");
}

bool LineLimits::allow(std::string_view service, const IpAddress& sender, Clock::time_point now)
{
    // Held back under whichever says no first, the service itself before its
    // sender, and counted once.
    if (!m_services.would_allow(service))
        return m_services.allow(service, now);
    // The sender is asked only when the service would pass, and && skips the service's count when
    // the sender refuses, so each line is counted once.
    return m_senders.allow(sender.to_string(), now) && m_services.allow(service, now);
}

std::vector<platform::log::RepeatLimit::Summary> LineLimits::summaries(Clock::time_point now)
{
    // Service summaries come before sender summaries.
    auto due = m_services.summaries(now);
    auto senders = m_senders.summaries(now);
    due.insert(due.end(), senders.begin(), senders.end());
    return due;
}

void handle_mdns_event(const mdnsd::Event& event, ServiceRegistry& registry, LineLimits* limits)
{
    std::visit(Overloaded {
                   [](const mdnsd::SearchStarted& started) {
                       platform::log::debug(TARGET, "Search started for: {}", escape_control(started.text));
                   },
                   [](const mdnsd::ServiceFound&) {},
                   [&](const mdnsd::ServiceResolved& resolved) { handle_resolved(resolved, registry, limits); },
                   [&](const mdnsd::ServiceRemoved& removed) { handle_removed(removed, registry, limits); },
                   [](const mdnsd::SearchStopped& stopped) {
                       platform::log::debug(TARGET, "Search stopped for: {}", escape_control(stopped.text));
                   },
               },
        event);
}

// The same normalisation, but skip warnings are written at once with no rate limit.
TxtMap extract_txt_records(const std::vector<mdnsd::TxtProperty>& properties)
{
    std::vector<Line> lines;
    auto map = normalise_txt(properties, lines);
    for (const auto& line : lines)
        platform::log::write(line.level, TARGET, line.message);
    return map;
}

// Keeps each address in order and drops its scope.
std::vector<IpAddress> extract_addresses(const std::vector<mdnsd::ScopedAddress>& addresses)
{
    std::vector<IpAddress> out;
    out.reserve(addresses.size());
    for (const auto& scoped : addresses)
        out.push_back(scoped.address);
    return out;
}

}
