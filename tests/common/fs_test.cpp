// atomic_replace: the old content survives any failure; readers refuse what is not a file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "common/error.hpp"
#include "common/fs.hpp"
#include "support/temp_dir.hpp"

using namespace tessaverdin;
using namespace tessaverdin::testing;

// The file is set to 0600 first, so a 0600 mode after the replace can only have been carried over.
// A single directory entry afterwards shows the temporary file was renamed into place and not left
// beside it.
TEST(AtomicReplace, ReplacesContentAndKeepsMode) {
  TempDir dir;
  auto f = dir / "config.json";
  write_text(f, "old");
  ::chmod(f.c_str(), 0600);
  atomic_replace(f, "new content");
  EXPECT_EQ(read_text(f), "new content");
  struct stat st {};
  ::stat(f.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // No temporary file is left behind.
  int n = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.path())) (void)e, ++n;
  EXPECT_EQ(n, 1);
}

// The thrown text must carry the OS error, and the folder and its child must still stand. A count
// of one entry shows the temporary file was removed after the rename failed.
TEST(AtomicReplace, FailedRenameLeavesOldFileIntact) {
  TempDir dir;
  // A non-empty folder in the target's place makes the final rename fail.
  auto target = dir / "session.json";
  std::filesystem::create_directories(target / "inside");
  try {
    atomic_replace(target, "new");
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
    // The parent folder does not exist, so the failure comes from the OS with errno 2, and the
    // message carries no added context.
    atomic_replace(dir / "nope" / "x.json", "x");
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "No such file or directory (os error 2)");
  }
}

TEST(ReadRegularFile, FifoIsRefusedWithoutBlocking) {
  TempDir dir;
  auto fifo = dir / "session.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_THROW(read_regular_file(fifo), Error);
  auto big = dir / "big";
  write_text(big, std::string(100, 'x'));
  EXPECT_THROW(read_regular_file(big, 10), Error);
  EXPECT_EQ(read_regular_file(big, 100).size(), 100u);
}
