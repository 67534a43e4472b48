// The job's state machine under ThreadSanitizer: starts, stops, state reads, token answers and
// workers that end on their own, all at once from several threads.
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "common/event_sink.hpp"
#include "transcription/job.hpp"

namespace tessaverdin::transcription {
namespace {

class CountingSink final : public EventSink {
 public:
  void emit(std::string_view, const Json&) noexcept override { count_.fetch_add(1); }
  std::atomic<int> count_{0};
};

TEST(JobRaces, StartStopStateAndWorkerEndsNeverRace) {
  store::CurrentSession state;
  store::set_current_session(state, "/nonexistent/session");
  TokenWaiters waiters;
  CountingSink sink;
  std::atomic<int> ran{0};
  JobHooks hooks;
  auto work = [&](const WorkerContext& c) {
    ran.fetch_add(1);
    std::mt19937 rng(static_cast<unsigned>(ran.load()));
    // Some workers end on their own at once, some run until stopped, some fail.
    switch (rng() % 3) {
      case 0: return;
      case 1:
        while (!c.cancel.load()) std::this_thread::yield();
        return;
      default: throw Error("failed");
    }
  };
  hooks.local = work;
  hooks.cloud = work;
  hooks.import_running = [] { return false; };
  hooks.local_model_present = [] { return true; };

  std::atomic<bool> stop_all{false};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {  // the command thread: start and stop in turn
    for (int i = 0; i < 300; ++i) {
      try {
        start_transcription(sink, state, waiters, {i % 2 ? Backend::whisper : Backend::deepgram, "t", "https://p"},
                            hooks);
      } catch (const Error&) {
      }
      if (i % 3 == 0) stop_transcription();
    }
    stop_transcription();
    stop_all = true;
  });
  for (int r = 0; r < 2; ++r) {
    threads.emplace_back([&] {  // answered on arrival
      while (!stop_all.load()) {
        (void)transcription_state();
        (void)transcription_running();
      }
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < 1000 && transcription_state(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(transcription_state(), std::nullopt);
  EXPECT_GT(ran.load(), 0);
}

}  // namespace
}  // namespace tessaverdin::transcription
