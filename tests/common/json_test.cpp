// The parser's guards and messages, and the writers' forms.
#include <gtest/gtest.h>

#include <algorithm>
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

TEST(JsonParse, NumbersBelowTheDoubleRangeReadAsZeroHoweverWritten) {
  const std::string zeros(400, '0');
  struct Row {
    std::string input;
    std::string result;  // the value written back, or the error
  } rows[] = {
      {"0." + zeros + "1", "0.0"},
      {"-0." + zeros + "1", "-0.0"},
      {"1e-400", "0.0"},
      {"1" + zeros + "e-800", "0.0"},
      {"0." + zeros + "1e-99999999999999999999999", "0.0"},
      // Long forms of values that are in range still read as themselves.
      {"0." + zeros + "1e400", "0.1"},
      {"1" + zeros + "e-399", "10.0"},
      {"4.9e-324", "5e-324"},
      {"1" + zeros, "number out of range at line 1 column 401"},
      {"1" + zeros + ".5e-10", "number out of range at line 1 column 407"},
      {"1e99999999999999999999", "number out of range at line 1 column 22"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.input.substr(0, 20));
    try {
      EXPECT_EQ(to_compact(parse_json(r.input)), r.result);
      EXPECT_EQ(to_compact(parse_json_document(r.input).root().to_json()), r.result);
    } catch (const JsonError& e) {
      EXPECT_EQ(e.text(), r.result);
    }
  }
}

TEST(JsonParse, BothFormsAgreeWhereStringsHoldStructuralCharacters) {
  // The sizes are worked out by a scan ahead of the parse; brackets, commas and escaped quotes
  // inside strings must not throw its counts off.
  const char* inputs[] = {
      R"(["a,b", "]", "\"[", {"k,}": ["\\", ",", "\\\""]}, [], {}, [[]], "{"])",
      R"({"a":1,"a":[2,3],"b":{"c":"\u005d,"},"":""})",
      R"([1,[2,[3,[4,"]]]"]]],5])",
      "  [ 1 ,\n 2 ]  ",
      R"("just a string")",
  };
  for (const char* text : inputs) {
    SCOPED_TRACE(text);
    Json want = Json::parse(text);
    EXPECT_EQ(parse_json(text), want);
    EXPECT_EQ(parse_json_document(text).root().to_json(), want);
  }
}

TEST(JsonParse, ArraysAreAllocatedAtTheirFinalSize) {
  // Grown by doubling, a large array would hold up to twice its values, three times while moving.
  std::string text = "[";
  for (int k = 0; k < 1000; ++k) text += k ? ",[1,2,3]" : "[1,2,3]";
  text += "]";
  Json v = parse_json(text);
  const auto& outer = v.get_ref<const Json::array_t&>();
  EXPECT_EQ(outer.capacity(), 1000u);
  EXPECT_EQ(outer[999].get_ref<const Json::array_t&>().capacity(), 3u);
}

TEST(JsonDocument, MembersKeepInputOrderAndRepeatsAndPositionsSpanLines) {
  JsonDocument doc = parse_json_document("{\"b\": [1,\n  {\"x\": true}],\n \"a\": \"\\u00e9\", \"b\": null}");
  const JsonNode& root = doc.root();
  ASSERT_EQ(root.members().size(), 3u);
  EXPECT_EQ(root.members()[0].key(), "b");
  EXPECT_EQ(root.members()[1].value().string(), "\u00e9");
  EXPECT_EQ(root.members()[2].key(), "b");
  EXPECT_EQ(root.members()[2].value().kind(), JsonNode::Kind::Null);
  EXPECT_EQ(root.to_json(), Json::parse(R"({"a":"\u00e9","b":null})"));
  const JsonNode& list = root.members()[0].value();
  ASSERT_EQ(list.items().size(), 2u);
  EXPECT_EQ(list.items()[0].uint_value(), 1u);
  EXPECT_TRUE(list.items()[1].members()[0].value().boolean());
  auto pos = [](JsonPos p) { return std::to_string(p.line) + ":" + std::to_string(p.column); };
  EXPECT_EQ(pos(list.start()), "1:7");
  EXPECT_EQ(pos(list.end()), "2:14");
  EXPECT_EQ(pos(list.items()[1].start()), "2:3");
  EXPECT_EQ(pos(root.members()[1].key_end()), "3:4");
  EXPECT_EQ(pos(root.members()[1].value().end()), "3:14");
  EXPECT_EQ(pos(root.end()), "3:26");
  // Nodes stay put when their document moves.
  const JsonNode* first = &list.items()[0];
  JsonDocument moved = std::move(doc);
  EXPECT_EQ(&moved.root().members()[0].value().items()[0], first);
}

TEST(JsonWrite, CompactLengthIsTheWritersAndStopsJustPastTheLimit) {
  const Json values[] = {
      Json::parse(R"({"a":[1,-2,3.5,true,false,null],"b\n":"q\"\u0001\u00e9","c":{},"d":[]})"),
      Json(18446744073709551615ull),
      Json(std::string(100, '\\')),
  };
  for (const auto& v : values) EXPECT_EQ(compact_length(v, 1000), to_compact(v).size()) << to_compact(v);
  Json big = Json::array();
  for (int k = 0; k < 100000; ++k) big.push_back(k);
  EXPECT_EQ(compact_length(big, 10), 11u);
}

// The count a door refuses a call by: exact for valid text (keys, escapes with quotes and
// brackets inside strings, numbers next to brackets), the same for the parsed value, and stopping
// just past the limit.
TEST(JsonValueCount, TextAndValueCountAlikeAndStopJustPastTheLimit) {
  const std::pair<std::string, std::size_t> rows[] = {
      {"7", 1},
      {" [ ] ", 1},
      {"[{},{},[]]", 4},
      {R"({"a":1,"b":[true,null,-2.5e3]})", 8},
      {R"(["q\"[{,", "\\", "\u00e9"])", 4},
      {"[1,[2,[3]],{\"k\":{}}]", 9},
  };
  for (const auto& [text, n] : rows) {
    EXPECT_EQ(count_json_values(text, 1000), n) << text;
    EXPECT_EQ(count_values(parse_json(text), 1000), n) << text;
  }
  std::string many = "[" + std::string(1u << 20, '[');
  EXPECT_EQ(count_json_values(many, 10), 11u);
  Json big = Json::array();
  for (int k = 0; k < 1000; ++k) big.push_back(Json::object());
  EXPECT_EQ(count_values(big, 10), 11u);
  EXPECT_EQ(count_values(big, 1001), 1001u);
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

// The library's own writer with the program's settings: the bytes every file written so far
// holds, and so what the writers must keep producing.
template <class J>
std::string library_compact(const J& v) {
  return v.dump(-1, ' ', false, J::error_handler_t::replace);
}
template <class J>
std::string library_pretty(const J& v) {
  return v.dump(2, ' ', false, J::error_handler_t::replace);
}

// The window's answers travel in pure ASCII: escaped, every character must read back as the
// same value, those past U+FFFF as one character from their surrogate pair.
TEST(JsonWrite, AsciiTextReadsAsTheSameValues) {
  const std::string texts[] = {
      R"(["café","\u00e9 already escaped","a\"b\\c\n"])",
      "[\"caf\u00e9 \u4e2d\u6587 \U0001F4CD \u2b50 \uffff \U00010000 \U0010FFFF\"]",
      "{\"n\u00e9e\":{\"\U0001F600\":[1,-2.5,null,true]}}",
      R"("")",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    const std::string ascii = to_ascii_json(text);
    EXPECT_TRUE(std::all_of(ascii.begin(), ascii.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
    EXPECT_EQ(parse_json(ascii), parse_json(text));
  }
  EXPECT_EQ(to_ascii_json("\"\U0001F4CD\""), R"("\ud83d\udccd")");
  // A sequence cut short by the end of the text must not read past it.
  EXPECT_EQ(to_ascii_json("\"\xE2\x82"), "\"\\u0082");
}

}  // namespace

// Strings are copied in runs up to the next byte that needs an escape: a run that ends one byte
// early or late, or an escape at either end of the string, shows as a lost, doubled or
// unescaped byte.
TEST(JsonWrite, EscapesAtTheEdgesOfRunsAreNeitherLostNorDoubled) {
  const std::pair<std::string, std::string> rows[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"\"", R"("\"")"},
      {"\"start", R"("\"start")"},
      {"end\\", R"("end\\")"},
      {"\n\"middle\"\t", R"("\n\"middle\"\t")"},
      {"a\\\\b", R"("a\\\\b")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\0x\x01", 3), R"("\u0000x\u0001")"},
      {"x\x1f", R"("x\u001f")"},
      {"\x7f/", "\"\x7f/\""},  // DEL and the solidus need nothing
      {"\u00e9\u00e9\u00e9", "\"\u00e9\u00e9\u00e9\""},
      {"\u20ac\"\U0001F600\"\u00e9", "\"\u20ac\\\"\U0001F600\\\"\u00e9\""},
      {"\U0001F600", "\"\U0001F600\""},
      {"line\u2028para\u2029", "\"line\u2028para\u2029\""},  // written as they are, like the library
      {std::string(5000, 'x') + "\"", "\"" + std::string(5000, 'x') + "\\\"\""},
  };
  for (const auto& [input, want] : rows) {
    SCOPED_TRACE(library_compact(Json(input)));
    EXPECT_EQ(to_compact(Json(input)), want);
    EXPECT_EQ(to_compact(Json(input)), library_compact(Json(input)));
    EXPECT_EQ(to_pretty(OrderedJson(input)), want);
  }
}

// Each ill-formed piece of UTF-8 becomes one U+FFFD, as the library replaces it: a lead byte
// with the continuation bytes that fitted, and the byte that broke the sequence read again as a
// start. A writer that skips too far eats the next character; one that stops short writes a
// stray byte.
TEST(JsonWrite, IllFormedUtf8IsReplacedPieceByPieceAsTheLibraryDoes) {
  const std::string r = "\xEF\xBF\xBD";
  const std::pair<std::string, std::string> rows[] = {
      {"\xFF", r},
      {"a\x80z", "a" + r + "z"},
      {"\xC3", r},                          // ends inside a sequence
      {"\xE2\x82", r},                      // ends inside a longer one
      {"\xE2\x82x", r + "x"},               // broken by a plain byte
      {"\xE2\x82\"", r + "\\\""},           // broken by a byte that needs an escape
      {"\xE2\x82\xC3\xA9", r + "\u00e9"},   // broken by the start of a good sequence
      {"\xC0\xAF", r + r},                  // overlong: no sequence starts with C0
      {"\xE0\x80\x80", r + r + r},          // overlong three-byte form
      {"\xED\xA0\x80", r + r + r},          // a UTF-16 surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // past U+10FFFF
      {"\xF0\x9F\x98\x80\xF0\x9F\x98", "\U0001F600" + r},
      {"\xEF\xBF\xBD", r},  // a real U+FFFD stays one
  };
  for (const auto& [input, want] : rows) {
    SCOPED_TRACE(library_compact(Json(input)));
    EXPECT_EQ(to_compact(Json(input)), "\"" + want + "\"");
    EXPECT_EQ(to_compact(Json(input)), library_compact(Json(input)));
  }
  // Every string of up to three bytes drawn from the bytes at the edges of the classes above,
  // between plain letters and alone.
  const unsigned char edges[] = {0x00, 0x1F, 0x22, 0x41, 0x5C, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1,
                                 0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF3, 0xF4, 0xF5, 0xFF};
  std::size_t differ = 0;
  for (unsigned char a : edges) {
    for (unsigned char b : edges) {
      for (unsigned char c : edges) {
        for (std::string s : {std::string{char(a), char(b), char(c)}, std::string{char(a), char(b)}}) {
          for (const std::string& t : {s, "ab" + s + "cd"}) {
            if (to_compact(Json(t)) != library_compact(Json(t)) && ++differ <= 5) {
              ADD_FAILURE() << "bytes " << library_compact(Json(t)) << " written as " << to_compact(Json(t));
            }
          }
        }
      }
    }
  }
  EXPECT_EQ(differ, 0u);
}

// Both layouts of every kind of value, in both key orders, against the library's writer: the
// records, event lines and exports already on disk were written by it.
TEST(JsonWrite, LayoutOfEveryKindIsTheLibrarys) {
  const char* text = R"({"z":[1,-2,18446744073709551615,-9223372036854775808,0.1,1e300,1e-7,2.0,true,false,null],
    "a":{},"m":[],"n":[[],{},[{}]],"k\n\"":{"deep":{"deeper":["x",{"y":"\u00e9"}]}},"s":"t"})";
  const Json g = Json::parse(text);
  const OrderedJson o = OrderedJson::parse(text);
  EXPECT_EQ(to_compact(g), library_compact(g));
  EXPECT_EQ(to_pretty(g), library_pretty(g));
  EXPECT_EQ(to_compact(o), library_compact(o));
  EXPECT_EQ(to_pretty(o), library_pretty(o));
  EXPECT_EQ(to_compact(o).substr(0, 6), "{\"z\":[");  // declaration order kept
  for (const Json& leaf : {Json(nullptr), Json(0), Json(-1), Json(3.5), Json(Json::object()), Json(Json::array())}) {
    EXPECT_EQ(to_pretty(leaf), library_pretty(leaf));
    EXPECT_EQ(to_compact(leaf), library_compact(leaf));
  }
}
