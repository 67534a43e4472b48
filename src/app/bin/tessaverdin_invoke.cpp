// tessaverdin-invoke: a headless driver of the command layer, for tests. Reads one invocation per
// line, {"id": ID, "cmd": NAME, "args": VALUE}, on standard input, and writes one line per answer,
// {"id": ID, "ok": VALUE} or {"err": TEXT, "id": ID}, plus {"event": NAME, "payload": VALUE} for
// every emitted event. Commands run through the same dispatcher and the same threads as in the
// desktop program. At the end of its input it waits for every command and background job, then
// exits 0.
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>

#include "app/commands/command_runner.hpp"
#include "common/background.hpp"
#include "common/call_limits.hpp"
#include "common/json.hpp"
#include "common/log.hpp"
#include "platform/stdio.hpp"
#include "store/config.hpp"

using namespace tessaverdin;

namespace {

std::mutex g_out_lock;

void write_line(const std::string& line) {
  std::lock_guard<std::mutex> g(g_out_lock);
  if (platform::write_standard_output(line + "\n") != 0) std::_Exit(1);
}

class PrintingSink final : public EventSink {
 public:
  void emit(std::string_view name, const Json& payload) noexcept override {
    try {
      Json line = Json::object();
      line["event"] = std::string(name);
      line["payload"] = payload;
      write_line(to_compact(line));
    } catch (...) {
    }
  }
};

enum class LineRead { Line, TooLong, End };

// One line of standard input (its "\n" dropped). A line longer than any call may be is read to
// its end without being kept, so that it costs no memory.
LineRead read_line(std::streambuf& in, std::string& line) {
  line.clear();
  bool any = false;
  bool too_long = false;
  for (;;) {
    int c = in.sbumpc();
    if (c == std::char_traits<char>::eof()) break;
    any = true;
    if (c == '\n') break;
    if (too_long) continue;
    if (line.size() == kMaxCallBytes) {
      too_long = true;
      std::string().swap(line);
      continue;
    }
    line.push_back(static_cast<char>(c));
  }
  if (too_long) return LineRead::TooLong;
  return any ? LineRead::Line : LineRead::End;
}

void write_error(std::string_view text, const Json& id) {
  Json err = Json::object();
  err["err"] = std::string(text);
  err["id"] = id;
  write_line(to_compact(err));
}

}  // namespace

int main() {
  std::signal(SIGPIPE, SIG_IGN);
  // A file-size limit must surface as a failed write (EFBIG) that is reported like a full disk,
  // not as a kill in the middle of a recording.
  std::signal(SIGXFSZ, SIG_IGN);
  // As the desktop program's start-up does: the data root exists before the first command.
  try {
    store::ensure_data_root();
  } catch (const Error& e) {
    log_line("tessaverdin-invoke: failed to create Tessaverdin root: " + e.text());
  }
  static app::AppState state;
  static PrintingSink sink;
  static app::CommandContext ctx{state, sink};
  static app::CommandRunner runner(app::command_table(), ctx);

  std::string line;
  for (;;) {
    LineRead got = read_line(*std::cin.rdbuf(), line);
    if (got == LineRead::End) break;
    if (got == LineRead::TooLong) {
      write_error(kArgumentsTooLargeText, nullptr);
      continue;
    }
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    if (count_json_values(line, kMaxCallValues) > kMaxCallValues) {
      write_error(kArgumentsTooManyValuesText, nullptr);
      continue;
    }
    auto parsed = try_parse_json(line);
    if (!parsed || !parsed->is_object() || !parsed->contains("cmd") || !(*parsed)["cmd"].is_string()) {
      write_error("driver: expected {\"id\": ID, \"cmd\": NAME, \"args\": VALUE}", nullptr);
      continue;
    }
    Json id = parsed->value("id", Json(nullptr));
    app::Invocation inv;
    inv.cmd = (*parsed)["cmd"].get<std::string>();
    // Moved, not copied: a large call is held once.
    if (auto args = parsed->find("args"); args != parsed->end()) inv.args = std::move(*args);
    runner.submit(std::move(inv), [id](const app::CommandResult& r) {
      if (r.ok) {
        write_line("{\"id\":" + to_compact(id) + ",\"ok\":" + r.text + "}");
      } else {
        write_error(r.text, id);
      }
    });
  }
  runner.wait_idle();
  wait_background_idle();
  runner.wait_idle();
  std::cout.flush();
  std::_Exit(0);
}
