// The path group: lexical arithmetic on the page's text (nothing on disk is consulted) and the
// named base folders, with the refusals for a path that lacks the asked-for part.
#include <filesystem>

#include "app/plugin_fixture.hpp"
#include "support/scoped_env.hpp"

using namespace tessaverdin;
using namespace tessaverdin::testing;

namespace {

// Adds no members to PluginTest; under gtest it only gives these tests a fixture name of their own
// in the output.
class PathPlugin : public PluginTest {};

}  // namespace

// Each case is sent as "plugin:path|" plus its command, so the table exercises the whole path
// group through one call site; the expected answers are worked by hand, e.g. "/a/./b/../c/" drops
// ".", cancels "b/.." and the trailing slash to give "/a/c".
TEST_F(PathPlugin, PureFunctionsAnswerAsPathArithmeticDoes) {
  struct Case {
    const char* cmd;
    Json args;
    // A null answer means the call must fail, so no case in this table can expect a successful
    // JSON null.
    Json answer;  // null: refused with `error`
    // Read only for refused cases; successful cases keep the empty default.
    const char* error = "";
  };
  // The join cases show that join also normalizes ("course/../notes.md" collapses) and that an
  // absolute part such as "/abs" discards the parts before it. basename strips `ext` only when a
  // name remains, so ".pdf" with ext ".pdf" stays whole. extname answers without the dot and only
  // the last suffix ("gz"), and a leading-dot name like ".bashrc" has none.
  const Case cases[] = {
      {"normalize", Json{{"path", "/a/./b/../c/"}}, "/a/c"},
      {"normalize", Json{{"path", "a/.."}}, "."},
      {"normalize", Json{{"path", "/"}}, "/"},
      {"join", Json{{"paths", {"/data", "course", "../notes.md"}}}, "/data/notes.md"},
      {"join", Json{{"paths", {"rel", "/abs", "x"}}}, "/abs/x"},
      {"dirname", Json{{"path", "/a/b/c.txt"}}, "/a/b"},
      {"dirname", Json{{"path", "/a/b/"}}, "/a"},
      {"dirname", Json{{"path", "c.txt"}}, nullptr, "the path has no parent folder"},
      {"basename", Json{{"path", "/a/b/slides.pdf"}}, "slides.pdf"},
      {"basename", Json{{"path", "/a/b/slides.pdf"}, {"ext", ".pdf"}}, "slides"},
      {"basename", Json{{"path", "/a/.pdf"}, {"ext", ".pdf"}}, ".pdf"},
      {"basename", Json{{"path", "/"}}, nullptr, "the path has no file name"},
      {"extname", Json{{"path", "/a/b.tar.gz"}}, "gz"},
      {"extname", Json{{"path", "/a/.bashrc"}}, nullptr, "the path has no extension"},
      {"extname", Json{{"path", "/a/README"}}, nullptr, "the path has no extension"},
      {"is_absolute", Json{{"path", "/x"}}, true},
      {"is_absolute", Json{{"path", "x/y"}}, false},
      {"resolve", Json{{"paths", {"/base", "a", "..", "b"}}}, "/base/b"},
      {"join", Json{{"paths", "x"}}, nullptr,
       "invalid args `paths` for command `join`: invalid type: string \"x\", expected a sequence"},
  };
  for (const auto& c : cases) {
    PluginAnswer a = call(std::string("plugin:path|") + c.cmd, c.args);
    // The command and its dumped arguments are streamed into each failure so a failing row of the
    // loop can be told apart.
    if (c.answer.is_null()) {
      EXPECT_FALSE(a.ok) << c.cmd << " " << c.args.dump();
      EXPECT_EQ(a.text, c.error) << c.cmd << " " << c.args.dump();
    } else {
      // Compares parsed JSON, so a string answer and a boolean answer are both checked by value
      // rather than by text.
      EXPECT_EQ(a.json(), c.answer) << c.cmd << " " << c.args.dump();
    }
  }
  // A resolve whose only part is relative is anchored to the process's current directory, so its
  // answer is computed at run time and kept out of the fixed table.
  EXPECT_EQ(call("plugin:path|resolve", Json{{"paths", {"rel"}}}).json(),
            Json((std::filesystem::current_path() / "rel").string()));
}

TEST_F(PathPlugin, BaseFoldersFollowTheXdgDirectoriesOfThisUser) {
  std::filesystem::create_directories(home_dir.path() / "cfg");
  // Three entries: documents relative to $HOME, music absolute, and videos set to the home folder
  // itself; the "#" line is a comment in this file format.
  write_text(home_dir.path() / "cfg" / "user-dirs.dirs",
             "# written by xdg-user-dirs-update\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\nXDG_MUSIC_DIR=\"/srv/music\"\n"
             "XDG_VIDEOS_DIR=\"$HOME/\"\n");
  ScopedEnv env({{"XDG_CONFIG_HOME", (home_dir.path() / "cfg").string()},
                 {"XDG_DATA_HOME", std::nullopt},
                 {"XDG_CACHE_HOME", "relative/is/ignored"},
                 {"XDG_RUNTIME_DIR", std::nullopt}});
  auto dir = [&](const char* name, Json path = nullptr) {
    Json args{{"directory", name}};
    if (!path.is_null()) args["path"] = path;
    return call("plugin:path|resolve_directory", args);
  };
  const std::string h = home_dir.path().string();
  EXPECT_EQ(dir("home").json(), Json(h));
  // "$HOME/Dokumente" from the file is expanded against the home folder.
  EXPECT_EQ(dir("document").json(), Json(h + "/Dokumente"));
  EXPECT_EQ(dir("audio").json(), Json("/srv/music"));
  EXPECT_EQ(dir("desktop").json(), Json(h + "/Desktop"));
  // With XDG_DATA_HOME unset the default h/.local/share is used, and the app folders add the
  // program's identifier.
  EXPECT_EQ(dir("appdata").json(), Json(h + "/.local/share/com.tessaverdin.app"));
  EXPECT_EQ(dir("appcache").json(), Json(h + "/.cache/com.tessaverdin.app"));
  // appconfig follows the XDG_CONFIG_HOME set above rather than h/.config.
  EXPECT_EQ(dir("appconfig").json(), Json(h + "/cfg/com.tessaverdin.app"));
  EXPECT_EQ(dir("home", "Tessaverdin/Course").json(), Json(h + "/Tessaverdin/Course"));
  // A user directory set to the home folder itself, one not listed, and an unset runtime folder
  // have no folder.
  for (const char* none : {"video", "picture", "runtime"}) {
    EXPECT_EQ(dir(none).text, "this system has no such folder") << none;
  }
  // Directory names are case-sensitive: "Home" is refused, and the message lists every accepted
  // name in alphabetical order.
  EXPECT_EQ(dir("Home").text,
            "invalid args `directory` for command `resolve_directory`: unknown variant `Home`, expected one of "
            "`appcache`, `appconfig`, `appdata`, `applocaldata`, `applog`, `audio`, `cache`, `config`, `data`, "
            "`desktop`, `document`, `download`, `exe`, `font`, `home`, `localdata`, `log`, `picture`, `public`, "
            "`resource`, `runtime`, `temp`, `template`, `video`");
}
