// The parser's guards and messages, and the strict record reader's texts and positions.
#include <gtest/gtest.h>

#include <string>

#include "common/json.hpp"

using namespace tessaverdin;

namespace {

std::string parse_error(std::string_view text) {
  try {
    parse_json(text);
  } catch (const JsonError& e) {
    return e.text();
  }
  return "no error";
}

}  // namespace

TEST(JsonParse, MalformedInputGivesPositionedMessages) {
  struct Row {
    std::string input;
    std::string error;
  } rows[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\q\"", "invalid escape at line 1 column 3"},
      {"01", "invalid number at line 1 column 2"},
      {"1e999", "number out of range at line 1 column 5"},
      {"\n\n  nul", "EOF while parsing a value at line 3 column 5"},
      {"\"\xC3(\"", "invalid unicode code point at line 1 column 2"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
  };
  for (const auto& r : rows) EXPECT_EQ(parse_error(r.input), r.error) << r.input;
}

TEST(JsonParse, DeepNestingIsRefusedNotOverflowed) {
  std::string ok(128, '[');
  ok += std::string(128, ']');
  EXPECT_NO_THROW(parse_json(ok));
  std::string deep(100000, '[');
  EXPECT_EQ(parse_error(deep), "recursion limit exceeded at line 1 column 129");
}

TEST(JsonParse, NumbersKeepTheirKind) {
  Json v = parse_json("[0, -0, 18446744073709551615, -9223372036854775808, 18446744073709551616, 1.5]");
  EXPECT_TRUE(v[0].is_number_unsigned());
  EXPECT_TRUE(v[1].is_number_unsigned());
  EXPECT_EQ(v[2].get<std::uint64_t>(), 18446744073709551615ull);
  EXPECT_EQ(v[3].get<std::int64_t>(), INT64_MIN);
  EXPECT_TRUE(v[4].is_number_float());
  EXPECT_DOUBLE_EQ(v[5].get<double>(), 1.5);
}

TEST(JsonParse, EmbeddedNulIsPartOfTheInput) {
  std::string text("{}\0", 3);
  EXPECT_EQ(parse_error(text), "trailing characters at line 1 column 3");
  Json v = parse_json(std::string("\"a\\u0000b\"", 10));
  EXPECT_EQ(v.get<std::string>(), std::string("a\0b", 3));
}

TEST(JsonParse, SurrogatePairsDecode) {
  EXPECT_EQ(parse_json("\"\\ud83d\\ude00\"").get<std::string>(), "\xF0\x9F\x98\x80");
  EXPECT_NE(parse_error("\"\\ud83d\""), "no error");
}

TEST(JsonWrite, PrettyHasTwoSpacesAndNoFinalNewline) {
  OrderedJson o = OrderedJson::object();
  o["z"] = 1;
  o["a"] = OrderedJson::array();
  EXPECT_EQ(to_pretty(o), "{\n  \"z\": 1,\n  \"a\": []\n}");
  Json g = Json::object();
  g["z"] = 1;
  g["a"] = "\xFF";  // invalid UTF-8 never throws out of a writer
  EXPECT_EQ(to_compact(g), "{\"a\":\"\xEF\xBF\xBD\",\"z\":1}");
}

namespace {

const RecordReader& pair_reader() {
  static const RecordReader r("Pair", {{"first"}, {"second"}, {"extra", false}});
  return r;
}

std::string read_pair(std::string_view text) {
  try {
    auto node = parse_json_node(text);
    auto s = pair_reader().read(node);
    return read_string(*s[0]) + "," + read_string(*s[1]) + "," + (s[2] ? read_string(*s[2]) : "-");
  } catch (const JsonError& e) {
    return e.text();
  }
}

}  // namespace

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
  };
  for (const auto& r : rows) EXPECT_EQ(read_pair(r.input), r.result) << r.input;
}

TEST(RecordReader, VariantsAcceptNameOrSingleKeyObject) {
  const std::vector<std::string_view> names = {"whisper", "openai", "deepgram"};
  auto read = [&](std::string_view t) -> std::string {
    try {
      return std::to_string(read_variant(parse_json_node(t), "Provider", names));
    } catch (const JsonError& e) {
      return e.message();
    }
  };
  EXPECT_EQ(read("\"deepgram\""), "2");
  EXPECT_EQ(read("{\"openai\":null}"), "1");
  EXPECT_EQ(read("\"Whisper\""), "unknown variant `Whisper`, expected one of `whisper`, `openai`, `deepgram`");
  EXPECT_EQ(read("{\"openai\":1}"), "invalid type: integer `1`, expected unit variant");
  EXPECT_EQ(read("{}"), "invalid value: map, expected map with a single key");
}
