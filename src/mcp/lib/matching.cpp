#include "mcp/lib/matching.hpp"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "common/text.hpp"

namespace tessaverdin::mcp {

namespace {

bool is_ascii(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

inline unsigned char ascii_lower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

constexpr std::size_t npos = std::string_view::npos;

#if defined(__x86_64__)
__attribute__((target("avx2"))) std::size_t high_or_backslash_avx2(const char* p, std::size_t& i, std::size_t n) {
  const __m256i bs = _mm256_set1_epi8('\\');
  while (i + 32 <= n) {
    __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    unsigned mask = static_cast<unsigned>(_mm256_movemask_epi8(b)) |
                    static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(b, bs)));
    if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(mask));
    i += 32;
  }
  return npos;
}

const bool kHaveAvx2 = __builtin_cpu_supports("avx2");
#endif

// First byte at or after `from` beyond ASCII or a backslash, or npos. The common case is long
// runs of plain text, so it goes a vector (or a word) at a time.
std::size_t next_high_or_backslash(std::string_view s, std::size_t from) {
  const char* p = s.data();
  std::size_t n = s.size();
  std::size_t i = from;
#if defined(__x86_64__)
  if (kHaveAvx2) {
    std::size_t r = high_or_backslash_avx2(p, i, n);
    if (r != npos) return r;
  }
#endif
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kBackslash = 0x5C5C5C5C5C5C5C5Cull;
  while (i + 8 <= n) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    std::uint64_t x = w ^ kBackslash;
    // A zero byte in x is a backslash in w; (x - 1s) & ~x & high flags it.
    if ((w & kHigh) != 0 || ((x - kOnes) & ~x & kHigh) != 0) break;
    i += 8;
  }
  for (; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(p[i]);
    if (c >= 0x80 || c == '\\') return i;
  }
  return npos;
}

std::size_t next_backslash(std::string_view s, std::size_t from) {
  if (from >= s.size()) return npos;
  const void* b = std::memchr(s.data() + from, '\\', s.size() - from);
  return b ? static_cast<std::size_t>(static_cast<const char*>(b) - s.data()) : npos;
}

constexpr std::string_view kDottedCapitalI = "\xC4\xB0";  // U+0130
constexpr std::string_view kKelvinSign = "\xE2\x84\xAA";  // U+212A

// First backslash, U+0130 or U+212A at or after `from`, or npos: what can hide an ASCII match.
std::size_t next_hiding(std::string_view s, std::size_t from) {
  for (;;) {
    std::size_t p = next_high_or_backslash(s, from);
    if (p == npos) return npos;
    std::string_view rest = s.substr(p);
    if (rest[0] == '\\' || rest.starts_with(kDottedCapitalI) || rest.starts_with(kKelvinSign)) return p;
    from = p + 1;
  }
}

}  // namespace

std::string lower_for_match(std::string_view text) {
  if (!is_ascii(text)) return to_lower_full(text);
  std::string out(text);
  for (char& c : out) c = static_cast<char>(ascii_lower(static_cast<unsigned char>(c)));
  return out;
}

Needle::Needle(std::string_view query)
    : lower_(lower_for_match(query)), ascii_(is_ascii(lower_)), pattern_(lower_, true) {}

bool Needle::may_occur_in(std::string_view json_text) const {
  if (lower_.empty()) return true;
  if (!ascii_) return next_high_or_backslash(json_text, 0) != npos;
  return pattern_.find(json_text, 0) != npos || may_hide_ascii_match(json_text);
}

bool may_hide_ascii_match(std::string_view json_text) { return next_hiding(json_text, 0) != npos; }

bool Needle::matches(std::string_view candidate) const {
  if (lower_.empty()) return true;
  std::string text = lower_for_match(candidate);
  // glibc's memmem is linear in both lengths (Two-Way), unlike a naive substring search.
  return ::memmem(text.data(), text.size(), lower_.data(), lower_.size()) != nullptr;
}

namespace {

// Rough frequency of a byte in event logs (JSON lines of English text); the search anchors on
// the two rarest bytes of the pattern so that few candidates need a full comparison.
int byte_weight(unsigned char c) {
  static constexpr std::string_view kByFrequency = "etaoinshrdlcumwfgypbvkjxqz";
  if (c == ' ' || c == '"') return 100;
  unsigned char l = ascii_lower(c);
  if (l >= 'a' && l <= 'z') return 90 - 3 * static_cast<int>(kByFrequency.find(static_cast<char>(l)));
  if ((c >= '0' && c <= '9') || c == ':' || c == ',') return 40;
  if (c == '_' || c == '{' || c == '}') return 15;
  return c >= 0x80 ? 5 : 10;
}

}  // namespace

BytePattern::BytePattern(std::string pattern, bool ignore_ascii_case)
    : pattern_(std::move(pattern)), fold_(ignore_ascii_case) {
  if (fold_) {
    for (char& c : pattern_) c = static_cast<char>(ascii_lower(static_cast<unsigned char>(c)));
  }
  const std::size_t m = pattern_.size();
  if (m == 0) return;
  auto weight = [&](std::size_t k) { return byte_weight(static_cast<unsigned char>(pattern_[k])); };
  std::size_t a = 0;
  for (std::size_t k = 1; k < m; ++k) {
    if (weight(k) < weight(a)) a = k;
  }
  std::size_t b = a == m - 1 ? 0 : m - 1;
  for (std::size_t k = 0; k < m; ++k) {
    if (k != a && weight(k) < weight(b)) b = k;
  }
  anchor1_ = std::min(a, b);
  anchor2_ = std::max(a, b);
  border_.assign(m, 0);
  for (std::size_t k = 1, len = 0; k < m; ++k) {
    while (len > 0 && pattern_[k] != pattern_[len]) len = border_[len - 1];
    if (pattern_[k] == pattern_[len]) ++len;
    border_[k] = len;
  }
}

std::size_t BytePattern::find_linear(std::string_view text, std::size_t from) const {
  const std::size_t m = pattern_.size();
  if (m == 0) return from <= text.size() ? from : npos;
  const auto* t = reinterpret_cast<const unsigned char*>(text.data());
  const auto* pat = reinterpret_cast<const unsigned char*>(pattern_.data());
  std::size_t len = 0;
  for (std::size_t i = from; i < text.size(); ++i) {
    unsigned char c = fold_ ? ascii_lower(t[i]) : t[i];
    while (len > 0 && c != pat[len]) len = border_[len - 1];
    if (c == pat[len]) ++len;
    if (len == m) return i + 1 - m;
  }
  return npos;
}

bool BytePattern::matches_at(const unsigned char* t) const { return equal_prefix(t) == pattern_.size(); }

std::size_t BytePattern::equal_prefix(const unsigned char* t) const {
  const auto* pat = reinterpret_cast<const unsigned char*>(pattern_.data());
  const std::size_t m = pattern_.size();
  std::size_t j = 0;
  if (fold_) {
    while (j < m && ascii_lower(t[j]) == pat[j]) ++j;
  } else {
    while (j < m && t[j] == pat[j]) ++j;
  }
  return j;
}

namespace {
// Returned by a filtered loop whose full comparisons have cost too much; `i` is then the first
// candidate start it did not examine.
constexpr std::size_t kOverBudget = std::string_view::npos - 1;

// Full comparisons may cost this many bytes per byte of text passed over (plus a start-up
// allowance of a few pattern lengths) before the search turns linear.
struct Budget {
  std::size_t from, m;
  std::size_t compared = 0;
  // The pattern stands at `t`; counts what the comparison cost.
  bool check(const BytePattern& pat, const unsigned char* t) {
    std::size_t equal = pat.equal_prefix(t);
    compared += equal + 1;
    return equal == m;
  }
  bool spent(std::size_t i) const { return compared > 8 * (i - from) + 4 * m; }
};
}  // namespace

#if defined(__x86_64__)

// Thirty-two candidate starts at a time where the processor has AVX2 (checked once at run
// time); returns the first match in [i, limit) of candidate starts, npos or kOverBudget, and
// leaves `i` at the first start it did not examine.
__attribute__((target("avx2"))) static std::size_t find_avx2(const unsigned char* t, std::size_t& i, std::size_t limit,
                                                             std::size_t a1, std::size_t a2, unsigned char f1c,
                                                             unsigned char f2c, unsigned char l1c, unsigned char l2c,
                                                             const BytePattern& pat, Budget& budget) {
  const __m256i f1 = _mm256_set1_epi8(static_cast<char>(f1c)), f2 = _mm256_set1_epi8(static_cast<char>(f2c));
  const __m256i l1 = _mm256_set1_epi8(static_cast<char>(l1c)), l2 = _mm256_set1_epi8(static_cast<char>(l2c));
  while (i + 32 <= limit) {
    __m256i bf = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + i + a1));
    __m256i bl = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + i + a2));
    __m256i hit = _mm256_and_si256(_mm256_or_si256(_mm256_cmpeq_epi8(bf, f1), _mm256_cmpeq_epi8(bf, f2)),
                                   _mm256_or_si256(_mm256_cmpeq_epi8(bl, l1), _mm256_cmpeq_epi8(bl, l2)));
    unsigned mask = static_cast<unsigned>(_mm256_movemask_epi8(hit));
    while (mask != 0) {
      unsigned bit = static_cast<unsigned>(__builtin_ctz(mask));
      if (budget.check(pat, t + i + bit)) return i + bit;
      mask &= mask - 1;
    }
    i += 32;
    if (budget.spent(i)) return kOverBudget;
  }
  return std::string_view::npos;
}
#endif

std::size_t BytePattern::find(std::string_view text, std::size_t from) const {
  const std::size_t m = pattern_.size();
  const std::size_t n = text.size();
  if (m == 0) return from <= n ? from : npos;
  if (from > n || n - from < m) return npos;
  const auto* t = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char first = static_cast<unsigned char>(pattern_[anchor1_]);
  const unsigned char last = static_cast<unsigned char>(pattern_[anchor2_]);
  auto upper = [&](unsigned char c) -> unsigned char {
    return (fold_ && c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 32) : c;
  };
  std::size_t i = from;
  Budget budget{from, m};
#if defined(__x86_64__)
  // Candidate starts i need every byte up to i + m - 1 inside the text.
  if (kHaveAvx2 && n >= m - 1 + 32) {
    std::size_t r =
        find_avx2(t, i, n - (m - 1), anchor1_, anchor2_, first, upper(first), last, upper(last), *this, budget);
    if (r == kOverBudget) return find_linear(text, i);
    if (r != npos) return r;
  }
  // Sixteen candidate starts at a time: a start survives when both anchor bytes fit; only
  // survivors are compared in full.
  const __m128i f1 = _mm_set1_epi8(static_cast<char>(first)), f2 = _mm_set1_epi8(static_cast<char>(upper(first)));
  const __m128i l1 = _mm_set1_epi8(static_cast<char>(last)), l2 = _mm_set1_epi8(static_cast<char>(upper(last)));
  while (i + m - 1 + 16 <= n) {
    __m128i bf = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i + anchor1_));
    __m128i bl = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i + anchor2_));
    __m128i hit = _mm_and_si128(_mm_or_si128(_mm_cmpeq_epi8(bf, f1), _mm_cmpeq_epi8(bf, f2)),
                                _mm_or_si128(_mm_cmpeq_epi8(bl, l1), _mm_cmpeq_epi8(bl, l2)));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
    while (mask != 0) {
      unsigned bit = static_cast<unsigned>(__builtin_ctz(mask));
      if (budget.check(*this, t + i + bit)) return i + bit;
      mask &= mask - 1;
    }
    i += 16;
    if (budget.spent(i)) return find_linear(text, i);
  }
#endif
  for (; i + m <= n; ++i) {
    unsigned char c = t[i + anchor1_];
    if (c == first || c == upper(first)) {
      if (budget.check(*this, t + i)) return i;
      if (budget.spent(i + 1)) return find_linear(text, i + 1);
    }
  }
  return npos;
}

void LineFinder::want_word(std::string word) { patterns_.emplace_back(std::move(word), false); }

void LineFinder::want_match(const Needle& needle) {
  if (needle.empty()) {
    every_line_ = true;
  } else if (needle.ascii()) {
    needle_index_ = patterns_.size();
    patterns_.push_back(needle.pattern());
    ascii_needle_ = true;
  } else {
    any_high_byte_ = true;
  }
}

bool LineFinder::for_each(std::string_view content, const std::function<bool(std::string_view)>& line) const {
  const std::size_t n = content.size();
  auto emit = [&](std::size_t start, std::size_t end) {
    std::string_view l = content.substr(start, end - start);
    if (end < n && !l.empty() && l.back() == '\r') l.remove_suffix(1);
    return line(l);
  };
  auto line_end = [&](std::size_t p) {
    const void* nl = std::memchr(content.data() + p, '\n', n - p);
    return nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - content.data()) : n;
  };
  if (every_line_) {
    for (std::size_t pos = 0; pos < n;) {
      std::size_t end = line_end(pos);
      if (!emit(pos, end)) break;
      pos = end + 1;
    }
    return true;
  }
  auto special_from = [&](std::size_t from) {
    if (any_high_byte_) return next_high_or_backslash(content, from);
    return ascii_needle_ ? next_hiding(content, from) : next_backslash(content, from);
  };
  // Next candidate position of each source, kept at or after the cursor.
  std::vector<std::size_t> next(patterns_.size());
  for (std::size_t k = 0; k < patterns_.size(); ++k) next[k] = patterns_[k].find(content, 0);
  std::size_t special = special_from(0);
  const bool needle_may_occur =
      ascii_needle_ ? (next[needle_index_] != npos || special != npos) : (any_high_byte_ && special != npos);
  std::size_t cursor = 0;
  while (cursor < n) {
    std::size_t p = special;
    for (std::size_t v : next) p = std::min(p, v);
    if (p == npos) break;
    std::size_t start = p;
    while (start > cursor && content[start - 1] != '\n') --start;
    std::size_t end = line_end(p);
    if (!emit(start, end)) break;
    cursor = end + 1;
    if (special != npos && special < cursor) special = special_from(cursor);
    for (std::size_t k = 0; k < patterns_.size(); ++k) {
      if (next[k] != npos && next[k] < cursor) next[k] = patterns_[k].find(content, cursor);
    }
  }
  return needle_may_occur;
}

}  // namespace tessaverdin::mcp
