// The live lane: during a take, Pause, Resume, a marker and Stop are answered while a long command
// still runs on the command thread, and the order between the two threads is the documented one
// (a later command sees what a live one did; deleting a session never overlaps a live command).
#include <sys/stat.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/commands/command_runner.hpp"
#include "platform/audio/fake_input.hpp"
#include "support/child_process.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

using namespace tessaverdin;
using namespace tessaverdin::app;
using namespace std::chrono_literals;
using tessaverdin::testing::read_text;
using tessaverdin::testing::split_lines;
using tessaverdin::testing::wait_until;
using tessaverdin::testing::write_text;

namespace {

// One answer, to be waited for with a limit: a command held behind another never arrives.
struct Pending {
  std::shared_ptr<std::promise<CommandResult>> promise = std::make_shared<std::promise<CommandResult>>();
  std::shared_future<CommandResult> future = promise->get_future().share();

  bool answered(std::chrono::milliseconds within = 0ms) const {
    return future.wait_for(within) == std::future_status::ready;
  }
  const CommandResult& get() const { return future.get(); }
};

Pending send(CommandRunner& runner, const std::string& cmd, Json args = Json::object()) {
  Pending p;
  runner.submit({cmd, std::move(args), false},
                [promise = p.promise](const CommandResult& r) { promise->set_value(r); });
  return p;
}

// A stand-in for LibreOffice that holds its conversion until the test opens the gate: a deck
// that converts for as long as the test needs. It gives up by itself after a minute, so a
// failing test still ends.
void write_gated_soffice(const std::filesystem::path& bin, const std::filesystem::path& gate) {
  write_text(bin / "soffice",
             fmt::format("#!/bin/sh\n"
                         ": > '{0}/started'\n"
                         "i=0\n"
                         "while [ ! -e '{0}/open' ] && [ $i -lt 3000 ]; do /bin/sleep 0.02; i=$((i+1)); done\n"
                         "exit 1\n",
                         gate.string()));
  ::chmod((bin / "soffice").c_str(), 0755);
}

std::vector<Json> events_of(const std::filesystem::path& session) {
  std::vector<Json> out;
  for (const auto& line : split_lines(read_text(session / "events.jsonl"))) out.push_back(Json::parse(line));
  return out;
}

std::vector<std::string> kinds(const std::vector<Json>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e.value("t", ""));
  return out;
}

class LiveLane : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(tmp_ / "home");
    std::filesystem::create_directories(tmp_ / "gate");
    write_gated_soffice(tmp_ / "bin", tmp_ / "gate");
    write_text(tmp_ / "Week 3.pptx", "a deck the stand-in never reads");
    platform::FakeScript script;
    script.config = {1, 16000, platform::SampleFormat::I16};
    script.generate = true;  // real-time audio, as a microphone gives it
    platform::set_audio_input(std::make_shared<platform::FakeAudioInput>(script));
    // The runner and what it refers to live as long as the process, as in the program.
    state_ = new AppState;
    sink_ = new NullEventSink;
    runner_ = new CommandRunner(command_table(), CommandContext{*state_, *sink_});
  }
  void TearDown() override {
    write_text(tmp_ / "gate" / "open", "");
    runner_->wait_idle();
    if (state_->recorder.active) send(*runner_, "stop_recording").get();
    platform::set_audio_input(nullptr);
  }

  CommandResult call(const std::string& cmd, Json args = Json::object()) {
    Pending p = send(*runner_, cmd, std::move(args));
    EXPECT_TRUE(p.answered(60s)) << cmd;
    return p.get();
  }

  std::filesystem::path create(const std::string& course) {
    CommandResult r = call("create_session", {{"course", course}, {"documentPaths", Json::array()}});
    EXPECT_TRUE(r.ok) << r.text;
    Json meta = Json::parse(r.text);
    return tmp_ / "home" / "Tessaverdin" / meta["course"].get<std::string>() / meta["session_id"].get<std::string>();
  }

  // Starts a conversion that holds the command thread until the gate opens.
  Pending hold_command_thread(const std::string& cmd, Json args) {
    Pending p = send(*runner_, cmd, std::move(args));
    EXPECT_TRUE(wait_until([&] { return std::filesystem::exists(tmp_ / "gate" / "started"); }, 60s));
    return p;
  }

  tessaverdin::testing::TempDir tmp_;
  tessaverdin::testing::ScopedEnv env_{{{"HOME", (tmp_ / "home").string()}, {"PATH", (tmp_ / "bin").string()}}};
  AppState* state_ = nullptr;
  NullEventSink* sink_ = nullptr;
  CommandRunner* runner_ = nullptr;
};

// The fault: every command ran on one thread in arrival order, so a Stop pressed during a deck's
// conversion was answered, and logged, only when the conversion had ended.
TEST_F(LiveLane, StopDuringASlowAddDocumentsIsAnsweredAndLoggedBeforeItEnds) {
  const auto session = create("Optics");
  ASSERT_TRUE(call("start_recording", {{"fresh", false}}).ok);
  Pending adding = hold_command_thread("add_documents", {{"documentPaths", {(tmp_ / "Week 3.pptx").string()}}});

  struct Step {
    const char* cmd;
    Json args;
    const char* logged;  // the kind of the line it adds to events.jsonl
  };
  const Step steps[] = {
      {"pause_recording", Json::object(), "recording_pause"},
      {"resume_recording", Json::object(), "recording_resume"},
      {"append_event", {{"event", {{"t", "marker"}, {"timestamp_ms", 1}, {"marker", "⭐"}}}}, "marker"},
      {"stop_recording", Json::object(), "recording_stop"},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.cmd);
    Pending p = send(*runner_, s.cmd, s.args);
    ASSERT_TRUE(p.answered(20s)) << "held behind the conversion";
    EXPECT_TRUE(p.get().ok) << p.get().text;
    EXPECT_EQ(kinds(events_of(session)).back(), s.logged);
  }
  EXPECT_FALSE(adding.answered()) << "the conversion ended before the test opened its gate";
  // The state readers say the take has ended, without waiting either.
  EXPECT_EQ(Json::parse(send(*runner_, "recording_state").get().text)["is_recording"], false);

  write_text(tmp_ / "gate" / "open", "");
  ASSERT_TRUE(adding.answered(60s));
  EXPECT_TRUE(adding.get().ok) << adding.get().text;
  EXPECT_EQ(Json::parse(adding.get().text)["documents"].size(), 1u);
}

// A marker sent after create_session or open_session belongs to the session it makes current, so
// it waits for it; the take's own controls answer the same whichever session is current, so a
// Pause or Stop pressed while a new session's deck converts is answered at once, and passes the
// waiting marker.
TEST_F(LiveLane, AMarkerWaitsForAnEarlierSessionChangeButTheTakesControlsDoNot) {
  const auto first = create("Optics");
  ASSERT_TRUE(call("start_recording", {{"fresh", false}}).ok);
  Pending creating = hold_command_thread(
      "create_session", {{"course", "Mechanics"}, {"documentPaths", {(tmp_ / "Week 3.pptx").string()}}});
  Pending marked = send(*runner_, "append_event", {{"event", {{"t", "marker"}, {"timestamp_ms", 7}}}});
  for (const char* cmd : {"pause_recording", "resume_recording", "stop_recording"}) {
    SCOPED_TRACE(cmd);
    Pending p = send(*runner_, cmd);
    ASSERT_TRUE(p.answered(20s)) << "held behind the conversion";
    EXPECT_TRUE(p.get().ok) << p.get().text;
  }
  EXPECT_EQ(kinds(events_of(first)),
            (std::vector<std::string>{"recording_start", "recording_pause", "recording_resume", "recording_stop"}));
  EXPECT_FALSE(marked.answered()) << "the marker was written before the session it was sent for existed";
  EXPECT_FALSE(creating.answered());

  write_text(tmp_ / "gate" / "open", "");
  ASSERT_TRUE(creating.answered(60s));
  ASSERT_TRUE(creating.get().ok) << creating.get().text;
  ASSERT_TRUE(marked.answered(60s));
  EXPECT_TRUE(marked.get().ok) << marked.get().text;
  Json meta = Json::parse(creating.get().text);
  const auto second = tmp_ / "home" / "Tessaverdin" / "Mechanics" / meta["session_id"].get<std::string>();
  EXPECT_EQ(kinds(events_of(second)), std::vector<std::string>{"marker"});
  EXPECT_EQ(kinds(events_of(first)).back(), "recording_stop");
}

// A table of its own, to see the two threads meet: "live" runs on the lane, "serial" and
// "removal" on the command thread; each notes when it starts and ends.
struct Timeline {
  std::mutex lock;
  std::vector<std::string> seen;
  void note(std::string s) {
    std::lock_guard<std::mutex> g(lock);
    seen.push_back(std::move(s));
  }
  std::vector<std::string> get() {
    std::lock_guard<std::mutex> g(lock);
    return seen;
  }
};

struct OrderHarness {
  AppState state;
  NullEventSink sink;
  CommandTable table;
  Timeline timeline;
  std::shared_future<void> gate;
  std::promise<void> opener;
  CommandRunner* runner = nullptr;

  OrderHarness() {
    gate = opener.get_future().share();
    auto row = [this](const char* name, RunMode mode) {
      table.add(
          {name, mode, {required("tag", ArgType::Text), optional("hold", ArgType::Bool)}, "null", [this](Call& c) {
             std::string tag = c.text("tag");
             timeline.note(tag + "+");
             if (c.optional_boolean("hold").value_or(false)) gate.wait();
             std::this_thread::sleep_for(20ms);  // long enough for an overlap to show
             timeline.note(tag + "-");
             return OrderedJson(nullptr);
           }});
    };
    row("take", RunMode::LiveTake);
    row("mark", RunMode::LiveSession);
    row("serial", RunMode::Serial);
    row("change", RunMode::SessionChange);
    row("removal", RunMode::SessionRemoval);
    row("own", RunMode::OwnThread);
    runner = new CommandRunner(table, CommandContext{state, sink});
  }
  Pending go(const char* cmd, const char* tag, bool hold = false) {
    Json args = {{"tag", tag}};
    if (hold) args["hold"] = true;
    return send(*runner, cmd, args);
  }
};

TEST(LiveLaneOrder, EachRuleBetweenTheLaneAndTheCommandThreadHolds) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> sent;  // command, tag; the first holds
    std::vector<std::string> want;
  };
  const Case cases[] = {
      // A live command overtakes a long one that is still running.
      {"a stop overtakes a running long command",
       {{"serial", "long"}, {"take", "stop"}},
       {"long+", "stop+", "stop-", "long-"}},
      {"a marker overtakes a running long command",
       {{"serial", "long"}, {"mark", "mark"}},
       {"long+", "mark+", "mark-", "long-"}},
      // A command sent after a live one starts once the live one has ended, even on its own thread.
      {"a later command sees the live one done",
       {{"mark", "mark"}, {"serial", "read"}},
       {"mark+", "mark-", "read+", "read-"}},
      {"a later command of its own thread sees it too",
       {{"mark", "mark"}, {"own", "export"}},
       {"mark+", "mark-", "export+", "export-"}},
      {"a session change waits for the live command before it",
       {{"take", "stop"}, {"change", "open"}},
       {"stop+", "stop-", "open+", "open-"}},
      // Where its result depends on which session is current, a live command waits for an
      // earlier change of it; without a take running, the take's commands do as well.
      {"a marker waits for an earlier session change",
       {{"change", "open"}, {"mark", "mark"}},
       {"open+", "open-", "mark+", "mark-"}},
      {"a take command without a take waits for it too",
       {{"change", "open"}, {"take", "start"}},
       {"open+", "open-", "start+", "start-"}},
      // A removal waits for the live command before it, and a live command after it waits too.
      {"a removal never overlaps a live command",
       {{"mark", "mark"}, {"removal", "delete"}, {"take", "stop"}},
       {"mark+", "mark-", "delete+", "delete-", "stop+", "stop-"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto& h = *new OrderHarness;  // its runner's threads never end
    std::vector<Pending> answers;
    for (std::size_t i = 0; i < c.sent.size(); ++i) {
      answers.push_back(h.go(c.sent[i].first, c.sent[i].second, i == 0));
      if (i == 0) {
        ASSERT_TRUE(wait_until([&] { return !h.timeline.get().empty(); }));
      }
    }
    // Whatever may run past the held first command has had its chance.
    for (std::size_t i = 1; i < answers.size(); ++i) (void)answers[i].answered(300ms);
    h.opener.set_value();
    for (auto& a : answers) ASSERT_TRUE(a.answered(30s));
    EXPECT_EQ(h.timeline.get(), c.want);
  }
}

}  // namespace
