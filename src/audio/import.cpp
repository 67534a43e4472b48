// The import command and its body: FFmpeg behind our own AVIO on a file we opened, the mono
// mix-down to 16-bit, the temporary file, the archive and the final rename.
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
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "audio/archive.hpp"
#include "audio/sample_convert.hpp"
#include "audio/wav.hpp"
#include "common/text.hpp"
#include "platform/file.hpp"
#include "store/events.hpp"

namespace tessaverdin::audio {

namespace {

std::atomic<bool> g_import_running{false};
constexpr std::string_view kTempName = store::kAudioImportTempName;
constexpr int kReadAhead = 65536;
// Demuxers we let FFmpeg pick (av_match_list also matches "matroska,webm" and "mov,mp4,...").
constexpr const char* kFormatWhitelist = "wav,w64,aiff,caf,ogg,matroska,mov,mp3,aac,flac";
// No protocol at all: with our own AVIO nothing needs one, and nested opens (playlists, concat
// scripts, external references) must fail.
constexpr const char* kProtocolWhitelist = "none";

std::string av_error_text(int err) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(err, buf, sizeof buf);
  return buf;
}

bool codec_accepted(AVCodecID id) {
  const int v = static_cast<int>(id);
  if (v >= 0x10000 && v < 0x12000) return true;  // PCM and ADPCM families
  switch (id) {
    case AV_CODEC_ID_MP1:
    case AV_CODEC_ID_MP2:
    case AV_CODEC_ID_MP3:
    case AV_CODEC_ID_AAC:
    case AV_CODEC_ID_FLAC:
    case AV_CODEC_ID_ALAC:
    case AV_CODEC_ID_VORBIS:
    case AV_CODEC_ID_OPUS:
      return true;
    default:
      return false;
  }
}

// Names of every decoder of an accepted codec, for FFmpeg's own codec whitelist.
const std::string& codec_whitelist() {
  static const std::string list = [] {
    std::string out;
    void* it = nullptr;
    while (const AVCodec* c = av_codec_iterate(&it)) {
      if (!av_codec_is_decoder(c) || c->type != AVMEDIA_TYPE_AUDIO || !codec_accepted(c->id)) continue;
      if (!out.empty()) out.push_back(',');
      out += c->name;
    }
    return out;
  }();
  return list;
}

void quiet_ffmpeg() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

struct FileIo {
  platform::File file;
  std::int64_t size = 0;
};

int read_cb(void* opaque, std::uint8_t* buf, int n) {
  auto* io = static_cast<FileIo*>(opaque);
  platform::IoResult r = io->file.read_some(buf, static_cast<std::size_t>(n));
  if (r.error != 0) return AVERROR(r.error);
  if (r.bytes == 0) return AVERROR_EOF;
  return static_cast<int>(r.bytes);
}

std::int64_t seek_cb(void* opaque, std::int64_t offset, int whence) {
  auto* io = static_cast<FileIo*>(opaque);
  if (whence & AVSEEK_SIZE) return io->size;
  whence &= ~AVSEEK_FORCE;
  std::int64_t r = io->file.seek(offset, whence);
  return r < 0 ? AVERROR(static_cast<int>(-r)) : r;
}

struct AvioDeleter {
  void operator()(AVIOContext* c) const {
    if (c) av_freep(&c->buffer);
    avio_context_free(&c);
  }
};
struct FormatDeleter {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecDeleter {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketDeleter {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct SwrDeleter {
  void operator()(SwrContext* s) const { swr_free(&s); }
};

// One decoded frame as interleaved floats in [-1, 1] (FFmpeg's own scaling of each format).
template <class T, class Conv>
void copy_frame(const AVFrame* f, int channels, bool planar, float* out, Conv conv) {
  const std::size_t frames = static_cast<std::size_t>(f->nb_samples);
  const std::size_t ch = static_cast<std::size_t>(channels);
  if (!planar) {
    const T* in = reinterpret_cast<const T*>(f->extended_data[0]);
    for (std::size_t i = 0; i < frames * ch; ++i) out[i] = conv(in[i]);
    return;
  }
  for (std::size_t c = 0; c < ch; ++c) {
    const T* in = reinterpret_cast<const T*>(f->extended_data[c]);
    for (std::size_t i = 0; i < frames; ++i) out[i * ch + c] = conv(in[i]);
  }
}

void frame_to_float(const AVFrame* f, int channels, std::vector<float>& out) {
  const std::size_t n = static_cast<std::size_t>(f->nb_samples) * static_cast<std::size_t>(std::max(channels, 0));
  if (out.size() < n) out.resize(n);  // reused; grows only when too small
  if (n == 0) return;
  const auto fmt = static_cast<AVSampleFormat>(f->format);
  const bool planar = av_sample_fmt_is_planar(fmt) != 0;
  float* o = out.data();
  switch (av_get_packed_sample_fmt(fmt)) {
    case AV_SAMPLE_FMT_U8:
      copy_frame<std::uint8_t>(f, channels, planar, o, [](std::uint8_t v) { return (static_cast<float>(v) - 128.0f) * (1.0f / 128.0f); });
      break;
    case AV_SAMPLE_FMT_S16:
      copy_frame<std::int16_t>(f, channels, planar, o, [](std::int16_t v) { return static_cast<float>(v) * (1.0f / 32768.0f); });
      break;
    case AV_SAMPLE_FMT_S32:
      copy_frame<std::int32_t>(f, channels, planar, o, [](std::int32_t v) { return static_cast<float>(v) * (1.0f / 2147483648.0f); });
      break;
    case AV_SAMPLE_FMT_S64:
      copy_frame<std::int64_t>(f, channels, planar, o,
                               [](std::int64_t v) { return static_cast<float>(v) * (1.0f / 9223372036854775808.0f); });
      break;
    case AV_SAMPLE_FMT_FLT:
      copy_frame<float>(f, channels, planar, o, [](float v) { return v; });
      break;
    case AV_SAMPLE_FMT_DBL:
      copy_frame<double>(f, channels, planar, o, [](double v) { return static_cast<float>(v); });
      break;
    default:
      std::fill_n(o, n, 0.0f);
      break;
  }
}

// A length the container states exactly, in its stream's time base.
struct DeclaredLength {
  std::int64_t duration = 0;
  AVRational time_base{0, 1};
};

// MP4 states the presented length of a track exactly (its edit list, else the track duration),
// while an AAC encoder pads its last frame: without the cut the padding is kept as sound. Other
// containers either trim for us (MP3's gapless header, Ogg granules, Matroska's discard padding)
// or only estimate a length, and an estimate must never cut real audio.
std::optional<DeclaredLength> declared_length(const AVFormatContext* fmtc, const AVStream* stream) {
  if (av_match_list(fmtc->iformat->name, "mov", ',') <= 0) return std::nullopt;
  if (fmtc->duration_estimation_method != AVFMT_DURATION_FROM_STREAM) return std::nullopt;
  if (stream->duration == AV_NOPTS_VALUE || stream->duration <= 0) return std::nullopt;
  if (stream->time_base.num <= 0 || stream->time_base.den <= 0) return std::nullopt;
  return DeclaredLength{stream->duration, stream->time_base};
}

// Collects mono floats and writes them as 16-bit samples, resampling to the first rate when a
// later part of the file runs at another one, and stopping at the declared length if there is one.
class MonoSink {
 public:
  MonoSink(const std::filesystem::path& tmp, bool& created, std::optional<DeclaredLength> declared)
      : tmp_(tmp), created_(created), declared_(declared) {}

  std::uint32_t rate() const { return rate_; }
  std::uint64_t frames() const { return frames_; }
  bool started() const { return writer_ != nullptr; }

  void add(const float* mono, std::size_t n, std::uint32_t rate) {
    if (!writer_) {
      try {
        writer_ = std::make_unique<WavWriter>(WavWriter::create(tmp_, {1, rate, 16, WavSampleFormat::Int}));
      } catch (const Error& e) {
        throw Error("creating the imported WAV", e);
      }
      created_ = true;
      rate_ = rate;
      if (declared_ && rate_ > 0) {
        // Rounded up: a part of a frame still counts as a frame of sound.
        limit_ = static_cast<std::uint64_t>(av_rescale_q_rnd(declared_->duration, declared_->time_base,
                                                             AVRational{1, static_cast<int>(rate_)}, AV_ROUND_UP));
      }
    }
    if (rate == rate_) {
      flush_resampler();
      write(mono, n);
      return;
    }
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
    const int cap = swr_get_out_samples(swr_.get(), static_cast<int>(n));
    if (cap < 0) throw Error("decoding audio: resampling failed");
    if (resampled_.size() < static_cast<std::size_t>(cap)) resampled_.resize(static_cast<std::size_t>(cap));
    std::uint8_t* out[1] = {reinterpret_cast<std::uint8_t*>(resampled_.data())};
    const std::uint8_t* inp[1] = {reinterpret_cast<const std::uint8_t*>(in)};
    int got = swr_convert(swr_.get(), out, cap, in ? inp : nullptr, static_cast<int>(n));
    if (got < 0) throw Error(fmt::format("decoding audio: {}", av_error_text(got)));
    write(resampled_.data(), static_cast<std::size_t>(got));
  }

  void flush_resampler() {
    if (!swr_) return;
    resample(nullptr, 0);
    swr_.reset();
    swr_rate_ = 0;
  }

  void write(const float* mono, std::size_t n) {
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
  std::optional<DeclaredLength> declared_;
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

// Steps from opening the source to the finalised temporary file.
Decoded decode_to(const std::filesystem::path& source, const std::filesystem::path& tmp, bool& created) {
  const std::string source_text = path_to_text(source);
  FileIo io;
  try {
    io.file = platform::open_regular(source, platform::OpenMode::read);
    io.size = static_cast<std::int64_t>(io.file.size());
  } catch (const Error& e) {
    throw Error("opening " + source_text, e);
  }

  quiet_ffmpeg();
  auto* buf = static_cast<unsigned char*>(av_malloc(kReadAhead));
  if (!buf) throw std::bad_alloc();
  std::unique_ptr<AVIOContext, AvioDeleter> avio(avio_alloc_context(buf, kReadAhead, 0, &io, read_cb, nullptr, seek_cb));
  if (!avio) {
    av_free(buf);
    throw std::bad_alloc();
  }

  // The hint: the extension, when it is text.
  std::string hint;
  const std::string ext = source.extension().string();
  if (!ext.empty() && is_valid_utf8(ext)) hint = "source" + ext;

  const AVInputFormat* ifmt = nullptr;
  int r = av_probe_input_buffer2(avio.get(), &ifmt, hint.c_str(), nullptr, 0, 0);
  if (r < 0) throw Error(fmt::format("unsupported or unreadable audio file ({})", av_error_text(r)));
  if (av_match_list(ifmt->name, kFormatWhitelist, ',') <= 0) {
    throw Error(fmt::format("unsupported or unreadable audio file (the {} format is not accepted)", ifmt->name));
  }

  AVFormatContext* raw = avformat_alloc_context();
  if (!raw) throw std::bad_alloc();
  raw->pb = avio.get();
  raw->flags |= AVFMT_FLAG_CUSTOM_IO;
  AVDictionary* opts = nullptr;
  av_dict_set(&opts, "format_whitelist", kFormatWhitelist, 0);
  av_dict_set(&opts, "protocol_whitelist", kProtocolWhitelist, 0);
  av_dict_set(&opts, "codec_whitelist", codec_whitelist().c_str(), 0);
  r = avformat_open_input(&raw, hint.c_str(), ifmt, &opts);
  av_dict_free(&opts);
  if (r < 0) throw Error(fmt::format("unsupported or unreadable audio file ({})", av_error_text(r)));
  std::unique_ptr<AVFormatContext, FormatDeleter> fmtc(raw);
  r = avformat_find_stream_info(fmtc.get(), nullptr);
  if (r < 0) throw Error(fmt::format("unsupported or unreadable audio file ({})", av_error_text(r)));

  int index = -1;
  for (unsigned i = 0; i < fmtc->nb_streams; ++i) {
    const AVCodecParameters* p = fmtc->streams[i]->codecpar;
    if (index < 0 && p->codec_type == AVMEDIA_TYPE_AUDIO && p->codec_id != AV_CODEC_ID_NONE) {
      index = static_cast<int>(i);
    } else {
      fmtc->streams[i]->discard = AVDISCARD_ALL;
    }
  }
  if (index < 0) throw Error("the file has no audio track");
  AVStream* stream = fmtc->streams[index];
  const AVCodecID id = stream->codecpar->codec_id;
  if (!codec_accepted(id)) {
    throw Error(fmt::format("unsupported audio codec ({} is not an accepted codec)", avcodec_get_name(id)));
  }
  const AVCodec* dec = avcodec_find_decoder(id);
  if (!dec) throw Error(fmt::format("unsupported audio codec (no decoder for {})", avcodec_get_name(id)));
  std::unique_ptr<AVCodecContext, CodecDeleter> ctx(avcodec_alloc_context3(dec));
  if (!ctx) throw std::bad_alloc();
  r = avcodec_parameters_to_context(ctx.get(), stream->codecpar);
  if (r < 0) throw Error(fmt::format("unsupported audio codec ({})", av_error_text(r)));
  ctx->pkt_timebase = stream->time_base;
  AVDictionary* copts = nullptr;
  av_dict_set(&copts, "codec_whitelist", codec_whitelist().c_str(), 0);
  r = avcodec_open2(ctx.get(), dec, &copts);
  av_dict_free(&copts);
  if (r < 0) throw Error(fmt::format("unsupported audio codec ({})", av_error_text(r)));

  std::unique_ptr<AVPacket, PacketDeleter> pkt(av_packet_alloc());
  std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
  if (!pkt || !frame) throw std::bad_alloc();
  MonoSink sink(tmp, created, declared_length(fmtc.get(), stream));
  std::vector<float> interleaved;
  std::vector<float> mono;

  auto take_frame = [&](const AVFrame* f) {
    const int c = f->ch_layout.nb_channels;
    const int d = std::max(c, 1);
    frame_to_float(f, c, interleaved);
    const std::size_t samples = static_cast<std::size_t>(f->nb_samples) * static_cast<std::size_t>(std::max(c, 0));
    const std::size_t groups = (samples + static_cast<std::size_t>(d) - 1) / static_cast<std::size_t>(d);
    if (mono.size() < groups) mono.resize(groups);
    for (std::size_t g = 0; g < groups; ++g) {
      float sum = -0.0f;
      const std::size_t from = g * static_cast<std::size_t>(d);
      const std::size_t to = std::min(samples, from + static_cast<std::size_t>(d));
      for (std::size_t k = from; k < to; ++k) sum += interleaved[k];
      mono[g] = sum / static_cast<float>(d);
    }
    sink.add(mono.data(), samples / static_cast<std::size_t>(d), static_cast<std::uint32_t>(std::max(f->sample_rate, 0)));
  };

  // Returns false when the decoder has reached its end.
  auto receive_all = [&]() -> bool {
    for (;;) {
      int rr = avcodec_receive_frame(ctx.get(), frame.get());
      if (rr == AVERROR(EAGAIN)) return true;
      if (rr == AVERROR_EOF) return false;
      if (rr == AVERROR_INVALIDDATA) continue;
      if (rr < 0) throw Error(fmt::format("decoding audio: {}", av_error_text(rr)));
      take_frame(frame.get());
      av_frame_unref(frame.get());
    }
  };

  for (;;) {
    r = av_read_frame(fmtc.get(), pkt.get());
    if (r == AVERROR_EOF) break;
    if (r < 0) {
      if (fmtc->pb && fmtc->pb->eof_reached) break;  // the file ends inside a packet
      throw Error(fmt::format("reading audio: {}", av_error_text(r)));
    }
    if (pkt->stream_index != index) {
      av_packet_unref(pkt.get());
      continue;
    }
    r = avcodec_send_packet(ctx.get(), pkt.get());
    av_packet_unref(pkt.get());
    if (r == AVERROR_INVALIDDATA) continue;
    if (r == AVERROR_EOF) break;
    if (r < 0 && r != AVERROR(EAGAIN)) throw Error(fmt::format("decoding audio: {}", av_error_text(r)));
    if (!receive_all()) break;
  }
  // Drain: the decoder's delayed frames are the end of the recording.
  if (avcodec_send_packet(ctx.get(), nullptr) >= 0) receive_all();

  if (!sink.started()) throw Error("no audio could be decoded from the file");
  sink.finish();
  if (sink.frames() == 0) throw Error("no audio could be decoded from the file");
  return {sink.rate(), sink.frames()};
}

}  // namespace

bool import_in_progress() noexcept { return g_import_running.load(); }

ImportSlot::ImportSlot() {
  bool expected = false;
  if (!g_import_running.compare_exchange_strong(expected, true)) {
    throw Error("Another audio import is running — wait for it to finish first.");
  }
}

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
    if (created) (void)platform::remove_file(tmp);
    throw;
  }

  ImportResult out;
  if (platform::FileStatus cur = platform::status(target); cur.exists() && cur.size > kWavHeaderSize) {
    try {
      out.archived_previous = archive_audio(session_dir, std::chrono::system_clock::now());
    } catch (const Error& e) {
      throw Error(fmt::format("archiving the current {}", kAudioFileName), e);
    }
  }
  if (int e = files.final_rename ? files.final_rename(tmp, target) : platform::rename_replace(tmp, target)) {
    Error cause = os_error(e);
    if (out.archived_previous) (void)platform::rename_no_replace(session_dir / *out.archived_previous, target);
    throw Error(fmt::format("moving the new audio into {}", kAudioFileName), cause);
  }
  platform::sync_dir(session_dir);
  out.sample_rate = d.rate;
  out.duration_ms = d.frames * 1000 / std::max<std::uint64_t>(d.rate, 1);
  return out;
}

ImportResult import_audio(const store::CurrentSession& session, RecorderState& rec, const std::string& source_path,
                          const std::function<bool()>& transcription_busy, const ImportFiles& files) {
  const std::filesystem::path dir = store::require_current_session(session);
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
    throw Error(fmt::format("import task failed: {}", describe_exception(std::current_exception())));
  }

  rec.last_elapsed_ms.store(o.duration_ms, std::memory_order_relaxed);
  rec.last_sample_rate.store(o.sample_rate, std::memory_order_relaxed);
  rec.last_channels.store(1, std::memory_order_relaxed);

  Json line = Json::object();
  line["t"] = "audio_import";
  line["timestamp_ms"] = 0;
  line["source"] = path_to_text(std::filesystem::path(source_path).filename());
  line["duration_ms"] = o.duration_ms;
  line["archived_previous"] = o.archived_previous ? Json(*o.archived_previous) : Json(nullptr);
  try {
    store::append_event_line(dir, line);
  } catch (const Error&) {
  }
  return o;
}

}  // namespace tessaverdin::audio
