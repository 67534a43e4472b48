// WAV reader and writer: header bytes, formats accepted and refused, append recovery, flush
// durability, the size limit and latched write errors.
#include "audio/wav.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include <gtest/gtest.h>

#include "support/error_of.hpp"
#include "support/scoped_file_size_limit.hpp"
#include "support/temp_dir.hpp"

namespace tessaverdin::audio {
namespace {

using tessaverdin::testing::read_text;
using tessaverdin::testing::ScopedFileSizeLimit;
using tessaverdin::testing::TempDir;
using tessaverdin::testing::write_text;

// Appends the low 16 bits of v as two little-endian bytes and drops any higher bits, so callers
// mask negative values to 0xffff before passing them.
void put16(std::string& s, unsigned v) {
  s.push_back(static_cast<char>(v & 0xff));
  s.push_back(static_cast<char>((v >> 8) & 0xff));
}
// Appends v as four little-endian bytes, the byte order of every RIFF size and fmt field built
// here.
void put32(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
// Reads four bytes starting at `at` as a little-endian value. Each char goes through unsigned char
// first so that a byte such as 0xFF does not sign-extend into the higher bits. The caller must
// keep at + 4 within s.
std::uint32_t get32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + i])) << (8 * i);
  return v;
}

// Fields that wav_bytes writes into the fmt chunk. The defaults give a usable mono, 8000 Hz,
// 16-bit header with tag 1 and 2-byte blocks, so `{}` builds a valid image.
struct Fmt {
  unsigned tag = 1;
  unsigned channels = 1;
  std::uint32_t rate = 8000;
  unsigned block_align = 2;
  unsigned bits = 16;
  // extensible only
  unsigned valid_bits = 0;
  // Written only when the tag is 0xFFFE, as the first two bytes of the sub-format. The tests use 1
  // with integer data, 3 with float data and 7 for a sub-format the reader must refuse.
  unsigned sub = 1;
};

// A WAV image with an optional chunk before "fmt " and before "data"; `declared` overrides the
// data chunk's size field.
std::string wav_bytes(const Fmt& f, const std::string& data, std::optional<std::uint32_t> declared = {},
                      bool junk_chunks = false) {
  // With a plain tag the body is 2+2+4+4+2+2 = 16 bytes. The extensible tag adds 24 more.
  std::string fmt_body;
  put16(fmt_body, f.tag);
  put16(fmt_body, f.channels);
  put32(fmt_body, f.rate);
  // The byte rate is derived rather than stored in Fmt. For example, 8000 Hz with 2-byte blocks
  // gives 16000.
  put32(fmt_body, f.rate * f.block_align);
  put16(fmt_body, f.block_align);
  put16(fmt_body, f.bits);
  // The extension is an extra-size field of 22, valid bits, a zero channel mask, `sub` and a fixed
  // 14-byte tail. That makes 2+2+4+2+14 = 24 bytes, and 40 for the whole body.
  if (f.tag == 0xFFFE) {
    put16(fmt_body, 22);
    put16(fmt_body, f.valid_bits);
    put32(fmt_body, 0);
    put16(fmt_body, f.sub);
    const unsigned char tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    fmt_body.append(reinterpret_cast<const char*>(tail), 14);
  }
  std::string body = "WAVE";
  // An odd-sized LIST chunk ahead of "fmt " checks two things: that readers skip unknown chunks,
  // and that they honour the pad byte that keeps the next chunk on an even offset.
  if (junk_chunks) {
    body += "LIST";
    put32(body, 3);
    body += "abc";
    body.push_back('\0');  // pad byte of an odd-sized chunk
  }
  body += "fmt ";
  put32(body, static_cast<std::uint32_t>(fmt_body.size()));
  body += fmt_body;
  // A fact chunk between fmt and data checks that unknown chunks are also skipped after fmt.
  if (junk_chunks) {
    body += "fact";
    put32(body, 4);
    put32(body, 0);
  }
  body += "data";
  // `declared` can disagree with the bytes that follow, to model truncated files or headers that
  // undercount their data.
  put32(body, declared.value_or(static_cast<std::uint32_t>(data.size())));
  body += data;
  std::string out = "RIFF";
  // The RIFF size counts everything after its own 8-byte preamble. For 4 data bytes without junk
  // chunks it is 4 + 8 + 16 + 8 + 4 = 40.
  put32(out, static_cast<std::uint32_t>(body.size()));
  return out + body;
}

// Drains the reader through a 3-sample buffer, so reads that end part-way through the buffer and
// span several calls are exercised. A return of 0 ends the loop.
std::vector<std::int32_t> read_all_int(WavReader& r) {
  std::vector<std::int32_t> all;
  std::int32_t buf[3];
  while (std::size_t n = r.read_int(buf)) all.insert(all.end(), buf, buf + n);
  return all;
}

// Three 16-bit channels give a block align of 6 and a byte rate of 44100 * 6. Six samples make 12
// data bytes, so the RIFF size is 36 + 12. wav_header must reproduce the first 44 bytes for the
// same data size.
TEST(WavHeader, CreatedFileHasTheCanonical44ByteHeaderForAnyChannelCount) {
  TempDir dir;
  auto p = dir / "a.wav";
  {
    WavWriter w = WavWriter::create(p, {3, 44100, 16, WavSampleFormat::Int});
    const std::int16_t s[] = {1, -1, 0x1234, -32768, 32767, 7};
    w.write_samples(s);
    w.finalize();
  }
  std::string b = read_text(p);
  std::string want = "RIFF";
  put32(want, 36 + 12);
  want += "WAVEfmt ";
  put32(want, 16);
  put16(want, 1);
  put16(want, 3);
  put32(want, 44100);
  put32(want, 44100 * 6);
  put16(want, 6);
  put16(want, 16);
  want += "data";
  put32(want, 12);
  for (int v : {1, -1, 0x1234, -32768, 32767, 7}) put16(want, static_cast<unsigned>(v) & 0xffff);
  EXPECT_EQ(b, want);
  EXPECT_EQ(wav_header({3, 44100, 16, WavSampleFormat::Int}, 12), want.substr(0, 44));
}

TEST(WavHeader, InMemoryImageIsByteIdenticalToTheFile) {
  TempDir dir;
  // An odd count of 20001 samples is written one at a time and finalised only by the destructor.
  // It must still match encode_wav byte for byte.
  std::vector<std::int16_t> s(20001);
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<std::int16_t>(i * 37);
  {
    WavWriter w = WavWriter::create(dir / "f.wav", {1, 16000, 16, WavSampleFormat::Int});
    for (auto v : s) w.write_sample(v);
  }  // the destructor finalises
  EXPECT_EQ(encode_wav({1, 16000, 16, WavSampleFormat::Int}, s), read_text(dir / "f.wav"));
}

TEST(WavWriter, RefusesSpecsItCannotWrite) {
  // Zero channels, a zero rate, 24-bit integer and 32-bit float are each refused when the writer
  // is built.
  EXPECT_THROW(WavWriter::in_memory({0, 16000, 16, WavSampleFormat::Int}), Error);
  EXPECT_THROW(WavWriter::in_memory({1, 0, 16, WavSampleFormat::Int}), Error);
  EXPECT_THROW(WavWriter::in_memory({1, 16000, 24, WavSampleFormat::Int}), Error);
  EXPECT_THROW(WavWriter::in_memory({1, 16000, 32, WavSampleFormat::Float}), Error);
}

// Each layout the transcribers may meet, with the integer values the reader must deliver.
TEST(WavReader, DeliversSignCorrectValuesForEveryIntegerLayout) {
  // `bits` is the bits_per_sample the shape must report. For the extensible case that is the
  // valid-bits value, not the 32-bit container.
  struct Case {
    const char* name;
    Fmt fmt;
    std::string data;
    std::vector<std::int32_t> want;
    unsigned bits;
  };
  // d24 holds packed 3-byte values. d24in32 holds the same values shifted into the top 24 bits of
  // 4-byte containers, so both layouts must decode to identical numbers.
  std::string d16, d24, d32, d24in32;
  for (int v : {0, 1, -1, 32767, -32768}) put16(d16, static_cast<unsigned>(v) & 0xffff);
  for (std::int32_t v : {0, 1, -1, 8388607, -8388608}) {
    std::uint32_t u = static_cast<std::uint32_t>(v);
    d24.push_back(static_cast<char>(u & 0xff));
    d24.push_back(static_cast<char>((u >> 8) & 0xff));
    d24.push_back(static_cast<char>((u >> 16) & 0xff));
    put32(d24in32, u << 8);
  }
  for (std::int32_t v : {0, 1, -1, 2147483647, -2147483647 - 1}) put32(d32, static_cast<std::uint32_t>(v));
  // Unsigned 8-bit data is centred on 0x80, so the bytes 0x00, 0x80, 0xff and 0x7f must come back
  // as -128, 0, 127 and -1.
  std::vector<Case> cases = {
      {"u8", {1, 1, 8000, 1, 8}, std::string("\x00\x80\xff\x7f", 4), {-128, 0, 127, -1}, 8},
      {"s16", {1, 1, 8000, 2, 16}, d16, {0, 1, -1, 32767, -32768}, 16},
      {"s24", {1, 1, 8000, 3, 24}, d24, {0, 1, -1, 8388607, -8388608}, 24},
      {"s32", {1, 1, 8000, 4, 32}, d32, {0, 1, -1, 2147483647, -2147483647 - 1}, 32},
      {"ext24in32", {0xFFFE, 1, 8000, 4, 32, 24, 1}, d24in32, {0, 1, -1, 8388607, -8388608}, 24},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every layout is parsed with the LIST and fact chunks present, so chunk skipping is checked
    // for each one.
    WavReader r = WavReader::from_bytes(wav_bytes(c.fmt, c.data, {}, true));
    EXPECT_EQ(r.shape().bits_per_sample, c.bits);
    EXPECT_EQ(r.shape().sample_format, WavSampleFormat::Int);
    EXPECT_EQ(r.total_samples(), c.want.size());
    EXPECT_EQ(read_all_int(r), c.want);
    // Integer data must refuse float reads.
    float f[1];
    EXPECT_THROW(r.read_float(f), Error);
  }
}

TEST(WavReader, DeliversFloatSamplesAsStored) {
  // Each float's raw bit pattern is stored via memcpy, so the reader must hand back these exact
  // values.
  std::string d;
  for (float v : {0.0f, 0.5f, -1.0f, 1.5f}) {
    std::uint32_t u;
    std::memcpy(&u, &v, 4);
    put32(d, u);
  }
  // The plain float tag 3 and the extensible tag with sub-format 3 must both be reported as Float.
  // Both use stereo with 8-byte blocks.
  for (Fmt f : {Fmt{3, 2, 48000, 8, 32}, Fmt{0xFFFE, 2, 48000, 8, 32, 32, 3}}) {
    WavReader r = WavReader::from_bytes(wav_bytes(f, d));
    EXPECT_EQ(r.shape().sample_format, WavSampleFormat::Float);
    EXPECT_EQ(r.shape().channels, 2);
    float out[8];
    // The count is in samples, not frames: four floats fill two stereo frames and 4 comes back.
    ASSERT_EQ(r.read_float(out), 4u);
    EXPECT_EQ(out[1], 0.5f);
    EXPECT_EQ(out[3], 1.5f);
    std::int32_t i[1];
    EXPECT_THROW(r.read_int(i), Error);
  }
}

TEST(WavReader, RefusesHeadersItCannotUse) {
  std::string two(4, '\0');
  struct Case {
    std::string bytes;
    const char* text;
  };
  // Cutting after 36 bytes keeps the RIFF preamble, "WAVE" and the fmt chunk but ends before
  // "data", while the RIFF size still counts the missing chunk.
  std::string no_data = wav_bytes({}, two).substr(0, 36);
  std::string riff_body = no_data.substr(0, 4);
  // Each image must be refused with exactly its text. One example: 16-bit stereo needs a block
  // align of 4, so 3 is invalid.
  std::vector<Case> cases = {
      {wav_bytes({1, 0, 8000, 2, 16}, two), "the WAV header has zero channels"},
      {wav_bytes({1, 1, 0, 2, 16}, two), "the WAV header has a sample rate of 0"},
      {"RIFX" + wav_bytes({}, two).substr(4), "not a RIFF/WAVE file"},
      {"", "not a RIFF/WAVE file"},
      {no_data, "the WAV file has no data chunk"},
      {wav_bytes({2, 1, 8000, 2, 16}, two), "unsupported WAV format (tag 2)"},
      {wav_bytes({3, 1, 8000, 8, 64}, std::string(8, '\0')), "unsupported WAV sample layout (64 bits in 8 bytes)"},
      {wav_bytes({1, 2, 8000, 3, 16}, two), "invalid WAV block alignment (3 for 2 channels)"},
      {wav_bytes({0xFFFE, 1, 8000, 2, 16, 16, 7}, two), "unsupported WAV sub-format"},
  };
  // data before fmt
  {
    // A zero-length data chunk comes first. The 16-byte fmt body is copied from a default image at
    // offset 20, just past "RIFF", the size, "WAVE", "fmt " and the fmt size.
    std::string b = "WAVEdata";
    put32(b, 0);
    b += "fmt ";
    put32(b, 16);
    b += wav_bytes({}, "").substr(20, 16);
    std::string out = "RIFF";
    put32(out, static_cast<std::uint32_t>(b.size()));
    cases.push_back({out + b, "the WAV data chunk comes before its fmt chunk"});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      // An image that is accepted is reported as a failure. Only an Error thrown here has its text
      // compared.
      WavReader::from_bytes(c.bytes);
      ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
      EXPECT_EQ(e.text(), c.text);
    }
  }
}

TEST(WavReader, TruncatedDataChunkStopsAtTheLastWholeSample) {
  std::string data;
  for (int v : {10, 20, 30}) put16(data, static_cast<unsigned>(v));
  data.push_back('\x01');  // half a sample
  // The header claims 1000 data bytes but only 7 follow: three whole samples and a stray byte. The
  // reader must count 3 samples and not flag a read error.
  WavReader r = WavReader::from_bytes(wav_bytes({1, 1, 8000, 2, 16}, data, 1000));
  EXPECT_EQ(r.total_samples(), 3u);
  EXPECT_EQ(read_all_int(r), (std::vector<std::int32_t>{10, 20, 30}));
  EXPECT_FALSE(r.read_error());
}

TEST(WavReader, OpeningAFifoFailsInsteadOfBlocking) {
  TempDir dir;
  // A named pipe has no writer here, so a plain open for reading would wait. The reader must
  // refuse it by file type.
  ASSERT_EQ(::mkfifo((dir / "p.wav").c_str(), 0600), 0);
  try {
    WavReader::open(dir / "p.wav");
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "not a regular file");
  }
  try {
    WavReader::open(dir / "missing.wav");
    ADD_FAILURE();
  } catch (const Error& e) {
    // A missing file surfaces the system message together with its error number.
    EXPECT_EQ(e.text(), "No such file or directory (os error 2)");
  }
}

TEST(WavWriter, FlushedFileIsCompleteWhileTheWriterStaysOpen) {
  TempDir dir;
  auto p = dir / "a.wav";
  WavWriter w = WavWriter::create(p, {2, 48000, 16, WavSampleFormat::Int});
  // 10000 samples of 16 bits make 20000 data bytes, which flush must put on disk with a header
  // that counts them.
  for (int i = 0; i < 10000; ++i) w.write_sample(static_cast<std::int16_t>(i));
  w.flush();
  for (int i = 0; i < 3; ++i) w.write_sample(1);  // still buffered, not yet in the header
  // The copy is a snapshot taken while w is open, so it holds only what flush wrote: 44 + 20000
  // bytes, without the three later samples.
  std::filesystem::copy_file(p, dir / "copy.wav");
  WavReader r = WavReader::open(dir / "copy.wav");
  EXPECT_EQ(r.total_samples(), 10000u);
  auto all = read_all_int(r);
  ASSERT_EQ(all.size(), 10000u);
  EXPECT_EQ(all[9999], 9999);
  EXPECT_EQ(std::filesystem::file_size(dir / "copy.wav"), 44u + 20000u);
}

TEST(WavWriter, AppendKeepsUncountedSamplesAndDropsAPartialFrame) {
  TempDir dir;
  auto p = dir / "a.wav";
  // A writer killed after putting out 3 whole stereo frames and one byte, whose header still says
  // one frame.
  std::string data;
  for (int v : {1, 2, 3, 4, 5, 6}) put16(data, static_cast<unsigned>(v));
  data.push_back('\x7f');
  // The header claims 4 data bytes, one stereo frame, but 12 bytes and a stray byte follow.
  write_text(p, wav_bytes({1, 2, 8000, 4, 16}, data, 4));
  {
    WavWriter w = WavWriter::append(p);
    // append counts samples from the bytes present, giving 12 / 2 = 6, and drops the stray byte.
    EXPECT_EQ(w.samples(), 6u);
    EXPECT_EQ(w.shape(), (WavShape{2, 8000, 16, WavSampleFormat::Int}));
    const std::int16_t more[] = {7, 8};
    w.write_samples(more);
    w.finalize();
  }
  WavReader r = WavReader::open(p);
  EXPECT_EQ(read_all_int(r), (std::vector<std::int32_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  std::string b = read_text(p);
  // 8 samples make 16 data bytes. The RIFF size at offset 4 must equal the file size minus 8, and
  // the data size at offset 40 must be 16.
  EXPECT_EQ(b.size(), 44u + 16u);
  EXPECT_EQ(get32(b, 4), b.size() - 8);
  EXPECT_EQ(get32(b, 40), 16u);
}

TEST(WavWriter, AppendRefusesFilesItWouldCorrupt) {
  TempDir dir;
  std::string two(4, '\0');
  struct Case {
    const char* name;
    std::string bytes;
    const char* text;
  };
  // The data chunk here is followed by another chunk, which appended samples would overwrite.
  std::string trailing = wav_bytes({1, 1, 8000, 2, 16}, two);
  trailing += "LIST";
  put32(trailing, 4);
  trailing += "abcd";
  std::vector<Case> cases = {
      {"trailing chunk", trailing, "the WAV data chunk is not the last chunk"},
      {"24-bit", wav_bytes({1, 1, 8000, 3, 24}, std::string(3, '\0')),
       "only 16-bit integer WAV files can be appended to"},
      {"float", wav_bytes({3, 1, 8000, 4, 32}, two), "only 16-bit integer WAV files can be appended to"},
      {"zero channels", wav_bytes({1, 0, 8000, 2, 16}, two), "the WAV header has zero channels"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = dir / "x.wav";
    write_text(p, c.bytes);
    try {
      WavWriter::append(p);
      ADD_FAILURE();
    } catch (const Error& e) {
      EXPECT_EQ(e.text(), c.text);
    }
    // A refused append must leave the file unchanged byte for byte.
    EXPECT_EQ(read_text(p), c.bytes);
  }
}

TEST(WavWriter, StopsBeforeTheRiffSizeLimitWithoutWriting) {
  TempDir dir;
  auto p = dir / "big.wav";
  // A sparse file whose data chunk is 2 frames short of the largest size the header can express.
  const std::uint64_t limit = (0xFFFFFFFFull - 36) / 4 * 4;
  const std::uint64_t have = limit - 8;
  write_text(p, wav_header({2, 48000, 16, WavSampleFormat::Int}, static_cast<std::uint32_t>(have)));
  // resize_file extends the file to match the header without writing gigabytes of samples.
  std::filesystem::resize_file(p, 44 + have);
  WavWriter w = WavWriter::append(p);
  const std::int16_t frame[] = {1, 2, 3, 4, 5, 6};
  try {
    // Three frames are 12 bytes against an 8-byte gap. The whole call must fail and write nothing,
    // or the 4-sample write below would not fit exactly.
    w.write_samples(frame);
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), kWavSizeLimitText);
  }
  w.write_samples(std::span(frame, 4));  // exactly fills it
  EXPECT_THROW(w.write_sample(0), Error);
  w.finalize();
  // The file ends at exactly 44 + limit, and its header counts limit / 2 samples.
  EXPECT_EQ(std::filesystem::file_size(p), 44 + limit);
  WavReader r = WavReader::open(p);
  EXPECT_EQ(r.total_samples(), limit / 2);
}

TEST(WavWriter, AWriteErrorIsKeptAndRaisedByEveryLaterCall) {
  TempDir dir;
  auto p = dir / "a.wav";
  std::string first;
  {
    // The size limit lets 10000 data bytes through, so the loop of 20000 samples, 40000 bytes,
    // must fail part-way.
    ScopedFileSizeLimit limit(44 + 10000);
    WavWriter w = WavWriter::create(p, {1, 8000, 16, WavSampleFormat::Int});
    try {
      for (int i = 0; i < 20000; ++i) w.write_sample(1);
      ADD_FAILURE();
    } catch (const Error& e) {
      first = e.text();
    }
    // Once a write has failed the error is kept, so a later write throws without touching the
    // file.
    EXPECT_THROW(w.write_sample(1), Error);
    try {
      w.flush();
    } catch (const Error& e) {
      EXPECT_EQ(e.text(), first);
    }
  }
  EXPECT_EQ(first, "File too large (os error 27)");
  // What did reach the disk is still a readable file.
  WavReader r = WavReader::open(p);
  // At most 10000 data bytes fit under the limit, which is 5000 samples. The header written on
  // destruction must still make the file readable.
  EXPECT_LE(r.total_samples(), 5000u);
}

// A full disk or a file-size limit stops a write part-way: the file must still say exactly what it
// holds, in whole frames, whether the writer created it or continued it.
TEST(WavWriter, AFailedWriteLeavesAHeaderThatMatchesTheData) {
  struct Case {
    const char* name;
    std::uint16_t channels;
    std::size_t existing_samples;  // > 0: an appended file
    // Odd limits of 10001 and 10003 put the cut inside a sample or frame, which the writer must
    // round down.
    std::uint64_t data_limit;      // sample bytes the limit lets through
  };
  const Case cases[] = {
      {"new mono file", 1, 0, 10001},
      {"new stereo file", 2, 0, 10003},
      {"appended stereo file", 2, 600, 10002},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto p = dir / "a.wav";
    const WavShape shape{c.channels, 8000, 16, WavSampleFormat::Int};
    // The appended case starts from 600 samples (1200 bytes), which is below the limit.
    if (c.existing_samples > 0) write_text(p, encode_wav(shape, std::vector<std::int16_t>(c.existing_samples, 5)));
    std::string error;
    {
      ScopedFileSizeLimit limit(44 + c.data_limit);
      WavWriter w = c.existing_samples > 0 ? WavWriter::append(p) : WavWriter::create(p, shape);
      std::vector<std::int16_t> block(1000, 7);
      // The twenty blocks total 40000 bytes, so every case stops part-way and error_of's text is
      // compared with the system message.
      error = tessaverdin::testing::error_of([&] {
        for (int i = 0; i < 20; ++i) w.write_samples(block);
      });
    }
    EXPECT_EQ(error, "File too large (os error 27)");
    const std::uint64_t frame = c.channels * 2u;
    // The data that survives is the limit rounded down to whole frames. Mono 10001 with 2-byte
    // frames gives 10000; stereo 10003 and 10002 with 4-byte frames also give 10000.
    const std::uint64_t data = c.data_limit / frame * frame;
    const std::string bytes = read_text(p);
    ASSERT_EQ(bytes.size(), 44 + data);
    // The header must equal the one wav_header builds for exactly the surviving bytes. So a
    // partial frame is neither counted nor left in the file.
    EXPECT_EQ(bytes.substr(0, 44), wav_header(shape, static_cast<std::uint32_t>(data)));
  }
}

}  // namespace
}  // namespace tessaverdin::audio
