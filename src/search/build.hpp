// The index build: a full rebuild over every course and session folder of the data root. Each
// session's chunks (session_chunks.hpp) become index documents in one of the generation's
// shards, each shard read, split and written by a thread of its own; the new index is published
// in one step and manifest.json written after it. Progress goes out as "index-build-progress" events through an
// EventSink, so the build runs the same on a worker thread of the desktop program and headless.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/event_sink.hpp"
#include "search/manifest.hpp"

namespace tessaverdin::search {

inline constexpr std::string_view kBuildRunningText = "index build already in progress";
inline constexpr std::string_view kProgressEvent = "index-build-progress";
// Emits "index-build-progress" {done, label, total}: `done` of `total` sessions read, `label` where
// the build is ("starting", a session's folder name, "done"), made valid UTF-8.
void emit_index_progress(EventSink& events, std::uint64_t done, std::uint64_t total, std::string_view label);
// Total memory budget of the build's writers, shared out among its shards.
inline constexpr std::uint64_t kWriterMemoryBudget = 52428800;

// Test seams. `before_add` is called before each chunk is added, with the number of chunks added
// so far (on the thread of the chunk's shard, so calls may overlap); what it throws fails the
// build as a failing add would. `shards`: the number of shards to write, 0 for one per
// processor (at most 8, and no more than there are sessions).
struct BuildHooks {
  std::function<void(std::uint64_t added)> before_add;
  std::size_t shards = 0;
};

// The build itself (no slot). Throws Error with the build's failure text; an index folder that
// is a link leading out of the data root is refused before anything is written ("index folder is
// a link outside Tessaverdin root: {path}").
IndexStatus rebuild_index(EventSink& events, const BuildHooks& hooks = {});

// The command body: refuses a second build with kBuildRunningText while one runs, otherwise
// runs rebuild_index.
IndexStatus build_search_index(EventSink& events, const BuildHooks& hooks = {});

// Runs `fn` while no build can start (a build started meanwhile waits for `fn`); throws
// kBuildRunningText at once when a build is running.
void while_no_build_runs(const std::function<void()>& fn);

}  // namespace tessaverdin::search
