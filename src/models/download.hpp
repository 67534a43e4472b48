// Model download: one GET of "{repository}/resolve/main/{name}" into "{name}.part" in the models
// folder, with "whisper-download-progress" events, renamed to its final name only when complete.
//
// Guarantees:
//  - A file reaches its final name only when its size equals the reply's Content-Length (when
//    one was sent) and, for a name in the digest table, its SHA-1 matches. Otherwise the ".part"
//    file is removed and the command fails.
//  - At most one download of a given model runs at a time in the process; a second one is
//    refused at once and leaves the first untouched.
//  - A failed download emits no final (done) event.
#pragma once

#include <string>
#include <string_view>

#include "common/event_sink.hpp"
#include "models/catalogue.hpp"
#include "platform/http/http_client.hpp"

namespace tessaverdin::models {

inline constexpr std::size_t kDownloadBuffer = 256 * 1024;

// The progress report step for an expected size (0 = unknown).
std::uint64_t download_report_step(std::uint64_t expected);
// Content-Length as an unsigned decimal (a leading '+' accepted); none for anything else.
std::optional<std::uint64_t> parse_content_length(std::string_view v);

// Emits "whisper-download-progress" {done, downloaded, model, total}.
void emit_download_progress(const CatalogueEntry& e, EventSink& events, std::uint64_t downloaded, std::uint64_t total,
                            bool done) noexcept;

class ModelDownloader {
 public:
  // The program passes download_source()'s repository and digests, so that a replaced source
  // reaches the download too.
  explicit ModelDownloader(std::string repository_url, DigestTable digests, platform::HttpSettings http = {});

  // Returns the full path of the model file (lossy text). Throws Error with the command's texts;
  // a models folder that is a link leading out of the data root is refused before any request
  // ("models folder is a link outside Tessaverdin root: {path}").
  std::string download(std::string_view model_name, EventSink& events) const;

 private:
  std::string repository_url_;
  DigestTable digests_;
  platform::HttpClient http_;
};

}  // namespace tessaverdin::models
