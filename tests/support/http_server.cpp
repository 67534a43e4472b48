/*
 * Runs a loopback HTTP/1.1 server for tests that records each request and answers it with a
 * scripted reply. The constructor binds an ephemeral port and starts `accept_loop`, which gives
 * each connection a thread running `serve`. `serve` reads the head and a Content-Length body,
 * stores the request, asks the handler for an `HttpScript` and sends it with that script's delays,
 * stalls, chunking or early drop. `lock_` guards the request list, open sockets and worker
 * threads, and `stopping_` with `stop_cv_` lets the destructor cut every wait short before joining
 * all threads.
 */
#include "support/http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace tessaverdin::testing {

namespace {

// Compares byte by byte, ignoring ASCII case.
bool iequal(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool send_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    // MSG_NOSIGNAL turns a client that hung up into an EPIPE failure instead of SIGPIPE. The loop
    // resumes after partial sends.
    ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

bool send_str(int fd, const std::string& s) { return send_all(fd, s.data(), s.size()); }

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    // Codes without a listed phrase still get a reason word, so the status line keeps its shape.
    default: return "Status";
  }
}

// Strips a trailing '\r' as well as spaces and tabs, but only leading spaces and tabs.
std::string trim(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return s.substr(i);
}

}  // namespace

std::optional<std::string> HttpRequest::header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    // Returns the first match in arrival order, ignoring the case of the name.
    if (iequal(k, name)) return v;
  }
  return std::nullopt;
}

HttpServer::HttpServer(Handler handler) : handler_(std::move(handler)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose, and getsockname then reads back the chosen port.
  addr.sin_port = 0;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 64) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error("bind/listen failed");
  }
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

// Setting stopping_ and notifying under the lock wakes every wait_or_stop. Shutting the client
// sockets makes blocked recv and send return. The acceptor is joined before workers_ is taken,
// because it is the only thread adding workers.
HttpServer::~HttpServer() {
  stopping_ = true;
  {
    std::lock_guard<std::mutex> g(lock_);
    stop_cv_.notify_all();
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  ::shutdown(listen_fd_, SHUT_RDWR);
  acceptor_.join();
  ::close(listen_fd_);
  std::vector<std::thread> ws;
  {
    std::lock_guard<std::mutex> g(lock_);
    ws.swap(workers_);
  }
  for (auto& w : ws) w.join();
}

std::string HttpServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<HttpRequest> HttpServer::requests() const {
  std::lock_guard<std::mutex> g(lock_);
  return requests_;
}

std::size_t HttpServer::request_count() const {
  std::lock_guard<std::mutex> g(lock_);
  return requests_.size();
}

bool HttpServer::wait_or_stop(std::chrono::milliseconds d) {
  std::unique_lock<std::mutex> g(lock_);
  return !stop_cv_.wait_for(g, d, [this] { return stopping_.load(); });
}

void HttpServer::accept_loop() {
  for (;;) {
    pollfd p{listen_fd_, POLLIN, 0};
    // The 100 ms poll keeps stopping_ checked even when no client connects.
    int r = ::poll(&p, 1, 100);
    if (stopping_) return;
    if (r <= 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (stopping_) return;
      continue;
    }
    std::lock_guard<std::mutex> g(lock_);
    // Rechecked under the lock, so a connection accepted during shutdown is closed instead of
    // served.
    if (stopping_) {
      ::close(fd);
      return;
    }
    open_fds_.push_back(fd);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

void HttpServer::serve(int fd) {
  // Removing the fd under the lock before closing it keeps the destructor from shutting down that
  // number after it is reused.
  auto finish = [&] {
    std::lock_guard<std::mutex> g(lock_);
    open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
  };
  std::string buf;
  char tmp[65536];
  std::size_t head_end = std::string::npos;
  // A client that closes before the blank line leaves no recorded request.
  while ((head_end = buf.find("\r\n\r\n")) == std::string::npos) {
    ssize_t r = ::recv(fd, tmp, sizeof tmp, 0);
    if (r <= 0) {
      finish();
      return;
    }
    buf.append(tmp, static_cast<std::size_t>(r));
  }
  HttpRequest req;
  req.raw_head = buf.substr(0, head_end + 4);
  {
    std::size_t line_end = buf.find("\r\n");
    std::string line = buf.substr(0, line_end);
    // The request line is split at its first two spaces, so "GET /a HTTP/1.1" gives method GET and
    // target /a.
    std::size_t s1 = line.find(' ');
    std::size_t s2 = line.find(' ', s1 + 1);
    req.method = line.substr(0, s1);
    req.target = line.substr(s1 + 1, s2 - s1 - 1);
    std::size_t pos = line_end + 2;
    while (pos < head_end) {
      std::size_t e = buf.find("\r\n", pos);
      std::string h = buf.substr(pos, e - pos);
      std::size_t colon = h.find(':');
      // Header lines without a colon are skipped.
      if (colon != std::string::npos) req.headers.emplace_back(trim(h.substr(0, colon)), trim(h.substr(colon + 1)));
      pos = e + 2;
    }
  }
  // Bytes read along with the head already belong to the body.
  std::string body = buf.substr(head_end + 4);
  std::size_t want = 0;
  // Without Content-Length, the body is only what arrived with the head. Reading stops at the
  // declared size or when the client closes.
  if (auto cl = req.header("Content-Length")) want = std::stoull(*cl);
  while (body.size() < want) {
    ssize_t r = ::recv(fd, tmp, sizeof tmp, 0);
    if (r <= 0) break;
    body.append(tmp, static_cast<std::size_t>(r));
  }
  req.body = std::move(body);
  {
    std::lock_guard<std::mutex> g(lock_);
    // Recorded before the handler runs, so a test sees the request even while its reply is
    // delayed.
    requests_.push_back(req);
  }
  HttpScript s = handler_(req);
  // If the server stops during the delay, nothing is sent.
  if (s.delay_head.count() > 0 && !wait_or_stop(s.delay_head)) {
    finish();
    return;
  }
  std::string head = "HTTP/1.1 " + std::to_string(s.status) + " " + reason(s.status) + "\r\n";
  for (const auto& [k, v] : s.headers) head += k + ": " + v + "\r\n";
  switch (s.length) {
    case HttpScript::Length::Exact: head += "Content-Length: " + std::to_string(s.body.size()) + "\r\n"; break;
    case HttpScript::Length::Declared: head += "Content-Length: " + std::to_string(s.declared_length) + "\r\n"; break;
    case HttpScript::Length::Chunked: head += "Transfer-Encoding: chunked\r\n"; break;
    case HttpScript::Length::None: break;
  }
  // Every reply closes the connection, so each connection serves one request.
  head += "Connection: close\r\n\r\n";
  if (!send_str(fd, head)) {
    finish();
    return;
  }
  if (s.before_body) s.before_body();
  std::size_t sent = 0;
  // A piece size of 0 is treated as 1.
  const std::size_t piece = std::max<std::size_t>(1, s.piece);
  while (sent < s.body.size()) {
    std::size_t n = std::min(piece, s.body.size() - sent);
    // Caps pieces so sending stops exactly at drop_after. With a body of 10, piece 4 and
    // drop_after 6, the pieces are 4 and 2, then the connection drops.
    if (s.drop_after) n = std::min(n, *s.drop_after - std::min(*s.drop_after, sent));
    // Sends up to stall_after, waits `stall` once, then carries on. With stall_after 5 and piece
    // 4, the pieces are 4 and 1, then the stall, then 4-byte pieces.
    if (s.stall_after && sent < *s.stall_after) n = std::min(n, *s.stall_after - sent);
    if (s.stall_after && sent == *s.stall_after) {
      if (!wait_or_stop(s.stall)) break;
      s.stall_after.reset();
      continue;
    }
    if (s.drop_after && sent >= *s.drop_after) break;
    if (n == 0) break;
    bool ok = true;
    if (s.length == HttpScript::Length::Chunked) {
      char size_line[32];
      std::snprintf(size_line, sizeof size_line, "%zx\r\n", n);
      ok = send_str(fd, size_line) && send_all(fd, s.body.data() + sent, n) && send_str(fd, "\r\n");
    } else {
      ok = send_all(fd, s.body.data() + sent, n);
    }
    if (!ok) break;
    sent += n;
    // The pause falls between pieces, never after the last one.
    if (s.piece_pause.count() > 0 && sent < s.body.size() && !wait_or_stop(s.piece_pause)) break;
  }
  bool complete = sent == s.body.size();
  // A stall point at or beyond the body's end holds the finished reply open before closing.
  if (complete && s.stall_after && *s.stall_after >= s.body.size()) wait_or_stop(s.stall);
  // The terminating chunk is sent only for a complete body with no drop_after.
  if (complete && s.length == HttpScript::Length::Chunked && !s.drop_after) send_str(fd, "0\r\n\r\n");
  finish();
}

HttpScript http_reply(int status, std::string body, std::vector<std::pair<std::string, std::string>> headers) {
  HttpScript s;
  s.status = status;
  s.body = std::move(body);
  s.headers = std::move(headers);
  return s;
}

HttpScript http_redirect(int status, const std::string& location) {
  HttpScript s;
  s.status = status;
  s.headers = {{"Location", location}};
  return s;
}

}  // namespace tessaverdin::testing
