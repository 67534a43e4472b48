#include "platform/gui/webview_shell.hpp"

#include <gio/gunixinputstream.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "common/call_limits.hpp"
#include "common/log.hpp"
#include "platform/gui/asset_protocol.hpp"

namespace tessaverdin::platform::gui {

namespace {

constexpr const char* kBridgeWorld = "tessaverdin-bridge";
constexpr const char* kBridgeHandler = "tessaverdin";

// The bridge's half in the page: runs in its own script world, top frame only, from document
// start. Page scripts talk to it with window messages (see frontend/src/bridge.ts).
constexpr const char* kBridgeScript = R"JS((function () {
  "use strict";
  if (window.top !== window) return;
  var ORIGINS = %ORIGINS%;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.tessaverdin;
  if (!handler) return;
  function onOrigin() {
    return ORIGINS.indexOf(window.location.protocol + "//" + window.location.host) >= 0;
  }
  function answer(id, m) {
    m.__tv = "reply";
    m.id = id;
    window.postMessage(m, "/");
  }
  window.addEventListener("message", function (e) {
    var d = e.data;
    if (e.source !== window || e.origin !== window.location.origin || !onOrigin()) return;
    if (!d || typeof d !== "object" || d.__tv !== "call") return;
    if (typeof d.id !== "number" || typeof d.cmd !== "string") return;
    var text;
    try {
      text = JSON.stringify({ cmd: d.cmd, args: d.args === undefined ? {} : d.args });
    } catch (err) {
      answer(d.id, { err: "the arguments of " + d.cmd + " are not JSON: " + err });
      return;
    }
    handler.postMessage(text).then(function (r) {
      answer(d.id, JSON.parse(r));
    }, function (err) {
      answer(d.id, { err: String((err && err.message) || err) });
    });
  });
  window.__tvDeliver = function (name, payload) {
    if (!onOrigin()) return;
    window.postMessage({ __tv: "event", event: name, payload: payload }, "/");
  };
})();)JS";

struct Shell {
  ShellOptions opts;
  GtkApplication* app = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* context = nullptr;
  bool started = false;
};

Shell* g_shell = nullptr;  // one per process, created by run_shell, never freed

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool is_local_url(std::string_view url) {
  if (g_shell == nullptr) return false;
  std::string o = url_origin(url);
  if (o.empty()) return false;
  for (const auto& l : g_shell->opts.local_origins) {
    if (o == l) return true;
  }
  return false;
}

bool page_is_local() {
  if (g_shell == nullptr || g_shell->view == nullptr) return false;
  const char* uri = webkit_web_view_get_uri(g_shell->view);
  return uri != nullptr && is_local_url(uri);
}

std::string scheme_of(std::string_view url) {
  std::size_t c = url.find(':');
  return c == std::string_view::npos ? std::string() : lower(url.substr(0, c));
}

// Web, mail and telephone links leave the app through the system's handler.
bool open_externally(const char* uri) {
  std::string s = scheme_of(uri);
  if (s != "http" && s != "https" && s != "mailto" && s != "tel") return false;
  GError* err = nullptr;
  if (!g_app_info_launch_default_for_uri(uri, nullptr, &err)) {
    log_line(fmt::format("[shell] could not open a link with the system handler: {}",
                         err != nullptr ? err->message : "unknown error"));
    g_clear_error(&err);
  }
  return true;
}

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
  g_object_unref(resp);
}

void on_app_scheme(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::optional<SchemeAnswer> a;
  try {
    if (g_shell->opts.serve_app) a = g_shell->opts.serve_app(uri != nullptr ? uri : "");
  } catch (...) {
  }
  if (!a) a = SchemeAnswer{404, "text/plain; charset=utf-8", "not found", {}};
  finish_scheme(request, *a);
}

// ---- A stream that ends after a given number of bytes (for bounded byte ranges). ----

struct BoundedStream {
  GInputStream parent;
  GInputStream* base;
  guint64 left;
};
struct BoundedStreamClass {
  GInputStreamClass parent_class;
};

G_DEFINE_TYPE(BoundedStream, bounded_stream, G_TYPE_INPUT_STREAM)

gssize bounded_read(GInputStream* s, void* buf, gsize count, GCancellable* c, GError** err) {
  auto* self = reinterpret_cast<BoundedStream*>(s);
  if (self->left == 0) return 0;
  gsize n = static_cast<gsize>(std::min<guint64>(count, self->left));
  gssize r = g_input_stream_read(self->base, buf, n, c, err);
  if (r > 0) self->left -= static_cast<guint64>(r);
  return r;
}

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
  auto opened = open_asset(uri != nullptr ? uri : "", *root);
  if (auto* refusal = std::get_if<AssetRefusal>(&opened)) {
    refuse(refusal->status, refusal->text);
    return;
  }
  AssetFile f = std::get<AssetFile>(opened);
  std::optional<std::string_view> range_header;
  SoupMessageHeaders* req_headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* rh = req_headers != nullptr ? soup_message_headers_get_one(req_headers, "Range") : nullptr;
  if (rh != nullptr) range_header = rh;
  auto range = parse_range(range_header, f.size);
  if (std::holds_alternative<Unsatisfiable>(range)) {
    ::close(f.fd);
    refuse(416, "range not satisfiable",
           {{"Content-Range", fmt::format("bytes */{}", f.size)}, {"Accept-Ranges", "bytes"},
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
    length = r->last - r->first + 1;
    status = 206;
    soup_message_headers_append(h, "Content-Range", fmt::format("bytes {}-{}/{}", r->first, r->last, f.size).c_str());
  }
  if (first > 0 && ::lseek(f.fd, static_cast<off_t>(first), SEEK_SET) < 0) {
    ::close(f.fd);
    soup_message_headers_unref(h);
    refuse(500, "read error");
    return;
  }
  GInputStream* stream = g_unix_input_stream_new(f.fd, TRUE);
  if (first + length < f.size) stream = bounded_stream_new(stream, length);
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(length));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(resp, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(resp, std::string(asset_content_type(f.path)).c_str());
  webkit_uri_scheme_response_set_http_headers(resp, h);
  webkit_uri_scheme_request_finish_with_response(request, resp);
  g_object_unref(resp);
}

// ---- Bridge ----

struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* js;
  std::string envelope;
};

gboolean deliver_reply(gpointer data) {
  std::unique_ptr<PendingReply> p(static_cast<PendingReply*>(data));
  JSCValue* v = jsc_value_new_string(p->js, p->envelope.c_str());
  webkit_script_message_reply_return_value(p->reply, v);
  g_object_unref(v);
  webkit_script_message_reply_unref(p->reply);
  g_object_unref(p->js);
  return G_SOURCE_REMOVE;
}

// Hands a reply to the main loop; safe from any thread.
void post_reply(WebKitScriptMessageReply* reply, JSCContext* js, bool ok, const std::string& text) {
  auto* p = new PendingReply{reply, js, {}};
  if (ok) {
    p->envelope = "{\"ok\":" + text + "}";
  } else {
    Json e = Json::object();
    e["err"] = text;
    p->envelope = to_compact(e);
  }
  g_main_context_invoke(nullptr, deliver_reply, p);
}

gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  webkit_script_message_reply_ref(reply);
  JSCContext* js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  CallSource source{g_shell->opts.window.label, g_shell->opts.window.label, page_is_local()};
  std::string text;
  if (jsc_value_is_string(value)) {
    char* s = jsc_value_to_string(value);
    text = s != nullptr ? s : "";
    g_free(s);
  }
  if (text.size() > kMaxCallBytes) {
    post_reply(reply, js, false, std::string(kArgumentsTooLargeText));
    return TRUE;
  }
  auto parsed = try_parse_json(text);
  if (!parsed || !parsed->is_object() || !parsed->contains("cmd") || !(*parsed)["cmd"].is_string()) {
    post_reply(reply, js, false, "malformed bridge message");
    return TRUE;
  }
  std::string cmd = (*parsed)["cmd"].get<std::string>();
  Json args = parsed->value("args", Json::object());
  // Each reply function answers once; a second call is ignored.
  auto once = std::make_shared<std::atomic<bool>>(false);
  ReplyFn fn = [reply, js, once](bool ok, std::string t) {
    if (once->exchange(true)) return;
    post_reply(reply, js, ok, t);
  };
  try {
    g_shell->opts.on_call(std::move(cmd), std::move(args), source, fn);
  } catch (...) {
    fn(false, "the call could not be handled");
  }
  return TRUE;
}

struct PendingEvent {
  std::string script;
};

gboolean deliver_event(gpointer data) {
  std::unique_ptr<PendingEvent> e(static_cast<PendingEvent*>(data));
  if (!page_is_local()) return G_SOURCE_REMOVE;
  webkit_web_view_evaluate_javascript(g_shell->view, e->script.data(), static_cast<gssize>(e->script.size()),
                                      kBridgeWorld, nullptr, nullptr, nullptr, nullptr);
  return G_SOURCE_REMOVE;
}

// ---- Navigation ----

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(req);
  if (uri == nullptr) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  guint mods = webkit_navigation_action_get_modifiers(action);
  bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
                    (mods & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0;
  bool clicked = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  if (new_window) {
    // No second window ever opens; web, mail and telephone links go to the system's handler.
    open_externally(uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (!is_local_url(uri) && clicked) {
    if (open_externally(uri)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  // Everything else goes on; a main-frame load that leaves the app origin is stopped in
  // on_load_changed (frames are left to the page's policy).
  return FALSE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_REDIRECTED && event != WEBKIT_LOAD_COMMITTED) return;
  const char* uri = webkit_web_view_get_uri(view);
  if (uri != nullptr && !is_local_url(uri)) {
    log_line("[shell] refused a main-frame navigation away from the app");
    webkit_web_view_stop_loading(view);
    if (event == WEBKIT_LOAD_COMMITTED) webkit_web_view_load_uri(view, g_shell->opts.start_url.c_str());
  }
}

gboolean on_view_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return FALSE; }

void on_view_close(WebKitWebView*, gpointer) {
  if (g_shell->window != nullptr) gtk_widget_destroy(g_shell->window);
}

void on_window_destroy(GtkWidget*, gpointer) {
  if (g_shell->opts.on_window_destroyed) g_shell->opts.on_window_destroyed();
}

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer) { return g_shell->view; }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, g_get_prgname());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), nullptr);
}

std::string origins_literal(const std::vector<std::string>& origins) {
  Json a = Json::array();
  for (const auto& o : origins) a.push_back(o);
  return to_compact(a);
}

void create_window(Shell& s) {
  const WindowSpec& w = s.opts.window;
  s.window = gtk_application_window_new(s.app);
  gtk_window_set_title(GTK_WINDOW(s.window), w.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(s.window), w.width, w.height);
  gtk_window_set_resizable(GTK_WINDOW(s.window), w.resizable);
  gtk_window_set_decorated(GTK_WINDOW(s.window), w.decorated);
  if (w.min_width || w.min_height) {
    GdkGeometry g{};
    g.min_width = w.min_width.value_or(0);
    g.min_height = w.min_height.value_or(0);
    gtk_window_set_geometry_hints(GTK_WINDOW(s.window), nullptr, &g, GDK_HINT_MIN_SIZE);
  }
  if (!w.icon_rgba.empty() && w.icon_rgba.size() == static_cast<std::size_t>(w.icon_width * w.icon_height * 4)) {
    GBytes* b = g_bytes_new(w.icon_rgba.data(), w.icon_rgba.size());
    GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(b, GDK_COLORSPACE_RGB, TRUE, 8, w.icon_width, w.icon_height,
                                                w.icon_width * 4);
    g_bytes_unref(b);
    gtk_window_set_icon(GTK_WINDOW(s.window), icon);
    g_object_unref(icon);
  }
  g_signal_connect(s.window, "destroy", G_CALLBACK(on_window_destroy), nullptr);

  s.context = webkit_web_context_new();
  if (s.opts.automation) {
    webkit_web_context_set_automation_allowed(s.context, TRUE);
    g_signal_connect(s.context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  }
  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(s.context);
  webkit_security_manager_register_uri_scheme_as_secure(sec, std::string(kAppScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, std::string(kAppScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_secure(sec, std::string(kAssetScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, std::string(kAssetScheme).c_str());
  webkit_web_context_register_uri_scheme(s.context, std::string(kAppScheme).c_str(), on_app_scheme, nullptr, nullptr);
  webkit_web_context_register_uri_scheme(s.context, std::string(kAssetScheme).c_str(), on_asset_scheme, nullptr,
                                         nullptr);

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  g_signal_connect(ucm, (std::string("script-message-with-reply-received::") + kBridgeHandler).c_str(),
                   G_CALLBACK(on_bridge_message), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kBridgeHandler, kBridgeWorld);
  std::string script = kBridgeScript;
  script.replace(script.find("%ORIGINS%"), 9, origins_literal(s.opts.local_origins));
  WebKitUserScript* us = webkit_user_script_new_for_world(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                          kBridgeWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, us);
  webkit_user_script_unref(us);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, s.opts.devtools);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

  s.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", s.context, "user-content-manager", ucm,
                                        "settings", settings, "is-controlled-by-automation",
                                        s.opts.automation ? TRUE : FALSE, nullptr));
  g_object_unref(ucm);
  g_object_unref(settings);
  g_signal_connect(s.view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(s.view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(s.view, "create", G_CALLBACK(on_view_create), nullptr);
  g_signal_connect(s.view, "close", G_CALLBACK(on_view_close), nullptr);
  gtk_container_add(GTK_CONTAINER(s.window), GTK_WIDGET(s.view));
  gtk_widget_show_all(s.window);
}

int on_command_line(GApplication*, GApplicationCommandLine* cmdline, gpointer) {
  Shell& s = *g_shell;
  if (!g_application_command_line_get_is_remote(cmdline)) {
    if (!s.started) {
      s.started = true;
      create_window(s);
      if (s.opts.setup) s.opts.setup();
      webkit_web_view_load_uri(s.view, s.opts.start_url.c_str());
    }
    return 0;
  }
  gint argc = 0;
  gchar** argv = g_application_command_line_get_arguments(cmdline, &argc);
  std::vector<std::string> args;
  for (gint i = 0; i < argc; ++i) args.emplace_back(argv[i] != nullptr ? argv[i] : "");
  g_strfreev(argv);
  const gchar* cwd = g_application_command_line_get_cwd(cmdline);
  if (s.opts.on_second_instance) s.opts.on_second_instance(std::move(args), cwd != nullptr ? cwd : "");
  return 0;
}

}  // namespace

std::string url_origin(std::string_view url) {
  std::size_t colon = url.find("://");
  if (colon == std::string_view::npos || colon == 0) return {};
  std::size_t end = url.find_first_of("/?#", colon + 3);
  std::string_view authority = url.substr(colon + 3, end == std::string_view::npos ? std::string_view::npos
                                                                                     : end - colon - 3);
  std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority = authority.substr(at + 1);
  if (authority.empty()) return {};
  return lower(url.substr(0, colon)) + "://" + lower(authority);
}

std::optional<int> run_shell(ShellOptions opts, int argc, char** argv, std::string& error) {
  if (!gtk_init_check(nullptr, nullptr)) {
    error = "cannot open the display";
    return std::nullopt;
  }
  g_shell = new Shell{std::move(opts)};
  g_shell->app = gtk_application_new(g_shell->opts.app_id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  g_signal_connect(g_shell->app, "command-line", G_CALLBACK(on_command_line), nullptr);
  GError* err = nullptr;
  if (!g_application_register(G_APPLICATION(g_shell->app), nullptr, &err)) {
    error = err != nullptr ? err->message : "the application could not be registered";
    g_clear_error(&err);
    return std::nullopt;
  }
  return g_application_run(G_APPLICATION(g_shell->app), argc, argv);
}

void post_event(std::string_view name, std::string payload_json) noexcept {
  try {
    Json n = std::string(name);
    auto* e = new PendingEvent{"window.__tvDeliver && window.__tvDeliver(" + to_compact(n) + "," + payload_json + ");"};
    g_main_context_invoke(nullptr, deliver_event, e);
  } catch (...) {
  }
}

void focus_window(std::string_view label) {
  if (g_shell == nullptr || g_shell->window == nullptr || label != g_shell->opts.window.label) return;
  GdkWindow* gw = gtk_widget_get_window(g_shell->window);
  if (gw == nullptr) return;
  gtk_widget_grab_focus(GTK_WIDGET(g_shell->view));
  // A minimised window stays minimised: asking the window manager to activate it would restore it.
  if ((gdk_window_get_state(gw) & GDK_WINDOW_STATE_ICONIFIED) != 0) return;
  gdk_window_focus(gw, GDK_CURRENT_TIME);
}

void WebviewEventSink::emit(std::string_view name, const Json& payload) noexcept {
  try {
    post_event(name, to_compact(payload));
  } catch (...) {
  }
}

}  // namespace tessaverdin::platform::gui
