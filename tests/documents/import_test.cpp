// Importing documents into a session folder: the per-document outcomes, XFA handling, slide deck
// conversion with stand-in converters for every failure, and the rule that an import never
// replaces anything in the folder.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "documents/import.hpp"
#include "documents/text_sidecar.hpp"
#include "support/pdf_fixture.hpp"
#include "support/temp_dir.hpp"

namespace tessaverdin::documents {
namespace {

using namespace std::chrono_literals;
using store::Document;
using store::DocumentKind;
using testing::make_pdf;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// Lists only the folder's top level, as a set, so comparisons ignore listing order; hidden names
// are included, which the final check relies on.
std::set<std::string> entries(const std::filesystem::path& dir) {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// Builds a Document in field order so whole results can be compared with ==, each field in the
// failure output.
Document doc(std::string id, std::string title, std::string original, std::string pdf, DocumentKind kind, bool viewable,
             std::optional<std::string> error) {
  return Document{std::move(id), std::move(title), std::move(original), std::move(pdf),
                  kind,          viewable,         std::move(error)};
}

// Each test gets a fresh temporary folder t with an empty session folder and a folder of sources.
class Import : public ::testing::Test {
 protected:
  void SetUp() override {
    session = t / "session";
    src = t / "src";
    std::filesystem::create_directories(session);
    std::filesystem::create_directories(src);
  }

  // Returns the path as a string, the form add_document_to_session takes for its sources.
  std::string source(const std::string& name, std::string_view bytes) {
    write_text(src / name, bytes);
    return (src / name).string();
  }

  // A stand-in program: records its arguments one per line in `args`, then runs `body`.
  std::filesystem::path script(const std::string& name, const std::string& body) {
    auto p = t / "bin" / name;
    // The args file is overwritten on every run, so recorded_args sees only the latest run's
    // arguments.
    write_text(p, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + (t / "args").string() + "'\n" + body + "\n");
    ::chmod(p.c_str(), 0755);
    // The file is made executable (0755) before its path is returned, so it can be run as a
    // program.
    return p;
  }

  // A stand-in soffice that converts by copying a PDF to the name the real one would write.
  std::filesystem::path converting_soffice(const std::vector<std::vector<std::string>>& pages) {
    write_text(t / "converted.pdf", make_pdf(pages));
    return script("soffice",
                  "out=''; prev=''; last=''\n"
                  "for a in \"$@\"; do [ \"$prev\" = --outdir ] && out=$a; prev=$a; last=$a; done\n"
                  "name=$(basename \"$last\"); cp '" +
                      (t / "converted.pdf").string() + "' \"$out/${name%.*}.pdf\"");
  }

  // An empty optional is returned by find_soffice as is, which the failure test uses for
  // "LibreOffice not found"; the 2-second limit keeps the hanging case short.
  ImportOptions with_soffice(std::optional<std::filesystem::path> soffice) {
    ImportOptions o;
    o.find_soffice = [soffice] { return soffice; };
    o.soffice_time_limit = 2s;
    return o;
  }

  std::vector<std::string> recorded_args() {
    std::vector<std::string> out;
    std::istringstream in(read_text(t / "args"));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  // Declared before session and src, which SetUp fills in from it.
  TempDir t;
  std::filesystem::path session;
  std::filesystem::path src;
};

// Start number 0 and no sources: no documents, and the folder still holds only session.json.
TEST_F(Import, EmptyListGivesNothingAndLeavesTheFolderAlone) {
  write_text(session / "session.json", "{}");
  // The third argument is the number of the first document id.
  EXPECT_TRUE(add_document_to_session(session, {}, 0).empty());
  EXPECT_EQ(entries(session), (std::set<std::string>{"session.json"}));
}

// Starting at 3, the missing file takes doc_3 and the next doc_4: every source uses up a number,
// found or not.
TEST_F(Import, MissingSourceKeepsItsNumberAndThePathAsTitle) {
  auto missing = (src / "gone.pdf").string();
  auto a = source("a.pdf", make_pdf({{"Page one"}}));
  auto docs = add_document_to_session(session, {missing, a}, 3);
  ASSERT_EQ(docs.size(), 2u);
  // A missing file keeps its full path as title and original name, since there is no copy to name.
  EXPECT_EQ(docs[0], doc("doc_3", missing, missing, "", DocumentKind::unknown, false, "file not found: " + missing));
  // A found file's title is its name without extension.
  EXPECT_EQ(docs[1], doc("doc_4", "a", "a.pdf", "a.pdf", DocumentKind::pdf, true, std::nullopt));
  auto text = read_text_sidecar(session / "a.pdf");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->doc_id, "doc_4");
  ASSERT_EQ(text->pages.size(), 1u);
  EXPECT_EQ(text->pages[0].text, "Page one");
  // The copy is byte-for-byte the source.
  EXPECT_EQ(read_text(session / "a.pdf"), read_text(src / "a.pdf"));
}

// Unsupported files are still copied into the session but get no PDF name and are not viewable.
TEST_F(Import, UnsupportedFilesAreCopiedButNotShown) {
  auto txt = source("readme.txt", "hello");
  auto bare = source("Makefile", "all:");
  // "\xff" is not valid UTF-8; it is stored as U+FFFD (bytes EF BF BD), both in the document and
  // as the copy's name on disk.
  auto bad = source("x.p\xff", "bytes");
  auto docs = add_document_to_session(session, {txt, bare, bad}, 0);
  ASSERT_EQ(docs.size(), 3u);
  EXPECT_EQ(docs[0], doc("doc_0", "readme", "readme.txt", "", DocumentKind::unknown, false, "unsupported file type"));
  EXPECT_EQ(docs[1], doc("doc_1", "Makefile", "Makefile", "", DocumentKind::unknown, false, "unsupported file type"));
  EXPECT_EQ(docs[2], doc("doc_2", "x", "x.p\xEF\xBF\xBD", "", DocumentKind::unknown, false, "unsupported file type"));
  EXPECT_EQ(entries(session), (std::set<std::string>{"readme.txt", "Makefile", "x.p\xEF\xBF\xBD"}));
}

// The kind comes from the ".pdf" extension alone, yet neither source is copied; opening a FIFO for
// reading would wait for a writer, so the test would hang if the import opened it.
TEST_F(Import, SourcesThatAreNotRegularFilesFailWithoutBlocking) {
  std::filesystem::create_directory(src / "folder.pdf");
  ASSERT_EQ(::mkfifo((src / "pipe.pdf").c_str(), 0644), 0);
  auto docs = add_document_to_session(session, {(src / "folder.pdf").string(), (src / "pipe.pdf").string()}, 0);
  ASSERT_EQ(docs.size(), 2u);
  EXPECT_EQ(docs[0], doc("doc_0", "folder", "folder.pdf", "", DocumentKind::pdf, false,
                         "could not copy file into session: not a regular file"));
  EXPECT_EQ(docs[1], doc("doc_1", "pipe", "pipe.pdf", "", DocumentKind::pdf, false,
                         "could not copy file into session: not a regular file"));
  // A failed copy leaves no partial file in the session.
  EXPECT_TRUE(entries(session).empty());
}

// The missing folder is not created; each document reports the system error text for errno 2
// instead.
TEST_F(Import, MissingSessionFolderIsACopyFailureForEachDocument) {
  auto a = source("a.pdf", make_pdf({{"x"}}));
  auto docs = add_document_to_session(t / "nowhere", {a, a}, 0);
  ASSERT_EQ(docs.size(), 2u);
  for (const auto& d : docs) {
    EXPECT_EQ(d.error, "could not copy file into session: No such file or directory (os error 2)");
    EXPECT_FALSE(d.viewable);
  }
  EXPECT_FALSE(std::filesystem::exists(t / "nowhere"));
}

// With default options the test expects the "Acrobat not installed" notice; the form is still
// shown under its own name and still gets a text sidecar.
TEST_F(Import, XfaFormWithoutAcrobatStaysViewableUnderItsOwnName) {
  auto form = source("Form.pdf", make_pdf({{"Tax form"}}, "/AcroForm << /Fields [] /XFA [(x) 0 0 R] >>"));
  auto docs = add_document_to_session(session, {form}, 0);
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_EQ(docs[0], doc("doc_0", "Form", "Form.pdf", "Form.pdf", DocumentKind::pdf, true,
                         "XFA detected; could not flatten (full Adobe Acrobat not installed (free Adobe Reader "
                         "can't auto-flatten — its print-to-PDF stalls on a Save-As dialog). The on-screen XFA "
                         "banner explains the manual workflow.)"));
  EXPECT_TRUE(std::filesystem::exists(session / "Form.pdf.text.json"));
}

// Each row stands in for one Acrobat outcome and the notice it produces.
TEST_F(Import, AcrobatOutcomesBecomeTheXfaNotice) {
  write_text(t / "flat.pdf", make_pdf({{"Flattened form"}}));
  // The target path is the last argument.
  std::string write_target = "for a in \"$@\"; do last=$a; done; cp '" + (t / "flat.pdf").string() + "' \"$last\"";
  struct Row {
    std::string body;
    std::string pdf_filename;
    std::string error;
  } rows[] = {
      {write_target, "Form.flat.pdf", "XFA flattened via Acrobat.exe"},
      {"exit 0", "Form.pdf",
       "XFA detected; could not flatten (Acrobat.exe ran but produced no output PDF. Microsoft Print to PDF usually "
       "requires confirming a Save-As dialog; install Adobe Acrobat (full) for headless flattening.)"},
      {"exit 2", "Form.pdf", "XFA detected; could not flatten (Acrobat.exe exited exit code: 2)"},
      {"exec sleep 30", "Form.pdf",
       "XFA detected; could not flatten (Acrobat.exe timed out after 1s — likely waiting for a save dialog. Tip: "
       "full Adobe Acrobat (not Reader) automates more reliably.)"},
  };
  // The session is emptied for every row, so a PDF left by an earlier row can't change the next
  // row's names.
  for (const auto& r : rows) {
    std::filesystem::remove_all(session);
    std::filesystem::create_directories(session);
    auto form = source("Form.pdf", make_pdf({{"Form"}}, "/AcroForm << /XFA [] >>"));
    auto acrobat = script("Acrobat.exe", r.body);
    ImportOptions o;
    o.find_acrobat = [acrobat] { return acrobat; };
    // The 1-second limit cuts the "sleep 30" row short, which is why its notice says "after 1s".
    o.acrobat_time_limit = 1s;
    auto docs = add_document_to_session(session, {form}, 0, o);
    ASSERT_EQ(docs.size(), 1u);
    EXPECT_EQ(docs[0], doc("doc_0", "Form", "Form.pdf", r.pdf_filename, DocumentKind::pdf, true, r.error)) << r.body;
    // Acrobat is always handed the copy inside the session and the "Form.flat.pdf" target beside
    // it, whatever the outcome.
    EXPECT_EQ(recorded_args(),
              (std::vector<std::string>{"/n", "/h", "/t", (session / "Form.pdf").string(), "Microsoft Print to PDF",
                                        (session / "Form.flat.pdf").string()}));
    // The sidecar follows whichever PDF is shown: the flattened one on success, the copied form
    // otherwise.
    EXPECT_TRUE(std::filesystem::exists(sidecar_text_path(session / r.pdf_filename))) << r.body;
  }
}

// Starting at 5 gives the only document doc_5.
TEST_F(Import, ConvertedDeckKeepsItsKindAndGetsThePdfAndSidecar) {
  auto soffice = converting_soffice({{"Slide one"}, {"Slide two"}});
  auto deck = source("W.pptx", "not really a deck");
  auto docs = add_document_to_session(session, {deck}, 5, with_soffice(soffice));
  ASSERT_EQ(docs.size(), 1u);
  // The kind stays pptx even though the PDF is shown; the PDF takes the deck's stem, W.pdf.
  EXPECT_EQ(docs[0], doc("doc_5", "W", "W.pptx", "W.pdf", DocumentKind::pptx, true, std::nullopt));
  // Only the deck, its PDF and the sidecar remain, so the conversion's work folder was removed.
  EXPECT_EQ(entries(session), (std::set<std::string>{"W.pptx", "W.pdf", "W.pdf.text.json"}));
  auto text = read_text_sidecar(session / "W.pdf");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->doc_id, "doc_5");
  EXPECT_EQ(text->source_filename, "W.pdf");
  ASSERT_EQ(text->pages.size(), 2u);
  EXPECT_EQ(text->pages[1].text, "Slide two");

  // The converter ran in a private folder (now gone) with a private profile.
  auto args = recorded_args();
  // Ten arguments; the ninth (index 8) is the --outdir value "<work>/out", so dropping "/out"
  // leaves the work folder.
  ASSERT_EQ(args.size(), 10u);
  std::string work = args[8].substr(0, args[8].size() - std::string("/out").size());
  EXPECT_EQ(std::filesystem::path(work).parent_path(), session);
  // ".convert-" is nine characters, the length of the prefix checked.
  EXPECT_EQ(std::filesystem::path(work).filename().string().substr(0, 9), ".convert-");
  // The deck is copied into the work folder as "deck.pptx", so the converter never sees the user's
  // file name; the profile lives in the work folder too.
  EXPECT_EQ(args, (std::vector<std::string>{"-env:UserInstallation=file://" + work + "/profile", "--headless",
                                            "--norestore", "--nologo", "--nofirststartwizard", "--convert-to", "pdf",
                                            "--outdir", work + "/out", work + "/deck.pptx"}));
}

// Each row is one way the converter can fail; each must yield the same document shape and leave
// only the copied deck.
TEST_F(Import, ConverterFailuresAreRecordedAndLeaveNoTrace) {
  std::string not_found =
      "LibreOffice not found. Install from " + std::string(kOfficeSuiteDownloadPage) +
      " (free) to convert PowerPoint/Keynote/ODP slides to PDF, or export to PDF first and re-upload.";
  auto plain_file = t / "bin" / "not-executable";
  write_text(plain_file, "#!/bin/sh\n");
  ::chmod(plain_file.c_str(), 0644);
  struct Row {
    std::optional<std::filesystem::path> soffice;
    std::string error;
  } rows[] = {
      {std::nullopt, not_found},
      {script("fails", "printf 'Error: source file could not be loaded\\n\\377' >&2; exit 1"),
       "soffice exited exit code: 1: Error: source file could not be loaded\n\xEF\xBF\xBD"},
      {script("silent", "exit 0"), "soffice ran but produced no output PDF"},
      {script("hangs", "sleep 30 & wait"), "soffice timed out after 2s"},
      {plain_file, "running soffice: Permission denied (os error 13)"},
  };
  for (const auto& r : rows) {
    std::filesystem::remove_all(session);
    std::filesystem::create_directories(session);
    auto deck = source("Lecture 3.odp", "deck bytes");
    auto start = std::chrono::steady_clock::now();
    auto docs = add_document_to_session(session, {deck}, 0, with_soffice(r.soffice));
    // Twenty seconds is far above the 2-second limit but below the 30-second sleep.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    ASSERT_EQ(docs.size(), 1u);
    EXPECT_EQ(docs[0], doc("doc_0", "Lecture 3", "Lecture 3.odp", "", DocumentKind::odp, false, r.error));
    // Only the copied deck remains: no PDF, sidecar or work folder after a failure.
    EXPECT_EQ(entries(session), (std::set<std::string>{"Lecture 3.odp"})) << r.error;
  }
}

// Names clash with the session's files, with each other and with a stray sidecar; twelve sources,
// numbered from 0.
TEST_F(Import, CopiesNeverReplaceSessionFilesOrEachOther) {
  // The session's own files, an earlier document with its PDF and sidecar, and a stray sidecar.
  const std::map<std::string, std::string> before = {
      {"session.json", "{\"documents\": []}"},
      {"events.jsonl", "{\"t\":\"marker\"}\n"},
      {"audio.wav", "RIFF"},
      {"export.md", "# export"},
      {"audio_20240101_101010.wav", "RIFF old"},
      {"X.pdf", make_pdf({{"earlier X"}})},
      {"X.pdf.text.json", "{\"earlier\": true}"},
      {"W.pdf", make_pdf({{"earlier W"}})},
      {"Y (2).pdf.text.json", "stray"},
  };
  // Written first, so every clash below is with a file that already exists.
  for (const auto& [name, bytes] : before) write_text(session / name, bytes);
  auto soffice = converting_soffice({{"converted"}});

  std::vector<std::string> sources;
  for (const char* name :
       {"session.json", "events.jsonl", "audio.wav", "export.md", "audio_20240101_101010.wav", "X.pdf.text.json"}) {
    sources.push_back(source(name, std::string("imported ") + name));
  }
  sources.push_back(source("X.pdf", make_pdf({{"new X"}})));
  // The session's own X.pdf as a source is copied like any other, to "X (3).pdf", with its earlier
  // bytes.
  sources.push_back((session / "X.pdf").string());  // a file of the session itself
  sources.push_back(source("Y.pdf", make_pdf({{"Y one"}})));
  // Same name as the previous source from another folder, so the two copies clash with each other.
  sources.push_back(t / "other" / "Y.pdf");
  write_text(sources.back(), make_pdf({{"Y two"}}));
  sources.push_back(source("W.pptx", "deck one"));
  sources.push_back(source("W.odp", "deck two"));

  auto docs = add_document_to_session(session, sources, 0, with_soffice(soffice));
  ASSERT_EQ(docs.size(), sources.size());
  std::vector<std::pair<std::string, std::string>> names;
  for (const auto& d : docs) names.emplace_back(d.original_filename, d.pdf_filename);
  // The second Y skips "Y (2)" because its sidecar name "Y (2).pdf.text.json" is taken; the decks'
  // PDFs go to "W (2).pdf" and "W (3).pdf" because W.pdf exists.
  EXPECT_EQ(names, (std::vector<std::pair<std::string, std::string>>{
                       {"session (2).json", ""},
                       {"events (2).jsonl", ""},
                       {"audio (2).wav", ""},
                       {"export (2).md", ""},
                       {"audio_20240101_101010 (2).wav", ""},
                       {"X.pdf.text (2).json", ""},
                       {"X (2).pdf", "X (2).pdf"},
                       {"X (3).pdf", "X (3).pdf"},
                       {"Y.pdf", "Y.pdf"},
                       {"Y (3).pdf", "Y (3).pdf"},  // "Y (2).pdf" would take over the stray sidecar
                       {"W.pptx", "W (2).pdf"},
                       {"W.odp", "W (3).pdf"},
                   }));
  // The title comes from the source's name, not the renamed copy: "session", not "session (2)".
  EXPECT_EQ(docs[0].title, "session");
  EXPECT_EQ(docs[11].title, "W");
  // Every file that existed before keeps its bytes.
  for (const auto& [name, bytes] : before) EXPECT_EQ(read_text(session / name), bytes) << name;
  EXPECT_EQ(read_text(session / "X (3).pdf"), before.at("X.pdf"));
  EXPECT_EQ(read_text_sidecar(session / "X (2).pdf")->pages.at(0).text, "new X");
  // The sidecar belongs to the second Y's copy, not the stray one.
  EXPECT_EQ(read_text_sidecar(session / "Y (3).pdf")->pages.at(0).text, "Y two");
  // The second deck is the twelfth source, so with start 0 its id is doc_11.
  EXPECT_EQ(read_text_sidecar(session / "W (3).pdf")->doc_id, "doc_11");
  // No hidden leftovers, such as a ".convert-" work folder, remain in the session.
  for (const auto& name : entries(session)) EXPECT_NE(name.front(), '.') << "left behind: " << name;
}

}  // namespace
}  // namespace tessaverdin::documents
