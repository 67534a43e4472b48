// The GIO shell layer against a fake file manager on a private bus: what it asks for, and that it
// does not wait for an answer.
#include "platform/shell/gio_launcher.hpp"

#include <gtest/gtest.h>

#include "connectors/fake_desktop.hpp"
#include "support/temp_dir.hpp"

namespace tessaverdin::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(GioShellLauncher, AsksTheFileManagerToShowItemsAndFolders) {
  testing::TempDir tmp;
  testing::PrivateBus bus(tmp.path());
  testing::FakeFileManager fm(bus.address());
  fs::create_directories(tmp / "data root" / "Course");
  testing::write_text(tmp / "data root" / "Course" / "a#b%.pdf", "x");

  GioShellLauncher launcher(bus.address());
  launcher.show_item(tmp / "data root" / "Course" / "a#b%.pdf");
  launcher.show_folder(tmp / "data root" / "Course");
  auto calls = fm.wait_for(2, 10s);
  ASSERT_EQ(calls.size(), 2u);
  std::string base = "file://" + tmp.path().string() + "/data%20root/Course";
  EXPECT_EQ(calls[0].method, "ShowItems");
  EXPECT_EQ(calls[0].uris, std::vector<std::string>{base + "/a%23b%25.pdf"});
  EXPECT_EQ(calls[0].startup_id, "");
  EXPECT_EQ(calls[1].method, "ShowFolders");
  EXPECT_EQ(calls[1].uris, std::vector<std::string>{base});
}

}  // namespace
}  // namespace tessaverdin::platform
