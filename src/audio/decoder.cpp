// The FFmpeg side of an import: our own AVIO on a file we opened, the container, codec and
// protocol whitelists, and the decode loop with its mono mix-down.
#include "audio/decoder.hpp"

#include <algorithm>
#include <mutex>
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
}

#include "common/error.hpp"
#include "common/text.hpp"
#include "platform/file.hpp"

namespace tessaverdin::audio {

namespace {

constexpr int kReadAhead = 65536;
// Demuxers we let FFmpeg pick (av_match_list also matches "matroska,webm" and "mov,mp4,...").
constexpr const char* kFormatWhitelist = "wav,w64,aiff,caf,ogg,matroska,mov,mp3,aac,flac";
// No protocol at all: with our own AVIO nothing needs one, and nested opens (playlists, concat
// scripts, external references) must fail.
constexpr const char* kProtocolWhitelist = "none";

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
    case AV_CODEC_ID_OPUS: return true;
    default: return false;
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
      copy_frame<std::uint8_t>(f, channels, planar, o,
                               [](std::uint8_t v) { return (static_cast<float>(v) - 128.0f) * (1.0f / 128.0f); });
      break;
    case AV_SAMPLE_FMT_S16:
      copy_frame<std::int16_t>(f, channels, planar, o,
                               [](std::int16_t v) { return static_cast<float>(v) * (1.0f / 32768.0f); });
      break;
    case AV_SAMPLE_FMT_S32:
      copy_frame<std::int32_t>(f, channels, planar, o,
                               [](std::int32_t v) { return static_cast<float>(v) * (1.0f / 2147483648.0f); });
      break;
    case AV_SAMPLE_FMT_S64:
      copy_frame<std::int64_t>(f, channels, planar, o,
                               [](std::int64_t v) { return static_cast<float>(v) * (1.0f / 9223372036854775808.0f); });
      break;
    case AV_SAMPLE_FMT_FLT: copy_frame<float>(f, channels, planar, o, [](float v) { return v; }); break;
    case AV_SAMPLE_FMT_DBL:
      copy_frame<double>(f, channels, planar, o, [](double v) { return static_cast<float>(v); });
      break;
    default: std::fill_n(o, n, 0.0f); break;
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

}  // namespace

std::string ffmpeg_error_text(int err) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(err, buf, sizeof buf);
  return buf;
}

struct AudioDecoder::Impl {
  // Declared in the order they depend on each other: each is released before what it uses.
  FileIo io;
  std::unique_ptr<AVIOContext, AvioDeleter> avio;
  std::unique_ptr<AVFormatContext, FormatDeleter> fmtc;
  std::unique_ptr<AVCodecContext, CodecDeleter> ctx;
  std::unique_ptr<AVPacket, PacketDeleter> pkt;
  std::unique_ptr<AVFrame, FrameDeleter> frame;
  int index = -1;
  AVStream* stream = nullptr;
  std::optional<DeclaredLength> declared;
  std::vector<float> interleaved;
  std::vector<float> mono;

  void open_source(const std::filesystem::path& source);
  void open_container(const std::filesystem::path& source);
  void pick_track();
  void open_codec();
  void take_frame(const AVFrame* f, const MonoBlockFn& on_block);
  bool receive_all(const MonoBlockFn& on_block);
};

void AudioDecoder::Impl::open_source(const std::filesystem::path& source) {
  try {
    io.file = platform::open_regular(source, platform::OpenMode::read);
    io.size = static_cast<std::int64_t>(io.file.size());
  } catch (const Error& e) {
    throw Error("opening " + path_to_text(source), e);
  }
  quiet_ffmpeg();
  auto* buf = static_cast<unsigned char*>(av_malloc(kReadAhead));
  if (!buf) throw std::bad_alloc();
  avio.reset(avio_alloc_context(buf, kReadAhead, 0, &io, read_cb, nullptr, seek_cb));
  if (!avio) {
    av_free(buf);
    throw std::bad_alloc();
  }
}

void AudioDecoder::Impl::open_container(const std::filesystem::path& source) {
  // The hint: the extension, when it is text.
  std::string hint;
  const std::string ext = source.extension().string();
  if (!ext.empty() && is_valid_utf8(ext)) hint = "source" + ext;

  const AVInputFormat* ifmt = nullptr;
  int r = av_probe_input_buffer2(avio.get(), &ifmt, hint.c_str(), nullptr, 0, 0);
  if (r < 0) throw Error(fmt::format("unsupported or unreadable audio file ({})", ffmpeg_error_text(r)));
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
  if (r < 0) throw Error(fmt::format("unsupported or unreadable audio file ({})", ffmpeg_error_text(r)));
  fmtc.reset(raw);
  r = avformat_find_stream_info(fmtc.get(), nullptr);
  if (r < 0) throw Error(fmt::format("unsupported or unreadable audio file ({})", ffmpeg_error_text(r)));
}

void AudioDecoder::Impl::pick_track() {
  for (unsigned i = 0; i < fmtc->nb_streams; ++i) {
    const AVCodecParameters* p = fmtc->streams[i]->codecpar;
    if (index < 0 && p->codec_type == AVMEDIA_TYPE_AUDIO && p->codec_id != AV_CODEC_ID_NONE) {
      index = static_cast<int>(i);
    } else {
      fmtc->streams[i]->discard = AVDISCARD_ALL;
    }
  }
  if (index < 0) throw Error("the file has no audio track");
  stream = fmtc->streams[index];
  declared = declared_length(fmtc.get(), stream);
}

void AudioDecoder::Impl::open_codec() {
  const AVCodecID id = stream->codecpar->codec_id;
  if (!codec_accepted(id)) {
    throw Error(fmt::format("unsupported audio codec ({} is not an accepted codec)", avcodec_get_name(id)));
  }
  const AVCodec* dec = avcodec_find_decoder(id);
  if (!dec) throw Error(fmt::format("unsupported audio codec (no decoder for {})", avcodec_get_name(id)));
  ctx.reset(avcodec_alloc_context3(dec));
  if (!ctx) throw std::bad_alloc();
  int r = avcodec_parameters_to_context(ctx.get(), stream->codecpar);
  if (r < 0) throw Error(fmt::format("unsupported audio codec ({})", ffmpeg_error_text(r)));
  ctx->pkt_timebase = stream->time_base;
  AVDictionary* copts = nullptr;
  av_dict_set(&copts, "codec_whitelist", codec_whitelist().c_str(), 0);
  r = avcodec_open2(ctx.get(), dec, &copts);
  av_dict_free(&copts);
  if (r < 0) throw Error(fmt::format("unsupported audio codec ({})", ffmpeg_error_text(r)));
  pkt.reset(av_packet_alloc());
  frame.reset(av_frame_alloc());
  if (!pkt || !frame) throw std::bad_alloc();
}

// The mean of each frame's channels, added in channel order from -0.0; a final shorter group
// sums only its own samples and is still divided by the channel count.
void AudioDecoder::Impl::take_frame(const AVFrame* f, const MonoBlockFn& on_block) {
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
  on_block(mono.data(), samples / static_cast<std::size_t>(d), static_cast<std::uint32_t>(std::max(f->sample_rate, 0)));
}

// Returns false when the decoder has reached its end.
bool AudioDecoder::Impl::receive_all(const MonoBlockFn& on_block) {
  for (;;) {
    int r = avcodec_receive_frame(ctx.get(), frame.get());
    if (r == AVERROR(EAGAIN)) return true;
    if (r == AVERROR_EOF) return false;
    if (r == AVERROR_INVALIDDATA) continue;
    if (r < 0) throw Error(fmt::format("decoding audio: {}", ffmpeg_error_text(r)));
    take_frame(frame.get(), on_block);
    av_frame_unref(frame.get());
  }
}

AudioDecoder::AudioDecoder(const std::filesystem::path& source) : impl_(std::make_unique<Impl>()) {
  impl_->open_source(source);
  impl_->open_container(source);
  impl_->pick_track();
  impl_->open_codec();
}

AudioDecoder::~AudioDecoder() = default;

std::optional<std::uint64_t> AudioDecoder::declared_frames(std::uint32_t rate) const {
  if (!impl_->declared || rate == 0) return std::nullopt;
  // Rounded up: a part of a frame still counts as a frame of sound.
  return static_cast<std::uint64_t>(av_rescale_q_rnd(impl_->declared->duration, impl_->declared->time_base,
                                                     AVRational{1, static_cast<int>(rate)}, AV_ROUND_UP));
}

void AudioDecoder::decode(const MonoBlockFn& on_block) {
  Impl& m = *impl_;
  for (;;) {
    int r = av_read_frame(m.fmtc.get(), m.pkt.get());
    if (r == AVERROR_EOF) break;
    if (r < 0) {
      if (m.fmtc->pb && m.fmtc->pb->eof_reached) break;  // the file ends inside a packet
      throw Error(fmt::format("reading audio: {}", ffmpeg_error_text(r)));
    }
    if (m.pkt->stream_index != m.index) {
      av_packet_unref(m.pkt.get());
      continue;
    }
    r = avcodec_send_packet(m.ctx.get(), m.pkt.get());
    av_packet_unref(m.pkt.get());
    if (r == AVERROR_INVALIDDATA) continue;
    if (r == AVERROR_EOF) break;
    if (r < 0 && r != AVERROR(EAGAIN)) throw Error(fmt::format("decoding audio: {}", ffmpeg_error_text(r)));
    if (!m.receive_all(on_block)) break;
  }
  // Drain: the decoder's delayed frames are the end of the recording.
  if (avcodec_send_packet(m.ctx.get(), nullptr) >= 0) m.receive_all(on_block);
}

}  // namespace tessaverdin::audio
