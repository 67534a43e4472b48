/*
 * Serves the page's two custom schemes inside WebKit. register_schemes marks both as secure and
 * CORS-enabled, then installs one handler for each. The app handler asks the shell's serve_app
 * callback for a whole answer held in memory. The asset handler opens a file under the shell's
 * asset root, applies the request's Range header and streams the file from its descriptor, cutting
 * it short with a small GInputStream subclass when the range ends before the file does. Both
 * handlers read options from the global g_shell.
 */
#include "platform/gui/schemes.hpp"

#include <gio/gunixinputstream.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/gui/asset_protocol.hpp"
#include "platform/gui/shell_state.hpp"

namespace tessaverdin::platform::gui {

namespace {

// g_bytes_new copies the body, so the answer may go away once this returns; the memory stream
// keeps its own reference to the bytes, which is why both local references are dropped here.
void finish_scheme(WebKitURISchemeRequest* request, const SchemeAnswer& a) {
  GBytes* bytes = g_bytes_new(a.body.data(), a.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(a.body.size()));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(resp, static_cast<guint>(a.status), nullptr);
  if (!a.content_type.empty()) webkit_uri_scheme_response_set_content_type(resp, a.content_type.c_str());
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [k, v] : a.headers) soup_message_headers_append(h, k.c_str(), v.c_str());
  webkit_uri_scheme_response_set_http_headers(resp, h);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, resp);
  // Drops this function's reference once the request has been finished with the response.
  g_object_unref(resp);
}

void on_app_scheme(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::optional<SchemeAnswer> a;
  try {
    // A missing callback, a thrown exception or an empty result all end in the 404 below.
    if (g_shell->opts.serve_app) a = g_shell->opts.serve_app(uri != nullptr ? uri : "");
  } catch (...) {
  }
  if (!a) a = SchemeAnswer{404, "text/plain; charset=utf-8", "not found", {}};
  finish_scheme(request, *a);
}

// ---- A stream that ends after a given number of bytes (for bounded byte ranges). ----

struct BoundedStream {
  // The parent instance must come first so that the GObject casts between BoundedStream and
  // GInputStream line up.
  GInputStream parent;
  GInputStream* base;
  guint64 left;
};
struct BoundedStreamClass {
  GInputStreamClass parent_class;
};

// Defines bounded_stream_get_type and bounded_stream_parent_class, which rely on the class_init
// and init functions below.
G_DEFINE_TYPE(BoundedStream, bounded_stream, G_TYPE_INPUT_STREAM)

gssize bounded_read(GInputStream* s, void* buf, gsize count, GCancellable* c, GError** err) {
  auto* self = reinterpret_cast<BoundedStream*>(s);
  // Returning 0 is end of stream, so the reader stops after exactly `left` bytes even though the
  // file goes on.
  if (self->left == 0) return 0;
  gsize n = static_cast<gsize>(std::min<guint64>(count, self->left));
  gssize r = g_input_stream_read(self->base, buf, n, c, err);
  // Only bytes actually read count against the limit; an error (-1) passes through to the caller
  // unchanged.
  if (r > 0) self->left -= static_cast<guint64>(r);
  return r;
}

// Closing the wrapper also closes the file stream beneath it.
gboolean bounded_close(GInputStream* s, GCancellable* c, GError** err) {
  auto* self = reinterpret_cast<BoundedStream*>(s);
  return g_input_stream_close(self->base, c, err);
}

void bounded_finalize(GObject* o) {
  auto* self = reinterpret_cast<BoundedStream*>(o);
  g_clear_object(&self->base);
  G_OBJECT_CLASS(bounded_stream_parent_class)->finalize(o);
}

void bounded_stream_class_init(BoundedStreamClass* k) {
  G_INPUT_STREAM_CLASS(k)->read_fn = bounded_read;
  G_INPUT_STREAM_CLASS(k)->close_fn = bounded_close;
  G_OBJECT_CLASS(k)->finalize = bounded_finalize;
}

void bounded_stream_init(BoundedStream* self) {
  self->base = nullptr;
  self->left = 0;
}

GInputStream* bounded_stream_new(GInputStream* base, guint64 length) {
  auto* self = reinterpret_cast<BoundedStream*>(g_object_new(bounded_stream_get_type(), nullptr));
  self->base = base;  // takes the reference
  self->left = length;
  return G_INPUT_STREAM(self);
}

void on_asset_scheme(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::optional<std::filesystem::path> root;
  try {
    if (g_shell->opts.asset_root) root = g_shell->opts.asset_root();
  } catch (...) {
  }
  // The page's own origin; every answer, refusals included, carries it.
  std::string allow_origin(kAppOrigin);
  // Refusals carry the same CORS header, so that the page sees their status instead of a
  // network error.
  auto refuse = [&](int status, std::string text, std::vector<std::pair<std::string, std::string>> extra = {}) {
    extra.emplace_back("Access-Control-Allow-Origin", allow_origin);
    finish_scheme(request, {status, "text/plain; charset=utf-8", std::move(text), std::move(extra)});
  };
  if (!root) {
    refuse(404, "no such file");
    return;
  }
  // A URI WebKit did not give is treated as empty and left for open_asset to refuse.
  auto opened = open_asset(uri != nullptr ? uri : "", *root);
  if (auto* refusal = std::get_if<AssetRefusal>(&opened)) {
    refuse(refusal->status, refusal->text);
    return;
  }
  AssetFile f = std::get<AssetFile>(std::move(opened));
  std::optional<std::string_view> range_header;
  SoupMessageHeaders* req_headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* rh = req_headers != nullptr ? soup_message_headers_get_one(req_headers, "Range") : nullptr;
  if (rh != nullptr) range_header = rh;
  // With no Range header, parse_range gets nullopt. A result that is neither Unsatisfiable nor a
  // ByteRange sends the whole file with status 200.
  auto range = parse_range(range_header, f.size);
  if (std::holds_alternative<Unsatisfiable>(range)) {
    refuse(416, "range not satisfiable",
           {{"Content-Range", fmt::format("bytes */{}", f.size)},
            {"Accept-Ranges", "bytes"},
            {"Access-Control-Expose-Headers", "Content-Range, Accept-Ranges"}});
    return;
  }
  std::uint64_t first = 0, length = f.size;
  int status = 200;
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(h, "Accept-Ranges", "bytes");
  soup_message_headers_append(h, "Access-Control-Allow-Origin", allow_origin.c_str());
  // Range readers (media, the PDF viewer) need to see how much they got.
  soup_message_headers_append(h, "Access-Control-Expose-Headers", "Content-Range, Accept-Ranges, Content-Length");
  if (auto* r = std::get_if<ByteRange>(&range)) {
    first = r->first;
    // The range is inclusive: "bytes=100-199" gives first 100, last 199 and a length of 100.
    length = r->last - r->first + 1;
    status = 206;
    soup_message_headers_append(h, "Content-Range", fmt::format("bytes {}-{}/{}", r->first, r->last, f.size).c_str());
  }
  // No seek is made for a start of 0. On failure the headers built so far are freed, because
  // refuse builds its own.
  if (first > 0 && f.file.seek(static_cast<std::int64_t>(first), SEEK_SET) < 0) {
    soup_message_headers_unref(h);
    refuse(500, "read error");
    return;
  }
  // With TRUE, the stream closes the descriptor when it is itself closed.
  GInputStream* stream = g_unix_input_stream_new(f.file.release(), TRUE);
  // Only a range ending before the file's end needs the bound: for a file of 1000 bytes, 0-499
  // gives 500 < 1000 and is bounded, while 500-999 gives 1000 and reads to end of file.
  if (first + length < f.size) stream = bounded_stream_new(stream, length);
  // The declared length is the range's, not the file's, so a 206 reports exactly what it sends.
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(length));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(resp, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(resp, std::string(asset_content_type(f.path)).c_str());
  webkit_uri_scheme_response_set_http_headers(resp, h);
  webkit_uri_scheme_request_finish_with_response(request, resp);
  g_object_unref(resp);
}

}  // namespace

void register_schemes(WebKitWebContext* context) {
  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(context);
  // Both schemes are registered as secure and CORS-enabled, so that the page can fetch assets
  // across the two schemes with CORS headers.
  for (std::string_view scheme : {kAppScheme, kAssetScheme}) {
    std::string s(scheme);
    webkit_security_manager_register_uri_scheme_as_secure(sec, s.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, s.c_str());
  }
  webkit_web_context_register_uri_scheme(context, std::string(kAppScheme).c_str(), on_app_scheme, nullptr, nullptr);
  webkit_web_context_register_uri_scheme(context, std::string(kAssetScheme).c_str(), on_asset_scheme, nullptr, nullptr);
}

}  // namespace tessaverdin::platform::gui
