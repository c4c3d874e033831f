/*
 * Connects the page's script messages to the shell and carries replies, events and channel
 * messages back. A call is checked for origin, parsed, then routed to a plugin operation, to the
 * internal channel release, or to the application's command handler, and it is answered through a
 * Resolver. Replies and channels remember the window's generation from when they were made, so
 * anything that arrives after the page reloaded or the window was destroyed is dropped. The WebKit
 * references a reply holds are released by a task posted to the main thread. Scripts go out
 * through evaluate, which reports whether the script evaluated to boolean true.
 */
#include "platform/shell/gtk_page.hpp"

#include "platform/log/log.hpp"
#include "platform/shell/ipc.hpp"
#include "platform/shell/main_thread.hpp"
#include "platform/shell/origin.hpp"

namespace platform::shell {

namespace {

constexpr const char* TARGET = "platform::shell";
// The page's bridge answers the internal "let this channel go" call here.
constexpr std::string_view CHANNEL_RELEASE = "__channel_release";

// A channel to the page, named by its id within one page generation; it holds the window only
// weakly, so an open channel does not keep a destroyed window alive.
class GtkChannel final : public Channel {
public:
    GtkChannel(std::weak_ptr<GtkWindowHandle> window, std::uint64_t generation, std::uint64_t id)
        : m_window(std::move(window))
        , m_generation(generation)
        , m_id(id)
    {
    }

    // Returns false without queuing anything when the window is gone, the page has reloaded, or
    // the channel was released. True only means the message was queued for the main thread, not
    // that the page took it.
    bool send(std::string message_json) override
    {
        auto window = m_window.lock();
        if (!window || !window->channel_open(m_generation, m_id))
            return false;
        // The message JSON is embedded as a JS string literal; the script evaluates to false when
        // the bridge object is missing, otherwise to whatever the bridge's channel function
        // returns.
        auto script = "window.__VELTO_IPC__?window.__VELTO_IPC__.channel(" + std::to_string(m_id) + ","
            + ipc::js_string_literal(message_json) + "):false";
        main_thread::post([weak = m_window, generation = m_generation, id = m_id, script = std::move(script)] {
            auto window = weak.lock();
            // Checked again because the window may close, reload or release the channel between
            // queuing and running.
            if (!window || !window->channel_open(generation, id))
                return;
            // A page that no longer knows the channel lets it go.
            evaluate(window->view(), script, [weak, generation, id](bool taken) {
                // evaluate reports true only for boolean true, so a script error or any other
                // value also releases the channel.
                if (taken)
                    return;
                // release_channel ignores a generation that is no longer current, so a late answer
                // from an old page cannot release a channel of the new one.
                if (auto window = weak.lock())
                    window->release_channel(generation, id);
            });
        });
        return true;
    }

private:
    std::weak_ptr<GtkWindowHandle> m_window;
    std::uint64_t m_generation;
    std::uint64_t m_id;
};

// The reply object of one page call; its GTK objects are released on the main thread.
class PendingReply {
public:
    // Takes its own references on the reply and the JS context so both stay valid after the WebKit
    // handler returns, and records the generation so a reply meant for a reloaded page is dropped.
    PendingReply(WebKitScriptMessageReply* reply, JSCContext* context, GtkWindowHandle& window)
        : m_reply(webkit_script_message_reply_ref(reply))
        , m_context(JSC_CONTEXT(g_object_ref(context)))
        , m_window(window.weak_from_this())
        , m_generation(window.generation())
    {
    }
    // Not copyable: each copy would unref the same two references in its destructor.
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    ~PendingReply()
    {
        // Never inside the message handler: WebKit still uses the message's
        // context after the handler returns.
        main_thread::post([reply = m_reply, context = m_context] {
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        });
    }

    // Main thread.
    void deliver(const std::string& envelope) const
    {
        // Dropped silently when the window is gone, no longer alive, or its page has reloaded
        // since the call was made.
        auto window = m_window.lock();
        if (!window || !window->alive() || window->generation() != m_generation)
            return;
        // The envelope goes back as a JS string in the context the call came from.
        JSCValue* result = jsc_value_new_string(m_context, envelope.c_str());
        webkit_script_message_reply_return_value(m_reply, result);
        g_object_unref(result);
    }

private:
    WebKitScriptMessageReply* m_reply;
    JSCContext* m_context;
    std::weak_ptr<GtkWindowHandle> m_window;
    std::uint64_t m_generation;
};

// The PendingReply is shared by every copy of the resolver and by any queued delivery, so the
// WebKit references are released only after the last of them is gone.
Resolver resolver_for(GtkWindowHandle& window, JSCValue* message, WebKitScriptMessageReply* reply)
{
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message), window);
    return Resolver([pending](bool ok, std::string payload) {
        // The envelope is encoded on the resolving thread; only the hand-over to WebKit happens on
        // the main thread, at once when already there, otherwise posted.
        auto deliver = [pending, envelope = ipc::encode_reply(ok, payload)] { pending->deliver(envelope); };
        if (main_thread::is_current())
            deliver();
        else
            main_thread::post(std::move(deliver));
    });
}

}

void evaluate(WebKitWebView* view, const std::string& script, std::function<void(bool)> done)
{
    // Without a callback the result is never asked for.
    if (!done) {
        webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
            nullptr, nullptr, nullptr, nullptr);
        return;
    }
    // The callback is moved to the heap because the GIO callback receives only a gpointer; the
    // unique_ptr inside takes ownership back and frees it after it runs, whatever the outcome.
    auto* heap = new std::function<void(bool)>(std::move(done));
    webkit_web_view_evaluate_javascript(
        view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::function<void(bool)>> callback(static_cast<std::function<void(bool)>*>(data));
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
            bool taken = false;
            if (value) {
                // Only boolean true counts as taken; a failed evaluation, undefined or any other
                // value gives false.
                taken = jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
                g_object_unref(value);
            }
            if (error)
                g_error_free(error);
            (*callback)(taken);
        },
        heap);
}

std::string event_script(std::string_view event, std::string_view payload_json)
{
    // The && guard makes the script do nothing when the bridge object is not installed; the event
    // name and payload both travel as string literals.
    return "window.__VELTO_IPC__&&window.__VELTO_IPC__.event(" + ipc::js_string_literal(event) + ","
        + ipc::js_string_literal(payload_json) + ")";
}

void handle_page_call(const PageCallRoutes& routes, GtkWindowHandle& window, JSCValue* message, WebKitScriptMessageReply* reply)
{
    // The check uses the view's current URI, so a page that reached a foreign origin gets a WebKit
    // error message instead of a reply envelope, and no resolver is made for it.
    if (!is_own_uri(webkit_web_view_get_uri(window.view()))) {
        webkit_script_message_reply_return_error_message(reply, std::string(FOREIGN_ORIGIN_TEXT).c_str());
        return;
    }
    auto resolver = resolver_for(window, message, reply);

    // A null from the JSON conversion becomes an empty string, which fails parsing and is
    // rejected.
    char* text = jsc_value_to_json(message, 0);
    auto parsed = ipc::parse_message(text ? text : "");
    g_free(text);
    if (!parsed) {
        resolver.reject(parsed.error().message());
        return;
    }

    Invoke call { parsed->command, parsed->body, window.label(), resolver, {} };
    // The channel factory binds the generation current at call time, so channels opened by this
    // call stop sending once the page reloads.
    call.open_channel = [weak = window.weak_from_this(), generation = window.generation()](std::uint64_t id)
        -> std::shared_ptr<Channel> { return std::make_shared<GtkChannel>(weak, generation, id); };

    try {
        std::string_view group, operation;
        // Plugin-form commands always pass the permission check first and never reach the
        // application's command handler.
        if (split_plugin_command(call.command, group, operation)) {
            auto allowed = check_permission(routes.grant, call.window_label, group, operation);
            if (!allowed)
                return call.resolver.reject(allowed.error().message());
            return routes.operations.run(routes.app, call, group, operation);
        }
        // The internal release call resolves with null whether or not it named a channel id.
        if (call.command == CHANNEL_RELEASE) {
            if (auto id = ipc::released_channel(call))
                window.release_channel(window.generation(), *id);
            return call.resolver.resolve("null");
        }
        // A missing command handler, or one that returns false, both give the not-found rejection.
        if (!routes.commands || !routes.commands(routes.app, call))
            call.resolver.reject(command_not_found_text(call.command));
    } catch (const std::exception& e) {
        // The command name comes from the page, so its control characters are escaped before it
        // reaches the log.
        log::error(TARGET, "command {} failed: {}", log::escape_control(call.command), e.what());
        call.resolver.reject(std::string("command failed: ") + e.what());
    }
}

}
