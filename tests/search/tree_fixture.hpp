// Writes data trees for the search tests in the desktop program's own formats: session.json in
// its pretty record form, events.jsonl as compact key-sorted lines, text sidecars through the
// store's record writer. HOME points at a fresh temporary folder for the fixture's lifetime.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/json.hpp"
#include "store/document.hpp"
#include "store/events.hpp"
#include "store/session_meta.hpp"
#include "store/sidecar.hpp"
#include "support/error_of.hpp"
#include "support/temp_dir.hpp"

namespace tessaverdin::testing {

// Gives each test a fresh data tree under its own HOME; files are written through the same store
// functions the program uses, so the search tests read exactly what the program would leave on
// disk.
class TreeFixture {
 public:
  // tmp_ is declared before home_, so the folder exists before HOME is pointed at it, and HOME is
  // restored before the folder is removed.
  TreeFixture() : home_(tmp_.path()) {}

  const std::filesystem::path& home() const { return tmp_.path(); }
  // The same home plus "Tessaverdin" that store::data_root() gives (see the DataRoot test), so the
  // code under test looks here.
  std::filesystem::path root() const { return tmp_.path() / "Tessaverdin"; }
  std::filesystem::path index() const { return root() / ".index"; }

  // Makes root/course/id and any missing parents; calling it again for a folder that exists leaves
  // it as it is.
  std::filesystem::path session(const std::string& course, const std::string& id) const {
    auto p = root() / course / id;
    std::filesystem::create_directories(p);
    return p;
  }

  // Appended through the store's own event-log writer.
  static void events(const std::filesystem::path& session, const std::vector<Json>& lines) {
    for (const auto& v : lines) store::append_event_line(session, v);
  }

  // A transcript event that lasts 1.5 s: at_ms 2000 gives end_ms 3500.
  static Json transcript(const std::string& text, std::uint64_t at_ms) {
    return Json{
        {"end_ms", at_ms + 1500}, {"source", "whisper"}, {"t", "transcript"}, {"text", text}, {"timestamp_ms", at_ms}};
  }

  static Json annotation(const std::string& id, const std::string& kind, const std::string& doc, std::uint64_t page,
                         const std::string& content, std::uint64_t at_ms) {
    return Json{{"annotation_id", id},
                {"document_id", doc},
                {"geometry", {{"content", content}, {"x", 0.1}, {"y", 0.2}}},
                {"kind", kind},
                {"slide_page", page},
                {"style", {{"color", "#ffeb3b"}}},
                {"t", "slide_annotation"},
                {"timestamp_ms", at_ms}};
  }

  // A viewable PDF whose title, original name and stored name are all pdf_filename.
  static store::Document pdf_document(const std::string& id, const std::string& pdf_filename) {
    store::Document d;
    d.id = id;
    d.title = pdf_filename;
    d.original_filename = pdf_filename;
    d.pdf_filename = pdf_filename;
    d.kind = store::DocumentKind::pdf;
    d.viewable = true;
    return d;
  }

  // session.json through the store's record writer.
  static void session_json(const std::filesystem::path& session, const std::vector<store::Document>& docs) {
    // Builds the minimal record and passes it through the store's own parser, so every field the
    // parser fills gets its default; only the document list is then replaced. The date and
    // creation time are fixed so the output is repeatable.
    OrderedJson o = OrderedJson::object();
    o["session_id"] = session.filename().string();
    o["course"] = session.parent_path().filename().string();
    o["date"] = "2024-03-07";
    o["created_at"] = "2024-03-07T14:05:09+01:00";
    o["audio_file"] = "audio.wav";
    store::SessionMeta meta = store::deserialize_session_meta(to_compact(o));
    meta.documents = docs;
    store::write_session(session, meta);
  }

  static void sidecar(const std::filesystem::path& session, const std::string& pdf_filename, const std::string& doc_id,
                      const std::vector<store::PageText>& pages) {
    store::DocumentText t{doc_id, pdf_filename, pages};
    // The sidecar's path is derived from the PDF's path inside the session, so it lands where the
    // store will look for that document's text.
    write_text(store::sidecar_text_path(session / pdf_filename), to_pretty(store::document_text_to_json(t)));
  }

 private:
  TempDir tmp_;
  ScopedHome home_;
};

}  // namespace tessaverdin::testing
