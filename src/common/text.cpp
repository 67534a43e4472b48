/*
 * Validates UTF-8 and turns bytes into text. One helper, sequence_length, applies the lead-byte
 * rule from utf8_lead for both the strict check and the lossy conversion. The lossy path copies
 * valid sequences through unchanged and writes one U+FFFD for each maximal invalid prefix.
 * Trimming walks code points inward from both ends with next_code_point and asks ICU whether each
 * one is White_Space. Lower-casing converts the text to an ICU UnicodeString, maps it in the root
 * locale, and converts it back.
 */
#include "common/text.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace tessaverdin {

namespace {

// Length of the valid sequence at p (left bytes available), 0 when invalid; `valid_prefix`
// receives how many bytes form a maximal prefix of some valid sequence (at least 1).
std::size_t sequence_length(const unsigned char* p, std::size_t left, std::size_t& valid_prefix) {
  unsigned char c = p[0];
  valid_prefix = 1;
  // An ASCII byte is a complete sequence on its own.
  if (c < 0x80) return 1;
  Utf8Lead lead = utf8_lead(c);
  // Continuation bytes, C0, C1 and F5..FF start no sequence, so the result is invalid with a
  // prefix of 1.
  if (lead.continuation == 0) return 0;
  std::size_t n = static_cast<std::size_t>(lead.continuation) + 1;
  unsigned char lo = lead.lo, hi = lead.hi;
  for (std::size_t k = 1; k < n; ++k) {
    // Input that ends mid-sequence is invalid; valid_prefix still counts the bytes that matched
    // before the end.
    if (k >= left) return 0;
    unsigned char b = p[k];
    // Only the first continuation byte has a narrowed range. For E0 it is A0..BF, which rules out
    // overlong three-byte forms; for ED it is 80..9F, which rules out surrogates.
    unsigned char l = k == 1 ? lo : 0x80;
    unsigned char h = k == 1 ? hi : 0xBF;
    if (b < l || b > h) return 0;
    // The prefix grows only after a byte passes. For example, E2 82 41 returns 0 with a prefix of
    // 2.
    valid_prefix = k + 1;
  }
  return n;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0, n = bytes.size();
  while (i < n) {
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    std::size_t prefix;
    std::size_t len = sequence_length(p + i, n - i, prefix);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0, n = bytes.size();
  while (i < n) {
    if (p[i] < 0x80) {
      out.push_back(static_cast<char>(p[i++]));
      continue;
    }
    std::size_t prefix;
    std::size_t len = sequence_length(p + i, n - i, prefix);
    if (len == 0) {
      // With E2 82 41, the pair E2 82 becomes one U+FFFD and 41 is read next as 'A'. The prefix is
      // at least 1, so the loop always advances.
      out += "\xEF\xBF\xBD";
      i += prefix;
    } else {
      out.append(bytes.substr(i, len));
      i += len;
    }
  }
  return out;
}

// The path's native bytes go through the lossy conversion, so a name that is not UTF-8 still
// yields text.
std::string path_to_text(const std::filesystem::path& p) { return lossy_utf8(p.native()); }

bool is_unicode_white_space(char32_t c) noexcept {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

char32_t next_code_point(std::string_view s, std::size_t& i) noexcept {
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    ++i;
    return b;
  }
  // The length comes from the lead byte alone, since the input is taken to be valid. For E2 82 AC:
  // n = 3 and cp = 0x2, then (0x2 << 6) | 0x02 = 0x82, then (0x82 << 6) | 0x2C = 0x20AC.
  std::size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
  char32_t cp = b & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
  for (std::size_t k = 1; k < n && i + k < s.size(); ++k) {
    cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  }
  i += n;
  return cp;
}

std::string_view trim_unicode(std::string_view s) noexcept {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t j = begin;
    char32_t c = next_code_point(s, j);
    if (!is_unicode_white_space(c)) break;
    begin = j;
  }
  std::size_t end = s.size();
  while (end > begin) {
    // Step back to the start of the previous code point.
    std::size_t k = end - 1;
    while (k > begin && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) --k;
    // Decoding from the stepped-back start reads the whole last code point. For example, a
    // trailing U+3000 (E3 80 80) is found by stepping back over its two continuation bytes.
    std::size_t j = k;
    char32_t c = next_code_point(s, j);
    if (!is_unicode_white_space(c)) break;
    // end stops at a code point's first byte, so the kept view never ends inside a sequence.
    end = k;
  }
  // The result is a view into s, so it lives only as long as the storage behind s.
  return s.substr(begin, end - begin);
}

std::string to_lower_full(std::string_view s) {
  // ICU's full case mapping works on UTF-16 UnicodeString, hence the round trip. The root locale
  // applies no language-specific rules.
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

int hex_digit_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // Any other character, including signs and blanks, gives -1.
  return -1;
}

}  // namespace tessaverdin
