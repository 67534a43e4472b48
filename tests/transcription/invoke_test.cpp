// End to end through the headless driver, as the front end drives it: a session's audio
// transcribed locally with a generated model and through the loopback proxy with the token
// hand-off, transcript lines in events.jsonl, progress and error events, stop, and the model and
// transcription command rows.
#include <gtest/gtest.h>

#include "support/ggml_model_gen.hpp"
#include "support/http_server.hpp"
#include "support/invoke_session.hpp"
#include "support/temp_dir.hpp"
#include "transcription/fixtures.hpp"

namespace tessaverdin::transcription {
namespace {

using testing::InvokeSession;

// Each test gets a fresh temporary home, a driver started with HOME pointed at it, and a session
// created through the driver's own commands. The tests then reach the code only through call,
// wait_event, payloads, finish and stderr_text.
struct Invoke : ::testing::Test {
  testing::TempDir home;
  // Members initialise in declaration order, so home must stay above models, home_env and driver,
  // which are all built from its path.
  std::filesystem::path models = home.path() / "Tessaverdin" / ".models";
  std::string home_env = "HOME=" + home.path().string();
  // The driver's environment holds only these two entries as far as this fixture is concerned. Its
  // standard error goes to stderr.txt in the temporary home, which is where stderr_text reads it
  // from.
  InvokeSession driver{{home_env, "GGML_NO_BACKTRACE=1"}, home.path() / "stderr.txt"};
  std::filesystem::path session;

  void SetUp() override {
    ::unsetenv("TESSAVERDIN_WHISPER_MODEL");
    ::unsetenv("TESSAVERDIN_WHISPER_ACCEL");
    // create_session has to answer with "ok". current_session then yields the new session folder,
    // and the tests write audio.wav into it directly.
    Json meta = driver.call("create_session", {{"course", "Physics"}, {"documentPaths", Json::array()}});
    ASSERT_TRUE(meta.contains("ok")) << to_compact(meta);
    Json cur = driver.call("current_session");
    session = cur["ok"].get<std::string>();
    ASSERT_TRUE(std::filesystem::is_directory(session));
  }
  // Reads the whole event log through read_events. It keeps only the objects whose "t" is
  // "transcript" and skips everything else, including entries that are not objects.
  std::vector<Json> transcript_lines() {
    Json ev = driver.call("read_events");
    std::vector<Json> out;
    for (const auto& e : ev["ok"]) {
      if (e.is_object() && e.value("t", "") == "transcript") out.push_back(e);
    }
    return out;
  }
  // Polls up to 1000 times, 10 ms apart (about 10 s), and returns once transcription_state is
  // null. FAIL only leaves this helper, so the calling test goes on after a timeout.
  void wait_idle() {
    for (int i = 0; i < 1000; ++i) {
      if (driver.call("transcription_state")["ok"].is_null()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    FAIL() << "the job did not end";
  }
  // Predicate for wait_event that matches the final progress payload, the one whose done flag is
  // true.
  static bool done(const Json& p) { return p["done"] == true; }
};

TEST_F(Invoke, ASessionIsTranscribedLocallyWithAGeneratedModel) {
  testing::GgmlModelSpec shape;
  shape.favoured_token = 1000;
  testing::write_ggml_model(models / "ggml-base.en.bin", shape);
  // 20 s of mono tone at 16 kHz fits in one 30 s chunk. That is why exactly three progress events
  // follow: 0, then 20000 after the chunk, then the same with done set.
  testing::write_text(session / "audio.wav", testing::wav16(1, 16000, testing::tone(20, 16000)));
  EXPECT_EQ(to_compact(driver.call("start_transcription", {{"backend", "whisper"}})["ok"]), "null");
  driver.wait_event(InvokeSession::named("whisper-transcribe-progress", done));
  wait_idle();
  auto progress = driver.payloads("whisper-transcribe-progress");
  ASSERT_EQ(progress.size(), 3u);
  EXPECT_EQ(to_compact(progress[0]), R"({"current_ms":0,"done":false,"total_ms":20000})");
  EXPECT_EQ(to_compact(progress[1]), R"({"current_ms":20000,"done":false,"total_ms":20000})");
  EXPECT_EQ(to_compact(progress[2]), R"({"current_ms":20000,"done":true,"total_ms":20000})");
  auto lines = transcript_lines();
  ASSERT_FALSE(lines.empty());
  for (const auto& l : lines) {
    EXPECT_EQ(l["source"], "whisper");
    EXPECT_FALSE(l["text"].get<std::string>().empty());
  }
  EXPECT_TRUE(driver.payloads("whisper-transcribe-error").empty());
  EXPECT_EQ(driver.finish(), 0);
  const std::string err = driver.stderr_text();
  // accel=Cpu because SetUp cleared TESSAVERDIN_WHISPER_ACCEL.
  EXPECT_NE(err.find("[whisper] model=" + (models / "ggml-base.en.bin").string() + " accel=Cpu\n"), std::string::npos);
  // The count is whole chunks rather than audio length: one 30 s chunk gives 30000 ms even though
  // the audio lasts 20000 ms.
  EXPECT_NE(err.find("[whisper] done — transcribed 30000 ms, "), std::string::npos) << err;
}

TEST_F(Invoke, ASessionIsTranscribedThroughTheProxyWithTheTokenHandOff) {
  testing::write_text(session / "audio.wav", testing::wav16(2, 48000, testing::tone(4, 48000, 2)));
  testing::HttpServer proxy([](const testing::HttpRequest& r) {
    // The proxy turns away every token except "fresh". A single successful request therefore shows
    // that the job used the token returned through clerk_token_response and never the "stale" one
    // passed at start.
    if (r.header("Authorization") != "Bearer fresh") return testing::http_reply(401, "who are you");
    return testing::http_reply(200,
                               R"({"results":{"utterances":[{"start":0.5,"end":1.5,"transcript":" good morning "}]}})");
  });
  Json ok = driver.call("start_transcription",
                        {{"backend", "deepgram"}, {"clerkToken", "stale"}, {"proxyUrl", proxy.base_url() + "/"}});
  EXPECT_EQ(to_compact(ok["ok"]), "null");
  EXPECT_EQ(driver.call("transcription_state")["ok"], "deepgram");
  Json req = driver.wait_event(InvokeSession::named("clerk_token_request"));
  // The request event's payload is an unsigned nonce, and it must be sent back unchanged alongside
  // the token.
  ASSERT_TRUE(req["payload"].is_number_unsigned());
  EXPECT_EQ(to_compact(driver.call("clerk_token_response", {{"nonce", req["payload"]}, {"token", "fresh"}})["ok"]),
            "null");
  driver.wait_event(InvokeSession::named("whisper-transcribe-progress", done));
  wait_idle();
  auto lines = transcript_lines();
  ASSERT_EQ(lines.size(), 1u);
  // Start 0.5 s and end 1.5 s become 500 and 1500 ms, and the padded transcript is trimmed to
  // "good morning".
  EXPECT_EQ(to_compact(lines[0]),
            R"({"end_ms":1500,"source":"deepgram_proxy","t":"transcript","text":"good morning","timestamp_ms":500})");
  ASSERT_EQ(proxy.request_count(), 1u);
  // Stereo 48 kHz audio lasting 4 s reports 4000 ms both as progress and as total.
  EXPECT_EQ(to_compact(driver.payloads("whisper-transcribe-progress").front()),
            R"({"current_ms":4000,"done":false,"total_ms":4000})");
  EXPECT_EQ(driver.finish(), 0);
  // The token handed over must never be written to standard error.
  EXPECT_EQ(driver.stderr_text().find("fresh"), std::string::npos);
}

TEST_F(Invoke, AFailedJobSendsTheErrorEventAndItsStandardErrorLine) {
  // The model file exists, so the job starts, but loading it fails inside the worker.
  testing::write_text(models / "ggml-base.en.bin", "definitely not a model");
  testing::write_text(session / "audio.wav", testing::wav16(1, 16000, testing::tone(2, 16000)));
  driver.call("start_transcription", {{"backend", "whisper"}});
  Json e = driver.wait_event(InvokeSession::named("whisper-transcribe-error"));
  // Only the outermost error text reaches the event.
  EXPECT_EQ(to_compact(e["payload"]), R"({"message":"loading whisper model"})");
  wait_idle();
  // The failure comes before the chunk loop, so not even the initial progress event is sent.
  EXPECT_TRUE(driver.payloads("whisper-transcribe-progress").empty());
  EXPECT_EQ(driver.finish(), 0);
  EXPECT_NE(driver.stderr_text().find("[whisper] backend error: loading whisper model\n"), std::string::npos);
}

TEST_F(Invoke, StopEndsAJobWaitingForItsTokenPromptly) {
  testing::write_text(session / "audio.wav", testing::wav16(1, 16000, testing::tone(2, 16000)));
  testing::HttpServer proxy([](const testing::HttpRequest&) { return testing::http_reply(200, "{}"); });
  driver.call("start_transcription", {{"backend", "deepgram"}, {"clerkToken", "t"}, {"proxyUrl", proxy.base_url()}});
  driver.wait_event(InvokeSession::named("clerk_token_request"));
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(to_compact(driver.call("stop_transcription")["ok"]), "null");
  // The worker is blocked waiting for its token, yet stop has to return in under 3 s.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
  EXPECT_TRUE(driver.call("transcription_state")["ok"].is_null());
  // A stopped job still ends with a done event whose current equals its total (2000 ms of audio).
  EXPECT_EQ(to_compact(driver.payloads("whisper-transcribe-progress").back()),
            R"({"current_ms":2000,"done":true,"total_ms":2000})");
  // The stop comes before the token arrives, so the proxy is never called.
  EXPECT_EQ(proxy.request_count(), 0u);
  EXPECT_TRUE(driver.payloads("whisper-transcribe-error").empty());
}

TEST_F(Invoke, CommandRowsDecodeAndRefuseAsTheTableSays) {
  // Backend names are case-sensitive, and the refusal lists all three accepted names.
  EXPECT_EQ(driver.call("start_transcription", {{"backend", "Whisper"}})["err"],
            "invalid args `backend` for command `start_transcription`: unknown variant `Whisper`, expected one of "
            "`whisper`, `openai`, `deepgram`");
  EXPECT_EQ(driver.call("start_transcription", {{"backend", "whisper"}})["err"],
            "No Whisper model found. Open Models… and download one (ggml-base.en.bin recommended).");
  // A negative nonce fails argument decoding. An unknown but valid nonce (next line) is accepted
  // quietly.
  EXPECT_EQ(driver.call("clerk_token_response", {{"nonce", -1}, {"token", "x"}})["err"],
            "invalid args `nonce` for command `clerk_token_response`: invalid value: integer `-1`, expected u64");
  EXPECT_EQ(to_compact(driver.call("clerk_token_response", {{"nonce", 12345}, {"token", "x"}})["ok"]), "null");
  EXPECT_EQ(to_compact(driver.call("stop_transcription")["ok"]), "null");
  EXPECT_TRUE(driver.call("transcription_state")["ok"].is_null());
  EXPECT_EQ(driver.call("whisper_available")["ok"], true);
  EXPECT_EQ(driver.call("any_whisper_model_present")["ok"], false);
  // Any file with the model's name counts as present, whatever it contains.
  testing::write_text(models / "ggml-tiny.en.bin", "x");
  EXPECT_EQ(driver.call("any_whisper_model_present")["ok"], true);
  // Downloading a model already on disk returns its path without sending any download progress.
  EXPECT_EQ(driver.call("download_whisper_model", {{"modelName", "ggml-tiny.en.bin"}})["ok"],
            (models / "ggml-tiny.en.bin").string());
  EXPECT_EQ(driver.call("list_whisper_models")["ok"][0]["downloaded"], true);
  EXPECT_EQ(to_compact(driver.call("delete_whisper_model", {{"modelName", "ggml-tiny.en.bin"}})["ok"]), "null");
  EXPECT_EQ(driver.call("delete_whisper_model", {{"modelName", "tiny"}})["err"], "unknown model");
  EXPECT_TRUE(driver.payloads("whisper-download-progress").empty());
  // A token made only of blanks counts as missing.
  EXPECT_EQ(driver.call("start_transcription",
                        {{"backend", "openai"}, {"clerkToken", " "}, {"proxyUrl", "https://p"}})["err"],
            "cloud transcription needs a sign-in token and a proxy URL");
}

// Without a created session, start is refused before the backend's needs are checked.
TEST(InvokeNoSession, StartWithoutASessionSaysSo) {
  testing::TempDir home;
  InvokeSession d({"HOME=" + home.path().string()}, home.path() / "stderr.txt");
  EXPECT_EQ(d.call("start_transcription", {{"backend", "deepgram"}})["err"], "no active session");
}

}  // namespace
}  // namespace tessaverdin::transcription
