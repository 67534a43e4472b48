// Naming rules of the import: file name, title and kind from the source path string, the names a
// copy may never take, the numbered alternatives, and the XFA marker scan.
#include <gtest/gtest.h>

#include "documents/naming.hpp"
#include "documents/xfa.hpp"
#include "support/temp_dir.hpp"

namespace tessaverdin::documents {
namespace {

using store::DocumentKind;

// Table-driven checks on the import's naming helpers. derive_names turns a raw path string plus a
// fallback id into a file name, a title and a kind. is_reserved_session_name and numbered_name
// decide which names a copied document may take. name_is_free checks a real folder, and
// has_xfa_marker and pdf_has_xfa scan bytes for an XFA name. Every row carries its input and
// expected outputs, and a failure prints that input so the broken row is named.
TEST(DocumentNaming, FileNameTitleAndKindFollowTheLastComponent) {
  struct Row {
    std::string path, file_name, title;
    DocumentKind kind;
  } rows[] = {
      {"/home/u/Week1.pdf", "Week1.pdf", "Week1", DocumentKind::pdf},
      {"Notes.PDF", "Notes.PDF", "Notes", DocumentKind::pdf},
      {"/x/deck.PPTX", "deck.PPTX", "deck", DocumentKind::pptx},
      {"a.ppt", "a.ppt", "a", DocumentKind::ppt},
      {"talk.Odp", "talk.Odp", "talk", DocumentKind::odp},
      {"keynote.key", "keynote.key", "keynote", DocumentKind::key},
      {"archive.tar.pdf", "archive.tar.pdf", "archive.tar", DocumentKind::pdf},
      {"readme.txt", "readme.txt", "readme", DocumentKind::unknown},
      {"Makefile", "Makefile", "Makefile", DocumentKind::unknown},
      {"/d/.pdf", ".pdf", ".pdf", DocumentKind::unknown},
      {"/d/.hidden.pdf", ".hidden.pdf", ".hidden", DocumentKind::pdf},
      {"/d/trailing.", "trailing.", "trailing", DocumentKind::unknown},
      {"/d/dir/", "dir", "dir", DocumentKind::unknown},
      {"/d/slides.pdf/.", "slides.pdf", "slides", DocumentKind::pdf},
      {"/d/x.pd\xff", "x.pd\xEF\xBF\xBD", "x", DocumentKind::unknown},
      {"/d/b\xffs.pdf", "b\xEF\xBF\xBDs.pdf", "b\xEF\xBF\xBDs", DocumentKind::pdf},
      // Only ASCII letters are lower-cased: a Kelvin sign does not make "key".
      {"/d/x.\xE2\x84\xAA"
       "ey",
       "x.\xE2\x84\xAA"
       "ey",
       "x", DocumentKind::unknown},
      {"/", "doc_7", "doc_7", DocumentKind::unknown},
      {"", "doc_7", "doc_7", DocumentKind::unknown},
      {"/d/..", "doc_7", "doc_7", DocumentKind::unknown},
  };
  for (const auto& r : rows) {
    // "doc_7" is the fallback used only when the path leaves no usable last component: "/", "" and
    // "/d/.." all take it as both file name and title. A trailing "/" or "/." is dropped first, so
    // "/d/slides.pdf/." gives slides.pdf. Only the last extension decides the kind and is cut from
    // the title, so "archive.tar.pdf" keeps the title "archive.tar". A name that is only a dot
    // plus extension, such as ".pdf", has no extension at all, so its kind is unknown and its
    // title is the whole name.
    SourceNames n = derive_names(r.path, "doc_7");
    EXPECT_EQ(n.file_name, r.file_name) << r.path;
    EXPECT_EQ(n.title, r.title) << r.path;
    EXPECT_EQ(n.kind, r.kind) << r.path;
  }
}

TEST(DocumentNaming, SessionFilesAreReservedButLookalikesAreNot) {
  // Reserved: the fixed session files, anything beginning "export.", anything ending ".text.json"
  // (even the bare suffix), and audio_ names with exactly the shown digit groups, optionally
  // followed by "_" and a number.
  for (const char* name : {"session.json", "events.jsonl", "audio.wav", "audio.import.tmp.wav", "export.json",
                           "export.md", "export.anything", "W.pdf.text.json", ".text.json", "audio_20240131_235959.wav",
                           "audio_20240131_235959_2.wav"}) {
    EXPECT_TRUE(is_reserved_session_name(name)) << name;
  }
  // Matching is exact and case-sensitive: numbered " (2)" forms, "Session.json", "exports.md", a
  // shorter digit group and a non-numeric "_x" suffix all stay free.
  for (const char* name : {"session (2).json", "Session.json", "events.json", "audio (2).wav", "export (2).md",
                           "exports.md", "W.pdf.text (2).json", "W.text.jsonx", "audio_2024.wav",
                           "audio_20240131_235959 (2).wav", "audio_20240131_235959_x.wav", "W.pdf"}) {
    EXPECT_FALSE(is_reserved_session_name(name)) << name;
  }
}

TEST(DocumentNaming, NumberedNamesKeepTheExtensionAndNeverRepeatAReservedName) {
  // Number 1 returns the name unchanged. From 2 on, " (n)" goes before the last extension, or at
  // the end when there is none or the name is only ".pdf".
  EXPECT_EQ(numbered_name("W.pdf", 1), "W.pdf");
  EXPECT_EQ(numbered_name("W.pdf", 2), "W (2).pdf");
  EXPECT_EQ(numbered_name("a.b.pptx", 3), "a.b (3).pptx");
  EXPECT_EQ(numbered_name("Makefile", 2), "Makefile (2)");
  EXPECT_EQ(numbered_name(".pdf", 2), ".pdf (2)");
  // The numbered form of any reserved name is never itself reserved, so numbering always leads
  // away from a reserved name.
  for (const char* reserved : {"session.json", "export.md", "x.text.json", "audio_20240131_235959.wav"}) {
    EXPECT_FALSE(is_reserved_session_name(numbered_name(reserved, 2))) << reserved;
  }
}

// name_is_free treats a name as taken when any entry is present, including a symlink whose target
// is missing.
TEST(DocumentNaming, TakenNamesIncludeDanglingLinksAndTheSidecarName) {
  testing::TempDir t;
  testing::write_text(t / "a.pdf", "x");
  std::filesystem::create_symlink(t / "nowhere", t / "b.pdf");
  testing::write_text(t / "c.pdf.text.json", "{}");
  EXPECT_FALSE(name_is_free(t.path(), "a.pdf", false));
  EXPECT_FALSE(name_is_free(t.path(), "b.pdf", false));
  EXPECT_TRUE(name_is_free(t.path(), "c.pdf", false));
  // With the third argument true, the sidecar name (the name plus ".text.json") must be free as
  // well, so c.pdf becomes taken.
  EXPECT_FALSE(name_is_free(t.path(), "c.pdf", true));
  EXPECT_TRUE(name_is_free(t.path(), "d.pdf", true));
  // A reserved name is never free, even when no such file exists.
  EXPECT_FALSE(name_is_free(t.path(), "session.json", false));
}

// "/XFA" counts only when the next byte is whitespace, '[' or '<'. A longer name such as "/XFAB"
// is skipped and the search goes on, and '/', '(', a lower-case name or an embedded NUL do not
// match.
TEST(XfaMarker, DelimiterAfterTheNameDecides) {
  struct Row {
    std::string bytes;
    bool xfa;
  } rows[] = {
      {"/XFA[", true},
      {"/XFA ", true},
      {"/XFA\t", true},
      {"/XFA\n", true},
      {"/XFA\r", true},
      {"/XFA<", true},
      {"xx/XFA [1 0 R]", true},
      {"/XFA", false},   // four bytes: too short to count
      {"/XFAx", false},  // a longer name
      {"/XFA/", false},
      {"/XFA(", false},
      {"/xfa [", false},       // case matters
      {"x/XFA", false},        // the delimiter would lie past the end
      {"/XFAB /XFA [", true},  // the first real marker is found after a false one
      {std::string("/XF\0A [", 7), false},
  };
  for (const auto& r : rows) EXPECT_EQ(has_xfa_marker(r.bytes), r.xfa) << r.bytes;
}

TEST(XfaMarker, OnlyTheFirstFourMebibytesAreExamined) {
  std::string inside(kXfaScanLimit - 5, ' ');
  inside += "/XFA[";
  EXPECT_TRUE(has_xfa_marker(inside));
  // The whole marker, delimiter included, must lie inside the first kXfaScanLimit bytes. With
  // limit-5 spaces the five marker bytes end exactly at the limit and are found. With limit-4
  // spaces the '[' falls one byte past the limit, so no match.
  std::string straddling(kXfaScanLimit - 4, ' ');
  straddling += "/XFA[";  // the delimiter is the first byte past the limit
  EXPECT_FALSE(has_xfa_marker(straddling));
  std::string beyond(kXfaScanLimit, ' ');
  beyond += "/XFA[";
  EXPECT_FALSE(has_xfa_marker(beyond));

  testing::TempDir t;
  testing::write_text(t / "inside.pdf", inside);
  testing::write_text(t / "beyond.pdf", beyond);
  EXPECT_TRUE(pdf_has_xfa(t / "inside.pdf"));
  EXPECT_FALSE(pdf_has_xfa(t / "beyond.pdf"));
  // pdf_has_xfa reports false, not an error, for a missing file or for a directory.
  EXPECT_FALSE(pdf_has_xfa(t / "absent.pdf"));
  std::filesystem::create_directory(t / "dir.pdf");
  EXPECT_FALSE(pdf_has_xfa(t / "dir.pdf"));
}

}  // namespace
}  // namespace tessaverdin::documents
