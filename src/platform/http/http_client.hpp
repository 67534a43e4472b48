// HttpClient: the blocking HTTP client of the desktop program (model downloads, the transcription
// proxy), on libcurl. One transfer per call, no connection reuse, no content decoding (bytes are
// delivered exactly as sent, so a Content-Length describes what the caller receives).
//
// Guarantees:
//  - Every URL fetched, redirect targets included, passes `is_allowed_url`: https, or plain http
//    to a loopback host only.
//  - A transfer that makes no progress (no byte in either direction) for `stall_timeout` ends
//    with a time-out failure; so does a connection not made within `connect_timeout`.
//  - A set cancel flag ends the transfer within about a second, as an HttpFailure with
//    `cancelled()` true.
//  - Exceptions thrown by the caller's callbacks abort the transfer and reach the caller
//    unchanged; callbacks never run after the call returns.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.hpp"

namespace tessaverdin::platform {

struct HttpSettings {
  std::chrono::milliseconds connect_timeout{30'000};
  std::chrono::milliseconds stall_timeout{60'000};
  int max_redirects = 10;
};

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpResponseHead {
  long status = 0;
  HttpHeaders headers;  // in arrival order, names as sent
  // First header of that name (ASCII case-insensitive), value without surrounding blanks.
  std::optional<std::string> header(std::string_view name) const;
};

struct HttpReply {
  HttpResponseHead head;
  std::string body;
  // Set when the head arrived but the body could not be read whole; `body` then holds what came.
  std::optional<std::string> body_error;
};

// A transfer that failed inside the client. `response_started()`: the final response's head had
// arrived (the failure happened while its body was read).
class HttpFailure : public Error {
 public:
  HttpFailure(std::string text, bool response_started, bool cancelled = false)
      : Error(std::move(text)), response_started_(response_started), cancelled_(cancelled) {}
  bool response_started() const noexcept { return response_started_; }
  bool cancelled() const noexcept { return cancelled_; }

 private:
  bool response_started_;
  bool cancelled_;
};

inline constexpr const char* kInsecureUrlText =
    "insecure URL refused: https is required (plain http only to a loopback address)";

// https to any host, or http to localhost, 127.0.0.0/8 or ::1.
bool is_allowed_url(std::string_view url);

class HttpClient {
 public:
  explicit HttpClient(HttpSettings settings = {});

  // GET, following up to `max_redirects` redirects (3xx with a Location). `on_head` runs once,
  // with the final response's status and headers, before any of its body; `on_body` then gets
  // the body in pieces of at most 256 KiB. Throws HttpFailure for failures of the transfer.
  void get(const std::string& url, const std::function<void(const HttpResponseHead&)>& on_head,
           const std::function<void(std::string_view)>& on_body, const std::atomic<bool>* cancel = nullptr) const;

  // POST of `body` with `headers`; follows no redirect. A reply of any status is returned; a
  // body beyond `max_body` bytes is cut there and flagged in `body_error`. Throws HttpFailure
  // when no response head arrived.
  HttpReply post(const std::string& url, const HttpHeaders& headers, std::string_view body, std::size_t max_body,
                 const std::atomic<bool>* cancel = nullptr) const;

  const HttpSettings& settings() const noexcept { return settings_; }

 private:
  HttpSettings settings_;
};

}  // namespace tessaverdin::platform
