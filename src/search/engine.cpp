#include "search/engine.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "common/error.hpp"
#include "common/text.hpp"
#include "platform/file.hpp"
#include "search/schema.hpp"

namespace tessaverdin::search {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kGenerationPrefix = "xapian.gen-";
constexpr std::string_view kTempPrefix = "xapian.tmp-";
constexpr std::string_view kLockName = "xapian.lock";
constexpr std::string_view kShardPrefix = "shard-";

// The files a glass database consists of. Each must be a regular file (or absent) before the
// engine opens it: the engine would block forever on a FIFO put in its place.
constexpr std::string_view kGlassFiles[] = {"iamglass",      "postlist.glass", "termlist.glass", "position.glass",
                                            "docdata.glass", "spelling.glass", "synonym.glass"};

std::atomic<unsigned> g_counter{0};

std::string unique_suffix() {
  auto ns = static_cast<unsigned long long>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
  return fmt::format("{:016x}-{}-{}", ns, platform::process_id(), g_counter.fetch_add(1));
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The link's target when it is one of our generation names, else none.
std::optional<std::string> generation_target(const fs::path& link) {
  std::error_code ec;
  fs::path target = fs::read_symlink(link, ec);
  if (ec) return std::nullopt;
  std::string name = target.native();
  if (!starts_with(name, kGenerationPrefix) || name.find('/') != std::string::npos) return std::nullopt;
  return name;
}

void remove_tree(const fs::path& p) noexcept {
  std::error_code ec;
  fs::remove_all(p, ec);
}

// The real folder the engine folder names right now, or none when there is nothing there.
std::optional<fs::path> resolve_engine(const fs::path& engine) {
  if (!platform::status(engine).exists()) return std::nullopt;
  std::error_code ec;
  fs::path real = fs::canonical(engine, ec);
  if (ec) return std::nullopt;
  return real;
}

enum class Probe { database, none, bad_file };

// Whether `folder` can be handed to the engine: a folder whose database files are regular files.
Probe probe_folder(const fs::path& folder, std::string& bad) {
  if (!platform::status(folder).is_directory()) return Probe::none;
  for (auto name : kGlassFiles) {
    fs::path p = folder / name;
    platform::FileStatus st = platform::link_status(p);
    if (!st.exists()) continue;
    if (!st.is_regular()) {
      bad = path_to_text(p);
      return Probe::bad_file;
    }
  }
  return Probe::database;
}

fs::path shard_folder(const fs::path& generation, std::size_t i) {
  return generation / (std::string(kShardPrefix) + std::to_string(i));
}

}  // namespace

std::string engine_error_text(const Xapian::Error& e) { return lossy_utf8(e.get_description()); }

BuildLock::BuildLock(const fs::path& index_folder) {
  if (int err = platform::open_lock_file(index_folder / kLockName, file_)) {
    throw Error("writer: " + os_error_text(err));
  }
  if (int err = file_.try_lock_exclusive()) {
    file_.close();
    if (err == EWOULDBLOCK) {
      throw Error(fmt::format("writer: Unable to get write lock on {}: already locked", path_to_text(index_folder)));
    }
    throw Error("writer: " + os_error_text(err));
  }
}

IndexGeneration::IndexGeneration(fs::path index_folder, fs::path folder, std::vector<Xapian::WritableDatabase> shards)
    : index_folder_(std::move(index_folder)), folder_(std::move(folder)), shards_(std::move(shards)) {}

IndexGeneration::~IndexGeneration() {
  if (!done_) discard();
}

void IndexGeneration::discard() noexcept {
  done_ = true;
  for (auto& db : shards_) {
    try {
      db.close();
    } catch (...) {
    }
  }
  remove_tree(folder_);
}

IndexGeneration open_or_create_index(const fs::path& index_folder, const BuildLock&, std::size_t shards) {
  std::error_code ec;
  fs::create_directories(index_folder, ec);
  if (ec) throw os_error(ec.value());
  fs::path folder = index_folder / (std::string(kGenerationPrefix) + unique_suffix());
  if (int err = platform::make_directory(folder)) throw os_error(err);
  std::vector<Xapian::WritableDatabase> dbs;
  try {
    if (shards <= 1) {
      dbs.emplace_back(folder.native(), Xapian::DB_CREATE | Xapian::DB_BACKEND_GLASS);
    } else {
      for (std::size_t i = 0; i < shards; ++i) {
        dbs.emplace_back(shard_folder(folder, i).native(), Xapian::DB_CREATE | Xapian::DB_BACKEND_GLASS);
      }
    }
  } catch (const Xapian::Error& e) {
    dbs.clear();
    remove_tree(folder);
    throw Error("create index: " + engine_error_text(e));
  }
  return IndexGeneration(index_folder, folder, std::move(dbs));
}

void IndexGeneration::merge_shards() {
  // The shards are read as one database and written out shard after shard: the merged
  // database numbers shard 0's documents first, then shard 1's, each in the order they were
  // added (the build relies on it for its walk order). The schema version each shard holds is
  // carried over.
  Xapian::Database all;
  for (std::size_t i = 0; i < shards_.size(); ++i) {
    all.add_database(Xapian::Database(shard_folder(folder_, i).native(), Xapian::DB_BACKEND_GLASS));
  }
  all.compact(folder_.native());
  all.close();
  for (std::size_t i = 0; i < shards_.size(); ++i) remove_tree(shard_folder(folder_, i));
}

void IndexGeneration::publish() {
  try {
    for (auto& db : shards_) {
      db.set_metadata(std::string(kSchemaMetadataKey), std::to_string(kIndexFormatVersion));
      db.commit();
      db.close();
    }
    if (shards_.size() > 1) merge_shards();
  } catch (const Xapian::Error& e) {
    discard();
    throw Error("commit: " + engine_error_text(e));
  }
  platform::sync_dir(folder_);

  fs::path engine = engine_dir(index_folder_);
  fs::path temp = index_folder_ / (std::string(kTempPrefix) + unique_suffix());
  auto fail = [&](int err) {
    (void)platform::remove_file(temp);
    discard();
    throw Error("commit: " + os_error_text(err));
  };
  if (int err = platform::make_symlink(folder_.filename(), temp)) fail(err);

  std::optional<std::string> replaced = generation_target(engine);
  bool plain_folder = platform::link_status(engine).is_directory();
  if (plain_folder) {
    // A link cannot be renamed over a folder; exchanging the two is still one atomic step.
    if (int err = platform::exchange_entries(temp, engine)) {
      if (err != EINVAL && err != ENOSYS) fail(err);
      // File systems without the exchange: move the folder aside first (readers briefly find
      // no index), then put the link in.
      fs::path aside = index_folder_ / (std::string(kTempPrefix) + unique_suffix());
      if (int e = platform::rename_replace(engine, aside)) fail(e);
      if (int e = platform::rename_replace(temp, engine)) {
        (void)platform::rename_replace(aside, engine);
        fail(e);
      }
      temp = aside;
    }
    // `temp` now names the old folder.
  } else if (int err = platform::rename_replace(temp, engine)) {
    fail(err);
  }
  done_ = true;
  platform::sync_dir(index_folder_);

  if (plain_folder) remove_tree(temp);
  if (replaced && *replaced != folder_.filename().native()) remove_tree(index_folder_ / *replaced);
  // Leftovers of builds that died before publishing or cleaning up. Only builds holding the
  // lock create these names, and this one holds it.
  std::error_code ec;
  for (fs::directory_iterator it(index_folder_, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().native();
    if ((starts_with(name, kGenerationPrefix) || starts_with(name, kTempPrefix)) &&
        name != folder_.filename().native()) {
      remove_tree(it->path());
    }
  }
}

Xapian::Database open_index_reader(const fs::path& index_folder, fs::path* folder) {
  fs::path engine = engine_dir(index_folder);
  // A build may swap the link and remove the old generation between our resolving and our
  // opening it; then the link names a newer one and we try again.
  for (int attempt = 0;; ++attempt) {
    std::optional<fs::path> real = resolve_engine(engine);
    if (!real) throw Error(std::string(kNotBuiltText));
    std::string bad;
    Probe probe = probe_folder(*real, bad);
    if (probe == Probe::none) throw Error(std::string(kNotBuiltText));
    if (probe == Probe::bad_file) throw Error(fmt::format("reader: {} is not a regular file", bad));
    try {
      Xapian::Database db(real->native(), Xapian::DB_BACKEND_GLASS);
      std::string version = db.get_metadata(std::string(kSchemaMetadataKey));
      if (version != std::to_string(kIndexFormatVersion)) {
        throw Error(fmt::format("reader: index schema version {} is not {}; build the search index again",
                                version.empty() ? std::string("(none)") : lossy_utf8(version), kIndexFormatVersion));
      }
      if (folder != nullptr) *folder = *real;
      return db;
    } catch (const Xapian::DatabaseNotFoundError&) {
      if (attempt < 3 && resolve_engine(engine) != real) continue;
      throw Error(std::string(kNotBuiltText));
    } catch (const Xapian::Error& e) {
      if (attempt < 3 && resolve_engine(engine) != real) continue;
      throw Error("reader: " + engine_error_text(e));
    }
  }
}

}  // namespace tessaverdin::search
