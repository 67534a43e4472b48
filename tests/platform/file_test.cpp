// atomic_replace: the old content survives any failure; readers refuse what is not a file; no
// write follows a link or waits for a FIFO that stands in a file's place; paths beneath an open
// folder never leave it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "common/error.hpp"
#include "platform/file.hpp"
#include "support/fifo_guard.hpp"
#include "support/temp_dir.hpp"

using namespace tessaverdin;
using namespace tessaverdin::testing;

TEST(AtomicReplace, ReplacesContentAndKeepsMode) {
  TempDir dir;
  auto f = dir / "config.json";
  write_text(f, "old");
  ::chmod(f.c_str(), 0600);
  platform::atomic_replace(f, "new content");
  EXPECT_EQ(read_text(f), "new content");
  struct stat st {};
  ::stat(f.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // No temporary file is left behind.
  int n = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.path())) (void)e, ++n;
  EXPECT_EQ(n, 1);
}

TEST(AtomicReplace, FailedRenameLeavesOldFileIntact) {
  TempDir dir;
  // A non-empty folder in the target's place makes the final rename fail.
  auto target = dir / "session.json";
  std::filesystem::create_directories(target / "inside");
  try {
    platform::atomic_replace(target, "new");
    FAIL() << "expected an error";
  } catch (const Error& e) {
    EXPECT_NE(e.text().find("(os error "), std::string::npos);
  }
  EXPECT_TRUE(std::filesystem::is_directory(target / "inside"));
  int n = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.path())) (void)e, ++n;
  EXPECT_EQ(n, 1);
}

TEST(AtomicReplace, MissingFolderReportsOsError) {
  TempDir dir;
  try {
    platform::atomic_replace(dir / "nope" / "x.json", "x");
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "No such file or directory (os error 2)");
  }
}

TEST(ReadRegularFile, FifoIsRefusedWithoutBlocking) {
  TempDir dir;
  auto fifo = dir / "session.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_THROW(platform::read_regular_file(fifo), Error);
  auto big = dir / "big";
  write_text(big, std::string(100, 'x'));
  EXPECT_THROW(platform::read_regular_file(big, 10), Error);
  EXPECT_EQ(platform::read_regular_file(big, 100).size(), 100u);
}

// What stands in the file's place, and what each way of writing must make of it. A file that is
// rewritten whole replaces a link (the linked file is left alone); one that is appended to refuses
// it; neither ever waits for a FIFO's other end or replaces the FIFO.
TEST(WritesInPlaceOfAFile, NeverFollowLinksNorWaitForFifos) {
  enum class Planted { link_to_file, dangling_link, fifo };
  using Write = std::function<void(const std::filesystem::path&)>;
  const Write replace_whole = [](const std::filesystem::path& p) { platform::atomic_replace(p, "new"); };
  const Write create_whole = [](const std::filesystem::path& p) { platform::create_regular(p); };
  const Write append = [](const std::filesystem::path& p) { platform::open_regular(p, platform::OpenMode::append); };
  struct Case {
    const char* name;
    Planted planted;
    Write write;
    std::string error;  // empty: the write succeeds and leaves a regular file of our own
  } cases[] = {
      {"replace over a link", Planted::link_to_file, replace_whole, ""},
      {"replace over a dangling link", Planted::dangling_link, replace_whole, ""},
      {"replace over a FIFO", Planted::fifo, replace_whole, os_error_text(EINVAL)},
      {"create over a link", Planted::link_to_file, create_whole, ""},
      {"create over a dangling link", Planted::dangling_link, create_whole, ""},
      {"create over a FIFO", Planted::fifo, create_whole, "not a regular file"},
      {"append through a link", Planted::link_to_file, append, "file is a link"},
      {"append through a dangling link", Planted::dangling_link, append, "file is a link"},
      {"append to a FIFO", Planted::fifo, append, "not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto target = dir / "session.json";
    auto outside = dir / "outside.txt";
    auto missing = dir / "missing.txt";
    write_text(outside, "outside bytes");
    switch (c.planted) {
      case Planted::link_to_file: std::filesystem::create_symlink(outside, target); break;
      case Planted::dangling_link: std::filesystem::create_symlink(missing, target); break;
      case Planted::fifo: ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0); break;
    }
    std::string error;
    ASSERT_TRUE(returns_promptly(target, [&] {
      try {
        c.write(target);
      } catch (const Error& e) {
        error = e.text();
      }
    })) << "the write waited for the FIFO's other end";
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(read_text(outside), "outside bytes");
    EXPECT_FALSE(std::filesystem::exists(missing));
    auto kind = std::filesystem::symlink_status(target).type();
    if (c.error.empty()) {
      EXPECT_EQ(kind, std::filesystem::file_type::regular);
    } else {
      EXPECT_NE(kind, std::filesystem::file_type::regular) << "the refused write replaced what stood there";
    }
  }
}

// Paths beneath an open folder: no link is followed anywhere on the way, not even one that stays
// inside, and nothing climbs out; the kernel's resolution and the walk give the same answers.
TEST(Beneath, NoLinkIsFollowedAndNothingClimbsOutWhicheverWayItResolves) {
  TempDir dir;
  const auto root = dir / "root";
  write_text(root / "a" / "b" / "f.txt", "inside");
  write_text(dir / "outside.txt", "outside");
  std::filesystem::create_directory_symlink(root / "a", root / "inner");
  std::filesystem::create_directory_symlink(dir.path(), root / "up");
  std::filesystem::create_symlink(root / "a" / "b" / "f.txt", root / "a" / "flink");
  struct Case {
    std::string rel;
    int folder;        // open_folder_beneath's errno
    std::string read;  // the file's content, or the refusal's text
  };
  const Case cases[] = {
      {"a/b", 0, "not a regular file"},
      {"a/b/f.txt", ENOTDIR, "inside"},
      {"./a//b/f.txt", ENOTDIR, "inside"},
      {"inner/b", ELOOP, os_error_text(ELOOP)},
      {"inner/b/f.txt", ELOOP, os_error_text(ELOOP)},
      {"up", ELOOP, "file is a link"},
      {"up/outside.txt", ELOOP, os_error_text(ELOOP)},
      {"a/flink", ELOOP, "file is a link"},
      {"a/../a/b/f.txt", EXDEV, os_error_text(EXDEV)},
      {"../outside.txt", EXDEV, os_error_text(EXDEV)},
      {(dir / "outside.txt").string(), EXDEV, os_error_text(EXDEV)},
      {"missing/f.txt", ENOENT, os_error_text(ENOENT)},
  };
  const platform::Folder base = platform::Folder::open(root);
  EXPECT_EQ(base.real_path(), std::filesystem::canonical(root));
  // The anchor itself may be a link (data kept on another disk): that one is followed.
  std::filesystem::create_directory_symlink(root, dir / "rootlink");
  EXPECT_EQ(platform::Folder::open(dir / "rootlink").real_path(), std::filesystem::canonical(root));
  for (auto resolution : {platform::BeneathResolution::automatic, platform::BeneathResolution::component_walk}) {
    platform::set_beneath_resolution(resolution);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.rel);
      platform::Folder f;
      EXPECT_EQ(platform::open_folder_beneath(base, c.rel, f), c.folder);
      std::string read;
      try {
        platform::OpenFlags flags;
        flags.read = true;
        platform::File file = platform::open_regular_beneath(base, c.rel, flags);
        EXPECT_EQ(file.read_rest(read), 0);
      } catch (const Error& e) {
        read = e.text();
      }
      EXPECT_EQ(read, c.read);
    }
  }
  platform::set_beneath_resolution(platform::BeneathResolution::automatic);
  // Made and replaced inside the folder reached, never where a link leads.
  const platform::Folder b = platform::open_folder_beneath(base, "a/b");
  EXPECT_EQ(platform::make_directory_beneath(base, "a/b/new"), 0);
  EXPECT_EQ(platform::make_directory_beneath(base, "up/new"), ELOOP);
  platform::atomic_replace(b, "f.txt", "rewritten");
  EXPECT_EQ(read_text(root / "a" / "b" / "f.txt"), "rewritten");
  EXPECT_TRUE(std::filesystem::is_directory(root / "a" / "b" / "new"));
  EXPECT_FALSE(std::filesystem::exists(dir / "new"));
}
