// RIFF/WAVE header parsing, the streaming reader and the 16-bit PCM writer (file and memory).
#include "audio/wav.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "platform/file.hpp"

namespace tessaverdin::audio {

namespace {

// Ceiling of the 32-bit RIFF and data size fields. A data size equal to it is read as running to
// the end of the file, and sizes written into a header are clamped to it.
constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();

// Little-endian decoders for header fields. le32 widens each byte before shifting, so the top byte
// never lands in the sign bit of an int.
std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
// Append to a header under construction, least significant byte first, as RIFF stores every
// integer.
void put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
// Writes a 32-bit value little-endian into a 4-byte buffer; used to patch the size fields of a
// header already written.
void store32(unsigned char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>((v >> (8 * i)) & 0xff);
}

// Random access to the bytes being parsed: a file descriptor or a memory image.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Total bytes available. parse_layout uses it to stop the chunk walk and to cut the data chunk's
  // declared size down to what exists.
  virtual std::uint64_t size() const = 0;
  // Reads up to n bytes at `offset`; returns the count (short only at the end). Throws on error.
  virtual std::size_t read_at(std::uint64_t offset, void* buf, std::size_t n) = 0;
};

// Holds only a reference to a File the caller keeps open, and a size fixed at construction; growth
// of the file after that is not reflected in size().
class FileSource final : public ByteSource {
 public:
  FileSource(const platform::File& file, std::uint64_t size) : file_(file), size_(size) {}
  std::uint64_t size() const override { return size_; }
  std::size_t read_at(std::uint64_t offset, void* buf, std::size_t n) override {
    platform::IoResult r = file_.read_at(offset, buf, n);
    // A read error becomes an exception, which reaches parse_layout's caller or is latched by
    // WavReader::Impl::fill.
    if (r.error != 0) throw os_error(r.error);
    return r.bytes;
  }

 private:
  const platform::File& file_;
  std::uint64_t size_;
};

// Owns its image. A read starting past the end returns 0 and one straddling the end is cut short,
// keeping the "short only at the end" contract.
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::string bytes) : bytes_(std::move(bytes)) {}
  std::uint64_t size() const override { return bytes_.size(); }
  std::size_t read_at(std::uint64_t offset, void* buf, std::size_t n) override {
    if (offset >= bytes_.size()) return 0;
    std::size_t k = std::min<std::uint64_t>(n, bytes_.size() - offset);
    std::memcpy(buf, bytes_.data() + offset, k);
    return k;
  }

 private:
  std::string bytes_;
};

// Result of parse_layout, used by the reader and by WavWriter::append to find and size the
// samples.
struct Layout {
  WavShape shape;
  // From block_align / channels; for example block_align 6 with 2 channels gives 3-byte
  // containers.
  std::uint16_t container_bytes = 2;  // bytes per sample in the file
  std::uint64_t data_offset = 0;      // first sample byte
  std::uint64_t data_declared = 0;    // the data chunk's size field
  std::uint64_t data_present = 0;     // declared size cut to the bytes in the file
};

// Must equal the 14 bytes at offset 26 of an extensible fmt chunk, which follow its 2-byte
// sub-format code.
constexpr std::array<unsigned char, 14> kGuidTail = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                     0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Walks chunks from byte 12 until the data chunk, skipping any others, and requires fmt to come
// first. It then checks tag, channels, rate, block alignment and bit depth, throwing Error on
// anything the reader cannot decode.
Layout parse_layout(ByteSource& src) {
  unsigned char riff[12];
  if (src.read_at(0, riff, 12) < 12 || std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0) {
    throw Error("not a RIFF/WAVE file");
  }
  const std::uint64_t size = src.size();
  std::uint64_t pos = 12;
  bool have_fmt = false;
  Layout l;
  std::uint16_t tag = 0;
  std::uint16_t block_align = 0;
  std::uint16_t container_bits = 0;
  for (;;) {
    unsigned char hdr[8];
    // Running out of bytes before a data chunk is reported by what was last seen: without a fmt
    // chunk yet, the fmt chunk is named as missing.
    if (pos + 8 > size || src.read_at(pos, hdr, 8) < 8) {
      throw Error(have_fmt ? "the WAV file has no data chunk" : "the WAV file has no fmt chunk");
    }
    const std::uint32_t chunk_size = le32(hdr + 4);
    if (std::memcmp(hdr, "fmt ", 4) == 0) {
      if (chunk_size < 16) throw Error("the WAV fmt chunk is too short");
      // Room for an extensible fmt body. A 16-byte chunk fills only the first 16 bytes and leaves
      // the rest zero; a longer chunk has only its first 40 bytes read.
      unsigned char f[40] = {};
      std::size_t want = std::min<std::uint32_t>(chunk_size, 40);
      if (src.read_at(pos + 8, f, want) < want) throw Error("the WAV fmt chunk is truncated");
      // Field offsets within the fmt body: tag 0, channels 2, rate 4, block align 12, bits per
      // sample 14.
      tag = le16(f);
      l.shape.channels = le16(f + 2);
      l.shape.sample_rate = le32(f + 4);
      block_align = le16(f + 12);
      container_bits = le16(f + 14);
      l.shape.bits_per_sample = container_bits;
      // An extensible chunk must be 40 bytes. Its sub-format code at 24 (1 integer, 3 float)
      // replaces the tag. Nonzero valid bits at 18 override the container bits, for example 24
      // valid bits in 4-byte containers.
      if (tag == 0xFFFE) {
        if (chunk_size < 40) throw Error("the WAV extensible fmt chunk is too short");
        std::uint16_t valid = le16(f + 18);
        std::uint16_t sub = le16(f + 24);
        if (std::memcmp(f + 26, kGuidTail.data(), kGuidTail.size()) != 0 || (sub != 1 && sub != 3)) {
          throw Error("unsupported WAV sub-format");
        }
        tag = sub;
        if (valid != 0) l.shape.bits_per_sample = valid;
      }
      have_fmt = true;
    } else if (std::memcmp(hdr, "data", 4) == 0) {
      if (!have_fmt) throw Error("the WAV data chunk comes before its fmt chunk");
      l.data_offset = pos + 8;
      l.data_declared = chunk_size;
      std::uint64_t avail = size > l.data_offset ? size - l.data_offset : 0;
      // A maximal declared size means an unknown length, so everything to the end of the file is
      // taken. Otherwise the smaller value wins: declared 1000 with 600 bytes present gives 600.
      l.data_present = chunk_size == kU32Max ? avail : std::min<std::uint64_t>(chunk_size, avail);
      break;
    }
    // Skips the chunk body plus one pad byte when its size is odd. A 13-byte chunk at 12 moves pos
    // to 12+8+13+1 = 34.
    pos += 8 + static_cast<std::uint64_t>(chunk_size) + (chunk_size & 1u);
  }

  if (tag == 1) {
    l.shape.sample_format = WavSampleFormat::Int;
  } else if (tag == 3) {
    l.shape.sample_format = WavSampleFormat::Float;
  } else {
    throw Error(fmt::format("unsupported WAV format (tag {})", tag));
  }
  if (l.shape.channels == 0) throw Error("the WAV header has zero channels");
  if (l.shape.sample_rate == 0) throw Error("the WAV header has a sample rate of 0");
  // The block must split evenly among channels, so every sample has a whole container of the same
  // width.
  if (block_align == 0 || block_align % l.shape.channels != 0) {
    throw Error(fmt::format("invalid WAV block alignment ({} for {} channels)", block_align, l.shape.channels));
  }
  l.container_bytes = static_cast<std::uint16_t>(block_align / l.shape.channels);
  const unsigned bits = l.shape.bits_per_sample;
  // Integers may use 1 to 4-byte containers holding 1 up to container x 8 significant bits. Floats
  // are accepted only as 32 bits in 4-byte containers.
  const bool int_ok = l.shape.sample_format == WavSampleFormat::Int && l.container_bytes <= 4 && bits >= 1 &&
                      bits <= l.container_bytes * 8u;
  const bool float_ok = l.shape.sample_format == WavSampleFormat::Float && l.container_bytes == 4 && bits == 32;
  if (!int_ok && !float_ok) {
    throw Error(fmt::format("unsupported WAV sample layout ({} bits in {} bytes)", bits, l.container_bytes));
  }
  (void)container_bits;
  return l;
}

}  // namespace

// Builds the 44-byte 16-bit PCM header. Two channels at 48000 Hz give block align 4 and byte rate
// 192000; derived fields are clamped to their field widths.
std::string wav_header(const WavShape& shape, std::uint32_t data_bytes) {
  std::string h;
  h.reserve(kWavHeaderSize);
  const std::uint32_t block_align = static_cast<std::uint32_t>(shape.channels) * 2u;
  const std::uint64_t byte_rate = static_cast<std::uint64_t>(shape.sample_rate) * block_align;
  h.append("RIFF");
  // 36 is the header's byte count after the RIFF size field, excluding the sample data.
  put32(h, static_cast<std::uint32_t>(std::min<std::uint64_t>(36ull + data_bytes, kU32Max)));
  h.append("WAVEfmt ");
  put32(h, 16);
  put16(h, 1);
  put16(h, shape.channels);
  put32(h, shape.sample_rate);
  put32(h, static_cast<std::uint32_t>(std::min<std::uint64_t>(byte_rate, kU32Max)));
  put16(h, static_cast<std::uint16_t>(std::min<std::uint32_t>(block_align, 0xffff)));
  put16(h, 16);
  h.append("data");
  put32(h, data_bytes);
  return h;
}

// ---------------------------------------------------------------------------------------------
// Reader

struct WavReader::Impl {
  platform::File file;  // declared before `src`, which reads through it
  std::unique_ptr<ByteSource> src;
  Layout layout;
  std::uint64_t next = 0;  // byte offset of the next sample, relative to data_offset
  std::uint64_t end = 0;   // whole-sample bytes available
  std::vector<unsigned char> buf;
  std::optional<Error> error;

  // Fills `buf` with up to `max_samples` whole samples; returns the sample count.
  std::size_t fill(std::size_t max_samples) {
    // Returns 0 once an error is latched, at the end, or for an empty request, so callers stop at
    // the first failure; read_error tells a failure from the end.
    if (error || next >= end || max_samples == 0) return 0;
    const std::size_t cb = layout.container_bytes;
    // At most 64 KiB per call: the cap is 65536 / cb samples, 21845 for 3-byte containers. It is
    // further bounded by the whole samples left before `end`.
    const std::size_t cap = std::max<std::size_t>(1, (64 * 1024) / cb);
    std::size_t want = std::min<std::uint64_t>({max_samples, cap, (end - next) / cb});
    buf.resize(want * cb);
    std::size_t got = 0;
    try {
      got = src->read_at(layout.data_offset + next, buf.data(), want * cb);
    } catch (const Error& e) {
      error = e;
      return 0;
    }
    std::size_t samples = got / cb;
    if (samples < want) end = next + samples * cb;  // the file shrank under us
    next += samples * cb;
    return samples;
  }

  // Decodes sample i right-aligned to its valid bits. 8-bit WAV data is unsigned, hence the -128.
  // Wider containers are assembled little-endian and shifted so their sign bit sits at bit 31. An
  // arithmetic shift then drops the padding and the unused low bits: 3-byte containers with 24
  // bits shift left 8, then right 8.
  std::int32_t int_at(std::size_t i) const {
    const unsigned char* p = buf.data() + i * layout.container_bytes;
    const unsigned cb = layout.container_bytes;
    const unsigned shift = cb * 8 - layout.shape.bits_per_sample;
    if (cb == 1) return (static_cast<std::int32_t>(p[0]) - 128) >> shift;
    std::uint32_t u = 0;
    for (unsigned k = 0; k < cb; ++k) u |= static_cast<std::uint32_t>(p[k]) << (8 * k);
    u <<= (32 - cb * 8);  // sign bit to the top, then back down arithmetically
    return static_cast<std::int32_t>(u) >> (32 - cb * 8 + shift);
  }
};

WavReader::WavReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WavReader::WavReader(WavReader&&) noexcept = default;
WavReader& WavReader::operator=(WavReader&&) noexcept = default;
WavReader::~WavReader() = default;

// The file size is measured once here. A reader never sees samples appended after opening.
WavReader WavReader::open(const std::filesystem::path& path) {
  auto impl = std::make_unique<Impl>();
  impl->file = platform::open_regular(path, platform::OpenMode::read);
  impl->src = std::make_unique<FileSource>(impl->file, impl->file.size());
  impl->layout = parse_layout(*impl->src);
  // Rounds down to whole containers so a trailing partial sample is never read: 1001 bytes with
  // 2-byte containers gives 1000.
  impl->end = impl->layout.data_present / impl->layout.container_bytes * impl->layout.container_bytes;
  return WavReader(std::move(impl));
}

WavReader WavReader::from_bytes(std::string bytes) {
  auto impl = std::make_unique<Impl>();
  impl->src = std::make_unique<MemorySource>(std::move(bytes));
  impl->layout = parse_layout(*impl->src);
  impl->end = impl->layout.data_present / impl->layout.container_bytes * impl->layout.container_bytes;
  return WavReader(std::move(impl));
}

const WavShape& WavReader::shape() const noexcept { return impl_->layout.shape; }

// Counts samples across all channels. duration_ms divides by channels to get frames, then converts
// to whole milliseconds, rounding down.
std::uint64_t WavReader::total_samples() const noexcept {
  return impl_->layout.data_present / impl_->layout.container_bytes;
}

std::uint64_t WavReader::duration_ms() const noexcept {
  const auto& s = impl_->layout.shape;
  std::uint64_t frames = total_samples() / std::max<std::uint64_t>(s.channels, 1);
  return frames * 1000 / std::max<std::uint64_t>(s.sample_rate, 1);
}

// Fills up to out.size() interleaved samples; 0 means the end or a latched read error.
std::size_t WavReader::read_int(std::span<std::int32_t> out) {
  if (impl_->layout.shape.sample_format != WavSampleFormat::Int) {
    throw Error("the WAV file holds float samples");
  }
  std::size_t n = impl_->fill(out.size());
  for (std::size_t i = 0; i < n; ++i) out[i] = impl_->int_at(i);
  return n;
}

std::size_t WavReader::read_float(std::span<float> out) {
  if (impl_->layout.shape.sample_format != WavSampleFormat::Float) {
    throw Error("the WAV file holds integer samples");
  }
  std::size_t n = impl_->fill(out.size());
  for (std::size_t i = 0; i < n; ++i) {
    // Assembled from little-endian bytes and bit-copied, so the buffer is never loaded as float at
    // an unaligned address.
    std::uint32_t u = le32(impl_->buf.data() + i * 4);
    std::memcpy(&out[i], &u, 4);
  }
  return n;
}

const std::optional<Error>& WavReader::read_error() const noexcept { return impl_->error; }

// ---------------------------------------------------------------------------------------------
// Writer

struct WavWriter::Impl {
  // In memory mode `pending` holds the whole image including the header, and nothing is written to
  // a file.
  bool memory = false;
  platform::File file;
  WavShape shape;
  std::uint64_t data_offset = kWavHeaderSize;
  std::uint64_t max_data = 0;    // whole frames that fit under the 32-bit size fields
  std::uint64_t data_bytes = 0;  // sample bytes accepted (on file + buffered)
  std::uint64_t file_bytes = 0;  // sample bytes already on file
  std::string pending;           // file: unwritten sample bytes; memory: the whole image
  std::optional<Error> failed;
  int failed_errno = 0;  // the OS error number of `failed`, when it was the system's
  bool finalized = false;

  // The RIFF size field must hold (data_offset - 8) + data, which limits data to whole frames
  // within that room. At offset 44 with 2 channels: room 4294967259, max_data 4294967256.
  void init_limits() {
    const std::uint64_t block = static_cast<std::uint64_t>(shape.channels) * 2;
    std::uint64_t room = kU32Max - (data_offset - 8);
    max_data = room / block * block;
  }

  void check_usable() const {
    if (failed) throw *failed;
    if (finalized) throw Error("the WAV writer is already finalised");
  }

  // Remembers the error so check_usable rethrows it on every later call. failure_errno reports
  // err, which is 0 for errors the program raised itself.
  [[noreturn]] void latch(Error e, int err = 0) {
    failed = e;
    failed_errno = err;
    throw e;
  }

  // Writes the buffer after the bytes already on file. Bytes that did land are counted before the
  // error check, so seal keeps them.
  void write_out() {
    platform::IoResult r = file.write_at(data_offset + file_bytes, pending);
    file_bytes += r.bytes;
    if (r.error != 0 || r.bytes < pending.size()) {
      // A full disk or a file-size limit: a short write, then ENOSPC or EFBIG.
      const int err = r.error != 0 ? r.error : EIO;
      pending.clear();
      seal();
      latch(os_error(err), err);
    }
    pending.clear();
  }

  // After a failed write: the file is cut back to its last whole frame and the header made to
  // describe exactly that, so it stays a valid WAV holding everything that reached the disk.
  // Both steps stay inside the bytes already on disk, so a full disk or a size limit allows them.
  void seal() noexcept {
    // Cuts back to a whole frame: with 2 channels, 10 bytes on file keep 8.
    const std::uint64_t block = static_cast<std::uint64_t>(shape.channels) * 2;
    file_bytes = file_bytes / block * block;
    (void)file.truncate(data_offset + file_bytes);
    try {
      rewrite_sizes();
    } catch (const Error&) {
    }
  }

  // Patches the RIFF size at byte 4 and the data size just before the samples, both counting whole
  // frames only. In memory mode it edits the image; on file a failed or short write latches.
  void rewrite_sizes() {
    const std::uint64_t block = static_cast<std::uint64_t>(shape.channels) * 2;
    const std::uint64_t data = (memory ? data_bytes : file_bytes) / block * block;
    unsigned char riff[4];
    unsigned char dsz[4];
    store32(riff, static_cast<std::uint32_t>(data_offset - 8 + data));
    store32(dsz, static_cast<std::uint32_t>(data));
    if (memory) {
      std::memcpy(pending.data() + 4, riff, 4);
      std::memcpy(pending.data() + data_offset - 4, dsz, 4);
      return;
    }
    for (auto [off, p] : {std::pair<std::uint64_t, unsigned char*>{4, riff},
                          std::pair<std::uint64_t, unsigned char*>{data_offset - 4, dsz}}) {
      platform::IoResult r = file.write_at(off, std::string_view(reinterpret_cast<const char*>(p), 4));
      if (r.error != 0) latch(os_error(r.error), r.error);
      if (r.bytes != 4) latch(Error("short write of the WAV header"));
    }
  }

  // Byte order is spelled out, so the output matches on any host. In file mode a full buffer is
  // written at once.
  void put(std::int16_t s) {
    const auto u = static_cast<std::uint16_t>(s);
    pending.push_back(static_cast<char>(u & 0xff));
    pending.push_back(static_cast<char>(u >> 8));
    data_bytes += 2;
    if (!memory && pending.size() >= kWavWriteBuffer) write_out();
  }
};

WavWriter::WavWriter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WavWriter::WavWriter(WavWriter&&) noexcept = default;
WavWriter& WavWriter::operator=(WavWriter&&) noexcept = default;

// Finalises on destruction and swallows errors; a moved-from writer has no impl and does nothing.
WavWriter::~WavWriter() {
  if (!impl_) return;
  try {
    finalize();
  } catch (...) {
  }
}

namespace {
void check_write_shape(const WavShape& shape) {
  if (shape.channels == 0) throw Error("the WAV header has zero channels");
  if (shape.sample_rate == 0) throw Error("the WAV header has a sample rate of 0");
  if (shape.bits_per_sample != 16 || shape.sample_format != WavSampleFormat::Int) {
    throw Error("only 16-bit integer WAV files can be written");
  }
}
}  // namespace

// A header with zero sizes is written first, so a file that never gets a flush is still a valid
// empty WAV.
WavWriter WavWriter::create(const std::filesystem::path& path, const WavShape& shape) {
  check_write_shape(shape);
  auto impl = std::make_unique<Impl>();
  impl->shape = shape;
  impl->file = platform::create_regular(path);
  impl->init_limits();
  impl->pending.reserve(kWavWriteBuffer + 64);
  platform::IoResult r = impl->file.write_at(0, wav_header(shape, 0));
  if (r.error != 0 || r.bytes < kWavHeaderSize) {
    // Emptied already, and a file without its header is no WAV: it goes.
    impl->file.close();
    (void)platform::remove_file(path);
    throw os_error(r.error != 0 ? r.error : EIO);
  }
  return WavWriter(std::move(impl));
}

WavWriter WavWriter::append(const std::filesystem::path& path) {
  auto impl = std::make_unique<Impl>();
  impl->file = platform::open_regular(path, platform::OpenMode::update);
  const std::uint64_t size = impl->file.size();
  FileSource src(impl->file, size);
  Layout l = parse_layout(src);
  if (l.shape.sample_format != WavSampleFormat::Int || l.shape.bits_per_sample != 16 || l.container_bytes != 2) {
    throw Error("only 16-bit integer WAV files can be appended to");
  }
  // Bytes present after the data chunk's start.
  const std::uint64_t avail = size - std::min(size, l.data_offset);
  // More bytes than declared: probe the spot where a following chunk would begin to decide whether
  // they are samples or another chunk.
  if (l.data_declared != kU32Max && l.data_declared < avail) {
    // Bytes past the declared end are either samples a killed writer never counted in the
    // header, or another chunk. Appending after a chunk would corrupt the file.
    const std::uint64_t tail = l.data_declared + (l.data_declared & 1u);
    unsigned char hdr[8];
    if (avail - tail >= 8 && src.read_at(l.data_offset + tail, hdr, 8) == 8) {
      // Counted as a chunk only if the id is printable ASCII and its length fits in the file.
      // Declared 1000 with avail 1800 probes at 1000 and refuses if the size there is at most 792.
      // Anything else is kept as samples.
      bool id_ok = std::all_of(hdr, hdr + 4, [](unsigned char c) { return c >= 0x20 && c < 0x7f; });
      std::uint64_t chunk_end = tail + 8 + le32(hdr + 4);
      if (id_ok && chunk_end <= avail) {
        throw Error("the WAV data chunk is not the last chunk");
      }
    }
  }
  impl->shape = l.shape;
  impl->data_offset = l.data_offset;
  impl->init_limits();
  const std::uint64_t block = static_cast<std::uint64_t>(l.shape.channels) * 2;
  // Keeps whole frames up to max_data. With 2 channels and avail 1003, keep is 1000 and the file
  // is truncated to match.
  std::uint64_t keep = std::min(avail / block * block, impl->max_data);
  if (keep != avail) {
    if (int e = impl->file.truncate(l.data_offset + keep)) throw os_error(e);
  }
  impl->data_bytes = keep;
  impl->file_bytes = keep;
  impl->pending.reserve(kWavWriteBuffer + 64);
  // The header is rewritten to match keep, whether it declared a maximal size or too few bytes.
  impl->rewrite_sizes();
  return WavWriter(std::move(impl));
}

// Builds the image in a string and never touches a file; into_bytes hands it over.
WavWriter WavWriter::in_memory(const WavShape& shape) {
  check_write_shape(shape);
  auto impl = std::make_unique<Impl>();
  impl->memory = true;
  impl->shape = shape;
  impl->init_limits();
  impl->pending = wav_header(shape, 0);
  return WavWriter(std::move(impl));
}

const WavShape& WavWriter::shape() const noexcept { return impl_->shape; }

// Counts every accepted sample, including those still buffered; samples_on_file counts only what
// has reached the file.
std::uint64_t WavWriter::samples() const noexcept { return impl_->data_bytes / 2; }

std::uint64_t WavWriter::samples_on_file() const noexcept {
  return (impl_->memory ? impl_->data_bytes : impl_->file_bytes) / 2;
}

int WavWriter::failure_errno() const noexcept { return impl_->failed_errno; }

// Samples, not frames, still accepted before max_data is reached.
std::uint64_t WavWriter::remaining_samples() const noexcept {
  return (impl_->max_data - std::min(impl_->max_data, impl_->data_bytes)) / 2;
}

// Drops buffered bytes and closes without touching the header. Later finalize calls, including the
// destructor's, do nothing more beyond rethrowing a latched failure.
void WavWriter::abandon() noexcept {
  impl_->finalized = true;
  impl_->pending.clear();
  impl_->file.close();
}

void WavWriter::write_sample(std::int16_t s) {
  impl_->check_usable();
  // Checked before buffering, so a refused sample changes nothing. The refusal is not latched, so
  // the writer stays usable.
  if (impl_->data_bytes + 2 > impl_->max_data) throw Error(kWavSizeLimitText);
  impl_->put(s);
}

void WavWriter::write_samples(std::span<const std::int16_t> s) {
  impl_->check_usable();
  // All or nothing for the whole span, with the same unlatched refusal as write_sample.
  if (impl_->data_bytes + 2 * static_cast<std::uint64_t>(s.size()) > impl_->max_data) {
    throw Error(kWavSizeLimitText);
  }
  if constexpr (std::endian::native == std::endian::little) {
    // Bulk copy in buffer-sized pieces; same bytes as put() one sample at a time.
    const char* p = reinterpret_cast<const char*>(s.data());
    std::size_t left = s.size() * 2;
    while (left > 0) {
      // Fills `pending` up to the buffer size before each write. The floor of 2 guarantees
      // progress on every pass.
      std::size_t room =
          impl_->memory ? left
                        : std::max<std::size_t>(kWavWriteBuffer - std::min(kWavWriteBuffer, impl_->pending.size()), 2);
      std::size_t n = std::min(left, room);
      impl_->pending.append(p, n);
      impl_->data_bytes += n;
      p += n;
      left -= n;
      if (!impl_->memory && impl_->pending.size() >= kWavWriteBuffer) impl_->write_out();
    }
  } else {
    for (std::int16_t v : s) impl_->put(v);
  }
}

// Writes out the buffer, then patches the header, so the file is a valid WAV of everything
// accepted so far.
void WavWriter::flush() {
  impl_->check_usable();
  if (!impl_->memory) impl_->write_out();
  impl_->rewrite_sizes();
}

// Idempotent: a repeat call returns, or rethrows a latched failure. Any error in the flush or sync
// still marks the writer finalised and closes the file before propagating.
void WavWriter::finalize() {
  if (impl_->finalized) {
    if (impl_->failed) throw *impl_->failed;
    return;
  }
  try {
    flush();
    if (!impl_->memory) {
      if (int e = impl_->file.sync()) impl_->latch(os_error(e), e);
    }
  } catch (...) {
    impl_->finalized = true;
    impl_->file.close();
    throw;
  }
  impl_->finalized = true;
  if (int e = impl_->file.close()) impl_->latch(os_error(e), e);
}

// Finalises, then moves the image out; the writer is left finalised and empty.
std::string WavWriter::into_bytes() {
  if (!impl_->memory) throw Error("not an in-memory WAV writer");
  finalize();
  return std::move(impl_->pending);
}

// One-shot encoding. It throws on an unwritable shape, or when the samples exceed the size limit.
std::string encode_wav(const WavShape& shape, std::span<const std::int16_t> samples) {
  WavWriter w = WavWriter::in_memory(shape);
  w.write_samples(samples);
  return w.into_bytes();
}

}  // namespace tessaverdin::audio
