// The asset scheme's rules: only regular files inside the canonical data root are served, links
// and ".." cannot lead out of it, and Range headers select the right bytes.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/gui/asset_protocol.hpp"
#include "support/percent_encode.hpp"
#include "support/temp_dir.hpp"

using namespace tessaverdin::platform::gui;
using tessaverdin::testing::percent_encode;
using tessaverdin::testing::TempDir;
using tessaverdin::testing::write_text;
namespace fs = std::filesystem;

namespace {

// The whole path string goes through percent_encode, so names reach open_asset in encoded form,
// unlike the plain-slash address the first test also checks.
std::string url(const fs::path& p) { return "asset://localhost/" + percent_encode(p.string()); }

// 0 when served, else the refusal status.
int outcome(const std::string& u, const fs::path& root) {
  auto r = open_asset(u, root);
  // A served file maps to 0, which no HTTP status uses, so every refusal code stays distinct from
  // success.
  if (std::holds_alternative<AssetFile>(r)) return 0;
  return std::get<AssetRefusal>(r).status;
}

// The root is a folder inside the temp dir with secret.txt beside it, and a sibling Tessaverdin2
// whose name begins with the root's name, so a check that compared path strings by prefix would
// let it through.
class AssetScope : public ::testing::Test {
 protected:
  void SetUp() override {
    root = tmp.path() / "Tessaverdin";
    fs::create_directories(root / "Course" / "s1");
    // Ten bytes, which is the size the serving test expects.
    write_text(root / "Course" / "s1" / "audio.wav", "0123456789");
    write_text(tmp.path() / "secret.txt", "secret");
    fs::create_directories(tmp.path() / "Tessaverdin2");
    write_text(tmp.path() / "Tessaverdin2" / "x.txt", "sibling");
  }
  TempDir tmp;
  fs::path root;
};

}  // namespace

TEST_F(AssetScope, FileInsideTheDataRootIsServedWithItsSize) {
  auto r = open_asset(url(root / "Course" / "s1" / "audio.wav"), root);
  ASSERT_TRUE(std::holds_alternative<AssetFile>(r));
  auto f = std::get<AssetFile>(std::move(r));
  EXPECT_EQ(f.size, 10u);
  // Zeroed and larger than the file, so the ten bytes read stay nul-terminated for the std::string
  // comparison.
  char buf[16] = {};
  EXPECT_EQ(f.file.read_some(buf, sizeof buf).bytes, 10u);
  EXPECT_EQ(std::string(buf), "0123456789");
  // Plain slashes serve as well as an encoded path.
  EXPECT_EQ(outcome("asset://localhost" + (root / "Course" / "s1" / "audio.wav").string(), root), 0);
}

TEST_F(AssetScope, PathsLeadingOutOfTheRootAreRefused) {
  // Both links sit inside the root but point out of it: one at a file, one at the temp dir itself.
  fs::create_symlink(tmp.path() / "secret.txt", root / "Course" / "link.txt");
  fs::create_directory_symlink(tmp.path(), root / "Course" / "up");
  EXPECT_EQ(outcome(url(tmp.path() / "secret.txt"), root), 403);
  EXPECT_EQ(outcome(url(root / "Course" / "link.txt"), root), 403);
  EXPECT_EQ(outcome(url(root / "Course" / "up" / "secret.txt"), root), 403);
  // Lexically this names tmp/secret.txt, so ".." must be resolved before the root check.
  EXPECT_EQ(outcome(url(root / ".." / "secret.txt"), root), 403);
  EXPECT_EQ(outcome(url(tmp.path() / "Tessaverdin2" / "x.txt"), root), 403);
  EXPECT_EQ(outcome(url(fs::path("/etc/passwd")), root), 403);
  // A missing path outside the root gets 403, not 404 as a missing file inside does.
  EXPECT_EQ(outcome(url(tmp.path() / "missing-outside.txt"), root), 403);
}

TEST_F(AssetScope, LinksThatStayInsideTheRootAreFollowed) {
  fs::create_symlink(root / "Course" / "s1" / "audio.wav", root / "Course" / "alias.wav");
  EXPECT_EQ(outcome(url(root / "Course" / "alias.wav"), root), 0);
  // The root reached through a link of its own is still the root.
  fs::create_directory_symlink(root, tmp.path() / "rootlink");
  // The root is given as a link while the URL uses the real path, so both must be resolved before
  // they are compared.
  EXPECT_EQ(outcome(url(root / "Course" / "s1" / "audio.wav"), tmp.path() / "rootlink"), 0);
}

TEST_F(AssetScope, OnlyRegularFilesAreServedAndFifosDoNotBlock) {
  // No writer ever opens this FIFO, so an open that waited for one would hang the test; the
  // refusal has to come without blocking.
  ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(outcome(url(root / "pipe"), root), 403);
  EXPECT_EQ(outcome(url(root / "Course"), root), 403);
  // Directories are refused, the root itself included.
  EXPECT_EQ(outcome(url(root), root), 403);
  EXPECT_EQ(outcome(url(root / "Course" / "missing.wav"), root), 404);
}

TEST_F(AssetScope, MalformedUrlsAreRefusedAsBadRequests) {
  const std::string p = percent_encode((root / "Course" / "s1" / "audio.wav").string());
  // Each is malformed: bad hex, a cut-off escape, an encoded NUL, an empty path, another host,
  // another scheme, and no authority at all.
  for (const std::string& u : {std::string("asset://localhost/%zz"), std::string("asset://localhost/%4"),
                               std::string("asset://localhost/a%00b"), std::string("asset://localhost/"),
                               "asset://elsewhere/" + p, "app://localhost/" + p, std::string("asset:")}) {
    EXPECT_EQ(outcome(u, root), 400) << u;
  }
  // The query and fragment are dropped before the path is used.
  EXPECT_EQ(outcome("asset://localhost/" + p + "?t=1#x", root), 0);
}

TEST(AssetRanges, HeaderSelectsOneRangeOrTheWholeFile) {
  struct Case {
    std::optional<std::string> header;
    std::uint64_t size;
    // kind is compared with r.index(), so it must follow the order of parse_range's alternatives.
    int kind;  // 0 whole, 1 range, 2 unsatisfiable
    std::uint64_t first, last;
  };
  // With size 10, "-3" gives 7..9, "-30" and "5-100" are clamped to the file, and "10-" or a
  // zero-size file is unsatisfiable; reversed, multiple, non-byte or non-numeric ranges fall back
  // to the whole file, and spaces around the parts are accepted.
  const Case cases[] = {
      {std::nullopt, 10, 0, 0, 0},     {"bytes=2-5", 10, 1, 2, 5}, {"bytes=2-", 10, 1, 2, 9},
      {"bytes=-3", 10, 1, 7, 9},       {"bytes=-30", 10, 1, 0, 9}, {"bytes=5-100", 10, 1, 5, 9},
      {"bytes=9-9", 10, 1, 9, 9},      {"bytes=10-", 10, 2, 0, 0}, {"bytes=-0", 10, 2, 0, 0},
      {"bytes=0-", 0, 2, 0, 0},        {"bytes=5-2", 10, 0, 0, 0}, {"bytes=0-1,4-5", 10, 0, 0, 0},
      {"items=0-1", 10, 0, 0, 0},      {"bytes=a-b", 10, 0, 0, 0}, {"bytes=", 10, 0, 0, 0},
      {" bytes= 1 - 2 ", 10, 1, 1, 2},
  };
  for (const auto& c : cases) {
    std::optional<std::string_view> h;
    // The view points into c.header, which outlives the call.
    if (c.header) h = *c.header;
    auto r = parse_range(h, c.size);
    std::string what = c.header.value_or("(none)");
    // ASSERT stops at the first wrong kind, so std::get below only runs when the index matches.
    ASSERT_EQ(static_cast<int>(r.index()), c.kind) << what;
    if (c.kind == 1) {
      EXPECT_EQ(std::get<ByteRange>(r).first, c.first) << what;
      EXPECT_EQ(std::get<ByteRange>(r).last, c.last) << what;
    }
  }
}
