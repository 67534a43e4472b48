// The strict record reader's texts and positions.
#include "common/json_record.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace tessaverdin;

namespace {

// Built once and shared: `first` and `second` are required, `extra` may be absent, and in the
// array form the fields are taken by position.
const RecordReader& pair_reader() {
  static const RecordReader r("Pair", {{"first"}, {"second"}, {"extra", false}});
  return r;
}

std::string read_pair(std::string_view text) {
  try {
    JsonDocument doc = parse_json_document(text);
    auto s = pair_reader().read(doc.root());
    // An absent optional field comes back null and prints as `-`. On a JsonError the positioned
    // text is returned instead, so the rows compare successes and faults alike as strings.
    return read_string(*s[0]) + "," + read_string(*s[1]) + "," + (s[2] ? read_string(*s[2]) : "-");
  } catch (const JsonError& e) {
    return e.text();
  }
}

}  // namespace

// Positions point where the fault is found. The duplicate `first` at column 20 is the closing
// quote of the second key. A missing field is reported at the closing brace, column 13 in
// `{"first":"a"}`. In the trailing case, the fourth array element starts at column 14.
TEST(RecordReader, AcceptsObjectAndArrayFormsAndReportsFaults) {
  struct Row {
    std::string input;
    std::string result;
  } rows[] = {
      {R"({"second":"b","first":"a"})", "a,b,-"},
      {R"({"first":"a","unknown":{"x":[1]},"second":"b","extra":"c"})", "a,b,c"},
      {R"(["a","b"])", "a,b,-"},
      {R"(["a","b","c"])", "a,b,c"},
      {R"({"first":"a","first":"a","second":"b"})", "duplicate field `first` at line 1 column 20"},
      {R"({"first":"a"})", "missing field `second` at line 1 column 13"},
      {"{}", "missing field `first` at line 1 column 2"},
      {R"(["a"])", "invalid length 1, expected struct Pair with 3 elements at line 1 column 5"},
      {R"(["a","b","c","d"])", "trailing characters at line 1 column 14"},
      {R"({"first":1,"second":"b"})", "invalid type: integer `1`, expected a string at line 1 column 10"},
      {R"("x")", "invalid type: string \"x\", expected struct Pair at line 1 column 3"},
      {"{\"first\":\"a\",\n \"second\":null}", "invalid type: null, expected a string at line 2 column 14"},
      {"{\"first\":\"a\"\n\n}", "missing field `second` at line 3 column 1"},
      {"[\"a\",\n\"b\",\n \"c\", \"d\"]", "trailing characters at line 3 column 7"},
      {"{\"first\":\n [1,\n 2], \"second\":\"b\"}", "invalid type: sequence, expected a string at line 2 column 2"},
  };
  for (const auto& r : rows) EXPECT_EQ(read_pair(r.input), r.result) << r.input;
}

TEST(RecordReader, VariantsAcceptNameOrSingleKeyObject) {
  const std::vector<std::string_view> names = {"whisper", "openai", "deepgram"};
  auto read = [&](std::string_view t) -> std::string {
    try {
      // The result is the index of the matching name; message() gives the fault without the
      // position that text() appends.
      return std::to_string(read_variant(parse_json_document(t).root(), "Provider", names));
    } catch (const JsonError& e) {
      return e.message();
    }
  };
  EXPECT_EQ(read("\"deepgram\""), "2");
  EXPECT_EQ(read("{\"openai\":null}"), "1");
  // Names match exactly, so a capitalised name is unknown.
  EXPECT_EQ(read("\"Whisper\""), "unknown variant `Whisper`, expected one of `whisper`, `openai`, `deepgram`");
  EXPECT_EQ(read("{\"openai\":1}"), "invalid type: integer `1`, expected unit variant");
  EXPECT_EQ(read("{}"), "invalid value: map, expected map with a single key");
}
