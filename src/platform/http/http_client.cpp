/*
 * Performs HTTP GET and POST through libcurl, allowing only https, or plain http to a loopback
 * host. Each request builds a Transfer and an easy handle in make_easy. curl then calls header_cb,
 * write_cb and xferinfo_cb with that Transfer: they collect the head, pass the body on in pieces,
 * and watch for cancellation and stalls. perform() runs the handle and turns what the Transfer
 * recorded into HttpFailure. GET follows redirects itself, with one handle per hop, so every
 * target is checked again.
 */
#include "platform/http/http_client.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>

#include <fmt/format.h>

namespace tessaverdin::platform {

namespace {

// The largest piece handed to a body callback; it is also set as curl's receive buffer size.
constexpr std::size_t kMaxPiece = 256 * 1024;

void global_init() {
  static std::once_flag once;
  // Runs curl_global_init exactly once, however many threads start transfers at the same time.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

bool is_loopback_host(std::string host) {
  if (ascii_iequal(host, "localhost")) return true;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
    in6_addr a6{};
    return inet_pton(AF_INET6, host.c_str(), &a6) == 1 && IN6_IS_ADDR_LOOPBACK(&a6);
  }
  in_addr a4{};
  if (inet_pton(AF_INET, host.c_str(), &a4) != 1) return false;
  return (ntohl(a4.s_addr) >> 24) == 127;
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Whole seconds print without a fraction: 5000 ms gives "5 s", and 2500 ms gives "2.5 s".
std::string seconds_text(std::chrono::milliseconds ms) {
  if (ms.count() % 1000 == 0) return fmt::format("{} s", ms.count() / 1000);
  return fmt::format("{:.1f} s", static_cast<double>(ms.count()) / 1000.0);
}

// Per-transfer state shared with curl's callbacks. Callbacks never throw: an exception of the
// caller is parked here and rethrown after curl_easy_perform returns.
struct Transfer {
  CURL* easy = nullptr;
  bool follow_redirects = false;
  const std::function<void(const HttpResponseHead&)>* on_head = nullptr;
  std::function<void(std::string_view)> on_body;
  const std::atomic<bool>* cancel = nullptr;

  HttpResponseHead head;       // the head being received
  bool head_done = false;      // the final response's head is complete
  bool redirecting = false;    // the last complete head was a redirect we will follow
  std::exception_ptr failure;  // thrown by a caller callback
  bool cancelled = false;

  // Stall watch: the transfer ends when neither direction has moved for `stall`.
  std::chrono::milliseconds stall{0};
  curl_off_t last_dl = -1;
  curl_off_t last_ul = -1;
  std::chrono::steady_clock::time_point last_move = std::chrono::steady_clock::now();
  bool stalled = false;

  void begin_hop() {
    head = HttpResponseHead{};
    head_done = false;
    redirecting = false;
  }
};

// Builds the head line by line: a status line starts a fresh head, each name: value line is
// appended trimmed, and the blank line ends the head. At that point a 1xx head is dropped, a
// followable 3xx with a Location marks the hop as redirecting, and anything else becomes the final
// head passed to on_head.
size_t header_cb(char* data, size_t size, size_t nitems, void* user) noexcept {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * nitems;
  try {
    // Trailers of a chunked body come through here too; the head is settled by then.
    if (t->head_done) return n;
    std::string_view line(data, n);
    if (line.rfind("HTTP/", 0) == 0) {
      t->head = HttpResponseHead{};
      return n;
    }
    if (trim_ows(line).empty()) {
      long status = 0;
      curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
      t->head.status = status;
      if (status >= 100 && status < 200) return n;  // interim response; the real one follows
      bool has_location = t->head.header("location").has_value();
      if (t->follow_redirects && status >= 300 && status < 400 && has_location) {
        t->redirecting = true;
        return n;
      }
      t->head_done = true;
      if (t->on_head != nullptr && *t->on_head) (*t->on_head)(t->head);
      return n;
    }
    auto colon = line.find(':');
    if (colon != std::string_view::npos) {
      t->head.headers.emplace_back(std::string(trim_ows(line.substr(0, colon))),
                                   std::string(trim_ows(line.substr(colon + 1))));
    }
    return n;
  } catch (...) {
    t->failure = std::current_exception();
    // Returning a count other than n makes curl abort the transfer; 1 is returned when n is 0 so
    // that the value still differs.
    return n == 0 ? 1 : 0;
  }
}

size_t write_cb(char* data, size_t size, size_t nmemb, void* user) noexcept {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * nmemb;
  if (t->redirecting || !t->head_done) return n;  // a redirect's own body is not ours
  try {
    // A larger delivery is split into kMaxPiece parts; for example, 600 KiB arrives as 256, 256
    // and 88 KiB.
    for (size_t off = 0; off < n; off += kMaxPiece) {
      t->on_body(std::string_view(data + off, std::min(kMaxPiece, n - off)));
    }
    return n;
  } catch (...) {
    t->failure = std::current_exception();
    return n == 0 ? 1 : 0;
  }
}

// A nonzero return aborts curl_easy_perform, and the flag set here tells perform() whether the
// cause was cancellation or a stall. Any change in the downloaded or uploaded byte count restarts
// the stall clock.
int xferinfo_cb(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) noexcept {
  auto* t = static_cast<Transfer*>(user);
  if (t->cancel != nullptr && t->cancel->load()) {
    t->cancelled = true;
    return 1;
  }
  auto now = std::chrono::steady_clock::now();
  if (dlnow != t->last_dl || ulnow != t->last_ul) {
    t->last_dl = dlnow;
    t->last_ul = ulnow;
    t->last_move = now;
  } else if (now - t->last_move >= t->stall) {
    t->stalled = true;
    return 1;
  }
  return 0;
}

// errbuf must hold CURL_ERROR_SIZE bytes and outlive the handle; callers declare it and the
// Transfer before the handle, so the handle is cleaned up first.
std::unique_ptr<CURL, EasyDeleter> make_easy(const HttpSettings& s, Transfer& t, char* errbuf) {
  global_init();
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) throw HttpFailure("could not create an HTTP transfer", false);
  CURL* c = easy.get();
  t.easy = c;
  errbuf[0] = '\0';
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // get() follows redirects itself so that every hop passes is_allowed_url; curl only reports the
  // target.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(s.connect_timeout.count()));
  t.stall = s.stall_timeout;
  t.last_move = std::chrono::steady_clock::now();
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, static_cast<long>(kMaxPiece));
  curl_easy_setopt(c, CURLOPT_USERAGENT, "tessaverdin");
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, header_cb);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, write_cb);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, xferinfo_cb);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  // Without this, curl never calls the progress callback, and neither cancellation nor the stall
  // watch would take effect.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  return easy;
}

std::string failure_text(const HttpSettings& s, CURLcode code, const char* errbuf) {
  // Only a connect timeout is given to curl, so a curl timeout is reported as one; stalls are
  // caught by the progress callback instead.
  if (code == CURLE_OPERATION_TIMEDOUT) {
    return fmt::format("timed out connecting after {}", seconds_text(s.connect_timeout));
  }
  if (errbuf[0] != '\0') return errbuf;
  return curl_easy_strerror(code);
}

// Runs one prepared transfer; rethrows a parked caller exception, turns curl failures into
// HttpFailure.
void perform(const HttpSettings& s, Transfer& t, const char* errbuf) {
  CURLcode code = curl_easy_perform(t.easy);
  // A parked caller exception wins over every other outcome, then cancellation, then a stall, then
  // curl's own code; head_done tells the caller whether the head had already been handed over.
  if (t.failure) std::rethrow_exception(t.failure);
  if (t.cancelled) throw HttpFailure("cancelled", t.head_done, true);
  if (t.stalled)
    throw HttpFailure(fmt::format("timed out: no data for {}", seconds_text(s.stall_timeout)), t.head_done);
  if (code != CURLE_OK) throw HttpFailure(failure_text(s, code, errbuf), t.head_done);
}

}  // namespace

std::optional<std::string> HttpResponseHead::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (ascii_iequal(k, name)) return v;
  }
  return std::nullopt;
}

// Parses the URL with curl's own URL parser and accepts https to any host, or http only to a
// loopback host; a URL with an embedded NUL, or one that does not parse, is refused.
bool is_allowed_url(std::string_view url) {
  if (url.find('\0') != std::string_view::npos) return false;
  global_init();
  CURLU* u = curl_url();
  if (u == nullptr) return false;
  std::string s(url);
  bool ok = false;
  if (curl_url_set(u, CURLUPART_URL, s.c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
      if (ascii_iequal(scheme, "https")) {
        ok = true;
      } else if (ascii_iequal(scheme, "http")) {
        ok = is_loopback_host(host);
      }
    }
    curl_free(scheme);
    curl_free(host);
  }
  curl_url_cleanup(u);
  return ok;
}

HttpClient::HttpClient(HttpSettings settings) : settings_(settings) {}

void HttpClient::get(const std::string& url, const std::function<void(const HttpResponseHead&)>& on_head,
                     const std::function<void(std::string_view)>& on_body, const std::atomic<bool>* cancel) const {
  std::string current = url;
  // Hop 0 is the request itself, so a max_redirects of 3 allows up to four requests before giving
  // up.
  for (int hop = 0; hop <= settings_.max_redirects; ++hop) {
    if (!is_allowed_url(current)) throw HttpFailure(kInsecureUrlText, false);
    // A fresh Transfer and handle for each hop reset every flag; the head and body of a redirect
    // never reach the caller.
    Transfer t;
    t.follow_redirects = true;
    t.on_head = &on_head;
    t.on_body = on_body;
    t.cancel = cancel;
    char errbuf[CURL_ERROR_SIZE];
    auto easy = make_easy(settings_, t, errbuf);
    curl_easy_setopt(easy.get(), CURLOPT_URL, current.c_str());
    curl_easy_setopt(easy.get(), CURLOPT_HTTPGET, 1L);
    t.begin_hop();
    perform(settings_, t, errbuf);
    if (t.redirecting) {
      char* next = nullptr;
      // curl works out the absolute target from the Location header and the current URL, so a
      // relative Location becomes a full URL here.
      curl_easy_getinfo(easy.get(), CURLINFO_REDIRECT_URL, &next);
      if (next == nullptr) throw HttpFailure("redirect without a usable Location", false);
      current = next;
      continue;
    }
    if (!t.head_done) throw HttpFailure("the server sent no response", false);
    return;
  }
  throw HttpFailure(fmt::format("more than {} redirects", settings_.max_redirects), false);
}

HttpReply HttpClient::post(const std::string& url, const HttpHeaders& headers, std::string_view body,
                           std::size_t max_body, const std::atomic<bool>* cancel) const {
  if (!is_allowed_url(url)) throw HttpFailure(kInsecureUrlText, false);
  HttpReply reply;
  bool too_large = false;
  Transfer t;
  // A 3xx is not followed on POST; it becomes the final head and is returned to the caller.
  t.follow_redirects = false;
  t.cancel = cancel;
  // Keeps at most max_body bytes: with max_body 10 and 8 bytes already held, a 5-byte piece adds 2
  // bytes and then throws, which write_cb parks and perform rethrows.
  t.on_body = [&](std::string_view piece) {
    if (reply.body.size() + piece.size() > max_body) {
      reply.body.append(piece.substr(0, max_body - reply.body.size()));
      too_large = true;
      throw HttpFailure("too large", true);
    }
    reply.body.append(piece);
  };
  char errbuf[CURL_ERROR_SIZE];
  auto easy = make_easy(settings_, t, errbuf);
  CURL* c = easy.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  // curl reads the body from the caller's memory without copying it, so body must stay valid until
  // perform returns, which happens within this call.
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_slist* list = nullptr;
  for (const auto& [k, v] : headers) {
    std::string line = k + ": " + v;
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (next == nullptr) {
      curl_slist_free_all(list);
      throw HttpFailure("out of memory", false);
    }
    list = next;
  }
  // No "Expect: 100-continue" round trip: the body goes out at once.
  list = curl_slist_append(list, "Expect:");
  std::unique_ptr<curl_slist, SlistDeleter> owned(list);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
  t.begin_hop();
  // A failure after the head arrived still returns the reply, with the partial body and the reason
  // in body_error; only a failure before the head, or a cancellation, propagates.
  try {
    perform(settings_, t, errbuf);
  } catch (const HttpFailure& f) {
    if (!t.head_done) throw;
    reply.body_error = too_large ? fmt::format("the reply is larger than {} bytes", max_body) : f.text();
    if (f.cancelled()) throw;
  }
  reply.head = t.head;
  if (!t.head_done) throw HttpFailure("the server sent no response", false);
  return reply;
}

}  // namespace tessaverdin::platform
