// OCR text persisted into sidecars, and the backfill walk over every course and session.
#include <gtest/gtest.h>

#include "documents/slide_text.hpp"
#include "documents/text_sidecar.hpp"
#include "support/error_of.hpp"
#include "support/pdf_fixture.hpp"
#include "support/temp_dir.hpp"

namespace tessaverdin::documents {
namespace {

using testing::make_pdf;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

using Pages = std::vector<std::pair<std::uint32_t, std::string>>;

// Tests persist_slide_ocr_in and the backfill walk. persist_slide_ocr_in writes one OCR'd page
// into the text sidecar of a document found by id in a session's session.json. The backfill walks
// a data root's course and session folders and creates sidecars only where missing. flat and
// sidecar_json convert page lists to and from the pair form used in expectations; sidecar_json
// yields the same pretty JSON the code writes, so whole files compare byte for byte. The
// PersistOcr fixture's session.json holds deliberately odd records: empty, null and escaping PDF
// names, a repeated id, a numeric id and a bare string.
Pages flat(const std::vector<PageText>& pages) {
  Pages out;
  for (const auto& p : pages) out.emplace_back(p.index, p.text);
  return out;
}

std::string sidecar_json(const std::string& doc_id, const std::string& source, const Pages& pages) {
  store::DocumentText d{doc_id, source, {}};
  for (const auto& [i, text] : pages) d.pages.push_back({i, text});
  return to_pretty(store::document_text_to_json(d));
}

class PersistOcr : public ::testing::Test {
 protected:
  void SetUp() override {
    session = t / "Course" / "session";
    write_text(session / "session.json", R"({
      "session_id": "s", "documents": [
        {"id": "doc_0", "title": "Deck", "pdf_filename": "Deck.pdf", "viewable": true},
        {"id": "doc_1", "pdf_filename": ""},
        {"id": "doc_2", "pdf_filename": null},
        {"id": "doc_3", "pdf_filename": "../outside.pdf"},
        {"id": "doc_0", "pdf_filename": "Second.pdf"},
        {"id": 5, "pdf_filename": "Five.pdf"},
        "doc_4"
      ]})");
  }

  // Only the failure matters here, so page and text default to 1 and "x".
  std::string error_of(std::string_view id, std::uint32_t page = 1, std::string_view text = "x") {
    return testing::error_of([&] { persist_slide_ocr_in(session, id, page, text); });
  }

  Pages pages_of(const std::string& pdf) {
    auto d = read_text_sidecar(session / pdf);
    // A missing sidecar maps to a sentinel page 0, so it never matches an expected empty list.
    return d ? flat(d->pages) : Pages{{0, "(no sidecar)"}};
  }

  TempDir t;
  std::filesystem::path session;
};

TEST_F(PersistOcr, PagesAreInsertedInOrderAndReplacedInPlace) {
  write_text(session / "Deck.pdf.text.json",
             sidecar_json("orig", "Orig.pdf", {{1, "one"}, {3, "three"}, {7, "seven"}}));
  // Page 5 lands between 3 and 7, the text is trimmed from "  five\n " to "five", and the
  // sidecar's existing doc_id "orig" and source "Orig.pdf" are kept rather than replaced by the
  // record's names.
  persist_slide_ocr_in(session, "doc_0", 5, "  five\n ");
  EXPECT_EQ(read_text(session / "Deck.pdf.text.json"),
            sidecar_json("orig", "Orig.pdf", {{1, "one"}, {3, "three"}, {5, "five"}, {7, "seven"}}));
  persist_slide_ocr_in(session, "doc_0", 3, "new three");
  // Whitespace-only text keeps page 7 with empty text instead of removing it.
  persist_slide_ocr_in(session, "doc_0", 7, " \t\n");
  EXPECT_EQ(pages_of("Deck.pdf"), (Pages{{1, "one"}, {3, "new three"}, {5, "five"}, {7, ""}}));
  // Only the first record with id doc_0 is used; the later one naming Second.pdf is ignored.
  EXPECT_FALSE(std::filesystem::exists(session / "Second.pdf.text.json")) << "the first record of an id decides";
}

TEST_F(PersistOcr, EqualIndicesKeepTheirOrderAndOnlyTheFirstIsReplaced) {
  write_text(session / "Deck.pdf.text.json", sidecar_json("doc_0", "Deck.pdf", {{2, "a"}, {2, "b"}}));
  // Index 1 is inserted before both index-2 pages, and their relative order stays as it was.
  persist_slide_ocr_in(session, "doc_0", 1, "first");
  EXPECT_EQ(pages_of("Deck.pdf"), (Pages{{1, "first"}, {2, "a"}, {2, "b"}}));
  // Replacing index 2 changes only the first of the equal entries.
  persist_slide_ocr_in(session, "doc_0", 2, "A");
  EXPECT_EQ(pages_of("Deck.pdf"), (Pages{{1, "first"}, {2, "A"}, {2, "b"}}));
}

TEST_F(PersistOcr, MissingOrUnparsableSidecarStartsAfreshWithTheRecordsNames) {
  // No PDF and no sidecar exist yet.
  persist_slide_ocr_in(session, "doc_0", 4, "four");
  EXPECT_EQ(read_text(session / "Deck.pdf.text.json"), sidecar_json("doc_0", "Deck.pdf", {{4, "four"}}));
  // Invalid JSON, an object without pages, a top-level array and an empty file are all discarded
  // and rebuilt with only the new page.
  for (const char* broken : {"{not json", "{\"doc_id\": \"d\", \"source_filename\": \"s\"}", "[1, 2, 3]", ""}) {
    write_text(session / "Deck.pdf.text.json", broken);
    persist_slide_ocr_in(session, "doc_0", 2, "two");
    EXPECT_EQ(read_text(session / "Deck.pdf.text.json"), sidecar_json("doc_0", "Deck.pdf", {{2, "two"}})) << broken;
  }
}

TEST_F(PersistOcr, UnreadableSidecarFailsInsteadOfDroppingItsPages) {
  // Unlike an unparsable sidecar, one that cannot be read at all raises the system error, and the
  // directory is left in place.
  std::filesystem::create_directories(session / "Deck.pdf.text.json" / "inside");
  EXPECT_EQ(error_of("doc_0"), "Is a directory (os error 21)");
  EXPECT_TRUE(std::filesystem::exists(session / "Deck.pdf.text.json" / "inside"));
}

TEST_F(PersistOcr, RecordLookupFailures) {
  struct Row {
    std::string id;
    std::string error;
  } rows[] = {
      {"doc_1", "document has no rendered PDF"},
      {"doc_2", "document doc_2 not found in session"},
      {"doc_9", "document doc_9 not found in session"},
      {"doc_4", "document doc_4 not found in session"},
      {"5", "document 5 not found in session"},
      // Not one plain file name: never joined to the folder.
      {"doc_3", "document doc_3 not found in session"},
  };
  // An empty pdf_filename gets its own error. A null name, an unknown id, a bare string record and
  // the numeric id 5, which "5" does not match, all report not found. So does "../outside.pdf",
  // and the check after the loop shows nothing was written outside the session.
  for (const auto& r : rows) EXPECT_EQ(error_of(r.id), r.error) << r.id;
  EXPECT_FALSE(std::filesystem::exists(t / "Course" / "outside.pdf.text.json"));

  // No documents key, an object instead of an array, or a top-level array all mean the id is not
  // found.
  for (const char* meta : {"{}", "{\"documents\": {\"id\": \"doc_0\"}}", "[]"}) {
    write_text(session / "session.json", meta);
    EXPECT_EQ(error_of("doc_0"), "document doc_0 not found in session") << meta;
  }
}

TEST_F(PersistOcr, SessionRecordFailuresGiveTheUnderlyingText) {
  write_text(session / "session.json", "{\"documents\": [");
  std::string json_text;
  try {
    // The expected text is taken from parse_json itself, so the check holds whatever wording and
    // position the parser reports.
    parse_json("{\"documents\": [");
  } catch (const JsonError& e) {
    json_text = e.text();
  }
  ASSERT_NE(json_text.find(" at line 1 column "), std::string::npos);
  EXPECT_EQ(error_of("doc_0"), json_text);

  std::filesystem::remove(session / "session.json");
  // A missing session.json surfaces the system's own error text.
  EXPECT_EQ(error_of("doc_0"), "No such file or directory (os error 2)");
}

TEST_F(PersistOcr, CommandNeedsAnActiveSession) {
  // A default-constructed CurrentSession has no session, so the command form refuses. After
  // set_current_session it writes into that folder.
  store::CurrentSession state;
  try {
    persist_slide_ocr(state, "doc_0", 1, "x");
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "no active session");
  }
  store::set_current_session(state, session);
  persist_slide_ocr(state, "doc_0", 1, "x");
  EXPECT_EQ(pages_of("Deck.pdf"), (Pages{{1, "x"}}));
}

TEST(Backfill, NoDataRootGivesAnEmptyReport) {
  TempDir t;
  // An absent root yields an all-zero report with no failures. With the home folder set to an
  // empty temp directory, the command form reports the same zeros, serialised with keys in the
  // order shown.
  EXPECT_EQ(backfill_slide_text_in(t / "absent"), BackfillReport{});
  testing::ScopedHome home(t.path());
  EXPECT_EQ(backfill_report_to_json(backfill_slide_text()).dump(),
            R"({"sessions_scanned":0,"docs_scanned":0,"sidecars_created":0,"sidecars_existing":0,"failures":[]})");
}

TEST(Backfill, WalksRealCourseAndSessionFoldersAndCreatesOnlyMissingSidecars) {
  TempDir t;
  auto root = t / "Tessaverdin";
  auto docs = [](const std::string& list) { return "{\"documents\": [" + list + "]}"; };
  // A hidden folder that would count if it were visited.
  write_text(root / ".index" / "s" / "session.json", docs(R"({"id": "h", "pdf_filename": "H.pdf"})"));
  write_text(root / ".index" / "s" / "H.pdf", make_pdf({{"hidden"}}));

  auto s1 = root / "Algebra" / "s1";
  write_text(s1 / "session.json", docs(R"({"id": "doc_0", "pdf_filename": "A.pdf"},
      {"id": "doc_1", "pdf_filename": "Missing.pdf"}, {"id": "doc_2", "pdf_filename": ""},
      {"id": "doc_3"}, {"id": "doc_4", "pdf_filename": 7}, {"pdf_filename": "NoId.pdf"},
      {"id": "doc_6", "pdf_filename": "../../Elsewhere.pdf"})"));
  write_text(s1 / "A.pdf", make_pdf({{"Algebra one"}, {"Algebra two"}}));
  write_text(s1 / "NoId.pdf", make_pdf({{"anonymous"}}));
  write_text(root / "Elsewhere.pdf", make_pdf({{"outside"}}));
  auto s2 = root / "Algebra" / "s2";
  write_text(s2 / "session.json", docs(R"({"id": "doc_0", "pdf_filename": "B.pdf"},
      {"id": "doc_1", "pdf_filename": "Broken.pdf"})"));
  write_text(s2 / "B.pdf", make_pdf({{"bee"}}));
  write_text(s2 / "B.pdf.text.json", "whatever is there counts");
  std::filesystem::create_directories(s2 / "Broken.pdf");
  write_text(root / "Algebra" / "s3" / "session.json", "{broken");
  std::filesystem::create_directories(root / "Algebra" / "s4");
  write_text(root / "Algebra" / "notes.txt", "not a session");
  std::filesystem::create_directory_symlink(s1, root / "Algebra" / "linked");
  write_text(root / "Biology" / "s1" / "session.json", R"({"documents": {"0": {"pdf_filename": "C.pdf"}}})");
  std::filesystem::create_directory_symlink(root / "Algebra", root / "Linked course");
  write_text(root / "stray.txt", "x");

  std::string broken = (s2 / "Broken.pdf").string();
  // Expected on the first run: A.pdf and NoId.pdf are created (NoId's with an empty doc_id),
  // B.pdf's sidecar counts as existing whatever its content, and the directory Broken.pdf is the
  // one failure. Hidden folders and paths leaving the session are never written. If either
  // directory symlink were followed, s1 would be visited twice and the existing count would exceed
  // 1.
  BackfillReport first{
      .sessions_scanned = 5,
      .docs_scanned = 5,
      .sidecars_created = 2,
      .sidecars_existing = 1,
      .failures = {broken + ": text extraction failed for " + broken + ": Is a directory (os error 21)"}};
  EXPECT_EQ(backfill_slide_text_in(root), first);
  auto a = read_text_sidecar(s1 / "A.pdf");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->doc_id, "doc_0");
  EXPECT_EQ(flat(a->pages), (Pages{{1, "Algebra one"}, {2, "Algebra two"}}));
  EXPECT_EQ(read_text_sidecar(s1 / "NoId.pdf")->doc_id, "");
  EXPECT_EQ(read_text(s2 / "B.pdf.text.json"), "whatever is there counts");
  EXPECT_FALSE(std::filesystem::exists(root / ".index" / "s" / "H.pdf.text.json"));
  EXPECT_FALSE(std::filesystem::exists(root / "Elsewhere.pdf.text.json"));

  // On the second run the two new sidecars count as existing, and the Broken.pdf failure repeats
  // unchanged.
  BackfillReport second = first;
  second.sidecars_created = 0;
  second.sidecars_existing = 3;
  EXPECT_EQ(backfill_slide_text_in(root), second);
}

TEST(Backfill, UnlistableDataRootIsAnError) {
  TempDir t;
  // A root that exists but is a file raises the listing error, unlike an absent root, which gives
  // an empty report.
  write_text(t / "Tessaverdin", "a file, not a folder");
  try {
    backfill_slide_text_in(t / "Tessaverdin");
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "Not a directory (os error 20)");
  }
}

}  // namespace
}  // namespace tessaverdin::documents
