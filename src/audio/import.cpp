// The import command and its body: the decoded mono stream resampled where the rate changes,
// the 16-bit temporary file, the archive and the final rename. Decoding is decoder.cpp's.
#include "audio/import.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <fmt/format.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include "audio/archive.hpp"
#include "audio/decoder.hpp"
#include "audio/sample_convert.hpp"
#include "audio/wav.hpp"
#include "common/text.hpp"
#include "platform/file.hpp"
#include "store/events.hpp"
#include "store/session_layout.hpp"

namespace tessaverdin::audio {

namespace {

// The process's one import slot: set by ImportSlot's constructor, cleared by its destructor, and
// read by import_in_progress().
std::atomic<bool> g_import_running{false};
constexpr std::string_view kTempName = store::kAudioImportTempName;

// swr_free takes the pointer's address, so the deleter passes its own copy.
struct SwrDeleter {
  void operator()(SwrContext* s) const { swr_free(&s); }
};

// Collects mono floats and writes them as 16-bit samples, resampling to the first rate when a
// later part of the file runs at another one, and stopping at the declared length if there is one.
class MonoSink {
 public:
  // `created` is the caller's flag. It is set once the temporary WAV exists, so a failure later in
  // decode_to knows to remove it.
  MonoSink(const std::filesystem::path& tmp, bool& created, const AudioDecoder& decoder)
      : tmp_(tmp), created_(created), decoder_(decoder) {}

  std::uint32_t rate() const { return rate_; }
  std::uint64_t frames() const { return frames_; }
  bool started() const { return writer_ != nullptr; }

  void add(const float* mono, std::size_t n, std::uint32_t rate) {
    if (!writer_) {
      try {
        // The output shape is fixed by the first block: one channel at that block's rate, 16-bit
        // integer.
        writer_ = std::make_unique<WavWriter>(WavWriter::create(tmp_, {1, rate, 16, WavSampleFormat::Int}));
      } catch (const Error& e) {
        throw Error("creating the imported WAV", e);
      }
      created_ = true;
      rate_ = rate;
      // The declared length is asked for at the output rate. It caps every later write, including
      // resampled ones.
      limit_ = decoder_.declared_frames(rate_);
    }
    // A block at the output rate goes straight to the file. Any resampler left from another rate
    // is drained first so its samples come out in order.
    if (rate == rate_) {
      flush_resampler();
      write(mono, n);
      return;
    }
    // A block at a new foreign rate replaces the resampler. Every context converts that rate to
    // the first rate, mono float to mono float.
    if (!swr_ || swr_rate_ != rate) {
      flush_resampler();
      SwrContext* s = nullptr;
      AVChannelLayout mono_layout = AV_CHANNEL_LAYOUT_MONO;
      if (swr_alloc_set_opts2(&s, &mono_layout, AV_SAMPLE_FMT_FLT, static_cast<int>(rate_), &mono_layout,
                              AV_SAMPLE_FMT_FLT, static_cast<int>(rate), 0, nullptr) < 0 ||
          swr_init(s) < 0) {
        swr_free(&s);
        throw Error(fmt::format("decoding audio: cannot resample {} Hz to {} Hz", rate, rate_));
      }
      swr_.reset(s);
      swr_rate_ = rate;
    }
    resample(mono, n);
  }

  // Only valid once add has created the writer; decode_to checks started() before calling it.
  void finish() {
    flush_resampler();
    try {
      writer_->finalize();
    } catch (const Error& e) {
      throw Error("finalizing the imported WAV", e);
    }
  }

 private:
  void resample(const float* in, std::size_t n) {
    // The bound covers this input plus whatever the context still buffers. With n = 0 it sizes the
    // final drain.
    const int cap = swr_get_out_samples(swr_.get(), static_cast<int>(n));
    if (cap < 0) throw Error("decoding audio: resampling failed");
    if (resampled_.size() < static_cast<std::size_t>(cap)) resampled_.resize(static_cast<std::size_t>(cap));
    std::uint8_t* out[1] = {reinterpret_cast<std::uint8_t*>(resampled_.data())};
    const std::uint8_t* inp[1] = {reinterpret_cast<const std::uint8_t*>(in)};
    // A null input tells swresample to flush its buffered samples.
    int got = swr_convert(swr_.get(), out, cap, in ? inp : nullptr, static_cast<int>(n));
    if (got < 0) throw Error(fmt::format("decoding audio: {}", ffmpeg_error_text(got)));
    write(resampled_.data(), static_cast<std::size_t>(got));
  }

  void flush_resampler() {
    if (!swr_) return;
    resample(nullptr, 0);
    swr_.reset();
    swr_rate_ = 0;
  }

  void write(const float* mono, std::size_t n) {
    // Clamps to what the declared length still allows. Because frames_ never passes *limit_, the
    // subtraction cannot wrap. With a limit of 1000 and 990 written, a block of 64 writes 10, and
    // later blocks write nothing.
    if (limit_) n = static_cast<std::size_t>(std::min<std::uint64_t>(n, *limit_ - frames_));
    if (n == 0) return;
    if (pcm_.size() < n) pcm_.resize(n);
    for (std::size_t i = 0; i < n; ++i) pcm_[i] = sample_from_f32(mono[i]);
    try {
      writer_->write_samples(std::span<const std::int16_t>(pcm_.data(), n));
    } catch (const Error& e) {
      throw Error("writing the imported WAV", e);
    }
    frames_ += n;
  }

  std::filesystem::path tmp_;
  bool& created_;
  std::unique_ptr<WavWriter> writer_;
  std::uint32_t rate_ = 0;
  std::uint64_t frames_ = 0;
  const AudioDecoder& decoder_;
  std::optional<std::uint64_t> limit_;
  std::unique_ptr<SwrContext, SwrDeleter> swr_;
  std::uint32_t swr_rate_ = 0;
  std::vector<float> resampled_;
  std::vector<std::int16_t> pcm_;
};

struct Decoded {
  std::uint32_t rate = 0;
  std::uint64_t frames = 0;
};

// Decodes `source` into the temporary file and finalises it; `created` says whether the file exists.
Decoded decode_to(const std::filesystem::path& source, const std::filesystem::path& tmp, bool& created) {
  AudioDecoder decoder(source);
  MonoSink sink(tmp, created, decoder);
  decoder.decode([&](const float* mono, std::size_t n, std::uint32_t rate) { sink.add(mono, n, rate); });
  // Nothing decoded means no file was created, so there is nothing to finalise.
  if (!sink.started()) throw Error("no audio could be decoded from the file");
  sink.finish();
  // The file may exist yet hold no samples, for example when the declared length is 0.
  if (sink.frames() == 0) throw Error("no audio could be decoded from the file");
  return {sink.rate(), sink.frames()};
}

}  // namespace

bool import_in_progress() noexcept { return g_import_running.load(); }

ImportSlot::ImportSlot() {
  bool expected = false;
  // Only one caller can move the flag from false to true; any other caller sees true and is
  // refused.
  if (!g_import_running.compare_exchange_strong(expected, true)) {
    throw Error("Another audio import is running — wait for it to finish first.");
  }
}

// Releasing the slot on destruction frees it on every exit from import_audio, thrown or returned.
ImportSlot::~ImportSlot() { g_import_running.store(false); }

OrderedJson ImportResult::to_json() const {
  OrderedJson j = OrderedJson::object();
  j["duration_ms"] = duration_ms;
  j["sample_rate"] = sample_rate;
  j["archived_previous"] = archived_previous ? OrderedJson(*archived_previous) : OrderedJson(nullptr);
  return j;
}

ImportResult import_audio_file(const std::filesystem::path& source, const std::filesystem::path& session_dir,
                               const ImportFiles& files) {
  // Only a missing file or path gets this message; other status errors are left for the decoder's
  // own opening error.
  if (int e = platform::status(source).error; e == ENOENT || e == ENOTDIR) {
    throw Error(fmt::format("file not found: {}", path_to_text(source)));
  }
  const auto tmp = session_dir / kTempName;
  const auto target = session_dir / kAudioFileName;
  bool created = false;
  Decoded d;
  try {
    d = decode_to(source, tmp, created);
  } catch (...) {
    // Only a file this import created is removed, and the original exception is rethrown.
    if (created) (void)platform::remove_file(tmp);
    throw;
  }

  ImportResult out;
  // A target holding no more than a WAV header has no audio worth keeping, so it is simply
  // replaced.
  if (platform::FileStatus cur = platform::status(target); cur.exists() && cur.size > kWavHeaderSize) {
    try {
      out.archived_previous = archive_audio(session_dir, std::chrono::system_clock::now());
    } catch (const Error& e) {
      throw Error(fmt::format("archiving the current {}", kAudioFileName), e);
    }
  }
  // An injected rename returns 0 or an errno, like the platform one. On failure the archived audio
  // is moved back without replacing anything now at the target.
  if (int e = files.final_rename ? files.final_rename(tmp, target) : platform::rename_replace(tmp, target)) {
    Error cause = os_error(e);
    if (out.archived_previous) (void)platform::rename_no_replace(session_dir / *out.archived_previous, target);
    throw Error(fmt::format("moving the new audio into {}", kAudioFileName), cause);
  }
  platform::sync_dir(session_dir);
  out.sample_rate = d.rate;
  // Whole milliseconds, rounded down: 132300 frames at 44100 Hz give 3000. The max keeps a zero
  // rate from dividing by zero.
  out.duration_ms = d.frames * 1000 / std::max<std::uint64_t>(d.rate, 1);
  return out;
}

Json audio_import_line(const std::string& source_path, const ImportResult& result) {
  Json line = Json::object();
  line["t"] = "audio_import";
  line["timestamp_ms"] = 0;
  line["source"] = path_to_text(std::filesystem::path(source_path).filename());
  line["duration_ms"] = result.duration_ms;
  line["archived_previous"] = result.archived_previous ? Json(*result.archived_previous) : Json(nullptr);
  return line;
}

ImportResult import_audio(const store::CurrentSession& session, RecorderState& rec, const std::string& source_path,
                          const std::function<bool()>& transcription_busy, const ImportFiles& files) {
  const std::filesystem::path dir = store::require_current_session(session);
  // The slot is taken before the recorder is checked, while start_recording checks
  // import_in_progress under the same lock. Either the recording sees the import or the import
  // sees the recording.
  ImportSlot slot;
  {
    std::lock_guard<std::mutex> g(rec.lock);
    if (rec.active) throw Error("Stop recording before uploading audio.");
  }
  if (transcription_busy && transcription_busy()) {
    throw Error("A transcription is reading this session's audio — cancel it or let it finish first.");
  }

  ImportResult o;
  try {
    o = import_audio_file(source_path, dir, files);
  } catch (const Error&) {
    throw;
  } catch (...) {
    // Anything that is not an Error is turned into one, so the caller always gets an Error chain.
    throw Error(fmt::format("import task failed: {}", describe_exception(std::current_exception())));
  }

  // When no take is active, recording_state reports these values, so it now describes the imported
  // audio, always mono.
  rec.last_elapsed_ms.store(o.duration_ms, std::memory_order_relaxed);
  rec.last_sample_rate.store(o.sample_rate, std::memory_order_relaxed);
  rec.last_channels.store(1, std::memory_order_relaxed);

  // A failed event line is dropped; the installed audio and the result stand.
  try {
    store::append_event_line(dir, audio_import_line(source_path, o));
  } catch (const Error&) {
  }
  return o;
}

}  // namespace tessaverdin::audio
