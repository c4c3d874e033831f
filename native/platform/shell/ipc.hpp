#pragma once

// The wire between the page's bridge and the shell, and the shell's own
// operations ("plugin:<group>|<operation>") on top of a narrow interface that
// the GTK application implements. No GTK here, so it is testable alone.

#include "platform/http/client.hpp"
#include "platform/runtime/result.hpp"
#include "platform/shell/app.hpp"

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

struct WebviewOptions {
    std::string label;
    std::string url;
    std::string title;
    std::optional<double> width, height, x, y;
    std::optional<double> min_width, min_height;
    bool resizable { true };
    bool minimizable { true };
    bool maximizable { true };
    bool closable { true };
    bool decorations { true };
    bool focus { true };
    bool visible { true };
};

// The shell facilities the operations need; the GTK application implements it.
class Ops {
public:
    virtual ~Ops() = default;
    virtual App& app() = 0;
    virtual bool plugin_registered(std::string_view name) = 0;
    virtual std::uint64_t add_listener(std::string_view caller, std::string event) = 0;
    virtual void remove_listener(std::string_view caller, std::uint64_t id) = 0;
    virtual Result<void> create_webview_window(std::string_view caller, const WebviewOptions&) = 0;
    // Ends the application through its exit path and starts it again.
    virtual Result<void> restart() = 0;
    virtual Result<std::string> menu_call(std::string_view operation, const nlohmann::json& args, std::string_view caller) = 0;
    virtual Result<std::string> tray_call(std::string_view operation, const nlohmann::json& args, std::string_view caller) = 0;
    virtual void close_resource(std::uint64_t id) = 0;
    virtual std::uint64_t default_window_icon() = 0;
};

// The channel id of a "__channel_release" call: {"id": <n>}.
std::optional<std::uint64_t> released_channel(const Invoke&);

std::string not_supported_text(std::string_view group, std::string_view operation);

// The settings store's operations for the page ("load", "get", "set").
Result<std::string> store_operation(App&, std::string_view operation, const nlohmann::json& args);
// Makes the stores of `folder` managed state, shared by the page and the native side.
void manage_stores(App&, std::filesystem::path folder);

// The updater's operations ("check", "download_and_install"); the network
// work runs on the shell's runtime.
void updater_operation(Ops&, Invoke&, std::string_view operation);
// Makes the updater's settings managed state, with the executable resolved now.
Result<void> manage_updater(App&);

// The opener's operation ("open_url"), within the opener scope of the grant.
void opener_operation(Ops&, Invoke&, std::string_view operation);
// Opens `url` with the default handler when the scope allows it; `done` may be empty.
void open_url_in_scope(const PermissionGrant&, const std::string& url, std::function<void(Result<void>)> done);

// Process control ("restart").
void process_operation(Ops&, Invoke&, std::string_view operation);
// Makes how this process was started managed state.
Result<void> manage_launch(App&);
// After the exit hooks: replaces the process with the launch managed at start-up.
[[noreturn]] void relaunch(App&);

// The page's HTTP client ("fetch", "fetch_send", "fetch_read_body",
// "fetch_cancel", "fetch_cancel_body"); fetch_send replies once the answer is in.
void http_operation(App&, Invoke&, std::string_view operation);
// Makes the HTTP client managed state; its options carry the allow-list.
void manage_http(App&, http::Options);

// Runs one granted shell operation and replies to the call. The permission
// check has been done by the caller.
void run_operation(Ops&, Invoke&, std::string_view group, std::string_view operation);

}
