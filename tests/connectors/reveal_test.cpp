// reveal_in_folder's containment rule and open_external_url's allow-list, against a recording
// launcher (nothing is ever started).
#include "connectors/reveal.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/error.hpp"
#include "support/error_of.hpp"
#include "support/temp_dir.hpp"

namespace tessaverdin::connectors {
namespace {

namespace fs = std::filesystem;
using testing::error_of;

// Stands in for the platform launcher. Each call is stored as its kind followed by the path or
// URL. When fail_with is set, every call throws Error with that text before recording, so calls
// stays empty.
class RecordingLauncher final : public platform::ShellLauncher {
 public:
  void show_folder(const fs::path& folder) override { record("folder", folder.string()); }
  void show_item(const fs::path& item) override { record("item", item.string()); }
  void open_url(std::string_view url) override { record("url", std::string(url)); }

  std::vector<std::string> calls;
  // When set, every launcher method throws Error carrying this text.
  std::optional<std::string> fail_with;

 private:
  void record(const std::string& kind, const std::string& what) {
    if (fail_with) throw Error(*fail_with);
    calls.push_back(kind + " " + what);
  }
};

// Builds a tree where string-prefix or unresolved-path checks would give wrong answers: a sibling
// TessaverdinOld whose name starts with the root's name, a link inside the root pointing outside
// it, and a link outside pointing in.
class RevealTest : public ::testing::Test {
 protected:
  // home_ is built from tmp_, which is declared before it. The tests expect the data root to be
  // looked up under this home.
  RevealTest() : home_(tmp_ / "home") {
    root_ = tmp_.path() / "home" / "Tessaverdin";
    fs::create_directories(root_ / "Course" / "s1");
    testing::write_text(root_ / "Course" / "s1" / "session.json", "{}");
    fs::create_directories(tmp_.path() / "home" / "TessaverdinOld");
    testing::write_text(tmp_.path() / "home" / "TessaverdinOld" / "x.txt", "x");
    fs::create_directories(tmp_.path() / "outside");
    testing::write_text(tmp_.path() / "outside" / "secret.txt", "s");
    fs::create_directory_symlink(tmp_.path() / "outside", root_ / "escape");
    fs::create_directory_symlink(root_ / "Course", tmp_.path() / "course-link");
  }

  testing::TempDir tmp_;
  testing::ScopedHome home_;
  fs::path root_;
  RecordingLauncher launcher_;
};

// Paths are resolved before the check, and the launcher gets the resolved path. Containment is by
// whole path components, so a trailing slash, .. inside the root and a link from outside are
// accepted, while the sibling, the escaping link and parents of the root are refused. Directories
// go to show_folder and files to show_item.
TEST_F(RevealTest, ContainmentByWholeComponentsAfterResolving) {
  const fs::path real_root = fs::canonical(root_);
  struct Case {
    std::string path;
    std::string outcome;  // the launcher call, or the error text
  };
  const Case cases[] = {
      {root_.string(), "folder " + real_root.string()},
      {root_.string() + "/", "folder " + real_root.string()},
      {(root_ / "Course").string(), "folder " + (real_root / "Course").string()},
      {(root_ / "Course" / "s1" / "session.json").string(),
       "item " + (real_root / "Course" / "s1" / "session.json").string()},
      {(root_ / "Course" / ".." / "Course" / "s1").string(), "folder " + (real_root / "Course" / "s1").string()},
      {(tmp_.path() / "course-link" / "s1" / "session.json").string(),
       "item " + (real_root / "Course" / "s1" / "session.json").string()},
      {(root_ / "escape" / "secret.txt").string(), "path is outside Tessaverdin root"},
      {(root_ / "escape").string(), "path is outside Tessaverdin root"},
      {(tmp_.path() / "home" / "TessaverdinOld" / "x.txt").string(), "path is outside Tessaverdin root"},
      {(tmp_.path() / "home" / "TessaverdinOld").string(), "path is outside Tessaverdin root"},
      {(root_ / "..").string(), "path is outside Tessaverdin root"},
      {(root_ / "Course" / ".." / ".." / "TessaverdinOld").string(), "path is outside Tessaverdin root"},
      {"/", "path is outside Tessaverdin root"},
  };
  for (const auto& c : cases) {
    launcher_.calls.clear();
    // error_of gives (no error) when nothing is thrown. In that case exactly one launcher call
    // must have been made, and it is compared in place of an error.
    std::string got = error_of([&] { reveal_in_folder(c.path, launcher_); });
    if (got == "(no error)") {
      ASSERT_EQ(launcher_.calls.size(), 1u) << c.path;
      got = launcher_.calls[0];
    } else {
      EXPECT_TRUE(launcher_.calls.empty()) << c.path;
    }
    EXPECT_EQ(got, c.outcome) << c.path;
  }
}

TEST_F(RevealTest, MissingPathRepeatsThePathAsSent) {
  // The error carries the path as it was sent, with its .. unresolved; an empty path gives an
  // empty name in the message.
  std::string sent = (root_ / "Course" / ".." / "nope" / "x.pdf").string();
  EXPECT_EQ(error_of([&] { reveal_in_folder(sent, launcher_); }),
            "canonicalize " + sent + ": No such file or directory (os error 2)");
  EXPECT_EQ(error_of([&] { reveal_in_folder("", launcher_); }),
            "canonicalize : No such file or directory (os error 2)");
  EXPECT_TRUE(launcher_.calls.empty());
}

TEST_F(RevealTest, MissingDataRootIsReportedBeforeContainment) {
  // With the root gone, the error names the root even though the requested path exists, so the
  // root is resolved first.
  fs::remove_all(root_);
  EXPECT_EQ(error_of([&] { reveal_in_folder(tmp_.path().string(), launcher_); }),
            "canonicalize root: No such file or directory (os error 2)");
}

TEST_F(RevealTest, LauncherFailureIsPrefixed) {
  launcher_.fail_with = "no file manager";
  // Launcher failures from reveal carry the prefix reveal: ahead of the launcher's own text.
  EXPECT_EQ(error_of([&] { reveal_in_folder(root_.string(), launcher_); }), "reveal: no file manager");
}

TEST(AllowListedPages, OnlyExactAddressesOpen) {
  RecordingLauncher launcher;
  const auto& pages = allow_listed_pages();
  for (const auto& page : pages) {
    ASSERT_EQ(page.rfind("https://", 0), 0u) << page;
    launcher.calls.clear();
    open_external_url(page, launcher);
    EXPECT_EQ(launcher.calls, std::vector<std::string>{"url " + page});
  }
  EXPECT_NE(pages[0].find("/download/"), std::string::npos);
  EXPECT_EQ(pages[1].substr(pages[1].size() - 10), "/tree/main");
  EXPECT_NE(pages[2].find("/acrobat/online/sign-pdf.html"), std::string::npos);

  // Uppercases only the first lowercase ASCII letter, which for an https page is the h of the
  // scheme, so the result differs only in case.
  auto upper_first = [](std::string s) {
    for (char& c : s) {
      if (c >= 'a' && c <= 'z') {
        c = static_cast<char>(c - 'a' + 'A');
        break;
      }
    }
    return s;
  };
  // Each near miss differs from an allowed page by one small change, and each is refused with no
  // launcher call, so matching is by exact string.
  for (const auto& page : pages) {
    const std::string near_misses[] = {
        page + "/",        page.substr(0, page.size() - 1), page + "?x=1", page + "#top", " " + page, page + " ",
        upper_first(page), "http://" + page.substr(8),      page + "\n",
    };
    for (const auto& url : near_misses) {
      launcher.calls.clear();
      EXPECT_EQ(error_of([&] { open_external_url(url, launcher); }), "URL not in allow-list: " + url);
      EXPECT_TRUE(launcher.calls.empty()) << url;
    }
  }
  EXPECT_EQ(error_of([&] { open_external_url("", launcher); }), "URL not in allow-list: ");
  EXPECT_EQ(error_of([&] { open_external_url("file:///etc/passwd", launcher); }),
            "URL not in allow-list: file:///etc/passwd");
}

TEST(AllowListedPages, LauncherFailureIsPrefixed) {
  RecordingLauncher launcher;
  launcher.fail_with = "no browser";
  // Failures from opening a page carry the prefix start: instead of reveal:.
  EXPECT_EQ(error_of([&] { open_external_url(allow_listed_pages()[2], launcher); }), "start: no browser");
}

}  // namespace
}  // namespace tessaverdin::connectors
