/*
 * Walks a whisper.cpp ggml model file from front to back with a bounds-checked cursor, and throws
 * Error at the first thing whisper.cpp could not run. It range-checks the eleven header integers.
 * It checks the counts of the mel filter bank and the vocabulary, then skips their data. It then
 * matches each tensor record against a table built from the header: the name must be expected and
 * not yet seen, the shape must be exact, and the stored byte size must equal what the kind's type
 * implies. The result carries the header and the number of distinct tensors read.
 */
#include "transcription/ggml_check.hpp"

#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <ggml.h>

#include "common/error.hpp"

namespace tessaverdin::transcription {

namespace {

constexpr std::uint32_t kGgmlMagic = 0x67676d6c;
constexpr std::int32_t kMelBins = 201;  // 1 + 400 / 2 frequency bins of whisper.cpp's FFT

// Sequential reader over the first `size` bytes of the file. Every read and skip checks the
// remaining length first, so a truncated file throws instead of going past `size`, and the
// position advances only on success.
class FileCursor {
 public:
  FileCursor(const platform::File& file, std::uint64_t size) : file_(file), size_(size) {}
  std::uint64_t pos() const { return pos_; }
  std::uint64_t left() const { return size_ - pos_; }
  // A short read from read_at is treated like truncation. A nonzero OS error code becomes
  // os_error.
  void read(void* out, std::size_t n) {
    if (n > left()) throw Error("the file ends early");
    platform::IoResult r = file_.read_at(pos_, out, n);
    if (r.error != 0) throw os_error(r.error);
    if (r.bytes < n) throw Error("the file ends early");
    pos_ += n;
  }
  // Reads four bytes in host byte order.
  std::int32_t i32() {
    std::int32_t v;
    read(&v, 4);
    return v;
  }
  // Moves past data without reading it, so the filter bank, long vocabulary entries and tensor
  // payloads cost no I/O. It uses the same bound check as read.
  void skip(std::uint64_t n) {
    if (n > left()) throw Error("the file ends early");
    pos_ += n;
  }

 private:
  const platform::File& file_;
  std::uint64_t size_;
  std::uint64_t pos_ = 0;
};

// Storage class of an expected tensor: F32 is always f32, Weight uses the type derived from the
// header's ftype, and Conv uses vtype (f16) in check_ggml_model.
enum class Kind { F32, Weight, Conv };
// ne is the ggml shape, innermost dimension first, with unused trailing dimensions set to 1.
struct Expected {
  std::int64_t ne[3];
  Kind kind;
};

// emplace keeps the first entry if a name is added twice.
void add(std::map<std::string, Expected>& m, std::string name, std::int64_t a, std::int64_t b, std::int64_t c, Kind k) {
  m.emplace(std::move(name), Expected{{a, b, c}, k});
}

// Adds the tensors of one transformer block of width s under prefix p: two layer norms, a 4*s-wide
// MLP and the attention projections. Decoder blocks (cross) also get cross-attention and its layer
// norm. key has no bias entry, so a key.bias record is refused as unknown. For example, s=512
// gives mlp.0.weight the shape {512, 2048, 1}.
void add_block(std::map<std::string, Expected>& m, const std::string& p, std::int64_t s, bool cross) {
  add(m, p + "mlp_ln.weight", s, 1, 1, Kind::F32);
  add(m, p + "mlp_ln.bias", s, 1, 1, Kind::F32);
  add(m, p + "mlp.0.weight", s, 4 * s, 1, Kind::Weight);
  add(m, p + "mlp.0.bias", 4 * s, 1, 1, Kind::F32);
  add(m, p + "mlp.2.weight", 4 * s, s, 1, Kind::Weight);
  add(m, p + "mlp.2.bias", s, 1, 1, Kind::F32);
  add(m, p + "attn_ln.weight", s, 1, 1, Kind::F32);
  add(m, p + "attn_ln.bias", s, 1, 1, Kind::F32);
  std::vector<std::string> attns = {"attn."};
  if (cross) {
    attns.push_back("cross_attn.");
    add(m, p + "cross_attn_ln.weight", s, 1, 1, Kind::F32);
    add(m, p + "cross_attn_ln.bias", s, 1, 1, Kind::F32);
  }
  for (const auto& a : attns) {
    add(m, p + a + "query.weight", s, s, 1, Kind::Weight);
    add(m, p + a + "query.bias", s, 1, 1, Kind::F32);
    add(m, p + a + "key.weight", s, s, 1, Kind::Weight);
    add(m, p + a + "value.weight", s, s, 1, Kind::Weight);
    add(m, p + a + "value.bias", s, 1, 1, Kind::F32);
    add(m, p + a + "out.weight", s, s, 1, Kind::Weight);
    add(m, p + a + "out.bias", s, 1, 1, Kind::F32);
  }
}

// Builds the table of every tensor the header implies. A block without cross-attention has 15
// entries, one with it has 24, and the encoder and decoder tops add 7 and 4. With 4 layers each
// side that is 7 + 4*15 + 4 + 4*24 = 167 tensors.
std::map<std::string, Expected> expected_tensors(const GgmlModelInfo& h) {
  std::map<std::string, Expected> m;
  const std::int64_t s = h.n_audio_state;
  add(m, "encoder.positional_embedding", s, h.n_audio_ctx, 1, Kind::F32);
  add(m, "encoder.conv1.weight", 3, h.n_mels, s, Kind::Conv);
  add(m, "encoder.conv1.bias", 1, s, 1, Kind::F32);
  add(m, "encoder.conv2.weight", 3, s, s, Kind::Conv);
  add(m, "encoder.conv2.bias", 1, s, 1, Kind::F32);
  add(m, "encoder.ln_post.weight", s, 1, 1, Kind::F32);
  add(m, "encoder.ln_post.bias", s, 1, 1, Kind::F32);
  for (std::int32_t i = 0; i < h.n_audio_layer; ++i) add_block(m, fmt::format("encoder.blocks.{}.", i), s, false);
  const std::int64_t t = h.n_text_state;
  add(m, "decoder.positional_embedding", t, h.n_text_ctx, 1, Kind::F32);
  add(m, "decoder.token_embedding.weight", t, h.n_vocab, 1, Kind::Weight);
  add(m, "decoder.ln.weight", t, 1, 1, Kind::F32);
  add(m, "decoder.ln.bias", t, 1, 1, Kind::F32);
  for (std::int32_t i = 0; i < h.n_text_layer; ++i) add_block(m, fmt::format("decoder.blocks.{}.", i), t, true);
  return m;
}

void require(bool ok, std::string_view what) {
  if (!ok) throw Error(std::string(what));
}

// The weight types whisper.cpp's own quantizer writes for Whisper models. ggml's mapping
// function aborts the process on any other value, so it is never asked about one.
ggml_type weight_type(std::int32_t ftype) {
  switch (ftype) {
    case GGML_FTYPE_MOSTLY_F16: return GGML_TYPE_F16;
    case GGML_FTYPE_MOSTLY_Q4_0: return GGML_TYPE_Q4_0;
    case GGML_FTYPE_MOSTLY_Q4_1: return GGML_TYPE_Q4_1;
    case GGML_FTYPE_MOSTLY_Q5_0: return GGML_TYPE_Q5_0;
    case GGML_FTYPE_MOSTLY_Q5_1: return GGML_TYPE_Q5_1;
    case GGML_FTYPE_MOSTLY_Q8_0: return GGML_TYPE_Q8_0;
    case GGML_FTYPE_MOSTLY_Q2_K: return GGML_TYPE_Q2_K;
    case GGML_FTYPE_MOSTLY_Q3_K: return GGML_TYPE_Q3_K;
    case GGML_FTYPE_MOSTLY_Q4_K: return GGML_TYPE_Q4_K;
    case GGML_FTYPE_MOSTLY_Q5_K: return GGML_TYPE_Q5_K;
    case GGML_FTYPE_MOSTLY_Q6_K: return GGML_TYPE_Q6_K;
    default: return GGML_TYPE_COUNT;
  }
}

// Validates the file's own type code before ggml is asked about it. A code whose block or element
// size is zero counts as unknown.
bool usable_type(std::int32_t t) {
  if (t < 0 || t >= GGML_TYPE_COUNT) return false;
  auto type = static_cast<ggml_type>(t);
  return ggml_blck_size(type) > 0 && ggml_type_size(type) > 0;
}

}  // namespace

GgmlModelInfo check_ggml_model(const platform::File& file, std::uint64_t size) {
  FileCursor f(file, size);
  std::uint32_t magic = 0;
  f.read(&magic, 4);
  require(magic == kGgmlMagic, "not a ggml model file (bad magic)");
  GgmlModelInfo h;
  for (std::int32_t* p : {&h.n_vocab, &h.n_audio_ctx, &h.n_audio_state, &h.n_audio_head, &h.n_audio_layer,
                          &h.n_text_ctx, &h.n_text_state, &h.n_text_head, &h.n_text_layer, &h.n_mels, &h.ftype}) {
    *p = f.i32();
  }
  // The upper bounds keep every later shape small enough for the 64-bit size products below.
  require(h.n_vocab >= 51864 && h.n_vocab <= (1 << 20), "vocabulary size out of range");
  require(h.n_audio_ctx >= 1 && h.n_audio_ctx <= 1 << 16, "audio context out of range");
  require(h.n_text_ctx >= 1 && h.n_text_ctx <= 1 << 16, "text context out of range");
  require(h.n_audio_state >= 1 && h.n_audio_state <= 1 << 14, "audio state out of range");
  // Both halves are later checked against shapes built from these values, so the text state must
  // equal the audio state.
  require(h.n_text_state == h.n_audio_state, "text and audio state differ");
  // Each head count must divide its state. A state of 512 with 8 heads passes (64 per head); with
  // 7 heads it fails.
  require(h.n_audio_head >= 1 && h.n_audio_state % h.n_audio_head == 0, "audio heads do not divide the state");
  require(h.n_text_head >= 1 && h.n_text_state % h.n_text_head == 0, "text heads do not divide the state");
  require(h.n_audio_layer >= 1 && h.n_audio_layer <= 256, "audio layer count out of range");
  require(h.n_text_layer >= 1 && h.n_text_layer <= 256, "text layer count out of range");
  require(h.n_mels >= 1 && h.n_mels <= 512, "mel band count out of range");
  require(h.ftype >= 0, "bad weight type");
  // f32 weights (ftype 0) load, but whisper.cpp's CPU convolution then aborts: it needs f16.
  const ggml_type wtype = weight_type(h.ftype % GGML_QNT_VERSION_FACTOR);
  // Only the remainder of ftype after GGML_QNT_VERSION_FACTOR selects the weight type, so the
  // quantization version part is ignored.
  require(wtype != GGML_TYPE_COUNT, "unsupported weight type");
  // Convolution kernels are expected in f16 whatever ftype says.
  const ggml_type vtype = GGML_TYPE_F16;

  const std::int32_t n_mel = f.i32();
  const std::int32_t n_fft = f.i32();
  // The bank must hold n_mels rows of kMelBins floats of 4 bytes each. For example, 80 mels give
  // 80 * 201 * 4 = 64320 bytes skipped.
  require(n_mel == h.n_mels && n_fft == kMelBins, "mel filter bank does not match the model");
  f.skip(static_cast<std::uint64_t>(n_mel) * static_cast<std::uint64_t>(n_fft) * 4);

  const std::int32_t n_words = f.i32();
  // Zero words pass this check but then fail the blank-token check below.
  require(n_words >= 0 && n_words <= h.n_vocab, "vocabulary count out of range");
  bool has_blank = false;
  for (std::int32_t i = 0; i < n_words; ++i) {
    std::uint32_t len = 0;
    f.read(&len, 4);
    require(len <= 4096, "vocabulary entry too long");
    // Only a one-byte entry can be the blank token, so only those are read. Every other entry, up
    // to 4096 bytes, is skipped unread.
    if (len == 1) {
      char c = 0;
      f.read(&c, 1);
      has_blank = has_blank || c == ' ';
    } else {
      f.skip(len);
    }
  }
  // whisper.cpp looks the blank token up by its text on every run.
  require(has_blank, "vocabulary lacks the blank token");

  auto expected = expected_tensors(h);
  std::set<std::string> seen;
  // Each record is n_dims, the name length and the type, followed by n_dims sizes, the name and
  // the data.
  while (f.left() > 0) {
    // whisper.cpp stops at a header it cannot read whole; so does this check.
    if (f.left() < 12) break;
    const std::int32_t n_dims = f.i32();
    const std::int32_t name_len = f.i32();
    const std::int32_t ttype = f.i32();
    require(n_dims >= 1 && n_dims <= 3, "tensor with a bad dimension count");
    require(name_len >= 1 && name_len <= 256, "tensor with a bad name length");
    require(usable_type(ttype), "tensor with an unknown type");
    std::int64_t ne[3] = {1, 1, 1};
    // The cap is checked after each factor, and each factor fits in 31 bits, so the product of at
    // most three never overflows int64.
    std::int64_t elements = 1;
    for (std::int32_t i = 0; i < n_dims; ++i) {
      ne[i] = f.i32();
      require(ne[i] >= 1, "tensor with a bad dimension");
      elements *= ne[i];
      require(elements <= (std::int64_t{1} << 31) - 1, "tensor too large");
    }
    std::string name(static_cast<std::size_t>(name_len), '\0');
    f.read(name.data(), name.size());
    // A name must be in the table and appear only once.
    auto it = expected.find(name);
    require(it != expected.end(), "unknown tensor " + name);
    require(seen.insert(name).second, "tensor given twice: " + name);
    const Expected& e = it->second;
    require(ne[0] == e.ne[0] && ne[1] == e.ne[1] && ne[2] == e.ne[2], "tensor with the wrong shape: " + name);
    // The type used for sizes comes from the expected kind; ttype enters only the byte count the
    // file claims.
    const ggml_type type = e.kind == Kind::F32 ? GGML_TYPE_F32 : e.kind == Kind::Weight ? wtype : vtype;
    const std::int64_t blck = ggml_blck_size(type);
    // A block packs blck values, so each row must hold whole blocks. For example, ne[0]=512 with
    // 32-value blocks is 16 blocks.
    require(ne[0] % blck == 0, "tensor row not a whole number of blocks: " + name);
    // nbytes is the payload for the expected type: ne[0]/blck blocks per row times ne[1]*ne[2]
    // rows. An f16 {512, 2048} tensor is 512 * 2 * 2048 = 2097152 bytes, and file_bytes must equal
    // that figure.
    const std::uint64_t nbytes =
        static_cast<std::uint64_t>(ne[0] / blck) * ggml_type_size(type) * static_cast<std::uint64_t>(ne[1] * ne[2]);
    const std::uint64_t file_bytes =
        static_cast<std::uint64_t>(elements) * ggml_type_size(static_cast<ggml_type>(ttype)) / blck;
    require(file_bytes == nbytes, "tensor with the wrong data size: " + name);
    f.skip(nbytes);
  }
  h.tensors = seen.size();
  // Every seen name is distinct and in the table, so equal counts mean every expected tensor is
  // present. A file with no tensor records passes, with tensors = 0.
  require(seen.empty() || seen.size() == expected.size(), "tensors missing from the file");
  return h;
}

}  // namespace tessaverdin::transcription
