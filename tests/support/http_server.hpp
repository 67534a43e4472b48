// A loopback HTTP/1.1 server for tests: it listens on 127.0.0.1 at a free port, hands every
// request to the test's handler and plays back the scripted reply, including the misbehaviours a
// client must survive (no length, chunked bodies, wrong lengths, dropped connections, stalls).
// One connection per request ("Connection: close"). Every request is recorded.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tessaverdin::testing {

struct HttpRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string raw_head;                                              // request line and headers, byte for byte
  std::optional<std::string> header(const std::string& name) const;  // case-insensitive
};

struct HttpScript {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  enum class Length { Exact, None, Chunked, Declared } length = Length::Exact;
  std::uint64_t declared_length = 0;  // Length::Declared: the Content-Length sent, whatever the body
  // Close the connection after this many body bytes (a cut transfer).
  std::optional<std::size_t> drop_after;
  // Stop sending after this many body bytes and wait `stall` (or until the server stops).
  std::optional<std::size_t> stall_after;
  std::chrono::milliseconds stall{0};
  // Wait this long before sending anything at all.
  std::chrono::milliseconds delay_head{0};
  // Runs after the head was sent, before the body.
  std::function<void()> before_body;
  // Body sent in pieces of this size, with `piece_pause` between them.
  std::size_t piece = 64 * 1024;
  std::chrono::milliseconds piece_pause{0};
};

class HttpServer {
 public:
  using Handler = std::function<HttpScript(const HttpRequest&)>;
  explicit HttpServer(Handler handler);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:PORT"
  std::string base_url() const;
  std::vector<HttpRequest> requests() const;
  std::size_t request_count() const;

 private:
  void accept_loop();
  void serve(int fd);
  bool wait_or_stop(std::chrono::milliseconds d);

  Handler handler_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex lock_;
  std::condition_variable stop_cv_;
  std::vector<HttpRequest> requests_;
  std::vector<int> open_fds_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

// Helpers for common replies.
HttpScript http_reply(int status, std::string body, std::vector<std::pair<std::string, std::string>> headers = {});
HttpScript http_redirect(int status, const std::string& location);

}  // namespace tessaverdin::testing
