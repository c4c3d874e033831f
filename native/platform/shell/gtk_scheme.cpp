/*
 * Answers requests on the application's scheme from the asset table: the host is checked, the path
 * resolved, the stored file decompressed, and HTML pages get fresh nonces and a matching
 * Content-Security-Policy header. register_app_scheme installs serve with the Context as user data
 * and marks the scheme secure and CORS-enabled. Every failure finishes the request with a
 * not-found GIO error.
 */
#include "platform/shell/gtk_scheme.hpp"

#include "platform/log/log.hpp"
#include "platform/shell/origin.hpp"

#include <libsoup/soup.h>

#include <string>

namespace platform::shell {

namespace {

constexpr const char* TARGET = "platform::shell";

// Each cause of failure uses the not-found code; only the message text differs.
void fail(WebKitURISchemeRequest* request, const std::string& message)
{
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

void serve(WebKitURISchemeRequest* request, const Context& context)
{
    // Requests whose URI is not on the application's origin are refused before any asset lookup.
    if (!is_own_uri(webkit_uri_scheme_request_get_uri(request)))
        return fail(request, "unknown host");
    const char* path = webkit_uri_scheme_request_get_path(request);
    // A request without a path is served as the root "/".
    const auto* file = context.assets.resolve(path ? path : "/");
    if (!file)
        return fail(request, "not found");
    auto body = decompress(*file);
    if (!body) {
        log::error(TARGET, "{}", body.error().message());
        return fail(request, body.error().message());
    }
    // The response takes ownership of the headers.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    std::string content = std::move(*body);
    if (is_html(file->path)) {
        // Nonces are new for every response, so the policy is built per request from the nonces
        // just inserted, the assets' script hashes and this page's own hashes.
        auto page = insert_nonces(content, random_nonce);
        content = std::move(page.html);
        auto policy = served_policy(context.csp, page.nonce_sources, context.assets.script_hashes(),
            context.assets.page_hashes(file->path));
        soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
    }
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", std::string(APP_ORIGIN).c_str());
    // The size is taken before the move below, which leaves `content` empty.
    auto size = static_cast<gint64>(content.size());
    // The body moves to the heap and GBytes wraps it without copying; the free function deletes it
    // when the last reference to the bytes goes, after the stream is done with it.
    auto* owned = new std::string(std::move(content));
    GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
        [](gpointer data) { delete static_cast<std::string*>(data); }, owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    g_object_unref(stream);
    std::string type(content_type(file->path));
    // Text types and JSON get an explicit UTF-8 charset; other types are sent as they are.
    if (type.starts_with("text/") || type == "application/json")
        type += "; charset=utf-8";
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

}

void register_app_scheme(WebKitWebContext* web_context, const Context& context)
{
    // The Context is passed as user data without a destroy notify, which is why it must outlive
    // the web context; the const_cast only fits the gpointer parameter, and serve reads it as
    // const.
    webkit_web_context_register_uri_scheme(
        web_context, APP_SCHEME,
        [](WebKitURISchemeRequest* request, gpointer data) { serve(request, *static_cast<const Context*>(data)); },
        const_cast<Context*>(&context), nullptr);
    auto* security = webkit_web_context_get_security_manager(web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, APP_SCHEME);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, APP_SCHEME);
}

}
