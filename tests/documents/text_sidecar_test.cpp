// Text sidecars: cutting extracted text into pages, the exact bytes written, extraction from a
// real PDF, and how a failed extraction is reported.
#include <gtest/gtest.h>

#include "documents/text_sidecar.hpp"
#include "support/pdf_fixture.hpp"
#include "support/temp_dir.hpp"

namespace tessaverdin::documents {
namespace {

using testing::make_pdf;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// Tests split_pages, which cuts extracted text into numbered pages at form feeds, and
// extract_text_sidecar, which extracts a PDF's text and writes the sidecar beside it, plus reading
// sidecars back, the stderr-only try_ variant and the error texts. flat reduces PageText lists to
// index/text pairs for comparison. make_pdf builds each test PDF from one inner list of lines per
// page.
std::vector<std::pair<std::uint32_t, std::string>> flat(const std::vector<PageText>& pages) {
  std::vector<std::pair<std::uint32_t, std::string>> out;
  for (const auto& p : pages) out.emplace_back(p.index, p.text);
  return out;
}

TEST(SplitPages, EveryFormFeedCountsAndBlankPagesKeepTheirNumbers) {
  using Pages = std::vector<std::pair<std::uint32_t, std::string>>;
  struct Row {
    std::string text;
    Pages pages;
  } rows[] = {
      {"one\f\fthree", {{1, "one"}, {3, "three"}}},
      {"one\f", {{1, "one"}}},
      {"\fsecond\f", {{2, "second"}}},
      {" \n\t ", {}},
      {"", {}},
      {"\f\f\f", {}},
      {"  padded line \n\n", {{1, "padded line"}}},
      {"a\nb\f\r\n c \r\n", {{1, "a\nb"}, {2, "c"}}},
      // Unicode white space (no-break space, ideographic space, line separator) is trimmed too.
      {"\xC2\xA0word\xE3\x80\x80\xE2\x80\xA8", {{1, "word"}}},
      // Invalid bytes are kept as replacement characters rather than dropping the page.
      {"bad\xff", {{1, "bad\xEF\xBF\xBD"}}},
  };
  // Every form feed ends a page, so "one\f\fthree" gives pages 1 and 3. Each page is trimmed at
  // both ends, but inner newlines stay ("a\nb"). A page left empty is dropped without renumbering
  // the rest, and a trailing form feed adds no page.
  for (const auto& r : rows) EXPECT_EQ(flat(split_pages(r.text)), r.pages) << r.text;
}

TEST(TextSidecar, WritesTheExactPrettyBytesNextToThePdf) {
  TempDir t;
  auto pdf = t / "Slides.flat.pdf";
  // The empty middle page makes the last page index 3. The sidecar name is the full PDF name plus
  // ".text.json", inner dots included.
  write_text(pdf, make_pdf({{"Entropy and (information)"}, {}, {"Gradient descent", "step two"}}));
  DocumentText d = extract_text_sidecar(pdf, "doc_4");
  EXPECT_EQ(d.doc_id, "doc_4");
  EXPECT_EQ(d.source_filename, "Slides.flat.pdf");
  // The bytes are pinned exactly: two-space indent, keys in the order doc_id, source_filename,
  // pages, inner newlines escaped, and no final newline.
  EXPECT_EQ(read_text(t / "Slides.flat.pdf.text.json"),
            "{\n"
            "  \"doc_id\": \"doc_4\",\n"
            "  \"source_filename\": \"Slides.flat.pdf\",\n"
            "  \"pages\": [\n"
            "    {\n"
            "      \"index\": 1,\n"
            "      \"text\": \"Entropy and (information)\"\n"
            "    },\n"
            "    {\n"
            "      \"index\": 3,\n"
            "      \"text\": \"Gradient descent\\nstep two\"\n"
            "    }\n"
            "  ]\n"
            "}");
  EXPECT_EQ(read_text_sidecar(pdf), d);
}

TEST(TextSidecar, PdfWithoutAnyTextStillGetsASidecarWithNoPages) {
  TempDir t;
  auto pdf = t / "blank.pdf";
  write_text(pdf, make_pdf({{}, {}}));
  DocumentText d = extract_text_sidecar(pdf, "doc_0");
  EXPECT_TRUE(d.pages.empty());
  // Even with no text at all, a sidecar is written, with an empty pages array.
  EXPECT_EQ(read_text(t / "blank.pdf.text.json"),
            "{\n  \"doc_id\": \"doc_0\",\n  \"source_filename\": \"blank.pdf\",\n  \"pages\": []\n}");
}

TEST(TextSidecar, RewriteReplacesTheOldContentWhole) {
  TempDir t;
  auto pdf = t / "a.pdf";
  // The old file is longer than the new JSON, so any leftover tail would make the re-read fail to
  // parse.
  write_text(t / "a.pdf.text.json", std::string(5000, 'x'));
  write_text(pdf, make_pdf({{"fresh"}}));
  extract_text_sidecar(pdf, "doc_1");
  auto again = read_text_sidecar(pdf);
  ASSERT_TRUE(again);
  EXPECT_EQ(flat(again->pages), (std::vector<std::pair<std::uint32_t, std::string>>{{1, "fresh"}}));
}

TEST(TextSidecar, FailedExtractionNamesThePdfAndWritesNothing) {
  TempDir t;
  write_text(t / "garbage.pdf", "this is not a PDF at all");
  struct Row {
    std::filesystem::path pdf;
    std::string reason_prefix;
  } rows[] = {
      {t / "missing.pdf", "No such file or directory (os error 2)"},
      {t / "garbage.pdf", ""},
  };
  for (const auto& r : rows) {
    try {
      extract_text_sidecar(r.pdf, "doc_0");
      ADD_FAILURE() << r.pdf;
    } catch (const Error& e) {
      std::string head = "text extraction failed for " + r.pdf.string() + ": ";
      EXPECT_EQ(e.text().substr(0, head.size()), head);
      EXPECT_GT(e.text().size(), head.size()) << "no reason given";
      EXPECT_EQ(e.text().substr(head.size(), r.reason_prefix.size()), r.reason_prefix);
    }
    // On failure no sidecar is left behind.
    EXPECT_FALSE(std::filesystem::exists(sidecar_text_path(r.pdf)));
  }
}

TEST(TextSidecar, TryExtractPrintsOneLineAndNothingFromTheLibrary) {
  TempDir t;
  auto pdf = t / "broken.pdf";
  // The file starts like a PDF, so the library itself gets to parse it, and its own diagnostics
  // must not reach stderr.
  write_text(pdf, "%PDF-1.4\nnothing but noise\n%%EOF\n");
  ::testing::internal::CaptureStderr();
  try_extract_text_sidecar(pdf, "doc_2");
  std::string err = ::testing::internal::GetCapturedStderr();
  std::string head = "[documents] sidecar extraction failed: text extraction failed for " + pdf.string() + ": ";
  EXPECT_EQ(err.substr(0, head.size()), head) << err;
  // The first newline must also be the last character, so exactly one line is printed.
  EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
}

TEST(TextSidecar, WriteFailureGivesTheSystemText) {
  TempDir t;
  auto pdf = t / "a.pdf";
  write_text(pdf, make_pdf({{"x"}}));
  // A folder where the sidecar should go cannot be replaced by a file.
  std::filesystem::create_directory(t / "a.pdf.text.json");
  write_text(t / "a.pdf.text.json" / "keep", "x");
  try {
    extract_text_sidecar(pdf, "doc_0");
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_NE(e.text().find("(os error "), std::string::npos) << e.text();
    EXPECT_EQ(e.text().find("text extraction failed"), std::string::npos) << e.text();
  }
  EXPECT_TRUE(std::filesystem::exists(t / "a.pdf.text.json" / "keep"));
}

}  // namespace
}  // namespace tessaverdin::documents
