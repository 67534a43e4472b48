// The one-at-a-time job: start's checks and their order, the slot through start, stop, a
// worker's end and failure reports, and stop waiting for the worker.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <thread>

#include "support/recording_sink.hpp"
#include "support/temp_dir.hpp"
#include "transcription/fixtures.hpp"
#include "transcription/job.hpp"

namespace tessaverdin::transcription {
namespace {

using testing::RecordingSink;
using testing::TempDir;

// Runs start_transcription directly, with hooks swapped in for both workers, so only the job slot
// and start's checks are exercised. Each worker waits until released or cancelled and then marks
// worker_done.
struct Job : ::testing::Test {
  TempDir home;
  testing::ScopedHome scoped{home.path()};
  std::filesystem::path models = home.path() / "Tessaverdin" / ".models";
  store::CurrentSession state;
  TokenWaiters waiters;
  RecordingSink sink;
  // local_model_present is left as the default, so the model-file tests below search the real
  // models folder.
  JobHooks hooks = default_job_hooks();
  std::promise<void> release;
  // Shared so that every worker started within one test can wait on the same single release.
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> worker_done{false};

  void SetUp() override {
    ::unsetenv("TESSAVERDIN_WHISPER_MODEL");
    store::set_current_session(state, home.path() / "Tessaverdin" / "c" / "s");
    // Workers that run until released or stopped.
    auto wait = [this](const WorkerContext& c) {
      // Checks the cancel flag every 5 ms, which lets stop end the worker quickly. The loop body
      // is empty on purpose.
      while (!c.cancel.load() && released.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
      }
      worker_done = true;
    };
    hooks.local = wait;
    hooks.cloud = wait;
    hooks.import_running = [] { return false; };
  }
  // The job slot lives outside the fixture, so each test has to leave it empty or the next start
  // would be refused.
  void TearDown() override {
    stop_transcription();
    ASSERT_EQ(transcription_state(), std::nullopt);
  }
  // Returns the Error text, or "ok" when start returned normally.
  std::string start(StartRequest r) {
    try {
      start_transcription(sink, state, waiters, r, hooks);
    } catch (const Error& e) {
      return e.text();
    }
    return "ok";
  }
  static StartRequest cloud(Backend b = Backend::deepgram) { return {b, "tok", "https://p.example"}; }
  // The promise can be fulfilled only once, so this may be called at most once per test. It then
  // polls up to 400 × 5 ms.
  void finish_and_wait_idle() {
    release.set_value();
    for (int i = 0; i < 400 && transcription_state(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
};

// The session check comes before the already-running check. While a deepgram job runs, a start
// with an empty CurrentSession still gets "no active session", and the running job stays.
TEST_F(Job, NoSessionIsRefusedFirstEvenWhileAJobRuns) {
  ASSERT_EQ(start(cloud()), "ok");
  store::CurrentSession fresh;
  try {
    start_transcription(sink, fresh, waiters, cloud(), hooks);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "no active session");
  }
  EXPECT_EQ(transcription_state(), Backend::deepgram);
}

TEST_F(Job, ASecondStartIsRefusedAndTheFirstJobStays) {
  ASSERT_EQ(start(cloud(Backend::openai)), "ok");
  EXPECT_EQ(transcription_state(), Backend::openai);
  // No model file exists, yet the reply is the running text, so the running check comes before the
  // model check.
  EXPECT_EQ(start({Backend::whisper}), "transcription already running; stop it first");
  EXPECT_EQ(start(cloud()), "transcription already running; stop it first");
  EXPECT_EQ(transcription_state(), Backend::openai);
  EXPECT_TRUE(transcription_running());
}

TEST_F(Job, StopWaitsForTheWorkerAndEmptiesTheSlotAtOnce) {
  stop_transcription();  // nothing running: fine
  ASSERT_EQ(start(cloud()), "ok");
  stop_transcription();
  // worker_done is already true when stop returns, which shows stop joins the worker before
  // clearing the slot.
  EXPECT_TRUE(worker_done.load());
  EXPECT_EQ(transcription_state(), std::nullopt);
  EXPECT_FALSE(transcription_running());
  EXPECT_EQ(start(cloud()), "ok");  // a new job may start right after
}

TEST_F(Job, AWorkerThatEndsEmptiesTheSlotWithoutAnyEvent) {
  ASSERT_EQ(start(cloud()), "ok");
  finish_and_wait_idle();
  EXPECT_EQ(transcription_state(), std::nullopt);
  // A worker that returns normally sends nothing: the only events this job emits are failures.
  EXPECT_TRUE(sink.events().empty());
}

TEST_F(Job, AFailureIsReportedOnceAsItsOutermostText) {
  // A nested Error: only "loading whisper model" may appear in the event and on stderr, never "bad
  // magic".
  hooks.local = [](const WorkerContext&) { throw Error("loading whisper model", Error("bad magic")); };
  hooks.cloud = [](const WorkerContext&) { throw Error("proxy HTTP 500: down"); };
  hooks.local_model_present = [] { return true; };
  for (auto [req, line, text] :
       {std::tuple{StartRequest{Backend::whisper}, "[whisper] backend error: loading whisper model",
                   "loading whisper model"},
        std::tuple{cloud(), "[api] backend error: proxy HTTP 500: down", "proxy HTTP 500: down"}}) {
    RecordingSink local_sink;
    testing::StderrCapture err;
    start_transcription(local_sink, state, waiters, req, hooks);
    // Waits for the first event, then for the slot to empty, before counting. This makes sure no
    // second event arrives late.
    ASSERT_TRUE(local_sink.wait_for([](const auto& ev) { return !ev.empty(); }, std::chrono::seconds(5)));
    for (int i = 0; i < 400 && transcription_state(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(transcription_state(), std::nullopt);
    auto ev = local_sink.events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].name, "whisper-transcribe-error");
    EXPECT_EQ(to_compact(ev[0].payload), to_compact(Json{{"message", text}}));
    auto lines = err.lines();
    // The stderr prefix depends on the backend: "[whisper]" for local and "[api]" for either cloud
    // backend.
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end());
  }
}

TEST_F(Job, CloudNeedsANonBlankTokenAndUrl) {
  const std::string text = "cloud transcription needs a sign-in token and a proxy URL";
  EXPECT_EQ(start({Backend::deepgram, std::nullopt, "https://p"}), text);
  EXPECT_EQ(start({Backend::deepgram, "tok", std::nullopt}), text);
  // Tabs, spaces and the ideographic space U+3000 (next line) all count as blank.
  EXPECT_EQ(start({Backend::openai, " \t", "https://p"}), text);
  EXPECT_EQ(start({Backend::openai, "tok", "\u3000"}), text);
  EXPECT_EQ(transcription_state(), std::nullopt);
  std::string token, url;
  hooks.cloud = [&](const WorkerContext& c) {
    token = c.clerk_token;
    url = c.proxy_url;
  };
  EXPECT_EQ(start({Backend::deepgram, " tok ", " https://p/ "}), "ok");
  for (int i = 0; i < 400 && transcription_state(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Trimming is used only for the blank check; the worker receives both values exactly as given.
  EXPECT_EQ(token, " tok ");  // handed over untrimmed
  EXPECT_EQ(url, " https://p/ ");
}

TEST_F(Job, ALocalStartNeedsAModelFileButDoesNotCreateTheFolder) {
  EXPECT_EQ(start({Backend::whisper}), kNoModelText);
  // A failed lookup must not create the models folder as a side effect.
  EXPECT_FALSE(std::filesystem::exists(models));
  std::filesystem::create_directories(models);
  testing::write_text(models / "ggml-base.en.bin.part", "x");
  testing::write_text(models / "notes.txt", "x");
  // A .part file and notes.txt do not count; ggml-small.en.bin does.
  EXPECT_EQ(start({Backend::whisper}), kNoModelText);
  testing::write_text(models / "ggml-small.en.bin", "x");
  EXPECT_EQ(start({Backend::whisper}), "ok");
  EXPECT_EQ(transcription_state(), Backend::whisper);
}

TEST_F(Job, AnEnvModelOutsideTheFolderIsEnough) {
  TempDir outside;
  testing::write_text(outside / "m.bin", "x");
  ::setenv("TESSAVERDIN_WHISPER_MODEL", (outside / "m.bin").c_str(), 1);
  // A model named by the variable is accepted even though the models folder does not exist.
  EXPECT_EQ(start({Backend::whisper}), "ok");
  ::unsetenv("TESSAVERDIN_WHISPER_MODEL");
}

TEST_F(Job, AStartDuringAnAudioImportIsRefused) {
  hooks.import_running = [] { return true; };
  // The slot stays empty after this refusal.
  EXPECT_EQ(start(cloud()), "An audio import is running — wait for it to finish first.");
  EXPECT_EQ(transcription_state(), std::nullopt);
}

}  // namespace
}  // namespace tessaverdin::transcription
