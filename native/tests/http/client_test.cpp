/*
 * Tests the HTTP Client against a local HTTPS server: allowed fetches, URL normalisation, refusals
 * that start reports before anything is sent, redirect checks, body size and stall limits,
 * cancellation and shutdown. Requests go through start with a completion callback, and the fetch
 * helper turns that callback into a future so a test can block on the result. The server's request
 * log then shows which requests reached the network and which headers they carried.
 */
#include "http/https_server.hpp"
#include "platform/http/allow_list.hpp"
#include "platform/http/client.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <future>

using namespace std::chrono_literals;
using platform::http::Client;
using platform::http::Request;
using platform::http::Response;
using platform::runtime::Error;
using platform::runtime::Failure;
using platform::runtime::Result;
using velto_tests::DOWNLOAD_HOSTS;
using velto_tests::HttpsServer;
using velto_tests::stable_url;

namespace {

// Runs one request to its end (at most 30 s).
Result<Response> fetch(Client& client, Request request)
{
    // The promise is held by a shared_ptr copied into the callback, so it stays alive if the
    // callback runs after fetch has already returned on a timeout.
    auto done = std::make_shared<std::promise<Result<Response>>>();
    auto future = done->get_future();
    auto started = client.start(std::move(request), [done](Result<Response> result) { done->set_value(std::move(result)); });
    // start reports a refusal synchronously; the error is passed back as is and the callback is
    // not waited for.
    if (!started)
        return Failure { started.error() };
    // The bounded wait stops a hung transfer from blocking the whole test run.
    if (future.wait_for(30s) != std::future_status::ready)
        return Failure { Error("no completion within 30 s") };
    return future.get();
}

Result<Response> get(Client& client, std::string url)
{
    return fetch(client, Request { "GET", std::move(url), {} });
}

// Builds the text the allow list gives for a refused URL: REFUSED_TEXT, a colon and the reason,
// e.g. REFUSED_TEXT + ": only https URLs may be fetched".
std::string refused(std::string_view reason)
{
    return std::string(platform::http::REFUSED_TEXT) + ": " + std::string(reason);
}

class HttpClient : public testing::Test {
protected:
    // Each test stops at once if the server never reported a port, instead of failing later with
    // connection errors.
    void SetUp() override { ASSERT_TRUE(server.started()) << "the test server did not start"; }

    HttpsServer server;
};

}

TEST_F(HttpClient, AllowedGetReturnsStatusHeadersAndBody)
{
    Client client(server.options());
    auto response = get(client, stable_url("/kiv/x86_64/metadata.json"));
    ASSERT_TRUE(response) << response.error().message();
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->url, stable_url("/kiv/x86_64/metadata.json"));
    EXPECT_EQ(response->body, R"({"versions": {"1.2.0": {}, "1.10.0": {}}})");
    // Header names are looked up in lower case, and a header sent twice arrives joined with ", ",
    // as x-twice shows.
    EXPECT_EQ(response->headers["content-type"], "application/json");
    EXPECT_EQ(response->headers["x-twice"], "a, b");

    // Another status is an answer, not a failure.
    auto missing = get(client, "https://" + DOWNLOAD_HOSTS[2] + "/kiv/status/404");
    ASSERT_TRUE(missing) << missing.error().message();
    EXPECT_EQ(missing->status, 404);
    EXPECT_EQ(missing->body, "status 404");

    // The lower-case method "head" is accepted and is sent as HEAD, which the server log confirms
    // below; a HEAD answer has an empty body.
    auto head = fetch(client, Request { "head", stable_url("/kiv/size/5"), { { "X-Page", "1" } } });
    ASSERT_TRUE(head) << head.error().message();
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->body, "");

    // The cookie of the first answer is not sent back.
    auto requests = server.requests();
    // Three requests reached the server: the two GETs and the HEAD, in that order.
    ASSERT_EQ(requests.size(), 3u);
    for (const auto& request : requests) {
        EXPECT_TRUE(request["cookie"].is_null());
        EXPECT_TRUE(request["authorization"].is_null());
    }
    EXPECT_EQ(requests[0]["host"], DOWNLOAD_HOSTS[0]);
    EXPECT_EQ(requests[2]["method"], "HEAD");
}

TEST_F(HttpClient, SendsTheNormalisedUrl)
{
    // Host names compare without case; the request goes to the lower-case spelling.
    std::string upper_host = DOWNLOAD_HOSTS[1];
    // Each char is passed to toupper as unsigned char, because a negative value would be undefined
    // behaviour there.
    std::transform(upper_host.begin(), upper_host.end(), upper_host.begin(), [](unsigned char c) { return std::toupper(c); });
    Client client(server.options());
    // Every spelling reduces to one URL. The scheme and host are lowered, :443 is dropped, "." and
    // ".." segments are resolved along with their encoded forms, and the fragment is removed. For
    // example "/kiv/./a/../arm/%2e/metadata.json#top" becomes "/kiv/arm/metadata.json".
    for (auto url : { "HTTPS://" + DOWNLOAD_HOSTS[1] + ":443/kiv/./a/../arm/%2e/metadata.json#top",
             "https://" + DOWNLOAD_HOSTS[1] + "/kiv/b/%2E%2e/arm/metadata.json", "https://" + upper_host + "/kiv/arm/metadata.json" }) {
        auto response = get(client, url);
        ASSERT_TRUE(response) << url << ": " << response.error().message();
        EXPECT_EQ(response->url, "https://" + DOWNLOAD_HOSTS[1] + "/kiv/arm/metadata.json");
    }
    // The server saw the normalised path each time, so normalisation happens before sending and
    // not only in the reported url.
    EXPECT_EQ(server.paths(), (std::vector<std::string>(3, "/kiv/arm/metadata.json")));
    for (const auto& request : server.requests())
        EXPECT_EQ(request["host"], DOWNLOAD_HOSTS[1]);
}

TEST_F(HttpClient, RefusesBeforeSendingAnything)
{
    struct Case {
        Request request;
        std::string error;
    };
    const auto& host = DOWNLOAD_HOSTS[0];
    // URL problems carry the refused prefix, while method and header problems have their own
    // texts. Authorization and cookie are refused whatever their case, a value with CR/LF cannot
    // add a header line, and a name with a space is invalid.
    const std::vector<Case> cases = {
        { { "GET", "https://other.example/kiv/x/metadata.json", {} }, refused("the host is not a download host") },
        { { "GET", "https://" + host + ".evil.example/kiv/x", {} }, refused("the host is not a download host") },
        { { "GET", "https://" + host + ":8443/kiv/x", {} }, refused("only the default port may be used") },
        { { "GET", "http://" + host + "/kiv/x", {} }, refused("only https URLs may be fetched") },
        { { "GET", "https://" + host + "@other.example/kiv/x", {} }, refused("user info is not allowed") },
        { { "GET", "https://user:secret@" + host + "/kiv/x", {} }, refused("user info is not allowed") },
        { { "GET", "https://" + host + "/kiv/../apps/finder/latest.json", {} }, refused("the path lies outside the allowed folders") },
        { { "GET", "https://" + host + "/kiv/%2e%2e/apps/finder/latest.json", {} }, refused("the path lies outside the allowed folders") },
        { { "GET", "https://" + host + "/kiv/x86/%2E%2E/%2e%2e/apps", {} }, refused("the path lies outside the allowed folders") },
        { { "GET", "https://" + host + "/apps/finder/latest.json", {} }, refused("the path lies outside the allowed folders") },
        { { "GET", "https://" + host + "/kivx/metadata.json", {} }, refused("the path lies outside the allowed folders") },
        { { "GET", "https://" + host + "/kiv/a%2Fb", {} }, refused("an encoded slash or backslash is not allowed in a path") },
        { { "GET", "https://" + host + "/kiv/a%5cb", {} }, refused("an encoded slash or backslash is not allowed in a path") },
        { { "GET", "https://" + host + "/kiv\\..\\apps", {} }, refused("a backslash is not allowed in a URL") },
        { { "GET", "https://" + host + "./kiv/x/metadata.json", {} }, refused("the host must not end with a dot") },
        { { "GET", "https://" + host + "/../kiv/x", {} }, refused("the path climbs above the root") },
        { { "GET", "kiv/x/metadata.json", {} }, refused("not an absolute URL") },
        { { "POST", stable_url("/kiv/x"), {} }, "only GET and HEAD requests are supported" },
        { { "GET", stable_url("/kiv/x"), { { "Authorization", "Basic eDp5" } } }, "the header Authorization may not be set" },
        { { "GET", stable_url("/kiv/x"), { { "cookie", "a=b" } } }, "the header cookie may not be set" },
        { { "GET", stable_url("/kiv/x"), { { "X-A", "1\r\nHost: other" } } }, "a header value may not hold line breaks or NUL" },
        { { "GET", stable_url("/kiv/x"), { { "X A", "1" } } }, "invalid header name" },
    };
    Client client(server.options());
    for (const auto& c : cases) {
        // The callback must never run for a refused request; ADD_FAILURE flags it if it does.
        auto started = client.start(c.request, [](Result<Response>) { ADD_FAILURE() << "a refused request completed"; });
        ASSERT_FALSE(started) << c.request.url;
        EXPECT_EQ(started.error().message(), c.error) << c.request.url;
    }
    // One allowed request afterwards shows the server was reachable all along.
    ASSERT_TRUE(get(client, stable_url("/kiv/status/204")));
    // Only this one path is in the log, so none of the refused cases sent anything.
    EXPECT_EQ(server.paths(), std::vector<std::string> { "/kiv/status/204" });
}

TEST_F(HttpClient, ChecksEveryRedirectAgainstTheSameList)
{
    struct Case {
        std::string location;
        int code;
        // Empty when the redirect is followed.
        std::string error;
        std::string final_url;
    };
    const auto& stable = DOWNLOAD_HOSTS[0];
    const auto& testing = DOWNLOAD_HOSTS[1];
    // For each case the server answers with the given status and Location. final_url is where a
    // followed redirect must end, with a relative location resolved against the redirecting URL
    // and normalised.
    const std::vector<Case> cases = {
        { "https://" + testing + "/kiv/arm/metadata.json", 302, "", "https://" + testing + "/kiv/arm/metadata.json" },
        { "/kiv/a/../x86/metadata.json", 308, "", stable_url("/kiv/x86/metadata.json") },
        { "https://" + stable + "/apps/finder/latest.json", 301, "redirect refused: " + refused("the path lies outside the allowed folders"), "" },
        { "/kiv/%2e%2e/apps/finder/latest.json", 307, "redirect refused: " + refused("the path lies outside the allowed folders"), "" },
        { "https://other.example/kiv/x", 302, "redirect refused: " + refused("the host is not a download host"), "" },
        { "http://" + stable + "/kiv/x86/metadata.json", 302, "redirect refused: " + refused("only https URLs may be fetched"), "" },
        { "https://" + stable + ":8443/kiv/x", 303, "redirect refused: " + refused("only the default port may be used"), "" },
    };
    Client client(server.options());
    for (const auto& c : cases) {
        std::string escaped;
        // Every byte that is not alphanumeric is percent-encoded so the location survives as one
        // query value, e.g. "/" becomes "%2F" and ":" becomes "%3A".
        for (unsigned char ch : c.location)
            escaped += std::isalnum(ch) ? std::string(1, char(ch)) : fmt::format("%{:02X}", ch);
        auto before = server.requests().size();
        auto response = get(client, stable_url("/kiv/redirect?code=" + std::to_string(c.code) + "&to=" + escaped));
        if (c.error.empty()) {
            ASSERT_TRUE(response) << c.location << ": " << response.error().message();
            EXPECT_EQ(response->status, 200);
            EXPECT_EQ(response->url, c.final_url);
            // A followed redirect adds two log entries: the redirecting request and the request to
            // its target.
            EXPECT_EQ(server.requests().size(), before + 2) << c.location;
            continue;
        }
        ASSERT_FALSE(response) << c.location;
        EXPECT_EQ(response.error().message(), c.error);
        // Only the redirecting request reached the server.
        EXPECT_EQ(server.requests().size(), before + 1) << c.location;
    }

    // /kiv/loop keeps redirecting, so the client gives up, and the last logged path is still the
    // loop, so nothing else was fetched.
    auto loop = get(client, stable_url("/kiv/loop"));
    ASSERT_FALSE(loop);
    EXPECT_EQ(loop.error().message(), "too many redirects");
    EXPECT_EQ(server.paths().back(), "/kiv/loop");
}

TEST_F(HttpClient, CapsTheBody)
{
    auto options = server.options();
    // max_body is a byte limit: a body of exactly 1000 bytes is accepted and one more byte fails.
    options.max_body = 1000;
    Client client(options);
    auto fits = get(client, stable_url("/kiv/size/1000"));
    ASSERT_TRUE(fits) << fits.error().message();
    EXPECT_EQ(fits->body.size(), 1000u);
    // Whether the length is announced or only shows while reading.
    for (auto path : { "/kiv/size/1001", "/kiv/chunked/5000" }) {
        auto response = get(client, stable_url(path));
        ASSERT_FALSE(response) << path;
        // The message names the configured limit, which is 1000 here.
        EXPECT_EQ(response.error().message(), "the response body is larger than 1000 bytes");
    }
}

TEST_F(HttpClient, GivesUpOnAStalledTransfer)
{
    auto options = server.options();
    // low_speed_time is cut to 1 s so the stalled server hits the limit quickly; only the prefix
    // is checked because the rest of the text is not fixed by this test.
    options.low_speed_time = 1s;
    Client client(options);
    auto response = get(client, stable_url("/kiv/stall"));
    ASSERT_FALSE(response);
    EXPECT_TRUE(response.error().message().starts_with("request timed out: ")) << response.error().message();
}

TEST_F(HttpClient, CancelEndsATransferInFlight)
{
    Client client(server.options());
    auto done = std::make_shared<std::promise<Result<Response>>>();
    auto future = done->get_future();
    auto id = client.start(Request { "GET", stable_url("/kiv/stall"), {} },
        [done](Result<Response> result) { done->set_value(std::move(result)); });
    ASSERT_TRUE(id);
    // Waiting until the server has logged the request makes cancel hit a transfer already in
    // flight, not one still unsent.
    ASSERT_TRUE(server.wait_for_requests(1));
    // cancel takes the id from start; the callback then runs with CANCELLED_TEXT as its error.
    client.cancel(*id);
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    auto result = future.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), platform::http::CANCELLED_TEXT);
    // Ids that have completed are ignored.
    client.cancel(*id);
}

TEST_F(HttpClient, ClosingAbandonsTransfersWithoutCallingThem)
{
    auto called = std::make_shared<std::atomic<bool>>(false);
    {
        Client client(server.options());
        ASSERT_TRUE(client.start(Request { "GET", stable_url("/kiv/stall"), {} }, [called](Result<Response>) { *called = true; }));
        ASSERT_TRUE(server.wait_for_requests(1));
    }
    EXPECT_FALSE(*called);
}
