// The floor for the launch benchmark: the least a GTK + WebKitGTK program does
// to show a page (one window, one webview, a tiny page). Prints the seconds
// from its process start to the page's first paint, then exits. The page marks
// its first paint as the application's page does: on the second animation frame.
// It composites exactly where the application does (not without a GPU).

#include "platform/shell/gtk_webview.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

double process_start()
{
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    for (int i = 0; i < 20; ++i)
        fields >> field;
    std::ifstream proc("/proc/stat");
    std::string line;
    long boot = 0;
    while (std::getline(proc, line)) {
        if (line.rfind("btime", 0) == 0)
            boot = std::stol(line.substr(6));
    }
    return static_cast<double>(boot) + std::stod(field) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}

int main()
{
    gtk_init(nullptr, nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    WebKitSettings* settings = webkit_settings_new();
    if (!platform::shell::has_render_node())
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    GtkWidget* view = webkit_web_view_new_with_settings(settings);
    g_object_unref(settings);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(view, "notify::title", G_CALLBACK(+[](WebKitWebView* view, GParamSpec*, gpointer) {
        const char* title = webkit_web_view_get_title(view);
        if (!title || std::string_view(title) != "painted")
            return;
        std::printf("%.3f\n", static_cast<double>(g_get_real_time()) / 1e6 - process_start());
        std::fflush(stdout);
        _exit(0);
    }),
        nullptr);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
        "<h1>floor</h1><script>requestAnimationFrame(() => requestAnimationFrame(() => { document.title = 'painted' }))</script>",
        "about:blank");
    gtk_widget_show_all(window);
    gtk_main();
}
