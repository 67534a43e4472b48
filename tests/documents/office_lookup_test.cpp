// Finding soffice: absolute PATH entries first, then LibreOffice's own install folder; only an
// executable regular file counts, and every call looks afresh.
#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "documents/office.hpp"
#include "support/temp_dir.hpp"

namespace tessaverdin::documents {
namespace {

using testing::TempDir;
using testing::write_text;

// Sets PATH for one scope and then restores the earlier value, or unsets PATH if it had none. The
// lookup test uses this to hand find_soffice a crafted search list and then removes candidates
// between calls. A second test checks that find_acrobat finds nothing on this platform.
class ScopedPath {
 public:
  explicit ScopedPath(const std::string& value) {
    if (const char* p = ::getenv("PATH")) old_ = p;
    ::setenv("PATH", value.c_str(), 1);
  }
  ~ScopedPath() {
    if (old_) {
      ::setenv("PATH", old_->c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
  }

 private:
  std::optional<std::string> old_;
};

TEST(OfficeLookup, FirstExecutableSofficeOnAbsolutePathWinsAndIsNotCached) {
  TempDir t;
  write_text(t / "plain" / "soffice", "#!/bin/sh\n");
  ::chmod((t / "plain" / "soffice").c_str(), 0644);
  std::filesystem::create_directories(t / "folder" / "soffice");
  write_text(t / "good" / "soffice", "#!/bin/sh\n");
  ::chmod((t / "good" / "soffice").c_str(), 0755);
  write_text(t / "later" / "soffice", "#!/bin/sh\n");
  ::chmod((t / "later" / "soffice").c_str(), 0755);

  // A relative entry would find "good/soffice" from here; it must not count.
  auto cwd = std::filesystem::current_path();
  // With the working directory at the temp folder, the relative entry "good" would resolve to a
  // real executable, which proves relative entries are skipped.
  std::filesystem::current_path(t.path());
  // In order: a relative entry, a file without execute bits, a folder named soffice, and two
  // executables. The fourth entry is the first that qualifies.
  ScopedPath path("good:" + (t / "plain").string() + ":" + (t / "folder").string() + ":" + (t / "good").string() + ":" +
                  (t / "later").string());
  EXPECT_EQ(find_soffice(), t / "good" / "soffice");

  // Deleting the winner between calls shows the result is recomputed, not cached.
  std::filesystem::remove(t / "good" / "soffice");
  EXPECT_EQ(find_soffice(), t / "later" / "soffice");

  std::filesystem::remove(t / "later" / "soffice");
  // Once no PATH entry qualifies, the expected result is the system install path, and only where
  // it exists on this machine.
  std::optional<std::filesystem::path> fallback;
  if (std::filesystem::exists("/usr/lib/libreoffice/program/soffice"))
    fallback = "/usr/lib/libreoffice/program/soffice";
  EXPECT_EQ(find_soffice(), fallback);
  // The working directory is restored so later tests in the process are unaffected.
  std::filesystem::current_path(cwd);
}

TEST(OfficeLookup, NoAcrobatOnThisPlatform) { EXPECT_FALSE(find_acrobat()); }

}  // namespace
}  // namespace tessaverdin::documents
