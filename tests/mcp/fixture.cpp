#include "mcp/fixture.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "mcp/lib/dispatch.hpp"
#include "mcp/lib/data.hpp"
#include "store/events.hpp"
#include "store/session_meta.hpp"

extern char** environ;

namespace tessaverdin::mcp::testing {

namespace fs = std::filesystem;

namespace {

void append_bytes(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::app);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw std::runtime_error("append failed: " + p.string());
}

}  // namespace

void Tree::file(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw std::runtime_error("write failed: " + p.string());
}

fs::path Tree::session(std::string_view course, std::string_view session_id, std::string_view date,
                       const std::vector<store::Document>& documents, std::string_view name) {
  store::SessionMeta meta;
  meta.session_id = session_id;
  meta.course = course;
  meta.date = date;
  meta.created_at = parse_rfc3339(std::string(date) + "T09:15:00+01:00");
  meta.audio_file = std::string(store::kAudioFileName);
  meta.documents = documents;
  meta.uuid = "0d4c2a91-7f3e-4b10-9a55-3c2e1f0b8d47";
  meta.name = name;
  fs::path d = dir(course, session_id);
  fs::create_directories(d);
  store::write_session(d, meta);
  return d;
}

void Tree::event(std::string_view course, std::string_view session_id, const Json& e) {
  fs::path d = dir(course, session_id);
  fs::create_directories(d);
  store::append_event_line(d, e);
}

void Tree::raw_events(std::string_view course, std::string_view session_id, std::string_view bytes) {
  append_bytes(dir(course, session_id) / "events.jsonl", bytes);
}

void Tree::pdf(std::string_view course, std::string_view session_id, std::string_view pdf_filename) {
  file(dir(course, session_id) / std::string(pdf_filename), "%PDF-1.4\n%%EOF\n");
}

void Tree::sidecar(std::string_view course, std::string_view session_id, std::string_view pdf_filename,
                   const store::DocumentText& text) {
  file(store::sidecar_text_path(dir(course, session_id) / std::string(pdf_filename)),
       to_pretty(store::document_text_to_json(text)));
}

store::Document doc(std::string id, std::string title, std::string pdf_filename, store::DocumentKind kind) {
  store::Document d;
  d.id = std::move(id);
  d.original_filename = title + ".pdf";
  d.title = std::move(title);
  d.pdf_filename = std::move(pdf_filename);
  d.kind = kind;
  d.viewable = !d.pdf_filename.empty();
  return d;
}

store::DocumentText pages(std::string doc_id, std::vector<std::pair<std::uint32_t, std::string>> list) {
  store::DocumentText t;
  t.doc_id = std::move(doc_id);
  t.source_filename = "slides.pdf";
  for (auto& [i, text] : list) t.pages.push_back(store::PageText{i, std::move(text)});
  return t;
}

Json transcript(std::string_view text, std::uint64_t start_ms, std::uint64_t end_ms) {
  return Json{{"t", "transcript"}, {"text", text}, {"timestamp_ms", start_ms}, {"end_ms", end_ms},
              {"source", "whisper"}};
}

Json marker(std::string_view label, std::string_view note, std::uint64_t ts, std::optional<std::uint64_t> page) {
  Json e{{"t", "marker"}, {"marker", label}, {"note", note}, {"timestamp_ms", ts}};
  if (page) e["slide_page"] = *page;
  return e;
}

Json annotation(std::string_view id, std::string_view kind, std::string_view document_id, std::uint64_t page,
                std::string_view text, std::string_view color, std::uint64_t ts) {
  return Json{{"t", "slide_annotation"},
              {"annotation_id", id},
              {"kind", kind},
              {"document_id", document_id},
              {"slide_page", page},
              {"geometry", Json{{"content", text}, {"x", 0.25}, {"y", 0.5}}},
              {"style", Json{{"color", color}}},
              {"timestamp_ms", ts}};
}

Json annotation_update(std::string_view id, std::optional<std::string_view> text,
                       std::optional<std::string_view> color) {
  Json e{{"t", "slide_annotation_update"}, {"annotation_id", id}};
  if (text) e["geometry"] = Json{{"content", *text}};
  if (color) e["style"] = Json{{"color", *color}};
  return e;
}

Json annotation_delete(std::string_view id) { return Json{{"t", "slide_annotation_delete"}, {"annotation_id", id}}; }

fs::path server_path() { return fs::path(TV_BINARY_DIR) / "src" / "mcp" / "tessaverdin-mcp"; }

ServerRun run_server(std::string_view input, const fs::path& home, bool close_output) {
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  std::string home_var = "HOME=" + home.string();
  std::string bin = server_path().string();
  char* argv[] = {bin.data(), nullptr};
  char* envp[] = {home_var.data(), nullptr};
  if (close_output) ::close(out[0]);
  pid_t pid;
  int rc = posix_spawn(&pid, bin.c_str(), &fa, nullptr, argv, envp);
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) throw std::runtime_error("spawn failed: " + std::string(std::strerror(rc)));

  ServerRun r;
  // A test runner that ignores nothing would die here when the server quits early.
  struct sigaction ign {}, old {};
  ign.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ign, &old);
  std::size_t written = 0;
  int in_fd = in[1];
  ::fcntl(in_fd, F_SETFL, O_NONBLOCK);
  if (input.empty()) {
    ::close(in_fd);
    in_fd = -1;
  }
  int out_fd = close_output ? -1 : out[0];
  int err_fd = err[0];
  while (in_fd >= 0 || out_fd >= 0 || err_fd >= 0) {
    struct pollfd p[3];
    int n = 0;
    if (in_fd >= 0) p[n++] = {in_fd, POLLOUT, 0};
    if (out_fd >= 0) p[n++] = {out_fd, POLLIN, 0};
    if (err_fd >= 0) p[n++] = {err_fd, POLLIN, 0};
    if (::poll(p, n, 30000) <= 0) break;
    for (int k = 0; k < n; ++k) {
      if (p[k].revents == 0) continue;
      if (p[k].fd == in_fd) {
        ssize_t w = ::write(in_fd, input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<std::size_t>(w);
        if (w < 0 || written == input.size()) {
          ::close(in_fd);
          in_fd = -1;
        }
      } else {
        char buf[65536];
        ssize_t got = ::read(p[k].fd, buf, sizeof buf);
        std::string& dst = p[k].fd == out_fd ? r.out : r.err;
        if (got > 0) {
          dst.append(buf, static_cast<std::size_t>(got));
        } else {
          ::close(p[k].fd);
          (p[k].fd == out_fd ? out_fd : err_fd) = -1;
        }
      }
    }
  }
  for (int fd : {in_fd, out_fd, err_fd}) {
    if (fd >= 0) ::close(fd);
  }
  ::sigaction(SIGPIPE, &old, nullptr);
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

ToolText call(std::string_view tool, const Json& args) {
  Json params{{"name", tool}, {"arguments", args}};
  Json result = call_tool(params);
  ToolText t;
  t.text = result.at("content").at(0).at("text").get<std::string>();
  t.is_error = result.contains("isError");
  return t;
}

}  // namespace tessaverdin::mcp::testing
