// Audio import: the format matrix (fixtures encoded with the ffmpeg CLI at test time), the
// mono mix-down on exact sample values, the archive rule, the command's checks and records, and
// hostile or broken sources leaving the session folder as it was.
#include "audio/import.hpp"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "audio/recorder.hpp"
#include "audio/wav.hpp"
#include "audio_fixtures.hpp"
#include "recorder_support.hpp"
#include "support/child_process.hpp"
#include "support/error_of.hpp"
#include "support/scoped_file_size_limit.hpp"

namespace tessaverdin::audio::testing {
namespace {

using tessaverdin::testing::chain_of;
using tessaverdin::testing::in_forked_child;
using tessaverdin::testing::read_text;
using tessaverdin::testing::ScopedFileSizeLimit;
using tessaverdin::testing::TempDir;
using tessaverdin::testing::write_text;

// Fixture on top of RecorderTest, whose tmp_, session_, state_ and wav() come from the base.
// Sources live in their own src folder so that snapshot(session_) compares only the session's
// files.
class ImportTest : public RecorderTest {
 protected:
  std::filesystem::path src(const std::string& name) const { return tmp_ / "src" / name; }
  void SetUp() override {
    RecorderTest::SetUp();
    // Runs after the base SetUp. make() and write_text() write into src, so the folder must exist
    // before any test body runs.
    std::filesystem::create_directories(tmp_ / "src");
  }
  // A stereo sine (left 440 Hz, right 440 Hz at half level) of `seconds`, encoded by ffmpeg.
  std::filesystem::path make(const std::string& name, std::vector<std::string> codec, int rate = 44100,
                             double seconds = 1.0) {
    auto out = src(name);
    // The '|' in aevalsrc separates the two channel expressions. s= sets the sample rate and d=
    // the length in seconds, so make("x", c, 48000, 1.0) yields 48000 frames per channel before
    // encoding.
    std::vector<std::string> args = {
        "-f", "lavfi", "-i", fmt::format("aevalsrc=0.5*sin(2*PI*440*t)|0.25*sin(2*PI*440*t):s={}:d={}", rate, seconds)};
    // Codec options go between the input and the output path. An empty vector, as used by the
    // truncation test, leaves the codec to ffmpeg's choice for the file extension.
    args.insert(args.end(), codec.begin(), codec.end());
    args.push_back(out.string());
    // A failed encode records a non-fatal failure but still returns the path, so the import that
    // follows reports its own error as well.
    EXPECT_TRUE(ffmpeg(args)) << name;
    return out;
  }
};

// Each accepted container and codec: mono 16-bit out, the source rate kept, the length right and
// the tone still a 440 Hz tone. Where the file states its length, encoder delay and padding
// are cut and the import has exactly the source's samples. Raw ADTS states none and ADPCM pads
// its last block; a one-second libvorbis file ends a little short in FFmpeg's own decoding too.
TEST_F(ImportTest, EveryAcceptedFormatBecomesMonoPcmAtTheSourceRateAndLength) {
  struct Case {
    const char* name;
    std::vector<std::string> codec;
    int rate;
    std::uint64_t tolerance_ms;  // 0: exactly one second of samples
  };
  // Each case's rate is passed to aevalsrc, so the source and the imported WAV should share it.
  std::vector<Case> cases = {
      {"pcm.wav", {"-c:a", "pcm_s16le"}, 44100, 0},
      {"float.wav", {"-c:a", "pcm_f32le"}, 48000, 0},
      {"adpcm.wav", {"-c:a", "adpcm_ms"}, 44100, 30},
      {"s.flac", {"-c:a", "flac"}, 96000, 0},
      {"alac.m4a", {"-c:a", "alac"}, 44100, 0},
      {"v.ogg", {"-c:a", "libvorbis"}, 44100, 10},
      {"l.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}, 44100, 0},
      {"a.m4a", {"-c:a", "aac"}, 48000, 0},
      {"adts.aac", {"-c:a", "aac"}, 44100, 60},
      {"o.webm", {"-c:a", "libopus"}, 48000, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = make(c.name, c.codec, c.rate, 1.0);
    // Every case imports into the same session. Each check reads the fresh audio.wav before the
    // next case overwrites it.
    ImportResult o = import_audio_file(file, session_);
    EXPECT_EQ(o.sample_rate, static_cast<std::uint32_t>(c.rate));
    EXPECT_NEAR(static_cast<double>(o.duration_ms), 1000.0, static_cast<double>(c.tolerance_ms));
    WavReader r = WavReader::open(wav());
    EXPECT_EQ(r.shape(), (WavShape{1, static_cast<std::uint32_t>(c.rate), 16, WavSampleFormat::Int}));
    auto s = wav_samples(wav());
    if (c.tolerance_ms == 0) {
      // One second at the case's rate, e.g. exactly 96000 samples for the FLAC case.
      EXPECT_EQ(s.size(), static_cast<std::size_t>(c.rate));
    }
    // zero_crossing_hz ignores the first and last tenth, so fades or edge effects at either end do
    // not count.
    EXPECT_NEAR(zero_crossing_hz(s, static_cast<std::uint32_t>(c.rate)), 440.0, 2.0);
    // (0.5 + 0.25) / 2 of full scale, as an RMS of a sine (lossy encoders may lose a few %).
    EXPECT_NEAR(rms(s, s.size() / 10, s.size() * 9 / 10), 0.375 * 32767 / std::sqrt(2.0), 700.0);
    // Even a successful import must leave no temporary file behind.
    EXPECT_FALSE(std::filesystem::exists(session_ / "audio.import.tmp.wav"));
  }
}

// Seven stereo frames run through the same float arithmetic as below. The expected result is {0,
// -32767, 32766, 0, -1, 16383, -1}. For example, (16384, 16384) gives 0.5, and 0.5 × 32767 =
// 16383.5, which truncates to 16383. The pair (-3, 0) gives about -1.49995, which truncates toward
// zero to -1.
TEST_F(ImportTest, MixDownIsTheTruncatedScaledMeanOfEachFrame) {
  // Left/right pairs, the mean in single precision from -0.0, then x 32767 truncated.
  std::vector<std::int16_t> lr = {32767, -32768, -32768, -32768, 32767, 32767, 1, 0, -3, 0, 16384, 16384, -1, -2};
  write_text(src("exact.wav"), encode_wav({2, 22050, 16, WavSampleFormat::Int}, lr));
  ImportResult o = import_audio_file(src("exact.wav"), session_);
  EXPECT_EQ(o.sample_rate, 22050u);
  std::vector<std::int32_t> want;
  for (std::size_t i = 0; i < lr.size(); i += 2) {
    float sum = -0.0f;
    sum += static_cast<float>(lr[i]) * (1.0f / 32768.0f);
    sum += static_cast<float>(lr[i + 1]) * (1.0f / 32768.0f);
    float mean = std::clamp(sum / 2.0f, -1.0f, 1.0f);
    // The float-to-int conversion truncates toward zero rather than rounding. This is why
    // 32767/32768 × 32767 ≈ 32766.00003 lands on 32766.
    want.push_back(static_cast<std::int16_t>(mean * 32767.0f));
  }
  EXPECT_EQ(wav_samples(wav()), want);
  EXPECT_EQ(want[0], 0);  // +1 and -1 cancel out
  EXPECT_EQ(want[1], -32767);
}

// 441000 samples at 44100 Hz is exactly 10 s, so no rounding can hide in duration_ms.
TEST_F(ImportTest, TenSecondsAt44100GiveExactlyTenThousandMilliseconds) {
  write_text(src("ten.wav"), encode_wav({1, 44100, 16, WavSampleFormat::Int}, std::vector<std::int16_t>(441000, 5)));
  // import_audio is the command path. The empty fourth argument is the busy check, which the
  // refusal test fills with a callable returning true.
  ImportResult r = import_audio(state_.session, state_.recorder, src("ten.wav").string(), {});
  EXPECT_EQ(r.to_json().dump(), R"({"duration_ms":10000,"sample_rate":44100,"archived_previous":null})");
  // The event records only the source's file name, not its folder.
  EXPECT_EQ(
      event_lines(session_),
      (std::vector<std::string>{
          R"({"archived_previous":null,"duration_ms":10000,"source":"ten.wav","t":"audio_import","timestamp_ms":0})"}));
  // After the import the recorder reports the imported length as elapsed time and is not
  // recording.
  EXPECT_EQ(
      recording_state(state_.recorder).to_json().dump(),
      R"({"is_recording":false,"is_paused":false,"elapsed_ms":10000,"sample_rate":44100,"channels":1,"stopped_saving":null})");
}

TEST_F(ImportTest, APreviousAudioWavIsArchivedOnlyWhenItHoldsMoreThanAHeader) {
  write_text(src("a.wav"), encode_wav({1, 8000, 16, WavSampleFormat::Int}, std::vector<std::int16_t>(8000, 1)));
  // 44 bytes is the size of a canonical PCM WAV header with no samples, so this file should be
  // replaced, not archived.
  write_text(wav(), std::string(44, 'h'));
  ImportResult r1 = import_audio(state_.session, state_.recorder, src("a.wav").string(), {});
  EXPECT_FALSE(r1.archived_previous);
  // Two entries mean the header-only file was overwritten, with no archive next to it.
  EXPECT_EQ(snapshot(session_).size(), 2u);  // audio.wav and events.jsonl

  const std::string first = read_text(wav());
  ImportResult r2 = import_audio(state_.session, state_.recorder, src("a.wav").string(), {});
  ASSERT_TRUE(r2.archived_previous);
  // Only the length is compared against a sample name, so the check does not depend on when the
  // test runs.
  EXPECT_EQ(r2.archived_previous->size(), std::string("audio_20250114_093012.wav").size());
  EXPECT_EQ(read_text(session_ / *r2.archived_previous), first);
  EXPECT_EQ(
      event_lines(session_)[1],
      fmt::format(
          R"({{"archived_previous":"{}","duration_ms":1000,"source":"a.wav","t":"audio_import","timestamp_ms":0}})",
          *r2.archived_previous));
  // A third import within the same second keeps both earlier files.
  ImportResult r3 = import_audio(state_.session, state_.recorder, src("a.wav").string(), {});
  ASSERT_TRUE(r3.archived_previous);
  // Two archives made within one second still get distinct names, so r3 does not overwrite r2's
  // file.
  EXPECT_NE(*r3.archived_previous, *r2.archived_previous);
  EXPECT_TRUE(std::filesystem::exists(session_ / *r2.archived_previous));
}

TEST_F(ImportTest, TheFirstAudioStreamIsTakenNotTheFirstStream) {
  auto file = src("video-first.mp4");
  // Input 0 supplies the video stream, mapped first, and input 1 the audio. The import must skip
  // stream 0 to find audio.
  ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1", "-f", "lavfi", "-i",
                      "sine=frequency=440:sample_rate=44100:duration=1", "-map", "0:v", "-map", "1:a", "-c:v", "mpeg4",
                      "-c:a", "aac", file.string()}));
  ImportResult o = import_audio_file(file, session_);
  EXPECT_EQ(o.sample_rate, 44100u);
  EXPECT_NEAR(zero_crossing_hz(wav_samples(wav()), 44100), 440.0, 2.0);
}

TEST_F(ImportTest, ARateChangeInsideTheFileIsResampledToTheFirstRate) {
  // Two ADTS streams back to back: the second half runs at half the rate.
  auto a = make("a.aac", {"-c:a", "aac"}, 44100, 1.0);
  auto b = make("b.aac", {"-c:a", "aac"}, 22050, 1.0);
  write_text(src("both.aac"), read_text(a) + read_text(b));
  ImportResult o = import_audio_file(src("both.aac"), session_);
  EXPECT_EQ(o.sample_rate, 44100u);
  // The margin is twice the 60 ms allowed for a single raw ADTS file.
  EXPECT_NEAR(static_cast<double>(o.duration_ms), 2000.0, 120.0);
  auto s = wav_samples(wav());
  // Starting at 60% skips the seam near the middle, so only the second stream is measured. Read
  // unresampled at 44100 Hz, that stream's 440 Hz tone would count as about 880 Hz.
  std::vector<std::int32_t> second(s.begin() + static_cast<long>(s.size() * 6 / 10), s.end());
  EXPECT_NEAR(zero_crossing_hz(second, 44100), 440.0, 3.0);
}

TEST_F(ImportTest, ATruncatedFileImportsWhatCameBeforeTheCut) {
  for (const char* name : {"cut.flac", "cut.mp3"}) {
    SCOPED_TRACE(name);
    // Four seconds, using the default codec for each extension.
    auto file = make(name, {}, 44100, 4.0);
    std::string bytes = read_text(file);
    write_text(file, bytes.substr(0, bytes.size() / 2 + 7));
    ImportResult o = import_audio_file(file, session_);
    // Keeping half the bytes holds roughly 2000 ms. The window leaves room for uneven compression
    // and a partial frame at the cut.
    EXPECT_GT(o.duration_ms, 1500u);
    EXPECT_LT(o.duration_ms, 2600u);
  }
}

// Broken, hostile and non-audio sources: the whole error chain, and the session folder exactly
// as it was.
TEST_F(ImportTest, BadSourcesFailWithTheirTextAndChangeNothing) {
  // An existing audio.wav and event log give the snapshot something that a wrong archive,
  // overwrite or appended event would visibly change.
  write_text(wav(), encode_wav({1, 8000, 16, WavSampleFormat::Int}, std::vector<std::int16_t>(800, 3)));
  write_text(session_ / "events.jsonl", "{\"t\":\"marker\",\"timestamp_ms\":1}\n");
  auto real = make("real.wav", {"-c:a", "pcm_s16le"});
  write_text(src("empty.mp3"), "");
  write_text(src("text.mp3"), "this is not audio at all, just some words in a file\n");
  write_text(src("hls.mp3"),
             fmt::format("#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\nfile://{}\n#EXT-X-ENDLIST\n", real.string()));
  write_text(src("concat.mp3"), fmt::format("ffconcat version 1.0\nfile '{}'\n", real.string()));
  ASSERT_EQ(::mkfifo(src("pipe.mp3").c_str(), 0600), 0);
  std::filesystem::create_directory(src("folder.mp3"));
  ASSERT_TRUE(ffmpeg(
      {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1", "-c:v", "mpeg4", src("video.mp4").string()}));
  {
    std::string whole = read_text(make("head.wav", {"-c:a", "pcm_s16le"}));
    write_text(src("cut-after-header.wav"), whole.substr(0, 80));
  }
  // A valid WAV with zero samples fails with the same text as a header with nothing decodable
  // after it.
  write_text(src("silent.wav"), encode_wav({1, 8000, 16, WavSampleFormat::Int}, {}));

  struct Case {
    std::string file;
    std::string text;  // whole chain; a trailing '*' matches any rest
  };
  std::vector<Case> cases = {
      {"missing.mp3", "file not found: " + src("missing.mp3").string()},
      {"empty.mp3", "unsupported or unreadable audio file (*"},
      {"text.mp3", "unsupported or unreadable audio file (*"},
      {"hls.mp3", "unsupported or unreadable audio file (*"},
      {"concat.mp3", "unsupported or unreadable audio file (*"},
      {"pipe.mp3", "opening " + src("pipe.mp3").string() + ": not a regular file"},
      {"folder.mp3", "opening " + src("folder.mp3").string() + ": not a regular file"},
      {"video.mp4", "the file has no audio track"},
      {"cut-after-header.wav", "no audio could be decoded from the file"},
      {"silent.wav", "no audio could be decoded from the file"},
  };
  // Taken once, before any case runs. Each later comparison therefore also catches leftovers from
  // earlier failed cases.
  const auto before = snapshot(session_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::string got = chain_of([&] { import_audio(state_.session, state_.recorder, src(c.file).string(), {}); });
    // With a trailing '*', only the text before the star is compared. The decoder's own detail
    // inside the parentheses may vary.
    if (!c.text.empty() && c.text.back() == '*') {
      EXPECT_EQ(got.substr(0, c.text.size() - 1), c.text.substr(0, c.text.size() - 1)) << got;
    } else {
      EXPECT_EQ(got, c.text);
    }
    EXPECT_EQ(snapshot(session_), before);
    // A failed import must not change the recorder's elapsed time either.
    EXPECT_EQ(recording_state(state_.recorder).elapsed_ms, 0u);
  }
}

TEST_F(ImportTest, TheCommandRefusesWhileSomethingElseUsesTheAudio) {
  write_text(src("a.wav"), encode_wav({1, 8000, 16, WavSampleFormat::Int}, std::vector<std::int16_t>(800, 3)));
  // A default SessionAndRecorder, used to hit the "no active session" refusal.
  tessaverdin::testing::SessionAndRecorder none;
  EXPECT_EQ(chain_of([&] { import_audio(none.session, none.recorder, src("a.wav").string(), {}); }),
            "no active session");
  EXPECT_EQ(
      chain_of([&] { import_audio(state_.session, state_.recorder, src("a.wav").string(), [] { return true; }); }),
      "A transcription is reading this session's audio — cancel it or let it finish first.");
  {
    // Holding an ImportSlot occupies the import slot, so a second import is refused. The slot is
    // released when other goes out of scope, as the checks that follow show.
    ImportSlot other;
    EXPECT_EQ(chain_of([&] { import_audio(state_.session, state_.recorder, src("a.wav").string(), {}); }),
              "Another audio import is running — wait for it to finish first.");
    EXPECT_TRUE(import_in_progress());
  }
  EXPECT_FALSE(import_in_progress());
  start_recording(state_.session, state_.recorder, false);
  EXPECT_EQ(chain_of([&] { import_audio(state_.session, state_.recorder, src("a.wav").string(), {}); }),
            "Stop recording before uploading audio.");
  stop_recording(state_.session, state_.recorder);
  // "(no error)" is what chain_of returns when nothing throws, so once recording stops the same
  // import succeeds.
  EXPECT_EQ(chain_of([&] { import_audio(state_.session, state_.recorder, src("a.wav").string(), {}); }), "(no error)");
}

// A full disk or a file-size limit refuses the import at any point of writing the new file: the
// session keeps its audio.wav and no temporary file is left behind.
TEST_F(ImportTest, ARefusedImportLeavesNoTemporaryFile) {
  write_text(src("a.wav"), encode_wav({1, 8000, 16, WavSampleFormat::Int}, std::vector<std::int16_t>(8000, 3)));
  // An old audio.wav that the refused import must leave untouched.
  write_text(wav(), encode_wav({2, 48000, 16, WavSampleFormat::Int}, std::vector<std::int16_t>(96, 9)));
  struct Case {
    rlim_t limit;
    const char* text;
  };
  // Errno 27 is EFBIG. A limit of 0 or 20 bytes fails while the header is still being created.
  // 5000 bytes gets past the header but cuts off the 16000 data bytes of 8000 16-bit samples.
  const Case cases[] = {
      {0, "creating the imported WAV: File too large (os error 27)"},
      {20, "creating the imported WAV: File too large (os error 27)"},  // a part of the header
      {5000, "writing the imported WAV: File too large (os error 27)"},
  };
  const auto before = snapshot(session_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    // Forked: the limit and the ignored signal are the child's alone.
    std::string got = in_forked_child([&] {
      ScopedFileSizeLimit limit(c.limit);
      return chain_of([&] { import_audio(state_.session, state_.recorder, src("a.wav").string(), {}); });
    });
    EXPECT_EQ(got, c.text);
    // No temporary file, no archive and no event may remain after the refusal.
    EXPECT_EQ(snapshot(session_), before);
  }
}

TEST_F(ImportTest, AFailedFinalRenamePutsTheArchivedAudioBack) {
  write_text(src("a.wav"), encode_wav({1, 8000, 16, WavSampleFormat::Int}, std::vector<std::int16_t>(800, 3)));
  const std::string old = encode_wav({2, 48000, 16, WavSampleFormat::Int}, std::vector<std::int16_t>(96, 9));
  write_text(wav(), old);
  ImportFiles failing;
  // The hook makes only the last step fail, after the old audio.wav would already have been
  // archived.
  failing.final_rename = [](const std::filesystem::path&, const std::filesystem::path&) { return EIO; };
  std::string got =
      chain_of([&] { import_audio(state_.session, state_.recorder, src("a.wav").string(), {}, failing); });
  EXPECT_EQ(got, "moving the new audio into audio.wav: Input/output error (os error 5)");
  // The old bytes are back under the original name.
  EXPECT_EQ(read_text(wav()), old);
  for (const auto& e : std::filesystem::directory_iterator(session_)) {
    // rfind(prefix, 0) tests for a prefix. No audio_* archive may remain, which shows the old file
    // was moved back rather than copied.
    EXPECT_EQ(e.path().filename().string().rfind("audio_", 0), std::string::npos) << e.path();
  }
  // No events.jsonl existed before, and a failed import must not create one.
  EXPECT_FALSE(std::filesystem::exists(session_ / "events.jsonl"));
}

}  // namespace
}  // namespace tessaverdin::audio::testing
