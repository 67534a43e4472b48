#include "mcp/lib/server.hpp"

#include <cerrno>
#include <cstring>
#include <exception>

#include "common/error.hpp"
#include "common/text.hpp"
#include "mcp/lib/catalogue.hpp"
#include "mcp/lib/dispatch.hpp"
#include "platform/stdio.hpp"

namespace tessaverdin::mcp {

namespace {

// Depth of the deepest array or object of a line that is valid JSON (for other lines the
// answer does not matter: they fail to parse anyway).
bool nesting_reaches(std::string_view line, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth >= limit) return true;
    } else if (c == ']' || c == '}') {
      if (depth > 0) --depth;
    }
  }
  return false;
}

Json success_reply(const Json& id, Json result) {
  Json r = Json::object();
  r["id"] = id;
  r["jsonrpc"] = "2.0";
  r["result"] = std::move(result);
  return r;
}

Json error_reply(const Json& id, std::string message) {
  Json err = Json::object();
  err["code"] = -32603;
  err["message"] = std::move(message);
  Json r = Json::object();
  r["error"] = std::move(err);
  r["id"] = id;
  r["jsonrpc"] = "2.0";
  return r;
}

// Incremental UTF-8 check, so that a line too long to keep is still checked as it streams by.
class Utf8Check {
 public:
  void feed(const char* p, std::size_t n) {
    for (std::size_t i = 0; i < n && ok_; ++i) step(static_cast<unsigned char>(p[i]));
  }
  bool finish() {
    bool good = ok_ && need_ == 0;
    ok_ = true;
    need_ = 0;
    return good;
  }

 private:
  void step(unsigned char c) {
    if (need_ > 0) {
      if (c < lo_ || c > hi_) {
        ok_ = false;
        return;
      }
      lo_ = 0x80;
      hi_ = 0xBF;
      --need_;
      return;
    }
    if (c < 0x80) return;
    Utf8Lead lead = utf8_lead(c);
    need_ = lead.continuation;
    lo_ = lead.lo;
    hi_ = lead.hi;
    if (need_ == 0) ok_ = false;
  }
  bool ok_ = true;
  int need_ = 0;
  unsigned char lo_ = 0x80, hi_ = 0xBF;
};

class LineReader {
 public:
  // Next line without "\n" (and without the "\r" before it); none at end of input. `overlong`
  // tells that the line was longer than kMaxLineBytes and has been dropped.
  std::optional<std::string> next(bool& overlong) {
    std::string line;
    overlong = false;
    bool any = false;
    bool had_newline = false;
    for (;;) {
      if (pos_ == len_ && !fill()) break;
      any = true;
      const char* start = buf_ + pos_;
      std::size_t avail = len_ - pos_;
      const void* nl = std::memchr(start, '\n', avail);
      std::size_t take = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - start) : avail;
      utf8_.feed(start, take);
      if (!overlong) {
        if (line.size() + take > kMaxLineBytes + 1) {
          overlong = true;
          line.clear();
          line.shrink_to_fit();
        } else {
          line.append(start, take);
        }
      }
      pos_ += take;
      if (nl) {
        ++pos_;
        had_newline = true;
        break;
      }
    }
    if (!any) return std::nullopt;
    if (!utf8_.finish()) throw StdioFailure{"standard input is not valid UTF-8 (stream did not contain valid UTF-8)"};
    if (had_newline && !line.empty() && line.back() == '\r') line.pop_back();
    if (!overlong && line.size() > kMaxLineBytes) overlong = true;
    if (overlong) line.clear();
    return line;
  }

 private:
  bool fill() {
    platform::IoResult r = platform::read_standard_input(buf_, sizeof buf_);
    if (r.error != 0) throw StdioFailure{"reading standard input failed: " + os_error_text(r.error)};
    pos_ = 0;
    len_ = r.bytes;
    return r.bytes > 0;
  }

  char buf_[8192];
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  Utf8Check utf8_;
};

void write_reply(std::string_view bytes) {
  if (int err = platform::write_standard_output(bytes)) {
    throw StdioFailure{"writing standard output failed: " + os_error_text(err)};
  }
}

}  // namespace

Json initialize_result() {
  Json info = Json::object();
  info["name"] = kServerName;
  info["version"] = kServerVersion;
  Json caps = Json::object();
  caps["tools"] = Json::object();
  Json r = Json::object();
  r["capabilities"] = std::move(caps);
  r["protocolVersion"] = kProtocolVersion;
  r["serverInfo"] = std::move(info);
  return r;
}

LineOutcome handle_message(const Json& message) {
  if (!message.is_object()) return {};
  auto id_it = message.find("id");
  auto method_it = message.find("method");
  std::string method = (method_it != message.end() && method_it->is_string()) ? method_it->get<std::string>() : "";
  if (id_it == message.end()) {
    LineOutcome out;
    out.exit = method == "exit";
    return out;
  }
  const Json& id = *id_it;
  auto params_it = message.find("params");
  static const Json kNull = nullptr;
  const Json& params = params_it != message.end() ? *params_it : kNull;
  LineOutcome out;
  try {
    if (method == "initialize") {
      out.reply = success_reply(id, initialize_result());
    } else if (method == "ping") {
      out.reply = success_reply(id, Json::object());
    } else if (method == "shutdown") {
      out.reply = success_reply(id, nullptr);
    } else if (method == "tools/list") {
      out.reply = success_reply(id, tool_definitions());
    } else if (method == "tools/call") {
      out.reply = success_reply(id, call_tool(params));
    } else {
      out.reply = error_reply(id, "unknown method: " + method);
    }
  } catch (...) {
    out.reply = error_reply(id, describe_exception(std::current_exception()));
  }
  return out;
}

LineOutcome handle_line(std::string_view line) {
  if (trim_unicode(line).empty()) return {};
  if (nesting_reaches(line, kMaxLineNesting)) return {};
  if (count_json_values(line, kMaxLineValues) > kMaxLineValues) return {};
  auto message = try_parse_json(line);
  if (!message) return {};
  return handle_message(*message);
}

// The most reply buffer kept between requests.
constexpr std::size_t kKeptReplyBytes = std::size_t{8} << 20;

LoopEnd run_stdio_server() {
  LineReader reader;
  // One buffer for every reply: a list of hundreds of sessions is about half a megabyte, and a
  // fresh buffer of that size is new memory the system must hand over page by page each time.
  std::string text;
  for (;;) {
    bool overlong = false;
    std::optional<std::string> line = reader.next(overlong);
    if (!line) return LoopEnd::EndOfInput;
    if (overlong) continue;
    LineOutcome outcome = handle_line(*line);
    if (outcome.exit) return LoopEnd::ExitNotification;
    if (!outcome.reply) continue;
    text.clear();
    append_compact(text, *outcome.reply);
    text.push_back('\n');
    write_reply(text);
    // A rare huge reply (a whole long lecture) is not kept for the server's life.
    if (text.capacity() > kKeptReplyBytes) std::string().swap(text);
  }
}

}  // namespace tessaverdin::mcp
