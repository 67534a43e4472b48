#include "platform/gui/media_server.hpp"

#include <libsoup/soup.h>
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <variant>

#include <fmt/format.h>

#include "platform/gui/asset_protocol.hpp"

namespace tessaverdin::platform::gui {

namespace {

// Read and sent a piece at a time; the next piece is read once the last one is written.
constexpr std::size_t kPiece = 64 * 1024;

std::string random_token() {
  unsigned char b[16];
  std::size_t got = 0;
  while (got < sizeof b) {
    ssize_t n = ::getrandom(b + got, sizeof b - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("no random bytes for the media server's token");
    }
    got += static_cast<std::size_t>(n);
  }
  std::string s;
  for (unsigned char c : b) s += fmt::format("{:02x}", c);
  return s;
}

// Compares without stopping at the first difference, so the time taken tells nothing of the token.
bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char d = 0;
  for (std::size_t i = 0; i < a.size(); ++i) d |= static_cast<unsigned char>(a[i] ^ b[i]);
  return d == 0;
}

struct Transfer {
  File file;
  std::uint64_t next;
  std::uint64_t end;  // one past the last byte to send
  std::uint64_t first = 0;
  // The pace (see MediaServerLimits), counted from the answer's start.
  std::uint64_t bytes_per_second = 0;
  std::uint64_t burst_bytes = 0;
  gint64 started = 0;
  GMainContext* context = nullptr;  // the server's, where the pause's timer runs
  GSource* timer = nullptr;         // while the answer waits for its pace
  bool finished = false;
};

// The message is done with (sent, or its client gone): its file goes now, and a waiting timer
// must not touch it again.
void finish_transfer(SoupServerMessage*, gpointer data) {
  auto* t = static_cast<Transfer*>(data);
  t->file.close();
  t->finished = true;
  if (t->timer != nullptr) {
    g_source_destroy(t->timer);
    g_source_unref(t->timer);
    t->timer = nullptr;
  }
}

void free_transfer(gpointer data, GClosure*) { delete static_cast<Transfer*>(data); }

// Appends the next piece of the file, or completes the body. A read that fails or comes up short
// (the file shrank) completes the body early: the client sees a cut answer.
void append_piece(SoupServerMessage* msg, Transfer* t) {
  SoupMessageBody* body = soup_server_message_get_response_body(msg);
  if (!t->file.is_open() || t->next >= t->end) {
    soup_message_body_complete(body);
    return;
  }
  std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, t->end - t->next));
  auto* buf = static_cast<guchar*>(g_malloc(want));
  IoResult r = t->file.read_at(t->next, buf, want);
  if (r.bytes == 0) {
    g_free(buf);
    t->file.close();
    soup_message_body_complete(body);
  } else {
    t->next += r.bytes;
    soup_message_body_append_take(body, buf, static_cast<gsize>(r.bytes));
  }
}

// A paused answer's timer holds its message (and with it the transfer) until it has run or been
// destroyed.
struct Resume {
  SoupServerMessage* msg;
  Transfer* t;
};

gboolean resume_paced(gpointer data) {
  auto* r = static_cast<Resume*>(data);
  Transfer* t = r->t;
  if (t->timer != nullptr) {
    g_source_unref(t->timer);
    t->timer = nullptr;
  }
  if (!t->finished) {
    append_piece(r->msg, t);
    soup_server_message_unpause(r->msg);
  }
  return G_SOURCE_REMOVE;
}

void free_resume(gpointer data) {
  auto* r = static_cast<Resume*>(data);
  g_object_unref(r->msg);
  delete r;
}

// Once a piece is written, the next one; the answer waits (paused) whenever it has run dry, and
// once it is ahead of its pace, until the pace has caught up. The pace counts from the answer's
// start, so a timer that fires late (a busy window) is made up for by the next pieces.
void send_next(SoupServerMessage* msg, gpointer data) {
  auto* t = static_cast<Transfer*>(data);
  if (t->bytes_per_second != 0 && t->next < t->end) {
    const double rate = static_cast<double>(t->bytes_per_second);
    const double elapsed = static_cast<double>(g_get_monotonic_time() - t->started) / 1e6;
    const double allowed = static_cast<double>(t->burst_bytes) + elapsed * rate;
    const double sent = static_cast<double>(t->next - t->first);
    if (sent > allowed) {
      const guint wait_ms = static_cast<guint>((sent - allowed) * 1000.0 / rate) + 1;
      t->timer = g_timeout_source_new(wait_ms);
      g_source_set_callback(t->timer, resume_paced, new Resume{SOUP_SERVER_MESSAGE(g_object_ref(msg)), t}, free_resume);
      g_source_attach(t->timer, t->context);
      soup_server_message_pause(msg);
      return;
    }
  }
  append_piece(msg, t);
  soup_server_message_unpause(msg);
}

// The byte rate a WAV's header gives (its "fmt " chunk right after the RIFF header, as every WAV
// the program writes has it); 0 when the file does not start so.
std::uint64_t wav_byte_rate(const File& f) {
  unsigned char h[32];
  if (f.read_at(0, h, sizeof h).bytes != sizeof h) return 0;
  if (std::memcmp(h, "RIFF", 4) != 0 || std::memcmp(h + 8, "WAVEfmt ", 8) != 0) return 0;
  return static_cast<std::uint64_t>(h[28]) | static_cast<std::uint64_t>(h[29]) << 8 |
         static_cast<std::uint64_t>(h[30]) << 16 | static_cast<std::uint64_t>(h[31]) << 24;
}

void refuse(SoupServerMessage* msg, guint status, const std::string& text) {
  soup_server_message_set_status(msg, status, nullptr);
  soup_server_message_set_response(msg, "text/plain; charset=utf-8", SOUP_MEMORY_COPY, text.data(), text.size());
}

// A caller that does not know the token gets its answer and nothing more: the connection is
// closed with it instead of being kept for further requests.
void refuse_and_close(SoupServerMessage* msg, guint status, const std::string& text) {
  soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Connection", "close");
  refuse(msg, status, text);
}

// One connection being served. `waiting_since` is set while it waits for a whole request (from
// its accept, or from the end of its last answer), when its deadline runs.
struct Connection {
  GSocket* socket = nullptr;
  GSource* deadline = nullptr;
  gint64 waiting_since = 0;
  bool closing = false;  // shut down by the server; counted out already
};

void drop_deadline(Connection& c) {
  if (c.deadline != nullptr) {
    g_source_destroy(c.deadline);
    g_source_unref(c.deadline);
    c.deadline = nullptr;
  }
}

// The connections being served, by the client's port (unique on the loopback address). Shared
// with each connection's finaliser, which may run after the server is gone.
struct Connections {
  std::size_t open = 0;  // served and not being closed
  std::map<guint16, std::shared_ptr<Connection>> by_port;

  // Ends a connection from the server's side: its socket is shut down, so soup's pending read
  // ends and soup lets the connection go (its handles with it). It no longer counts against the
  // cap from now on.
  void close(guint16 port) {
    auto it = by_port.find(port);
    if (it == by_port.end()) return;
    std::shared_ptr<Connection> c = it->second;
    by_port.erase(it);
    drop_deadline(*c);
    if (!c->closing) {
      c->closing = true;
      --open;
    }
    g_socket_shutdown(c->socket, TRUE, TRUE, nullptr);
  }

  // The connection that has waited longest for its request, if any does: a drip of header lines
  // or a kept-alive connection left idle, never an answer being sent.
  std::optional<guint16> longest_waiting() const {
    std::optional<guint16> port;
    gint64 since = 0;
    for (const auto& [p, c] : by_port) {
      if (c->waiting_since != 0 && (!port || c->waiting_since < since)) {
        port = p;
        since = c->waiting_since;
      }
    }
    return port;
  }
};

struct ConnectionGone {
  std::shared_ptr<Connections> all;
  guint16 port;
  std::shared_ptr<Connection> connection;
};

void connection_gone(gpointer data, GObject*) {
  auto* g = static_cast<ConnectionGone*>(data);
  drop_deadline(*g->connection);
  if (!g->connection->closing) --g->all->open;
  // The port may already serve a newer connection.
  auto it = g->all->by_port.find(g->port);
  if (it != g->all->by_port.end() && it->second == g->connection) g->all->by_port.erase(it);
  delete g;
}

struct DeadlinePassed {
  std::weak_ptr<Connections> all;
  guint16 port;
  std::weak_ptr<Connection> connection;
};

gboolean on_deadline(gpointer data) {
  auto* d = static_cast<DeadlinePassed*>(data);
  auto all = d->all.lock();
  auto c = d->connection.lock();
  if (all && c) {
    // The source is being dispatched: only its reference goes here.
    if (c->deadline != nullptr) {
      g_source_unref(c->deadline);
      c->deadline = nullptr;
    }
    auto it = all->by_port.find(d->port);
    if (it != all->by_port.end() && it->second == c) all->close(d->port);
  }
  return G_SOURCE_REMOVE;
}

void free_deadline(gpointer data) { delete static_cast<DeadlinePassed*>(data); }

guint16 port_of(GSocketAddress* a) {
  return a != nullptr && G_IS_INET_SOCKET_ADDRESS(a) ? g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(a)) : 0;
}

}  // namespace

struct MediaServer::Impl {
  Root root;
  Limits limits;
  SoupServer* server = nullptr;
  GSocketService* service = nullptr;
  std::shared_ptr<Connections> connections = std::make_shared<Connections>();
  std::string token;
  std::string host;  // "127.0.0.1:PORT", the only Host accepted
  std::string origin;
  std::string base;
  GMainContext* context = nullptr;  // the thread-default one it listens on (null: the global one)

  void handle(SoupServerMessage* msg) {
    const std::string method = soup_server_message_get_method(msg);
    if (method != "GET" && method != "HEAD") {
      soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Allow", "GET, HEAD");
      refuse_and_close(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, "method not allowed");
      return;
    }
    SoupMessageHeaders* req = soup_server_message_get_request_headers(msg);
    const char* host_header = soup_message_headers_get_one(req, "Host");
    if (host_header == nullptr || host_header != host) {
      refuse_and_close(msg, SOUP_STATUS_MISDIRECTED_REQUEST, "wrong host");
      return;
    }
    // The path, percent-decoded by the server.
    std::string_view path = g_uri_get_path(soup_server_message_get_uri(msg));
    if (path.size() < 1 + token.size() + 1 || path[0] != '/' || !same_secret(path.substr(1, token.size()), token) ||
        path[1 + token.size()] != '/') {
      refuse_and_close(msg, SOUP_STATUS_NOT_FOUND, "no such file");
      return;
    }
    std::optional<std::filesystem::path> data_root;
    try {
      if (root) data_root = root();
    } catch (...) {
    }
    if (!data_root) {
      refuse(msg, SOUP_STATUS_NOT_FOUND, "no such file");
      return;
    }
    auto opened = open_asset_path(path.substr(1 + token.size()), *data_root);
    if (auto* r = std::get_if<AssetRefusal>(&opened)) {
      refuse(msg, static_cast<guint>(r->status), r->text);
      return;
    }
    AssetFile f = std::get<AssetFile>(std::move(opened));
    // The player needs recordings only; the rest of the data root stays behind the asset scheme.
    const std::string_view type = asset_content_type(f.path);
    if (type.substr(0, 6) != "audio/" && type.substr(0, 6) != "video/") {
      refuse(msg, SOUP_STATUS_FORBIDDEN, "not a recording");
      return;
    }
    SoupMessageHeaders* out = soup_server_message_get_response_headers(msg);
    soup_message_headers_replace(out, "Accept-Ranges", "bytes");
    // A new take or an import replaces the file under the same name.
    soup_message_headers_replace(out, "Cache-Control", "no-store");
    const char* rh = soup_message_headers_get_one(req, "Range");
    auto range = parse_range(rh != nullptr ? std::optional<std::string_view>(rh) : std::nullopt, f.size);
    if (std::holds_alternative<Unsatisfiable>(range)) {
      soup_message_headers_replace(out, "Content-Range", fmt::format("bytes */{}", f.size).c_str());
      refuse(msg, SOUP_STATUS_REQUESTED_RANGE_NOT_SATISFIABLE, "range not satisfiable");
      return;
    }
    std::uint64_t first = 0, length = f.size;
    guint status = SOUP_STATUS_OK;
    if (auto* r = std::get_if<ByteRange>(&range)) {
      first = r->first;
      length = r->last - r->first + 1;
      status = SOUP_STATUS_PARTIAL_CONTENT;
      soup_message_headers_replace(out, "Content-Range",
                                   fmt::format("bytes {}-{}/{}", r->first, r->last, f.size).c_str());
    }
    soup_server_message_set_status(msg, status, nullptr);
    soup_message_headers_replace(out, "Content-Type", std::string(asset_content_type(f.path)).c_str());
    soup_message_headers_set_encoding(out, SOUP_ENCODING_CONTENT_LENGTH);
    soup_message_headers_set_content_length(out, static_cast<goffset>(length));
    SoupMessageBody* body = soup_server_message_get_response_body(msg);
    soup_message_body_set_accumulate(body, FALSE);
    if (method == "HEAD" || length == 0) {
      soup_message_body_complete(body);
      return;
    }
    // While the answer is sent, the client may take its time reading; idle again once it is done.
    set_timeout(msg, limits.stalled_seconds);
    auto* t = new Transfer{std::move(f.file), first, first + length};
    t->first = first;
    t->bytes_per_second = limits.bytes_per_second;
    t->burst_bytes = limits.burst_bytes;
    if (const std::uint64_t rate = wav_byte_rate(t->file); rate != 0 && limits.bytes_per_second != 0) {
      const auto at_most = [](double v, std::uint64_t most) { return std::min(most, static_cast<std::uint64_t>(v)); };
      t->bytes_per_second =
          std::max<std::uint64_t>(1, at_most(static_cast<double>(rate) * limits.pace_factor, limits.bytes_per_second));
      t->burst_bytes = at_most(static_cast<double>(rate) * limits.burst_seconds, limits.burst_bytes);
    }
    t->started = g_get_monotonic_time();
    t->context = context;
    g_signal_connect_data(msg, "wrote-chunk", G_CALLBACK(send_next), t, free_transfer, GConnectFlags(0));
    g_signal_connect(msg, "finished", G_CALLBACK(finish_transfer), t);
    append_piece(msg, t);
  }

  std::shared_ptr<Connection> connection_of(SoupServerMessage* msg) {
    auto it = connections->by_port.find(port_of(soup_server_message_get_remote_address(msg)));
    return it != connections->by_port.end() ? it->second : nullptr;
  }

  void set_timeout(SoupServerMessage* msg, unsigned seconds) {
    if (auto c = connection_of(msg)) g_socket_set_timeout(c->socket, seconds);
  }

  // The connection waits for a request from now on, which must have come whole by its deadline.
  void start_waiting(guint16 port, const std::shared_ptr<Connection>& c) {
    drop_deadline(*c);
    c->waiting_since = g_get_monotonic_time();
    c->deadline = g_timeout_source_new_seconds(limits.head_seconds);
    g_source_set_callback(c->deadline, on_deadline, new DeadlinePassed{connections, port, c}, free_deadline);
    g_source_attach(c->deadline, context);
  }

  void request_came(SoupServerMessage* msg) {
    if (auto c = connection_of(msg)) {
      drop_deadline(*c);
      c->waiting_since = 0;
    }
  }

  void request_done(SoupServerMessage* msg) {
    const guint16 port = port_of(soup_server_message_get_remote_address(msg));
    auto it = connections->by_port.find(port);
    if (it == connections->by_port.end()) return;
    g_socket_set_timeout(it->second->socket, limits.idle_seconds);
    start_waiting(port, it->second);
  }

  // A new client: served within the cap, with the idle time-out on its socket, which ends any
  // wait for a request or for the client to read, so soup closes the connection. At the cap, the
  // connection that has waited longest for its request makes room, so that connections which
  // never finish a request cannot keep the player out; only when every slot is sending an answer
  // is the new one closed at once.
  void accept(GSocketConnection* conn) {
    GSocket* sock = g_socket_connection_get_socket(conn);
    GSocketAddress* local = g_socket_connection_get_local_address(conn, nullptr);
    GSocketAddress* remote = g_socket_connection_get_remote_address(conn, nullptr);
    const guint16 port = port_of(remote);
    if (connections->open >= limits.connections) {
      if (auto idle = connections->longest_waiting()) connections->close(*idle);
    }
    if (connections->open < limits.connections) {
      g_socket_set_timeout(sock, limits.idle_seconds);
      ++connections->open;
      auto c = std::make_shared<Connection>();
      c->socket = sock;
      // A newer connection from a port whose old one is still going: the old one is no longer
      // found by its port, so it is ended here rather than left uncounted.
      if (connections->by_port.count(port) != 0) connections->close(port);
      connections->by_port[port] = c;
      start_waiting(port, c);
      g_object_weak_ref(G_OBJECT(conn), connection_gone, new ConnectionGone{connections, port, c});
      if (!soup_server_accept_iostream(server, G_IO_STREAM(conn), local, remote, nullptr)) {
        g_io_stream_close(G_IO_STREAM(conn), nullptr, nullptr);
      }
    } else {
      g_io_stream_close(G_IO_STREAM(conn), nullptr, nullptr);
    }
    if (local != nullptr) g_object_unref(local);
    if (remote != nullptr) g_object_unref(remote);
  }
};

namespace {

void on_request(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer data) {
  auto* impl = static_cast<MediaServer::Impl*>(data);
  impl->request_came(msg);
  impl->handle(msg);
}

void on_request_done(SoupServer*, SoupServerMessage* msg, gpointer data) {
  static_cast<MediaServer::Impl*>(data)->request_done(msg);
}

gboolean on_incoming(GSocketService*, GSocketConnection* conn, GObject*, gpointer data) {
  static_cast<MediaServer::Impl*>(data)->accept(conn);
  return TRUE;
}

}  // namespace

MediaServer::MediaServer(Root root, Limits limits) : impl_(std::make_unique<Impl>()) {
  impl_->root = std::move(root);
  impl_->limits = limits;
  impl_->context = g_main_context_get_thread_default();
  impl_->token = random_token();
  impl_->server = SOUP_SERVER(g_object_new(SOUP_TYPE_SERVER, nullptr));
  // The server accepts its connections itself, so that each one is counted and timed before
  // soup sees it.
  impl_->service = g_socket_service_new();
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* any_port = g_inet_socket_address_new(loopback, 0);
  GSocketAddress* bound = nullptr;
  GError* err = nullptr;
  gboolean listening = g_socket_listener_add_address(G_SOCKET_LISTENER(impl_->service), any_port, G_SOCKET_TYPE_STREAM,
                                                     G_SOCKET_PROTOCOL_TCP, nullptr, &bound, &err);
  g_object_unref(any_port);
  g_object_unref(loopback);
  if (!listening) {
    std::string why = err != nullptr ? err->message : "unknown error";
    if (err != nullptr) g_error_free(err);
    g_object_unref(impl_->service);
    g_object_unref(impl_->server);
    impl_->service = nullptr;
    impl_->server = nullptr;
    throw std::runtime_error("the media server cannot listen: " + why);
  }
  int port = port_of(bound);
  g_object_unref(bound);
  impl_->host = fmt::format("127.0.0.1:{}", port);
  impl_->origin = "http://" + impl_->host;
  impl_->base = impl_->origin + "/" + impl_->token + "/";
  soup_server_add_handler(impl_->server, nullptr, on_request, impl_.get(), nullptr);
  g_signal_connect(impl_->server, "request-finished", G_CALLBACK(on_request_done), impl_.get());
  g_signal_connect(impl_->server, "request-aborted", G_CALLBACK(on_request_done), impl_.get());
  g_signal_connect(impl_->service, "incoming", G_CALLBACK(on_incoming), impl_.get());
  g_socket_service_start(impl_->service);
}

MediaServer::~MediaServer() {
  if (!impl_) return;
  if (impl_->service != nullptr) {
    g_signal_handlers_disconnect_by_data(impl_->service, impl_.get());
    g_socket_service_stop(impl_->service);
    g_socket_listener_close(G_SOCKET_LISTENER(impl_->service));
    g_object_unref(impl_->service);
  }
  if (impl_->server != nullptr) {
    g_signal_handlers_disconnect_by_data(impl_->server, impl_.get());
    soup_server_disconnect(impl_->server);
    g_object_unref(impl_->server);
  }
}

const std::string& MediaServer::origin() const { return impl_->origin; }
const std::string& MediaServer::base_url() const { return impl_->base; }

std::string with_media_source(std::string_view policy, std::string_view origin) {
  std::string out(policy);
  const std::string_view name = "media-src";
  for (std::size_t at = 0; (at = out.find(name, at)) != std::string::npos; at += name.size()) {
    // A directive's name starts the policy or follows "; ".
    if (at != 0 && out[at - 1] != ' ' && out[at - 1] != ';') continue;
    if (at + name.size() < out.size() && out[at + name.size()] != ' ' && out[at + name.size()] != ';') continue;
    std::size_t end = out.find(';', at);
    if (end == std::string::npos) end = out.size();
    out.insert(end, std::string(" ") + std::string(origin));
    break;
  }
  return out;
}

std::string with_media_meta(std::string_view html, std::string_view base_url) {
  std::string attr;
  for (char c : base_url) {
    if (c == '"')
      attr += "&quot;";
    else if (c == '&')
      attr += "&amp;";
    else if (c == '<')
      attr += "&lt;";
    else
      attr += c;
  }
  const std::string meta = "<meta name=\"tessaverdin-media\" content=\"" + attr + "\" />";
  std::string out(html);
  std::size_t head = out.find("<head>");
  if (head == std::string::npos) return out;
  out.insert(head + 6, meta);
  return out;
}

}  // namespace tessaverdin::platform::gui
