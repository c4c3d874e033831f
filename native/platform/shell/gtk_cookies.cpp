/*
 * Gives pages of the application's own origin a document.cookie backed by one CookieJar per
 * WebKitWebContext. share_cookie_jar finds or creates the context's CookieStore and attaches a
 * window to it. The store injects a start-of-document script carrying the jar's contents and
 * answers the page's cookie writes through a message handler that can reply. A write that changes
 * the jar makes the store build a fresh script and swap it into every live window's content
 * manager. The new contents are also pushed into the other open own-origin pages, while the
 * writing page gets them in its reply.
 */
#include "platform/shell/gtk_cookies.hpp"

#include "platform/log/log.hpp"
#include "platform/shell/cookie_jar.hpp"
#include "platform/shell/gtk_page.hpp"
#include "platform/shell/ipc.hpp"
#include "platform/shell/origin.hpp"

#include <chrono>
#include <string>
#include <vector>

namespace platform::shell {

namespace {

constexpr const char* TARGET = "platform::shell";
// Must match both the detail of the signal connected in attach and the page's
// window.webkit.messageHandlers name.
constexpr const char* MESSAGE_HANDLER = "veltoCookie";
// Key under which the store hangs on its WebKitWebContext as GObject data, so each context has at
// most one store.
constexpr const char* STORE_KEY = "velto-cookie-store";

// The page's side. A write changes the page's copy at once by the plain rules
// (name, value, expired or not); the jar's answer then replaces the copy with
// what the jar keeps, unless more writes of this page are still on their way.
// __ORIGIN__ and __JAR__ are filled in as JavaScript string literals.
constexpr std::string_view PAGE_SCRIPT = R"((() => {
if (location.origin !== __ORIGIN__) return;
const port = window.webkit.messageHandlers.veltoCookie;
let cookies, text, pending = 0;
const take = (json) => { const jar = JSON.parse(json); cookies = new Map(jar.cookies); text = jar.text; };
take(__JAR__);
const expired = (attributes) => {
  let age, date;
  for (const attribute of attributes) {
    const at = attribute.indexOf('=');
    const key = (at < 0 ? attribute : attribute.slice(0, at)).trim().toLowerCase();
    const argument = at < 0 ? '' : attribute.slice(at + 1).trim();
    if (key === 'max-age' && /^-?\d+$/.test(argument)) age = Number(argument);
    if (key === 'expires') date = Date.parse(argument);
  }
  return age !== undefined ? age <= 0 : date <= Date.now();
};
Object.defineProperty(document, 'cookie', {
  configurable: false,
  enumerable: true,
  get: () => text,
  set(value) {
    const written = String(value);
    const [pair, ...attributes] = written.split(';');
    const at = pair.indexOf('=');
    const name = at < 0 ? '' : pair.slice(0, at).trim();
    if (expired(attributes)) cookies.delete(name);
    else cookies.set(name, (at < 0 ? pair : pair.slice(at + 1)).trim());
    text = [...cookies].map(([n, v]) => (n ? n + '=' + v : v)).join('; ');
    pending += 1;
    port.postMessage(written).then(
      (json) => { pending -= 1; if (pending === 0) take(json); },
      () => { pending -= 1; });
  },
});
Object.defineProperty(window, '__VELTO_COOKIES__', { value: (json) => { if (pending === 0) take(json); } });
})();)";

// Replaces only the first occurrence, and returns the text unchanged when the placeholder is
// absent; each placeholder appears once in PAGE_SCRIPT.
std::string replace(std::string text, std::string_view placeholder, std::string_view by)
{
    if (auto at = text.find(placeholder); at != std::string::npos)
        text.replace(at, placeholder.size(), by);
    return text;
}

// Owns the jar and one reference to the user script that currently carries the jar's contents, and
// tracks the attached windows weakly so closing a window needs no call here.
class CookieStore {
public:
    CookieStore() = default;
    CookieStore(const CookieStore&) = delete;
    CookieStore& operator=(const CookieStore&) = delete;
    // Drops the store's own reference from webkit_user_script_new; each content manager it was
    // added to manages its own.
    ~CookieStore() { webkit_user_script_unref(m_script); }

    // Every attached content manager gets the current script, so its pages start with the jar as
    // it is now; later changes reach it through write.
    void attach(WebKitUserContentManager* content, const std::shared_ptr<GtkWindowHandle>& window)
    {
        webkit_user_content_manager_add_script(content, m_script);
        webkit_user_content_manager_register_script_message_handler_with_reply(content, MESSAGE_HANDLER, nullptr);
        connect_to_handle(content, "script-message-with-reply-received::veltoCookie",
            VELTO_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) -> gboolean {
                // The window travels as the signal's user data; a closed window, or a view showing
                // another origin, gets an error reply instead of touching the jar.
                auto window = handle_of(data);
                if (!window || !window->alive() || !is_own_uri(webkit_web_view_get_uri(window->view()))) {
                    webkit_script_message_reply_return_error_message(reply, "cookies belong to the application's own pages");
                    return TRUE;
                }
                if (!jsc_value_is_string(value)) {
                    webkit_script_message_reply_return_error_message(reply, "a cookie is written as text");
                    return TRUE;
                }
                // The store is found again through the view's own context rather than captured, so
                // the callback needs no pointer that could outlive the store.
                auto& store = of(webkit_web_view_get_context(window->view()));
                char* text = jsc_value_to_string(value);
                store.write(text, *window);
                g_free(text);
                // The reply carries the jar even when the write changed nothing, so a write the
                // jar refused is undone in the page once its pending writes reach zero.
                JSCValue* jar = jsc_value_new_string(jsc_value_get_context(value), store.m_jar.to_json().c_str());
                webkit_script_message_reply_return_value(reply, jar);
                g_object_unref(jar);
                return TRUE;
            }),
            window);
        // Pruning before the push keeps the list from growing with windows that have been closed.
        forget_closed_windows();
        m_windows.push_back(window);
    }

    // Creates the store lazily on first use; GObject owns it from then on, and the destroy notify
    // deletes it when the data is dropped or the context is finalized.
    static CookieStore& of(WebKitWebContext* web_context)
    {
        if (auto* store = g_object_get_data(G_OBJECT(web_context), STORE_KEY))
            return *static_cast<CookieStore*>(store);
        auto owned = std::make_unique<CookieStore>();
        auto& store = *owned;
        g_object_set_data_full(G_OBJECT(web_context), STORE_KEY, owned.release(),
            [](gpointer data) { std::unique_ptr<CookieStore>(static_cast<CookieStore*>(data)); });
        return store;
    }

private:
    // Both values go in as JavaScript string literals, and the script runs at document start in
    // the top frame only, so document.cookie is replaced before any page script can read it.
    static WebKitUserScript* page_script(const CookieJar& jar)
    {
        auto source = replace(replace(std::string(PAGE_SCRIPT), "__ORIGIN__", ipc::js_string_literal(APP_ORIGIN)),
            "__JAR__", ipc::js_string_literal(jar.to_json()));
        return webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    }

    void forget_closed_windows()
    {
        std::erase_if(m_windows, [](const auto& weak) {
            auto window = weak.lock();
            return !window || !window->alive();
        });
    }

    // Returns at once when the jar reports no change, so no script is rebuilt and no page is told
    // anything.
    void write(std::string_view text, const GtkWindowHandle& writer)
    {
        if (!m_jar.write(text, std::chrono::system_clock::now()))
            return;
        log::debug(TARGET, "cookie jar changed: {} cookies", m_jar.cookies().size());
        WebKitUserScript* script = page_script(m_jar);
        // The guard makes the call a no-op in a page that never defined the callback.
        auto update = "window.__VELTO_COOKIES__&&window.__VELTO_COOKIES__(" + ipc::js_string_literal(m_jar.to_json()) + ")";
        forget_closed_windows();
        for (const auto& weak : m_windows) {
            auto window = weak.lock();
            // lock cannot fail here, because forget_closed_windows just removed every expired
            // entry.
            WebKitWebView* view = window->view();
            if (!view)
                continue;
            // Pages loaded from now on start with the new jar; open ones take it at once.
            WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
            webkit_user_content_manager_remove_script(content, m_script);
            webkit_user_content_manager_add_script(content, script);
            // The writer is skipped because it takes the jar from its reply; pages that navigated
            // to another origin are skipped too.
            if (window.get() != &writer && is_own_uri(webkit_web_view_get_uri(view)))
                evaluate(view, update);
        }
        // The old script is released only after every content manager has swapped it out, and the
        // new one's creation reference becomes the store's.
        webkit_user_script_unref(m_script);
        m_script = script;
    }

    CookieJar m_jar { std::string(APP_ORIGIN.substr(APP_ORIGIN.find("://") + 3)) };
    WebKitUserScript* m_script { page_script(m_jar) };
    std::vector<std::weak_ptr<GtkWindowHandle>> m_windows;
};

}

// The first call for a context creates its store; later calls from other windows share it.
void share_cookie_jar(WebKitWebContext* web_context, WebKitUserContentManager* content,
    const std::shared_ptr<GtkWindowHandle>& window)
{
    CookieStore::of(web_context).attach(content, window);
}

}
