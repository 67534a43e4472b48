// The index build over whole data trees: what it writes (chunks, manifest, status, progress),
// what a failure leaves behind, and how builds exclude each other.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "platform/file.hpp"
#include "search/build.hpp"
#include "search/engine.hpp"
#include "search/search.hpp"
#include "support/recording_sink.hpp"
#include "tree_fixture.hpp"

namespace tessaverdin::search {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::RecordingSink;
using testing::TreeFixture;
using testing::write_text;

// One progress payload: sessions done, sessions in all and the step's label; the defaulted == lets
// whole vectors of them be compared.
struct Progress {
  std::uint64_t done;
  std::uint64_t total;
  std::string label;
  bool operator==(const Progress&) const = default;
};

// at() throws when any of the three keys is missing, so a malformed payload fails the test instead
// of reading as zero.
Progress progress_of(const Json& payload) {
  return {payload.at("done").get<std::uint64_t>(), payload.at("total").get<std::uint64_t>(),
          payload.at("label").get<std::string>()};
}

// Every event the sink was given, read as a progress event.
std::vector<Progress> progress_of(const RecordingSink& sink) {
  std::vector<Progress> out;
  // Every event must be a progress event: progress_of throws on a payload without the three keys.
  for (const auto& e : sink.events()) out.push_back(progress_of(e.payload));
  return out;
}

std::vector<std::string> event_names(const RecordingSink& sink) {
  std::vector<std::string> out;
  for (const auto& e : sink.events()) out.push_back(e.name);
  return out;
}

// The chunks in a fixed order. Document ids interleave across shards, so the index's own order
// says nothing.
std::vector<ChunkData> sorted(std::vector<ChunkData> chunks) {
  // Sorts by course, then session, source, document, page, time and text, so the result does not
  // depend on which shard stored a chunk.
  auto key = [](const ChunkData& d) {
    return std::tie(d.course, d.session_id, d.source, d.doc_id, d.page, d.timestamp_ms, d.text);
  };
  std::sort(chunks.begin(), chunks.end(), [&](const ChunkData& a, const ChunkData& b) { return key(a) < key(b); });
  return chunks;
}

// Every chunk of the published index (sorted), with its boolean terms checked.
std::vector<ChunkData> read_back(const fs::path& index) {
  Xapian::Database db = open_index_reader(index);
  std::vector<ChunkData> out;
  // The postlist of the empty term visits every document in the database.
  for (auto id = db.postlist_begin(""); id != db.postlist_end(""); ++id) {
    Xapian::Document doc = db.get_document(*id);
    ChunkData d = decode_chunk_data(doc.get_data());
    // Each chunk must carry boolean terms for its course, session, source and document, built from
    // the values in its own data; filtering by a field needs its term.
    for (const auto& term :
         {boolean_term(IndexFields::course, d.course), boolean_term(IndexFields::session_id, d.session_id),
          boolean_term(IndexFields::source, d.source), boolean_term(IndexFields::doc_id, d.doc_id)}) {
      auto it = doc.termlist_begin();
      // skip_to stops at the first term not below the one sought, so the term is present only if
      // the iterator lands on it exactly.
      it.skip_to(term);
      EXPECT_TRUE(it != doc.termlist_end() && *it == term) << "missing term " << term;
    }
    out.push_back(std::move(d));
  }
  return sorted(std::move(out));
}

std::vector<std::string> generation_folders(const fs::path& index) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(index)) {
    std::string name = e.path().filename();
    // Generation folders start with "xapian."; the lock file shares that prefix and is left out,
    // and the published "xapian" link has no dot, so it never matches.
    if (name.rfind("xapian.", 0) == 0 && name != "xapian.lock") out.push_back(name);
  }
  return out;
}

// The tree used by most tests: two courses, a session name shared by both, a session with
// nothing in it, and entries that are not courses or sessions.
void write_standard_tree(TreeFixture& f) {
  // The dated session has one PDF with two slide pages, two transcript lines and two annotations:
  // six chunks in all.
  auto s1 = f.session("Algebra", "2024-03-07_140509");
  TreeFixture::session_json(s1, {TreeFixture::pdf_document("doc_1", "slides.pdf")});
  TreeFixture::sidecar(s1, "slides.pdf", "doc_1", {{1, "Eigenvalues of linear maps"}, {2, "Determinants"}});
  TreeFixture::events(s1, {Json{{"t", "recording_start"}, {"timestamp_ms", 0}},
                           TreeFixture::transcript("Today we study eigenvalues.", 0),
                           TreeFixture::transcript("The determinant vanishes here.", 4200),
                           TreeFixture::annotation("a1", "highlight", "doc_1", 1, "eigenvalue definition", 5000),
                           TreeFixture::annotation("a2", "text", "doc_1", 2, "ask about determinants", 6000)});
  // The same session name in both courses: both chunks are indexed, but the manifest keeps one
  // "shared" entry, the later course's.
  auto shared_a = f.session("Algebra", "shared");
  TreeFixture::events(shared_a, {TreeFixture::transcript("algebra copy", 10)});
  auto shared_p = f.session("Physics", "shared");
  TreeFixture::events(shared_p, {TreeFixture::transcript("physics copy", 20)});
  // A session folder with no events file still gets a manifest entry, with a null events_mtime and
  // zero chunks.
  f.session("Physics", "empty");
  // None of these add sessions: the progress total of 4 counts only the two Algebra and two
  // Physics session folders, so the link to Algebra is not walked a second time.
  fs::create_directories(f.root() / ".models" / "hidden");
  write_text(f.root() / "notes.txt", "not a course");
  fs::create_directory_symlink(f.root() / "Algebra", f.root() / "Linked");
}

std::string mask_times(std::string manifest) {
  // Replaces the build time and the file modification times, which change between runs, with fixed
  // text so the manifest can be compared exactly; "$1" keeps the matched key.
  manifest = std::regex_replace(
      manifest, std::regex(R"("last_built_at": "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}")"),
      "\"last_built_at\": \"T\"");
  manifest = std::regex_replace(manifest, std::regex(R"(("events_mtime"|"doc_[0-9]+"): [0-9]+)"), "$1: 1");
  return manifest;
}

TEST(IndexBuild, FixtureTreeEndToEnd) {
  TreeFixture f;
  write_standard_tree(f);
  RecordingSink sink;
  IndexStatus status = build_search_index(sink);

  EXPECT_TRUE(status.built);
  EXPECT_EQ(status.schema_version, 2u);
  // Eight chunks: four transcript lines (two in the dated session, one in each "shared"), two
  // slide pages and two annotations.
  EXPECT_EQ(status.total_chunks, 8u);
  EXPECT_EQ(status.transcript_chunks, 4u);
  EXPECT_EQ(status.slide_chunks, 2u);
  EXPECT_EQ(status.annotation_chunks, 2u);
  EXPECT_EQ(status.sessions_indexed, 3u);  // "shared" once, the later course's
  ASSERT_TRUE(status.last_built_at.has_value());
  EXPECT_TRUE(
      std::regex_match(*status.last_built_at, std::regex(R"([0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2})")));
  // The status read back from disk must equal the one the build returned.
  EXPECT_EQ(search_index_status(), status);

  // Sessions are counted in walk order, Algebra before Physics; the first event comes before any
  // session, and the last repeats the final count with the label "done".
  const std::vector<Progress> want_progress = {{0, 4, "starting"}, {1, 4, "2024-03-07_140509"},
                                               {2, 4, "shared"},   {3, 4, "empty"},
                                               {4, 4, "shared"},   {4, 4, "done"}};
  EXPECT_EQ(progress_of(sink), want_progress);
  EXPECT_EQ(event_names(sink), std::vector<std::string>(6, "index-build-progress"));
  // The payload's keys come out sorted.
  EXPECT_EQ(to_compact(sink.events().front().payload), R"({"done":0,"label":"starting","total":4})");

  // Sessions are keyed by session id alone, so "shared" shows Physics with one chunk; the dated
  // session's count of 6 covers its transcript, slide and annotation chunks.
  EXPECT_EQ(mask_times(read_text(f.index() / "manifest.json")),
            "{\n"
            "  \"schema_version\": 2,\n"
            "  \"last_built_at\": \"T\",\n"
            "  \"sessions\": {\n"
            "    \"2024-03-07_140509\": {\n"
            "      \"course\": \"Algebra\",\n"
            "      \"events_mtime\": 1,\n"
            "      \"docs_mtime\": {\n"
            "        \"doc_1\": 1\n"
            "      },\n"
            "      \"chunk_count\": 6\n"
            "    },\n"
            "    \"empty\": {\n"
            "      \"course\": \"Physics\",\n"
            "      \"events_mtime\": null,\n"
            "      \"docs_mtime\": {},\n"
            "      \"chunk_count\": 0\n"
            "    },\n"
            "    \"shared\": {\n"
            "      \"course\": \"Physics\",\n"
            "      \"events_mtime\": 1,\n"
            "      \"docs_mtime\": {},\n"
            "      \"chunk_count\": 1\n"
            "    }\n"
            "  },\n"
            "  \"total_chunks\": 8,\n"
            "  \"transcript_chunks\": 4,\n"
            "  \"slide_chunks\": 2,\n"
            "  \"annotation_chunks\": 2\n"
            "}");

  const std::string s1 = "2024-03-07_140509";
  // An annotation of kind "text" is stored with source "note" while "highlight" keeps its name;
  // slides have a page but no time, and transcript lines the reverse.
  const std::vector<ChunkData> want_chunks = {
      {"Algebra", s1, "transcript", "", std::nullopt, 0, "Today we study eigenvalues."},
      {"Algebra", s1, "transcript", "", std::nullopt, 4200, "The determinant vanishes here."},
      {"Algebra", s1, "highlight", "doc_1", 1, 5000, "eigenvalue definition"},
      {"Algebra", s1, "note", "doc_1", 2, 6000, "ask about determinants"},
      {"Algebra", s1, "slide", "doc_1", 1, std::nullopt, "Eigenvalues of linear maps"},
      {"Algebra", s1, "slide", "doc_1", 2, std::nullopt, "Determinants"},
      {"Algebra", "shared", "transcript", "", std::nullopt, 10, "algebra copy"},
      {"Physics", "shared", "transcript", "", std::nullopt, 20, "physics copy"},
  };
  EXPECT_EQ(read_back(f.index()), sorted(want_chunks));
  EXPECT_EQ(generation_folders(f.index()).size(), 1u);  // only the published generation is left
}

TEST(IndexBuild, NoDataRootCreatesNothingAndSendsNoEvents) {
  TreeFixture f;
  RecordingSink sink;
  // Without the data root the build returns a default status and must not create the root itself.
  EXPECT_EQ(build_search_index(sink), IndexStatus{});
  EXPECT_TRUE(progress_of(sink).empty());
  EXPECT_FALSE(fs::exists(f.root()));
}

TEST(IndexBuild, NoCourseFolderGivesEmptyBuiltIndex) {
  TreeFixture f;
  // A root holding only a hidden folder has no courses; the build still publishes an empty index,
  // so built is true and any search finds nothing.
  fs::create_directories(f.root() / ".models");
  RecordingSink sink;
  IndexStatus status = build_search_index(sink);
  EXPECT_TRUE(status.built);
  EXPECT_EQ(status.total_chunks, 0u);
  EXPECT_EQ(status.sessions_indexed, 0u);
  // With no sessions, the start and done events are the only ones, both with a total of 0.
  EXPECT_EQ(progress_of(sink), (std::vector<Progress>{{0, 0, "starting"}, {0, 0, "done"}}));
  EXPECT_EQ(deserialize_manifest(read_text(f.index() / "manifest.json")).sessions.size(), 0u);
  EXPECT_TRUE(search_hybrid("anything", std::nullopt, std::nullopt, std::nullopt).empty());
}

TEST(IndexBuild, RebuildReplacesTheWholeContentAndRemovesTheOldGeneration) {
  TreeFixture f;
  write_standard_tree(f);
  NullEventSink sink;
  build_search_index(sink);
  auto old_generations = generation_folders(f.index());

  // After this, the dated session keeps only its two slides and Algebra's "shared" its one
  // transcript line: three chunks.
  fs::remove_all(f.root() / "Physics");
  fs::remove(f.root() / "Algebra" / "2024-03-07_140509" / "events.jsonl");
  IndexStatus status = build_search_index(sink);
  EXPECT_EQ(status.total_chunks, 3u);
  auto chunks = read_back(f.index());
  ASSERT_EQ(chunks.size(), 3u);
  // read_back orders by course, then session: "2024-03-07_140509" sorts before "shared", so its
  // two slides come first.
  EXPECT_EQ(chunks[0].source, "slide");
  EXPECT_EQ(chunks[1].source, "slide");
  EXPECT_EQ(chunks[2].text, "algebra copy");
  auto now = generation_folders(f.index());
  EXPECT_EQ(now.size(), 1u);
  // The rebuild writes a new generation folder rather than reusing the old one.
  EXPECT_NE(now, old_generations);
}

TEST(IndexBuild, ForeignOrBrokenEngineFolderIsReplacedByTheBuild) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& engine)> make;
  };
  // Each case leaves something other than a link to a generation where the engine belongs, and the
  // build must replace it with such a link.
  const Case cases[] = {
      {"plain folder with junk", [](const fs::path& e) { write_text(e / "iamglass", "garbage"); }},
      {"plain folder holding a database",
       [](const fs::path& e) { Xapian::WritableDatabase(e.native(), Xapian::DB_CREATE); }},
      {"a file", [](const fs::path& e) { write_text(e, "remote :true"); }},
      {"a dangling link", [](const fs::path& e) { fs::create_symlink("xapian.gen-gone", e); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TreeFixture f;
    write_standard_tree(f);
    fs::create_directories(f.index());
    c.make(f.index() / "xapian");
    NullEventSink sink;
    ASSERT_NO_THROW(build_search_index(sink));
    // The published engine is a symbolic link to the single generation folder left.
    EXPECT_TRUE(fs::is_symlink(f.index() / "xapian"));
    EXPECT_EQ(read_back(f.index()).size(), 8u);
    EXPECT_EQ(generation_folders(f.index()).size(), 1u);
  }
}

TEST(IndexBuild, FailingAddLeavesThePublishedIndexAndManifestUntouched) {
  // One shard fails in walk order, after three sessions; four fail while the other shards'
  // threads are still writing.
  for (std::size_t shards : {1u, 4u}) {
    SCOPED_TRACE(shards);
    TreeFixture f;
    write_standard_tree(f);
    NullEventSink quiet;
    build_search_index(quiet);
    const std::string manifest_before = read_text(f.index() / "manifest.json");
    const auto chunks_before = read_back(f.index());
    const auto generations_before = generation_folders(f.index());

    TreeFixture::events(f.root() / "Algebra" / "shared", {TreeFixture::transcript("brand new words", 30)});
    RecordingSink sink;
    std::vector<std::size_t> seen_mid_build;
    // Called on each progress event, while the build is still running.
    sink.on_emit = [&](const std::string&, const Json& payload) {
      Progress p = progress_of(payload);
      if (p.label == "starting" || p.label == "done") return;
      // A reader opened while the build runs sees the published index only.
      seen_mid_build.push_back(search_hybrid("brand", std::nullopt, std::nullopt, std::nullopt).size());
      // Each step records a pair: hits for "brand", which only the unfinished build contains, then
      // hits for "copy", which the published index holds twice.
      seen_mid_build.push_back(search_hybrid("copy", std::nullopt, std::nullopt, std::nullopt).size());
    };
    BuildHooks hooks;
    hooks.shards = shards;
    // The hook is given the count of chunks added so far; throwing when it reaches 8 aborts the
    // build part-way.
    hooks.before_add = [](std::uint64_t added) {
      if (added == 8) throw Error("disk on fire");
    };
    try {
      build_search_index(sink, hooks);
      ADD_FAILURE() << "build succeeded";
    } catch (const Error& e) {
      EXPECT_EQ(e.text(), "disk on fire");
    }
    if (shards == 1) {
      // With one shard the failure comes after three sessions, so exactly three pairs are
      // recorded, each showing the old index.
      EXPECT_EQ(seen_mid_build, (std::vector<std::size_t>{0, 2, 0, 2, 0, 2}));
    }
    // Four shards may report a different number of steps, so only each pair's values are checked.
    for (std::size_t k = 0; k < seen_mid_build.size(); k += 2) {
      EXPECT_EQ(seen_mid_build[k], 0u);
      EXPECT_EQ(seen_mid_build[k + 1], 2u);
    }
    // A failed build never sends "done".
    EXPECT_NE(progress_of(sink).back().label, "done");
    EXPECT_EQ(read_text(f.index() / "manifest.json"), manifest_before);
    EXPECT_EQ(read_back(f.index()), chunks_before);
    EXPECT_EQ(generation_folders(f.index()), generations_before);
    EXPECT_TRUE(search_hybrid("brand", std::nullopt, std::nullopt, std::nullopt).empty());
  }
}

TEST(IndexBuild, ManifestWriteFailureKeepsTheNewIndexAndTheOldManifest) {
  TreeFixture f;
  write_standard_tree(f);
  // A folder at the manifest's path makes writing it fail with EISDIR, after the new index has
  // been published.
  fs::create_directories(f.index() / "manifest.json" / "in-the-way");
  NullEventSink sink;
  try {
    build_search_index(sink);
    FAIL() << "build succeeded";
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "Is a directory (os error 21)");
  }
  // The new index stays published although its manifest could not be written.
  EXPECT_EQ(read_back(f.index()).size(), 8u);
  EXPECT_TRUE(fs::is_directory(f.index() / "manifest.json"));
  // The failed build left its slot free.
  fs::remove_all(f.index() / "manifest.json");
  // A later build succeeds once the obstruction is removed.
  EXPECT_NO_THROW(build_search_index(sink));
}

TEST(IndexBuild, IndexFolderInTheWayFailsWithTheSystemText) {
  TreeFixture f;
  write_standard_tree(f);
  // A file where the index folder belongs makes the build fail with ENOTDIR, reported in the
  // system's text.
  write_text(f.index(), "a file where the index folder belongs");
  NullEventSink sink;
  try {
    build_search_index(sink);
    FAIL() << "build succeeded";
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "Not a directory (os error 20)");
  }
}

TEST(IndexBuild, SecondBuildAndDeletionAreRefusedWhileABuildRuns) {
  TreeFixture f;
  write_standard_tree(f);
  std::mutex m;
  std::condition_variable cv;
  bool inside = false;
  bool release = false;
  BuildHooks hooks;
  // The hook stops the first build at its first add (count 0) until release is set, so the other
  // attempts below surely happen while that build runs.
  hooks.before_add = [&](std::uint64_t added) {
    if (added != 0) return;
    std::unique_lock<std::mutex> g(m);
    inside = true;
    cv.notify_all();
    // Setting inside wakes the main thread; this build thread then sleeps until release is set.
    cv.wait(g, [&] { return release; });
  };
  std::optional<IndexStatus> first;
  std::thread t([&] {
    NullEventSink sink;
    first = build_search_index(sink, hooks);
  });
  {
    std::unique_lock<std::mutex> g(m);
    cv.wait(g, [&] { return inside; });
  }
  // Both a second build and a deletion are tried, and each must be refused with the same text.
  NullEventSink sink;
  for (auto attempt :
       {std::function<void()>([&] { build_search_index(sink); }), std::function<void()>(delete_search_index)}) {
    try {
      attempt();
      ADD_FAILURE() << "not refused";
    } catch (const Error& e) {
      EXPECT_EQ(e.text(), "index build already in progress");
    }
  }
  {
    // release is set under the mutex so the waiting build cannot miss it between its check and its
    // sleep.
    std::lock_guard<std::mutex> g(m);
    release = true;
  }
  cv.notify_all();
  t.join();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->total_chunks, 8u);
  // Once the build has ended, deletion is allowed and removes the whole index folder.
  EXPECT_NO_THROW(delete_search_index());
  EXPECT_FALSE(fs::exists(f.index()));
}

TEST(IndexBuild, WriterLockHeldElsewhereRefusesTheBuild) {
  TreeFixture f;
  write_standard_tree(f);
  NullEventSink sink;
  build_search_index(sink);
  const std::string manifest_before = read_text(f.index() / "manifest.json");

  // An exclusive flock taken here on xapian.lock is the writer lock being held elsewhere, as the
  // build sees it.
  int fd = ::open((f.index() / "xapian.lock").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  try {
    build_search_index(sink);
    ADD_FAILURE() << "build succeeded";
  } catch (const Error& e) {
    // The error carries the database's lock message, naming the index folder.
    EXPECT_EQ(e.text(), "writer: Unable to get write lock on " + f.index().string() + ": already locked");
  }
  ::close(fd);
  // The refused build leaves the manifest and the one generation as they were, and a build
  // succeeds once the lock is dropped.
  EXPECT_EQ(read_text(f.index() / "manifest.json"), manifest_before);
  EXPECT_EQ(generation_folders(f.index()).size(), 1u);
  EXPECT_NO_THROW(build_search_index(sink));
}

TEST(IndexBuild, HostileValuesAreIndexedWithoutFailing) {
  TreeFixture f;
  // A 250-byte course name, a 10000-byte document id and a transcript of 20000 words over a
  // megabyte long.
  const std::string long_course(250, 'c');
  auto s = f.session(long_course, "s1");
  const std::string long_id(10000, 'i');
  std::string huge_text;
  for (int k = 0; k < 20000; ++k) huge_text += "word" + std::to_string(k) + " " + std::string(60, 'x') + " ";
  std::string deep(200, '[');
  deep += std::string(200, ']');
  write_text(s / "events.jsonl", deep + "\n");
  // The total of 3 counts exactly the three entries written here; the third holds a NUL byte, kept
  // because std::string(ptr, 8) copies all eight bytes.
  TreeFixture::events(s,
                      {TreeFixture::annotation(long_id, "text", long_id, 1, "needle in a long document id", 1),
                       TreeFixture::transcript(huge_text, 5), TreeFixture::transcript(std::string("nul\0byte", 8), 6)});
  NullEventSink sink;
  IndexStatus status = build_search_index(sink);
  EXPECT_EQ(status.total_chunks, 3u);

  auto hits = search_hybrid("needle", long_course, std::nullopt, std::nullopt);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].course, long_course);
  EXPECT_EQ(hits[0].doc_id, long_id);
  // word19999 is the last word of the huge transcript, so that text is indexed to its end.
  EXPECT_EQ(search_hybrid("word19999", std::nullopt, std::nullopt, std::nullopt).size(), 1u);
  EXPECT_EQ(search_hybrid("nul", std::nullopt, std::nullopt, std::nullopt).at(0).text, std::string("nul\0byte", 8));
  // Words of 40 bytes or more are not indexed.
  EXPECT_TRUE(search_hybrid(std::string(60, 'x'), std::nullopt, std::nullopt, std::nullopt).empty());
  // A course: prefix in the query, with the 250-byte name, filters like the course argument does.
  EXPECT_EQ(search_hybrid("course:" + long_course + " needle", std::nullopt, std::nullopt, std::nullopt).size(), 1u);
}

// The build writes a whole engine folder and the manifest below .index: a link there may keep the
// index elsewhere inside the data root, never outside it.
TEST(IndexBuild, IndexFolderLinkedOutOfTheDataRootIsRefusedAndOneLinkedInsideIsUsed) {
  TreeFixture f;
  write_standard_tree(f);
  testing::TempDir outside;
  // The index folder is made a link to a folder outside the data root.
  fs::create_directory_symlink(outside.path(), f.index());
  NullEventSink sink;
  try {
    build_search_index(sink);
    FAIL() << "build succeeded";
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "index folder is a link outside Tessaverdin root: " + f.index().string());
  }
  // The build is refused before it writes anything into the outside folder.
  EXPECT_TRUE(fs::is_empty(outside.path()));

  fs::remove(f.index());
  fs::create_directories(f.root() / ".index-elsewhere");
  // A relative link resolving inside the root is accepted, and the manifest lands in the folder it
  // points to.
  fs::create_directory_symlink(".index-elsewhere", f.index());
  EXPECT_EQ(build_search_index(sink).total_chunks, 8u);
  EXPECT_TRUE(fs::exists(f.root() / ".index-elsewhere" / "manifest.json"));
}

// Seven sessions of varied lengths over a small vocabulary, in two courses, with slides and
// annotations: enough for the ranking statistics to differ from shard to shard.
void write_varied_tree(TreeFixture& f) {
  const char* words[] = {"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta"};
  // A 64-bit linear congruential generator with a fixed seed, so the tree is the same on every
  // run; only the high bits (x >> 33) are used.
  std::uint64_t x = 99;
  auto next = [&] {
    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::size_t>(x >> 33);
  };
  for (int s = 0; s < 7; ++s) {
    // Sessions 0, 3 and 6 go to Physics, the other four to Algebra.
    auto dir = f.session(s % 3 == 0 ? "Physics" : "Algebra", "s" + std::to_string(s));
    std::vector<Json> lines;
    for (int t = 0; t < 20; ++t) {
      std::string text;
      // Each line has 1 to 4+3s words: 1 to 4 in session 0, up to 22 in session 6, so sessions
      // differ in length.
      for (std::size_t w = 0, n = 1 + next() % (4 + 3 * s); w < n; ++w) text += std::string(words[next() % 7]) + " ";
      lines.push_back(TreeFixture::transcript(text, static_cast<std::uint64_t>(t) * 1000));
    }
    lines.push_back(TreeFixture::annotation("n" + std::to_string(s), "text", "doc_1", 1, "gamma note beta", 500));
    TreeFixture::events(dir, lines);
    // Only even sessions (0, 2, 4, 6) get slides.
    if (s % 2 == 0) {
      TreeFixture::session_json(dir, {TreeFixture::pdf_document("doc_1", "slides.pdf")});
      TreeFixture::sidecar(dir, "slides.pdf", "doc_1", {{1, "alpha beta slide"}, {2, "delta delta zeta"}});
    }
  }
}

// Hits best first and, among equal scores, in a fixed order: the only order a sharded index
// may change.
std::vector<SearchHit> canonical(std::vector<SearchHit> hits) {
  // The key breaks ties between equal scores; scores themselves are compared exactly.
  auto key = [](const SearchHit& h) { return std::tie(h.session_id, h.source, h.timestamp_ms, h.page, h.text); };
  std::stable_sort(hits.begin(), hits.end(), [&](const SearchHit& a, const SearchHit& b) {
    return a.score != b.score ? a.score > b.score : key(a) < key(b);
  });
  return hits;
}

// A quiet build of the whole index, in `shards` parts.
void build_in_shards(std::size_t shards) {
  NullEventSink sink;
  BuildHooks hooks;
  hooks.shards = shards;
  build_search_index(sink, hooks);
}

TEST(IndexShards, ShardedBuildFindsTheSameHitsWithTheSameScoresAsOneShard) {
  struct Query {
    const char* text;
    std::optional<std::string> course;
    std::optional<std::vector<std::string>> include;
  };
  const Query queries[] = {
      {"alpha", std::nullopt, std::nullopt},
      {"alpha beta", std::nullopt, std::nullopt},
      {"\"beta gamma\"", std::nullopt, std::nullopt},
      {"delta", std::string("Physics"), std::nullopt},
      {"gamma", std::nullopt, std::vector<std::string>{"note", "slide"}},
      {"epsilon OR zeta -eta", std::nullopt, std::nullopt},
  };
  TreeFixture f;
  write_varied_tree(f);
  auto run_all = [&](std::size_t shards) {
    build_in_shards(shards);
    std::vector<std::vector<SearchHit>> all, top5;
    for (const auto& q : queries) {
      // 200 is more than every chunk in the tree (140 transcript lines, 7 notes, 8 slides), so
      // this is each query's full hit list, put in canonical order.
      all.push_back(canonical(search_hybrid(q.text, q.course, 200, q.include)));
      // The top five are kept as returned and compared only by score below.
      top5.push_back(search_hybrid(q.text, q.course, 5, q.include));
    }
    return std::make_pair(all, top5);
  };
  auto [one_all, one_top5] = run_all(1);
  // Each query must find something with one shard, or the comparisons below would pass with
  // nothing to compare.
  for (const auto& hits : one_all) ASSERT_FALSE(hits.empty());
  for (std::size_t shards : {2u, 3u, 7u}) {
    SCOPED_TRACE(shards);
    auto [all, top5] = run_all(shards);
    for (std::size_t q = 0; q < std::size(queries); ++q) {
      SCOPED_TRACE(queries[q].text);
      // Whole lists, scores included, must match: sharding must not change the statistics the
      // ranking uses.
      EXPECT_EQ(all[q], one_all[q]);
      // A shorter list holds the same scores: which of several equal ones comes last may differ.
      ASSERT_EQ(top5[q].size(), one_top5[q].size());
      for (std::size_t k = 0; k < top5[q].size(); ++k) EXPECT_EQ(top5[q][k].score, one_top5[q][k].score);
    }
  }
}

// Many chunks of equal weight: in three courses, sessions of identical transcript lines, a few
// stronger lines and a slide per session, so that every query below ends inside a run of ties.
void write_tied_tree(TreeFixture& f) {
  const char* courses[] = {"Algebra", "Physics", "Zoology"};
  for (int s = 0; s < 21; ++s) {
    // The 21 sessions, s100 to s120, rotate over the three courses, seven each.
    auto dir = f.session(courses[s % 3], "s" + std::to_string(100 + s));
    std::vector<Json> lines;
    for (int t = 0; t < 4; ++t) lines.push_back(TreeFixture::transcript("the lecture goes on", t * 1000));
    // Sessions 0, 5, 10, 15 and 20 get a line with "lecture" twice, a few stronger hits above the
    // runs of ties.
    if (s % 5 == 0) lines.push_back(TreeFixture::transcript("lecture lecture notes", 9000));
    TreeFixture::events(dir, lines);
    TreeFixture::session_json(dir, {TreeFixture::pdf_document("doc_1", "slides.pdf")});
    TreeFixture::sidecar(dir, "slides.pdf", "doc_1", {{1, "the lecture goes on"}, {2, "notes"}});
  }
}

TEST(IndexShards, EqualScoresComeInTheSameOrderWhateverTheShardCount) {
  struct Query {
    const char* text;
    std::optional<std::string> course;
    std::uint64_t top_k;
  };
  // Cut-offs inside a run of ties, at its end, and past every hit.
  const Query queries[] = {
      {"lecture", std::nullopt, 1},         {"lecture", std::nullopt, 7},       {"lecture", std::nullopt, 20},
      {"lecture", std::nullopt, 50},        {"lecture", std::nullopt, 200},     {"goes on", std::nullopt, 33},
      {"notes", std::string("Physics"), 4}, {"the OR notes", std::nullopt, 60},
  };
  TreeFixture f;
  write_tied_tree(f);
  auto run_all = [&](std::size_t shards) {
    build_in_shards(shards);
    std::vector<std::vector<SearchHit>> out;
    for (const auto& q : queries) out.push_back(search_hybrid(q.text, q.course, q.top_k, std::nullopt));
    return out;
  };
  const auto one = run_all(1);
  for (std::size_t q = 0; q < std::size(queries); ++q) {
    // Each query must return at least min(top_k, 2) hits with one shard.
    ASSERT_GE(one[q].size(), std::min<std::uint64_t>(queries[q].top_k, 2)) << queries[q].text;
  }
  // The top 7 does end inside a run of ties: the 8th hit scores as the 7th.
  ASSERT_EQ(one[1].back().score, one[3][7].score);
  for (std::size_t shards : {3u, 8u}) {
    SCOPED_TRACE(shards);
    const auto got = run_all(shards);
    for (std::size_t q = 0; q < std::size(queries); ++q) {
      SCOPED_TRACE(queries[q].text + (" top " + std::to_string(queries[q].top_k)));
      // Unlike the previous test, lists are compared as returned, so the order within ties, and
      // which tied hits a cut-off keeps, must be the same for 3 and 8 shards.
      EXPECT_EQ(got[q], one[q]);
    }
  }
}

}  // namespace
}  // namespace tessaverdin::search
