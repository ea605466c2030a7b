/*
 * Serves the custom scheme from the asset table. The request path is percent-decoded, resolved to
 * an entry and decoded to bytes, which go to WebKit as a memory stream whose MIME type comes from
 * the entry's key. A path that does not resolve or decode finishes the request with a not-found
 * error.
 */
#include "shell/asset_scheme.hpp"

#include "serve/mime_types.hpp"
#include "main/app_log.hpp"
#include "shell/command_bridge.hpp"

#include <string>

namespace valdrin::shell {

namespace {

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto& table = *static_cast<const AssetTable*>(data);
  auto log = app_log::get(kAssetLogTarget);
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  // When unescaping yields null, the raw path is used unchanged; a null raw path becomes an empty
  // string.
  char* unescaped = raw_path ? g_uri_unescape_string(raw_path, nullptr) : nullptr;
  const std::string path = unescaped ? unescaped : (raw_path ? raw_path : "");
  g_free(unescaped);

  const AssetEntry* entry = resolve_asset(table, path, *log);
  auto bytes = entry ? decode_asset(*entry) : std::nullopt;
  if (!bytes) {
    log->error("asset {} cannot be served", path);
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "asset %s not found", path.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const gsize size = bytes->size();
  // The bytes move to the heap so GBytes can borrow the buffer without a copy; the free function
  // deletes the string once the last GBytes reference goes, which can be after this returns, since
  // the stream keeps its own reference.
  auto* owned = new std::string(std::move(*bytes));
  GBytes* gbytes = g_bytes_new_with_free_func(owned->data(), size, [](gpointer p) { delete static_cast<std::string*>(p); },
                                              owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(gbytes);
  const std::string mime(mime_type_for(entry->key));
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(size), mime.c_str());
  g_object_unref(stream);
  g_bytes_unref(gbytes);
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context, const AssetTable& table) {
  // The table's address is the callback data, with no destroy notify, so the table must outlive
  // the context.
  webkit_web_context_register_uri_scheme(context, kAssetScheme, serve, const_cast<AssetTable*>(&table), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAssetScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAssetScheme);
}

}  // namespace valdrin::shell
