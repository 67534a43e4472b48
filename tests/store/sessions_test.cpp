// Courses and sessions on disk: the name rules, creating a session with a fixed clock, the
// same-second clash, listings over a messy data root, opening, adding documents and deleting.
#include "store/sessions.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>

#include "common/error.hpp"
#include "common/json.hpp"
#include "common/rfc3339.hpp"
#include "store/events.hpp"
#include "support/error_of.hpp"
#include "support/scoped_file_size_limit.hpp"
#include "support/scoped_tz.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace tessaverdin;
using tessaverdin::testing::error_of;
using tessaverdin::testing::read_text;
using tessaverdin::testing::ScopedFileSizeLimit;
using tessaverdin::testing::ScopedHome;
using tessaverdin::testing::ScopedTimeZone;
using tessaverdin::testing::TempDir;
using tessaverdin::testing::write_text;

namespace {

// ---- names -------------------------------------------------------------------------------

struct NameCase {
  // The name given to validate_path_component, before trimming.
  std::string value;
  std::string result;  // trimmed value, or the error text for label "course"
};

// The label, here course, starts every error text. Trimming covers Unicode spaces such as U+3000
// and U+00A0. The length limit counts UTF-8 bytes: 43 three-byte euro signs are 129 bytes and
// refused. DEL and U+0085 pass. Reserved device names match in any case and with any extension,
// but COM0 and CONSOLE pass.
TEST(ValidatePathComponent, RulesInOrder) {
  const NameCase cases[] = {
      {"Linear Algebra", "Linear Algebra"},
      {"  \t Physik \u3000", "Physik"},
      {"", "course is empty"},
      {" \t\n\u00a0", "course is empty"},
      {std::string(128, 'a'), std::string(128, 'a')},
      {std::string(129, 'a'), "course is too long (>128 chars)"},
      {[] {
         // Builds 43 euro signs, 129 bytes but only 43 characters.
         std::string s;
         for (int i = 0; i < 43; ++i) s += "\u20ac";
         return s;
       }(),
       "course is too long (>128 chars)"},
      {".", "course cannot be '.' or '..'"},
      {" .. ", "course cannot be '.' or '..'"},
      {".hidden", "course cannot start with '.'"},
      {"a/b", "course contains invalid character '/'"},
      {"a\\b", "course contains invalid character '\\\\'"},
      {std::string("a\0b", 3), "course contains invalid character '\\0'"},
      {"say \"hi\"", "course contains invalid character '\"'"},
      {"a:b", "course contains invalid character ':'"},
      {"a*b", "course contains invalid character '*'"},
      {"a<b>", "course contains invalid character '<'"},
      {"why?", "course contains invalid character '?'"},
      {"a|b", "course contains invalid character '|'"},
      {"a\tb", "course contains a control character"},
      // The scan stops at the first offender, whichever kind it is.
      {"a\x01/b", "course contains a control character"},
      {"a/\x01b", "course contains invalid character '/'"},
      {"a\x7f\u0085b", "a\x7f\u0085b"},
      {"CON", "course uses a Windows-reserved name"},
      {"nul.txt", "course uses a Windows-reserved name"},
      {"Lpt1.x", "course uses a Windows-reserved name"},
      {"com9", "course uses a Windows-reserved name"},
      {"COM0", "COM0"},
      {"CONSOLE", "CONSOLE"},
      {"a.b", "a.b"},
  };
  // got ends up holding either the trimmed value or the refusal text, so both outcomes compare
  // against the one column.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    std::string got;
    try {
      got = store::validate_path_component("course", c.value);
    } catch (const Error& e) {
      got = e.text();
    }
    EXPECT_EQ(got, c.result);
  }
}

// Each input character becomes exactly one output character. Letters, digits, _ and - stay,
// whitespace becomes _ and anything else, such as parentheses, a period, é or an emoji, becomes -.
TEST(Slugify, OneCharacterPerCharacter) {
  EXPECT_EQ(store::slugify("Linear Algebra (MATH 221)"), "Linear_Algebra_-MATH_221-");
  EXPECT_EQ(store::slugify("a  b\u3000c_d-e"), "a__b_c_d-e");
  EXPECT_EQ(store::slugify("Caf\u00e9.\U0001F4CD"), "Caf---");
}

// Control characters (C0, DEL and U+0085) are removed. At most 200 of the rest are kept, and the
// result is trimmed. Input of only whitespace gives an empty string.
TEST(StripControlChars, KeepsTwoHundredVisibleCharactersThenTrims) {
  EXPECT_EQ(store::strip_control_chars(std::string(250, 'x')), std::string(200, 'x'));
  EXPECT_EQ(store::strip_control_chars("\t \t  "), "");
  // Control characters neither show nor count.
  std::string mixed;
  for (int i = 0; i < 200; ++i) mixed += "\x01y\u0085";
  EXPECT_EQ(store::strip_control_chars(mixed), std::string(200, 'y'));
  EXPECT_EQ(store::strip_control_chars("  W\u00f6che\x7f 1 \n"), "W\u00f6che 1");
}

// ---- create -----------------------------------------------------------------------------

struct FakeImporter {
  // Arguments of one importer call, kept so tests can check the target folder and the starting
  // number.
  struct CallRecord {
    fs::path dir;
    std::vector<std::string> paths;
    std::size_t first_n;
  };
  std::vector<CallRecord> calls;

  // Returns an importer that records its call and makes one viewable PDF document per path. Ids
  // start at doc_first_n, and the title is the file's stem, so numbering continues across calls.
  store::DocumentImporter fn() {
    return [this](const fs::path& dir, const std::vector<std::string>& paths, std::size_t first_n) {
      calls.push_back({dir, paths, first_n});
      std::vector<store::Document> out;
      for (std::size_t i = 0; i < paths.size(); ++i) {
        store::Document d;
        d.id = "doc_" + std::to_string(first_n + i);
        d.title = fs::path(paths[i]).stem().string();
        d.original_filename = fs::path(paths[i]).filename().string();
        d.pdf_filename = d.original_filename;
        d.kind = store::DocumentKind::pdf;
        d.viewable = true;
        out.push_back(d);
      }
      return out;
    };
  }
};

// 2024-03-07T12:05:09.1234567Z, i.e. 14:05:09.1234567 at +02:00.
SystemTime fixed_instant() {
  using namespace std::chrono;
  // 1709813109 is 12:05:09Z, which the fixture's XST-2 zone shows as 14:05:09 and the session id
  // uses.
  return SystemTime{duration_cast<system_clock::duration>(seconds{1709813109} + nanoseconds{123456700})};
}

// Members are built in declaration order: tmp_ must exist before home_ points the home at it, and
// the data root then sits at tmp_/Tessaverdin.
class SessionStore : public ::testing::Test {
 protected:
  SessionStore() : home_(tmp_.path()), tz_("XST-2") {
    services_.import_documents = importer_.fn();
    services_.now = [] { return fixed_instant(); };
    // Each call uses the next counter value and appends it. uuids_ also tells tests how many ids
    // were asked for.
    services_.new_uuid = [this] { return "00000000-0000-4000-8000-00000000000" + std::to_string(uuids_++); };
  }
  fs::path root() const { return tmp_ / "Tessaverdin"; }

  TempDir tmp_;
  ScopedHome home_;
  ScopedTimeZone tz_;
  FakeImporter importer_;
  int uuids_ = 0;
  store::SessionServices services_;
  store::CurrentSession state_;
};

// The course is trimmed, and the id is its slug, then the local date and time to the second. The
// name loses its BEL and outer spaces and becomes Week one. The log starts empty. The importer
// runs once, into the new folder, numbering from 0. The new folder becomes current.
TEST_F(SessionStore, CreateWithFixedClockGivesExactIdAndBytes) {
  auto m = store::create_session(state_, "  Linear Algebra (MATH 221) ", {"/in/Week 1.pdf"},
                                 std::string("\tWeek\x07 one  "), services_);

  fs::path dir = root() / "Linear Algebra (MATH 221)" / "Linear_Algebra_-MATH_221-_2024-03-07_140509";
  EXPECT_EQ(m.session_id, "Linear_Algebra_-MATH_221-_2024-03-07_140509");
  EXPECT_EQ(read_text(dir / "session.json"),
            "{\n"
            "  \"session_id\": \"Linear_Algebra_-MATH_221-_2024-03-07_140509\",\n"
            "  \"course\": \"Linear Algebra (MATH 221)\",\n"
            "  \"date\": \"2024-03-07\",\n"
            "  \"created_at\": \"2024-03-07T14:05:09.123456700+02:00\",\n"
            "  \"audio_file\": \"audio.wav\",\n"
            "  \"documents\": [\n"
            "    {\n"
            "      \"id\": \"doc_0\",\n"
            "      \"title\": \"Week 1\",\n"
            "      \"original_filename\": \"Week 1.pdf\",\n"
            "      \"pdf_filename\": \"Week 1.pdf\",\n"
            "      \"kind\": \"pdf\",\n"
            "      \"viewable\": true,\n"
            "      \"error\": null\n"
            "    }\n"
            "  ],\n"
            "  \"uuid\": \"00000000-0000-4000-8000-000000000000\",\n"
            "  \"name\": \"Week one\"\n"
            "}");
  EXPECT_EQ(read_text(dir / "events.jsonl"), "");
  ASSERT_EQ(importer_.calls.size(), 1u);
  EXPECT_EQ(importer_.calls[0].dir, dir);
  EXPECT_EQ(importer_.calls[0].first_n, 0u);
  EXPECT_EQ(store::current_session_snapshot(state_), dir);
  // The returned record is what the file holds.
  EXPECT_EQ(store::read_session(dir), m);
}

// The fixed clock makes the second create compute the same id, so it is refused. The refusal comes
// before any import, so the call count stays at 1. It comes before any write, so the first
// session's record and log are unchanged. The other state stays without a current session.
TEST_F(SessionStore, SecondSessionInTheSameSecondIsRefusedAndTheFirstSurvives) {
  auto first = store::create_session(state_, "Physik", {}, std::nullopt, services_);
  fs::path dir = root() / "Physik" / first.session_id;
  // A log line gives the test something in the log that must still be there after the refused
  // create.
  store::append_event_line(dir, Json{{"t", "marker"}});
  std::string before = read_text(dir / "session.json");
  store::CurrentSession other;

  EXPECT_EQ(error_of([&] { store::create_session(other, "Physik", {"/x.pdf"}, std::nullopt, services_); }),
            "session already exists: " + dir.string());
  EXPECT_EQ(importer_.calls.size(), 1u) << "documents were imported into the existing session";
  EXPECT_EQ(read_text(dir / "session.json"), before);
  EXPECT_EQ(read_text(dir / "events.jsonl"), "{\"t\":\"marker\"}\n");
  EXPECT_FALSE(store::current_session_snapshot(other));
}

// Every file and folder under `root` with what it holds, to tell that a call changed nothing.
std::map<std::string, std::string> walk(const fs::path& root) {
  // Maps each entry's path relative to root to its contents, or to <folder> for a folder. A
  // missing root gives an empty map, so before and after still compare.
  std::map<std::string, std::string> out;
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string rel = fs::relative(e.path(), root).string();
    out[rel] = e.is_directory() ? "<folder>" : read_text(e.path());
  }
  return out;
}

// The rule of a create_session refusal, by its text; the create form names its rules alike.
std::string rule_of(const std::string& text) {
  // Matched by prefix with rfind at 0. The character rule's text goes on to name the character, so
  // only its start is listed. Any other text comes back whole, so a mismatch shows what was said.
  static const std::vector<std::pair<std::string, std::string>> kRules = {
      {"course is empty", "empty"},
      {"course is too long (>128 chars)", "bytes"},
      {"session_id is too long (>128 chars)", "length"},
      {"course cannot be '.' or '..'", "dots"},
      {"course cannot start with '.'", "leading-dot"},
      {"course contains invalid character ", "character"},
      {"course contains a control character", "control"},
      {"course uses a Windows-reserved name", "reserved"},
  };
  for (const auto& [prefix, rule] : kRules) {
    if (text.rfind(prefix, 0) == 0) return rule;
  }
  return "unknown refusal: " + text;
}

// The case list the create form's table is tested with as well, so the two cannot drift: each
// case is accepted or refused by the rule it names, and a refusal leaves the data folder as it
// was, byte for byte (no course folder, no session folder, no imported document).
TEST_F(SessionStore, RefusedCreateLeavesTheDataFolderAsItWasForEveryNameRule) {
  // A session made first means refusals are checked against a root that already holds data, and at
  // the end that data must still be there.
  auto kept = store::create_session(state_, "Kept", {"/in/a.pdf"}, std::nullopt, services_);
  // The shared case file lists a course, an optional repeat count and suffix, and a rule. A null
  // rule means the name must be accepted.
  const Json list = parse_json(read_text(fs::path(TV_SOURCE_DIR) / "tests/shared/course_name_rules.json"));
  ASSERT_GE(list["cases"].size(), 1u);
  for (const auto& c : list["cases"]) {
    std::string course;
    // Repeating the piece builds names near the length limits without writing them out in the
    // JSON.
    for (int k = 0; k < c.value("repeat", 1); ++k) course += c["course"].get<std::string>();
    course += c.value("suffix", std::string());
    const std::string want = c["rule"].is_null() ? "accepted" : c["rule"].get<std::string>();
    SCOPED_TRACE(course);
    const auto before = walk(root());
    const std::size_t imports = importer_.calls.size();
    std::string got = "accepted";
    try {
      auto m = store::create_session(state_, course, {"/in/b.pdf"}, std::string("Week 1"), services_);
      // Removing an accepted course stops a later case with the same course from clashing on the
      // fixed clock's id.
      fs::remove_all(root() / m.course);
    } catch (const Error& e) {
      got = rule_of(e.text());
      // A refused create leaves every path and every byte under the root as they were, and the
      // importer is never called.
      EXPECT_EQ(walk(root()), before);
      EXPECT_EQ(importer_.calls.size(), imports) << "documents were imported for a refused create";
    }
    EXPECT_EQ(got, want);
  }
  EXPECT_TRUE(fs::exists(root() / "Kept" / kept.session_id / "session.json"));
}

// A create that fails after its folders exist (out of file handles, an import that throws, a
// file in the way of its log, a full disk) takes away what it made: no empty session is left for
// the list to show, and no empty course folder for the course field to offer. A course that was
// there stays. A failed write says which step of which file it was, with the OS error after it.
TEST_F(SessionStore, FailedCreateRemovesTheFoldersItMade) {
  // The kept session uses the original instant. Moving the clock one second on lets the Physik row
  // make a fresh id instead of clashing with it.
  auto kept = store::create_session(state_, "Physik", {}, std::nullopt, services_);
  services_.now = [] { return fixed_instant() + std::chrono::seconds(1); };
  // The folder a create would make under the advanced clock, used to spell the expected error
  // paths.
  auto session = [&](const std::string& course) {
    return root() / course / store::new_session_id(course, services_.now());
  };
  struct Row {
    std::string what;
    std::string course;
    std::function<void()> before;
    std::string error;
    // Above 0: the process's file-size limit during the create (how a full disk looks to it).
    std::uint64_t file_size_limit = 0;
  };
  // Rows run in order, and each before() changes services_ for good. The second row still uses the
  // throwing importer from the first. The third restores the importer and makes the uuid source
  // throw. The fourth restores the uuid source.
  const std::vector<Row> rows = {
      {"import runs out of file handles", "Chemie",
       [&] {
         services_.import_documents = [](const fs::path&, const std::vector<std::string>&,
                                         std::size_t) -> std::vector<store::Document> { throw os_error(EMFILE); };
       },
       "Too many open files (os error 24)"},
      {"import fails in an existing course", "Physik", [] {}, "Too many open files (os error 24)"},
      {"the uuid source throws after the import", "Chemie",
       [&] {
         services_.import_documents = importer_.fn();
         services_.new_uuid = []() -> std::string { throw Error("no randomness"); };
       },
       "no randomness"},
      {"session.json finds the disk full", "Chemie",
       [&] { services_.new_uuid = [] { return std::string("00000000-0000-4000-8000-000000000009"); }; },
       "writing " + (session("Chemie") / "session.json").string() + ": " + os_error_text(EFBIG), 100},
      {"a file stands in the course folder's place", "Biologie", [&] { write_text(root() / "Biologie", "x"); },
       "creating " + (root() / "Biologie").string() + ": " + os_error_text(ENOTDIR)},
      {"something stands in the log's place", "Chemie",
       [&] {
         services_.import_documents = [](const fs::path& dir, const std::vector<std::string>&,
                                         std::size_t) -> std::vector<store::Document> {
           fs::create_directory(dir / "events.jsonl");
           return {};
         };
       },
       "creating " + (session("Chemie") / "events.jsonl").string() + ": " + os_error_text(EEXIST)},
  };
  // before() runs before the snapshot, so anything it puts in place, such as the Biologie file, is
  // part of what must remain.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    r.before();
    const auto before = walk(root());
    std::optional<ScopedFileSizeLimit> limit;
    // A 100-byte file-size limit makes writing session.json fail with EFBIG, the way a full disk
    // would.
    if (r.file_size_limit > 0) limit.emplace(r.file_size_limit);
    std::string error =
        error_of([&] { store::create_session(state_, r.course, {"/in/a.pdf"}, std::nullopt, services_); });
    // The limit is lifted right after the create so nothing else in the loop runs under it.
    limit.reset();
    EXPECT_EQ(error, r.error);
    EXPECT_EQ(walk(root()), before);
  }
  // The failed creates neither touch the kept session nor move the current session away from it.
  EXPECT_TRUE(fs::exists(root() / "Physik" / kept.session_id / "session.json"));
  EXPECT_EQ(store::current_session_snapshot(state_), root() / "Physik" / kept.session_id);
}

// 110 characters plus the 18 of _2024-03-07_140509 make exactly 128, the largest id allowed.
TEST_F(SessionStore, ALongestCourseStillCreates) {
  auto m = store::create_session(state_, std::string(110, 'c'), {}, std::nullopt, services_);
  EXPECT_EQ(m.session_id.size(), 128u);
}

// The course is checked before anything is made, so not even the data root appears.
TEST_F(SessionStore, InvalidCourseCreatesNothing) {
  EXPECT_EQ(error_of([&] { store::create_session(state_, "a/../x", {}, std::nullopt, services_); }),
            "course contains invalid character '/'");
  EXPECT_FALSE(fs::exists(root()));
  // The session id it would make is judged before the course folder is made, too.
  EXPECT_EQ(error_of([&] { store::create_session(state_, std::string(117, 'c'), {}, std::nullopt, services_); }),
            "session_id is too long (>128 chars)");
  // 117 characters is a valid course, but with the 18-character suffix the id is 135 long and is
  // refused before any folder exists.
  EXPECT_FALSE(fs::exists(root()));
}

// ---- listings ---------------------------------------------------------------------------

std::string record(const std::string& id, const std::string& created_at) {
  // A minimal record in course C with the given id and created_at, so tests set only what sorting
  // and opening look at.
  return R"({"session_id":")" + id + R"(","course":"C","date":"2024-03-07","created_at":")" + created_at +
         R"(","audio_file":"audio.wav"})";
}

// With no data root the list is empty. Only real folders count: dot-named folders, files and the
// folder link are left out, and so is the folder named by raw bytes. Names sort by bytes, so B and
// Zeta come before a.
TEST_F(SessionStore, CoursesAreRealVisibleFoldersInByteOrder) {
  EXPECT_TRUE(store::list_courses().empty()) << "no data root yet";
  for (const char* d : {"a", "B", ".index", ".models", "\xff\xfe", "Zeta"}) fs::create_directories(root() / d);
  write_text(root() / "notes.txt", "x");
  write_text(root() / ".config.json", "{}");
  fs::create_directory_symlink(root() / "a", root() / "link-to-a");
  EXPECT_EQ(store::list_courses(), (std::vector<std::string>{"B", "Zeta", "a"}));
}

// The list is sorted by instant, newest first, whatever the wall-clock text says. Unlike courses,
// a dot-named session folder is listed. A record that is cut off, lacks an offset or starts with
// extra bytes is skipped, as are a folder without a record, a link and a plain file. The course
// name is trimmed as usual.
TEST_F(SessionStore, SessionsNewestInstantFirstSkippingLinksAndBrokenRecords) {
  fs::path c = root() / "C";
  // Wall-clock times sort the other way round from the instants.
  write_text(c / "s1" / "session.json", record("s1", "2024-03-07T10:00:00+02:00"));  // 08:00Z
  write_text(c / "s2" / "session.json", record("s2", "2024-03-07T09:00:00Z"));       // 09:00Z
  write_text(c / "s3" / "session.json", record("s3", "2024-03-07T07:00:00-03:00"));  // 10:00Z
  write_text(c / ".dotted" / "session.json", record(".dotted", "2024-03-06T00:00:00Z"));
  write_text(c / "truncated" / "session.json", record("t", "2024-03-08T00:00:00Z").substr(0, 40));
  write_text(c / "no-offset" / "session.json", record("n", "2024-03-08T00:00:00"));
  write_text(c / "not-json" / "session.json", "\xef\xbb\xbf" + record("b", "2024-03-08T00:00:00Z"));
  fs::create_directories(c / "empty");
  fs::create_directory_symlink(c / "s3", c / "link-to-s3");
  write_text(c / "plain-file", record("p", "2024-03-09T00:00:00Z"));

  std::vector<std::string> ids;
  for (const auto& m : store::list_sessions(" C ")) ids.push_back(m.session_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"s3", "s2", "s1", ".dotted"}));
  EXPECT_TRUE(store::list_sessions("Missing").empty());
  EXPECT_EQ(error_of([] { store::list_sessions(".."); }), "course cannot be '.' or '..'");
}

// 23:59:60Z reads as 23:59:59Z, so it sorts just before the next day's midnight. Opening
// re-expresses it in XST-2 as 01:59:59+02:00.
TEST_F(SessionStore, LeapSecondRecordIsListedAndOpens) {
  fs::path c = root() / "C";
  write_text(c / "leap" / "session.json", record("leap", "2016-12-31T23:59:60Z"));
  write_text(c / "next" / "session.json", record("next", "2017-01-01T00:00:00Z"));
  std::vector<std::string> ids;
  for (const auto& m : store::list_sessions("C")) ids.push_back(m.session_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"next", "leap"}));
  // Opening writes the uuid back; the record keeps reading after that.
  auto m = store::open_session(state_, "C", "leap", services_);
  EXPECT_EQ(format_rfc3339(m.created_at), "2017-01-01T01:59:59+02:00");
  EXPECT_EQ(store::read_session(c / "leap").created_at, m.created_at);
}

// All three records are 12:00Z, so the sort must be stable and keep the order the folder iterator
// gives.
TEST_F(SessionStore, EqualInstantsKeepTheFolderListingOrder) {
  fs::path c = root() / "C";
  write_text(c / "x" / "session.json", record("x", "2024-03-07T12:00:00Z"));
  write_text(c / "y" / "session.json", record("y", "2024-03-07T14:00:00+02:00"));
  write_text(c / "z" / "session.json", record("z", "2024-03-07T09:00:00-03:00"));
  std::vector<std::string> listing;
  for (const auto& e : fs::directory_iterator(c)) listing.push_back(e.path().filename().string());
  std::vector<std::string> ids;
  for (const auto& m : store::list_sessions("C")) ids.push_back(m.session_id);
  EXPECT_EQ(ids, listing);
}

// A record that cannot be parsed is skipped, but one that cannot be read at all, here a folder
// named session.json, fails the whole call with the OS error.
TEST_F(SessionStore, UnreadableRecordFailsTheWholeListing) {
  fs::path c = root() / "C";
  write_text(c / "good" / "session.json", record("good", "2024-03-07T12:00:00Z"));
  fs::create_directories(c / "odd" / "session.json");
  EXPECT_EQ(error_of([] { store::list_sessions("C"); }), os_error_text(EISDIR));
}

// A missing folder lists as empty, while a path that is a file gives ENOTDIR.
TEST(ListSubdirs, MissingFolderIsEmptyAndAFileIsAnError) {
  TempDir tmp;
  EXPECT_TRUE(store::list_subdirs(tmp / "missing").empty());
  write_text(tmp / "file", "x");
  EXPECT_EQ(error_of([&] { store::list_subdirs(tmp / "file"); }), os_error_text(ENOTDIR));
}

// ---- open, add documents ------------------------------------------------------------------

TEST_F(SessionStore, OpenGivesAMissingUuidOnceAndKeepsIt) {
  // The first open fills in a missing uuid, writes it to the file and makes the session current.
  // The second open reuses the stored uuid, so the source was asked only once.
  fs::path dir = root() / "C" / "s1";
  write_text(dir / "session.json", record("s1", "2024-03-07T12:00:00Z"));
  auto m = store::open_session(state_, "C", "s1", services_);
  EXPECT_EQ(m.uuid, "00000000-0000-4000-8000-000000000000");
  EXPECT_EQ(store::read_session(dir).uuid, m.uuid);
  EXPECT_EQ(store::current_session_snapshot(state_), dir);
  EXPECT_EQ(store::open_session(state_, "C", "s1", services_).uuid, m.uuid);
  EXPECT_EQ(uuids_, 1);
}

// A folder without a record is not found. A parse error comes through with its reader text. Both
// names are checked with their own labels. No failed open sets a current session.
TEST_F(SessionStore, OpenErrors) {
  fs::create_directories(root() / "C" / "bare");
  EXPECT_EQ(error_of([&] { store::open_session(state_, "C", "bare", services_); }),
            "session not found: " + (root() / "C" / "bare").string());
  write_text(root() / "C" / "bad" / "session.json", "{\"session_id\":\"x\"}");
  EXPECT_EQ(error_of([&] { store::open_session(state_, "C", "bad", services_); }),
            "missing field `course` at line 1 column 18");
  EXPECT_EQ(error_of([&] { store::open_session(state_, "C/..", "x", services_); }),
            "course contains invalid character '/'");
  EXPECT_EQ(error_of([&] { store::open_session(state_, "C", ".x", services_); }), "session_id cannot start with '.'");
  EXPECT_FALSE(store::current_session_snapshot(state_));
}

// Once current, a session's log, audio and exports are written into its folder: a course or
// session folder that is a link would carry them out of the data root.
TEST_F(SessionStore, LinkedCourseOrSessionFolderIsNeitherListedNorOpenedNorCreatedIn) {
  // The outside folders are built so that, if anything follows a link, the outside records or
  // folder counts would change.
  TempDir outside;
  write_text(outside / "course" / "s1" / "session.json", record("s1", "2024-03-07T12:00:00Z"));
  write_text(outside / "session" / "session.json", record("s2", "2024-03-07T12:00:00Z"));
  fs::create_directories(root() / "Real");
  fs::create_directory_symlink(outside / "course", root() / "Linked");
  fs::create_directory_symlink(outside / "session", root() / "Real" / "s2");

  EXPECT_TRUE(store::list_sessions("Linked").empty());
  EXPECT_TRUE(store::list_sessions("Real").empty());
  EXPECT_EQ(error_of([&] { store::open_session(state_, "Linked", "s1", services_); }),
            "course folder is a link: " + (root() / "Linked").string());
  EXPECT_EQ(error_of([&] { store::open_session(state_, "Real", "s2", services_); }),
            "session folder is a link: " + (root() / "Real" / "s2").string());
  EXPECT_EQ(error_of([&] { store::create_session(state_, "Linked", {"/a.pdf"}, std::nullopt, services_); }),
            "course folder is a link: " + (root() / "Linked").string());

  EXPECT_FALSE(store::current_session_snapshot(state_));
  EXPECT_TRUE(importer_.calls.empty());
  // Exactly one entry means the refused create made no session folder in the linked course's
  // target.
  EXPECT_EQ(std::distance(fs::directory_iterator(outside / "course"), fs::directory_iterator()), 1);
  EXPECT_EQ(read_text(outside / "course" / "s1" / "session.json"), record("s1", "2024-03-07T12:00:00Z"));
  EXPECT_EQ(read_text(outside / "session" / "session.json"), record("s2", "2024-03-07T12:00:00Z"));
}

// Without a current session the call is refused. After two documents the importer starts at 2, the
// new one is doc_2, and the file holds the returned record.
TEST_F(SessionStore, AddDocumentsContinuesTheNumbering) {
  EXPECT_EQ(error_of([&] { store::add_documents(state_, {"/a.pdf"}, importer_.fn()); }), "no active session");
  auto m = store::create_session(state_, "C", {"/a.pdf", "/b.pdf"}, std::nullopt, services_);
  auto after = store::add_documents(state_, {"/c.pdf"}, importer_.fn());
  ASSERT_EQ(after.documents.size(), 3u);
  EXPECT_EQ(after.documents[2].id, "doc_2");
  EXPECT_EQ(importer_.calls.back().first_n, 2u);
  EXPECT_EQ(store::read_session(root() / "C" / m.session_id), after);
}

// ---- delete -----------------------------------------------------------------------------

TEST_F(SessionStore, DeleteRemovesOnlyThatSessionAndClearsItWhenCurrent) {
  // Deleting the current session also clears the current state. Deleting another session leaves
  // the current one alone, and the course folder stays even when its last session goes.
  write_text(root() / "C" / "keep" / "session.json", record("keep", "2024-03-07T12:00:00Z"));
  auto m = store::create_session(state_, "C", {}, std::nullopt, services_);
  store::delete_session(state_, " C ", m.session_id);
  EXPECT_FALSE(fs::exists(root() / "C" / m.session_id));
  EXPECT_TRUE(fs::exists(root() / "C" / "keep" / "session.json"));
  EXPECT_FALSE(store::current_session_snapshot(state_)) << "current session still names the deleted folder";

  store::open_session(state_, "C", "keep", services_);
  write_text(root() / "C" / "other" / "session.json", record("other", "2024-03-07T12:00:00Z"));
  store::delete_session(state_, "C", "other");
  EXPECT_EQ(store::current_session_snapshot(state_), root() / "C" / "keep");
  store::delete_session(state_, "C", "keep");
  EXPECT_TRUE(fs::is_directory(root() / "C")) << "the course folder stays";
}

// A session link is refused by name. A course link gets the outside-root refusal whether it leads
// to another course in the root or outside it, and no target is removed.
TEST_F(SessionStore, DeleteRefusesLinksAndLeavesTheirTargets) {
  write_text(root() / "C" / "real" / "session.json", record("real", "2024-03-07T12:00:00Z"));
  fs::create_directory_symlink(root() / "C" / "real", root() / "C" / "alias");
  EXPECT_EQ(error_of([&] { store::delete_session(state_, "C", "alias"); }),
            "session folder is a link: " + (root() / "C" / "alias").string());
  // A course folder that is a link leads to another course's session.
  fs::create_directory_symlink(root() / "C", root() / "D");
  EXPECT_EQ(error_of([&] { store::delete_session(state_, "D", "real"); }), "session path is outside Tessaverdin root");
  // And one that leads outside the data root.
  TempDir outside;
  write_text(outside / "s" / "session.json", "{}");
  fs::create_directory_symlink(outside.path(), root() / "E");
  EXPECT_EQ(error_of([&] { store::delete_session(state_, "E", "s"); }), "session path is outside Tessaverdin root");

  EXPECT_TRUE(fs::exists(root() / "C" / "real" / "session.json"));
  EXPECT_TRUE(fs::exists(outside / "s" / "session.json"));
}

// A missing session is not found and an empty course fails name validation. A file in the
// session's place gives ENOTDIR and is left in place.
TEST_F(SessionStore, DeleteErrors) {
  EXPECT_EQ(error_of([&] { store::delete_session(state_, "C", "gone"); }),
            "session not found: " + (root() / "C" / "gone").string());
  EXPECT_EQ(error_of([&] { store::delete_session(state_, "", "gone"); }), "course is empty");
  write_text(root() / "C" / "file", "x");
  EXPECT_EQ(error_of([&] { store::delete_session(state_, "C", "file"); }), os_error_text(ENOTDIR));
  EXPECT_TRUE(fs::exists(root() / "C" / "file"));
}

// Without a current session the result is empty. After a create it is the session folder's path as
// text.
TEST_F(SessionStore, CurrentSessionIsTextOrNone) {
  EXPECT_FALSE(store::current_session(state_));
  auto m = store::create_session(state_, "C", {}, std::nullopt, services_);
  EXPECT_EQ(store::current_session(state_), (root() / "C" / m.session_id).string());
}

}  // namespace
