/*
 * Builds the shell's application context from literals: the main window, content security policy,
 * updater plugin JSON, package data, icons, embedded assets and a permission grant of allowed
 * operations, window labels and HTTP and opener patterns. The version and update URL literals are
 * checked while building, and a bad one throws. The builder runs on its own thread with an 8 MiB
 * stack that the caller joins; a throw or a failed thread start ends the process, so callers only
 * ever receive a finished context.
 */
#include "context/app_context.hpp"

#include "config/build_settings.hpp"
#include "context/logo.hpp"
#include "platform/shell/app.hpp"

#include <pthread.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace velto_finder_lib::context {

using namespace platform::shell;

namespace {

// Stack requested for the builder thread; inner_with can report what the thread actually got.
constexpr std::size_t CONTEXT_STACK = 8 * 1024 * 1024;

// Each entry pairs a plugin or shell area with one command it may call; the whole table is copied
// into the grant.
constexpr Operation OPERATIONS[] = {
    { "app", "bundle_type" }, { "app", "default_window_icon" }, { "app", "identifier" }, { "app", "name" },
    { "app", "register_listener" }, { "app", "remove_listener" }, { "app", "supports_multiple_windows" },
    { "app", "version" }, { "app", "shell_version" },
    { "event", "emit" }, { "event", "emit_to" }, { "event", "listen" }, { "event", "unlisten" },
    { "http", "fetch" }, { "http", "fetch_cancel" }, { "http", "fetch_cancel_body" }, { "http", "fetch_read_body" },
    { "http", "fetch_send" },
    { "image", "from_bytes" }, { "image", "from_path" }, { "image", "new" }, { "image", "rgba" }, { "image", "size" },
    { "menu", "append" }, { "menu", "create_default" }, { "menu", "get" }, { "menu", "insert" },
    { "menu", "is_checked" }, { "menu", "is_enabled" }, { "menu", "items" }, { "menu", "new" }, { "menu", "popup" },
    { "menu", "prepend" }, { "menu", "remove" }, { "menu", "remove_at" }, { "menu", "set_accelerator" },
    { "menu", "set_as_app_menu" }, { "menu", "set_as_help_menu_for_nsapp" }, { "menu", "set_as_window_menu" },
    { "menu", "set_as_windows_menu_for_nsapp" }, { "menu", "set_checked" }, { "menu", "set_enabled" },
    { "menu", "set_icon" }, { "menu", "set_text" }, { "menu", "text" },
    { "opener", "open_url" }, { "opener", "reveal_item_in_dir" },
    { "os", "platform" },
    { "path", "basename" }, { "path", "dirname" }, { "path", "extname" }, { "path", "is_absolute" },
    { "path", "join" }, { "path", "normalize" }, { "path", "resolve" }, { "path", "resolve_directory" },
    { "process", "restart" },
    { "resources", "close" },
    { "store", "get" }, { "store", "load" }, { "store", "set" },
    { "tray", "get_by_id" }, { "tray", "new" }, { "tray", "remove_by_id" }, { "tray", "set_icon" },
    { "tray", "set_icon_as_template" }, { "tray", "set_icon_with_as_template" }, { "tray", "set_menu" },
    { "tray", "set_show_menu_on_left_click" }, { "tray", "set_temp_dir_path" }, { "tray", "set_title" },
    { "tray", "set_tooltip" }, { "tray", "set_visible" },
    { "updater", "check" }, { "updater", "download" }, { "updater", "download_and_install" },
    { "webview", "create_webview_window" }, { "webview", "get_all_webviews" },
    { "webview", "internal_toggle_devtools" }, { "webview", "webview_position" }, { "webview", "webview_size" },
    { "window", "activity_name" }, { "window", "available_monitors" }, { "window", "close" },
    { "window", "current_monitor" }, { "window", "cursor_position" }, { "window", "get_all_windows" },
    { "window", "hide" }, { "window", "inner_position" }, { "window", "inner_size" },
    { "window", "internal_toggle_maximize" }, { "window", "is_always_on_top" }, { "window", "is_closable" },
    { "window", "is_decorated" }, { "window", "is_enabled" }, { "window", "is_focused" },
    { "window", "is_fullscreen" }, { "window", "is_maximizable" }, { "window", "is_maximized" },
    { "window", "is_minimizable" }, { "window", "is_minimized" }, { "window", "is_resizable" },
    { "window", "is_visible" }, { "window", "monitor_from_point" }, { "window", "outer_position" },
    { "window", "outer_size" }, { "window", "primary_monitor" }, { "window", "scale_factor" },
    { "window", "scene_identifier" }, { "window", "set_focus" }, { "window", "show" }, { "window", "theme" },
    { "window", "title" }, { "window", "unminimize" },
};

// Window labels the grant covers; only main is created in this context.
constexpr const char* WINDOW_PATTERNS[] = { "about", "main", "scan", "update" };

SemVer parse_version(std::string_view text)
{
    SemVer version;
    std::uint64_t* parts[] = { &version.major, &version.minor, &version.patch };
    std::size_t index = 0;
    bool digit_seen = false;
    for (char c : text) {
        if (c == '.') {
            // A dot needs a digit before it, and a third dot would push index to 3, past the patch
            // part.
            if (!digit_seen || ++index > 2)
                throw std::invalid_argument("invalid version literal");
            digit_seen = false;
            continue;
        }
        if (c < '0' || c > '9')
            throw std::invalid_argument("invalid version literal");
        *parts[index] = *parts[index] * 10 + static_cast<std::uint64_t>(c - '0');
        digit_seen = true;
    }
    // Ending on a dot or having fewer than three parts fails here.
    if (index != 2 || !digit_seen)
        throw std::invalid_argument("invalid version literal");
    return version;
}

// Only the scheme is checked; the rest of the text comes back unchanged.
std::string checked_url(std::string text)
{
    if (!text.starts_with("http://") && !text.starts_with("https://"))
        throw std::invalid_argument("invalid URL literal: " + text);
    return text;
}

}

AppContext build_app_context(const AssetTable& assets)
{
    AppContext context;
    context.identity = { PRODUCT_NAME, VERSION, IDENTIFIER };
    WindowConfig main;
    main.label = "main";
    main.title = PRODUCT_NAME;
    main.url = "index.html";
    // Opens at 800 by 600 and cannot shrink below 800 by 480.
    main.width = 800;
    main.height = 600;
    main.min_width = 800;
    main.min_height = 480;
    context.windows.push_back(main);

    // Everything defaults to the app's own origin; images may also be data URLs, inline styles are
    // allowed, and connections go only to the IPC scheme and its origin.
    context.csp.directives = {
        { "default-src", "'self'" },
        { "img-src", "'self' data:" },
        { "style-src", "'self' 'unsafe-inline'" },
        { "connect-src", std::string("ipc: ") + IPC_ORIGIN },
    };
    context.csp.exempt = { "style-src" };

    std::string stable = config::DOWNLOAD_HOST_STABLE;
    // The updater reads its manifest from the stable host only and verifies it with the built-in
    // key; the JSON is joined as text, so the host and key must hold no characters that need
    // escaping.
    context.plugins_json = std::string("{\"updater\":{\"endpoints\":[\"") + checked_url("https://" + stable + "/apps/finder/latest.json")
        + "\"],\"pubkey\":\"" + config::UPDATER_PUBKEY + "\"}}";

    // The package version parses the same literal the identity uses, so a malformed VERSION throws
    // here.
    context.package = { PRODUCT_NAME, parse_version(VERSION), "VELTO Inc.",
        "A cross-platform desktop app that discovers KIV devices on a network" };
    context.default_window_icon = logo_rgba();
    context.window_icons = logo_pngs();
    context.assets = assets;

    auto& grant = context.grant;
    grant.allowed.assign(std::begin(OPERATIONS), std::end(OPERATIONS));
    grant.windows.assign(std::begin(WINDOW_PATTERNS), std::end(WINDOW_PATTERNS));
    // HTTP fetches may reach only paths under /kiv/ on the three download hosts, over https.
    for (const char* host : { config::DOWNLOAD_HOST_STABLE, config::DOWNLOAD_HOST_TESTING, config::DOWNLOAD_HOST_UNSTABLE })
        grant.http_allow.push_back(std::string("https://") + host + "/kiv/*");
    // The opener may launch mail, phone and any web link.
    grant.opener_allow = { "mailto:*", "tel:*", "http://*", "https://*" };
    return context;
}

AppContext inner(const AssetTable& assets)
{
    return inner_with(assets, build_app_context);
}

AppContext inner_with(const AssetTable& assets, const std::function<AppContext(const AssetTable&)>& build,
    std::size_t* stack_size_seen)
{
    // The job lives on this stack and the thread gets its address; the join below keeps it, and
    // the builder reached through its pointer, alive until the thread is done.
    struct Job {
        AssetTable assets;
        const std::function<AppContext(const AssetTable&)>* build;
        std::size_t* stack_size_seen;
        std::optional<AppContext> result;
    } job { assets, &build, stack_size_seen, std::nullopt };

    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, CONTEXT_STACK);
    pthread_t thread;
    int error = pthread_create(
        &thread, &attributes,
        [](void* data) -> void* {
            auto& job = *static_cast<Job*>(data);
            pthread_setname_np(pthread_self(), "app-context");
            // Reads the stack the thread really has; if the query fails the caller's value is left
            // untouched.
            if (job.stack_size_seen) {
                pthread_attr_t own;
                if (pthread_getattr_np(pthread_self(), &own) == 0) {
                    pthread_attr_getstacksize(&own, job.stack_size_seen);
                    pthread_attr_destroy(&own);
                }
            }
            // Any exception leaves result empty, which is turned into a fatal end below.
            try {
                job.result = (*job.build)(job.assets);
            } catch (...) {
            }
            return nullptr;
        },
        &job);
    // The attributes matter only to pthread_create, so they are freed whether or not it succeeded.
    pthread_attr_destroy(&attributes);
    if (error != 0)
        platform::runtime::fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(error));
    // Blocks until the build is over; the context is then moved out of the job.
    pthread_join(thread, nullptr);
    if (!job.result)
        platform::runtime::fatal("creating the generated application context failed");
    return std::move(*job.result);
}

}
