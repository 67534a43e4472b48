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
//    answer early, it never stops the program.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tessaverdin::platform::gui {

class MediaServer {
 public:
  using Root = std::function<std::optional<std::filesystem::path>()>;

  // Listens on the thread-default main context (the window's, when made on its thread). Throws
  // std::runtime_error with the reason when it cannot listen.
  explicit MediaServer(Root root);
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
