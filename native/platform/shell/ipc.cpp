/*
 * Turns page call messages into a command name and an argument body, builds the reply envelope the
 * bridge's promise settles with, and escapes text for splicing into page scripts. parse_message
 * and encode_reply are the two ends of one call. normalize_json and json_string feed encode_reply,
 * so a value that does not parse becomes null and an error text becomes a quoted JSON string. All
 * output goes through dump, which replaces invalid UTF-8 instead of throwing.
 */
#include "platform/shell/ipc.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <array>

namespace platform::shell::ipc {

using json = nlohmann::json;
using runtime::Error;
using runtime::Failure;

namespace {

std::string dump(const json& value)
{
    // Compact output (indent -1); with error_handler_t::replace, invalid UTF-8 in strings becomes
    // U+FFFD instead of raising a type error.
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

}

runtime::Result<Message> parse_message(std::string_view json_text)
{
    // With exceptions off, bad text gives a discarded value; arrays and scalars are refused as
    // well.
    auto parsed = json::parse(json_text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
        return Failure { Error("malformed call") };
    auto cmd = parsed.find("cmd");
    if (cmd == parsed.end() || !cmd->is_string())
        return Failure { Error("malformed call: no command name") };
    Message message;
    message.command = cmd->get<std::string>();
    // A "raw" key wins over "args": the body stays null, the raw-bytes case that readers of an
    // Invoke expect.
    if (parsed.contains("raw"))
        return message;
    auto args = parsed.find("args");
    // A missing or null "args" becomes an empty object so key lookups work; any other value, even
    // an array, is passed on as sent.
    if (args == parsed.end() || args->is_null())
        message.body = std::make_shared<const json>(json::object());
    else
        message.body = std::make_shared<const json>(std::move(*args));
    return message;
}

std::string encode_reply(bool ok, std::string_view payload)
{
    // The value is parsed again, so malformed JSON from native code gives {"ok":null} instead of a
    // broken envelope.
    if (ok)
        return "{\"ok\":" + normalize_json(payload) + "}";
    return "{\"err\":" + json_string(payload) + "}";
}

std::string js_string_literal(std::string_view text)
{
    std::string out = "\"";
    // Bytes are read as unsigned, so UTF-8 bytes of 0x80 and above reach the default branch and
    // are copied unchanged.
    for (unsigned char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '<':
            // Never close a surrounding <script>.
            out += "\\u003c";
            break;
        default:
            if (c < 0x20 || c == 0x7f)
                out += fmt::format("\\u{:04x}", c);
            else
                out += static_cast<char>(c);
        }
    }
    // U+2028 and U+2029 end a line in older JavaScript.
    std::string safe;
    // A second pass over the escaped text; the first pass never produces the bytes E2 80 A8/A9, so
    // any match comes from the input and is replaced with its escape.
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (i + 2 < out.size() && static_cast<unsigned char>(out[i]) == 0xE2
            && static_cast<unsigned char>(out[i + 1]) == 0x80
            && (static_cast<unsigned char>(out[i + 2]) == 0xA8 || static_cast<unsigned char>(out[i + 2]) == 0xA9)) {
            safe += static_cast<unsigned char>(out[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            i += 2;
            continue;
        }
        safe += out[i];
    }
    return safe + "\"";
}

std::string normalize_json(std::string_view json_text)
{
    auto parsed = json::parse(json_text, nullptr, false);
    // Any text that does not parse, the empty string included, becomes the literal null.
    if (parsed.is_discarded())
        return "null";
    return dump(parsed);
}

std::string json_string(std::string_view text)
{
    return dump(json(std::string(text)));
}

std::optional<std::uint64_t> released_channel(const Invoke& call)
{
    // Read with the lenient reader, so a missing or non-numeric "id" gives no value.
    return id_arg(arguments(call), "id");
}

}
