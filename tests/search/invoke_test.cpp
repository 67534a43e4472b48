// The four search commands end to end through the headless driver: a data tree in the desktop
// program's formats is built, searched, reported and deleted by command, as the front end would.
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "support/invoke_driver.hpp"
#include "support/pdf_fixture.hpp"
#include "tree_fixture.hpp"

namespace tessaverdin::testing {
namespace {

namespace fs = std::filesystem;

// The driver's output lines for these input lines, run with HOME at `home`.
std::vector<std::string> invoke(const fs::path& home, const std::vector<std::string>& lines) {
  // Each line is parsed to Json first, and all of them then go to one driver run, so later
  // commands see what earlier ones in the batch did.
  std::vector<Json> invocations;
  for (const auto& l : lines) invocations.push_back(parse_json(l));
  InvokeRun run = run_invoke(home, invocations);
  // A nonzero exit fails the test with the driver's stderr attached, but the output is still split
  // and returned so the caller's checks show what was written.
  EXPECT_EQ(run.exit_code, 0) << run.err;
  std::vector<std::string> out;
  std::istringstream ss(run.out);
  // One element per output line: progress events and answers arrive as separate lines, in the
  // order the driver wrote them.
  for (std::string l; std::getline(ss, l);) out.push_back(l);
  return out;
}

// Replaces the two values that differ between runs with fixed placeholders so whole lines compare
// as strings: a build time of ten date characters, a space and eight time characters becomes "T",
// and any score number becomes S, e.g. "score":0.73 becomes "score":S.
std::string mask(std::string line) {
  line = std::regex_replace(line, std::regex(R"("last_built_at":"[0-9-]{10} [0-9:]{8}")"), R"("last_built_at":"T")");
  return std::regex_replace(line, std::regex(R"("score":[0-9.e+-]+)"), R"("score":S)");
}

// Algebra holds one PDF with a two-page sidecar, a recording start, one transcript line and one
// text annotation on page 2; Physics holds one transcript line. That is 2 transcript, 2 slide and
// 1 annotation chunk, 5 in all over 2 sessions, as the build answer checks.
TEST(SearchCommands, TreeIsBuiltSearchedReportedAndDeletedThroughTheDriver) {
  TreeFixture f;
  auto s = f.session("Algebra", "2024-03-07_140509");
  TreeFixture::session_json(s, {TreeFixture::pdf_document("doc_1", "slides.pdf")});
  TreeFixture::sidecar(s, "slides.pdf", "doc_1", {{1, "Spectral theorem"}, {2, "Orthogonal spectral decomposition"}});
  // The recording_start event carries no text, so it adds no chunk.
  TreeFixture::events(s, {Json{{"channels", 1},
                               {"sample_format", "i16"},
                               {"sample_rate", 48000},
                               {"t", "recording_start"},
                               {"timestamp_ms", 0}},
                          TreeFixture::transcript("We prove the spectral theorem today.", 0),
                          TreeFixture::annotation("a1", "text", "doc_1", 2, "spectral means eigenvalues", 61000)});
  // A second course gives the course filter of query 2 something to leave out, and it is the only
  // place "hydrogen" occurs.
  TreeFixture::events(f.session("Physics", "2024-03-08_090000"),
                      {TreeFixture::transcript("spectral lines of hydrogen", 1200)});

  // One build call writes four progress events before its answer: "starting" at done 0, then one
  // per session labelled with its id in tree order, then "done", all with total 2.
  auto built = invoke(f.home(), {R"({"id":1,"cmd":"build_search_index","args":{}})"});
  // 5 is four progress lines plus the answer line.
  ASSERT_EQ(built.size(), 5u);
  EXPECT_EQ(built[0], R"({"event":"index-build-progress","payload":{"done":0,"label":"starting","total":2}})");
  EXPECT_EQ(built[1], R"({"event":"index-build-progress","payload":{"done":1,"label":"2024-03-07_140509","total":2}})");
  EXPECT_EQ(built[2], R"({"event":"index-build-progress","payload":{"done":2,"label":"2024-03-08_090000","total":2}})");
  EXPECT_EQ(built[3], R"({"event":"index-build-progress","payload":{"done":2,"label":"done","total":2}})");
  // The answer carries the same eight fields that search_index_status reports for id 9.
  EXPECT_EQ(
      mask(built[4]),
      R"({"id":1,"ok":{"built":true,"schema_version":2,"total_chunks":5,"transcript_chunks":2,"slide_chunks":2,"annotation_chunks":1,"sessions_indexed":2,"last_built_at":"T"}})");

  // Twelve commands in one run, answered in input order, so the delete at id 10 is in effect for
  // the search at 11 and the status at 12.
  auto out = invoke(
      f.home(),
      {
          R"({"id":2,"cmd":"search_hybrid","args":{"query":"spectral theorem","course":"Algebra","topK":2}})",
          R"({"id":3,"cmd":"search_hybrid","args":{"query":"spectral","course":null,"topK":null,"include":["note"]}})",
          R"({"id":4,"cmd":"search_hybrid","args":{"query":"hydrogen"}})",
          R"({"id":5,"cmd":"search_hybrid","args":{"query":"x","topK":-1}})",
          R"({"id":6,"cmd":"search_hybrid","args":{"query":"x","include":[1]}})",
          R"({"id":7,"cmd":"search_hybrid","args":{}})",
          R"({"id":8,"cmd":"search_hybrid","args":{"query":"  "}})",
          R"({"id":9,"cmd":"search_index_status","args":{}})",
          R"({"id":10,"cmd":"delete_search_index","args":{}})",
          R"({"id":11,"cmd":"search_hybrid","args":{"query":"spectral"}})",
          R"({"id":12,"cmd":"search_index_status","args":{}})",
          R"({"id":13,"cmd":"delete_search_index","args":{}})",
      });
  std::vector<std::string> masked;
  for (auto& l : out) masked.push_back(mask(l));
  // Id 2 keeps Algebra and stops at two hits, slide page 1 before the transcript line; id 3
  // accepts null course and topK, and include ["note"] keeps only the text annotation; ids 5 to 7
  // fail naming the bad argument; a blank query (8) gives an empty list, not an error; after the
  // delete, search fails (11), status is all zero with null time (12), and a second delete still
  // answers null (13).
  const std::vector<std::string> want = {
      R"({"id":2,"ok":[{"source":"slide","course":"Algebra","session_id":"2024-03-07_140509","doc_id":"doc_1","page":1,"timestamp_ms":null,"text":"Spectral theorem","score":S},{"source":"transcript","course":"Algebra","session_id":"2024-03-07_140509","doc_id":null,"page":null,"timestamp_ms":0,"text":"We prove the spectral theorem today.","score":S}]})",
      R"({"id":3,"ok":[{"source":"note","course":"Algebra","session_id":"2024-03-07_140509","doc_id":"doc_1","page":2,"timestamp_ms":61000,"text":"spectral means eigenvalues","score":S}]})",
      R"({"id":4,"ok":[{"source":"transcript","course":"Physics","session_id":"2024-03-08_090000","doc_id":null,"page":null,"timestamp_ms":1200,"text":"spectral lines of hydrogen","score":S}]})",
      R"({"err":"invalid args `topK` for command `search_hybrid`: invalid value: integer `-1`, expected u64","id":5})",
      R"({"err":"invalid args `include` for command `search_hybrid`: invalid type: integer `1`, expected a string","id":6})",
      R"({"err":"invalid args `query` for command `search_hybrid`: command search_hybrid missing required key query","id":7})",
      R"({"id":8,"ok":[]})",
      R"({"id":9,"ok":{"built":true,"schema_version":2,"total_chunks":5,"transcript_chunks":2,"slide_chunks":2,"annotation_chunks":1,"sessions_indexed":2,"last_built_at":"T"}})",
      R"({"id":10,"ok":null})",
      R"({"err":"index not built — open Models… and click Build search index","id":11})",
      R"({"id":12,"ok":{"built":false,"schema_version":0,"total_chunks":0,"transcript_chunks":0,"slide_chunks":0,"annotation_chunks":0,"sessions_indexed":0,"last_built_at":null}})",
      R"({"id":13,"ok":null})",
  };
  // Comparing whole vectors also proves that no progress events or other extra lines were written
  // for these commands.
  EXPECT_EQ(masked, want);
  // After both deletes the index path is absent.
  EXPECT_FALSE(fs::exists(f.index()));
}

// A session created with a slide deck, annotated and given its transcript through the commands,
// then found by search with the fields the front end needs to jump to it.
TEST(SearchCommands, SessionMadeThroughTheCommandsIsFound) {
  TreeFixture f;
  // A two-page deck for create_session: "Gram Schmidt process" on page 1, "Orthonormal bases
  // everywhere" on page 2.
  write_text(f.home() / "Week 3.pdf", make_pdf({{"Gram Schmidt process"}, {"Orthonormal bases everywhere"}}));
  InvokeRun made = run_invoke(f.home(), {invocation(1, "create_session",
                                                    {{"course", "Linear Algebra"},
                                                     {"documentPaths", {(f.home() / "Week 3.pdf").string()}},
                                                     {"name", "Week 3"}})});
  // The answer's session_id and first document id are needed below, since annotations address a
  // document and every hit is checked against both.
  ASSERT_TRUE(made.answers.at(1).contains("ok")) << made.out;
  const Json meta = made.answers.at(1)["ok"];
  const std::string session = meta["session_id"];
  const std::string doc = meta["documents"][0]["id"];
  // Annotations as the front end logs them, transcript lines as the transcriber writes them.
  std::vector<Json> calls = {invocation(1, "open_session", {{"course", "Linear Algebra"}, {"sessionId", session}})};
  // Ids start at 2 because open_session takes id 1 in the same run; after the loop id is one past
  // the last append.
  long id = 2;
  // Note ann-1 on page 2, then an update replacing its content; highlight ann-2 on page 1, then
  // its delete; transcript lines at 0 and 91500 ms. The index should hold the updated note and no
  // highlight.
  for (const Json& e : {TreeFixture::annotation("ann-1", "text", doc, 2, "orthonormal means unit length", 95000),
                        Json{{"annotation_id", "ann-1"},
                             {"geometry", {{"content", "orthonormal: unit and orthogonal"}}},
                             {"t", "slide_annotation_update"}},
                        TreeFixture::annotation("ann-2", "highlight", doc, 1, "Gram Schmidt", 30000),
                        Json{{"annotation_id", "ann-2"}, {"t", "slide_annotation_delete"}},
                        TreeFixture::transcript("Let us run the Gram Schmidt process on three vectors.", 0),
                        TreeFixture::transcript("Now every basis vector is orthonormal.", 91500)}) {
    // Each append runs after open_session within this same driver run.
    calls.push_back(invocation(id++, "append_event", {{"event", e}}));
  }
  InvokeRun logged = run_invoke(f.home(), calls);
  // Checks every answer from open_session (id 1) through the last append.
  for (long k = 1; k < id; ++k) ASSERT_TRUE(logged.answers.at(k).contains("ok")) << logged.out;

  InvokeRun built = run_invoke(f.home(), {invocation(1, "build_search_index")});
  ASSERT_TRUE(built.answers.at(1).contains("ok")) << built.out;
  // 5 chunks: two transcript lines, two slide pages and the one remaining note; the deleted
  // highlight adds none.
  EXPECT_EQ(built.answers.at(1)["ok"]["total_chunks"], 5);

  // The second query names "highlight" in include, so the deleted ann-2, whose text is "Gram
  // Schmidt", would show up if it were still indexed.
  InvokeRun found = run_invoke(
      f.home(),
      {invocation(1, "search_hybrid", {{"query", "orthonormal"}, {"course", "Linear Algebra"}}),
       invocation(2, "search_hybrid", {{"query", "gram schmidt"}, {"include", {"transcript", "highlight"}}})});
  // Keyed by source, so a later hit of the same source overwrites an earlier one; the size check
  // counts distinct sources.
  std::map<std::string, Json> by_source;
  for (const auto& hit : found.answers.at(1)["ok"]) {
    EXPECT_EQ(hit["course"], "Linear Algebra");
    EXPECT_EQ(hit["session_id"], session);
    by_source[hit["source"]] = hit;
  }
  // "orthonormal" occurs on slide page 2, in the updated note and in the 91500 ms transcript line,
  // hence 3.
  ASSERT_EQ(by_source.size(), 3u) << found.out;
  EXPECT_EQ(by_source["slide"]["doc_id"], doc);
  EXPECT_EQ(by_source["slide"]["page"], 2);
  EXPECT_TRUE(by_source["slide"]["timestamp_ms"].is_null());
  // The note carries its updated content, not the text it was created with, and keeps its page and
  // time.
  EXPECT_EQ(by_source["note"]["text"], "orthonormal: unit and orthogonal");
  EXPECT_EQ(by_source["note"]["page"], 2);
  EXPECT_EQ(by_source["note"]["timestamp_ms"], 95000);
  EXPECT_EQ(by_source["transcript"]["timestamp_ms"], 91500);
  EXPECT_TRUE(by_source["transcript"]["doc_id"].is_null());
  const Json& second = found.answers.at(2)["ok"];
  ASSERT_EQ(second.size(), 1u) << found.out;  // the deleted highlight is gone
  EXPECT_EQ(second[0]["source"], "transcript");
  // The only hit is the first transcript line, at 0 ms.
  EXPECT_EQ(second[0]["timestamp_ms"], 0);
}

}  // namespace
}  // namespace tessaverdin::testing
