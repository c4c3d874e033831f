#pragma once

// The page's HTTP client: GET and HEAD on a thread of its own, the URL and
// every redirect checked against the allow-list, with time-outs, a cap on the
// body and no cookies or credentials. Nothing here blocks its caller.

#include "platform/runtime/result.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::http {

inline constexpr std::string_view CANCELLED_TEXT = "request cancelled";

struct Request {
    std::string method { "GET" };
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
};

struct Response {
    long status { 0 };
    // The URL that answered, after redirects.
    std::string url;
    // Lower-case names; a repeated header's values joined by ", ".
    std::map<std::string, std::string> headers;
    std::string body;
};

struct Options {
    // URL patterns, "https://host/prefix*".
    std::vector<std::string> allow;
    std::chrono::milliseconds connect_timeout { 10'000 };
    // A transfer that moves less than a byte a second for this long is given up.
    std::chrono::seconds low_speed_time { 15 };
    std::chrono::milliseconds total_timeout { 60'000 };
    std::size_t max_body { 1024 * 1024 };
    unsigned max_redirects { 5 };
    // Seams for tests: "host:port:address:port" entries that send a host's
    // connections elsewhere, and a CA bundle to trust instead of the system's.
    std::vector<std::string> connect_to;
    std::string ca_file;
};

// The request as it will be sent (method in upper case, URL normalised), or
// why it is refused before anything is sent.
runtime::Result<Request> check_request(Request, std::span<const std::string> allow);

using Completion = std::function<void(runtime::Result<Response>)>;

class Client {
public:
    explicit Client(Options);
    // Abandons the transfers in flight without calling their completions.
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Refuses at once what check_request refuses; otherwise runs the request
    // on the client's thread and calls `done` there exactly once.
    runtime::Result<std::uint64_t> start(Request, Completion done);
    // Ends a transfer: its completion gets CANCELLED_TEXT. Ids that have
    // completed already are ignored.
    void cancel(std::uint64_t id);

    const Options& options() const;

private:
    struct Worker;
    std::unique_ptr<Worker> m_worker;
};

}
