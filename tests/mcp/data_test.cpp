// The server's own data access: the name check, folder listings and the guards on reading.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

#include "common/error.hpp"
#include "mcp/fixture.hpp"
#include "mcp/lib/data.hpp"
#include "support/temp_dir.hpp"

namespace tessaverdin::mcp::testing {
namespace {

using tessaverdin::testing::ScopedHome;
using tessaverdin::testing::TempDir;
namespace fs = std::filesystem;

// Folds both outcomes into one string: the accepted, possibly shortened value after "ok:", or the
// thrown Error's text.
std::string check(std::string_view label, std::string_view value) {
  try {
    return "ok:" + validate_path_component(label, value);
  } catch (const Error& e) {
    return e.text();
  }
}

TEST(McpNameCheck, RefusesSeparatorsDotsAndReservedCharactersWithTheirTexts) {
  struct Case {
    std::string label, value, want;
  };
  const Case cases[] = {
      {"course", "Physics", "ok:Physics"},
      {"course", "Physics/", "ok:Physics"},
      {"course", "Physics\\", "ok:Physics"},
      {"course", "Physics\\//", "ok:Physics"},
      {"course", "Physics/\\", "course has invalid char '/'"},
      {"course", "", "course is empty"},
      {"course", "/", "course is empty"},
      {"course", "\\\\", "course is empty"},
      {"course", ".", "course cannot be '.' or '..'"},
      {"course", "..", "course cannot be '.' or '..'"},
      {"course", "../", "course cannot be '.' or '..'"},
      {"course", ".hidden", "course cannot start with '.'"},
      {"course", "a:b", "course has invalid char ':'"},
      {"course", "a\tb", "course has a control char"},
      {"course", "a\x1f<b", "course has a control char"},
      {"course", "a<\x01", "course has invalid char '<'"},
      {"course", "x>", "course has invalid char '>'"},
      {"course", "x\"", "course has invalid char '\"'"},
      {"course", "x|", "course has invalid char '|'"},
      {"course", "x?", "course has invalid char '?'"},
      {"course", "x*", "course has invalid char '*'"},
      {"course", "a/b", "course has invalid char '/'"},
      {"course", std::string("a\0b", 3), "course has invalid char '\\0'"},
      {"session_id", "a\\b", "session_id has invalid char '\\\\'"},
      {"session_id", "../../etc", "session_id cannot start with '.'"},
      {"session_id", "a/../../etc", "session_id has invalid char '/'"},
      {"course", std::string(128, 'x'), "ok:" + std::string(128, 'x')},
      {"course", std::string(129, 'x'), "course is too long"},
      {"course", std::string(129, 'x') + "/", "course is too long"},
      {"course", "CON", "ok:CON"},
      {"course", "trailing. ", "ok:trailing. "},
      {"course", " lead", "ok: lead"},
      {"course", "Ph\u00fcsik \u03a3\x7f", "ok:Ph\u00fcsik \u03a3\x7f"},
  };
  for (const auto& c : cases) EXPECT_EQ(check(c.label, c.value), c.want) << c.value;
}

TEST(McpListing, SubdirsSkipFilesLinksDotNamesAndInvalidUtf8) {
  TempDir t;
  fs::create_directories(t / "Physics");
  fs::create_directories(t / ".index");
  fs::create_directories(t / "Bad\xFFName");
  tessaverdin::testing::write_text(t / "notes.txt", "x");
  fs::create_directory_symlink(t / "Physics", t / "Linked");
  ::mkfifo((t / "pipe").c_str(), 0600);
  // Only Physics is listed. The dot-named folder, the folder whose name is not valid UTF-8, the
  // plain file, the symlink to a folder and the FIFO are all left out.
  EXPECT_EQ(list_subdirs(t.path()), std::vector<std::string>{"Physics"});
  try {
    list_subdirs(t / "notes.txt");
    FAIL();
  } catch (const Error& e) {
    // Listing a path that is a file fails with the OS error text for ENOTDIR.
    EXPECT_EQ(e.text(), "Not a directory (os error 20)");
  }
}

TEST(McpReading, FifoAndFolderNamedLikeFilesFailWithoutBlocking) {
  TempDir t;
  ::mkfifo((t / "session.json").c_str(), 0600);
  fs::create_directories(t / "events.jsonl");
  // Opening a FIFO with no writer for reading would normally block, so reaching this check shows
  // the read refuses it without waiting.
  EXPECT_THROW(read_file_bytes(t / "session.json"), Error);
  try {
    read_file_bytes(t / "events.jsonl");
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "Is a directory (os error 21)");
  }
}

TEST(McpReading, InvalidUtf8TextAndJsonErrorsCarryTheirTexts) {
  TempDir t;
  tessaverdin::testing::write_text(t / "a.md", "ok\xFF");
  try {
    read_file_text(t / "a.md");
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "stream did not contain valid UTF-8");
  }
  try {
    parse_json_value("{\n  \"a\": 1,\n}");
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "trailing comma at line 3 column 1");
  }
}

TEST(McpSessions, NewestFirstIsStableAndUndatedSessionsComeLast) {
  std::vector<Json> v = {Json{{"id", 1}, {"date", "2024-03-01"}},
                         Json{{"id", 2}, {"date", "2024-03-05"}},
                         Json{{"id", 3}},
                         Json{{"id", 4}, {"date", "2024-03-05"}},
                         Json::array({1}),
                         Json{{"id", 6}, {"date", 20240310}}};
  // Dated sessions go newest first, and equal dates keep input order (2 before 4). The undated
  // entry, the non-object and the non-string date all follow in input order.
  sort_sessions_newest_first(v);
  std::vector<Json> ids;
  for (auto& s : v) ids.push_back(s.is_object() ? s["id"] : Json("array"));
  EXPECT_EQ(Json(ids), Json::parse(R"([2,4,1,3,"array",6])"));
}

TEST(McpDataRoot, IsTheHomeFolderRuleOfTheDesktopProgram) {
  TempDir home;
  ScopedHome scoped(home.path());
  EXPECT_EQ(data_root(), home / "Tessaverdin");
  // Resolving the data root does not create the folder.
  EXPECT_FALSE(fs::exists(home / "Tessaverdin"));
}

}  // namespace
}  // namespace tessaverdin::mcp::testing
