// The names the page reads in the data folder and the name rules it applies, run through the
// program's own functions from the case file the page's layout module is tested with as well
// (frontend/tests/data_layout.test.ts), so the two cannot drift: a page that looks for the log,
// the manifest or the models under another name, lists another take name, or refuses a PDF name
// the program accepts, shows a student nothing where the program has their lecture.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>

#include "audio/archive.hpp"
#include "common/json.hpp"
#include "models/models_dir.hpp"
#include "search/schema.hpp"
#include "store/config.hpp"
#include "store/document.hpp"
#include "store/events.hpp"
#include "store/session_layout.hpp"
#include "store/sidecar.hpp"
#include "support/scoped_tz.hpp"
#include "support/temp_dir.hpp"

namespace tessaverdin {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

const Json& cases() {
  static const Json list = parse_json(read_text(fs::path(TV_SOURCE_DIR) / "tests/shared/data_layout.json"));
  return list;
}

fs::path joined(const fs::path& base, const Json& parts) {
  fs::path p = base;
  for (const auto& part : parts) p /= part.get<std::string>();
  return p;
}

TEST(PageLayout, ThePageLooksForEachFileWhereTheProgramPutsIt) {
  testing::TempDir home;
  testing::ScopedHome scoped(home.path());
  const fs::path session = home / "s";
  for (const auto& c : cases()["session_files"]) {
    const std::string file = c["file"].get<std::string>();
    SCOPED_TRACE(file);
    ASSERT_EQ(file, "events") << "a session file the program's side of this test does not know";
    EXPECT_EQ(store::events_path(session), joined(session, c["parts"]));
  }
  const fs::path root = store::data_root();
  for (const auto& c : cases()["data_root_paths"]) {
    const std::string path = c["path"].get<std::string>();
    SCOPED_TRACE(path);
    if (path == "index_manifest") {
      EXPECT_EQ(search::manifest_path(), joined(root, c["parts"]));
    } else if (path == "models") {
      EXPECT_EQ(models::models_dir(), joined(root, c["parts"]));
    } else {
      ADD_FAILURE() << "a data-root path the program's side of this test does not know";
    }
  }
  for (const auto& c : cases()["text_sidecars"]) {
    EXPECT_EQ(store::sidecar_text_path(session / c["pdf"].get<std::string>()),
              session / c["sidecar"].get<std::string>());
  }
}

// The stamp read as a time in UTC, so the archive's own local-time formatting gives it back.
SystemTime utc_time_of(const std::string& stamp) {
  std::tm tm{};
  EXPECT_NE(strptime(stamp.c_str(), "%Y%m%d_%H%M%S", &tm), nullptr) << stamp;
  return std::chrono::system_clock::from_time_t(timegm(&tm));
}

TEST(PageLayout, TheTakesThePageListsAreTheOnesTheArchiveNames) {
  testing::ScopedTimeZone utc("UTC0");
  for (const auto& c : cases()["archived_takes"]) {
    const std::string name = c["name"].get<std::string>();
    const std::string stamp = c["stamp"].get<std::string>();
    const unsigned n = c["n"].get<unsigned>();
    SCOPED_TRACE(name);
    EXPECT_EQ(store::archived_take_name(stamp, n), name);
    EXPECT_TRUE(store::is_archived_take_name(name));
    // The recorder's and the import's archive, with the earlier takes of that second in the way.
    testing::TempDir dir;
    for (unsigned k = 1; k < n; ++k) write_text(dir / store::archived_take_name(stamp, k), "earlier");
    write_text(dir / "audio.wav", "take");
    EXPECT_EQ(audio::archive_audio(dir.path(), utc_time_of(stamp)), name);
    EXPECT_EQ(read_text(dir / name), "take");
  }
  for (const auto& c : cases()["not_archived_takes"]) {
    EXPECT_FALSE(store::is_archived_take_name(c.get<std::string>())) << c.get<std::string>();
  }
}

TEST(PageLayout, ThePageShowsEveryPdfNameTheProgramJoinsAndNoOther) {
  for (const auto& c : cases()["plain_file_names"]) {
    const std::string name = c["name"].get<std::string>();
    EXPECT_EQ(store::is_plain_file_name(name), c["plain"].get<bool>()) << Json(name).dump();
  }
}

}  // namespace
}  // namespace tessaverdin
