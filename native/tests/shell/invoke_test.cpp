/*
 * Tests the helpers that read typed arguments from an `Invoke`, the one-shot reply resolver,
 * strict IPC message parsing, and the encoding of replies and script text. It also tests how names
 * are shortened inside error texts. `make_call` builds a call whose `reply` record (count,
 * payload, ok) lets a test see what the handler answered.
 */
#include "platform/shell/invoke.hpp"
#include "platform/shell/ipc.hpp"
#include "platform/shell/name_text.hpp"
#include "platform/shell/permission.hpp"
#include "support/calls.hpp"

#include <gtest/gtest.h>

using namespace platform::shell;
using velto_tests::make_call;

// Errors follow "invalid args `key` for command `name`: reason". Extra keys are ignored, and no
// coercion happens: a string, a number or null for a boolean is refused. Args given as nullopt
// mean the body is not a JSON object.
TEST(Invoke, RequiredArgumentsNameTheKeyAndCommandWhenMissingOrMistyped)
{
    struct Case {
        std::optional<std::string> args;
        bool ok;
        std::string text;
    } cases[] = {
        { R"({"visible":true})", true, "" },
        { R"({"visible":false,"extra":1})", true, "" },
        { R"({})", false, "invalid args `visible` for command `set_dock_visible`: missing required key visible" },
        { R"({"visible":"true"})", false, "invalid args `visible` for command `set_dock_visible`: expected a boolean" },
        { R"({"visible":1})", false, "invalid args `visible` for command `set_dock_visible`: expected a boolean" },
        { R"({"visible":null})", false, "invalid args `visible` for command `set_dock_visible`: expected a boolean" },
        { std::nullopt, false, "invalid args `visible` for command `set_dock_visible`: arguments are not a JSON object" },
    };
    for (const auto& c : cases) {
        auto call = make_call("set_dock_visible", c.args);
        auto visible = required_bool(call.invoke, "visible");
        // The raw case has no JSON text, so it labels itself "raw".
        EXPECT_EQ(static_cast<bool>(visible), c.ok) << c.args.value_or("raw");
        if (!visible)
            EXPECT_EQ(visible.error().message(), c.text);
    }
    // Strings use the same error shape, naming the key and the command.
    auto label = required_string(make_call("close_window", R"({"label":7})").invoke, "label");
    ASSERT_FALSE(label);
    EXPECT_EQ(label.error().message(), "invalid args `label` for command `close_window`: expected a string");
}

// The outer result fails only on a wrong type or a non-object body. The inner optional is empty
// for a missing key or null, and a given string is returned untrimmed.
TEST(Invoke, OptionalStringsTreatAbsentAndNullAsNotGiven)
{
    auto get = [](const char* args) { return optional_string(make_call("set_scan_range", args).invoke, "from"); };
    EXPECT_EQ(*get("{}"), std::nullopt);
    EXPECT_EQ(*get(R"({"from":null})"), std::nullopt);
    EXPECT_EQ(*get(R"({"from":" 192.0.2.1 "})"), std::optional<std::string>(" 192.0.2.1 "));
    EXPECT_FALSE(get(R"({"from":5})"));
    EXPECT_FALSE(optional_string(make_call("set_scan_range", std::nullopt).invoke, "from"));
}

TEST(Invoke, ChannelsAreOpenedFromThePageReference)
{
    // A channel that accepts every send, enough to stand for a page channel.
    struct Recorder : Channel {
        bool send(std::string) override { return true; }
    };
    std::vector<std::uint64_t> opened;
    auto with_channels = [&](const char* args) {
        auto call = make_call("watch_devices", args);
        call.invoke.open_channel = [&](std::uint64_t id) -> std::shared_ptr<Channel> {
            opened.push_back(id);
            return std::make_shared<Recorder>();
        };
        return required_channel(call.invoke, "onEvent");
    };
    EXPECT_TRUE(with_channels(R"({"onEvent":{"__channel__":12}})"));
    EXPECT_FALSE(with_channels(R"({"onEvent":12})"));
    EXPECT_FALSE(with_channels(R"({"onEvent":{"__channel__":-1}})"));
    EXPECT_FALSE(with_channels(R"({})"));
    // Only `{"__channel__":12}` reaches `open_channel`. A bare number, a negative id and a missing
    // key are refused before the hook runs, so it records one id.
    EXPECT_EQ(opened, std::vector<std::uint64_t> { 12 });
}

// The first answer wins, and later ones are ignored.
TEST(Invoke, ReplyIsUsedOnce)
{
    auto call = make_call("get_update_channel");
    call.invoke.resolver.resolve("\"stable\"");
    call.invoke.resolver.reject("late");
    // A copy shares the one-shot state, so resolving through it after the first answer adds
    // nothing and `count` stays 1.
    Resolver copy = call.invoke.resolver;
    copy.resolve("1");
    EXPECT_EQ(call.reply->count, 1);
    EXPECT_EQ(call.reply->payload, "\"stable\"");
}

// An `args` object becomes the body. A `raw` key leaves the body empty, and a message without
// `args` gets an empty object.
TEST(Ipc, MessagesAreParsedStrictly)
{
    auto message = ipc::parse_message(R"({"cmd":"set_scan_range","args":{"from":"a"}})");
    ASSERT_TRUE(message);
    EXPECT_EQ(message->command, "set_scan_range");
    ASSERT_TRUE(message->body);
    EXPECT_EQ(message->body->dump(), R"({"from":"a"})");

    auto raw = ipc::parse_message(R"({"cmd":"set_scan_range","raw":[1,2]})");
    ASSERT_TRUE(raw);
    EXPECT_FALSE(raw->body);

    auto empty = ipc::parse_message(R"({"cmd":"get_scan_range"})");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->body->dump(), "{}");

    // The `args` string holds 4 << 20 = 4,194,304 characters, and such a message must still parse.
    std::string huge = R"({"cmd":"x","args":{"k":")" + std::string(4 << 20, 'a') + "\"}}";
    EXPECT_TRUE(ipc::parse_message(huge));
    // Empty text, null, an array, a truncated object, a non-string `cmd`, a missing `cmd` and
    // malformed bytes are all refused.
    for (auto bad : { "", "null", "[]", "{", R"({"cmd":3})", R"({"args":{}})", "\xff\xfe" })
        EXPECT_FALSE(ipc::parse_message(bad)) << bad;
}

// Success payloads are spliced in as JSON only when they parse, and otherwise become null. Error
// text becomes a JSON string.
TEST(Ipc, RepliesAndScriptTextAreSafeToSplice)
{
    EXPECT_EQ(ipc::encode_reply(true, "[1,2]"), R"({"ok":[1,2]})");
    EXPECT_EQ(ipc::encode_reply(true, "not json"), R"({"ok":null})");
    EXPECT_EQ(ipc::encode_reply(false, "Window 'x' not found"), R"({"err":"Window 'x' not found"})");
    EXPECT_EQ(ipc::js_string_literal("a\"b\\c\n</script>\xE2\x80\xA8"), R"("a\"b\\c\u000a\u003c/script>\u2028")");
}

TEST(Invoke, NamesInErrorTextsAreCutToAShortPrefix)
{
    std::string ellipsis = "\xE2\x80\xA6";
    // This is exactly the limit, which passes through unchanged. One byte more is cut and gets an
    // ellipsis.
    std::string sixty_four(NAME_TEXT_LIMIT, 'n');
    struct Case {
        std::string name;
        std::string text;
    } cases[] = {
        { "get_scan_rang", "get_scan_rang" },
        { sixty_four, sixty_four },
        { sixty_four + "x", sixty_four + ellipsis },
        // A character that would straddle the cut goes whole.
        { std::string(NAME_TEXT_LIMIT - 1, 'n') + "\xC3\xA9" + "tail", std::string(NAME_TEXT_LIMIT - 1, 'n') + ellipsis },
        { std::string(50 << 20, 'x'), std::string(NAME_TEXT_LIMIT, 'x') + ellipsis },
    };
    // Each name is kept up to `NAME_TEXT_LIMIT` bytes. A longer one is cut there and ends with an
    // ellipsis, and a multi-byte character that would cross the cut is dropped whole. A 50 << 20
    // byte name shows that the result stays bounded.
    for (const auto& c : cases)
        EXPECT_EQ(name_text(c.name), c.text) << c.name.size();

    // Both error texts shorten each name on its own, so the not-allowed text has two cut names
    // around the dot.
    std::string huge(50 << 20, 'x');
    EXPECT_EQ(command_not_found_text(huge), "command " + std::string(NAME_TEXT_LIMIT, 'x') + ellipsis + " not found");
    EXPECT_EQ(not_allowed_text(huge, huge),
        std::string(NAME_TEXT_LIMIT, 'x') + ellipsis + "." + std::string(NAME_TEXT_LIMIT, 'x') + ellipsis + " not allowed");
    EXPECT_EQ(command_not_found_text("get_scan_rang"), "command get_scan_rang not found");
}
