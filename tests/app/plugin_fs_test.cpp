// The file-system layer: nothing outside the scope is read, listed or written (links and ".."
// included, and a folder swapped for a link while a command runs), reads take regular files only and never wait on a
// FIFO, sizes are capped, whole-file writes leave the old file or the new one, and the handles of line readers and open
// files behave.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>

#include "app/plugin_fixture.hpp"
#include "common/base64.hpp"
#include "platform/file.hpp"
#include "support/link_swapper.hpp"

using namespace tessaverdin;
using namespace tessaverdin::testing;
namespace fs = std::filesystem;

namespace {

// The data root gets "Course/s1", and a file and an empty folder are placed outside it in the same
// home, so each escape has a real target to reach.
class FsLayer : public PluginTest {
 protected:
  FsLayer() {
    fs::create_directories(root / "Course" / "s1");
    write_text(outside, "secret");
    fs::create_directories(home_dir.path() / "elsewhere");
  }
  // Turns a path relative to the data root into the absolute string the commands take.
  std::string p(const fs::path& rel) { return (root / rel).string(); }
  // Fetches the next batch of a line reader by id, as a JSON object with "lines" and "done".
  Json lines(std::uint64_t rid) { return call("plugin:fs|read_text_file_lines_next", Json{{"rid", rid}}).json(); }

  // Sits in the home folder beside the data root and holds "secret", so a leaked read or write
  // would show.
  fs::path outside = home_dir.path() / "secret.txt";
};

// Refusal text shared by every path that resolves outside the scope, whatever route it took.
constexpr const char* kOutside = "the path is outside the file-system scope";

}  // namespace

TEST_F(FsLayer, NoCommandReachesOutsideTheScopeThroughALinkOrDotDot) {
  // One link to a file outside and one to a folder outside, so both reading through a link and
  // creating below one are tried.
  fs::create_symlink(outside, root / "Course" / "link.txt");
  fs::create_symlink(home_dir.path() / "elsewhere", root / "Course" / "dirlink");
  // Each entry leaves the root by a different route. The last one shares the root's name as a
  // string prefix, so only a comparison by path component refuses it.
  const std::string escapes[] = {
      outside.string(),
      p("Course/link.txt"),
      p("Course/s1/../../../secret.txt"),
      p("Course/dirlink/new.txt"),
      (home_dir.path() / "Tessaverdinx" / "a").string(),  // a sibling whose name starts like the root
  };
  // Each command gets the same path and data. For open, write and create are added below, so it
  // would make the file if the scope let it.
  const char* commands[] = {"exists", "mkdir",     "read_dir", "read_file", "read_text_file", "read_text_file_lines",
                            "open",   "write_file"};
  for (const auto& path : escapes) {
    for (const char* cmd : commands) {
      Json args{{"path", path}, {"data", base64_encode("x")}};
      if (std::string(cmd) == "open") args["options"] = {{"write", true}, {"create", true}};
      EXPECT_EQ(refusal(std::string("plugin:fs|") + cmd, args), kOutside) << cmd << " " << path;
    }
  }
  // After all the refused calls, the outside file, the outside folder and the sibling name are
  // untouched.
  EXPECT_EQ(read_text(outside), "secret");
  EXPECT_TRUE(fs::is_empty(home_dir.path() / "elsewhere"));
  EXPECT_FALSE(fs::exists(home_dir.path() / "Tessaverdinx"));
  // The data root itself and a link that stays inside it are fine.
  fs::create_symlink(root / "Course" / "s1", root / "inner");
  // A link whose target stays inside the data root resolves and is allowed.
  EXPECT_EQ(call("plugin:fs|exists", Json{{"path", p("inner")}}).json(), Json(true));
  EXPECT_EQ(call("plugin:fs|exists", Json{{"path", root.string()}}).json(), Json(true));
}

TEST_F(FsLayer, ReadsGiveTheBytesAndRefuseFifosFoldersAndFilesOverTheCap) {
  // Six bytes with a NUL and two bytes invalid in UTF-8. The explicit length keeps the NUL and the
  // bytes after it in the string.
  std::string bytes("a\0b\xff\xfe\n", 6);
  write_text(root / "bin.dat", bytes);
  // read_file answers in base64, so every byte comes back exactly.
  EXPECT_EQ(base64_decode(call("plugin:fs|read_file", Json{{"path", p("bin.dat")}}).json().get<std::string>()), bytes);
  // Text that is not UTF-8 comes back with replacement characters, never as invalid JSON.
  EXPECT_EQ(call("plugin:fs|read_text_file", Json{{"path", p("bin.dat")}}).json(),
            Json(std::string("a\0b\xef\xbf\xbd\xef\xbf\xbd\n", 10)));
  // Opening a FIFO for reading blocks until a writer appears, and nothing writes to this one, so
  // any command that opened it would hang.
  ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(refusal("plugin:fs|read_file", Json{{"path", p("pipe")}}), "not a regular file");
  EXPECT_EQ(refusal("plugin:fs|read_text_file_lines", Json{{"path", p("pipe")}}), "not a regular file");
  EXPECT_EQ(refusal("plugin:fs|write_file", Json{{"path", p("pipe")}, {"data", base64_encode("x")}}),
            "not a regular file");
  EXPECT_EQ(refusal("plugin:fs|open", Json{{"path", p("pipe")}, {"options", {{"write", true}}}}), "not a regular file");
  // The five-second bound shows the four refusals came from a file-type check, not after a blocked
  // open.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  // A folder meets the same refusal as the FIFO.
  EXPECT_EQ(refusal("plugin:fs|read_text_file", Json{{"path", p("Course")}}), "not a regular file");
  write_text(root / "big.bin", "");
  // The file is grown to one byte past 32 MiB without the test writing that data, and the limit is
  // enforced against that size.
  fs::resize_file(root / "big.bin", 32 * 1024 * 1024 + 1);
  EXPECT_EQ(refusal("plugin:fs|read_file", Json{{"path", p("big.bin")}}), "file is larger than the 32 MiB read limit");
  // Operating-system failures carry the system's text and errno, here ENOENT as "(os error 2)".
  EXPECT_EQ(refusal("plugin:fs|read_file", Json{{"path", p("missing")}}), "No such file or directory (os error 2)");
}

TEST_F(FsLayer, WholeFileWritesReplaceAppendAndHonourTheirOptions) {
  // Options are added only when given, so the first two writes use the defaults.
  auto write = [&](const std::string& rel, const std::string& data, Json options = nullptr) {
    Json args{{"path", p(rel)}, {"data", base64_encode(data)}};
    if (!options.is_null()) args["options"] = options;
    return call("plugin:fs|write_file", args);
  };
  EXPECT_TRUE(write("notes.txt", "one").ok);
  // With the default options a second write replaces the content rather than appending to it.
  EXPECT_TRUE(write("notes.txt", "two").ok);
  EXPECT_EQ(read_text(root / "notes.txt"), "two");
  EXPECT_TRUE(write("notes.txt", "+three", Json{{"append", true}}).ok);
  EXPECT_EQ(read_text(root / "notes.txt"), "two+three");
  // createNew on an existing file fails with EEXIST, error 17.
  EXPECT_EQ(write("notes.txt", "x", Json{{"createNew", true}}).text, "File exists (os error 17)");
  // create false on a missing file fails and leaves nothing behind, as checked next.
  EXPECT_EQ(write("absent.txt", "x", Json{{"create", false}}).text, "No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(root / "absent.txt"));
  // No temporary file is left beside the target.
  std::size_t entries = 0;
  // A name starting with a dot counts 100. A single leftover hidden file, such as a temporary one,
  // pushes the total past 100, while the handful of visible entries stays far below.
  for (const auto& e : fs::directory_iterator(root)) entries += e.path().filename().string()[0] == '.' ? 100 : 1;
  EXPECT_LT(entries, 100u);
  // A dangling link inside the scope that points outside is never followed: opening it is
  // refused, appending to it too, and a whole-file write replaces the link itself.
  fs::create_symlink(home_dir.path() / "elsewhere" / "planted.txt", root / "dangling");
  EXPECT_EQ(refusal("plugin:fs|open", Json{{"path", p("dangling")}, {"options", {{"write", true}, {"create", true}}}}),
            "file is a link");
  EXPECT_EQ(write("dangling", "more", Json{{"append", true}}).text, "file is a link");
  // A plain whole-file write succeeds by replacing the link with a regular file, as the checks
  // below confirm.
  EXPECT_TRUE(write("dangling", "inside").ok);
  EXPECT_FALSE(fs::exists(home_dir.path() / "elsewhere" / "planted.txt"));
  EXPECT_FALSE(fs::is_symlink(root / "dangling"));
  EXPECT_EQ(read_text(root / "dangling"), "inside");
  // Data is base64 and capped before it is decoded.
  EXPECT_EQ(refusal("plugin:fs|write_file", Json{{"path", p("b.txt")}, {"data", "not base64!"}}),
            "invalid args `data` for command `write_file`: invalid base64 text");
  // 12 MiB of 'A' is valid base64 for 9 MiB. The 8 MiB refusal and the missing b.txt show the size
  // is judged before any decoding or writing.
  EXPECT_EQ(refusal("plugin:fs|write_file", Json{{"path", p("b.txt")}, {"data", std::string(12 * 1024 * 1024, 'A')}}),
            "invalid args `data` for command `write_file`: more than 8 MiB of data");
  EXPECT_FALSE(fs::exists(root / "b.txt"));
}

TEST_F(FsLayer, FoldersAreMadeListedAndTestedForExistence) {
  // recursive makes every missing parent along the path.
  EXPECT_TRUE(call("plugin:fs|mkdir", Json{{"path", p("A/B/C")}, {"options", {{"recursive", true}}}}).ok);
  EXPECT_TRUE(fs::is_directory(root / "A" / "B" / "C"));
  // Without recursive, an existing folder fails with EEXIST (17) and a missing parent with ENOENT
  // (2).
  EXPECT_EQ(refusal("plugin:fs|mkdir", Json{{"path", p("A")}}), "File exists (os error 17)");
  EXPECT_EQ(refusal("plugin:fs|mkdir", Json{{"path", p("X/Y")}}), "No such file or directory (os error 2)");
  write_text(root / "A" / "f.txt", "1");
  fs::create_symlink(root / "A" / "f.txt", root / "A" / "l");
  // The link "l" reports only isSymlink, with isFile false although it points at a file, so
  // entries are described without following links.
  EXPECT_EQ(call("plugin:fs|read_dir", Json{{"path", p("A")}}).json(),
            parse_json(R"([{"name":"B","isDirectory":true,"isFile":false,"isSymlink":false},
                           {"name":"f.txt","isDirectory":false,"isFile":true,"isSymlink":false},
                           {"name":"l","isDirectory":false,"isFile":false,"isSymlink":true}])"));
  EXPECT_EQ(call("plugin:fs|exists", Json{{"path", p("A/f.txt")}}).json(), Json(true));
  EXPECT_EQ(call("plugin:fs|exists", Json{{"path", p("A/none")}}).json(), Json(false));
  // A path that continues below a regular file answers false rather than an error.
  EXPECT_EQ(call("plugin:fs|exists", Json{{"path", p("A/f.txt/below")}}).json(), Json(false));
}

TEST_F(FsLayer, PathsStartFromABaseFolderOnlyWhenAskedAndOtherwiseMustBeAbsolute) {
  write_text(root / "a.txt", "A");
  // With baseDir "home", the relative path is joined to the home folder and reaches root/a.txt.
  EXPECT_EQ(
      call("plugin:fs|read_text_file", Json{{"path", "Tessaverdin/a.txt"}, {"options", {{"baseDir", "home"}}}}).json(),
      Json("A"));
  struct Case {
    Json args;
    const char* text;
  };
  // Cases: a relative path without a baseDir, an absolute path with one, a baseDir name in the
  // wrong case, an unknown options field, a non-string path and an embedded NUL. temp is a known
  // base folder but outside the scope.
  const Case cases[] = {
      {Json{{"path", "Tessaverdin/a.txt"}}, "the path must be absolute, or relative to a baseDir"},
      {Json{{"path", p("a.txt")}, {"options", {{"baseDir", "home"}}}},
       "invalid args `path` for command `read_text_file`: a path with a baseDir must be relative"},
      {Json{{"path", "a.txt"}, {"options", {{"baseDir", "Home"}}}},
       "invalid args `options` for command `read_text_file`: unknown variant `Home`, expected one of `appcache`, "
       "`appconfig`, `appdata`, `applocaldata`, `applog`, `audio`, `cache`, `config`, `data`, `desktop`, `document`, "
       "`download`, `exe`, `font`, `home`, `localdata`, `log`, `picture`, `public`, `resource`, `runtime`, `temp`, "
       "`template`, `video`"},
      {Json{{"path", "a.txt"}, {"options", {{"encoding", "utf-8"}}}},
       "invalid args `options` for command `read_text_file`: unknown field `encoding`, expected one of `baseDir`"},
      {Json{{"path", 7}},
       "invalid args `path` for command `read_text_file`: invalid type: integer `7`, expected a string"},
      {Json{{"path", std::string("/a\0b", 4)}},
       "invalid args `path` for command `read_text_file`: a path cannot hold a NUL character"},
      // A base folder the scope does not cover is refused like any other path outside it.
      {Json{{"path", "x"}, {"options", {{"baseDir", "temp"}}}}, kOutside},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal("plugin:fs|read_text_file", c.args), c.text) << c.args.dump();
}

TEST_F(FsLayer, TheLineReaderGivesBatchesUntilDoneAndThenForgetsItsId) {
  // Opens with a CRLF line, an LF line and a line holding a lone invalid byte.
  std::string text = "first\r\nsecond\n\xff\n";
  // 1500 more lines plus a last one without a newline make 1504 lines: a batch of 1000, then 504.
  for (int i = 0; i < 1500; ++i) text += "l" + std::to_string(i) + "\n";
  text += "last without end";
  write_text(root / "t.txt", text);
  auto rid = call("plugin:fs|read_text_file_lines", Json{{"path", p("t.txt")}}).json().get<std::uint64_t>();
  Json a = lines(rid);
  ASSERT_EQ(a["lines"].size(), 1000u);
  EXPECT_EQ(a["lines"][0], "first");
  EXPECT_EQ(a["lines"][1], "second");
  // The CR is dropped from "first", and the invalid byte becomes U+FFFD, encoded as EF BF BD.
  EXPECT_EQ(a["lines"][2], "\xef\xbf\xbd");
  EXPECT_EQ(a["done"], false);
  Json b = lines(rid);
  EXPECT_EQ(b["done"], true);
  ASSERT_EQ(b["lines"].size(), 504u);
  EXPECT_EQ(b["lines"].back(), "last without end");
  // Once a batch with done true has been returned, the id is forgotten and any further call is
  // refused.
  EXPECT_EQ(refusal("plugin:fs|read_text_file_lines_next", Json{{"rid", rid}}),
            "no open file or line reader has this id (it may have been closed)");

  // The first line is 1 MiB plus 10 bytes. Opening succeeds, and the limit is hit on the first
  // batch, so "short" is never returned.
  write_text(root / "long.txt", std::string(1024 * 1024 + 10, 'x') + "\nshort\n");
  rid = call("plugin:fs|read_text_file_lines", Json{{"path", p("long.txt")}}).json().get<std::uint64_t>();
  EXPECT_EQ(refusal("plugin:fs|read_text_file_lines_next", Json{{"rid", rid}}),
            "a line is longer than the 1 MiB limit");
}

TEST_F(FsLayer, OpenFilesTakeWritesAndTheOldestHandleIsClosedWhenTheTableIsFull) {
  auto open = [&](const std::string& rel, Json options) {
    return call("plugin:fs|open", Json{{"path", p(rel)}, {"options", options}});
  };
  // open answers with a numeric resource id that later calls use.
  auto rid = open("log.txt", Json{{"write", true}, {"create", true}}).json().get<std::uint64_t>();
  // write answers with the number of bytes it wrote.
  EXPECT_EQ(call("plugin:fs|write", Json{{"rid", rid}, {"data", base64_encode("ab")}}).json(), Json(2));
  EXPECT_EQ(call("plugin:fs|write", Json{{"rid", rid}, {"data", base64_encode("cd")}}).json(), Json(2));
  // A second write through the same handle continues where the first one ended.
  EXPECT_EQ(read_text(root / "log.txt"), "abcd");
  // append alone, without write, opens at the end of the file and still accepts writes.
  auto appender = open("log.txt", Json{{"append", true}}).json().get<std::uint64_t>();
  EXPECT_TRUE(call("plugin:fs|write", Json{{"rid", appender}, {"data", base64_encode("!")}}).ok);
  EXPECT_EQ(read_text(root / "log.txt"), "abcd!");
  EXPECT_EQ(
      refusal("plugin:fs|open", Json{{"path", p("log.txt")}, {"options", {{"createNew", true}, {"write", true}}}}),
      "File exists (os error 17)");
  EXPECT_EQ(refusal("plugin:fs|open", Json{{"path", p("log.txt")}, {"options", Json::object()}}),
            "the file must be opened for reading or writing");
  auto reader = open("log.txt", Json{{"read", true}}).json().get<std::uint64_t>();
  EXPECT_EQ(refusal("plugin:fs|write", Json{{"rid", reader}, {"data", base64_encode("x")}}),
            "the file is not open for writing");
  // Line readers and open files share one id space, so write must check which kind an id names.
  auto lines_rid = call("plugin:fs|read_text_file_lines", Json{{"path", p("log.txt")}}).json().get<std::uint64_t>();
  EXPECT_EQ(refusal("plugin:fs|write", Json{{"rid", lines_rid}, {"data", base64_encode("x")}}),
            "this id is a line reader, not an open file");
  // 64 handles at most: opening more closes the least recently used one.
  (void)call("plugin:fs|write", Json{{"rid", rid}, {"data", base64_encode("")}});
  for (int i = 0; i < 63; ++i) (void)open("log.txt", Json{{"read", true}});
  EXPECT_TRUE(call("plugin:fs|write", Json{{"rid", rid}, {"data", base64_encode("")}}).ok);
  EXPECT_FALSE(call("plugin:fs|write", Json{{"rid", appender}, {"data", base64_encode("")}}).ok);
}

namespace {

// Everything below `dir`: names, with each file's content.
std::map<std::string, std::string> tree_of(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    // Keys are relative to `dir`, so two snapshots compare as maps. Folders map to the "(folder)"
    // marker, not to content.
    out[fs::relative(e.path(), dir).string()] = e.is_regular_file() ? read_text(e.path()) : "(folder)";
  }
  return out;
}

}  // namespace

// A folder of the data root and a link to a folder outside it trade places all the time; every
// command aimed at the folder must act on the real folder or fail, never on what the link leads
// to, whichever way paths are resolved beneath the root.
TEST_F(FsLayer, NoCommandReachesOutsideThroughAFolderSwappedForALink) {
  // The folder outside has its own f.txt plus a file found only there, so a leak shows either by
  // content or by name.
  const fs::path away = home_dir.path() / "away";
  write_text(root / "Swap" / "f.txt", "inside");
  write_text(away / "f.txt", "secret");
  write_text(away / "only-outside.txt", "secret");
  // The link that the swapper trades places with Swap; it starts out pointing at the outside
  // folder.
  fs::create_directory_symlink(away, root / "Link");
  // Taken before any command runs, and compared after each resolution mode to catch anything made
  // or changed outside.
  const auto away_before = tree_of(away);
  const std::string f = p("Swap/f.txt");
  struct Case {
    const char* command;
    // Takes the loop index so the creating cases can vary their file names.
    std::function<Json(int)> args;
    // Whether an answer shows something of the outside folder.
    std::function<bool(const PluginAnswer&)> leaked;
  };
  auto shows_secret = [](const PluginAnswer& a) { return a.text.find("secret") != std::string::npos; };
  const Case cases[] = {
      {"exists",
       [&](int) {
         // only-outside.txt exists only in the outside folder, so a true answer means exists
         // followed the link.
         return Json{{"path", p("Swap/only-outside.txt")}};
       },
       [](const PluginAnswer& a) { return a.ok && a.json() == Json(true); }},
      {"read_dir",
       [&](int) {
         return Json{{"path", p("Swap")}};
       },
       [](const PluginAnswer& a) { return a.text.find("only-outside") != std::string::npos; }},
      {"read_file",
       [&](int) {
         return Json{{"path", f}};
       },
       [](const PluginAnswer& a) { return a.ok && base64_decode(a.json().get<std::string>()) != "inside"; }},
      {"read_text_file",
       [&](int) {
         return Json{{"path", f}};
       },
       shows_secret},
      {"mkdir",
       [&](int i) {
         // A new name each time, so a call that reached the real folder never fails because the
         // folder already exists.
         return Json{{"path", p("Swap/d" + std::to_string(i))}};
       },
       nullptr},
      {"write_file",
       [&](int i) {
         // Names cycle through eight files; a write through the link would show up in the outside
         // tree.
         return Json{{"path", p("Swap/w" + std::to_string(i % 8))}, {"data", base64_encode("mine")}};
       },
       nullptr},
      {"open",
       [&](int i) {
         return Json{{"path", p("Swap/o" + std::to_string(i % 8))}, {"options", {{"write", true}, {"create", true}}}};
       },
       nullptr},
  };
  // Both ways of resolving paths beneath the root face the same swaps.
  for (auto resolution : {platform::BeneathResolution::automatic, platform::BeneathResolution::component_walk}) {
    platform::set_beneath_resolution(resolution);
    for (const auto& c : cases) {
      const std::string cmd = std::string("plugin:fs|") + c.command;
      // A case that never succeeded would report no leaks, so successes are counted as well.
      int leaks = 0, answered = 0;
      LinkSwapper swapper(root / "Swap", root / "Link");
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
      // Each case keeps calling for one second of wall time, so the number of calls depends on
      // machine speed.
      for (int i = 0; std::chrono::steady_clock::now() < until; ++i) {
        PluginAnswer a = call(cmd, c.args(i));
        answered += a.ok;
        if (c.leaked && c.leaked(a)) ++leaks;
        // A handle that was opened is written through, so one opened on a file outside would
        // change the outside tree.
        if (a.ok && std::string(c.command) == "open") {
          (void)call("plugin:fs|write", Json{{"rid", a.json().get<std::uint64_t>()}, {"data", base64_encode("mine")}});
        }
      }
      EXPECT_EQ(leaks, 0) << cmd << ": answers from outside the data root";
      EXPECT_GT(answered, 0) << cmd << ": the real folder was never reached";
      // At least one swap proves the race actually happened while the case ran.
      EXPECT_GT(swapper.swaps(), 0u);
    }
    EXPECT_EQ(tree_of(away), away_before) << "something was made or written outside the data root";
  }
  // The resolution mode is process-wide, so it is set back for the tests that follow.
  platform::set_beneath_resolution(platform::BeneathResolution::automatic);
}

// A student who moved the data folder to another disk and left a link in its place: the folder
// behind the link is the data root, and every command works on it through the link's path.
TEST_F(FsLayer, ADataRootThatIsALinkToAnotherDiskWorksThroughItsPath) {
  // The data root moves under "disk", and a folder link takes its old place.
  fs::path moved = home_dir.path() / "disk" / "Tessaverdin";
  fs::create_directories(moved.parent_path());
  fs::rename(root, moved);
  fs::create_directory_symlink(moved, root);

  EXPECT_TRUE(call("plugin:fs|mkdir", Json{{"path", p("Course/s2")}}).ok);
  EXPECT_TRUE(
      call("plugin:fs|write_file", Json{{"path", p("Course/s2/notes.txt")}, {"data", base64_encode("kept")}}).ok);
  EXPECT_EQ(call("plugin:fs|read_text_file", Json{{"path", p("Course/s2/notes.txt")}}).json(), Json("kept"));
  EXPECT_EQ(call("plugin:fs|exists", Json{{"path", p("Course/s1")}}).json(), Json(true));
  Json listed = call("plugin:fs|read_dir", Json{{"path", p("Course")}}).json();
  ASSERT_TRUE(listed.is_array());
  // Course holds s1 and the new s2, read through the link.
  EXPECT_EQ(listed.size(), 2u);
  // The write landed in the moved folder behind the link.
  EXPECT_EQ(read_text(moved / "Course" / "s2" / "notes.txt"), "kept");
  // The link is followed only as the root: outside it, nothing changes.
  EXPECT_EQ(refusal("plugin:fs|read_text_file", Json{{"path", outside.string()}}), kOutside);
}
