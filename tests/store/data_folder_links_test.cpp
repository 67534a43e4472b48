// The store's own writes into a session folder (session.json rewritten whole, one events.jsonl
// line appended) while that folder and a link to a folder outside the data root trade places:
// each write lands in the real folder or fails, and nothing is made or written outside.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "common/error.hpp"
#include "platform/file.hpp"
#include "store/events.hpp"
#include "store/session_meta.hpp"
#include "support/link_swapper.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace tessaverdin;
using tessaverdin::testing::LinkSwapper;
using tessaverdin::testing::ScopedHome;
using tessaverdin::testing::TempDir;
using tessaverdin::testing::write_text;

namespace {

std::map<std::string, std::string> tree_of(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    out[fs::relative(e.path(), dir).string()] = e.is_regular_file() ? tessaverdin::testing::read_text(e.path()) : "";
  }
  return out;
}

TEST(StoreWrites, ASessionFolderSwappedForALinkNeverLeadsAWriteOutside) {
  TempDir home;
  ScopedHome scoped(home.path());
  const fs::path session = home / "Tessaverdin" / "Physics" / "s1";
  const fs::path away = home / "away";
  write_text(session / "events.jsonl", "");
  write_text(away / "events.jsonl", "{\"t\":\"theirs\"}\n");
  fs::create_directory_symlink(away, home / "Tessaverdin" / "Physics" / "link");
  const auto before = tree_of(away);
  store::SessionMeta meta;
  meta.session_id = "s1";
  meta.course = "Physics";
  meta.date = "2024-03-07";
  meta.audio_file = "audio.wav";
  struct Case {
    const char* what;
    std::function<void()> write;
  };
  const Case cases[] = {
      {"session.json rewrite", [&] { store::write_session(session, meta); }},
      {"events.jsonl append",
       [&] {
         store::append_event_line(session, Json{{"t", "marker"}});
       }},
  };
  for (auto resolution : {platform::BeneathResolution::automatic, platform::BeneathResolution::component_walk}) {
    platform::set_beneath_resolution(resolution);
    for (const auto& c : cases) {
      int written = 0;
      LinkSwapper swapper(session, home / "Tessaverdin" / "Physics" / "link");
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
      while (std::chrono::steady_clock::now() < until) {
        try {
          c.write();
          ++written;
        } catch (const Error&) {
          // Refused while the link was in the folder's place.
        }
      }
      EXPECT_GT(written, 0) << c.what;
      EXPECT_GT(swapper.swaps(), 0u) << c.what;
      EXPECT_EQ(tree_of(away), before) << c.what << " wrote outside the data root";
    }
  }
  platform::set_beneath_resolution(platform::BeneathResolution::automatic);
  EXPECT_EQ(store::read_session(session).session_id, "s1");
}

}  // namespace
