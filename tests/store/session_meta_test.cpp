// The session record: the created_at text form both ways, the strict reader's texts, the two
// JSON forms, and the identifier generator.
#include "store/session_meta.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "common/error.hpp"
#include "common/rfc3339.hpp"
#include "support/scoped_tz.hpp"

using namespace tessaverdin;
using tessaverdin::testing::ScopedTimeZone;

namespace {

// Unix seconds of 2024-03-07T14:05:09Z. Cases shift it by an offset's seconds so that the wall
// clock at that offset still reads 14:05:09: minus 7200 at +02:00 is 12:05:09Z, which shows as
// 14:05:09+02:00.
constexpr std::int64_t k20240307T140509Z = 1709820309;

// One row: the instant as whole seconds since the epoch plus nanoseconds, the offset in seconds
// east of UTC, and the exact text expected.
struct FormatCase {
  std::int64_t seconds;
  std::uint32_t nanos;
  std::int32_t offset;
  const char* text;
};

// A fraction is written in groups of three digits, using the fewest groups that keep it exact.
// Half a second is .500, 1'000 ns is .000001 and 100 ns is .000000100, and a zero fraction is left
// out.
TEST(CreatedAtForm, FractionHasTheFewestExactDigitsAndZeroOffsetIsZ) {
  const FormatCase cases[] = {
      {k20240307T140509Z, 0, 0, "2024-03-07T14:05:09Z"},
      {k20240307T140509Z, 500'000'000, 0, "2024-03-07T14:05:09.500Z"},
      {k20240307T140509Z, 1'000, 0, "2024-03-07T14:05:09.000001Z"},
      {k20240307T140509Z, 100, 0, "2024-03-07T14:05:09.000000100Z"},
      {k20240307T140509Z - 7200, 123'456'700, 7200, "2024-03-07T14:05:09.123456700+02:00"},
      {k20240307T140509Z + 12600, 0, -12600, "2024-03-07T14:05:09-03:30"},
      // The wall-clock date is the one at the offset, not the UTC date.
      {k20240307T140509Z + 10 * 3600, 0, 7200, "2024-03-08T02:05:09+02:00"},
      {-1, 999'000'000, 0, "1969-12-31T23:59:59.999Z"},
  };
  // The last case has seconds -1 with 999'000'000 ns, so the nanoseconds count forward from
  // 23:59:59 on the day before the epoch.
  for (const auto& c : cases) {
    EXPECT_EQ(format_rfc3339(ZonedTime{c.seconds, c.nanos, c.offset}), c.text);
  }
}

// same_instant compares only the moment, so texts with different offsets pass. 16:05:09+02:00 and
// 10:35:09-03:30 are both 14:05:09Z. A space or lower-case t, a lower-case z, UTC in any case and
// trailing whitespace are all read.
TEST(CreatedAtForm, LenientSpellingsReadAsTheSameInstant) {
  const ZonedTime want{k20240307T140509Z, 0, 0};
  for (const char* text : {"2024-03-07T14:05:09Z", "2024-03-07 14:05:09Z", "2024-03-07t14:05:09z",
                           "2024-03-07T14:05:09UTC", "2024-03-07T14:05:09utc", "2024-03-07T14:05:09Utc  ",
                           "2024-03-07T16:05:09+02:00", "2024-03-07T10:35:09-03:30", "2024-03-07T14:05:09Z\t\n"}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(parse_rfc3339(text).same_instant(want));
  }
  // Digits past the ninth are dropped: the thirteen-digit fraction keeps 123456789 ns, and the
  // offset is kept as +02:00 in seconds.
  ZonedTime frac = parse_rfc3339("2024-03-07T14:05:09.1234567891234+02:00");
  EXPECT_EQ(frac.nanos, 123'456'789u);
  EXPECT_EQ(frac.offset_seconds, 7200);
}

// A :60 second reads as :59 of the same minute, keeping the fraction and the offset.
// 00:59:60+01:00 is therefore 23:59:59Z on the day before.
TEST(CreatedAtForm, LeapSecondReadsAsTheLastSecondOfItsMinute) {
  constexpr std::int64_t k20161231T235959Z = 1483228799;
  const std::pair<const char*, ZonedTime> cases[] = {
      {"2016-12-31T23:59:60Z", {k20161231T235959Z, 0, 0}},
      {"2016-12-31T23:59:60.25Z", {k20161231T235959Z, 250'000'000, 0}},
      {"2017-01-01T00:59:60+01:00", {k20161231T235959Z, 0, 3600}},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    // Whole-value equality, so the offset must match as well as the instant.
    EXPECT_EQ(parse_rfc3339(text), want);
  }
}

// Each malformed text must be refused with exactly this reason. An offset without a colon counts
// as invalid characters. A lone U is a premature end because more of UTC was expected. A valid
// form with an impossible value, such as 29 February 2023, hour 24, second 61 or offset +24:00, is
// out of range.
TEST(CreatedAtForm, MalformedTextsAreRefusedWithTheirReason) {
  const std::pair<const char*, const char*> cases[] = {
      {"2024-03-07T14:05:09", "premature end of input"},
      {"2024-03-07", "premature end of input"},
      {"2024-03-07T14:05:09+02", "premature end of input"},
      {"2024-03-07T14:05:09U", "premature end of input"},
      {"2024-03-07T14:05:09Zx", "trailing input"},
      {"2024-03-07T14:05:09Z x", "trailing input"},
      {"2024-03-07T14:05:09+0200", "input contains invalid characters"},
      {"2024-03-07X14:05:09Z", "input contains invalid characters"},
      {"2024-03-07T14:05:09.Z", "input contains invalid characters"},
      {"2024-03-07T14:05:09 Z", "input contains invalid characters"},
      {"24-03-07T14:05:09Z", "input contains invalid characters"},
      {"2024-13-07T14:05:09Z", "input is out of range"},
      {"2023-02-29T14:05:09Z", "input is out of range"},
      {"2024-03-07T24:00:00Z", "input is out of range"},
      {"2016-12-31T23:59:61Z", "input is out of range"},
      {"2024-03-07T14:05:09+24:00", "input is out of range"},
  };
  for (const auto& [text, reason] : cases) {
    SCOPED_TRACE(text);
    // Reaching ADD_FAILURE means parse_rfc3339 accepted the text.
    try {
      parse_rfc3339(text);
      ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
      EXPECT_EQ(e.text(), reason);
    }
  }
}

// Builds a minimal record with the five required fields, with created_at spliced in and any extra
// fields put before the closing brace. The column numbers in the broken-record test count
// characters of this exact string.
std::string record_with(const std::string& created_at, const std::string& extra = "") {
  return R"({"session_id":"S_2024-03-07_140509","course":"S","date":"2024-03-07","created_at":")" + created_at +
         R"(","audio_file":"audio.wav")" + extra + "}";
}

// The offset written in the file is not kept: the instant is re-expressed in the machine's zone.
// Under XST-5:30, which is five and a half hours east in POSIX TZ notation, 12:05:09.5Z becomes
// 17:35:09.500+05:30.
TEST(SessionMetaReader, ReadOffsetIsReplacedByTheMachineZone) {
  {
    ScopedTimeZone tz("UTC0");
    auto m = store::deserialize_session_meta(record_with("2024-03-07T14:05:09+02:00"));
    EXPECT_EQ(format_rfc3339(m.created_at), "2024-03-07T12:05:09Z");
  }
  {
    ScopedTimeZone tz("XST-5:30");
    auto m = store::deserialize_session_meta(record_with("2024-03-07T12:05:09.5Z"));
    EXPECT_EQ(format_rfc3339(m.created_at), "2024-03-07T17:35:09.500+05:30");
  }
}

// An unknown key, even a nested one, is skipped. Absent documents, uuid and name default to empty.
// Writing back gives the compact form in declaration order with those three fields added.
TEST(SessionMetaReader, OptionalFieldsDefaultAndWriteBackAddsThemAndDropsUnknownKeys) {
  ScopedTimeZone tz("UTC0");
  auto m = store::deserialize_session_meta(record_with("2024-03-07T14:05:09Z", R"(,"extra":{"deep":[1,2]})"));
  EXPECT_TRUE(m.documents.empty());
  EXPECT_EQ(m.uuid, "");
  EXPECT_EQ(m.name, "");
  EXPECT_EQ(
      store::serialize_session_meta(m),
      R"({"session_id":"S_2024-03-07_140509","course":"S","date":"2024-03-07","created_at":"2024-03-07T14:05:09Z",)"
      R"("audio_file":"audio.wav","documents":[],"uuid":"","name":""})");
}

// Positional form: seven elements are accepted here, and the eighth field, name, defaults to
// empty. The broken-record test shows that three elements are refused.
TEST(SessionMetaReader, ArrayFormTakesFieldsInDeclarationOrder) {
  ScopedTimeZone tz("UTC0");
  auto m = store::deserialize_session_meta(R"(["id","C","2024-03-07","2024-03-07T14:05:09Z","audio.wav",[],"u-1"])");
  EXPECT_EQ(m.session_id, "id");
  EXPECT_EQ(m.course, "C");
  EXPECT_EQ(m.uuid, "u-1");
  EXPECT_EQ(m.name, "");
}

// Every refusal names the cause and the line and column where reading stopped. For the
// nine-element array, column 52 is the opening quote of the ninth element.
TEST(SessionMetaReader, BrokenRecordsGiveTheReaderTextWithPosition) {
  ScopedTimeZone tz("UTC0");
  const std::pair<std::string, std::string> cases[] = {
      {R"({"session_id":"a","course":"b","course":"b","date":"d","created_at":"2024-03-07T14:05:09Z","audio_file":"x"})",
       "duplicate field `course` at line 1 column 39"},
      {R"({"session_id":"a","course":"b","date":"d","audio_file":"x"})",
       "missing field `created_at` at line 1 column 59"},
      {record_with("2024-03-07T14:05:09Z", R"(,"uuid":null)"),
       "invalid type: null, expected a string at line 1 column 141"},
      {record_with("2024-03-07T14:05:09Z", R"(,"documents":{})"),
       "invalid type: map, expected a sequence at line 1 column 143"},
      {record_with("2024-03-07T14:05:09Z", R"(,"documents":[{"id":"doc_0"}])"),
       "missing field `title` at line 1 column 157"},
      {record_with("2024-03-07T14:05:09"), "premature end of input at line 1 column 103"},
      {R"({"session_id":"a","course":"b","date":"d","created_at":5,"audio_file":"x"})",
       "invalid type: integer `5`, expected an RFC 3339 date and time string at line 1 column 56"},
      {R"("just a string")", "invalid type: string \"just a string\", expected struct SessionMeta at line 1 column 15"},
      {R"(["id","C","2024-03-07"])",
       "invalid length 3, expected struct SessionMeta with 8 elements at line 1 column 23"},
      {R"(["a","b","c","2024-03-07T14:05:09Z","e",[],"u","n","ninth"])", "trailing characters at line 1 column 52"},
      {record_with("2024-03-07T14:05:09Z") + " x", "trailing characters at line 1 column 132"},
      {record_with("2024-03-07T14:05:09Z").substr(0, 60), "EOF while parsing a string at line 1 column 60"},
  };
  // Only JsonError is caught, so a refusal of another error type fails the test instead of being
  // compared.
  for (const auto& [bytes, text] : cases) {
    SCOPED_TRACE(bytes);
    try {
      store::deserialize_session_meta(bytes);
      ADD_FAILURE() << "accepted";
    } catch (const JsonError& e) {
      EXPECT_EQ(e.text(), text);
    }
  }
}

// The pretty form indents by two spaces per level, keeps declaration order, writes empty documents
// as [] and keeps the offset in created_at.
TEST(SessionMetaForms, PrettyFileLayout) {
  ScopedTimeZone tz("XST-2");
  store::SessionMeta m;
  m.session_id = "Physik_2024-03-07_140509";
  m.course = "Physik";
  m.date = "2024-03-07";
  // The seconds are 7200 before the constant at offset 7200, so the wall clock reads
  // 14:05:09+02:00.
  m.created_at = ZonedTime{k20240307T140509Z - 7200, 0, 7200};
  m.audio_file = "audio.wav";
  EXPECT_EQ(store::session_meta_to_pretty_json(m),
            "{\n"
            "  \"session_id\": \"Physik_2024-03-07_140509\",\n"
            "  \"course\": \"Physik\",\n"
            "  \"date\": \"2024-03-07\",\n"
            "  \"created_at\": \"2024-03-07T14:05:09+02:00\",\n"
            "  \"audio_file\": \"audio.wav\",\n"
            "  \"documents\": [],\n"
            "  \"uuid\": \"\",\n"
            "  \"name\": \"\"\n"
            "}");
  store::Document d;
  d.id = "doc_0";
  d.title = "Slides";
  d.original_filename = "Slides.pdf";
  d.pdf_filename = "Slides.pdf";
  d.kind = store::DocumentKind::pdf;
  d.viewable = true;
  m.documents.push_back(d);
  m.uuid = "u";
  m.name = "Woche 1";
  // With one document, the nested object is indented four and six spaces, and a document with no
  // error writes error as null.
  std::string text = store::session_meta_to_pretty_json(m);
  EXPECT_NE(text.find("  \"documents\": [\n    {\n      \"id\": \"doc_0\",\n"), std::string::npos) << text;
  EXPECT_NE(text.find("      \"error\": null\n    }\n  ],\n  \"uuid\": \"u\",\n  \"name\": \"Woche 1\"\n}"),
            std::string::npos)
      << text;
  // The pretty file reads back as the same record.
  EXPECT_EQ(store::deserialize_session_meta(text), m);
}

// uuid_from_parts is a pure function of clock, process id and counter, so fixed inputs give fixed
// text. Changing only the counter from 0 to 7 changes the later groups.
TEST(GenerateUuid, VectorsFromClockProcessAndCounter) {
  using namespace std::chrono;
  // duration_cast truncates the nanosecond count to the system clock's tick.
  SystemTime t{duration_cast<system_clock::duration>(nanoseconds{1709820309123456789LL})};
  EXPECT_EQ(store::uuid_from_parts(t, 4242, 0), "377f132a-f6be-4243-9128-49bfa89106af");
  EXPECT_EQ(store::uuid_from_parts(t, 4242, 7), "377f132a-f6be-424a-8eac-fc09525330b8");
  // Before the epoch the clock part is 0; only process id and counter remain.
  EXPECT_EQ(store::uuid_from_parts(SystemTime{} - seconds{1}, 1, 2), "00000000-0000-4003-beef-ba1fed533696");
  EXPECT_EQ(store::uuid_from_parts(SystemTime{}, 0, 0), "00000000-0000-4000-8000-000000000000");
}

// In 1000 calls, every result has version digit 4 and a variant digit of 8, 9, a or b.
TEST(GenerateUuid, CallsDifferAndKeepTheVersionAndVariantDigits) {
  const std::regex layout("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    std::string u = store::generate_uuid();
    EXPECT_TRUE(std::regex_match(u, layout)) << u;
    seen.insert(u);
  }
  // A set size equal to the call count means no value repeated.
  EXPECT_EQ(seen.size(), 1000u);
}

}  // namespace
