/*
 * Generates a Whisper model file in whisper.cpp's ggml layout. `write_ggml_model` writes the
 * magic, the eleven hyper-parameters, triangular mel filters and a vocabulary of `ggml_token_text`
 * strings through `Writer`. When tensors are wanted, it then uses `Gen` to emit every tensor
 * record in a fixed order. All random weights come from one generator seeded from the spec, so a
 * seed fixes every weight. `to_half` converts values for the f16 tensors.
 */
#include "support/ggml_model_gen.hpp"

#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>
#include <vector>

namespace tessaverdin::testing {

namespace {

// Converts an IEEE single to half precision by rebiasing the exponent from 127 to 15 and keeping
// the top 10 mantissa bits. For 1.0f, the exponent field 127 gives exp 15 and mantissa 0, which
// yields 0x3c00.
std::uint16_t to_half(float f) {
  std::uint32_t x;
  std::memcpy(&x, &f, 4);
  const std::uint32_t sign = (x >> 16) & 0x8000u;
  std::int32_t exp = static_cast<std::int32_t>((x >> 23) & 0xff) - 127 + 15;
  std::uint32_t mant = x & 0x7fffffu;
  // Results below the smallest normal half become subnormals, with the implicit bit restored
  // before shifting. At exp < -10 they underflow to signed zero.
  if (exp <= 0) {
    if (exp < -10) return static_cast<std::uint16_t>(sign);
    mant |= 0x800000u;
    const std::uint32_t shift = static_cast<std::uint32_t>(14 - exp);
    std::uint32_t h = mant >> shift;
    // Rounds by the highest bit shifted out.
    if ((mant >> (shift - 1)) & 1u) ++h;
    return static_cast<std::uint16_t>(sign | h);
  }
  // Values too large for half become infinity with their sign.
  if (exp >= 31) return static_cast<std::uint16_t>(sign | 0x7c00u);
  std::uint32_t h = (static_cast<std::uint32_t>(exp) << 10) | (mant >> 13);
  if (mant & 0x1000u) ++h;  // round half up; good enough for random weights
  return static_cast<std::uint16_t>(sign | h);
}

// Writes raw values in host byte order. The constructor throws when the file cannot be opened.
class Writer {
 public:
  explicit Writer(const std::filesystem::path& p) : out_(p, std::ios::binary | std::ios::trunc) {
    if (!out_) throw std::runtime_error("cannot write " + p.string());
  }
  void i32(std::int32_t v) { out_.write(reinterpret_cast<const char*>(&v), 4); }
  void u32(std::uint32_t v) { out_.write(reinterpret_cast<const char*>(&v), 4); }
  void f32(float v) { out_.write(reinterpret_cast<const char*>(&v), 4); }
  void f16(float v) {
    std::uint16_t h = to_half(v);
    out_.write(reinterpret_cast<const char*>(&h), 2);
  }
  void bytes(const std::string& s) { out_.write(s.data(), static_cast<std::streamsize>(s.size())); }
  void close() {
    // The stream's fail state is sticky, so checking after close reports any earlier write that
    // failed.
    out_.close();
    if (!out_) throw std::runtime_error("write failed");
  }

 private:
  std::ofstream out_;
};

enum class Fill { Random, One, Zero };

// One rng is shared by all tensors, so the order of the tensor calls decides which values each
// tensor gets. `dist` draws from [-weight_scale, weight_scale).
struct Gen {
  Writer& w;
  const GgmlModelSpec& shape;
  std::mt19937 rng;
  std::uniform_real_distribution<float> dist;

  Gen(Writer& w_, const GgmlModelSpec& s) : w(w_), shape(s), rng(s.seed), dist(-s.weight_scale, s.weight_scale) {}

  // One tensor record. `half`: f16 data (type 1), else f32 (type 0). `value(i)` gives element i.
  template <class F>
  void tensor(const std::string& name, std::vector<std::int32_t> ne, bool half, F value) {
    // Each record holds the dimension count, the name length, the type, each dimension, the name
    // and then the elements. The element count is the product of the dimensions, so {64, 256}
    // writes 16384 values.
    w.i32(static_cast<std::int32_t>(ne.size()));
    w.i32(static_cast<std::int32_t>(name.size()));
    w.i32(half ? 1 : 0);
    std::int64_t n = 1;
    for (auto d : ne) {
      w.i32(d);
      n *= d;
    }
    w.bytes(name);
    for (std::int64_t i = 0; i < n; ++i) {
      float v = value(i);
      if (half) {
        w.f16(v);
      } else {
        w.f32(v);
      }
    }
  }
  void tensor(const std::string& name, std::vector<std::int32_t> ne, bool half, Fill fill) {
    tensor(name, std::move(ne), half, [&](std::int64_t) {
      switch (fill) {
        case Fill::One: return 1.0f;
        case Fill::Zero: return 0.0f;
        case Fill::Random: break;
      }
      // Only Random consumes the generator, once per element.
      return dist(rng);
    });
  }

  // Writes one transformer block of width s, with an MLP hidden width of 4*s. Matrices are f16
  // only when ftype is 1, and every vector stays f32. The key projection has no bias.
  void block(const std::string& p, std::int32_t s, bool cross) {
    const bool wh = shape.ftype == 1;
    tensor(p + "mlp_ln.weight", {s}, false, Fill::One);
    tensor(p + "mlp_ln.bias", {s}, false, Fill::Zero);
    tensor(p + "mlp.0.weight", {s, 4 * s}, wh, Fill::Random);
    tensor(p + "mlp.0.bias", {4 * s}, false, Fill::Random);
    tensor(p + "mlp.2.weight", {4 * s, s}, wh, Fill::Random);
    tensor(p + "mlp.2.bias", {s}, false, Fill::Random);
    tensor(p + "attn_ln.weight", {s}, false, Fill::One);
    tensor(p + "attn_ln.bias", {s}, false, Fill::Zero);
    for (const char* a : {"attn.", "cross_attn."}) {
      std::string q = p + a;
      if (std::string(a) == "cross_attn.") {
        // Encoder blocks stop after self-attention. Decoder blocks add cross-attention, preceded
        // by its own layer norm.
        if (!cross) break;
        tensor(p + "cross_attn_ln.weight", {s}, false, Fill::One);
        tensor(p + "cross_attn_ln.bias", {s}, false, Fill::Zero);
      }
      tensor(q + "query.weight", {s, s}, wh, Fill::Random);
      tensor(q + "query.bias", {s}, false, Fill::Random);
      tensor(q + "key.weight", {s, s}, wh, Fill::Random);
      tensor(q + "value.weight", {s, s}, wh, Fill::Random);
      tensor(q + "value.bias", {s}, false, Fill::Random);
      tensor(q + "out.weight", {s, s}, wh, Fill::Random);
      tensor(q + "out.bias", {s}, false, Fill::Random);
    }
  }
};

}  // namespace

// Spells id in base 26 with letters, most significant first: 0 gives " a", 25 gives " z", 26 gives
// " ba" and 27 gives " bb". Only id 0 starts with 'a', so ids map to distinct texts.
std::string ggml_token_text(std::int32_t id) {
  // whisper.cpp looks up the blank token by its text; GPT-2's vocabulary has it at 220.
  if (id == 220) return " ";
  std::string word;
  std::uint32_t v = static_cast<std::uint32_t>(id);
  do {
    word.insert(word.begin(), static_cast<char>('a' + v % 26));
    v /= 26;
  } while (v > 0);
  return " " + word;
}

void write_ggml_model(const std::filesystem::path& path, const GgmlModelSpec& shape) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  Writer w(path);
  w.u32(0x67676d6c);
  // The eleven int32 hyper-parameters follow the magic in this fixed order.
  for (std::int32_t v :
       {shape.n_vocab, shape.n_audio_ctx, shape.n_audio_state, shape.n_audio_head, shape.n_audio_layer,
        shape.n_text_ctx, shape.n_text_state, shape.n_text_head, shape.n_text_layer, shape.n_mels, shape.ftype}) {
    w.i32(v);
  }
  // Mel filters: n_mel x 201 frequency bins, simple triangles.
  const std::int32_t n_fft = 201;
  w.i32(shape.n_mels);
  w.i32(n_fft);
  for (std::int32_t m = 0; m < shape.n_mels; ++m) {
    // Each filter is a triangle two bins wide on each side, peaking at 1. With 80 mels, filter 0
    // is centred at 201/81 ≈ 2.48.
    const float centre = (static_cast<float>(m) + 1.0f) * n_fft / (shape.n_mels + 1.0f);
    for (std::int32_t k = 0; k < n_fft; ++k) {
      float d = std::abs(static_cast<float>(k) - centre);
      w.f32(d < 2.0f ? (2.0f - d) / 2.0f : 0.0f);
    }
  }
  // The token count comes first, then each token as a u32 byte length followed by its bytes.
  w.i32(shape.n_text_tokens);
  for (std::int32_t i = 0; i < shape.n_text_tokens; ++i) {
    std::string t = ggml_token_text(i);
    w.u32(static_cast<std::uint32_t>(t.size()));
    w.bytes(t);
  }
  // Without tensors, the file ends after the vocabulary.
  if (shape.with_tensors) {
    Gen g(w, shape);
    const bool wh = shape.ftype == 1;
    const std::int32_t s = shape.n_audio_state;
    g.tensor("encoder.positional_embedding", {s, shape.n_audio_ctx}, false, Fill::Random);
    // The convolution weights are f16 for any nonzero ftype, while the other matrices are f16 only
    // for ftype 1.
    g.tensor("encoder.conv1.weight", {3, shape.n_mels, s}, shape.ftype != 0, Fill::Random);
    g.tensor("encoder.conv1.bias", {1, s}, false, Fill::Random);
    g.tensor("encoder.conv2.weight", {3, s, s}, shape.ftype != 0, Fill::Random);
    g.tensor("encoder.conv2.bias", {1, s}, false, Fill::Random);
    g.tensor("encoder.ln_post.weight", {s}, false, Fill::One);
    g.tensor("encoder.ln_post.bias", {s}, false, Fill::Zero);
    for (std::int32_t i = 0; i < shape.n_audio_layer; ++i) {
      g.block("encoder.blocks." + std::to_string(i) + ".", s, false);
    }
    const std::int32_t t = shape.n_text_state;
    g.tensor("decoder.positional_embedding", {t, shape.n_text_ctx}, false, Fill::Random);
    if (shape.favoured_token) {
      // The final layer norm ignores its input (weight 0) and outputs a fixed direction; the
      // favoured token's embedding points along it, every other one is nearly orthogonal.
      const std::int32_t fav = *shape.favoured_token;
      // Element i lies in row i / t and column i % t, so each token's embedding is one row of t
      // values. The favoured row is 4 in column 0 and zero elsewhere. Its dot product with the
      // bias direction (4, 0, …) is 16, while any other row gives under 4 × 0.1 × weight_scale,
      // which is 0.02 at the default 0.05.
      g.tensor("decoder.token_embedding.weight", {t, shape.n_vocab}, wh, [&](std::int64_t i) {
        std::int64_t row = i / t;
        std::int64_t col = i % t;
        if (row == fav) return col == 0 ? 4.0f : 0.0f;
        return g.dist(g.rng) * 0.1f;
      });
      g.tensor("decoder.ln.weight", {t}, false, Fill::Zero);
      g.tensor("decoder.ln.bias", {t}, false, [&](std::int64_t i) { return i == 0 ? 4.0f : 0.0f; });
    } else {
      g.tensor("decoder.token_embedding.weight", {t, shape.n_vocab}, wh, Fill::Random);
      g.tensor("decoder.ln.weight", {t}, false, Fill::One);
      g.tensor("decoder.ln.bias", {t}, false, Fill::Zero);
    }
    for (std::int32_t i = 0; i < shape.n_text_layer; ++i) {
      g.block("decoder.blocks." + std::to_string(i) + ".", t, true);
    }
  }
  // Reports any failed write before the file is considered done.
  w.close();
}

}  // namespace tessaverdin::testing
