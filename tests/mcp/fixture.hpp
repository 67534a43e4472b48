// Fixture trees for the server's tests, written by the desktop program's own writers:
// session.json and events.jsonl through the store, text sidecars through their record writer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "store/document.hpp"
#include "store/sidecar.hpp"
#include "support/child_process.hpp"

namespace tessaverdin::mcp::testing {

class Tree {
 public:
  explicit Tree(std::filesystem::path home) : home_(std::move(home)) {}
  std::filesystem::path root() const { return home_ / "Tessaverdin"; }
  std::filesystem::path dir(std::string_view course, std::string_view session) const {
    return root() / std::string(course) / std::string(session);
  }

  // session.json with the eight record keys; returns the session folder.
  std::filesystem::path session(std::string_view course, std::string_view session_id, std::string_view date,
                                const std::vector<store::Document>& documents = {}, std::string_view name = "");
  // One line of events.jsonl.
  void event(std::string_view course, std::string_view session_id, const Json& e);
  // Raw bytes appended to events.jsonl (for broken lines).
  void raw_events(std::string_view course, std::string_view session_id, std::string_view bytes);
  // A stand-in PDF and its text sidecar.
  void pdf(std::string_view course, std::string_view session_id, std::string_view pdf_filename);
  void sidecar(std::string_view course, std::string_view session_id, std::string_view pdf_filename,
               const store::DocumentText& text);
  void file(const std::filesystem::path& p, std::string_view bytes);

 private:
  std::filesystem::path home_;
};

store::Document doc(std::string id, std::string title, std::string pdf_filename,
                    store::DocumentKind kind = store::DocumentKind::pdf);
store::DocumentText pages(std::string doc_id, std::vector<std::pair<std::uint32_t, std::string>> pages);

// Event lines as the desktop program and its front end write them.
Json transcript(std::string_view text, std::uint64_t start_ms, std::uint64_t end_ms);
Json marker(std::string_view label, std::string_view note, std::uint64_t ts, std::optional<std::uint64_t> page = {});
Json annotation(std::string_view id, std::string_view kind, std::string_view document_id, std::uint64_t page,
                std::string_view text, std::string_view color, std::uint64_t ts);
Json annotation_update(std::string_view id, std::optional<std::string_view> text,
                       std::optional<std::string_view> color);
Json annotation_delete(std::string_view id);

// The server binary and a run of it with `input` on standard input and HOME set to `home`.
std::filesystem::path server_path();
using ServerRun = tessaverdin::testing::ChildResult;
// `close_output`: standard output is a pipe whose reading end is already closed.
ServerRun run_server(std::string_view input, const std::filesystem::path& home, bool close_output = false);

// The text of a tools/call result, and whether it is marked as an error.
struct ToolText {
  std::string text;
  bool is_error = false;
};
ToolText call(std::string_view tool, const Json& args);

}  // namespace tessaverdin::mcp::testing
