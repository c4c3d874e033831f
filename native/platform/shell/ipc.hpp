#pragma once

// The wire between the page's bridge and the shell: the call message, the
// reply envelope, and text made safe for the page's scripts.

#include "platform/runtime/result.hpp"
#include "platform/shell/invoke.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::shell::ipc {

// A page message: {"cmd": "...", "args": {...}} or {"cmd": "...", "raw": [bytes]}.
struct Message {
    std::string command;
    std::shared_ptr<const nlohmann::json> body; // null for raw bytes
};

runtime::Result<Message> parse_message(std::string_view json_text);

// What the bridge's promise settles with: {"ok": <value>} or {"err": "<text>"}.
std::string encode_reply(bool ok, std::string_view payload);

// `text` as a JavaScript string literal that is safe to splice into a script.
std::string js_string_literal(std::string_view text);

// Validates JSON text from native code before it goes into a page; "null"
// stands in for anything that does not parse.
std::string normalize_json(std::string_view json_text);
std::string json_string(std::string_view text);

// The channel id of a "__channel_release" call: {"id": <n>}.
std::optional<std::uint64_t> released_channel(const Invoke&);

}
