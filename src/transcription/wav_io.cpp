/*
 * Reads PCM integer and IEEE float WAV files in bounded blocks, writes 16 kHz mono 16-bit WAV
 * bytes, and feeds a reader into the preparation pipeline. Reader::open checks the RIFF header,
 * walks the chunks to fmt and data, and validates the layout. It leaves Impl holding the data
 * offset, the bytes per stored sample and the byte count of whole samples. read_int and read_float
 * each pull one block through Impl::fill and decode it from buf. prepare wraps the reader as the
 * InterleavedSource of a PreparedAudio.
 */
#include "transcription/wav_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "common/error.hpp"

namespace tessaverdin::transcription::wav {

namespace {

std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
void put16(std::string& o, std::uint16_t v) {
  o.push_back(static_cast<char>(v & 0xff));
  o.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& o, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) o.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// Loops until n bytes are read, retrying on EINTR. A return below n means end of file; any other
// error throws.
std::size_t pread_full(int fd, void* buf, std::size_t n, std::uint64_t off) {
  std::size_t done = 0;
  while (done < n) {
    ssize_t r = ::pread(fd, static_cast<char*>(buf) + done, n - done, static_cast<off_t>(off + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      throw os_error(errno);
    }
    if (r == 0) break;
    done += static_cast<std::size_t>(r);
  }
  return done;
}

}  // namespace

struct Reader::Impl {
  int fd = -1;
  Spec spec;
  unsigned container = 2;
  std::uint64_t data_offset = 0;
  std::uint64_t end = 0;   // whole-sample bytes present
  std::uint64_t next = 0;  // relative to data_offset
  std::vector<unsigned char> buf;
  ~Impl() {
    if (fd >= 0) ::close(fd);
  }

  std::size_t fill(std::size_t max) {
    if (next >= end || max == 0) return 0;
    // Takes at most max samples, 65536, and the whole samples left, so one block's buffer stays
    // bounded.
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>({max, 65536, (end - next) / container}));
    buf.resize(want * container);
    std::size_t got = 0;
    try {
      got = pread_full(fd, buf.data(), buf.size(), data_offset + next);
    } catch (const Error&) {
      end = next;  // a read error ends the stream; the samples so far stand
      return 0;
    }
    std::size_t samples = got / container;
    // A short read means the file ended early; end shrinks so that later calls return 0.
    if (samples < want) end = next + samples * container;
    next += samples * container;
    return samples;
  }
};

Reader::Reader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Reader::Reader(Reader&&) noexcept = default;
Reader& Reader::operator=(Reader&&) noexcept = default;
Reader::~Reader() = default;

Reader Reader::open(const std::filesystem::path& path) {
  auto impl = std::make_unique<Impl>();
  // O_NONBLOCK keeps the open itself from waiting on a FIFO before the regular-file check rejects
  // it; the flag is cleared again before reading.
  impl->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (impl->fd < 0) throw os_error(errno);
  struct stat st {};
  if (::fstat(impl->fd, &st) != 0) throw os_error(errno);
  if (!S_ISREG(st.st_mode)) throw Error("not a regular file");
  const auto size = static_cast<std::uint64_t>(st.st_size);
  unsigned char riff[12];
  if (pread_full(impl->fd, riff, 12, 0) < 12 || std::memcmp(riff, "RIFF", 4) != 0 ||
      std::memcmp(riff + 8, "WAVE", 4) != 0) {
    throw Error("not a RIFF/WAVE file");
  }
  std::uint64_t pos = 12;
  bool have_fmt = false;
  std::uint16_t tag = 0, block_align = 0;
  Spec& s = impl->spec;
  for (;;) {
    unsigned char h[8];
    if (pos + 8 > size || pread_full(impl->fd, h, 8, pos) < 8) throw Error("the WAV file has no data chunk");
    const std::uint32_t len = le32(h + 4);
    if (std::memcmp(h, "fmt ", 4) == 0) {
      unsigned char f[40] = {};
      if (len < 16) throw Error("the WAV fmt chunk is too short");
      // Only the first 40 bytes are read, enough for the extensible form; the loop skips the rest
      // of a longer chunk.
      std::size_t want = std::min<std::uint32_t>(len, 40);
      if (pread_full(impl->fd, f, want, pos + 8) < want) throw Error("the WAV fmt chunk is truncated");
      tag = le16(f);
      s.channels = le16(f + 2);
      s.sample_rate = le32(f + 4);
      block_align = le16(f + 12);
      s.bits_per_sample = le16(f + 14);
      // In the extensible form, a non-zero valid-bits field at offset 18 overrides the container
      // bits, and the format tag is read from offset 24.
      if (tag == 0xFFFE && len >= 40) {
        if (le16(f + 18) != 0) s.bits_per_sample = le16(f + 18);
        tag = le16(f + 24);
      }
      have_fmt = true;
    } else if (std::memcmp(h, "data", 4) == 0) {
      if (!have_fmt) throw Error("the WAV data chunk comes before its fmt chunk");
      impl->data_offset = pos + 8;
      std::uint64_t avail = size > impl->data_offset ? size - impl->data_offset : 0;
      // A length of 0xFFFFFFFF takes the rest of the file; otherwise a truncated file is held to
      // the bytes present.
      std::uint64_t present = len == 0xFFFFFFFFu ? avail : std::min<std::uint64_t>(len, avail);
      impl->end = present;
      break;
    }
    // Chunks are padded to even length, so an odd length skips one more byte; nothing after the
    // data chunk is read.
    pos += 8 + static_cast<std::uint64_t>(len) + (len & 1u);
  }
  if (tag != 1 && tag != 3) throw Error(fmt::format("unsupported WAV format (tag {})", tag));
  s.sample_format = tag == 3 ? SampleFormat::Float : SampleFormat::Int;
  if (s.channels == 0) throw Error(kZeroChannelsText);
  if (s.sample_rate == 0) throw Error("the WAV header has a sample rate of 0");
  if (block_align == 0 || block_align % s.channels != 0) throw Error("invalid WAV block alignment");
  impl->container = block_align / s.channels;
  // Integers may be narrower than their container, such as 20 valid bits in 3 bytes; floats must
  // be 32 bits in 4 bytes.
  const bool int_ok = s.sample_format == SampleFormat::Int && impl->container <= 4 && s.bits_per_sample >= 1 &&
                      s.bits_per_sample <= impl->container * 8;
  const bool float_ok = s.sample_format == SampleFormat::Float && impl->container == 4 && s.bits_per_sample == 32;
  if (!int_ok && !float_ok) throw Error("unsupported WAV sample layout");
  // Drops a trailing partial sample: 1001 bytes of 2-byte samples leave 1000.
  impl->end = impl->end / impl->container * impl->container;
  int fl = ::fcntl(impl->fd, F_GETFL);
  if (fl >= 0) ::fcntl(impl->fd, F_SETFL, fl & ~O_NONBLOCK);
  return Reader(std::move(impl));
}

const Spec& Reader::spec() const noexcept { return impl_->spec; }
std::uint64_t Reader::total_samples() const noexcept { return impl_->end / impl_->container; }

std::size_t Reader::read_int(std::span<std::int32_t> out) {
  if (impl_->spec.sample_format != SampleFormat::Int) throw Error("the WAV file holds float samples");
  std::size_t n = impl_->fill(out.size());
  const unsigned cb = impl_->container;
  // Valid bits sit at the top of the container, so the unused low bits are shifted away: 20 bits
  // in 3 bytes gives a shift of 4.
  const unsigned shift = cb * 8 - impl_->spec.bits_per_sample;
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char* p = impl_->buf.data() + i * cb;
    if (cb == 1) {
      // 8-bit samples are unsigned and centred on 128.
      out[i] = (static_cast<std::int32_t>(p[0]) - 128) >> shift;
      continue;
    }
    std::uint32_t u = 0;
    for (unsigned k = 0; k < cb; ++k) u |= static_cast<std::uint32_t>(p[k]) << (8 * k);
    // Moving the top byte to bit 31 lets the signed right shift sign-extend: bytes 00 80 become
    // 0x80000000, and shifting by 16 gives -32768.
    u <<= (32 - cb * 8);
    out[i] = static_cast<std::int32_t>(u) >> (32 - cb * 8 + shift);
  }
  return n;
}

std::size_t Reader::read_float(std::span<float> out) {
  if (impl_->spec.sample_format != SampleFormat::Float) throw Error("the WAV file holds integer samples");
  std::size_t n = impl_->fill(out.size());
  for (std::size_t i = 0; i < n; ++i) {
    std::uint32_t u = le32(impl_->buf.data() + i * 4);
    std::memcpy(&out[i], &u, 4);
  }
  return n;
}

ChunkWriter::ChunkWriter() { bytes_.reserve(44); }

void ChunkWriter::write(std::span<const std::int16_t> samples) {
  // The first write reserves 44 zero bytes for the header that finish fills in.
  if (bytes_.empty()) bytes_.assign(44, '\0');
  for (std::int16_t s : samples) put16(bytes_, static_cast<std::uint16_t>(s));
}

std::string ChunkWriter::finish() {
  if (bytes_.empty()) bytes_.assign(44, '\0');
  const auto data = static_cast<std::uint32_t>(bytes_.size() - 44);
  std::string h;
  h += "RIFF";
  // The RIFF size counts the 36 header bytes after this field plus the data, so 100 samples give a
  // data size of 200 and a RIFF size of 236.
  put32(h, 36 + data);
  h += "WAVEfmt ";
  put32(h, 16);
  put16(h, 1);
  put16(h, 1);
  put32(h, kTargetRate);
  put32(h, kTargetRate * 2);
  put16(h, 2);
  put16(h, 16);
  h += "data";
  put32(h, data);
  bytes_.replace(0, 44, h);
  return std::move(bytes_);
}

PreparedAudio prepare(Reader reader, Preparation kind) {
  // std::function needs a copyable callable and Reader is move-only, so the lambdas share the
  // reader through a shared_ptr.
  auto shared = std::make_shared<Reader>(std::move(reader));
  const Spec spec = shared->spec();
  InterleavedSource source;
  if (spec.sample_format == SampleFormat::Float) {
    source = [shared](std::span<float> out) { return shared->read_float(out); };
  } else {
    source = [shared, ints = std::vector<std::int32_t>(), bits = spec.bits_per_sample,
              kind](std::span<float> out) mutable {
      ints.resize(out.size());
      const std::size_t n = shared->read_int(ints);
      for (std::size_t i = 0; i < n; ++i) out[i] = scale_int_sample(ints[i], bits, kind);
      return n;
    };
  }
  return PreparedAudio(std::move(source), spec.channels, spec.sample_rate, shared->total_samples(), kind);
}

}  // namespace tessaverdin::transcription::wav
