// The event log: what one append leaves on disk, what concurrent appends leave, what a failed
// append leaves, and which lines the reader keeps.
#include "store/events.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/error.hpp"
#include "support/fifo_guard.hpp"
#include "support/scoped_file_size_limit.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace tessaverdin;
using tessaverdin::testing::read_text;
using tessaverdin::testing::ScopedFileSizeLimit;
using tessaverdin::testing::TempDir;
using tessaverdin::testing::write_text;

namespace {

TEST(EventAppend, MissingFileIsCreatedWithExactlyOneSortedLine) {
  TempDir dir;
  Json ev = Json::parse(R"({"timestamp_ms":5,"t":"marker","z":{"b":1,"a":[{"y":0,"x":1}]}})");
  store::append_event_line(dir.path(), ev);
  EXPECT_EQ(read_text(dir / "events.jsonl"),
            "{\"t\":\"marker\",\"timestamp_ms\":5,\"z\":{\"a\":[{\"x\":1,\"y\":0}],\"b\":1}}\n");
}

TEST(EventAppend, BareValuesRoundTripUnchanged) {
  TempDir dir;
  std::vector<Json> values = {Json("just text"), Json(42), Json::array({1, "two", nullptr}), Json(nullptr),
                              Json("caf\u00e9 \U0001F4CD")};
  for (const auto& v : values) store::append_event_value(dir.path(), v);
  EXPECT_EQ(store::read_event_lines(dir.path()), values);
  EXPECT_EQ(read_text(dir / "events.jsonl"), "\"just text\"\n42\n[1,\"two\",null]\nnull\n\"caf\u00e9 \U0001F4CD\"\n");
}

TEST(EventAppend, MissingSessionFolderGivesOpeningContextAndCreatesNothing) {
  TempDir dir;
  fs::path gone = dir / "course" / "session";
  try {
    store::append_event_line(gone, Json::object());
    FAIL() << "append into a missing folder succeeded";
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "opening " + (gone / "events.jsonl").string() + ": " + os_error_text(ENOENT));
    ASSERT_NE(e.cause(), nullptr);
    EXPECT_EQ(e.cause()->text(), os_error_text(ENOENT));
  }
  EXPECT_FALSE(fs::exists(dir / "course"));
}

TEST(EventAppend, ConcurrentWritersNeverMixLines) {
  TempDir dir;
  constexpr int kThreads = 8;
  constexpr int kPerThread = 200;
  // Long enough that a split write would be visible.
  std::string filler(3000, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        store::append_event_line(dir.path(), Json{{"t", "w"}, {"thread", t}, {"i", i}, {"pad", filler}});
      }
    });
  }
  for (auto& th : threads) th.join();

  std::string bytes = read_text(dir / "events.jsonl");
  std::vector<int> next(kThreads, 0);
  std::size_t lines = 0;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t nl = bytes.find('\n', pos);
    ASSERT_NE(nl, std::string::npos) << "file does not end with a line feed";
    Json v = Json::parse(bytes.substr(pos, nl - pos));
    int t = v["thread"].get<int>();
    // Each writer's lines appear whole and in its own order.
    EXPECT_EQ(v["i"].get<int>(), next[t]++);
    EXPECT_EQ(v["pad"], filler);
    ++lines;
    pos = nl + 1;
  }
  EXPECT_EQ(lines, static_cast<std::size_t>(kThreads * kPerThread));
}

// RLIMIT_FSIZE makes the kernel accept part of the line and then refuse the rest, which is how a
// full disk looks to the writer.
TEST(EventAppend, WriteFailingHalfwayIsTruncatedBack) {
  TempDir dir;
  const std::string before = "{\"t\":\"a\"}\n";
  write_text(dir / "events.jsonl", before);

  std::string error, cause;
  {
    ScopedFileSizeLimit limit(before.size() + 20);
    try {
      store::append_event_line(dir.path(), Json{{"t", "b"}, {"text", std::string(100, 'y')}});
    } catch (const Error& e) {
      error = e.text();
      cause = e.cause() != nullptr ? e.cause()->text() : "";
    }
  }
  EXPECT_EQ(cause, os_error_text(EFBIG));

  // The step and the file, then the cause: a bare "File too large" does not say what was lost.
  EXPECT_EQ(error, "writing " + (dir / "events.jsonl").string() + ": " + os_error_text(EFBIG));
  EXPECT_EQ(read_text(dir / "events.jsonl"), before);
  // The next append starts on a clean line.
  store::append_event_line(dir.path(), Json{{"t", "c"}});
  EXPECT_EQ(read_text(dir / "events.jsonl"), before + "{\"t\":\"c\"}\n");
}

// A process killed inside a write leaves a last line without its line feed. An append must not
// glue its event onto that line, where no reader could parse it: it writes the missing line feed
// with its own line, changing nothing that is already in the file.
struct TornCase {
  const char* name;
  std::string before;
  std::string written;  // what the append adds after `before`
  std::vector<Json> read;
};

void PrintTo(const TornCase& c, std::ostream* os) { *os << c.name; }

class AppendAfterTheLastLine : public ::testing::TestWithParam<TornCase> {};

TEST_P(AppendAfterTheLastLine, StartsTheEventOnALineOfItsOwn) {
  TempDir dir;
  write_text(dir / "events.jsonl", GetParam().before);
  store::append_event_line(dir.path(), Json{{"label", "after the tear"}});
  EXPECT_EQ(read_text(dir / "events.jsonl"), GetParam().before + GetParam().written);
  EXPECT_EQ(store::read_event_lines(dir.path()), GetParam().read);
}

const Json kAfter = Json{{"label", "after the tear"}};

INSTANTIATE_TEST_SUITE_P(
    Logs, AppendAfterTheLastLine,
    ::testing::Values(
        TornCase{"TornMidLine",
                 "{\"t\":\"a\"}\n{\"t\":\"note\",\"text\":\"lab",
                 "\n{\"label\":\"after the tear\"}\n",
                 {Json{{"t", "a"}}, kAfter}},
        TornCase{"TornInsideACharacter", "{\"text\":\"caf\xc3", "\n{\"label\":\"after the tear\"}\n", {kAfter}},
        // A whole value whose line feed never came: read before the append, and still after it.
        TornCase{"WholeLastLineWithoutLineFeed",
                 "{\"t\":\"a\"}",
                 "\n{\"label\":\"after the tear\"}\n",
                 {Json{{"t", "a"}}, kAfter}},
        TornCase{"CarriageReturnWithoutLineFeed",
                 "{\"t\":\"a\"}\r",
                 "\n{\"label\":\"after the tear\"}\n",
                 {Json{{"t", "a"}}, kAfter}},
        TornCase{
            "EndsWithALineFeed", "{\"t\":\"a\"}\n", "{\"label\":\"after the tear\"}\n", {Json{{"t", "a"}}, kAfter}},
        TornCase{"EmptyLog", "", "{\"label\":\"after the tear\"}\n", {kAfter}}),
    [](const auto& info) { return std::string(info.param.name); });

// The line feed goes out with the line, so an append that fails after a torn line takes both
// back: the log is left byte for byte as the crash left it, and the next append still mends it.
TEST(EventAppend, FailedAppendAfterATornLineLeavesTheLogAsTheCrashLeftIt) {
  TempDir dir;
  const std::string torn = "{\"t\":\"a\"}\n{\"t\":\"note\",\"te";
  write_text(dir / "events.jsonl", torn);
  {
    ScopedFileSizeLimit limit(torn.size() + 5);
    EXPECT_THROW(store::append_event_line(dir.path(), Json{{"t", "b"}, {"text", std::string(50, 'y')}}), Error);
  }
  EXPECT_EQ(read_text(dir / "events.jsonl"), torn);
  store::append_event_line(dir.path(), Json{{"t", "c"}});
  EXPECT_EQ(read_text(dir / "events.jsonl"), torn + "\n{\"t\":\"c\"}\n");
}

// A link in the log's place would carry the session's lines to wherever it leads.
TEST(EventAppend, LinkInPlaceOfTheLogIsRefusedAndNothingIsWrittenWhereItLeads) {
  TempDir dir;
  write_text(dir / "elsewhere.jsonl", "{\"t\":\"theirs\"}\n");
  for (const char* target : {"elsewhere.jsonl", "not-there.jsonl"}) {
    SCOPED_TRACE(target);
    fs::path session = dir / "session";
    fs::create_directories(session);
    fs::create_symlink(dir / target, session / "events.jsonl");
    try {
      store::append_event_line(session, Json{{"t", "x"}});
      FAIL() << "append through a link succeeded";
    } catch (const Error& e) {
      EXPECT_EQ(e.text(), "opening " + (session / "events.jsonl").string() + ": file is a link");
      ASSERT_NE(e.cause(), nullptr);
      EXPECT_EQ(e.cause()->text(), "file is a link");
    }
    fs::remove_all(session);
  }
  EXPECT_EQ(read_text(dir / "elsewhere.jsonl"), "{\"t\":\"theirs\"}\n");
  EXPECT_FALSE(fs::exists(dir / "not-there.jsonl"));
}

// Every writer of every session shares the one lock, so an append that waited for a FIFO's
// reader would stop the recorder and the transcription as well.
TEST(EventAppend, FifoInPlaceOfTheLogFailsAtOnceAndLeavesTheLockFree) {
  TempDir dir;
  fs::path stuck = dir / "stuck";
  fs::create_directories(stuck);
  ASSERT_EQ(::mkfifo((stuck / "events.jsonl").c_str(), 0644), 0);

  std::string outer, cause;
  ASSERT_TRUE(tessaverdin::testing::returns_promptly(stuck / "events.jsonl", [&] {
    try {
      store::append_event_line(stuck, Json{{"t", "x"}});
    } catch (const Error& e) {
      outer = e.text();
      cause = e.cause() != nullptr ? e.cause()->text() : "";
    }
  })) << "the append waited for a reader of the FIFO";
  // The cause is kept in the text the command shows.
  EXPECT_EQ(outer, "opening " + (stuck / "events.jsonl").string() + ": not a regular file");
  EXPECT_EQ(cause, "not a regular file");
  EXPECT_TRUE(fs::is_fifo(stuck / "events.jsonl"));

  std::unique_lock<std::mutex> lock(store::events_append_lock(), std::try_to_lock);
  EXPECT_TRUE(lock.owns_lock()) << "the failed append kept the lock";
}

struct ReadCase {
  const char* name;
  std::string bytes;
  std::vector<Json> expected;
};

class EventReadRules : public ::testing::TestWithParam<ReadCase> {};

TEST_P(EventReadRules, KeepsExactlyTheUsableLines) {
  TempDir dir;
  write_text(dir / "events.jsonl", GetParam().bytes);
  EXPECT_EQ(store::read_event_lines(dir.path()), GetParam().expected);
}

const Json kA = Json{{"t", "a"}};
const Json kB = Json{{"t", "b"}};

INSTANTIATE_TEST_SUITE_P(
    Lines, EventReadRules,
    ::testing::Values(
        ReadCase{"Empty", "", {}}, ReadCase{"CrlfLineEnds", "{\"t\":\"a\"}\r\n{\"t\":\"b\"}\r\n", {kA, kB}},
        ReadCase{"LastLineWithoutLineFeed", "{\"t\":\"a\"}\n{\"t\":\"b\"}", {kA, kB}},
        ReadCase{"TornLastLine", "{\"t\":\"a\"}\n{\"t\":\"b\",\"tim", {kA}},
        ReadCase{"BlankAndWhiteSpaceLines", "\n   \n\t\t\n{\"t\":\"a\"}\n\u3000\u00a0\n\n{\"t\":\"b\"}\n", {kA, kB}},
        ReadCase{"BrokenJsonBetweenGoodLines", "{\"t\":\"a\"}\n{not json}\n{\"t\":\"b\"}\n", {kA, kB}},
        ReadCase{"TwoValuesOnOneLine", "{\"t\":\"a\"}{\"t\":\"b\"}\n{\"t\":\"b\"}\n", {kB}},
        ReadCase{"WhiteSpaceAroundValue", "  {\"t\":\"a\"}\t \n", {kA}},
        ReadCase{"InvalidUtf8LineIsSkipped", "{\"t\":\"a\"}\n{\"t\":\"\xff\"}\n\xc3\n{\"t\":\"b\"}\n", {kA, kB}},
        ReadCase{"InvalidUtf8OutsideStrings", "\xfe{\"t\":\"a\"}\n{\"t\":\"b\"}\n", {kB}},
        ReadCase{"LoneCarriageReturnsAreNotLineEnds", "{\"t\":\"a\"}\r{\"t\":\"b\"}\n", {}},
        ReadCase{"ByteOrderMarkLineIsSkipped", "\xEF\xBB\xBF{\"t\":\"a\"}\n{\"t\":\"b\"}\n", {kB}},
        ReadCase{"TextAfterTheValue", "{\"t\":\"a\"} extra\n{\"t\":\"b\"}\n", {kB}},
        ReadCase{"OnlyBlankLines", "\n \n\r\n", {}},
        ReadCase{
            "ScalarsAndArrays", "1\n\"s\"\n[true]\nnull\n", {Json(1), Json("s"), Json::array({true}), Json(nullptr)}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EventRead, MissingFileOrFolderIsAnEmptyLog) {
  TempDir dir;
  EXPECT_TRUE(store::read_event_lines(dir.path()).empty());
  EXPECT_TRUE(store::read_event_lines(dir / "no-such-session").empty());
}

TEST(EventRead, FifoInPlaceOfTheLogIsAnErrorNotAHang) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "events.jsonl").c_str(), 0644), 0);
  EXPECT_THROW(store::read_event_lines(dir.path()), Error);
}

// The reader takes the log a block at a time: a line, a "\r\n" or a character cut by a block's
// end must read as the whole file reads.
TEST(EventRead, LinesCutByTheReadersBlocksReadAsTheWholeFileReads) {
  constexpr std::size_t kBlock = store::EventLogReader::kBlockBytes;
  struct Cut {
    const char* name;
    std::string at_block_end;  // what straddles the first block's end
  };
  const Cut cuts[] = {
      {"LineFeedFirstInNextBlock", "{\"t\":\"cut\"}\n"},
      {"CarriageReturnThenLineFeed", "{\"t\":\"cut\"}\r\n"},
      {"CharacterCutInTwo", "{\"t\":\"caf\u00e9 \U0001F4CD\"}\n"},
      {"BlankLineAcross", "   \t   \n"},
      {"TornLineWithoutFeedAtTheEnd", "{\"t\":\"torn"},
  };
  for (const Cut& c : cuts) {
    for (std::size_t shift = 0; shift < c.at_block_end.size(); ++shift) {
      SCOPED_TRACE(std::string(c.name) + " shifted " + std::to_string(shift));
      TempDir dir;
      // One line up to just before the cut, so that the cut falls `shift` bytes into it.
      std::string bytes = "{\"note\":\"" + std::string(kBlock - shift - 12, 'n') + "\"}\n";
      bytes += c.at_block_end;
      if (c.at_block_end.back() == '\n') bytes += "{\"t\":\"next\"}\n{\"t\":\"last\"}";
      write_text(dir / "events.jsonl", bytes);
      EXPECT_EQ(store::read_event_lines(dir.path()), store::parse_event_lines(bytes));
    }
  }
}

// A line longer than any the program writes is passed over without being held; lines around
// it are read, and a line of the longest length the program can write is kept.
TEST(EventRead, LineLongerThanAnyWriterMakesIsPassedOver) {
  const std::size_t longest = store::kMaxEventLineBytes;
  auto line_of = [](std::size_t length) {
    // {"note":"xxxx","t":"marker"} of exactly `length` bytes
    const std::string head = "{\"note\":\"", tail = "\",\"t\":\"marker\"}";
    return head + std::string(length - head.size() - tail.size(), 'x') + tail;
  };
  for (std::size_t length : {longest, longest + 1, longest + 5 * store::EventLogReader::kBlockBytes}) {
    SCOPED_TRACE(length);
    TempDir dir;
    write_text(dir / "events.jsonl", "{\"t\":\"a\"}\n" + line_of(length) + "\n{\"t\":\"b\"}\n" + line_of(length));
    std::vector<std::size_t> lengths;
    store::for_each_logged_line(dir.path(), [&](std::string_view line) {
      lengths.push_back(line.size());
      return true;
    });
    if (length == longest) {
      EXPECT_EQ(lengths, (std::vector<std::size_t>{9, longest, 9, longest}));
    } else {
      EXPECT_EQ(lengths, (std::vector<std::size_t>{9, 9}));
    }
  }
}

// What read_events answers is the text of the values as read_event_lines gives them, written
// from one line at a time; it must not differ by a byte from writing that list of values.
TEST(EventRead, AnswerTextIsTheCompactFormOfTheValuesRead) {
  const std::string logs[] = {
      "",
      "\n \n",
      "{\"t\":\"a\"}\n",
      "{\"timestamp_ms\":5,\"t\":\"marker\",\"z\":{\"b\":1,\"a\":[{\"y\":0,\"x\":1}]}}\r\n"
      "  {\"t\" : \"spaced\" }  \n"
      "{\"t\":\"dup\",\"t\":\"last wins\"}\n{\"b\":1,\"a\":{\"z\":[],\"y\":{}},\"b\":2,\"a\":3}\n"
      "{\"e\":\"\\u00e9\\/"
      "\\u0001\\ud83d\\udccd\",\"n\":[1e3,1.50,-0,0.1,-7,18446744073709551615,18446744073709551616,-"
      "9223372036854775809,1E400]}\n"
      "\"bare\"\n42\n[true,null]\nnull\n"
      "{broken\n{\"t\":\"torn",
  };
  for (const std::string& log : logs) {
    SCOPED_TRACE(log);
    TempDir dir;
    write_text(dir / "events.jsonl", log);
    Json values = Json(store::read_event_lines(dir.path()));
    EXPECT_EQ(store::event_lines_answer(dir.path()), to_compact(values));
  }
  TempDir none;
  EXPECT_EQ(store::event_lines_answer(none.path()), "[]");
}

// A log too large for one answer is refused by its size, with a text that names it, before any
// of it is read (a 1 GiB log read whole once took gigabytes of memory and minutes).
TEST(EventRead, LogTooLargeToAnswerIsRefusedNamingItsFileAndSize) {
  TempDir dir;
  fs::path log = dir / "events.jsonl";
  { std::ofstream(log, std::ios::binary) << "{\"t\":\"a\"}\n"; }
  fs::resize_file(log, std::uintmax_t{1} << 30);
  try {
    store::event_lines_answer(dir.path());
    FAIL() << "a 1 GiB log was answered";
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "the event log " + log.string() + " is 1024.0 MiB, more than the 32 MiB one answer can hold");
  }
  // Just at the cap is still answered.
  fs::resize_file(log, store::kMaxAnsweredLogBytes);
  EXPECT_EQ(store::event_lines_answer(dir.path()), "[{\"t\":\"a\"}]");
}

}  // namespace
