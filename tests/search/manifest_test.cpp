// manifest.json: its exact file form and the strict reader behind search_index_status.
#include <gtest/gtest.h>

#include "search/manifest.hpp"

namespace tessaverdin::search {
namespace {

// Keys come out in declaration order, indented by two spaces, with no final newline; sessions
// inserted as s2 then s1 and docs as doc_2 then doc_1 are written in sorted key order. A missing
// events_mtime is written as null and empty docs_mtime as {}. The text reads back to an equal
// Manifest.
TEST(ManifestWriter, WritesEveryKeyInDeclarationOrderPrettyWithoutFinalNewline) {
  Manifest m;
  m.schema_version = 2;
  m.last_built_at = "2026-03-09 14:05:07";
  m.sessions["s2"] = SessionEntry{"Physics", std::nullopt, {}, 0};
  m.sessions["s1"] = SessionEntry{"Algebra", 1700000000, {{"doc_2", 5}, {"doc_1", 7}}, 3};
  m.total_chunks = 3;
  m.transcript_chunks = 1;
  m.slide_chunks = 1;
  m.annotation_chunks = 1;
  EXPECT_EQ(write_manifest(m),
            "{\n"
            "  \"schema_version\": 2,\n"
            "  \"last_built_at\": \"2026-03-09 14:05:07\",\n"
            "  \"sessions\": {\n"
            "    \"s1\": {\n"
            "      \"course\": \"Algebra\",\n"
            "      \"events_mtime\": 1700000000,\n"
            "      \"docs_mtime\": {\n"
            "        \"doc_1\": 7,\n"
            "        \"doc_2\": 5\n"
            "      },\n"
            "      \"chunk_count\": 3\n"
            "    },\n"
            "    \"s2\": {\n"
            "      \"course\": \"Physics\",\n"
            "      \"events_mtime\": null,\n"
            "      \"docs_mtime\": {},\n"
            "      \"chunk_count\": 0\n"
            "    }\n"
            "  },\n"
            "  \"total_chunks\": 3,\n"
            "  \"transcript_chunks\": 1,\n"
            "  \"slide_chunks\": 1,\n"
            "  \"annotation_chunks\": 1\n"
            "}");
  EXPECT_EQ(deserialize_manifest(write_manifest(m)), m);
}

TEST(ManifestWriter, EmptySessionsAreWrittenAsEmptyObject) {
  Manifest m;
  m.schema_version = 2;
  EXPECT_NE(write_manifest(m).find("\"sessions\": {},\n"), std::string::npos);
  // An unset last_built_at is written as null.
  EXPECT_NE(write_manifest(m).find("\"last_built_at\": null,\n"), std::string::npos);
}

struct StatusCase {
  const char* name;
  const char* bytes;
  IndexStatus want;
};

// The reader takes an object or a positional array. Missing annotation_chunks and last_built_at
// default to 0 and none, and the array's seventh value may be left off. Worked case:
// [2,"t",{},5,1,2,2] gives schema 2, time "t", no sessions and counts 5, 1, 2, 2. The status's
// seventh number counts distinct session keys.
TEST(ManifestReader, StatusTable) {
  const StatusCase cases[] = {
      {"all fields",
       R"({"schema_version":2,"last_built_at":"2026-01-01 10:00:00","sessions":{"a":{"course":"A","events_mtime":5,"docs_mtime":{"d":1},"chunk_count":4}},"total_chunks":9,"transcript_chunks":4,"slide_chunks":3,"annotation_chunks":2})",
       {true, 2, 9, 4, 3, 2, 1, "2026-01-01 10:00:00"}},
      {"no annotation_chunks counts 0",
       R"({"schema_version":2,"last_built_at":null,"sessions":{},"total_chunks":1,"transcript_chunks":1,"slide_chunks":0})",
       {true, 2, 1, 1, 0, 0, 0, std::nullopt}},
      {"no last_built_at is none",
       R"({"schema_version":2,"sessions":{},"total_chunks":0,"transcript_chunks":0,"slide_chunks":0,"annotation_chunks":0})",
       {true, 2, 0, 0, 0, 0, 0, std::nullopt}},
      {"schema version reported as stored",
       R"({"schema_version":1,"sessions":{},"total_chunks":0,"transcript_chunks":0,"slide_chunks":0})",
       {true, 1, 0, 0, 0, 0, 0, std::nullopt}},
      {"repeated session key counts once",
       R"({"schema_version":2,"sessions":{"a":{"course":"A","docs_mtime":{},"chunk_count":1},"a":{"course":"B","docs_mtime":{},"chunk_count":2}},"total_chunks":0,"transcript_chunks":0,"slide_chunks":0})",
       {true, 2, 0, 0, 0, 0, 1, std::nullopt}},
      {"unknown keys skipped, trailing white space allowed",
       "{\"extra\":[1,{\"x\":2}],\"schema_version\":2,\"sessions\":{},\"total_chunks\":0,"
       "\"transcript_chunks\":0,\"slide_chunks\":0}\r\n\t ",
       {true, 2, 0, 0, 0, 0, 0, std::nullopt}},
      {"array form with seven values", R"([2,"t",{},5,1,2,2])", {true, 2, 5, 1, 2, 2, 0, "t"}},
      {"array form without the last value", R"([2,null,{},5,1,2])", {true, 2, 5, 1, 2, 0, 0, std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IndexStatus got;
    // built is true for every manifest that parses, whatever schema_version it stores.
    ASSERT_NO_THROW(got = status_from_manifest(deserialize_manifest(c.bytes)));
    EXPECT_EQ(got, c.want);
  }
  // The later entry of a repeated key is the one kept.
  auto m = deserialize_manifest(cases[4].bytes);
  EXPECT_EQ(m.sessions.at("a").course, "B");
  EXPECT_EQ(m.sessions.at("a").chunk_count, 2u);
}

// A session entry may also be a four-element array of course, events_mtime, docs_mtime and
// chunk_count. A repeated document id keeps the later value, 9.
TEST(ManifestReader, SessionEntryFormsAndRepeatedDocumentIds) {
  auto m = deserialize_manifest(
      R"({"schema_version":2,"sessions":{"a":["A",null,{"d":1,"d":9},3],"b":{"course":"B","events_mtime":7,"docs_mtime":{},"chunk_count":0}},"total_chunks":0,"transcript_chunks":0,"slide_chunks":0})");
  EXPECT_EQ(m.sessions.at("a"), (SessionEntry{"A", std::nullopt, {{"d", 9}}, 3}));
  EXPECT_EQ(m.sessions.at("b"), (SessionEntry{"B", 7, {}, 0}));
}

struct ErrorCase {
  const char* name;
  const char* bytes;
  const char* text;
};

// Positions are 1-based and point at the last character read: the closing brace for a missing
// field, e.g. column 76 in the 76-character missing-sessions input, and the closing quote of the
// second key for a duplicate.
TEST(ManifestReader, ErrorTextsCarryThePosition) {
  const ErrorCase cases[] = {
      {"empty object names schema_version first", "{}", "missing field `schema_version` at line 1 column 2"},
      {"missing sessions", R"({"schema_version":2,"total_chunks":0,"transcript_chunks":0,"slide_chunks":0})",
       "missing field `sessions` at line 1 column 76"},
      {"duplicate key",
       R"({"schema_version":2,"schema_version":2,"sessions":{},"total_chunks":0,"transcript_chunks":0,"slide_chunks":0})",
       "duplicate field `schema_version` at line 1 column 36"},
      {"trailing characters",
       R"({"schema_version":2,"sessions":{},"total_chunks":0,"transcript_chunks":0,"slide_chunks":0}x)",
       "trailing characters at line 1 column 91"},
      {"array too short", R"([2,null,{},5,1])",
       "invalid length 5, expected struct Manifest with 7 elements at line 1 column 15"},
      {"session entry array too short",
       R"({"schema_version":2,"sessions":{"a":["A",null,{}]},"total_chunks":0,"transcript_chunks":0,"slide_chunks":0})",
       "invalid length 3, expected struct SessionEntry with 4 elements at line 1 column 49"},
      {"session entry missing docs_mtime",
       R"({"schema_version":2,"sessions":{"a":{"course":"A"}},"total_chunks":0,"transcript_chunks":0,"slide_chunks":0})",
       "missing field `docs_mtime` at line 1 column 50"},
      {"negative count",
       R"({"schema_version":2,"sessions":{},"total_chunks":-1,"transcript_chunks":0,"slide_chunks":0})",
       "invalid value: integer `-1`, expected u64 at line 1 column 51"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      deserialize_manifest(c.bytes);
      // Reaching this line means the bytes were accepted, which no case here should be.
      ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
      // The whole text, position included, must match exactly.
      EXPECT_EQ(e.text(), c.text);
    }
  }
}

// A default status is unbuilt, all counts zero and the time null, in the same eight-key order the
// driver's status answers use.
TEST(IndexStatusJson, EightKeysInOrderWithNullTime) {
  EXPECT_EQ(
      to_compact(index_status_to_json(IndexStatus{})),
      R"({"built":false,"schema_version":0,"total_chunks":0,"transcript_chunks":0,"slide_chunks":0,"annotation_chunks":0,"sessions_indexed":0,"last_built_at":null})");
}

}  // namespace
}  // namespace tessaverdin::search
