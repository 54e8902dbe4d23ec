/*
 * Answers the app's custom URI scheme inside WebKitGTK by turning the asset that the resolver
 * returns into a response carrying its content type and, when present, a Content-Security-Policy
 * header.
 */
#include "platform/linux/gtk_shell_impl.h"

namespace vade::gtk {

// The pages come from the embedded asset store with their content type and
// policy header; anything off the app origin is not found.
void GtkShell::Impl::serve(WebKitURISchemeRequest* request, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    // With no resolver set there is nothing to serve, so that case fails with the same not-found
    // error as a URI off the app origin.
    if (!is_app_uri(webkit_uri_scheme_request_get_uri(request)) || !impl->resolver) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    // A request with no path is served as the root.
    ServedAsset asset = impl->resolver(path ? path : "/");
    // g_bytes_new copies the body, so the stream stays valid after asset goes out of scope.
    GBytes* bytes = g_bytes_new(asset.body.data(), asset.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset.body.size()));
    webkit_uri_scheme_response_set_content_type(response, asset.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (asset.content_security_policy)
        soup_message_headers_append(headers, "Content-Security-Policy", asset.content_security_policy->c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);   // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    // Once the response is handed to the request, these are only this function's own references
    // being dropped.
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

} // namespace vade::gtk
