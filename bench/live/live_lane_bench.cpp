// Live-lane benchmark: how long Pause, Resume, a marker, Stop and Start take to be answered while
// a take runs and a long command holds the command thread. Two loads:
//  (a) add_documents with one 200-slide .pptx (LibreOffice converts it; the deck is written by
//      soffice itself from a flat OpenDocument file on first use and kept in the work folder);
//  (b) add_documents with 3,000 small one-page PDFs (each copied and its text extracted).
// While the load runs, the five commands are sent in turns, one every --gap-ms, through the
// program's own CommandRunner and command table, and each answer's delay from its sending is
// kept. The reference is the same table with those rows put back on the command thread (where
// they all ran before): there one round is sent 0.3 s into the load and waits for its end.
//
// Usage: tv_bench_live_lane [--work DIR] [--slides 200] [--paths 3000] [--gap-ms 50]
//                           [--only pptx|paths] [--skip-reference]
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/commands/command_runner.hpp"
#include "documents/office.hpp"
#include "platform/audio/fake_input.hpp"
#include "platform/process.hpp"
#include "support/pdf_fixture.hpp"

namespace fs = std::filesystem;
using namespace tessaverdin;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using app::CommandResult;

namespace {

// Measures how quickly live-recording commands are answered while a long add_documents runs.
// run_load builds a CommandRunner over a copy of the program's command table, creates a session,
// starts a take, sends the load, then sends the commands of kRound. Each Answer records when it
// was sent and when its callback ran. With one_thread set, table() moves rows onto Serial and only
// one round is sent, behind the load. report turns the delays into percentiles per command beside
// the one-thread p50. main points HOME at a fresh folder and installs a fake audio input before
// any run.
struct Options {
  fs::path work;
  int slides = 200;
  int paths = 3000;
  int gap_ms = 50;
  std::string only;
  bool reference = true;
};

void write_file(const fs::path& p, const std::string& bytes) {
  // Creates the parent folders first, so paths deep under the work folder can be written directly.
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// A flat OpenDocument presentation with one three-line text frame per slide, for soffice to
// convert.
std::string flat_odp(int slides) {
  std::string pages;
  for (int i = 1; i <= slides; ++i) {
    pages += fmt::format(
        "<draw:page draw:name=\"page{0}\"><draw:frame svg:x=\"2cm\" svg:y=\"2cm\" svg:width=\"22cm\" "
        "svg:height=\"12cm\"><draw:text-box><text:p>Slide {0}: conservation of energy</text:p>"
        "<text:p>Kinetic and potential energy, worked example {0}</text:p>"
        "<text:p>The total stays the same when no force does work from outside</text:p></draw:text-box></draw:frame>"
        "</draw:page>\n",
        i);
  }
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<office:document xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
         "xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\" "
         "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
         "xmlns:presentation=\"urn:oasis:names:tc:opendocument:xmlns:presentation:1.0\" "
         "xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\" "
         "office:version=\"1.2\" office:mimetype=\"application/vnd.oasis.opendocument.presentation\">\n"
         "<office:body><office:presentation>\n" +
         pages + "</office:presentation></office:body></office:document>\n";
}

// The deck, made once by soffice from a flat OpenDocument file.
fs::path deck(const Options& o) {
  const fs::path out = o.work / "sources" / fmt::format("Lecture {}.pptx", o.slides);
  // Reused when present, so the conversion happens once per work folder and slide count.
  if (fs::exists(out)) return out;
  auto soffice = documents::find_soffice();
  if (!soffice) throw std::runtime_error("LibreOffice (soffice) is needed for the .pptx load");
  const fs::path make = o.work / "make";
  fs::remove_all(make);
  write_file(make / fmt::format("Lecture {}.fodp", o.slides), flat_odp(o.slides));
  fs::create_directories(make / "profile");
  // soffice gets its own user profile inside make through -env:UserInstallation, and up to 600 s.
  // The .pptx is written into sources under the same base name.
  auto r =
      platform::run_process({soffice->string(), "-env:UserInstallation=file://" + (make / "profile").string(),
                             "--headless", "--norestore", "--convert-to", "pptx", "--outdir",
                             out.parent_path().string(), (make / fmt::format("Lecture {}.fodp", o.slides)).string()},
                            {.time_limit = std::chrono::seconds(600)});
  // Either an unsuccessful exit or a missing output counts as failure, with soffice's error output
  // in the message.
  if (!r.status.success() || !fs::exists(out)) throw std::runtime_error("soffice did not write the deck: " + r.err);
  fs::remove_all(make);
  return out;
}

std::vector<std::string> pdfs(const Options& o) {
  // Missing PDFs are written and existing ones reused. Names are zero-padded, for example "Handout
  // 0042.pdf".
  const fs::path dir = o.work / "sources" / fmt::format("pdfs-{}", o.paths);
  std::vector<std::string> out;
  for (int i = 0; i < o.paths; ++i) {
    const fs::path p = dir / fmt::format("Handout {:04}.pdf", i);
    if (!fs::exists(p)) {
      write_file(p, testing::make_pdf({{fmt::format("Handout {}", i), "Exercises on momentum and collisions"}}));
    }
    out.push_back(p.string());
  }
  return out;
}

// The callback sets got before fulfilling the promise, so got is already set when a waiter on the
// future returns. ms_of therefore measures from sending to the moment of answering, not to when
// the waiter woke.
struct Answer {
  std::shared_ptr<std::promise<CommandResult>> promise = std::make_shared<std::promise<CommandResult>>();
  std::shared_future<CommandResult> future = promise->get_future().share();
  Clock::time_point sent;
  std::shared_ptr<Clock::time_point> got = std::make_shared<Clock::time_point>();
};

Answer send(app::CommandRunner& r, const std::string& cmd, Json args = Json::object()) {
  Answer a;
  // sent is taken before submit, so the delay includes any queueing inside the runner.
  a.sent = Clock::now();
  r.submit({cmd, std::move(args), false}, [p = a.promise, got = a.got](const CommandResult& res) {
    *got = Clock::now();
    p->set_value(res);
  });
  return a;
}

CommandResult wait(const Answer& a) {
  a.future.wait();
  return a.future.get();
}

double ms_of(const Answer& a) { return std::chrono::duration<double, std::milli>(*a.got - a.sent).count(); }

// The table as the program has it, or with every row back on the command thread (as before the
// live lane), for the reference.
app::CommandTable table(bool one_thread) {
  app::CommandTable t;
  for (auto row : app::command_table().rows()) {
    // Rows with mode OnArrival, OwnThread or Async keep their mode in the reference; every other
    // row becomes Serial.
    if (one_thread && row.mode != app::RunMode::OnArrival && row.mode != app::RunMode::OwnThread &&
        row.mode != app::RunMode::Async) {
      row.mode = app::RunMode::Serial;
    }
    t.add(std::move(row));
  }
  return t;
}

struct Figures {
  // Delays in milliseconds, one per sent command, keyed by command name.
  std::map<std::string, std::vector<double>> ms;  // by command
  double load_seconds = 0;
  // Number of sent live commands whose answer was not ok.
  int failures = 0;
};

// The order of one round: each pause is followed by a resume and each stop by a start, so a full
// round leaves the take running.
const char* const kRound[] = {"pause_recording", "resume_recording", "append_event", "stop_recording",
                              "start_recording"};

Json args_of(const std::string& cmd) {
  if (cmd == "append_event")
    return {{"event", {{"t", "marker"}, {"timestamp_ms", 1000}, {"marker", "📍"}, {"note", ""}}}};
  if (cmd == "start_recording") return {{"fresh", false}};
  return Json::object();
}

// One load with a take running: the live commands in turns until the load answers.
Figures run_load(const Options& o, bool one_thread, const std::string& course, const std::string& load_cmd,
                 const Json& load_args) {
  // The table, state, sink and runner are made with new and never deleted. The runner refers to
  // them, so they stay valid for any threads of earlier runners after this returns.
  static std::vector<app::CommandTable*> tables;  // runners never end: what they use stays
  auto* t = new app::CommandTable(table(one_thread));
  tables.push_back(t);
  auto* state = new app::AppState;
  auto* sink = new NullEventSink;
  auto* runner = new app::CommandRunner(*t, app::CommandContext{*state, *sink});

  Figures f;
  auto created = wait(send(*runner, "create_session", {{"course", course}, {"documentPaths", Json::array()}}));
  if (!created.ok) throw std::runtime_error("create_session: " + created.text);
  auto started = wait(send(*runner, "start_recording", {{"fresh", true}}));
  if (!started.ok) throw std::runtime_error("start_recording: " + started.text);
  // The take runs 300 ms before the load is sent, and the first live command goes 300 ms after the
  // load.
  std::this_thread::sleep_for(300ms);

  Answer load = send(*runner, load_cmd, load_args);
  const auto load_start = load.sent;
  std::this_thread::sleep_for(300ms);
  std::vector<std::pair<std::string, Answer>> sent;
  if (one_thread) {
    // Everything queues behind the load: one round says how long.
    for (const char* c : kRound) sent.emplace_back(c, send(*runner, c, args_of(c)));
  } else {
    // Live lane: send one command, wait for its answer, pause gap_ms, and repeat until the load's
    // future is ready, cycling through kRound. With a 50 ms gap and answers near 1 ms, a 10 s load
    // sends about 9700 / 51 ≈ 190 commands.
    for (std::size_t i = 0; load.future.wait_for(0ms) != std::future_status::ready; ++i) {
      const std::string c = kRound[i % std::size(kRound)];
      sent.emplace_back(c, send(*runner, c, args_of(c)));
      wait(sent.back().second);
      std::this_thread::sleep_for(std::chrono::milliseconds(o.gap_ms));
    }
  }
  auto loaded = wait(load);
  if (!loaded.ok) throw std::runtime_error(load_cmd + ": " + loaded.text);
  // The load's time runs from its sending to the moment its callback ran.
  f.load_seconds = std::chrono::duration<double>(*load.got - load_start).count();
  // On the live lane each command was already awaited, so wait returns at once. In the one-thread
  // case it blocks until the round queued behind the load is answered.
  for (auto& [c, a] : sent) {
    if (!wait(a).ok) ++f.failures;
    f.ms[c].push_back(ms_of(a));
  }
  // Once the runner has nothing left to run, stops the take if it is still recording, for example
  // when the last command sent was start_recording.
  runner->wait_idle();
  if (state->recorder.active) wait(send(*runner, "stop_recording"));
  return f;
}

// Takes v by value, so sorting leaves the caller's vector alone. The index is p * (n - 1) rounded
// to nearest: 10 values and p 0.5 give 4.5 + 0.5, index 5. The min keeps the index in range.
double pct(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  std::size_t k = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(k, v.size() - 1)];
}

// Prints p50, p99 and max for each command, then for all commands pooled. The last column is the
// reference p50 for the same command, or "-" without one. Commands never sent get no row.
void report(const std::string& name, const Figures& live, const Figures* ref) {
  std::vector<double> all;
  for (const auto& [c, v] : live.ms) all.insert(all.end(), v.begin(), v.end());
  std::printf("\n%s: the load took %.2f s on the live lane", name.c_str(), live.load_seconds);
  if (ref) std::printf(", %.2f s with everything on one thread", ref->load_seconds);
  std::printf("\n%-18s %6s %9s %9s %9s %14s\n", "command", "sent", "p50 ms", "p99 ms", "max ms", "one thread ms");
  auto row = [&](const std::string& c, const std::vector<double>& v) {
    std::string r = "-";
    if (ref) {
      if (auto it = ref->ms.find(c); it != ref->ms.end()) r = fmt::format("{:.0f}", pct(it->second, 0.5));
    }
    std::printf("%-18s %6zu %9.1f %9.1f %9.1f %14s\n", c.c_str(), v.size(), pct(v, 0.5), pct(v, 0.99), pct(v, 1.0),
                r.c_str());
  };
  for (const char* c : kRound) {
    if (auto it = live.ms.find(c); it != live.ms.end()) row(c, it->second);
  }
  row("all", all);
  if (live.failures) std::printf("%d answers were refusals\n", live.failures);
}

// The first field of /proc/loadavg, the one-minute load average, or 0 if the file can't be opened
// or parsed.
double load_average() {
  double l = 0;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &l) != 1) l = 0;
    std::fclose(f);
  }
  return l;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  o.work = fs::temp_directory_path() / "tessaverdin-bench-live";
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string {
      // A missing value ends the program with status 2 instead of reading past argv.
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--work") {
      o.work = next();
    } else if (a == "--slides") {
      o.slides = std::stoi(next());
    } else if (a == "--paths") {
      o.paths = std::stoi(next());
    } else if (a == "--gap-ms") {
      o.gap_ms = std::stoi(next());
    } else if (a == "--only") {
      o.only = next();
    } else if (a == "--skip-reference") {
      o.reference = false;
    } else {
      std::fprintf(stderr, "unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  try {
    fs::create_directories(o.work);
    const fs::path home = o.work / "home";
    fs::remove_all(home);
    fs::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    platform::FakeScript script;
    script.config = {2, 48000, platform::SampleFormat::I16};
    script.generate = true;  // a microphone's pace
    // One fake input is installed process-wide and shared by every take in both loads.
    platform::set_audio_input(std::make_shared<platform::FakeAudioInput>(script));

    std::printf("load average at the start: %.1f on %u processors\n", load_average(),
                std::thread::hardware_concurrency());
    // The counter gives each run_load its own course. For the first load, the live run uses "Bench
    // 1" and the reference "Bench 2".
    int course = 0;
    auto one = [&](const std::string& name, const std::string& cmd, const Json& args) {
      Figures live = run_load(o, false, fmt::format("Bench {}", ++course), cmd, args);
      std::optional<Figures> ref;
      if (o.reference) ref = run_load(o, true, fmt::format("Bench {}", ++course), cmd, args);
      report(name, live, ref ? &*ref : nullptr);
    };
    if (o.only.empty() || o.only == "pptx") {
      const fs::path d = deck(o);
      one(fmt::format("(a) add_documents, one {}-slide .pptx", o.slides), "add_documents",
          {{"documentPaths", {d.string()}}});
    }
    if (o.only.empty() || o.only == "paths") {
      one(fmt::format("(b) add_documents, {} PDFs", o.paths), "add_documents", {{"documentPaths", pdfs(o)}});
    }
    std::printf("\nload average at the end: %.1f\n", load_average());
    fs::remove_all(home);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tv_bench_live_lane: %s\n", e.what());
    return 1;
  }
  // stdout is flushed by hand because _Exit skips stdio flushing and static destructors. Ending
  // this way leaves the runners, which never end, as they are.
  std::fflush(stdout);
  std::_Exit(0);
}
