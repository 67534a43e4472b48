// Recordings for the page's <audio> element. WebKitGTK's media engine reads only http, https,
// file, blob and data addresses, never a custom scheme such as `asset`, so the data root's media
// files are also served over HTTP on the loopback interface, with byte ranges, for the life of the
// window.
//
// Guarantees:
//  - Listens on 127.0.0.1 only, at a port the system picks.
//  - Answers only GET and HEAD of "/<token>/<path>", the token a per-run random secret, and only
//    with a Host header naming this very address and port (so a web page elsewhere cannot reach
//    it through a name that points at the loopback address).
//  - <path> (percent-encoded as a whole, or with plain slashes) is held to the asset scheme's
//    rules: a regular file inside the data root once every link is resolved; and it must be a
//    recording (an audio or video type by its name), the only files the player asks for.
//  - A file is read while it is sent, a piece at a time; a file that shrinks meanwhile ends the
//    answer early, it never stops the program. Past its first burst an answer is paced (see
//    MediaServerLimits), a few times faster than any playback of it (a WAV by its own byte rate),
//    so that the player and WebKit's loader are never sent minutes ahead. Every range is
//    answered whole: WebKit's player stalls at the end of an answer shorter than it asked for
//    (it takes the range's start plus Content-Length for the file's size).
//  - No local program can use up the window's file handles through it: a request without the
//    token (or to the wrong host, or with another method) is answered and its connection closed
//    at once; a connection idle between requests, or whose client stops reading an answer, is
//    closed after a short time; a request must arrive whole within a deadline from its
//    connection's accept, however slowly its bytes trickle in; and only so many connections are
//    served at once: at the cap, a new one takes the place of the one that has waited longest for
//    its request, and is closed at once only when every slot is sending an answer. A
//    connection's socket and file go as soon as it ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tessaverdin::platform::gui {

struct MediaServerLimits {
  // A connection waiting this long for its next request is closed; the player opens another.
  unsigned idle_seconds = 5;
  // A request must have come whole within this long of its connection's accept (or of the end
  // of the answer before it on the same connection), however its bytes trickle in: the player
  // sends each request at once, and an idle limit that every byte restarts would let a drip of
  // header lines hold a slot for good.
  unsigned head_seconds = 5;
  // A client that takes nothing of an answer for this long has left it (a paused player reads
  // ahead, then asks again with a range).
  unsigned stalled_seconds = 60;
  // Connections served at once; the player itself uses a few.
  std::size_t connections = 32;
  // Once an answer's first `burst_bytes` are out, the rest goes at no more than this many bytes a
  // second (0: as fast as the client reads). The player needs at most 768 KB/s (48 kHz stereo
  // float at twice the speed); a recording sent at disk speed is buffered in the page until the
  // media engine's own read-ahead stops the download, well past that limit.
  std::uint64_t bytes_per_second = 4 * 1024 * 1024;
  std::uint64_t burst_bytes = 1024 * 1024;
  // A WAV whose header gives its byte rate goes at `pace_factor` times that rate instead (the
  // player's fastest speed, 2x, and some to spare), after a first burst of `burst_seconds` of
  // it; both within the limits above. WebKit's network process keeps whatever arrives faster
  // than the player takes it, for as long as the answer runs: at the fixed pace, over a hundred
  // megabytes in a minute of playing a long recording.
  double pace_factor = 3.0;
  double burst_seconds = 2.0;
};

class MediaServer {
 public:
  using Root = std::function<std::optional<std::filesystem::path>()>;
  using Limits = MediaServerLimits;

  // Listens on the thread-default main context (the window's, when made on its thread). Throws
  // std::runtime_error with the reason when it cannot listen.
  explicit MediaServer(Root root, Limits limits = {});
  ~MediaServer();
  MediaServer(const MediaServer&) = delete;
  MediaServer& operator=(const MediaServer&) = delete;

  // "http://127.0.0.1:PORT"
  const std::string& origin() const;
  // origin + "/" + token + "/": a file's address is this followed by its percent-encoded path.
  const std::string& base_url() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The policy with `origin` added to its media-src directive (unchanged when it has none).
std::string with_media_source(std::string_view policy, std::string_view origin);

// The page with <meta name="tessaverdin-media" content="BASE"> at the start of its head, where
// the front end reads where recordings are served.
std::string with_media_meta(std::string_view html, std::string_view base_url);

}  // namespace tessaverdin::platform::gui
