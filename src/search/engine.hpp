// The engine folder on disk and how both programs open it.
//
// `.index/xapian` is a symbolic link to one generation folder `.index/xapian.gen-*`, each a
// complete Xapian (glass) database. A build writes a fresh generation that nobody else can see,
// in shards written at the same time when it has more than one thread (sub-folders
// `shard-0` ... of the generation), merges the shards into the generation's one database
// (a merged database searches two to four times faster than the same shards opened as one),
// commits it, and then swaps the link with one rename: a reader that resolves the link sees the
// old database or the new one, never a part of either, and a build that fails leaves the
// published one untouched. The replaced generation is removed afterwards; a reader that had
// already opened it keeps reading it through its open files.
//
// Readers resolve the link once and open the generation's real path, so a swap in the middle of
// opening cannot mix tables of two generations. A `.index/xapian` that is a plain folder (an
// index made by hand, or damage) is opened as it is and replaced by the next build.
//
// Builds across processes are kept apart by a lock on `.index/xapian.lock`.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <xapian.h>

#include "platform/file.hpp"

namespace tessaverdin::search {

// The cross-process build lock, held for its lifetime. Throws Error "writer: ..." when another
// build holds it.
class BuildLock {
 public:
  explicit BuildLock(const std::filesystem::path& index_folder);
  ~BuildLock() = default;
  BuildLock(const BuildLock&) = delete;
  BuildLock& operator=(const BuildLock&) = delete;

 private:
  platform::File file_;
};

// A fresh, unpublished generation being written. Destroying it without publish() removes it.
class IndexGeneration {
 public:
  IndexGeneration(const IndexGeneration&) = delete;
  IndexGeneration& operator=(const IndexGeneration&) = delete;
  ~IndexGeneration();

  // Shard `i` of shard_count(); each may be written by a different thread at the same time.
  Xapian::WritableDatabase& shard(std::size_t i) { return shards_[i]; }
  std::size_t shard_count() const { return shards_.size(); }
  const std::filesystem::path& folder() const { return folder_; }

  // Commits every shard (with the schema version in its metadata), merges the shards into the
  // generation's one database (document ids in shard order: all of shard 0's, in the order they
  // were added, then shard 1's, ...) and makes it the one that `.index/xapian` names; then removes the
  // generation it replaced and leftovers of earlier failed builds. Throws Error "commit: ..."
  // (the generation is then discarded and the published index stays as it was).
  void publish();

 private:
  friend IndexGeneration open_or_create_index(const std::filesystem::path& index_folder, const BuildLock&,
                                              std::size_t shards);
  IndexGeneration(std::filesystem::path index_folder, std::filesystem::path folder,
                  std::vector<Xapian::WritableDatabase> shards);
  void discard() noexcept;
  void merge_shards();

  std::filesystem::path index_folder_;
  std::filesystem::path folder_;
  std::vector<Xapian::WritableDatabase> shards_;
  bool done_ = false;
};

// The build side's opening of the index: creates the index folder (and missing parents) and a
// new empty generation of `shards` (at least 1) shards in it; a single shard is the
// generation's database itself. Failures: the OS text when a folder cannot be created,
// "create index: {e}" when the engine refuses.
IndexGeneration open_or_create_index(const std::filesystem::path& index_folder, const BuildLock& lock,
                                     std::size_t shards = 1);

// The read side: opens the published database read-only and checks its schema version; creates
// nothing. Failures: the not-built text when there is no engine folder or no database in it,
// "reader: {e}" when the database cannot be opened or has another schema. `folder`, when given,
// receives the real folder of the database opened (for opening it again).
Xapian::Database open_index_reader(const std::filesystem::path& index_folder, std::filesystem::path* folder = nullptr);

inline constexpr std::string_view kNotBuiltText =
    "index not built \xE2\x80\x94 open Models\xE2\x80\xA6 and click Build search index";

// The engine's description of one of its errors.
std::string engine_error_text(const Xapian::Error& e);

}  // namespace tessaverdin::search
