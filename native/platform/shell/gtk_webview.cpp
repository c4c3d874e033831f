/*
 * Builds each window's WebKit view. A fresh user content manager carries document-start scripts
 * that expose the window's label and platform to the page, plus the message handler that passes
 * page calls to the window's hooks. decide_policy keeps navigation on the application's origin and
 * hands new-window links to the hooks. Settings are fixed before the view is constructed, and the
 * view either joins the related view's web process or uses the web context. Handlers hold the
 * window handle weakly through connect_to_handle; page commits advance the handle's generation,
 * and a web process that ends triggers a reload.
 */
#include "platform/shell/gtk_webview.hpp"

#include "platform/log/log.hpp"
#include "platform/shell/gtk_cookies.hpp"
#include "platform/shell/gtk_web_process.hpp"
#include "platform/shell/ipc.hpp"
#include "platform/shell/origin.hpp"

#include <filesystem>
#include <string_view>

namespace platform::shell {

namespace {

constexpr const char* TARGET = "platform::shell";
// The name the page's bridge posts its calls to.
constexpr const char* MESSAGE_HANDLER = "velto";

#ifdef VELTO_AUTOMATION
// The test build records policy violations and page errors for the tests.
constexpr const char* TEST_RECORDER = R"(window.__VELTO_TEST__ = { violations: [], errors: [] };
document.addEventListener('securitypolicyviolation', (e) => window.__VELTO_TEST__.violations.push(e.violatedDirective + ' ' + e.blockedURI));
const consoleError = console.error.bind(console);
console.error = (...args) => { window.__VELTO_TEST__.errors.push(args.map(String).join(' ')); consoleError(...args) };
window.addEventListener('error', (e) => window.__VELTO_TEST__.errors.push(String(e.message)));
window.addEventListener('unhandledrejection', (e) => window.__VELTO_TEST__.errors.push(String(e.reason)));)";
constexpr gboolean AUTOMATION = TRUE;
#else
constexpr gboolean AUTOMATION = FALSE;
#endif

void add_script(WebKitUserContentManager* content, const std::string& source)
{
    // Injected into the top frame only, at document start, so it runs before any of the page's own
    // scripts.
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

WebKitUserContentManager* page_content(const std::shared_ptr<GtkWindowHandle>& handle)
{
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // The object is frozen and defined non-writable and non-configurable so page scripts cannot
    // replace or change the label or platform; the label is escaped as a JS string literal.
    add_script(content, "Object.defineProperty(window,'__VELTO__',{value:Object.freeze({label:"
            + ipc::js_string_literal(handle->label()) + ",platform:'linux'}),writable:false,configurable:false});");
#ifdef VELTO_AUTOMATION
    add_script(content, TEST_RECORDER);
#endif
    // Registered with reply support so every page call is answered through a
    // WebKitScriptMessageReply; the signal detail below must match MESSAGE_HANDLER.
    webkit_user_content_manager_register_script_message_handler_with_reply(content, MESSAGE_HANDLER, nullptr);
    connect_to_handle(content, "script-message-with-reply-received::velto",
        VELTO_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) -> gboolean {
            auto handle = handle_of(data);
            // A message arriving after the window was destroyed still gets an answer, an error;
            // both branches return TRUE to mark the message handled.
            if (!handle || !handle->alive()) {
                webkit_script_message_reply_return_error_message(reply, "window not found");
                return TRUE;
            }
            handle->hooks().page_call(*handle, value, reply);
            return TRUE;
        }),
        handle);
    return content;
}

// Navigation stays on the application's origin; links meant for a new window
// go to the window's hooks.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data)
{
    // Response decisions, about what to do with a received resource, are left to WebKit's default.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
        return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // A new-window request never opens a WebKit window: its URI goes to the hooks' open_link and
    // the request itself is ignored.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        if (auto handle = handle_of(data); handle && uri)
            handle->hooks().open_link(uri);
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    // Besides the own origin only about:blank is allowed; any other target is refused and logged
    // with control characters escaped.
    if (is_own_uri(uri) || (uri && std::string_view(uri) == "about:blank"))
        return FALSE;
    log::warn(TARGET, "navigation to {} refused", uri ? log::escape_control(uri) : "");
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

}

// Without a render node WebKit composites through software GL, which costs every
// window a slow first frame and much memory.
bool has_render_node()
{
    // The error_code overloads stop the loop instead of throwing, so a missing or unreadable
    // /dev/dri counts as having no render node.
    std::error_code error;
    std::filesystem::directory_iterator entries("/dev/dri", error);
    for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        if (entries->path().filename().string().starts_with("renderD"))
            return true;
    }
    return false;
}

WebKitWebView* create_webview(const std::shared_ptr<GtkWindowHandle>& handle, WebKitWebContext* web_context, WebKitWebView* related)
{
    // The content manager is made first so the cookie jar can be shared through it before it goes
    // into the view.
    WebKitUserContentManager* content = page_content(handle);
    share_cookie_jar(web_context, content, handle);
    // Settings go in at construction: changing the compositing policy of a view that
    // already shares the running web process brought the application down.
    WebKitSettings* settings = webkit_settings_new();
#ifndef NDEBUG
    webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
#ifdef VELTO_AUTOMATION
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
#endif
    // Scripts cannot open windows on their own; new-window navigations still reach decide_policy.
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    // Without a render node hardware acceleration is turned off for this view entirely.
    if (!has_render_node())
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // A related view inherits its web context and web process from `related`; only the first view
    // is given the context directly.
    GtkWidget* widget = related
        ? GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager", content,
            "settings", settings, "is-controlled-by-automation", AUTOMATION, nullptr))
        : GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager", content,
            "settings", settings, "is-controlled-by-automation", AUTOMATION, nullptr));
    // The local references from the two constructors are dropped here; both were handed to the
    // view as construction properties.
    g_object_unref(settings);
    g_object_unref(content);
    auto* view = WEBKIT_WEB_VIEW(widget);

    connect_to_handle(view, "decide-policy", G_CALLBACK(decide_policy), handle);
    // Returning null means WebKit never creates a window itself, even for requests decide_policy
    // did not catch.
    g_signal_connect(view, "create", VELTO_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
        return nullptr;
    }), nullptr);
    connect_to_handle(view, "load-changed", VELTO_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        // A commit marks a new document; page_committed advances the generation so replies and
        // channels of the previous page are dropped.
        if (event != WEBKIT_LOAD_COMMITTED)
            return;
        if (auto handle = handle_of(data))
            handle->page_committed();
    }), handle);
    reload_after_web_process_ends(view, handle);
    return view;
}

}
