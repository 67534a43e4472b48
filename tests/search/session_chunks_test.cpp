// What one session folder turns into: the event-log lines as documents, the annotation replay and the
// chunk rules for transcripts, annotations and slide text.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "search/session_chunks.hpp"
#include "tree_fixture.hpp"

namespace tessaverdin::search {
namespace {

using testing::TreeFixture;
using testing::write_text;

// This parses the text as JSON lines and turns each line's root back into a Json value, so cases
// compare plain values.
std::vector<Json> values_of(std::string_view text) {
  std::vector<Json> out;
  for (const auto& n : parse_json_lines(text)) out.push_back(n.root().to_json());
  return out;
}

// Every parsable line is kept, whatever its JSON type, including the last line without a line feed
// and lines ending in a carriage return. Blank lines, lines with trailing text such as "{} x",
// lines with invalid UTF-8 and a cut-off last line are each skipped alone.
TEST(ParseJsonLines, KeepsEveryUsableLineAndOnlyThose) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<Json> want;
  };
  const Case cases[] = {
      {"empty text", "", {}},
      {"last line without line feed counts", "{\"a\":1}\n[2]", {Json{{"a", 1}}, Json::array({2})}},
      {"carriage return before line feed", "{\"a\":1}\r\n3\r\n", {Json{{"a", 1}}, Json(3)}},
      {"any JSON type", "null\n\"x\"\n1.5\ntrue\n", {Json(nullptr), Json("x"), Json(1.5), Json(true)}},
      {"blank and white-space lines", "\n   \n\t\n\xC2\xA0\n{}\n", {Json::object()}},
      {"JSON white space around the value", "  {\"a\":1}  \n", {Json{{"a", 1}}}},
      {"unparsable lines skipped alone", "{\"a\":1}\n{\"a\":\n{} x\n{\"b\":2}\n", {Json{{"a", 1}}, Json{{"b", 2}}}},
      {"invalid UTF-8 line skipped alone",
       "{\"a\":1}\n{\"a\":\"\xFF\"}\n{\"b\":2}\n",
       {Json{{"a", 1}}, Json{{"b", 2}}}},
      {"half-written last line", "{\"a\":1}\n{\"t\":\"transcr", {Json{{"a", 1}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(values_of(c.text), c.want);
  }
}

// Each value is written compactly on its own line and parsed back, producing the nodes
// replay_annotations takes.
std::vector<JsonDocument> nodes(const std::vector<Json>& lines) {
  std::string text;
  for (const auto& l : lines) text += to_compact(l) + "\n";
  return parse_json_lines(text);
}

// This gives a highlight on doc_1 whose timestamp is 100 times its page, so page 3 is stamped 300.
Json create(const std::string& id, const std::string& content, std::uint64_t page = 1) {
  return TreeFixture::annotation(id, "highlight", "doc_1", page, content, 100 * page);
}
// An update event carries only geometry.content, so it can change nothing but the content.
Json update(const std::string& id, const std::string& content) {
  return Json{{"annotation_id", id}, {"geometry", {{"content", content}}}, {"t", "slide_annotation_update"}};
}
Json remove(const std::string& id) { return Json{{"annotation_id", id}, {"t", "slide_annotation_delete"}}; }

// This builds the record the replay should give for create on the same page, with the same kind,
// document and 100 × page timestamp.
ReplayedAnnotation replayed(const std::string& content, std::uint64_t page = 1) {
  return {"highlight", "doc_1", content, page, 100 * page};
}

// A replayed annotation keeps the place of its id's first creation. It takes the values of its
// last creation and any later updates. A delete drops it, but creating it again brings it back at
// that first place. Updates and deletes before the first creation, ids that are not non-empty
// strings and updates without string content change nothing. Event kinds match only in exact case.
TEST(ReplayAnnotations, ReplayTable) {
  struct Case {
    const char* name;
    std::vector<Json> events;
    std::vector<ReplayedAnnotation> want;
  };
  const Case cases[] = {
      {"created, updated and deleted gives nothing", {create("a", "x"), update("a", "y"), remove("a")}, {}},
      {"update changes the content only", {create("a", "x", 2), update("a", "y")}, {replayed("y", 2)}},
      {"re-created annotation listed once at its first place with its last values",
       {create("a", "old", 1), create("b", "b", 2), remove("a"), create("a", "new", 3)},
       {replayed("new", 3), replayed("b", 2)}},
      {"deleted and created again twice stays at its first place",
       {create("a", "a1", 1), create("b", "b", 2), remove("a"), create("a", "a3", 3), remove("a"),
        create("a", "a4", 4)},
       {replayed("a4", 4), replayed("b", 2)}},
      {"second creation without delete replaces in place",
       {create("a", "one", 1), create("b", "b", 2), create("a", "two", 3)},
       {replayed("two", 3), replayed("b", 2)}},
      {"update and delete before the creation are ignored",
       {update("a", "early"), remove("a"), create("a", "x")},
       {replayed("x")}},
      {"creation without a usable id is ignored",
       {TreeFixture::annotation("", "highlight", "d", 1, "x", 0),
        Json{{"annotation_id", 7}, {"t", "slide_annotation"}, {"kind", "highlight"}}},
       {}},
      {"update without string content changes nothing",
       {create("a", "x"),
        Json{{"annotation_id", "a"}, {"geometry", {{"content", 5}}}, {"t", "slide_annotation_update"}},
        Json{{"annotation_id", "a"}, {"style", {{"color", "#000"}}}, {"t", "slide_annotation_update"}}},
       {replayed("x")}},
      {"delete with a non-string id is ignored",
       {create("a", "x"), Json{{"annotation_id", 1}, {"t", "slide_annotation_delete"}}},
       {replayed("x")}},
      {"kinds are matched case-sensitively",
       {create("a", "x"), Json{{"annotation_id", "a"}, {"t", "Slide_Annotation_Delete"}}},
       {replayed("x")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(replay_annotations(nodes(c.events)), c.want);
  }
}

TEST(ReplayAnnotations, MembersOfTheWrongTypeReadAsEmptyOrZeroAndAbsentOnesAsNone) {
  // Members of the wrong type read as empty or 0: the number kind, the null document, the string
  // page and the string geometry. The absent timestamp reads as none.
  auto got = replay_annotations(nodes({Json{{"annotation_id", "a"},
                                            {"t", "slide_annotation"},
                                            {"kind", 3},
                                            {"document_id", nullptr},
                                            {"slide_page", "4"},
                                            {"geometry", "content"}}}));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], (ReplayedAnnotation{"", "", "", 0, std::nullopt}));
}

TEST(SessionChunks, TranscriptRulesAndPositions) {
  TreeFixture f;
  auto s = f.session("Algebra", "s1");
  // Texts are trimmed, including the escaped character at the end of the first line. Timestamps of
  // 1500.0, -5 and 1e3 read as 0. An absent timestamp stays none, and the largest uint64 is kept.
  // Blank or non-string text, "Transcript" in the wrong case and other event kinds give no chunk.
  write_text(s / "events.jsonl",
             "{\"t\":\"transcript\",\"text\":\"  zero start \\u3000\",\"timestamp_ms\":0}\n"
             "{\"t\":\"transcript\",\"text\":\"fraction\",\"timestamp_ms\":1500.0}\n"
             "{\"t\":\"transcript\",\"text\":\"negative\",\"timestamp_ms\":-5}\n"
             "{\"t\":\"transcript\",\"text\":\"exponent\",\"timestamp_ms\":1e3}\n"
             "{\"t\":\"transcript\",\"text\":\"no position\"}\n"
             "{\"t\":\"transcript\",\"text\":\"big\",\"timestamp_ms\":18446744073709551615}\n"
             "{\"t\":\"transcript\",\"text\":\"  \\n\\t \",\"timestamp_ms\":9}\n"
             "{\"t\":\"transcript\",\"text\":7,\"timestamp_ms\":9}\n"
             "{\"t\":\"Transcript\",\"text\":\"wrong case\",\"timestamp_ms\":9}\n"
             "{\"t\":\"marker\",\"note\":\"not indexed\",\"timestamp_ms\":9}\n");
  SessionChunks sc = collect_session_chunks(s, "Algebra");
  const std::vector<Chunk> want = {
      {ChunkKind::transcript, "zero start", "", std::nullopt, 0},
      {ChunkKind::transcript, "fraction", "", std::nullopt, 0},
      {ChunkKind::transcript, "negative", "", std::nullopt, 0},
      {ChunkKind::transcript, "exponent", "", std::nullopt, 0},
      {ChunkKind::transcript, "no position", "", std::nullopt, std::nullopt},
      {ChunkKind::transcript, "big", "", std::nullopt, 18446744073709551615ull},
  };
  EXPECT_EQ(sc.chunks, want);
  EXPECT_EQ(sc.transcript_chunks, 6u);
  // The session entry's count matches the six chunks kept.
  EXPECT_EQ(sc.entry.chunk_count, 6u);
}

TEST(SessionChunks, AnnotationKindsAndChunkOrder) {
  TreeFixture f;
  auto s = f.session("Algebra", "s1");
  TreeFixture::session_json(s, {TreeFixture::pdf_document("doc_1", "slides.pdf")});
  TreeFixture::sidecar(s, "slides.pdf", "doc_1", {{1, "first slide"}});
  // Only "highlight" and "text" annotations with non-blank content become chunks, so the ink and
  // the blank highlight are dropped. The transcript is written last but comes first: transcripts
  // come first, then annotations, then slides.
  TreeFixture::events(
      s, {TreeFixture::annotation("h", "highlight", "doc_1", 2, " marked ", 3000),
          TreeFixture::annotation("n", "text", "doc_1", 3, "typed note", 4000),
          TreeFixture::annotation("i", "ink", "doc_1", 3, "drawn", 4100),
          TreeFixture::annotation("b", "highlight", "doc_1", 3, " \t ", 4200), TreeFixture::transcript("spoken", 0)});
  SessionChunks sc = collect_session_chunks(s, "Algebra");
  const std::vector<Chunk> want = {
      {ChunkKind::transcript, "spoken", "", std::nullopt, 0},
      {ChunkKind::highlight, "marked", "doc_1", 2, 3000},
      {ChunkKind::note, "typed note", "doc_1", 3, 4000},
      {ChunkKind::slide, "first slide", "doc_1", 1, std::nullopt},
  };
  EXPECT_EQ(sc.chunks, want);
  EXPECT_EQ(sc.annotation_chunks, 2u);
  EXPECT_EQ(sc.slide_chunks, 1u);
}

TEST(SessionChunks, InvalidUtf8LineLosesOnlyThatLine) {
  TreeFixture f;
  auto s = f.session("Algebra", "s1");
  // The middle line holds invalid UTF-8 and is the only one lost. The event log's time is still
  // recorded.
  write_text(s / "events.jsonl",
             "{\"t\":\"transcript\",\"text\":\"before\",\"timestamp_ms\":1}\n"
             "{\"t\":\"transcript\",\"text\":\"bad \xC3\x28 bytes\",\"timestamp_ms\":2}\n"
             "{\"t\":\"transcript\",\"text\":\"after\",\"timestamp_ms\":3}\n");
  SessionChunks sc = collect_session_chunks(s, "Algebra");
  ASSERT_EQ(sc.chunks.size(), 2u);
  EXPECT_EQ(sc.chunks[0].text, "before");
  EXPECT_EQ(sc.chunks[1].text, "after");
  EXPECT_TRUE(sc.entry.events_mtime.has_value());
}

TEST(SessionChunks, FifoEventLogDoesNotHangAndStillRecordsItsTime) {
  TreeFixture f;
  auto s = f.session("Algebra", "s1");
  // Both files are FIFOs. Collecting must return with no chunks and still record the event log's
  // time.
  ASSERT_EQ(::mkfifo((s / "events.jsonl").c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo((s / "session.json").c_str(), 0644), 0);
  SessionChunks sc = collect_session_chunks(s, "Algebra");
  EXPECT_TRUE(sc.chunks.empty());
  EXPECT_TRUE(sc.entry.events_mtime.has_value());
}

TEST(SessionChunks, EmptySessionFolderGivesAnEmptyEntry) {
  TreeFixture f;
  // A folder with no files gives the course name, no events time, no document times and zero
  // chunks.
  SessionChunks sc = collect_session_chunks(f.session("Algebra", "s1"), "Algebra");
  EXPECT_EQ(sc.entry, (SessionEntry{"Algebra", std::nullopt, {}, 0}));
  EXPECT_TRUE(sc.chunks.empty());
}

TEST(SessionChunks, SlideTextRules) {
  TreeFixture f;
  auto s = f.session("Algebra", "s1");
  // A session.json that is no valid record (no session_id, a document of the wrong shape) still
  // yields its documents.
  Json docs = Json::array();
  docs.push_back(Json{{"id", "doc_1"}, {"pdf_filename", "a.pdf"}});
  // doc_2 to doc_6 give no slides. doc_2 and doc_3 have no usable file name, doc_4's sidecar is
  // not JSON and doc_5's sidecar is absent. doc_6 reaches into another session.
  docs.push_back(Json{{"id", "doc_2"}});                               // no pdf_filename
  docs.push_back(Json{{"id", "doc_3"}, {"pdf_filename", ""}});         // empty
  docs.push_back(Json{{"id", "doc_4"}, {"pdf_filename", "bad.pdf"}});  // sidecar not JSON
  docs.push_back(Json{{"id", "doc_5"}, {"pdf_filename", "missing.pdf"}});
  docs.push_back(Json{{"id", "doc_6"}, {"pdf_filename", "../s2/a.pdf"}});  // not one component
  // A non-string id still yields its slides, with an empty document id, as the "anonymous" chunk
  // shows.
  docs.push_back(Json{{"id", 6}, {"pdf_filename", "c.pdf"}});              // id not a string
  // The repeated doc_1 points at a sidecar whose pages member is not an array, so it adds no
  // slides. Its time replaces the earlier doc_1 time, as the check on st shows.
  docs.push_back(Json{{"id", "doc_1"}, {"pdf_filename", "b.pdf"}});        // repeated id
  write_text(s / "session.json", to_pretty(Json{{"documents", docs}}));
  write_text(
      s / "a.pdf.text.json",
      R"({"pages":[{"index":1,"text":" one "},{"index":2,"text":"  "},{"text":"no index"},{"index":-1,"text":"minus"},{"index":0,"text":"zero"}]})");
  write_text(s / "bad.pdf.text.json", "{not json");
  write_text(s / "c.pdf.text.json", R"({"pages":[{"index":4,"text":"anonymous"}]})");
  write_text(s / "b.pdf.text.json", R"({"pages":"none"})");
  auto other = f.session("Algebra", "s2");
  // This sidecar belongs to s2 and is reachable only through "../s2/a.pdf", so its text must not
  // appear.
  TreeFixture::sidecar(other, "a.pdf", "doc_x", {{1, "from another session"}});

  struct stat st {};
  // This is the time of b.pdf's sidecar, which the later doc_1 entry points at, and it must be the
  // one recorded for doc_1.
  ASSERT_EQ(::stat((s / "b.pdf.text.json").c_str(), &st), 0);
  SessionChunks sc = collect_session_chunks(s, "Algebra");
  const std::vector<Chunk> want = {
      {ChunkKind::slide, "one", "doc_1", 1, std::nullopt},
      {ChunkKind::slide, "no index", "doc_1", std::nullopt, std::nullopt},
      {ChunkKind::slide, "minus", "doc_1", 0, std::nullopt},
      {ChunkKind::slide, "zero", "doc_1", 0, std::nullopt},
      {ChunkKind::slide, "anonymous", "", 4, std::nullopt},
  };
  EXPECT_EQ(sc.chunks, want);
  EXPECT_EQ(sc.slide_chunks, 5u);
  std::vector<std::string> ids;
  for (const auto& [id, t] : sc.entry.docs_mtime) ids.push_back(id);
  // Times are kept for sidecars that exist, even the unparsable one of doc_4, keyed in sorted
  // order. The missing sidecar gets no entry.
  EXPECT_EQ(ids, (std::vector<std::string>{"", "doc_1", "doc_4"}));
  EXPECT_EQ(sc.entry.docs_mtime.at("doc_1"), static_cast<std::uint64_t>(st.st_mtim.tv_sec));
  // No event log was written, so no events time is recorded.
  EXPECT_EQ(sc.entry.events_mtime, std::nullopt);
}

TEST(SessionChunks, DocumentsThatAreNotAnArrayGiveNoSlides) {
  TreeFixture f;
  auto s = f.session("Algebra", "s1");
  // A documents member that is an object, not an array, gives no slides.
  write_text(s / "session.json", R"({"documents":{"id":"doc_1","pdf_filename":"a.pdf"}})");
  TreeFixture::sidecar(s, "a.pdf", "doc_1", {{1, "text"}});
  EXPECT_TRUE(collect_session_chunks(s, "Algebra").chunks.empty());
  // Valid JSON followed by trailing text makes the whole session.json unreadable, so no slides
  // come from it.
  write_text(s / "session.json", "{\"documents\":[{\"id\":\"doc_1\",\"pdf_filename\":\"a.pdf\"}]} trailing");
  EXPECT_TRUE(collect_session_chunks(s, "Algebra").chunks.empty());
}

}  // namespace
}  // namespace tessaverdin::search
