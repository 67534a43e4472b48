// Cloud transcription against the loopback proxy: the request form byte for byte, chunking and
// offsets, reply parsing, the token hand-off (nonces, blank, missing and late answers, the 401
// retry), every failure text with its redaction and cap, and prompt stops.
#include <gtest/gtest.h>

#include <cctype>
#include <thread>

#include "support/error_of.hpp"
#include "support/http_server.hpp"
#include "support/recording_sink.hpp"
#include "support/temp_dir.hpp"
#include "transcription/cloud.hpp"
#include "transcription/fixtures.hpp"
#include "transcription/prepare.hpp"

namespace tessaverdin::transcription {
namespace {

using testing::HttpRequest;
using testing::HttpScript;
using testing::HttpServer;
using testing::RecordingSink;
using testing::TempDir;

// Wraps the given utterance objects in the results.utterances shape that parse_proxy_reply reads.
std::string utterances(const std::string& items) { return R"({"results":{"utterances":[)" + items + "]}}"; }

// Each test gets a fresh session folder, sink, waiter table and options; run drives
// transcribe_cloud against a loopback proxy, and the helpers read back what it wrote.
struct Cloud : ::testing::Test {
  TempDir dir;
  std::filesystem::path session = dir.path() / "s";
  RecordingSink sink;
  TokenWaiters waiters;
  std::atomic<bool> cancel{false};
  CloudOptions opts;
  std::vector<std::uint64_t> nonces;
  // What the "front end" answers to each token request, in order; none = no answer.
  std::vector<std::optional<std::string>> answers;

  void SetUp() override {
    std::filesystem::create_directories(session);
    // Short limits keep failure cases fast: a silent proxy fails after 1 s, and an unanswered
    // token request falls back after 300 ms.
    opts.http.connect_timeout = std::chrono::milliseconds(2000);
    opts.http.stall_timeout = std::chrono::milliseconds(1000);
    opts.token_wait = std::chrono::milliseconds(300);
    // Token requests are answered synchronously inside the emit call, with the k-th request taking
    // answers[k]. A missing or empty entry sends no answer, so that wait runs out.
    sink.on_emit = [this](const std::string& name, const Json& p) {
      if (name != "clerk_token_request") return;
      nonces.push_back(p.get<std::uint64_t>());
      std::size_t k = nonces.size() - 1;
      if (k < answers.size() && answers[k]) clerk_token_response(waiters, p.get<std::uint64_t>(), *answers[k]);
    };
  }
  void audio(const std::string& bytes) { testing::write_text(session / "audio.wav", bytes); }
  // Returns "ok" on success or the thrown Error's text, so tests compare the user-facing message
  // directly.
  std::string run(const std::string& url, Backend b = Backend::deepgram) {
    try {
      transcribe_cloud(sink, session, cancel, b, "start-token", url, waiters, opts);
    } catch (const Error& e) {
      return e.text();
    }
    return "ok";
  }
  // Parses events.jsonl as one JSON object per line; with no file yet the list is empty.
  std::vector<Json> lines() {
    std::vector<Json> out;
    if (!std::filesystem::exists(session / "events.jsonl")) return out;
    std::string all = testing::read_text(session / "events.jsonl");
    for (std::size_t pos = 0; pos < all.size();) {
      std::size_t e = all.find('\n', pos);
      out.push_back(Json::parse(all.substr(pos, e - pos)));
      pos = e + 1;
    }
    return out;
  }
  // Gives each progress event as (current_ms, done), in the order emitted.
  std::vector<std::pair<std::uint64_t, bool>> progress() {
    std::vector<std::pair<std::uint64_t, bool>> out;
    for (const auto& p : sink.payloads("whisper-transcribe-progress")) {
      out.emplace_back(p["current_ms"].get<std::uint64_t>(), p["done"].get<bool>());
    }
    return out;
  }
};

using Pr = std::pair<std::uint64_t, bool>;

TEST_F(Cloud, TheRequestIsAPostOfA16kMonoWavWithTheFreshToken) {
  // Stereo 44.1 kHz input exercises downmix and resampling; 160000 samples at 16 kHz below is 10
  // s, the 10000 ms in the progress events.
  const auto samples = testing::tone(10, 44100, 2);
  audio(testing::wav16(2, 44100, samples));
  answers = {"fresh-token"};
  HttpServer proxy([](const HttpRequest&) {
    return testing::http_reply(200, utterances(R"({"start":1.25,"end":2.5,"transcript":" hello "})"));
  });
  // Trailing slashes on the base are dropped before the path is appended, giving
  // /base/transcribe/deepgram.
  EXPECT_EQ(run(proxy.base_url() + "/base//"), "ok");
  auto reqs = proxy.requests();
  ASSERT_EQ(reqs.size(), 1u);
  const HttpRequest& r = reqs[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/base/transcribe/deepgram");
  EXPECT_EQ(r.header("Authorization"), "Bearer fresh-token");
  EXPECT_EQ(r.header("Content-Type"), "audio/wav");
  // With no Expect header, the body is sent without waiting on an interim reply.
  EXPECT_EQ(r.header("Expect"), std::nullopt);
  // The body: the reference preparation of the file, encoded as 16-bit mono at 16 kHz.
  std::vector<float> inter;
  for (auto s : samples) inter.push_back(scale_int_sample(s, 16, Preparation::Cloud));
  auto prepared = resample_reference(mix_to_mono(inter, 2), 44100, Preparation::Cloud);
  ASSERT_EQ(prepared.size(), 160000u);
  std::vector<std::int16_t> pcm;
  // Clamp, scale by 32767 and truncate toward zero: 0.5 gives 16383 and -1.0 gives -32767, so
  // -32768 never appears.
  for (float v : prepared) pcm.push_back(static_cast<std::int16_t>(std::trunc(std::clamp(v, -1.0f, 1.0f) * 32767.0f)));
  EXPECT_TRUE(r.body == testing::wav16(1, 16000, pcm)) << "body of " << r.body.size() << " bytes differs";
  auto l = lines();
  ASSERT_EQ(l.size(), 1u);
  // Seconds become milliseconds (1.25 gives 1250, 2.5 gives 2500), and the transcript is trimmed.
  EXPECT_EQ(to_compact(l[0]),
            R"({"end_ms":2500,"source":"deepgram_proxy","t":"transcript","text":"hello","timestamp_ms":1250})");
  // One progress event per chunk, then a done event repeating the final position.
  EXPECT_EQ(progress(), (std::vector<Pr>{{10000, false}, {10000, true}}));
  EXPECT_EQ(nonces.size(), 1u);
}

TEST_F(Cloud, TwentyFiveMinutesGoOutAsThreeChunksWithTheirOffsets) {
  // 25 minutes of 16 kHz mono is 24,000,000 samples; chunks of 9,600,000 (10 minutes) give two
  // full ones and a 4,800,000 remainder.
  audio(testing::wav16(1, 16000, std::vector<std::int16_t>(25 * 60 * 16000, 100)));
  answers = {"a", "b", "c"};
  // Three 19 MB uploads: a loaded machine may pause longer than the short stall limit between reads.
  opts.http.stall_timeout = std::chrono::milliseconds(30'000);
  HttpServer proxy([](const HttpRequest&) {
    return testing::http_reply(200, utterances(R"({"start":1.25,"end":2.5,"transcript":" hello "})"));
  });
  EXPECT_EQ(run(proxy.base_url()), "ok");
  auto reqs = proxy.requests();
  ASSERT_EQ(reqs.size(), 3u);
  // Each body is a 44-byte WAV header plus 2 bytes per sample.
  EXPECT_EQ(reqs[0].body.size(), 44u + 2 * 9'600'000);
  EXPECT_EQ(reqs[1].body.size(), 44u + 2 * 9'600'000);
  EXPECT_EQ(reqs[2].body.size(), 44u + 2 * 4'800'000);
  // Every chunk asks for its own token, so the third upload carries the third answer.
  EXPECT_EQ(reqs[2].header("Authorization"), "Bearer c");
  EXPECT_EQ(progress(), (std::vector<Pr>{{600000, false}, {1200000, false}, {1500000, false}, {1500000, true}}));
  auto l = lines();
  ASSERT_EQ(l.size(), 3u);
  // Utterance times shift by the chunk's offset: the third chunk starts at 1,200,000 ms, so 1.25 s
  // becomes 1201250.
  EXPECT_EQ(l[2]["timestamp_ms"], 1201250);
  EXPECT_EQ(l[2]["end_ms"], 1202500);
  // Token requests of one job carry consecutive nonces.
  ASSERT_EQ(nonces.size(), 3u);
  EXPECT_EQ(nonces[1], nonces[0] + 1);
  EXPECT_EQ(nonces[2], nonces[1] + 1);
}

TEST(ProxyReply, UtterancesAreReadWithTheirDefaults) {
  struct Row {
    const char* body;
    std::vector<std::tuple<std::string, std::uint64_t, std::uint64_t>> want;
  };
  // Anything not shaped as results.utterances gives no rows. Seconds are scaled and truncated
  // (3.0015 gives 3001), and a missing end copies start. Non-number times read as 0, negatives
  // clamp to 0 and overflow clamps to UINT64_MAX. Blank or non-string transcripts and non-object
  // entries are dropped, and Unicode spaces are trimmed too.
  const Row rows[] = {
      {R"({})", {}},
      {R"({"results":{}})", {}},
      {R"({"results":{"utterances":{}}})", {}},
      {R"({"results":[1]})", {}},
      {R"([])", {}},
      {R"({"results":{"utterances":[{"start":2,"end":3.0015,"transcript":"a"}]}})", {{"a", 2000, 3001}}},
      {R"({"results":{"utterances":[{"start":0.5,"transcript":"no end"}]}})", {{"no end", 500, 500}}},
      {R"({"results":{"utterances":[{"transcript":"  "},{"start":1,"transcript":7},{"start":1}]}})", {}},
      {R"({"results":{"utterances":[{"start":"1","end":null,"transcript":"x"}]}})", {{"x", 0, 0}}},
      {R"({"results":{"utterances":[{"start":-4,"end":1e300,"transcript":"\u00a0wide\u3000"}]}})",
       {{"wide", 0, UINT64_MAX}}},
      {R"({"results":{"utterances":[5,{"start":1,"end":2,"transcript":"b"}]}})", {{"b", 1000, 2000}}},
  };
  for (const auto& r : rows) {
    auto got = parse_proxy_reply(r.body);
    ASSERT_EQ(got.size(), r.want.size()) << r.body;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].text, std::get<0>(r.want[i])) << r.body;
      EXPECT_EQ(got[i].start_ms, std::get<1>(r.want[i])) << r.body;
      EXPECT_EQ(got[i].end_ms, std::get<2>(r.want[i])) << r.body;
    }
  }
  // Empty, invalid, trailing-garbage and prefixed bodies all fail with the same fixed text.
  for (const char* bad : {"", "not json", "{\"a\":1} x", "\xef\xbb\xbf{}"}) {
    try {
      parse_proxy_reply(bad);
      ADD_FAILURE() << bad;
    } catch (const Error& e) {
      EXPECT_EQ(e.text(), "parsing proxy JSON");
    }
  }
}

TEST(ProxyUrl, TrailingSlashesGoNothingElse) {
  EXPECT_EQ(proxy_request_url("https://p.example/api//"), "https://p.example/api/transcribe/deepgram");
  EXPECT_EQ(proxy_request_url("https://p.example/api"), "https://p.example/api/transcribe/deepgram");
  // Only slashes are stripped; surrounding spaces stay, so the path lands after the trailing
  // space.
  EXPECT_EQ(proxy_request_url(" https://p.example "), " https://p.example /transcribe/deepgram");
}

TEST(ShownText, BodiesAreTrimmedRedactedOneLineAndCapped) {
  const std::vector<std::string> none;
  // The CR LF becomes two spaces rather than being collapsed, and outer whitespace is trimmed.
  EXPECT_EQ(shown_text("  denied for sekrit\r\nretry  ", std::vector<std::string>{"sekrit"}),
            "denied for [redacted]  retry");
  std::string longer(1000, 'x');
  longer += "é";
  // Multibyte characters at both ends of an over-long body exercise the cap, which appends a
  // three-byte ellipsis.
  std::string shown = shown_text("é" + longer, none);
  EXPECT_LE(shown.size(), kMaxShownBody + 3);
  EXPECT_EQ(shown.substr(shown.size() - 3), "…");
  // An invalid UTF-8 byte is replaced by the replacement-character sequence.
  EXPECT_EQ(shown_text("bad \xff byte", none), "bad \xef\xbf\xbd byte");
}

// No piece of any token may survive: not beside a longer or overlapping one, not across the cap,
// not as bytes the lossy conversion would have changed.
TEST(ShownText, NoPieceOfAnyTokenIsLeft) {
  struct Row {
    std::string text;
    std::vector<std::string> tokens;
    std::string shown;
  };
  // Overlapping or adjacent matches merge into one marker: with abcdef and cdefgh, abcdefgh is
  // covered end to end and shows as a single [redacted]. Likewise aaaaa is wholly covered by aa,
  // and raw bytes are matched before the lossy conversion.
  const std::vector<Row> rows = {
      {"a abcdef b", {"abc", "abcdef"}, "a [redacted] b"},
      {"x cdefgh y", {"abcdef", "cdefgh"}, "x [redacted] y"},
      {"x abcdefgh y", {"abcdef", "cdefgh"}, "x [redacted] y"},
      {"tok1tok2 tok1", {"tok1", "tok2"}, "[redacted] [redacted]"},
      {"aaaaa", {"aa"}, "[redacted]"},
      {"raw \xff\xfe-token end", {"\xff\xfe-token"}, "raw [redacted] end"},
  };
  for (const auto& r : rows) EXPECT_EQ(shown_text(r.text, r.tokens), r.shown) << r.text;
}

// A proxy that echoes the token in another form than it was sent: JSON-escaped, percent-encoded,
// in another case, or any mixture of these, character by character.
TEST(ShownText, EscapedEncodedAndCaseChangedEchoesAreHidden) {
  struct Row {
    std::string text;
    std::string token;
    std::string shown;
  };
  const std::vector<Row> rows = {
      {R"({"auth":"Bearer ab\/cd+ef=="})", "ab/cd+ef==", R"({"auth":"Bearer [redacted]"})"},
      {R"(sent \u0061\u0062\u002F\u0063d)", "ab/cd", "sent [redacted]"},
      {R"(sent \u0041B/Cd)", "ab/cd", "sent [redacted]"},
      {R"(quote \"tok\" in \"t\u006Fk\")", "\"tok\"", "quote [redacted] in [redacted]"},
      {"token=ab%2Fcd%2bef%3D%3d&x=1", "ab/cd+ef==", "token=[redacted]&x=1"},
      {"BEARER AB/CD+EF==", "ab/cd+ef==", "BEARER [redacted]"},
      {"ab%2fCD\\u002b%65f==", "ab/cd+ef==", "[redacted]"},
      {"caf\\u00e9 CAF\xc3\x89 caf%C3%A9", "caf\xc3\xa9", "[redacted] [redacted] [redacted]"},
      {"pin \\ud83d\\udccd-1 %F0%9F%93%8D-1", "\xf0\x9f\x93\x8d-1", "pin [redacted] [redacted]"},
      {"raw %FF%fe-token end", "\xff\xfe-token", "raw [redacted] end"},
      // Near misses stay as they are.
      {"ab/c d and ab%2 fcd and \\u00zz", "ab/cd", "ab/c d and ab%2 fcd and \\u00zz"},
  };
  for (const auto& r : rows) EXPECT_EQ(shown_text(r.text, std::vector<std::string>{r.token}), r.shown) << r.text;
}

TEST_F(Cloud, ABlankOrMissingAnswerFallsBackToTheStartToken) {
  audio(testing::wav16(1, 16000, testing::tone(1, 16000)));
  // A whitespace-only answer and no answer both leave the start token; the unanswered case costs
  // the 300 ms token wait.
  for (auto answer : {std::optional<std::string>(" \t "), std::optional<std::string>()}) {
    answers = {answer};
    nonces.clear();
    HttpServer proxy([](const HttpRequest&) { return testing::http_reply(200, utterances(R"({"transcript":"x"})")); });
    EXPECT_EQ(run(proxy.base_url()), "ok");
    ASSERT_EQ(proxy.requests().size(), 1u);
    EXPECT_EQ(proxy.requests()[0].header("Authorization"), "Bearer start-token");
    // Either way the waiter entry is removed, so the table is empty after the job.
    std::lock_guard<std::mutex> g(waiters.lock);
    EXPECT_TRUE(waiters.waiting.empty());
  }
}

TEST(TokenHandOff, ALateAnswerIsIgnoredAndLeavesNothingBehind) {
  TokenWaiters waiters;
  RecordingSink sink;
  auto t0 = std::chrono::steady_clock::now();
  // With no cancel flag, the call waits out the full 100 ms before returning the fallback.
  std::string token = request_clerk_token(sink, waiters, "fallback", nullptr, std::chrono::milliseconds(100));
  EXPECT_EQ(token, "fallback");
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(100));
  auto ev = sink.payloads("clerk_token_request");
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_TRUE(ev[0].is_number_unsigned());
  // Answering the expired nonce or an unknown one adds nothing to the table.
  clerk_token_response(waiters, ev[0].get<std::uint64_t>(), "late");
  clerk_token_response(waiters, 999'999'999, "unknown");
  std::lock_guard<std::mutex> g(waiters.lock);
  EXPECT_TRUE(waiters.waiting.empty());
}

TEST(TokenHandOff, AnAnswerFromAnotherThreadIsTakenUnchanged) {
  TokenWaiters waiters;
  RecordingSink sink;
  std::thread responder;
  // The answer comes from another thread 50 ms after the request event, carrying the nonce from
  // its payload.
  sink.on_emit = [&](const std::string&, const Json& p) {
    responder = std::thread([&waiters, n = p.get<std::uint64_t>()] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      clerk_token_response(waiters, n, " padded token ");
    });
  };
  // A non-blank answer is returned as is, spaces included; only blank answers fall back.
  EXPECT_EQ(request_clerk_token(sink, waiters, "fallback", nullptr, std::chrono::seconds(5)), " padded token ");
  responder.join();
}

TEST(TokenHandOff, AStopWakesTheWaitAtOnce) {
  TokenWaiters waiters;
  RecordingSink sink;
  std::atomic<bool> cancel{false};
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    cancel = true;
  });
  auto t0 = std::chrono::steady_clock::now();
  // No timeout is passed, so the default applies. The stop after 50 ms must end the wait well
  // under 2 s and still clear the entry.
  EXPECT_EQ(request_clerk_token(sink, waiters, "fallback", &cancel), "fallback");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  stopper.join();
  std::lock_guard<std::mutex> g(waiters.lock);
  EXPECT_TRUE(waiters.waiting.empty());
}

TEST_F(Cloud, A401IsRetriedOnceWithANewToken) {
  audio(testing::wav16(1, 16000, testing::tone(1, 16000)));
  // The first request carries "first" and gets a 401; the retry asks for another token and resends
  // the identical body.
  answers = {"first", "second"};
  int calls = 0;
  HttpServer proxy([&](const HttpRequest&) {
    return ++calls == 1 ? testing::http_reply(401, "expired")
                        : testing::http_reply(200, utterances(R"({"transcript":"ok"})"));
  });
  EXPECT_EQ(run(proxy.base_url()), "ok");
  auto reqs = proxy.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer first");
  EXPECT_EQ(reqs[1].header("Authorization"), "Bearer second");
  EXPECT_EQ(reqs[0].body, reqs[1].body);
  EXPECT_EQ(lines().size(), 1u);
}

TEST_F(Cloud, A401TwiceEndsTheJobAndOtherStatusesAreNotRetried) {
  audio(testing::wav16(1, 16000, testing::tone(1, 16000)));
  {
    // No answers are set, so both attempts use the start token, and the message trims the body's
    // outer spaces and newline.
    HttpServer proxy([](const HttpRequest&) { return testing::http_reply(401, " token expired \n"); });
    EXPECT_EQ(run(proxy.base_url()), "proxy HTTP 401: token expired");
    EXPECT_EQ(proxy.request_count(), 2u);
  }
  {
    // The retry keys on the status code, not on words in the body.
    HttpServer proxy([](const HttpRequest&) { return testing::http_reply(502, "upstream said proxy HTTP 401"); });
    EXPECT_EQ(run(proxy.base_url()), "proxy HTTP 502: upstream said proxy HTTP 401");
    EXPECT_EQ(proxy.request_count(), 1u);
  }
  // A failed request emits no progress, unlike an empty reply, which still reports done.
  EXPECT_TRUE(sink.payloads("whisper-transcribe-progress").empty());
}

TEST_F(Cloud, ErrorBodiesAreShownCappedOnOneLineWithoutTheToken) {
  audio(testing::wav16(1, 16000, testing::tone(1, 16000)));
  answers = {"tok-SECRET-123"};
  HttpServer proxy([](const HttpRequest& r) {
    // The echoed header and a newline ahead of 2000 bytes push the body past the cap; the newline
    // shows as a space.
    return testing::http_reply(500,
                               "bad auth " + r.header("Authorization").value_or("") + "\n" + std::string(2000, 'z'));
  });
  std::string text = run(proxy.base_url());
  EXPECT_EQ(text.rfind("proxy HTTP 500: bad auth Bearer [redacted] zzz", 0), 0u) << text;
  // The 16-byte prefix plus the capped body and ellipsis stay within 330.
  EXPECT_LE(text.size(), 330u);
  // The job's start token is kept out as well, when a reply echoes it.
  HttpServer echo([](const HttpRequest&) { return testing::http_reply(500, "you once sent start-token"); });
  answers = {"fresh"};
  nonces.clear();
  EXPECT_EQ(run(echo.base_url()), "proxy HTTP 500: you once sent [redacted]");
  // These checks apply to the first run's text.
  EXPECT_EQ(text.find("SECRET"), std::string::npos);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_LE(text.size(), 330u);
}

// The error text a job reports (event and standard error alike) never shows the token, however a
// JSON-speaking proxy echoes it.
TEST_F(Cloud, ATokenEchoedEscapedOrUpperCasedIsKeptOutOfTheErrorText) {
  audio(testing::wav16(1, 16000, testing::tone(1, 16000)));
  answers = {"tok/SECRET-123"};
  HttpServer proxy([](const HttpRequest& r) {
    Json body = Json::object();
    body["seen"] = r.header("Authorization").value_or("");
    std::string upper = r.header("Authorization").value_or("");
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // nlohmann writes '/' as is; a proxy in another language writes \/.
    std::string json = to_compact(body);
    // Restarting at at + 2 skips the inserted backslash and slash, so each original slash is
    // escaped once.
    for (std::size_t at = json.find('/'); at != std::string::npos; at = json.find('/', at + 2))
      json.replace(at, 1, "\\/");
    return testing::http_reply(500, json + " " + upper);
  });
  // Both the JSON-escaped copy and the upper-cased copy are redacted.
  EXPECT_EQ(run(proxy.base_url()), R"(proxy HTTP 500: {"seen":"Bearer [redacted]"} BEARER [redacted])");
}

// Whatever a reply echoes, no token this job has held shows: not the start token, not the one
// refused with 401, not the one of the failing request, and no piece of one at the cap.
TEST_F(Cloud, EveryTokenOfTheJobIsKeptOutOfTheErrorText) {
  audio(testing::wav16(1, 16000, testing::tone(1, 16000)));
  struct Row {
    std::string echo_before;  // the 500 body is this, "start-token", then every header seen
    bool echo_seen;
    std::string shown;
  };
  // Row one echoes all three tokens. Row two puts 295 dots and a space ahead, so the start token
  // falls at the cap: 295 + 1 + 4 bytes of "[red" make 300 before the ellipsis. What is left is a
  // cut marker, never a token piece.
  const std::vector<Row> rows = {
      {"", true, "proxy HTTP 500: [redacted] Bearer [redacted] Bearer [redacted]"},
      {std::string(295, '.') + " ", false, "proxy HTTP 500: " + std::string(295, '.') + " [red…"},
  };
  for (const auto& r : rows) {
    answers = {"first-SECRET", "second-SECRET"};
    nonces.clear();
    std::string seen;
    HttpServer proxy([&](const HttpRequest& q) {
      seen += " " + q.header("Authorization").value_or("");
      // The first request, with first-SECRET, gets 401; the retry with second-SECRET gets the
      // echoing 500.
      if (seen.find("second") == std::string::npos) return testing::http_reply(401, "expired");
      return testing::http_reply(500, r.echo_before + "start-token" + (r.echo_seen ? seen : ""));
    });
    EXPECT_EQ(run(proxy.base_url()), r.shown);
  }
}

// A token with a line break would end the Authorization line and add headers of its own.
TEST_F(Cloud, ATokenWithAControlCharacterIsNeverSent) {
  audio(testing::wav16(1, 16000, testing::tone(1, 16000)));
  struct Row {
    const char* name;
    std::optional<std::string> answer;  // none: the start token is used
    std::string start_token;
  };
  // Control characters are refused whether they come from the hand-off or from the start token,
  // including tab, NUL, DEL and a C1 character, and nothing reaches the proxy.
  const std::vector<Row> rows = {
      {"CR LF from the hand-off", "tok\r\nX-Injected: 1", "start-token"},
      {"LF in the start token", std::nullopt, "start\nX-Injected: 1"},
      {"NUL", std::string("tok\0en", 6), "start-token"},
      {"tab", "tok\ten", "start-token"},
      {"DEL", "tok\x7f", "start-token"},
      {"C1 NEL", "tok\xc2\x85", "start-token"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    answers = {r.answer};
    nonces.clear();
    HttpServer proxy([](const HttpRequest&) { return testing::http_reply(200, utterances(R"({"transcript":"x"})")); });
    EXPECT_EQ(testing::chain_of([&] {
                transcribe_cloud(sink, session, cancel, Backend::deepgram, r.start_token, proxy.base_url(), waiters,
                                 opts);
              }),
              kTokenControlRefusal);
    EXPECT_EQ(proxy.request_count(), 0u);
  }
  // Other bytes of a token go out as they are.
  answers = {"tok\xc3\xa9-~"};
  nonces.clear();
  HttpServer proxy([](const HttpRequest&) { return testing::http_reply(200, utterances(R"({"transcript":"x"})")); });
  EXPECT_EQ(run(proxy.base_url()), "ok");
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(proxy.requests()[0].header("Authorization"), "Bearer tok\xc3\xa9-~");
}

TEST_F(Cloud, EveryKindOfProxyFailureHasItsText) {
  audio(testing::wav16(1, 16000, testing::tone(1, 16000)));
  struct Row {
    const char* name;
    std::function<HttpScript(const HttpRequest&)> reply;
    std::string prefix;
  };
  // Each row checks only the start of the text.
  std::vector<Row> rows = {
      {"invalid JSON", [](const HttpRequest&) { return testing::http_reply(200, "<html>"); }, "parsing proxy JSON"},
      {"a redirect is not followed",
       [](const HttpRequest& r) {
         if (r.target != "/transcribe/deepgram") ADD_FAILURE() << "redirect followed to " << r.target;
         // The 307 is not followed, and its body "moved" then fails as JSON.
         HttpScript s = testing::http_redirect(307, "/elsewhere");
         s.body = "moved";
         return s;
       },
       "parsing proxy JSON"},
      {"a body cut short",
       [](const HttpRequest&) {
         HttpScript s = testing::http_reply(200, "{\"results\":");
         // Declaring 500 bytes but sending fewer makes the read fail before any parse.
         s.length = HttpScript::Length::Declared;
         s.declared_length = 500;
         return s;
       },
       "reading proxy response"},
      {"no answer in time",
       [](const HttpRequest&) {
         HttpScript s = testing::http_reply(200, "{}");
         // A 20 s header delay against the 1 s stall limit gives the timeout text.
         s.delay_head = std::chrono::milliseconds(20'000);
         return s;
       },
       "proxy request failed: timed out: no data for 1 s"},
      {"nothing usable at all", [](const HttpRequest&) { return testing::http_reply(200, "{}"); },
       "the provider returned no text — the recording may be silent, or the API key may lack transcription access"},
  };
  for (const auto& r : rows) {
    HttpServer proxy(r.reply);
    std::string text = run(proxy.base_url());
    EXPECT_EQ(text.rfind(r.prefix, 0), 0u) << r.name << ": " << text;
  }
  std::string url;
  {
    // The server is gone once this block ends, so the URL refuses connections.
    HttpServer gone([](const HttpRequest&) { return testing::http_reply(200, "{}"); });
    url = gone.base_url();
  }
  EXPECT_EQ(run(url).rfind("proxy request failed: ", 0), 0u);
  // Plain http to a non-loopback host is refused before connecting.
  EXPECT_EQ(run("http://proxy.example.invalid/"),
            "proxy request failed: insecure URL refused: https is required (plain http only to a loopback address)");
}

TEST_F(Cloud, AnEmptyReplyEverywhereStillSendsTheDoneEvent) {
  audio(testing::wav16(1, 16000, testing::tone(2, 16000)));
  HttpServer proxy([](const HttpRequest&) { return testing::http_reply(200, R"({"results":{}})"); });
  EXPECT_EQ(
      run(proxy.base_url()),
      "the provider returned no text — the recording may be silent, or the API key may lack transcription access");
  // Both progress events are emitted before the no-text error.
  EXPECT_EQ(progress(), (std::vector<Pr>{{2000, false}, {2000, true}}));
}

TEST_F(Cloud, TheOpenaiBackendIsRefusedBeforeAnyRequest) {
  audio(testing::wav16(1, 16000, testing::tone(1, 16000)));
  HttpServer proxy([](const HttpRequest&) { return testing::http_reply(200, "{}"); });
  // Refused before asking for a token or opening a connection.
  EXPECT_EQ(run(proxy.base_url(), Backend::openai), kOpenAiRefusal);
  EXPECT_EQ(proxy.request_count(), 0u);
  EXPECT_TRUE(nonces.empty());
}

TEST_F(Cloud, AudioChecksComeFirst) {
  HttpServer proxy([](const HttpRequest&) { return testing::http_reply(200, "{}"); });
  // Audio problems come first, in this order: a missing file, an unreadable one, then one with no
  // samples. None of them sends an event.
  EXPECT_EQ(run(proxy.base_url()), "audio.wav not found in session — record something first");
  audio("not a wav file");
  EXPECT_EQ(run(proxy.base_url()), "opening " + (session / "audio.wav").string());
  audio(testing::wav16(1, 16000, {}));
  EXPECT_EQ(run(proxy.base_url()), "audio.wav has no samples (silent recording?)");
  EXPECT_EQ(proxy.request_count(), 0u);
  EXPECT_TRUE(sink.events().empty());
}

TEST_F(Cloud, StoppingBeforeTheFirstChunkSendsNothingAndSucceeds) {
  audio(testing::wav16(1, 16000, testing::tone(3, 16000)));
  HttpServer proxy([](const HttpRequest&) { return testing::http_reply(200, "{}"); });
  cancel = true;
  // A stop set before the first chunk counts as success, with only the done event at the full 3000
  // ms.
  EXPECT_EQ(run(proxy.base_url()), "ok");
  EXPECT_EQ(proxy.request_count(), 0u);
  EXPECT_EQ(progress(), (std::vector<Pr>{{3000, true}}));
}

TEST_F(Cloud, AStopDuringTheTokenWaitOrTheRequestIsPrompt) {
  audio(testing::wav16(1, 16000, testing::tone(3, 16000)));
  opts.token_wait = std::chrono::milliseconds(8000);
  opts.http.stall_timeout = std::chrono::milliseconds(60'000);
  {
    HttpServer proxy([](const HttpRequest&) { return testing::http_reply(200, "{}"); });
    // The stop arrives as the token is requested. With an 8 s wait, finishing under 2 s shows the
    // stop wakes the wait, and no request follows.
    sink.on_emit = [&](const std::string& name, const Json&) {
      if (name == "clerk_token_request") cancel = true;
    };
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(run(proxy.base_url()), "ok");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    EXPECT_EQ(proxy.request_count(), 0u);
  }
  {
    cancel = false;
    sink.on_emit = nullptr;
    // A 10 ms wait falls back quickly, so the request is sent. The proxy then sets the stop and
    // holds its reply 30 s, inside the 60 s stall limit, so only the stop can end it early.
    opts.token_wait = std::chrono::milliseconds(10);
    HttpServer proxy([&](const HttpRequest&) {
      cancel = true;  // the stop arrives while the proxy is still thinking
      HttpScript s = testing::http_reply(200, utterances(R"({"transcript":"late"})"));
      s.delay_head = std::chrono::milliseconds(30'000);
      return s;
    });
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(run(proxy.base_url()), "ok");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    // The late transcript is dropped, yet a final done progress is still sent.
    EXPECT_EQ(lines().size(), 0u);
    EXPECT_EQ(sink.payloads("whisper-transcribe-progress").back()["done"], true);
  }
}

}  // namespace
}  // namespace tessaverdin::transcription
