/*
 * Drives the http plugin through the shell's operation table the way a window would, with calls
 * named plugin:http|operation. fetch opens a request and returns its id without sending anything.
 * fetch_send performs it and answers with status, final url and headers. fetch_read_body returns
 * the body and ends the request, while fetch_cancel and fetch_cancel_body end it early. Ids belong
 * to the window label that opened them, and each window may hold at most 32 open requests.
 */
#include "http/https_server.hpp"
#include "platform/shell/plugins.hpp"
#include "support/fake_shell.hpp"

#include <gtest/gtest.h>

#include <future>

using namespace std::chrono_literals;
using nlohmann::json;
using velto_tests::FakeApp;
using velto_tests::HttpsServer;
using velto_tests::stable_url;

namespace {

// One call's outcome as the resolver delivers it: whether it succeeded, and the payload text,
// which is the answer on success and the error message otherwise.
struct Reply {
    bool ok { false };
    std::string payload;
};

class HttpOps : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.started()) << "the test server did not start";
        // The plugin is built from the test server's options, so its allow list and connection
        // routing point at the local server. setup must succeed before its operations are added to
        // the table.
        auto plugin = platform::shell::plugins::http(server.options());
        ASSERT_TRUE(plugin.setup(app));
        platform::shell::add_plugin_operations(operations, { plugin });
    }

    // Starts one call from the window `label`; the reply may come later.
    std::future<Reply> start(const std::string& operation, json args, const std::string& label = "main")
    {
        auto reply = std::make_shared<std::promise<Reply>>();
        auto future = reply->get_future();
        // The resolver fulfils a shared promise so the reply can arrive after start has returned.
        platform::shell::Resolver resolver([reply](bool ok, std::string payload) { reply->set_value({ ok, std::move(payload) }); });
        // The label names the calling window, which owns any request opened by this call.
        platform::shell::Invoke call { "plugin:http|" + operation, std::make_shared<const json>(std::move(args)), label, resolver, {} };
        operations.run(app, call, "http", operation);
        return future;
    }

    Reply call(const std::string& operation, json args, const std::string& label = "main")
    {
        auto future = start(operation, std::move(args), label);
        if (future.wait_for(30s) != std::future_status::ready)
            return { false, "no reply within 30 s" };
        return future.get();
    }

    std::uint64_t open(const std::string& url, const std::string& label = "main")
    {
        auto reply = call("fetch", { { "url", url } }, label);
        EXPECT_TRUE(reply.ok) << reply.payload;
        // fetch answers with the id as decimal text; 0 is returned on failure after the
        // expectation has been recorded.
        return reply.ok ? std::stoull(reply.payload) : 0;
    }

    HttpsServer server;
    FakeApp app;
    platform::shell::OperationTable operations;
};

}

TEST_F(HttpOps, FetchSendAndReadTheBody)
{
    auto rid = open(stable_url("/kiv/./x86_64/metadata.json"), "scan");
    // Opening alone sends nothing, so the server log is still empty.
    EXPECT_TRUE(server.requests().empty());

    auto head = call("fetch_send", { { "rid", rid } }, "scan");
    ASSERT_TRUE(head.ok) << head.payload;
    auto parsed = json::parse(head.payload);
    EXPECT_EQ(parsed["status"], 200);
    EXPECT_EQ(parsed["url"], stable_url("/kiv/x86_64/metadata.json"));
    EXPECT_EQ(parsed["headers"]["content-type"], "application/json");

    auto body = call("fetch_read_body", { { "rid", rid } }, "scan");
    ASSERT_TRUE(body.ok) << body.payload;
    // The body comes back as a JSON string holding the raw text, so parsing the payload gives the
    // file contents as a string.
    EXPECT_EQ(json::parse(body.payload), R"({"versions": {"1.2.0": {}, "1.10.0": {}}})");
    // The request is done once its body is read.
    EXPECT_EQ(call("fetch_read_body", { { "rid", rid } }, "scan").payload, "request not found");
}

TEST_F(HttpOps, RefusesWithItsTextAndSendsNothing)
{
    struct Case {
        json args;
        std::string error;
    };
    // URL refusals get the "url not allowed on the configured scope: " prefix plus the allow
    // list's reason. Argument errors use invalid_argument_text with the operation, the key and the
    // problem.
    const std::vector<Case> cases = {
        { { { "url", stable_url("/kiv/../apps/finder/latest.json") } },
            "url not allowed on the configured scope: the path lies outside the allowed folders" },
        { { { "url", "http://other.example/kiv/x" } }, "url not allowed on the configured scope: only https URLs may be fetched" },
        { { { "url", stable_url("/kiv/x") }, { "method", "DELETE" } }, "only GET and HEAD requests are supported" },
        { { { "url", stable_url("/kiv/x") }, { "headers", { { "Cookie", "a=1" } } } }, "the header Cookie may not be set" },
        { { { "url", stable_url("/kiv/x") }, { "headers", { { "X-A", 1 } } } },
            platform::shell::invalid_argument_text("plugin:http|fetch", "headers", "expected an object of strings") },
        { json::object(), platform::shell::invalid_argument_text("plugin:http|fetch", "url", "missing required key url") },
    };
    for (const auto& c : cases) {
        auto reply = call("fetch", c.args);
        EXPECT_FALSE(reply.ok) << c.args.dump();
        EXPECT_EQ(reply.payload, c.error);
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpOps, ARequestBelongsToItsWindowAndRunsOnce)
{
    auto rid = open(stable_url("/kiv/status/204"));
    // Another window's label finds no such request, even with a valid id.
    EXPECT_EQ(call("fetch_send", { { "rid", rid } }, "about").payload, "request not found");
    // Reading the body before fetch_send is an error, but the request is kept.
    EXPECT_EQ(call("fetch_read_body", { { "rid", rid } }).payload, "the response has not arrived yet");
    auto head = call("fetch_send", { { "rid", rid } });
    ASSERT_TRUE(head.ok) << head.payload;
    EXPECT_EQ(json::parse(head.payload)["status"], 204);
    EXPECT_EQ(call("fetch_send", { { "rid", rid } }).payload, "the request has been sent already");
    // The id must be a number; the string "1" is rejected as an argument error.
    EXPECT_EQ(call("fetch_send", { { "rid", "1" } }).payload,
        platform::shell::invalid_argument_text("plugin:http|fetch_send", "rid", "expected a request id"));
    // Despite the repeated calls, only one request reached the server.
    EXPECT_EQ(server.requests().size(), 1u);

    // Dropping an unread body ends the request.
    auto dropped = call("fetch_cancel_body", { { "rid", rid } });
    EXPECT_TRUE(dropped.ok);
    EXPECT_EQ(call("fetch_read_body", { { "rid", rid } }).payload, "request not found");
}

TEST_F(HttpOps, CancelRejectsTheSendInFlight)
{
    auto rid = open(stable_url("/kiv/stall"));
    auto send = start("fetch_send", { { "rid", rid } });
    ASSERT_TRUE(server.wait_for_requests(1));
    // Cancelling while fetch_send is waiting makes that pending send fail with "request
    // cancelled", and the request is removed.
    auto cancelled = call("fetch_cancel", { { "rid", rid } });
    EXPECT_TRUE(cancelled.ok);
    ASSERT_EQ(send.wait_for(10s), std::future_status::ready);
    auto reply = send.get();
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.payload, "request cancelled");
    EXPECT_EQ(call("fetch_read_body", { { "rid", rid } }).payload, "request not found");
}

TEST_F(HttpOps, AWindowHoldsABoundedNumberOfRequests)
{
    // 32 requests are opened and left unsent, which fills the main window's quota, so the 33rd
    // fetch is refused.
    for (int i = 0; i < 32; ++i)
        open(stable_url("/kiv/x"));
    EXPECT_EQ(call("fetch", { { "url", stable_url("/kiv/x") } }).payload, "too many requests open: at most 32 per window");
    // Other windows are not held back by it.
    open(stable_url("/kiv/x"), "scan");
}
