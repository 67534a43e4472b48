#include "platform/gui/bridge.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>
#include <string_view>
#include <utility>

#include "common/call_limits.hpp"
#include "common/json.hpp"
#include "platform/gui/shell_state.hpp"

// The text of bridge.js, embedded by the build.
extern const char kBridgeScriptSource[];

namespace tessaverdin::platform::gui {

namespace {

constexpr const char* kBridgeWorld = "tessaverdin-bridge";
constexpr const char* kBridgeHandler = "tessaverdin";
constexpr std::string_view kOriginsPlaceholder = "%ORIGINS%";

struct PendingReply {
  WebKitScriptMessageReply* reply;
  std::string envelope;
};

// The envelope goes back as the reply's message text, which the page's half reads (bridge.js),
// never as a JavaScript value. A value has to be made in a JavaScriptCore context, and the one a
// call arrived in is WebKit's, let go after some seconds without use; a reply made in it later (a
// file chooser the student looked at for a while, any long command) held the last reference and
// tore the context down as the reply went. The window crashed in libjavascriptcoregtk's allocator
// ("deallocation did fail ... Alloc bit not set") on the freed string of such a reply. A text
// needs no context at all.
gboolean deliver_reply(gpointer data) {
  std::unique_ptr<PendingReply> p(static_cast<PendingReply*>(data));
  webkit_script_message_reply_return_error_message(p->reply, p->envelope.c_str());
  webkit_script_message_reply_unref(p->reply);
  return G_SOURCE_REMOVE;
}

// Hands a reply to the main loop; safe from any thread. The envelope goes as pure ASCII: WebKit
// keeps a string beyond Latin-1 in two bytes a character and takes a slower road with it, which
// for a long lecture's log (19 MiB with a marker's emoji on every line) cost seconds.
void post_reply(WebKitScriptMessageReply* reply, bool ok, const std::string& text) {
  auto* p = new PendingReply{reply, {}};
  if (ok) {
    p->envelope = "{\"ok\":" + to_ascii_json(text) + "}";
  } else {
    Json e = Json::object();
    e["err"] = text;
    p->envelope = to_ascii_json(to_compact(e));
  }
  g_main_context_invoke(nullptr, deliver_reply, p);
}

gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  webkit_script_message_reply_ref(reply);
  CallSource source{g_shell->opts.window.label, g_shell->opts.window.label, page_is_local()};
  // The call's text is read where JavaScriptCore put it, and let go once parsed: a large call is
  // held once as text and once parsed, never in further copies.
  std::unique_ptr<char, decltype(&g_free)> chars(jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr,
                                                 &g_free);
  std::string_view text = chars != nullptr ? std::string_view(chars.get()) : std::string_view();
  if (text.size() > kMaxCallBytes) {
    post_reply(reply, false, std::string(kArgumentsTooLargeText));
    return TRUE;
  }
  if (count_json_values(text, kMaxCallValues) > kMaxCallValues) {
    post_reply(reply, false, std::string(kArgumentsTooManyValuesText));
    return TRUE;
  }
  auto parsed = try_parse_json(text);
  chars.reset();
  if (!parsed || !parsed->is_object() || !parsed->contains("cmd") || !(*parsed)["cmd"].is_string()) {
    post_reply(reply, false, "malformed bridge message");
    return TRUE;
  }
  std::string cmd = (*parsed)["cmd"].get<std::string>();
  Json args = Json::object();
  if (auto it = parsed->find("args"); it != parsed->end()) args = std::move(*it);
  // Each reply function answers once; a second call is ignored.
  auto once = std::make_shared<std::atomic<bool>>(false);
  ReplyFn fn = [reply, once](bool ok, std::string t) {
    if (once->exchange(true)) return;
    post_reply(reply, ok, t);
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

std::string origins_literal(const std::vector<std::string>& origins) {
  Json a = Json::array();
  for (const auto& o : origins) a.push_back(o);
  return to_compact(a);
}

}  // namespace

void install_bridge(WebKitUserContentManager* ucm, const std::vector<std::string>& local_origins) {
  g_signal_connect(ucm, (std::string("script-message-with-reply-received::") + kBridgeHandler).c_str(),
                   G_CALLBACK(on_bridge_message), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kBridgeHandler, kBridgeWorld);
  std::string script = kBridgeScriptSource;
  script.replace(script.find(kOriginsPlaceholder), kOriginsPlaceholder.size(), origins_literal(local_origins));
  WebKitUserScript* us =
      webkit_user_script_new_for_world(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, us);
  webkit_user_script_unref(us);
}

void post_event(std::string_view name, std::string payload_json) noexcept {
  try {
    Json n = std::string(name);
    auto* e = new PendingEvent{"window.__tvDeliver && window.__tvDeliver(" + to_compact(n) + "," + payload_json + ");"};
    g_main_context_invoke(nullptr, deliver_event, e);
  } catch (...) {
  }
}

void WebviewEventSink::emit(std::string_view name, const Json& payload) noexcept {
  try {
    post_event(name, to_compact(payload));
  } catch (...) {
  }
}

}  // namespace tessaverdin::platform::gui
