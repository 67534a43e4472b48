// One lecture as the front end produces it, through the commands of one running driver: a
// session created with its slide deck, audio imported, transcribed through the (loopback) proxy
// with the token hand-off, slides annotated; then the index is built and searched.
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "support/http_server.hpp"
#include "support/invoke_session.hpp"
#include "support/pdf_fixture.hpp"
#include "support/temp_dir.hpp"
#include "transcription/fixtures.hpp"
#include "tree_fixture.hpp"

namespace tessaverdin::testing {
namespace {

TEST(Lecture, RecordedTranscribedAndAnnotatedSessionIsFoundWithItsFields) {
  TempDir home;
  write_text(home / "Week 5.pdf", make_pdf({{"Fourier series"}, {"Parseval identity"}}));
  // Mono 16 kHz audio for import_audio; its sound is never checked, since the proxy below answers
  // with fixed text.
  write_text(home / "lecture.wav", wav16(1, 16000, tone(6, 16000)));
  // Ignores the request and returns two utterances, 0–2 s with surrounding spaces and 2.5–5.5 s;
  // the test expects them trimmed and stored at 0 and 2500 ms.
  HttpServer proxy([](const HttpRequest&) {
    return http_reply(200, R"({"results":{"utterances":[)"
                           R"({"start":0.0,"end":2.0,"transcript":" Today: the Fourier series. "},)"
                           R"({"start":2.5,"end":5.5,"transcript":"Parseval relates energy in both domains"}]}})");
  });
  // One driver process serves every call below, so later calls such as import_audio act on the
  // session that create_session made.
  InvokeSession driver({"HOME=" + home.path().string()}, home / "stderr.txt");

  Json meta =
      driver.call("create_session", {{"course", "Signals"}, {"documentPaths", {(home / "Week 5.pdf").string()}}});
  ASSERT_TRUE(meta.contains("ok")) << to_compact(meta);
  const std::string session = meta["ok"]["session_id"];
  const std::string doc = meta["ok"]["documents"][0]["id"];
  Json imported = driver.call("import_audio", {{"sourcePath", (home / "lecture.wav").string()}});
  ASSERT_TRUE(imported.contains("ok")) << to_compact(imported);

  // The call only starts the work; completion is observed through progress events and
  // transcription_state.
  ASSERT_TRUE(
      driver.call("start_transcription", {{"backend", "deepgram"}, {"clerkToken", "t"}, {"proxyUrl", proxy.base_url()}})
          .contains("ok"));
  // Blocks until a progress event reports done true.
  driver.wait_event(
      InvokeSession::named("whisper-transcribe-progress", [](const Json& p) { return p["done"] == true; }));
  // Then polls every 10 ms, up to 1000 times, until transcription_state answers null, so the
  // transcript lines exist before the index is built.
  for (int i = 0; i < 1000 && !driver.call("transcription_state")["ok"].is_null(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (const Json& e : {TreeFixture::annotation("n1", "text", doc, 2, "energy is conserved", 4000),
                        TreeFixture::annotation("h1", "highlight", doc, 1, "Fourier", 1000)}) {
    ASSERT_TRUE(driver.call("append_event", {{"event", e}}).contains("ok"));
  }

  Json built = driver.call("build_search_index");
  ASSERT_TRUE(built.contains("ok")) << to_compact(built);
  // Two utterances, two deck pages, two annotations.
  EXPECT_EQ(built["ok"]["transcript_chunks"], 2);
  EXPECT_EQ(built["ok"]["slide_chunks"], 2);
  EXPECT_EQ(built["ok"]["annotation_chunks"], 2);
  // Only one session exists, so the final event has done and total 1.
  EXPECT_EQ(driver.payloads("index-build-progress").back(), (Json{{"done", 1}, {"label", "done"}, {"total", 1}}));

  // "fourier" occurs in the first utterance, on slide page 1 and in the highlight, giving three
  // distinct sources.
  Json hits = driver.call("search_hybrid", {{"query", "fourier"}, {"course", "Signals"}})["ok"];
  std::map<std::string, Json> by_source;
  for (const auto& h : hits) by_source[h["source"]] = h;
  ASSERT_EQ(by_source.size(), 3u) << to_compact(hits);
  EXPECT_EQ(by_source["transcript"]["text"], "Today: the Fourier series.");
  EXPECT_EQ(by_source["transcript"]["timestamp_ms"], 0);
  EXPECT_EQ(by_source["transcript"]["session_id"], session);
  EXPECT_EQ(by_source["slide"]["doc_id"], doc);
  EXPECT_EQ(by_source["slide"]["page"], 1);
  EXPECT_EQ(by_source["highlight"]["page"], 1);
  EXPECT_EQ(by_source["highlight"]["timestamp_ms"], 1000);

  Json energy = driver.call("search_hybrid", {{"query", "energy"}, {"include", {"transcript", "note"}}})["ok"];
  ASSERT_EQ(energy.size(), 2u) << to_compact(energy);
  for (const auto& h : energy) {
    if (h["source"] == "transcript") {
      // The 2.5 s start becomes 2500 ms.
      EXPECT_EQ(h["timestamp_ms"], 2500);
    } else {
      EXPECT_EQ(h["source"], "note");
      EXPECT_EQ(h["page"], 2);
    }
  }
  // finish ends the driver and returns its exit code.
  EXPECT_EQ(driver.finish(), 0);
}

}  // namespace
}  // namespace tessaverdin::testing
