/*
 * Downloads a catalogue model with one streamed GET into a ".part" file, writing, hashing and
 * counting each piece as it arrives, then checks length and digest, syncs and renames the file to
 * its final name. A RunningClaim holds the model's name in the process-wide set for the whole
 * call, and a PartFile deletes the partial file on every exit until keep() is called. Progress
 * events go out once the reply head arrives, after each report step of body bytes, and once at the
 * end; any failure while emitting them is swallowed.
 */
#include "models/download.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "common/text.hpp"
#include "models/models_dir.hpp"
#include "platform/file.hpp"
#include "store/config.hpp"

namespace tessaverdin::models {

namespace {

// Names being downloaded right now, process-wide.
std::mutex g_running_lock;
// Guarded by g_running_lock.
std::set<std::string, std::less<>> g_running;

class RunningClaim {
 public:
  // A refused claim throws from the constructor, so its destructor never runs and the running
  // download's entry stays in the set.
  explicit RunningClaim(std::string_view name) : name_(name) {
    std::lock_guard<std::mutex> g(g_running_lock);
    if (!g_running.insert(name_).second) {
      throw Error(fmt::format("a download of {} is already in progress", name_));
    }
  }
  ~RunningClaim() {
    std::lock_guard<std::mutex> g(g_running_lock);
    g_running.erase(name_);
  }
  RunningClaim(const RunningClaim&) = delete;
  RunningClaim& operator=(const RunningClaim&) = delete;

 private:
  std::string name_;
};

struct DigestDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// hex() finalizes the context, so it is called once, after all updates.
class Sha1 {
 public:
  Sha1() : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha1(), nullptr) != 1) throw Error("SHA-1 unavailable");
  }
  void update(std::string_view d) { EVP_DigestUpdate(ctx_.get(), d.data(), d.size()); }
  std::string hex() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx_.get(), md, &n);
    std::string out;
    // Each byte becomes two lower-case hex digits, the form the digest table uses; SHA-1 yields 20
    // bytes, so 40 characters.
    for (unsigned int i = 0; i < n; ++i) out += fmt::format("{:02x}", md[i]);
    return out;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, DigestDeleter> ctx_;
};

// The partial file: removed on every failure path unless released.
class PartFile {
 public:
  explicit PartFile(std::filesystem::path p) : path_(std::move(p)) {}
  ~PartFile() {
    file_.close();
    // remove_on_exit_ becomes true only after create() succeeds, so a part file that was never
    // created is not removed.
    if (remove_on_exit_) (void)platform::remove_file(path_);
  }
  // A link in the part file's place is replaced, never written through.
  void create() {
    file_ = platform::create_regular(path_);
    remove_on_exit_ = true;
  }
  bool is_open() const { return file_.is_open(); }
  void write(std::string_view d) {
    if (int err = file_.write_all(d)) throw Error("write: " + os_error_text(err));
  }
  // Syncing before closing puts the data on disk before the rename; a sync error is reported in
  // preference to a close error.
  void close_synced() {
    int err = file_.sync();
    if (int e = file_.close(); e != 0 && err == 0) err = e;
    if (err != 0) throw Error("write: " + os_error_text(err));
  }
  void keep() { remove_on_exit_ = false; }

 private:
  std::filesystem::path path_;
  platform::File file_;
  bool remove_on_exit_ = false;
};

}  // namespace

// Example: 104857600 expected gives 1048576, one report per 1%; 1000000 expected gives 10000,
// raised to the 65536 floor; an unknown size reports every 1048576 bytes.
std::uint64_t download_report_step(std::uint64_t expected) {
  if (expected > 0) return std::max<std::uint64_t>(expected / 100, 65536);
  return 1048576;
}

std::optional<std::uint64_t> parse_content_length(std::string_view v) {
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  std::uint64_t out = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Rejects any digit that would push out*10+d past UINT64_MAX. So "+123" gives 123, while "",
    // "+", "-1", "12a" and "18446744073709551616" give none.
    if (out > (UINT64_MAX - d) / 10) return std::nullopt;
    out = out * 10 + d;
  }
  return out;
}

void emit_download_progress(const CatalogueEntry& e, EventSink& events, std::uint64_t downloaded, std::uint64_t total,
                            bool done) noexcept {
  // The catch-all keeps a failing sink from failing the download, as noexcept requires.
  try {
    Json p = Json::object();
    p["done"] = done;
    p["downloaded"] = downloaded;
    p["model"] = std::string(e.name);
    p["total"] = total;
    events.emit("whisper-download-progress", p);
  } catch (...) {
  }
}

ModelDownloader::ModelDownloader(std::string repository_url, DigestTable digests, platform::HttpSettings http)
    : repository_url_(std::move(repository_url)), digests_(std::move(digests)), http_(http) {}

std::string ModelDownloader::download(std::string_view model_name, EventSink& events) const {
  const CatalogueEntry* entry = find_model(model_name);
  if (entry == nullptr) {
    throw Error(fmt::format("unknown model {} — pick one of: {}", model_name, catalogue_names_joined()));
  }
  // Taken before the existing-file check, so a second request for the same name is refused even
  // while the first is only returning.
  RunningClaim claim(entry->name);
  const auto dir = ensure_models_dir();
  store::refuse_link_out_of_data_root(dir, "models folder");
  const auto dest = dir / std::string(entry->name);
  // An existing final file is returned as is, with no request and no check.
  if (entry_exists(dest)) return path_to_text(dest);
  const auto part_path = dir / (std::string(entry->name) + std::string(kPartSuffix));
  (void)platform::remove_file(part_path);

  PartFile part(part_path);
  Sha1 sha;
  std::uint64_t expected = 0;
  std::uint64_t step = 0;
  std::uint64_t downloaded = 0;
  std::uint64_t last_report = 0;

  // The part file is created only after a status below 400, so an error reply leaves no file. A
  // missing or unparsable Content-Length leaves expected at 0, which skips the length check and
  // uses the 1048576-byte step.
  auto on_head = [&](const platform::HttpResponseHead& head) {
    if (head.status >= 400) {
      throw Error(fmt::format("HTTP request: server answered with status {}", head.status));
    }
    if (auto cl = head.header("content-length")) expected = parse_content_length(*cl).value_or(0);
    part.create();
    step = download_report_step(expected);
    emit_download_progress(*entry, events, 0, expected, false);
  };
  auto on_body = [&](std::string_view piece) {
    part.write(piece);
    sha.update(piece);
    downloaded += piece.size();
    // Reports once at least step bytes have arrived since the last report, so pieces larger than
    // step report on every piece.
    if (downloaded - last_report >= step) {
      emit_download_progress(*entry, events, downloaded, expected, false);
      last_report = downloaded;
    }
  };
  try {
    http_.get(model_url(repository_url_, entry->name), on_head, on_body);
  } catch (const platform::HttpFailure& f) {
    // A failure after the reply began is reported as "read", one before it as "HTTP request".
    if (f.response_started()) throw Error::showing_cause("read", f);
    throw Error::showing_cause("HTTP request", f);
  }
  // Write errors surface before the checks. A failing check then throws while keep() has not run,
  // so the part file is removed.
  part.close_synced();
  if (expected > 0 && downloaded != expected) {
    throw Error(fmt::format("read: received {} bytes, expected {}", downloaded, expected));
  }
  // A name missing from digests_ skips the hash comparison.
  if (auto it = digests_.find(entry->name); it != digests_.end() && sha.hex() != it->second) {
    throw Error(fmt::format("checksum mismatch: the downloaded {} is not the published file", entry->name));
  }
  // From here the part file is no longer removed on exit; rename_replace moves it onto dest,
  // replacing whatever stands there.
  part.keep();
  if (int e = platform::rename_replace(part_path, dest)) throw os_error(e);
  // Syncing the folder makes the rename itself durable.
  platform::sync_dir(dir);
  // total is at least downloaded, so with an unknown size the done event reports total equal to
  // the bytes received.
  emit_download_progress(*entry, events, downloaded, std::max(expected, downloaded), true);
  return path_to_text(dest);
}

}  // namespace tessaverdin::models
