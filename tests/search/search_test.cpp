// search_hybrid over built indexes (limits, filters, fields, query language), the states of the
// index folder as the three read commands see them, and the score's JSON form.
#include <sys/stat.h>

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "search/build.hpp"
#include "search/engine.hpp"
#include "search/query.hpp"
#include "search/search.hpp"
#include "tree_fixture.hpp"

namespace tessaverdin::search {
namespace {

namespace fs = std::filesystem;
using testing::error_of;
using testing::read_text;
using testing::ScopedHome;
using testing::TempDir;
using testing::TreeFixture;
using testing::write_text;

// find forwards to search_hybrid with every option absent by default, so each test passes only
// what it sets.
std::vector<SearchHit> find(std::string_view q, std::optional<std::string> course = std::nullopt,
                            std::optional<std::uint64_t> top_k = std::nullopt,
                            std::optional<std::vector<std::string>> include = std::nullopt) {
  return search_hybrid(q, course, top_k, include);
}

// This builds the search index and drops progress events into a NullEventSink. Tests call it after
// writing their session files through the fixture.
void build(TreeFixture&) {
  NullEventSink sink;
  build_search_index(sink);
}

// All 450 transcript chunks contain "segment", so every limit can be reached. An absent top_k
// gives 20 and 0 is raised to 1. Anything above 200, up to the largest uint64, is cut to 200.
TEST(SearchLimits, TopKIsDefaultedAndClamped) {
  TreeFixture f;
  std::vector<Json> lines;
  for (int k = 0; k < 450; ++k)
    lines.push_back(TreeFixture::transcript("lecture segment " + std::to_string(k), k * 1000));
  TreeFixture::events(f.session("Algebra", "s1"), lines);
  build(f);
  struct Case {
    std::optional<std::uint64_t> top_k;
    std::size_t want;
  };
  for (auto c : {Case{std::nullopt, 20}, Case{0, 1}, Case{1, 1}, Case{5, 5}, Case{200, 200}, Case{1000, 200},
                 Case{std::numeric_limits<std::uint64_t>::max(), 200}}) {
    SCOPED_TRACE(c.top_k ? std::to_string(*c.top_k) : "none");
    EXPECT_EQ(find("segment", std::nullopt, c.top_k).size(), c.want);
  }
}

TEST(SearchLimits, HitsComeBestFirst) {
  TreeFixture f;
  TreeFixture::events(f.session("Algebra", "s1"),
                      {TreeFixture::transcript("eigen", 1), TreeFixture::transcript("eigen eigen eigen other words", 2),
                       TreeFixture::transcript("eigen value", 3), TreeFixture::transcript("nothing to see", 4)});
  build(f);
  // Three of the four chunks contain eigen. "eigen value" matches both words and must rank first,
  // ahead of the chunk that repeats eigen three times. Scores must not rise further down the list.
  auto hits = find("eigen value");
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ(hits[0].text, "eigen value");
  for (std::size_t k = 1; k < hits.size(); ++k) EXPECT_GE(hits[k - 1].score, hits[k].score);
}

// The best matches of a course come back even when another course ranks far higher.
TEST(SearchFilters, CourseFilterRanksInsideTheCourse) {
  TreeFixture f;
  std::vector<Json> strong;
  // Thirty Physics chunks repeat the word three times and outrank the one long Algebra sentence.
  // With top_k 5, the Algebra hit must still come back.
  for (int k = 0; k < 30; ++k) strong.push_back(TreeFixture::transcript("matrix matrix matrix", k + 1));
  TreeFixture::events(f.session("Physics", "p1"), strong);
  TreeFixture::events(f.session("Algebra", "a1"),
                      {TreeFixture::transcript("a matrix among many other words in a long sentence", 7)});
  // The "Algebra2" course shares a prefix with Algebra. Together with the checks on the mis-cased
  // and shortened names, it shows the course filter matches the whole name exactly.
  TreeFixture::events(f.session("Algebra2", "a2"), {TreeFixture::transcript("matrix", 8)});
  build(f);
  auto hits = find("matrix", "Algebra", 5);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].course, "Algebra");
  EXPECT_EQ(hits[0].session_id, "a1");
  EXPECT_TRUE(find("matrix", "algebra", 5).empty());  // byte for byte
  EXPECT_TRUE(find("matrix", "Algebr", 5).empty());
}

// One session holds one "kernel" chunk of each of the four kinds. An absent list selects all kinds
// and an empty list selects none. Names that are not exact lower-case kind names select nothing,
// and a repeated name counts once.
TEST(SearchFilters, IncludeTable) {
  TreeFixture f;
  auto s = f.session("Algebra", "s1");
  TreeFixture::session_json(s, {TreeFixture::pdf_document("doc_1", "a.pdf")});
  TreeFixture::sidecar(s, "a.pdf", "doc_1", {{1, "kernel slide"}});
  TreeFixture::events(s, {TreeFixture::transcript("kernel spoken", 1),
                          TreeFixture::annotation("h", "highlight", "doc_1", 1, "kernel highlight", 2),
                          TreeFixture::annotation("n", "text", "doc_1", 1, "kernel note", 3)});
  build(f);
  struct Case {
    const char* name;
    std::optional<std::vector<std::string>> include;
    std::vector<std::string> kinds;
  };
  const Case cases[] = {
      {"absent wants all", std::nullopt, {"highlight", "note", "slide", "transcript"}},
      {"empty wants none", std::vector<std::string>{}, {}},
      {"words that are not kinds", std::vector<std::string>{"notes", "Note", "SLIDE", ""}, {}},
      {"repeated word counts once", std::vector<std::string>{"note", "note"}, {"note"}},
      {"two kinds", std::vector<std::string>{"slide", "highlight", "bogus"}, {"highlight", "slide"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> got;
    for (const auto& h : find("kernel", std::nullopt, std::nullopt, c.include))
      got.emplace_back(chunk_kind_name(h.source));
    // Hits arrive by score, so the kinds are sorted before they are compared with the table.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.kinds);
  }
}

// Files are written by hand so that stored zeros can be told from absent members. Page index 0 and
// timestamp 0 must stay 0. A missing index, timestamp or document must come back as none. The last
// event line, a highlight with only an id, content and kind, gives none for all three.
TEST(SearchHits, FieldsPerKindWithStoredZerosKept) {
  TreeFixture f;
  auto s = f.session("Algebra", "s1");
  TreeFixture::session_json(s, {TreeFixture::pdf_document("doc_1", "a.pdf")});
  write_text(s / "a.pdf.text.json", R"({"pages":[{"index":0,"text":"zebra page zero"},{"text":"zebra no index"}]})");
  write_text(s / "events.jsonl",
             "{\"t\":\"transcript\",\"text\":\"zebra at start\",\"timestamp_ms\":0}\n"
             "{\"t\":\"transcript\",\"text\":\"zebra unknown time\"}\n" +
                 to_compact(TreeFixture::annotation("n", "text", "doc_1", 3, "zebra note", 0)) + "\n" +
                 "{\"annotation_id\":\"h\",\"geometry\":{\"content\":\"zebra "
                 "bare\"},\"kind\":\"highlight\",\"t\":\"slide_annotation\"}\n");
  build(f);
  std::map<std::string, SearchHit> by_text;
  // Hits are keyed by text so each can be checked whatever its rank. A repeated or missing hit
  // would leave fewer than the six keys asserted next.
  for (auto& h : find("zebra")) by_text[h.text] = h;
  ASSERT_EQ(by_text.size(), 6u);
  auto expect = [&](const std::string& text, ChunkKind kind, std::optional<std::string> doc,
                    std::optional<std::uint64_t> page, std::optional<std::uint64_t> ts) {
    SCOPED_TRACE(text);
    const SearchHit& h = by_text.at(text);
    EXPECT_EQ(h.source, kind);
    EXPECT_EQ(h.course, "Algebra");
    EXPECT_EQ(h.session_id, "s1");
    EXPECT_EQ(h.doc_id, doc);
    EXPECT_EQ(h.page, page);
    EXPECT_EQ(h.timestamp_ms, ts);
    EXPECT_GT(h.score, 0.0f);
  };
  expect("zebra at start", ChunkKind::transcript, std::nullopt, std::nullopt, 0);
  expect("zebra unknown time", ChunkKind::transcript, std::nullopt, std::nullopt, std::nullopt);
  expect("zebra note", ChunkKind::note, "doc_1", 3, 0);
  expect("zebra bare", ChunkKind::highlight, std::nullopt, std::nullopt, std::nullopt);
  expect("zebra page zero", ChunkKind::slide, "doc_1", 0, std::nullopt);
  expect("zebra no index", ChunkKind::slide, "doc_1", std::nullopt, std::nullopt);
}

TEST(SearchQuery, LanguageFeaturesAndErrors) {
  TreeFixture f;
  TreeFixture::events(f.session("Linear Algebra", "s1"),
                      {TreeFixture::transcript("the characteristic polynomial of a matrix", 1),
                       TreeFixture::transcript("a polynomial that is characteristic", 2)});
  TreeFixture::events(f.session("Physics", "s2"), {TreeFixture::transcript("polynomial fits", 3)});
  build(f);
  EXPECT_EQ(find("\"characteristic polynomial\"").size(), 1u);
  // Mixed case is lower-cased and the two words are ORed, so all three chunks match, including the
  // Physics one.
  EXPECT_EQ(find("Characteristic POLYNOMIAL").size(), 3u);  // OR, lower-cased
  EXPECT_EQ(find("polynomial -matrix").size(), 2u);
  EXPECT_EQ(find("course:\"Linear Algebra\" polynomial").size(), 2u);
  // The source and session_id filters combine with the word, leaving only the Physics chunk.
  EXPECT_EQ(find("source:transcript session_id:s2 polynomial").size(), 1u);
  EXPECT_EQ(find("polynomials").size(), 0u);  // no stemming
  // A 1000-byte word is dropped by the word rule, leaving an empty query. This gives no hits
  // rather than an error.
  EXPECT_EQ(find(std::string(1000, 'q')).size(), 0u);
  EXPECT_EQ(error_of([] { find("polynomial AND"); }), "parse query: AND needs a search term on each side");
  EXPECT_EQ(error_of([] { find("NOT matrix"); }), "parse query: NOT needs a search term on each side");
}

// The index once split words by the engine's own rules, so that a word inside "foo_bar",
// "don't" or "3.14" was found by the file scans but not by the index.
TEST(SearchWords, IndexAndQueryUseTheOneWordRule) {
  TreeFixture f;
  // The 40-byte word is dropped both when building and when querying. Its 39-byte substring is
  // kept, so only the third chunk holds the shorter word and the lower-cased accented word.
  const std::string long_word(40, 'w');
  TreeFixture::events(
      f.session("Algebra", "s1"),
      {TreeFixture::transcript("call foo_bar, don't round 3.14 in C++", 1), TreeFixture::transcript("don t", 2),
       TreeFixture::transcript(long_word + " " + long_word.substr(1) + " \u00C9COLE", 3)});
  build(f);
  struct Case {
    std::string query;
    std::vector<std::uint64_t> at;  // timestamps of the hits, sorted
  };
  // "foo-bar" and "3,14" match because any separator between words gives the same phrase as the
  // indexed text. "bar_foo" fails because a phrase keeps its order. "don't" matches both of the
  // first two chunks, since each holds don followed by t.
  const Case cases[] = {
      {"foo", {1}},
      {"bar", {1}},
      {"FOO_BAR", {1}},
      {"foo-bar", {1}},
      {"bar_foo", {}},
      {"don", {1, 2}},
      {"don't", {1, 2}},
      {"14", {1}},
      {"3.14", {1}},
      {"3,14", {1}},
      {"c", {1}},
      {"round 3.14 in", {1}},
      {"\"round 3 14 in c\"", {1}},
      {long_word, {}},
      {long_word.substr(1), {3}},
      {"\u00E9cole", {3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    std::vector<std::uint64_t> at;
    // Every transcript here carries a timestamp, so the value_or(0) fallback is never used.
    for (const auto& h : find(c.query)) at.push_back(h.timestamp_ms.value_or(0));
    std::sort(at.begin(), at.end());
    EXPECT_EQ(at, c.at);
  }
}

TEST(SearchQuery, TooLongQueryIsRefusedWithItsText) {
  std::string query;
  // This builds 1025 distinct words, w0 to w1024, one over the word limit.
  for (int k = 0; k < 1025; ++k) query += "w" + std::to_string(k) + " ";
  TreeFixture f;
  fs::create_directories(f.root());
  // Refused before the index is looked at, so with or without one.
  EXPECT_EQ(error_of([&] { find(query); }), kQueryTooLongText);
  TreeFixture::events(f.session("Algebra", "s1"), {TreeFixture::transcript("w1 w2", 1)});
  build(f);
  EXPECT_EQ(error_of([&] { find(query); }), kQueryTooLongText);
  // Cutting at "w1024" leaves 1024 words, which is allowed. The query is an OR, so it finds the
  // one chunk that holds w1 and w2.
  query.resize(query.rfind("w1024"));
  EXPECT_EQ(find(query).size(), 1u);
}

TEST(SearchBlankQuery, ReturnsNothingWithoutLookingAtAnyFolder) {
  // Each of these texts, the last given as raw bytes, must give no hits in two settings. One is
  // with the home set to no value, the other with the home pointing into a folder that does not
  // exist. The missing folder must still not exist afterwards.
  for (const char* q : {"", "   ", "\t\n\r ", "\xE2\x80\x83\xE3\x80\x80"}) {
    {
      ScopedHome no_home(std::nullopt);
      EXPECT_TRUE(find(q).empty());
    }
    TempDir nowhere;
    ScopedHome home(nowhere / "missing");
    EXPECT_TRUE(find(q).empty());
    EXPECT_FALSE(fs::exists(nowhere / "missing"));
  }
}

// This is the exact error every search command must give when there is no usable engine folder.
const std::string kNotBuilt = "index not built \xE2\x80\x94 open Models\xE2\x80\xA6 and click Build search index";

// Status reports built from the manifest alone: the manifest-only case is true and the engine-only
// case is false. Search depends only on a usable engine folder. After each case, the file written
// in the last case must not have created "ran". A failed search must leave the index folder as it
// found it. Delete must remove the folder and can be called again on an absent one.
TEST(IndexStates, WhatEachCommandSeesForEachStateOnDisk) {
  struct Case {
    const char* name;
    std::function<void(TreeFixture&)> make;
    bool status_built;
    std::string search;  // "" = search works
  };
  auto built = [](TreeFixture& f) {
    TreeFixture::events(f.session("Algebra", "s1"), {TreeFixture::transcript("vector", 1)});
    build(f);
  };
  const Case cases[] = {
      {"no index folder", [](TreeFixture& f) { fs::create_directories(f.root()); }, false, kNotBuilt},
      {"manifest and engine folder", built, true, ""},
      {"engine folder only",
       [&](TreeFixture& f) {
         built(f);
         fs::remove(f.index() / "manifest.json");
       },
       false, ""},
      {"manifest only",
       [&](TreeFixture& f) {
         built(f);
         fs::remove(f.index() / "xapian");
       },
       true, kNotBuilt},
      {"empty engine folder", [](TreeFixture& f) { fs::create_directories(f.index() / "xapian"); }, false, kNotBuilt},
      {"a file in place of the engine folder",
       [](TreeFixture& f) {
         // Never handed to the engine, which would follow it as a stub and run a program.
         fs::create_directories(f.index());
         // The file names the path of the "ran" file, whose absence is checked after every case.
         write_text(f.index() / "xapian", "remote :touch " + (f.home() / "ran").string() + "\n");
       },
       false, kNotBuilt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TreeFixture f;
    c.make(f);
    EXPECT_EQ(search_index_status().built, c.status_built);
    if (c.search.empty()) {
      EXPECT_EQ(find("vector").size(), 1u);
    } else {
      EXPECT_EQ(error_of([] { find("vector"); }), c.search);
    }
    EXPECT_FALSE(fs::exists(f.home() / "ran"));
    // Searching never creates anything.
    bool had_index = fs::exists(f.index());
    // error_of swallows the outcome here. Only the existence of the index folder afterwards is
    // compared.
    error_of([] { find("vector"); });
    EXPECT_EQ(fs::exists(f.index()), had_index);
    EXPECT_NO_THROW(delete_search_index());
    EXPECT_FALSE(fs::exists(f.index()));
    EXPECT_FALSE(search_index_status().built);
    EXPECT_EQ(error_of([] { find("vector"); }), kNotBuilt);
    // A second delete finds no index folder and must still not throw.
    EXPECT_NO_THROW(delete_search_index());
  }
}

// Damaged or foreign engine folders must fail with a "reader: " text. Where the exact text is
// known, it names the canonical engine path, which is why the path is resolved before the
// comparison.
TEST(IndexStates, DamagedOrForeignEngineFolderFailsAsReaderError) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& engine)> make;
    std::function<std::string(const fs::path& engine)> want;  // "" = any "reader: " text
  };
  const Case cases[] = {
      {"garbage revision file", [](const fs::path& e) { write_text(e / "iamglass", std::string(200, '\x01')); },
       [](const fs::path&) { return std::string(); }},
      {"FIFO in place of a table",
       [](const fs::path& e) {
         // This creates a valid empty database, then replaces its postlist table with a FIFO. The
         // message must name that path as not a regular file.
         Xapian::WritableDatabase(e.native(), Xapian::DB_CREATE).commit();
         fs::remove(e / "postlist.glass");
         ::mkfifo((e / "postlist.glass").c_str(), 0644);
       },
       [](const fs::path& e) { return "reader: " + (e / "postlist.glass").string() + " is not a regular file"; }},
      {"database of another program",
       [](const fs::path& e) {
         // A database with a document but no schema metadata must report the version as "(none)".
         Xapian::WritableDatabase db(e.native(), Xapian::DB_CREATE);
         db.add_document(Xapian::Document());
         db.commit();
       },
       [](const fs::path&) {
         return std::string("reader: index schema version (none) is not 3; build the search index again");
       }},
      {"index of the earlier word rule",
       [](const fs::path& e) {
         Xapian::WritableDatabase db(e.native(), Xapian::DB_CREATE);
         // Schema metadata of 2 is below the expected 3, so the reader asks for the index to be
         // built again.
         db.set_metadata(std::string(kSchemaMetadataKey), "2");
         db.commit();
       },
       [](const fs::path&) {
         return std::string("reader: index schema version 2 is not 3; build the search index again");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TreeFixture f;
    fs::path engine = f.index() / "xapian";
    fs::create_directories(engine);
    c.make(engine);
    std::string err = error_of([] { find("vector"); });
    std::string want = c.want(fs::canonical(engine));
    if (want.empty()) {
      EXPECT_EQ(err.rfind("reader: ", 0), 0u) << err;
    } else {
      EXPECT_EQ(err, want);
    }
  }
}

// A manifest of "{}" lacks schema_version, and the error names the line and column. A FIFO in
// place of the manifest gives the operating system's text for error 22.
TEST(IndexStatusCommand, ManifestFailuresGiveTheirTexts) {
  TreeFixture f;
  fs::create_directories(f.index());
  write_text(f.index() / "manifest.json", "{}");
  EXPECT_EQ(error_of([] { search_index_status(); }), "missing field `schema_version` at line 1 column 2");
  fs::remove(f.index() / "manifest.json");
  ASSERT_EQ(::mkfifo((f.index() / "manifest.json").c_str(), 0644), 0);
  EXPECT_EQ(error_of([] { search_index_status(); }), "Invalid argument (os error 22)");
}

// The score is written as the shortest text that reads back as the same float. A whole value keeps
// ".0" and the largest float uses exponent form. NaN and infinity become null. The other fields
// come out in a fixed order, with the absent doc_id and timestamp as null and page 0 kept.
TEST(SearchHitJson, ScoreIsTheShortestTextOfTheFloat) {
  SearchHit h;
  h.source = ChunkKind::note;
  h.course = "C";
  h.session_id = "S";
  h.text = "t";
  h.page = 0;
  struct Case {
    float score;
    const char* text;
  };
  for (auto c : {Case{0.1f, "0.1"}, Case{1.0f, "1.0"}, Case{0.63063705f, "0.63063705"}, Case{12.345678f, "12.345678"},
                 Case{3.4028235e38f, "3.4028235e+38"}, Case{std::nanf(""), "null"},
                 Case{std::numeric_limits<float>::infinity(), "null"}}) {
    h.score = c.score;
    EXPECT_EQ(
        to_compact(search_hit_to_json(h)),
        std::string(
            R"({"source":"note","course":"C","session_id":"S","doc_id":null,"page":0,"timestamp_ms":null,"text":"t","score":)") +
            c.text + "}");
  }
}

}  // namespace
}  // namespace tessaverdin::search
