// The two exports: the Markdown outline's every rule in one golden file, the JSON export's exact
// bytes under a fixed zone, and what happens when the session's files are missing or broken.
#include "export/export.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/error.hpp"
#include "store/events.hpp"
#include "support/scoped_tz.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace tessaverdin;
using tessaverdin::testing::read_text;
using tessaverdin::testing::ScopedTimeZone;
using tessaverdin::testing::TempDir;
using tessaverdin::testing::write_text;

namespace {

// The record mixes both document forms: doc_0 is an object with no error key and doc_1 is a
// positional array whose seventh item is the error. The JSON golden shows both turned into
// objects, the unknown "extra" key dropped, and the absent name and uuid written as empty strings.
const char* kRecord = R"({
  "session_id": "Math_-1-_2024-03-07_140509",
  "course": "Math *1*",
  "date": "2024-03-07",
  "created_at": "2024-03-07T17:05:09.5+05:00",
  "audio_file": "audio.wav",
  "documents": [
    {"id": "doc_0", "title": "Deck", "original_filename": "Deck.pptx", "pdf_filename": "Deck.pdf",
     "kind": "pptx", "viewable": true},
    ["doc_1", "Notes", "Notes.key", "", "key", false, "conversion failed"]
  ],
  "extra": true
})";

// Each line tests one reading rule against kMarkdown. Non-objects, lines without a string t, the
// line with an invalid UTF-8 byte, and unparsable or blank lines leave no entry, while a CRLF
// ending still parses. Entries come out in position order, stable for ties, with a missing,
// negative or fractional timestamp_ms placed at 0:00. That is why the unpositioned transcript and
// the M and X markers lead the outline in file order. The pause, annotation and audio_import lines
// and the recording_start at 80000 ms leave no entry.
const char* kEvents =
    "{\"t\":\"recording_start\",\"timestamp_ms\":500}\n"
    "{\"t\":\"recording_start\",\"timestamp_ms\":1000}\r\n"
    "\"bare string\"\n"
    "{\"no_t\":1}\n"
    "{\"t\":5,\"timestamp_ms\":1}\n"
    "{\"t\":\"transcript\",\"timestamp_ms\":2000,\"text\":\"  Hello\\nworld \\u3000\"}\n"
    "{\"t\":\"transcript\",\"timestamp_ms\":2500}\n"
    "{\"timestamp_ms\":65000,\"t\":\"marker\"}\n"
    "{\"t\":\"marker\",\"timestamp_ms\":65000,\"marker\":\"\u2b50\",\"note\":\"*important*\"}\n"
    "{\"t\":\"slide_change\",\"timestamp_ms\":70000,\"slide_page\":3}\n"
    "{\"t\":\"recording_start\",\"timestamp_ms\":80000}\n"
    "{\"t\":\"recording_pause\",\"timestamp_ms\":100}\n"
    "{\"t\":\"slide_change\",\"timestamp_ms\":3725000,\"slide_page\":1.5}\n"
    "{\"t\":\"slide_change\",\"timestamp_ms\":3725500,\"slide_page\":\"4\"}\n"
    "{\"t\":\"slide_change\",\"timestamp_ms\":3726000,\"slide_page\":-2}\n"
    "{\"t\":\"slide_change\",\"timestamp_ms\":3727000,\"slide_page\":9223372036854775808}\n"
    "{\"t\":\"recording_stop\",\"timestamp_ms\":3800000}\n"
    "{\"t\":\"slide_annotation\",\"timestamp_ms\":4000,\"annotation_id\":\"a\"}\n"
    "{\"t\":\"audio_import\",\"timestamp_ms\":0}\n"
    "{broken\n"
    "{\"t\":\"marker\",\"marker\":\"\xff\"}\n"
    "   \n"
    "{\"t\":\"transcript\",\"text\":\"no position\"}\n"
    "{\"t\":\"marker\",\"timestamp_ms\":-5,\"marker\":\"M\"}\n"
    "{\"t\":\"marker\",\"timestamp_ms\":1.5,\"marker\":\"X\",\"note\":\"n\"}";

// Worked numbers: 65000 ms gives 1:05, 3725000 ms is 3725 s and so gives 62:05, and 3800000 ms
// gives 63:20. A slide_page that is fractional, a string, or one past the largest signed 64-bit
// integer prints as Slide 0, while -2 is kept. Course and note text are copied unescaped. The
// transcript is trimmed at both ends but keeps its inner newline, a transcript without text gives
// nothing, and a marker without a label gets the default label on its line.
const char* kMarkdown =
    "# Math *1* \u2014 2024-03-07\n\n"
    "> no position\n\n"
    "- M _0:00_ **Note:** \n"
    "- X _0:00_ **Note:** n\n"
    "\n## Pre-slide\n_0:00_ \u2014 recording started\n\n"
    "\n## Pre-slide\n_0:01_ \u2014 recording started\n\n"
    "> Hello\nworld\n\n"
    "- \U0001F4CD _1:05_ **Note:** \n"
    "- \u2b50 _1:05_ **Note:** *important*\n"
    "\n## Slide 3\n_1:10_ \u2014 slide change\n\n"
    "\n## Slide 0\n_62:05_ \u2014 slide change\n\n"
    "\n## Slide 0\n_62:05_ \u2014 slide change\n\n"
    "\n## Slide -2\n_62:06_ \u2014 slide change\n\n"
    "\n## Slide 0\n_62:07_ \u2014 slide change\n\n"
    "\n_63:20_ \u2014 recording stopped\n";

class Export : public ::testing::Test {
 protected:
  // POSIX zone string for two hours east of UTC, held for each test. It turns created_at
  // 17:05:09.5+05:00 into 14:05:09.500+02:00 in the JSON golden.
  Export() : tz_("XST-2") {}
  fs::path dir() const { return tmp_.path(); }
  TempDir tmp_;
  ScopedTimeZone tz_;
};

TEST_F(Export, MarkdownGolden) {
  write_text(dir() / "session.json", kRecord);
  write_text(dir() / "events.jsonl", kEvents);
  // The export is written as export.md inside the session folder, and that path is returned.
  fs::path out = exports::export_markdown(dir());
  EXPECT_EQ(out, dir() / "export.md");
  EXPECT_EQ(read_text(out), kMarkdown);
}

TEST_F(Export, JsonGoldenUnderFixedZone) {
  write_text(dir() / "session.json", kRecord);
  // Unlike Markdown, the JSON export keeps each line that parses as any JSON value. The bare
  // string and the final 7 without a newline stay, while the broken and invalid UTF-8 lines are
  // dropped.
  write_text(dir() / "events.jsonl",
             "{\"timestamp_ms\":5,\"t\":\"marker\",\"z\":{\"b\":1,\"a\":2}}\n{broken\n\"bare\"\n\xff\n7");
  fs::path out = exports::export_json(dir());
  EXPECT_EQ(out, dir() / "export.json");
  // Keys are sorted at every level, and the file ends without a newline.
  EXPECT_EQ(read_text(out),
            "{\n"
            "  \"events\": [\n"
            "    {\n"
            "      \"t\": \"marker\",\n"
            "      \"timestamp_ms\": 5,\n"
            "      \"z\": {\n"
            "        \"a\": 2,\n"
            "        \"b\": 1\n"
            "      }\n"
            "    },\n"
            "    \"bare\",\n"
            "    7\n"
            "  ],\n"
            "  \"session\": {\n"
            "    \"audio_file\": \"audio.wav\",\n"
            "    \"course\": \"Math *1*\",\n"
            "    \"created_at\": \"2024-03-07T14:05:09.500+02:00\",\n"
            "    \"date\": \"2024-03-07\",\n"
            "    \"documents\": [\n"
            "      {\n"
            "        \"error\": null,\n"
            "        \"id\": \"doc_0\",\n"
            "        \"kind\": \"pptx\",\n"
            "        \"original_filename\": \"Deck.pptx\",\n"
            "        \"pdf_filename\": \"Deck.pdf\",\n"
            "        \"title\": \"Deck\",\n"
            "        \"viewable\": true\n"
            "      },\n"
            "      {\n"
            "        \"error\": \"conversion failed\",\n"
            "        \"id\": \"doc_1\",\n"
            "        \"kind\": \"key\",\n"
            "        \"original_filename\": \"Notes.key\",\n"
            "        \"pdf_filename\": \"\",\n"
            "        \"title\": \"Notes\",\n"
            "        \"viewable\": false\n"
            "      }\n"
            "    ],\n"
            "    \"name\": \"\",\n"
            "    \"session_id\": \"Math_-1-_2024-03-07_140509\",\n"
            "    \"uuid\": \"\"\n"
            "  }\n"
            "}");
}

TEST_F(Export, MissingOrEmptyLogGivesHeadingOnlyAndEmptyEvents) {
  write_text(dir() / "session.json", kRecord);
  // With no events.jsonl at all, the outline is only the heading and its blank line; an empty log
  // then gives an empty events array.
  EXPECT_EQ(read_text(exports::export_markdown(dir())), "# Math *1* \u2014 2024-03-07\n\n");
  write_text(dir() / "events.jsonl", "");
  std::string json = read_text(exports::export_json(dir()));
  // rfind from position 0 only checks that the text starts with this prefix.
  EXPECT_EQ(json.rfind("{\n  \"events\": [],\n  \"session\": {\n", 0), 0u) << json;
}

TEST_F(Export, ReexportReplacesTheFileAndIncludesNewEvents) {
  write_text(dir() / "session.json", kRecord);
  store::append_event_line(dir(), Json{{"t", "recording_stop"}, {"timestamp_ms", 1000}});
  exports::export_markdown(dir());
  store::append_event_line(dir(), Json{{"t", "recording_stop"}, {"timestamp_ms", 2000}});
  // The second export must overwrite export.md and reread the log, so both stops appear, each
  // after a blank line.
  EXPECT_EQ(read_text(exports::export_markdown(dir())),
            "# Math *1* \u2014 2024-03-07\n\n\n_0:01_ \u2014 recording stopped\n\n_0:02_ \u2014 recording stopped\n");
}

TEST_F(Export, BrokenSessionFilesFailAndWriteNothing) {
  write_text(dir() / "events.jsonl", "{\"t\":\"recording_stop\"}\n");
  try {
    exports::export_json(dir());
    ADD_FAILURE() << "export without session.json succeeded";
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), os_error_text(ENOENT));
  }
  write_text(dir() / "session.json", "{\"session_id\":\"x\"");
  try {
    exports::export_markdown(dir());
    ADD_FAILURE() << "export with a truncated session.json succeeded";
  } catch (const Error& e) {
    // The truncated record is 17 characters long, so the parser reports end of input at column 17.
    EXPECT_EQ(e.text(), "EOF while parsing an object at line 1 column 17");
  }
  // Neither failure may leave an export file behind.
  EXPECT_FALSE(fs::exists(dir() / "export.json"));
  EXPECT_FALSE(fs::exists(dir() / "export.md"));
}

// export.json is written one event line at a time instead of from one tree of every value; its
// bytes must stay those of the whole document printed at once, whatever the values hold.
TEST_F(Export, JsonWrittenLineByLineIsTheWholeDocumentsText) {
  write_text(dir() / "session.json", kRecord);
  const char* logs[] = {
      "",
      "{\"t\":\"marker\",\"note\":\"two\\nlines \\\"quoted\\\"\"}\n",
      "{}\n[]\n{\"a\":{},\"b\":[],\"c\":[{},[[]],{\"d\":[1,{\"e\":null}]}]}\n\"\\n\"\n",
      kEvents,
  };
  for (const char* log : logs) {
    SCOPED_TRACE(log);
    write_text(dir() / "events.jsonl", log);
    // The reference is the whole document built as one tree and pretty-printed. The logs cover an
    // empty log, escapes in strings, nested empty objects and arrays, and the full golden log.
    std::string whole =
        to_pretty(exports::export_document(store::read_session(dir()), exports::read_session_events(dir())));
    EXPECT_EQ(read_text(exports::export_json(dir())), whole);
  }
}

TEST(ExportPosition, MinutesAreNotCappedAndMillisecondsDropped) {
  EXPECT_EQ(exports::format_position(0), "0:00");
  // Milliseconds are truncated, not rounded: 999 ms is still 0:00.
  EXPECT_EQ(exports::format_position(999), "0:00");
  EXPECT_EQ(exports::format_position(65'000), "1:05");
  // 3725999 ms is 62 minutes and 5.999 s, printed as 62:05.
  EXPECT_EQ(exports::format_position(62 * 60'000 + 5'999), "62:05");
  // Minutes never roll over into hours, so ten hours prints 600:00.
  EXPECT_EQ(exports::format_position(600 * 60'000), "600:00");
}

}  // namespace
