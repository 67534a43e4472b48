/*
 * Builds on-disk session folders, event JSON and tool calls for the MCP tests. Tree writes
 * metadata and event lines through the store's own writers, and writes raw bytes when a test needs
 * malformed content. The free functions build documents, page texts and events in the shapes the
 * readers take. run_server starts the built server binary as a child process, while call runs
 * call_tool in-process and splits its result into text and an error flag.
 */
#include "mcp/fixture.hpp"

#include <fstream>
#include <stdexcept>

#include "mcp/lib/data.hpp"
#include "mcp/lib/dispatch.hpp"
#include "store/events.hpp"
#include "store/session_meta.hpp"
#include "support/child_process.hpp"

namespace tessaverdin::mcp::testing {

namespace fs = std::filesystem;

namespace {

void append_bytes(const fs::path& p, std::string_view bytes) {
  // Unlike Tree::file this appends, so raw_events adds to whatever log is already there.
  fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::app);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed open or write becomes an exception, so a test cannot continue with a missing file.
  if (!f) throw std::runtime_error("append failed: " + p.string());
}

}  // namespace

void Tree::file(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  // Truncates the file, so writing a path twice leaves only the last bytes.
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
  // created_at is fixed at 09:15 +01:00 on the given date, and the uuid is a fixed string, so
  // output can be compared exactly.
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
  // Writes only a PDF header line and end marker, not a full document.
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
  // Built from title before title is moved into d below; swapping these lines would read a
  // moved-from string.
  d.original_filename = title + ".pdf";
  d.title = std::move(title);
  d.pdf_filename = std::move(pdf_filename);
  d.kind = kind;
  // Reads d.pdf_filename because the parameter has already been moved from.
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
  return Json{
      {"t", "transcript"}, {"text", text}, {"timestamp_ms", start_ms}, {"end_ms", end_ms}, {"source", "whisper"}};
}

Json marker(std::string_view label, std::string_view note, std::uint64_t ts, std::optional<std::uint64_t> page) {
  Json e{{"t", "marker"}, {"marker", label}, {"note", note}, {"timestamp_ms", ts}};
  // slide_page is left out entirely when no page is given, rather than written as null.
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
  // An omitted field stays absent, so replay leaves that part of the annotation unchanged.
  if (text) e["geometry"] = Json{{"content", *text}};
  if (color) e["style"] = Json{{"color", *color}};
  return e;
}

Json annotation_delete(std::string_view id) { return Json{{"t", "slide_annotation_delete"}, {"annotation_id", id}}; }

fs::path server_path() { return fs::path(TV_BINARY_DIR) / "src" / "mcp" / "tessaverdin-mcp"; }

ServerRun run_server(std::string_view input, const fs::path& home, bool close_output) {
  tessaverdin::testing::ChildOptions o;
  o.input = std::string(input);
  o.clean_env = true;
  // The child's HOME is the given folder, so the server's data root lands under it.
  o.env["HOME"] = home.string();
  o.close_output = close_output;
  return tessaverdin::testing::run_child({server_path().string()}, o);
}

ToolText call(std::string_view tool, const Json& args) {
  Json params{{"name", tool}, {"arguments", args}};
  Json result = call_tool(params);
  ToolText t;
  t.text = result.at("content").at(0).at("text").get<std::string>();
  // is_error is true whenever the isError key is present, whatever its value.
  t.is_error = result.contains("isError");
  return t;
}

}  // namespace tessaverdin::mcp::testing
