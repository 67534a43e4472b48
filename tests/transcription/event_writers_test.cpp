// Every writer of a session's event log, at once on one session: the recorder, the audio import,
// the front end's appends and a transcription worker. All of them must queue behind the store's
// one lock, and every line must reach the file whole.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <thread>

#include <fmt/format.h>

#include "audio/import.hpp"
#include "audio/recorder.hpp"
#include "platform/audio/fake_input.hpp"
#include "store/events.hpp"
#include "support/http_server.hpp"
#include "support/recording_sink.hpp"
#include "support/session_and_recorder.hpp"
#include "support/temp_dir.hpp"
#include "transcription/cloud.hpp"
#include "transcription/fixtures.hpp"
#include "transcription/job.hpp"

namespace tessaverdin::transcription {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HttpRequest;
using testing::HttpServer;
using testing::RecordingSink;
using testing::TempDir;

constexpr int kUtterances = 40;
constexpr int kPauses = 10;
constexpr int kImports = 3;
constexpr int kMarkers = 40;

std::string proxy_reply() {
  std::string items;
  for (int i = 0; i < kUtterances; ++i) {
    if (i > 0) items += ",";
    items += fmt::format(R"({{"start":{},"end":{},"transcript":"segment {}"}})", i * 0.02, i * 0.02 + 0.01, i);
  }
  return R"({"results":{"utterances":[)" + items + "]}}";
}

TEST(EventWriters, RecorderImportFrontEndAndTranscriptionQueueOnOneLockAndLoseNoLine) {
  TempDir home;
  testing::ScopedHome scoped(home.path());
  const fs::path session = home.path() / "Tessaverdin" / "C" / "s";
  fs::create_directories(session);
  testing::write_text(session / "audio.wav", testing::wav16(1, 16000, testing::tone(1.0, 16000)));
  const fs::path lecture = home.path() / "lecture.wav";
  testing::write_text(lecture, testing::wav16(1, 16000, testing::tone(0.5, 16000)));

  // Each writer has its own view of the application, as the command thread, the import's pool
  // and the worker have; all of them name the same session.
  testing::SessionAndRecorder recording, importing, transcribing;
  for (auto* s : {&recording, &importing, &transcribing}) store::set_current_session(s->session, session);
  platform::set_audio_input(std::make_shared<platform::FakeAudioInput>(platform::FakeScript{}));

  std::promise<void> proxy_asked;
  std::atomic<bool> asked_once{false};
  HttpServer proxy([&](const HttpRequest&) {
    if (!asked_once.exchange(true)) proxy_asked.set_value();
    return testing::http_reply(200, proxy_reply());
  });
  RecordingSink sink;
  TokenWaiters waiters;
  sink.on_emit = [&](const std::string& name, const Json& p) {
    if (name == "clerk_token_request") clerk_token_response(waiters, p.get<std::uint64_t>(), "tok");
  };

  std::unique_lock<std::mutex> held(store::events_append_lock());

  start_transcription(sink, transcribing.session, waiters, {Backend::deepgram, "tok", proxy.base_url()});
  // Once the proxy is asked the worker has read the audio; all it has left to do is append.
  ASSERT_EQ(proxy_asked.get_future().wait_for(30s), std::future_status::ready);

  std::thread recorder([&] {
    try {
      audio::start_recording(recording.session, recording.recorder, true);
      for (int i = 0; i < kPauses; ++i) {
        audio::pause_recording(recording.session, recording.recorder);
        audio::resume_recording(recording.session, recording.recorder);
      }
      audio::stop_recording(recording.session, recording.recorder);
    } catch (const Error& e) {
      ADD_FAILURE() << "recorder: " << e.text();
    }
  });
  // An import may not start before the recording does.
  for (int i = 0; i < 3000 && !audio::recording_state(recording.recorder).is_recording; ++i)
    std::this_thread::sleep_for(1ms);
  std::thread importer([&] {
    for (int i = 0; i < kImports; ++i) {
      try {
        audio::import_audio(importing.session, importing.recorder, lecture.string(), nullptr);
      } catch (const Error& e) {
        ADD_FAILURE() << "import: " << e.text();
      }
    }
  });
  std::thread front_end([&] {
    for (int i = 0; i < kMarkers; ++i) store::append_event_line(session, Json{{"t", "marker"}, {"i", i}});
  });

  // Time enough for the import to decode and for the recorder to start; nobody may have written.
  std::this_thread::sleep_for(300ms);
  const fs::path log = session / "events.jsonl";
  EXPECT_TRUE(!fs::exists(log) || fs::is_empty(log)) << "a writer got past the store's lock";
  held.unlock();

  recorder.join();
  importer.join();
  front_end.join();
  for (int i = 0; i < 3000 && transcription_state(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(transcription_state(), std::nullopt);
  stop_transcription();
  platform::set_audio_input(nullptr);

  std::map<std::string, int> kinds;
  int next_marker = 0;
  int lines = 0;
  const std::string all = testing::read_text(session / "events.jsonl");
  for (std::size_t pos = 0; pos < all.size(); ++lines) {
    std::size_t nl = all.find('\n', pos);
    ASSERT_NE(nl, std::string::npos) << "the log does not end with a line feed";
    auto line = try_parse_json(std::string_view(all).substr(pos, nl - pos));
    ASSERT_TRUE(line && line->is_object()) << "torn line: " << all.substr(pos, nl - pos);
    std::string kind = (*line)["t"].get<std::string>();
    ++kinds[kind];
    if (kind == "marker") {
      EXPECT_EQ((*line)["i"].get<int>(), next_marker++);
    }
    pos = nl + 1;
  }
  EXPECT_EQ(kinds, (std::map<std::string, int>{{"audio_import", kImports},
                                               {"marker", kMarkers},
                                               {"recording_pause", kPauses},
                                               {"recording_resume", kPauses},
                                               {"recording_start", 1},
                                               {"recording_stop", 1},
                                               {"transcript", kUtterances}}));
  EXPECT_EQ(lines, kImports + kMarkers + 2 * kPauses + 2 + kUtterances);
}

}  // namespace
}  // namespace tessaverdin::transcription
