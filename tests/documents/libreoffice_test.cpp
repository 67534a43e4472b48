// Real LibreOffice: a small deck written at test time is turned into a .pptx by soffice itself,
// then imported, which must give a viewable PDF with the deck's slide text in its sidecar.
#include <chrono>
#include <set>

#include <gtest/gtest.h>

#include "documents/import.hpp"
#include "documents/text_sidecar.hpp"
#include "platform/process.hpp"
#include "support/temp_dir.hpp"

namespace tessaverdin::documents {
namespace {

using testing::read_text;
using testing::TempDir;
using testing::write_text;

// Builds a flat OpenDocument presentation from slide strings and drives one end-to-end test. In
// that test soffice converts the deck to .pptx, the .pptx is imported into a fresh session folder,
// and the test checks the returned record, the PDF header, the text sidecar and the exact set of
// files left behind. Each slide becomes a page named page1, page2 and so on by 1-based position,
// holding one text frame with one paragraph. The strings are pasted into the XML as they are, so
// they must not contain markup characters.
std::string flat_odp(const std::vector<std::string>& slides) {
  std::string pages;
  for (std::size_t i = 0; i < slides.size(); ++i) {
    pages += "<draw:page draw:name=\"page" + std::to_string(i + 1) +
             "\"><draw:frame svg:x=\"2cm\" svg:y=\"2cm\" svg:width=\"20cm\" svg:height=\"3cm\"><draw:text-box>"
             "<text:p>" +
             slides[i] + "</text:p></draw:text-box></draw:frame></draw:page>\n";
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

TEST(LibreOffice, RealPptxBecomesAViewablePdfWithItsSlideText) {
  auto soffice = find_soffice();
  // A missing soffice fails the test instead of skipping it.
  ASSERT_TRUE(soffice) << "LibreOffice is part of the test setup";
  TempDir t;
  testing::ScopedHome home(t / "home");
  std::filesystem::create_directories(t / "home");

  // soffice itself writes the .pptx from a flat OpenDocument deck.
  write_text(t / "make" / "Week 2.fodp", flat_odp({"Alpha slide about entropy", "Beta slide on gradients"}));
  // soffice gets its own profile folder inside the temp directory through -env:UserInstallation,
  // so the conversion does not use any existing profile.
  std::filesystem::create_directories(t / "make" / "profile");
  auto made = platform::run_process(
      {soffice->string(), "-env:UserInstallation=file://" + (t / "make" / "profile").string(), "--headless",
       "--norestore", "--convert-to", "pptx", "--outdir", (t / "src").string(), (t / "make" / "Week 2.fodp").string()},
      {.time_limit = std::chrono::seconds(120)});
  // Both checks are needed: a run that hits the 120-second limit is reported as timed out rather
  // than only as a failed exit.
  ASSERT_TRUE(made.status.success() && !made.timed_out) << made.err;
  auto pptx = t / "src" / "Week 2.pptx";
  // A successful exit alone does not prove the output exists; the name keeps the stem "Week 2",
  // space included, with the new extension.
  ASSERT_TRUE(std::filesystem::exists(pptx)) << made.out << made.err;

  auto session = t / "course" / "session";
  std::filesystem::create_directories(session);
  auto docs = add_document_to_session(session, {pptx.string()}, 0);
  ASSERT_EQ(docs.size(), 1u);
  // Import index 0 gives the id doc_0; the title is the stem, and the copy and the rendered PDF
  // share that stem.
  EXPECT_EQ(docs[0], (store::Document{"doc_0", "Week 2", "Week 2.pptx", "Week 2.pdf", store::DocumentKind::pptx, true,
                                      std::nullopt}));
  EXPECT_EQ(read_text(session / "Week 2.pdf").substr(0, 5), "%PDF-");

  auto text = read_text_sidecar(session / "Week 2.pdf");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->doc_id, "doc_0");
  EXPECT_EQ(text->source_filename, "Week 2.pdf");
  // Page indices 1 and 2 follow slide order in the deck.
  EXPECT_EQ(text->pages, (std::vector<PageText>{{1, "Alpha slide about entropy"}, {2, "Beta slide on gradients"}}));

  std::set<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(session)) left.insert(e.path().filename().string());
  // Exactly three entries may remain: the copied source, its PDF and the PDF's sidecar, with no
  // conversion leftovers.
  EXPECT_EQ(left, (std::set<std::string>{"Week 2.pptx", "Week 2.pdf", "Week 2.pdf.text.json"}));
}

}  // namespace
}  // namespace tessaverdin::documents
