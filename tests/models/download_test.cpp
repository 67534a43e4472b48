// Model download against the loopback server: progress events, the partial file, and every
// failure row (status, cut and stalled transfers, redirects off https, digest and size checks,
// partial file, write and rename failures, a second download of the same model).
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <future>
#include <optional>
#include <random>
#include <thread>

#include <fmt/format.h>

#include "models/download.hpp"
#include "models/models_dir.hpp"
#include "support/error_of.hpp"
#include "support/http_server.hpp"
#include "support/recording_sink.hpp"
#include "support/scoped_file_size_limit.hpp"
#include "support/temp_dir.hpp"

namespace tessaverdin::models {
namespace {

using testing::HttpRequest;
using testing::HttpScript;
using testing::HttpServer;
using testing::RecordingSink;
using testing::ScopedFileSizeLimit;
using testing::ScopedHome;
using testing::TempDir;

// Seeding a fresh mt19937 makes the bytes depend only on n and seed, so a test can build the body
// and its digest before the server sends it. Each byte is the low eight bits of one draw.
std::string random_bytes(std::size_t n, unsigned seed = 7) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng() & 0xff);
  return s;
}

// Lowercase hex of the SHA-1, two digits per byte (40 characters), in the form the digest map
// given to ModelDownloader holds.
std::string sha1_hex(const std::string& d) {
  unsigned char md[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(d.data()), d.size(), md);
  std::string out;
  for (unsigned char c : md) out += fmt::format("{:02x}", c);
  return out;
}

// The short limits keep the failure tests quick. A stall_timeout of 1000 ms is what the "no data
// for 1 s" texts below expect.
platform::HttpSettings quick() {
  platform::HttpSettings s;
  s.connect_timeout = std::chrono::milliseconds(2000);
  s.stall_timeout = std::chrono::milliseconds(1000);
  return s;
}

// Member order matters: home must exist before scoped and dir use its path. Every download in
// these tests is expected to land in dir, beneath the temporary home.
struct Download : ::testing::Test {
  TempDir home;
  ScopedHome scoped{home.path()};
  std::filesystem::path dir = home.path() / "Tessaverdin" / ".models";
  RecordingSink sink;

  // Only the progress events are kept, in the order the sink recorded them.
  std::vector<Json> progress() const { return sink.payloads("whisper-download-progress"); }

  // The text of whatever download throws, taken through testing::error_of. The name defaults to
  // the model most tests fetch.
  std::string fail(const ModelDownloader& d, const std::string& name = "ggml-tiny.en.bin") {
    return testing::error_of([&] { d.download(name, sink); });
  }
};

// Invariants of any successful download's events.
void expect_progress_shape(const std::vector<Json>& ev, std::uint64_t expected, std::uint64_t size,
                           std::uint64_t step) {
  // A successful download sends at least the opening event and the done event.
  ASSERT_GE(ev.size(), 2u);
  // The opening event has nothing downloaded yet. Its total is the announced length, or 0 when the
  // server gave none.
  EXPECT_EQ(ev.front(), Json::parse(fmt::format(
                            R"({{"done":false,"downloaded":0,"model":"ggml-tiny.en.bin","total":{}}})", expected)));
  std::uint64_t last = 0;
  // Only the middle events are checked here. Each is not done, repeats the opening total, and lies
  // at least one step past the previous report. last starts at 0, the opening event's count.
  for (std::size_t i = 1; i + 1 < ev.size(); ++i) {
    EXPECT_FALSE(ev[i]["done"].get<bool>());
    EXPECT_EQ(ev[i]["total"].get<std::uint64_t>(), expected);
    std::uint64_t d = ev[i]["downloaded"].get<std::uint64_t>();
    EXPECT_GE(d - last, step);
    last = d;
  }
  // The total is max(expected, size). With an unknown length (expected 0) the done event reports
  // the real size; with a known length both values are equal.
  EXPECT_EQ(ev.back(),
            Json::parse(fmt::format(R"({{"done":true,"downloaded":{},"model":"ggml-tiny.en.bin","total":{}}})", size,
                                    std::max(expected, size))));
  // Never more reports than the step allows, plus the first and the last.
  EXPECT_LE(ev.size(), size / step + 2);
}

// A 1,000,000-byte body is served in 10,000-byte pieces. The step is 65,536, so at most
// 1,000,000/65,536 = 15 middle reports fit, plus the first and the last.
TEST_F(Download, KnownLengthReportsEvery64KiBForAOneMegabyteFile) {
  const std::string body = random_bytes(1'000'000);
  HttpServer server([&](const HttpRequest& r) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.target, "/repo/resolve/main/ggml-tiny.en.bin");
    HttpScript s = testing::http_reply(200, body);
    s.piece = 10'000;
    return s;
  });
  // The digest entry is the body's own SHA-1, so the check after the transfer passes.
  ModelDownloader d(server.base_url() + "/repo", {{"ggml-tiny.en.bin", sha1_hex(body)}}, quick());
  std::string path = d.download("ggml-tiny.en.bin", sink);
  EXPECT_EQ(path, (dir / "ggml-tiny.en.bin").string());
  EXPECT_EQ(testing::read_text(dir / "ggml-tiny.en.bin"), body);
  // After the final rename no .part file remains beside the model.
  EXPECT_FALSE(std::filesystem::exists(dir / "ggml-tiny.en.bin.part"));
  EXPECT_EQ(download_report_step(1'000'000), 65'536u);
  auto ev = progress();
  expect_progress_shape(ev, 1'000'000, 1'000'000, 65'536);
  // If reads follow the 10 kB pieces, a report fires every 70,000 bytes (seven pieces). That gives
  // 14 middle events, which is the 1,000,000/70,000 lower bound.
  EXPECT_GE(ev.size(), 1'000'000u / 70'000);  // pieces of 10 kB: a report after about every step
}

// The body is 2.5 MiB plus 123 bytes, sent once without a Content-Length and once chunked. With no
// length the step is 1 MiB, so reports come after 1 MiB and 2 MiB, then done at 2,621,563 bytes.
TEST_F(Download, UnknownLengthReportsPerMebibyteWithTotalZeroUntilTheLastEvent) {
  const std::string body = random_bytes(2'621'440 + 123);
  for (auto mode : {HttpScript::Length::None, HttpScript::Length::Chunked}) {
    // Without this, the second mode would find the model already present and return without a
    // request.
    std::filesystem::remove_all(dir);
    // A fresh sink per mode keeps the event count of one mode out of the other.
    RecordingSink local;
    HttpServer server([&](const HttpRequest&) {
      HttpScript s = testing::http_reply(200, body);
      s.length = mode;
      return s;
    });
    // With an empty digest map, a random body is still kept, as this and later tests rely on.
    ModelDownloader d(server.base_url(), {}, quick());
    d.download("ggml-tiny.en.bin", local);
    auto ev = local.payloads("whisper-download-progress");
    expect_progress_shape(ev, 0, body.size(), 1'048'576);
    ASSERT_EQ(ev.size(), 4u);  // 0, 1 MiB, 2 MiB, done
    // The second event falls in [1 MiB, 2 MiB).
    EXPECT_EQ(ev[1]["downloaded"].get<std::uint64_t>() / 1'048'576, 1u);
    EXPECT_EQ(testing::read_text(dir / "ggml-tiny.en.bin"), body);
  }
}

// The rows fit size/100 with a floor of 65,536, and 1 MiB when the size is unknown. For example,
// 6,553,700/100 = 65,537 is the first size that lifts the step above the floor.
TEST(DownloadStep, StepTable) {
  EXPECT_EQ(download_report_step(0), 1'048'576u);
  EXPECT_EQ(download_report_step(1), 65'536u);
  EXPECT_EQ(download_report_step(6'553'600), 65'536u);
  EXPECT_EQ(download_report_step(6'553'700), 65'537u);
  EXPECT_EQ(download_report_step(100'000'000), 1'000'000u);
}

// Only decimal digits with at most one leading plus are accepted. UINT64_MAX parses; one more
// overflows and gives nullopt. Empty text, a bare sign, a minus, trailing or leading junk and hex
// are refused.
TEST(DownloadContentLength, ParsedAsUnsignedDecimalWithOptionalPlus) {
  EXPECT_EQ(parse_content_length("123"), 123u);
  EXPECT_EQ(parse_content_length("+123"), 123u);
  EXPECT_EQ(parse_content_length("18446744073709551615"), UINT64_MAX);
  for (const char* bad : {"", "+", "-1", "12a", " 1", "18446744073709551616", "0x10", "++1"}) {
    EXPECT_EQ(parse_content_length(bad), std::nullopt) << bad;
  }
}

// An existing final file short-circuits the whole call: the server's different content is never
// fetched and the old bytes stay.
TEST_F(Download, AModelAlreadyPresentIsReturnedWithoutRequestOrEvent) {
  testing::write_text(dir / "ggml-base.en.bin", "old");
  HttpServer server([](const HttpRequest&) { return testing::http_reply(200, "new"); });
  ModelDownloader d(server.base_url(), {}, quick());
  EXPECT_EQ(d.download("ggml-base.en.bin", sink), (dir / "ggml-base.en.bin").string());
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_TRUE(sink.events().empty());
  EXPECT_EQ(testing::read_text(dir / "ggml-base.en.bin"), "old");
}

// Names must match a catalogue entry exactly. The error lists the catalogue in its own order, and
// no request is made.
TEST_F(Download, UnknownNameListsTheCatalogueAndSendsNothing) {
  HttpServer server([](const HttpRequest&) { return testing::http_reply(200, "x"); });
  ModelDownloader d(server.base_url(), {}, quick());
  EXPECT_EQ(fail(d, "base.en"),
            "unknown model base.en — pick one of: ggml-tiny.en.bin, ggml-base.en.bin, ggml-small.en.bin, "
            "ggml-medium.en.bin");
  EXPECT_EQ(server.request_count(), 0u);
}

// A leftover 5,000-byte .part is overwritten rather than resumed, so the model is exactly the new
// five bytes.
TEST_F(Download, AStalePartFileIsReplaced) {
  testing::write_text(dir / "ggml-tiny.en.bin.part", std::string(5000, 'z'));
  HttpServer server([](const HttpRequest&) { return testing::http_reply(200, "fresh"); });
  ModelDownloader d(server.base_url(), {}, quick());
  d.download("ggml-tiny.en.bin", sink);
  EXPECT_EQ(testing::read_text(dir / "ggml-tiny.en.bin"), "fresh");
  EXPECT_FALSE(std::filesystem::exists(dir / "ggml-tiny.en.bin.part"));
}

// On loopback a 302 then a 307 chain is followed, query included. A redirect to plain http
// elsewhere is refused. A target that redirects to itself stops at the limit of 10. Neither
// failure leaves a .part.
TEST_F(Download, RedirectsAreFollowedOnLoopbackAndRefusedOffHttps) {
  const std::string body = random_bytes(3000);
  HttpServer server([&](const HttpRequest& r) {
    if (r.target == "/resolve/main/ggml-tiny.en.bin") return testing::http_redirect(302, "/cdn/one");
    if (r.target == "/cdn/one") return testing::http_redirect(307, "/cdn/two?x=1");
    if (r.target == "/cdn/two?x=1") return testing::http_reply(200, body);
    if (r.target == "/resolve/main/ggml-base.en.bin") return testing::http_redirect(301, "http://example.invalid/m");
    if (r.target == "/resolve/main/ggml-small.en.bin")
      return testing::http_redirect(302, "/resolve/main/ggml-small.en.bin");
    return testing::http_reply(404, "");
  });
  ModelDownloader d(server.base_url(), {}, quick());
  d.download("ggml-tiny.en.bin", sink);
  EXPECT_EQ(testing::read_text(dir / "ggml-tiny.en.bin"), body);
  EXPECT_EQ(fail(d, "ggml-base.en.bin"),
            "HTTP request: insecure URL refused: https is required (plain http only to a loopback address)");
  EXPECT_EQ(fail(d, "ggml-small.en.bin"), "HTTP request: more than 10 redirects");
  EXPECT_FALSE(std::filesystem::exists(dir / "ggml-base.en.bin.part"));
  EXPECT_FALSE(std::filesystem::exists(dir / "ggml-small.en.bin.part"));
}

// A plain-http repository that is not loopback fails before any event is sent.
TEST_F(Download, ARepositoryOnPlainHttpElsewhereIsRefusedBeforeAnyRequest) {
  ModelDownloader d("http://example.invalid", {}, quick());
  EXPECT_EQ(fail(d), "HTTP request: insecure URL refused: https is required (plain http only to a loopback address)");
  EXPECT_TRUE(sink.events().empty());
}

// Models are large, and a .models link to another disk is tempting; but the data root is the
// place to link, so that nothing the program writes lands outside it.
TEST_F(Download, AModelsFolderLinkedOutOfTheDataRootIsRefusedBeforeAnyRequest) {
  // The parent is created first so the link can stand at dir itself, pointing into a folder
  // outside the home. The refusal comes before any request, and nothing is written through the
  // link.
  TempDir outside;
  std::filesystem::create_directories(dir.parent_path());
  std::filesystem::create_directory_symlink(outside.path(), dir);
  HttpServer server([](const HttpRequest&) { return testing::http_reply(200, "model"); });
  ModelDownloader d(server.base_url(), {}, quick());
  EXPECT_EQ(fail(d), "models folder is a link outside Tessaverdin root: " + dir.string());
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_TRUE(std::filesystem::is_empty(outside.path()));
}

// A 404 fails before the .part file is made and before the opening event.
TEST_F(Download, ErrorStatusFailsBeforeThePartFileOrAnyEvent) {
  HttpServer server([](const HttpRequest&) { return testing::http_reply(404, "missing"); });
  ModelDownloader d(server.base_url(), {}, quick());
  EXPECT_EQ(fail(d), "HTTP request: server answered with status 404");
  EXPECT_TRUE(sink.events().empty());
  EXPECT_FALSE(std::filesystem::exists(dir / "ggml-tiny.en.bin.part"));
}

// Once the scope closes, the server and its port are gone. Only the "HTTP request: " prefix is
// checked, since the rest is the system's text.
TEST_F(Download, NoServerIsAFailedRequest) {
  std::string url;
  {
    HttpServer server([](const HttpRequest&) { return testing::http_reply(200, ""); });
    url = server.base_url();
  }
  ModelDownloader d(url, {}, quick());
  std::string text = fail(d);
  EXPECT_EQ(text.rfind("HTTP request: ", 0), 0u) << text;
}

// The connection drops after 200,000 of 500,000 bytes. The read error removes the .part, no model
// appears, and any progress sent before the cut is never done.
TEST_F(Download, ACutTransferRemovesThePartFileAndSendsNoDoneEvent) {
  const std::string body = random_bytes(500'000);
  HttpServer server([&](const HttpRequest&) {
    HttpScript s = testing::http_reply(200, body);
    s.drop_after = 200'000;
    return s;
  });
  ModelDownloader d(server.base_url(), {}, quick());
  std::string text = fail(d);
  EXPECT_EQ(text.rfind("read: ", 0), 0u) << text;
  EXPECT_FALSE(std::filesystem::exists(dir / "ggml-tiny.en.bin.part"));
  EXPECT_FALSE(std::filesystem::exists(dir / "ggml-tiny.en.bin"));
  for (const auto& e : progress()) EXPECT_FALSE(e["done"].get<bool>());
}

// The server pauses 20 s after 100,000 bytes. Finishing in under 10 s shows the 1 s stall timeout
// ended the call, not the end of the pause.
TEST_F(Download, AStalledTransferTimesOut) {
  HttpServer server([&](const HttpRequest&) {
    HttpScript s = testing::http_reply(200, random_bytes(300'000));
    s.stall_after = 100'000;
    s.stall = std::chrono::milliseconds(20'000);
    return s;
  });
  ModelDownloader d(server.base_url(), {}, quick());
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(fail(d), "read: timed out: no data for 1 s");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  EXPECT_FALSE(std::filesystem::exists(dir / "ggml-tiny.en.bin.part"));
}

// The head is held back for 20 s. The "HTTP request:" prefix, unlike "read:" above, marks a
// timeout before any response, and no event is sent.
TEST_F(Download, AServerThatNeverAnswersTimesOutAsAFailedRequest) {
  HttpServer server([&](const HttpRequest&) {
    HttpScript s = testing::http_reply(200, "x");
    s.delay_head = std::chrono::milliseconds(20'000);
    return s;
  });
  ModelDownloader d(server.base_url(), {}, quick());
  EXPECT_EQ(fail(d), "HTTP request: timed out: no data for 1 s");
  EXPECT_TRUE(sink.events().empty());
}

// The expected digest is that of the body plus one byte, so the full 70,000-byte body fails the
// check. Neither the model nor the .part is kept, and no done event is sent.
TEST_F(Download, ABodyWhoseDigestDiffersIsNotKept) {
  const std::string body = random_bytes(70'000);
  HttpServer server([&](const HttpRequest&) { return testing::http_reply(200, body); });
  ModelDownloader d(server.base_url(), {{"ggml-tiny.en.bin", sha1_hex(body + "x")}}, quick());
  EXPECT_EQ(fail(d), "checksum mismatch: the downloaded ggml-tiny.en.bin is not the published file");
  EXPECT_FALSE(std::filesystem::exists(dir / "ggml-tiny.en.bin"));
  EXPECT_FALSE(std::filesystem::exists(dir / "ggml-tiny.en.bin.part"));
  for (const auto& e : progress()) EXPECT_FALSE(e["done"].get<bool>());
}

// With published_digests() a short made-up body for a catalogue model fails the digest check.
TEST_F(Download, TheCatalogueDigestsAreEnforcedByDefault) {
  HttpServer server([&](const HttpRequest&) { return testing::http_reply(200, "not really a model"); });
  ModelDownloader d(server.base_url(), published_digests(), quick());
  EXPECT_EQ(fail(d, "ggml-medium.en.bin"),
            "checksum mismatch: the downloaded ggml-medium.en.bin is not the published file");
}

// A declared length of 5,000 with only 1,000 bytes sent is a read failure, and the .part is
// removed.
TEST_F(Download, ALengthLongerThanTheBodyIsAReadFailure) {
  HttpServer server([&](const HttpRequest&) {
    HttpScript s = testing::http_reply(200, random_bytes(1000));
    s.length = HttpScript::Length::Declared;
    s.declared_length = 5000;
    return s;
  });
  ModelDownloader d(server.base_url(), {}, quick());
  std::string text = fail(d);
  EXPECT_EQ(text.rfind("read: ", 0), 0u) << text;
  EXPECT_FALSE(std::filesystem::exists(dir / "ggml-tiny.en.bin.part"));
}

// A non-empty folder at the .part path makes creating it fail. The error is the bare system text
// with no prefix, and it comes before any event.
TEST_F(Download, APartFileThatCannotBeCreatedFailsWithTheOsTextAlone) {
  testing::write_text(dir / "ggml-tiny.en.bin.part" / "blocker", "x");
  HttpServer server([&](const HttpRequest&) { return testing::http_reply(200, "abc"); });
  ModelDownloader d(server.base_url(), {}, quick());
  EXPECT_EQ(fail(d), "Is a directory (os error 21)");
  EXPECT_TRUE(sink.events().empty());
}

// The download targets a 300,000-byte body. The folder is made before the 100,000-byte limit is
// set, and the limit is lifted before the checks, so it only covers the download.
TEST_F(Download, AWriteFailureRemovesThePartFile) {
  HttpServer server([&](const HttpRequest&) { return testing::http_reply(200, random_bytes(300'000)); });
  ModelDownloader d(server.base_url(), {}, quick());
  std::filesystem::create_directories(dir);
  // Files of this process may not grow beyond 100 kB: the write that crosses fails with EFBIG.
  std::optional<ScopedFileSizeLimit> limit(std::in_place, 100'000);
  std::string text = fail(d);
  limit.reset();
  EXPECT_EQ(text, "write: File too large (os error 27)");
  EXPECT_FALSE(std::filesystem::exists(dir / "ggml-tiny.en.bin.part"));
  for (const auto& e : progress()) EXPECT_FALSE(e["done"].get<bool>());
}

// A non-empty folder is planted at the final name before the body arrives, so the rename fails.
// The .part then holds the whole body, and no done event is sent.
TEST_F(Download, ARenameFailureKeepsThePartFile) {
  const std::string body = random_bytes(10'000);
  HttpServer server([&](const HttpRequest&) {
    HttpScript s = testing::http_reply(200, body);
    // Something takes the final name while the body is on its way.
    s.before_body = [&] { testing::write_text(dir / "ggml-tiny.en.bin" / "inside", "x"); };
    return s;
  });
  ModelDownloader d(server.base_url(), {}, quick());
  std::string text = fail(d);
  EXPECT_NE(text.find("(os error "), std::string::npos) << text;
  EXPECT_EQ(testing::read_text(dir / "ggml-tiny.en.bin.part"), body);
  for (const auto& e : progress()) EXPECT_FALSE(e["done"].get<bool>());
}

// The promise fires when the first request reaches the server, and the 500 ms head delay keeps
// that download running. The second call on the same downloader must throw at once, send nothing
// to its own sink, and add no request.
TEST_F(Download, ASecondDownloadOfTheSameModelIsRefusedWhileTheFirstRuns) {
  const std::string body = random_bytes(50'000);
  std::promise<void> first_arrived;
  HttpServer server([&](const HttpRequest&) {
    first_arrived.set_value();
    HttpScript s = testing::http_reply(200, body);
    s.delay_head = std::chrono::milliseconds(500);
    return s;
  });
  ModelDownloader d(server.base_url(), {}, quick());
  auto first = std::async(std::launch::async, [&] { return d.download("ggml-tiny.en.bin", sink); });
  first_arrived.get_future().wait();
  RecordingSink other;
  try {
    d.download("ggml-tiny.en.bin", other);
    ADD_FAILURE() << "second download ran";
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "a download of ggml-tiny.en.bin is already in progress");
  }
  EXPECT_TRUE(other.events().empty());
  EXPECT_EQ(first.get(), (dir / "ggml-tiny.en.bin").string());
  EXPECT_EQ(testing::read_text(dir / "ggml-tiny.en.bin"), body);
  EXPECT_EQ(server.request_count(), 1u);
}

}  // namespace
}  // namespace tessaverdin::models
