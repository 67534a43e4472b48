// The command layer's argument decoding, name matching and rejection texts, on a table of test
// rows that covers every argument type, and on the real table for the wired rows.
#include <gtest/gtest.h>

#include <stdexcept>

#include "app/commands/command_runner.hpp"
#include "app/commands/dispatch.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

using namespace tessaverdin;
using namespace tessaverdin::app;

namespace {

// Per-test state, a sink that drops events and a table of test rows; ctx refers to state and sink,
// so they must be declared before it.
struct Harness {
  AppState state;
  NullEventSink sink;
  CommandContext ctx{state, sink};
  CommandTable table;

  Harness() {
    // One row reads every argument type and echoes the decoded values in a fixed key order, so a
    // test can compare the whole answer text.
    table.add(
        {"typed_args",
         RunMode::Serial,
         {required("text", ArgType::Text), optional("optText", ArgType::Text), required("list", ArgType::TextList),
          optional("optList", ArgType::TextList), required("flag", ArgType::Bool), required("small", ArgType::U32),
          required("big", ArgType::U64), optional("optBig", ArgType::U64), required("any", ArgType::Json),
          required("backend", ArgType::Provider)},
         "null",
         [](Call& c) {
           OrderedJson o = OrderedJson::object();
           o["text"] = c.text("text");
           auto ot = c.optional_text("optText");
           // Absent optionals are echoed as null, separating "not given" from an empty value.
           o["optText"] = ot ? OrderedJson(*ot) : OrderedJson(nullptr);
           o["list"] = c.text_list("list");
           auto ol = c.optional_text_list("optList");
           o["optList"] = ol ? OrderedJson(*ol) : OrderedJson(nullptr);
           o["flag"] = c.boolean("flag");
           o["small"] = c.u32("small");
           o["big"] = c.u64("big");
           auto ob = c.optional_u64("optBig");
           o["optBig"] = ob ? OrderedJson(*ob) : OrderedJson(nullptr);
           o["any"] = c.any("any");
           // variant returns an index into kProviderNames, so the answer spells the provider as
           // that table does.
           o["backend"] = std::string(store::kProviderNames[c.variant("backend")]);
           return o;
         }});
    table.add({"no_args", RunMode::Serial, {}, "null", [](Call&) { return OrderedJson("done"); }});
    table.add(
        {"throws_error", RunMode::Serial, {}, "null", [](Call&) -> OrderedJson { throw Error("no active session"); }});
    table.add(
        {"throws_other", RunMode::Serial, {}, "null", [](Call&) -> OrderedJson { throw std::runtime_error("boom"); }});
    // Throws a value that is not an exception, to reach the catch-all path.
    table.add({"throws_int", RunMode::Serial, {}, "null", [](Call&) -> OrderedJson { throw 42; }});
  }

  // invoke_dispatch returns false for an unknown name without answering, so the harness supplies
  // the unknown-command text itself.
  CommandResult run(const std::string& cmd, Json args, bool bytes = false) {
    Invocation inv{cmd, std::move(args), bytes};
    CommandResult out{false, "<not answered>"};
    bool known = invoke_dispatch(table, inv, ctx, [&](const CommandResult& r) { out = r; });
    if (!known) out = {false, unknown_command_text(cmd)};
    return out;
  }
};

// Every required key valid, with small at the u32 maximum 4294967295 and big at the u64 maximum
// 18446744073709551615; optional keys are left out.
Json good_args() {
  return Json::parse(R"({"text":"t","list":["a","b"],"flag":true,"small":4294967295,
    "big":18446744073709551615,"any":null,"backend":"whisper"})");
}

// The full rejection text the dispatcher wraps around a per-type error for typed_args.
std::string rejected(const char* key, const std::string& err) {
  return "invalid args `" + std::string(key) + "` for command `typed_args`: " + err;
}

}  // namespace

TEST(Dispatch, EveryArgumentTypeDecodes) {
  Harness h;
  auto r = h.run("typed_args", good_args());
  ASSERT_TRUE(r.ok) << r.text;
  // Absent optionals come back as null, and both maxima survive decoding and dumping unchanged.
  EXPECT_EQ(r.text, R"({"text":"t","optText":null,"list":["a","b"],"optList":null,"flag":true,"small":4294967295,)"
                    R"("big":18446744073709551615,"optBig":null,"any":null,"backend":"whisper"})");
}

TEST(Dispatch, RejectionTextsPerType) {
  // Each row breaks one key by removing or replacing it. For u32, 4294967296 (one past the
  // maximum) is an invalid value, while 2.0 is an invalid type even though it is whole.
  struct Row {
    const char* key;
    Json value;  // nullptr-marker: key removed when `remove`
    bool remove;
    std::string error;
  } rows[] = {
      {"text", Json(), true, "command typed_args missing required key text"},
      {"text", Json(nullptr), false, "invalid type: null, expected a string"},
      {"text", Json(5), false, "invalid type: integer `5`, expected a string"},
      {"optText", Json(true), false, "invalid type: boolean `true`, expected a string"},
      {"list", Json("a"), false, "invalid type: string \"a\", expected a sequence"},
      {"list", Json(nullptr), false, "invalid type: null, expected a sequence"},
      {"list", Json::parse(R"(["a",1])"), false, "invalid type: integer `1`, expected a string"},
      {"optList", Json::object(), false, "invalid type: map, expected a sequence"},
      {"flag", Json("yes"), false, "invalid type: string \"yes\", expected a boolean"},
      {"flag", Json(1), false, "invalid type: integer `1`, expected a boolean"},
      {"small", Json(-1), false, "invalid value: integer `-1`, expected u32"},
      {"small", Json(4294967296ull), false, "invalid value: integer `4294967296`, expected u32"},
      {"small", Json(1.5), false, "invalid type: floating point `1.5`, expected u32"},
      {"small", Json(2.0), false, "invalid type: floating point `2.0`, expected u32"},
      {"small", Json("5"), false, "invalid type: string \"5\", expected u32"},
      {"big", Json(-5), false, "invalid value: integer `-5`, expected u64"},
      {"big", Json(1e300), false, "invalid type: floating point `1e+300`, expected u64"},
      {"optBig", Json(-1), false, "invalid value: integer `-1`, expected u64"},
      {"any", Json(), true, "command typed_args missing required key any"},
      {"backend", Json("Whisper"), false, "unknown variant `Whisper`, expected one of `whisper`, `openai`, `deepgram`"},
      {"backend", Json::parse(R"({"openai":1})"), false, "invalid type: integer `1`, expected unit variant"},
      {"backend", Json::parse(R"({"openai":null,"whisper":null})"), false,
       "invalid value: map, expected map with a single key"},
      {"backend", Json(3), false, "invalid type: integer `3`, expected string or map"},
  };
  Harness h;
  for (const auto& r : rows) {
    // Starting from good_args each time keeps every other key valid, so the key reported is the
    // one this row broke.
    Json args = good_args();
    if (r.remove) {
      args.erase(r.key);
    } else {
      args[r.key] = r.value;
    }
    auto res = h.run("typed_args", args);
    EXPECT_FALSE(res.ok) << r.key;
    EXPECT_EQ(res.text, rejected(r.key, r.error)) << r.key;
  }
}

// Both flag and text are bad, yet text is reported, because checks follow the row's declared order
// rather than the order of keys in the arguments.
TEST(Dispatch, FirstBadArgumentInTableOrderIsReported) {
  Harness h;
  Json args = good_args();
  args["flag"] = "x";
  args["text"] = 1;
  EXPECT_EQ(h.run("typed_args", args).text, rejected("text", "invalid type: integer `1`, expected a string"));
}

// A null optional reads as absent, 0 is a real value for optBig and small, and an unknown key such
// as state is ignored.
TEST(Dispatch, OptionalNullEqualsAbsentAndExtraKeysAreIgnored) {
  Harness h;
  Json args = good_args();
  args["optText"] = nullptr;
  args["optList"] = nullptr;
  args["optBig"] = 0;
  args["state"] = "ignored";
  args["small"] = 0;
  auto r = h.run("typed_args", args);
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_NE(r.text.find(R"("optBig":0)"), std::string::npos);
}

// Keys match exactly: opt_text is just an ignored extra, so optText reads as absent.
TEST(Dispatch, SnakeCaseKeyIsNotFound) {
  Harness h;
  Json args = good_args();
  args.erase("optText");
  args["opt_text"] = "x";
  auto r = h.run("typed_args", args);
  ASSERT_TRUE(r.ok);
  EXPECT_NE(r.text.find(R"("optText":null)"), std::string::npos);
}

// An array or number given as arguments has no keys: typed_args misses its first required key, and
// no_args, which reads none, succeeds.
TEST(Dispatch, NonObjectArgumentsCountAsEmptyObject) {
  Harness h;
  EXPECT_EQ(h.run("typed_args", Json::array({1, 2})).text,
            rejected("text", "command typed_args missing required key text"));
  EXPECT_TRUE(h.run("no_args", Json(17)).ok);
}

// A bytes payload is refused at the first JSON argument read; a command that reads none still
// runs.
TEST(Dispatch, BytesPayloadIsRejectedAtTheFirstJsonArgument) {
  Harness h;
  EXPECT_EQ(h.run("typed_args", Json::object(), true).text,
            rejected("text", "command typed_args expected a value for key text but the IPC call used a bytes payload"));
  EXPECT_TRUE(h.run("no_args", Json::object(), true).ok);
}

TEST(Dispatch, NamesMatchExactly) {
  Harness h;
  // Case, surrounding spaces, shorter or longer spellings and the empty name are all unknown, so
  // names are not normalised.
  for (const char* name : {"No_args", "no_args ", " no_args", "no_arg", "no_argss", ""}) {
    EXPECT_EQ(h.run(name, Json::object()).text, "Command " + std::string(name) + " not found");
  }
  EXPECT_EQ(h.run("no_args", Json::object()).text, "\"done\"");
}

// Error and std::exception answer with their own text, anything else with a fixed message, and
// every throw still produces an answer.
TEST(Dispatch, NoExceptionEscapesABody) {
  Harness h;
  EXPECT_EQ(h.run("throws_error", Json::object()).text, "no active session");
  EXPECT_EQ(h.run("throws_other", Json::object()).text, "boom");
  EXPECT_EQ(h.run("throws_int", Json::object()).text, "unexpected internal error");
}

// A runner lives for the whole process (its command thread is never joined), so these tests
// leave theirs, and what it refers to, allocated.
TEST(CommandRunner, SerialCommandsAnswerInArrivalOrder) {
  Harness& h = *new Harness;
  std::vector<int> order;
  std::mutex m;
  h.table.add({"slow", RunMode::Serial, {required("ms", ArgType::U32)}, "null", [](Call& c) {
                 std::this_thread::sleep_for(std::chrono::milliseconds(c.u32("ms")));
                 return OrderedJson(nullptr);
               }});
  CommandRunner& runner = *new CommandRunner(h.table, h.ctx);
  for (int i = 0; i < 5; ++i) {
    Json args = Json::object();
    // Delays of 25, 20, 15, 10 and 5 ms: run concurrently, later calls would finish first, so the
    // order 0 to 4 shows one-at-a-time arrival order.
    args["ms"] = (5 - i) * 5;
    // Answers may come from the command thread, so order is guarded by m.
    runner.submit({"slow", args, false}, [&, i](const CommandResult&) {
      std::lock_guard<std::mutex> g(m);
      order.push_back(i);
    });
  }
  runner.wait_idle();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(CommandRunner, OnArrivalCommandIsNotHeldBehindASerialOne) {
  Harness& h = *new Harness;
  // The blocker holds the serial queue until release is set, so quick can only be answered if
  // OnArrival commands bypass that queue.
  std::promise<void> release;
  auto released = release.get_future().share();
  h.table.add({"blocker", RunMode::Serial, {}, "null", [released](Call&) {
                 released.wait();
                 return OrderedJson(nullptr);
               }});
  h.table.add({"quick", RunMode::OnArrival, {}, "null", [](Call&) { return OrderedJson(1); }});
  CommandRunner& runner = *new CommandRunner(h.table, h.ctx);
  runner.submit({"blocker", Json::object(), false}, [](const CommandResult&) {});
  std::string quick;
  runner.submit({"quick", Json::object(), false}, [&](const CommandResult& r) { quick = r.text; });
  EXPECT_EQ(quick, "1");  // answered synchronously, while the blocker still runs
  std::string unknown;
  // An unknown name is also answered at once, without waiting behind the blocker.
  runner.submit({"nope", Json::object(), false}, [&](const CommandResult& r) { unknown = r.text; });
  EXPECT_EQ(unknown, "Command nope not found");
  // Released before wait_idle, otherwise the blocker never finishes and wait_idle hangs.
  release.set_value();
  runner.wait_idle();
}

// The recorder's values of the last take belong to the session it was made in: creating or
// opening another one must not show them.
TEST(SessionCommands, CreatingOrOpeningASessionForgetsTheLastTake) {
  tessaverdin::testing::TempDir home;
  tessaverdin::testing::ScopedEnv env({{"HOME", home.path().string()}});
  AppState state;
  NullEventSink sink;
  CommandContext ctx{state, sink};
  // Runs the real command table under a temporary HOME, so sessions are created there.
  auto run = [&](const std::string& cmd, Json args) {
    CommandResult out{false, "<not answered>"};
    invoke_dispatch(command_table(), Invocation{cmd, std::move(args)}, ctx, [&](const CommandResult& r) { out = r; });
    return out;
  };

  // Values left over from an earlier take; create_session must reset all three to zero.
  state.recorder.last_elapsed_ms = 9;
  state.recorder.last_sample_rate = 48000;
  state.recorder.last_channels = 2;
  CommandResult created = run("create_session", {{"course", "Physik"}, {"documentPaths", Json::array()}});
  ASSERT_TRUE(created.ok) << created.text;
  EXPECT_EQ(state.recorder.last_elapsed_ms, 0u);
  EXPECT_EQ(state.recorder.last_sample_rate, 0u);
  EXPECT_EQ(state.recorder.last_channels, 0u);

  // One value set again, so the test shows that open_session resets it as well, not only
  // create_session.
  state.recorder.last_channels = 1;
  CommandResult opened =
      run("open_session", {{"course", "Physik"}, {"sessionId", Json::parse(created.text)["session_id"]}});
  ASSERT_TRUE(opened.ok) << opened.text;
  EXPECT_EQ(state.recorder.last_channels, 0u);
}
