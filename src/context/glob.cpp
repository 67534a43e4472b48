/*
 * Compiles a glob text once into tokens and then matches whole strings against them byte by byte.
 * compile folds each run of "*" into one AnyRun token, "?" into AnyOne, a bracket expression into
 * a Class holding inclusive byte ranges, and any other byte into a Literal. matches handles AnyRun
 * itself as its backtrack point and asks token_matches about every other token.
 */
#include "context/glob.hpp"

namespace tessaverdin::context {

std::optional<GlobPattern> GlobPattern::compile(std::string_view text, std::string* error) {
  GlobPattern g;
  g.text_ = std::string(text);
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    Token t;
    if (c == '*') {
      // Consecutive stars are one run.
      if (!g.tokens_.empty() && g.tokens_.back().kind == Token::Kind::AnyRun) continue;
      t.kind = Token::Kind::AnyRun;
    } else if (c == '?') {
      t.kind = Token::Kind::AnyOne;
    } else if (c == '[') {
      t.kind = Token::Kind::Class;
      std::size_t j = i + 1;
      if (j < text.size() && text[j] == '!') {
        t.negated = true;
        ++j;
      }
      bool first = true;
      bool closed = false;
      while (j < text.size()) {
        // A "]" right after the opening (or after "!") is a member, not the end.
        if (text[j] == ']' && !first) {
          closed = true;
          break;
        }
        auto lo = static_cast<unsigned char>(text[j]);
        auto hi = lo;
        // A "-" makes a range only when something other than "]" follows it: "[a-z]" is a..z, but
        // in "[a-]" the "-" is a member by itself. A reversed "[z-a]" rejects the whole pattern.
        if (j + 2 < text.size() && text[j + 1] == '-' && text[j + 2] != ']') {
          hi = static_cast<unsigned char>(text[j + 2]);
          if (hi < lo) {
            if (error) *error = "invalid range in character class";
            return std::nullopt;
          }
          j += 2;
        }
        t.ranges.emplace_back(lo, hi);
        first = false;
        ++j;
      }
      if (!closed) {
        if (error) *error = "unclosed character class";
        return std::nullopt;
      }
      // i now points at the closing "]", which the loop's ++i steps past.
      i = j;
    } else {
      t.literal = c;
    }
    g.tokens_.push_back(std::move(t));
  }
  return g;
}

bool GlobPattern::token_matches(const Token& t, unsigned char c) const {
  switch (t.kind) {
    case Token::Kind::Literal: return static_cast<unsigned char>(t.literal) == c;
    case Token::Kind::AnyOne: return true;
    case Token::Kind::Class: {
      bool in = false;
      for (auto [lo, hi] : t.ranges) in = in || (c >= lo && c <= hi);
      return in != t.negated;
    }
    case Token::Kind::AnyRun: break;
  }
  return false;
}

bool GlobPattern::matches(std::string_view s) const {
  // Greedy match with one backtrack point: the last run seen. Linear in practice, and never
  // exponential, whatever the pattern.
  std::size_t ti = 0, si = 0;
  std::optional<std::size_t> star_t;
  std::size_t star_s = 0;
  while (si < s.size()) {
    if (ti < tokens_.size() && tokens_[ti].kind == Token::Kind::AnyRun) {
      // For "a*b" on "axb", "b" fails at "x", so matching resumes after the run with the run
      // swallowing one more byte (si becomes 2), and then "b" matches.
      star_t = ti++;
      star_s = si;
    } else if (ti < tokens_.size() && token_matches(tokens_[ti], static_cast<unsigned char>(s[si]))) {
      ++ti;
      ++si;
    } else if (star_t) {
      ti = *star_t + 1;
      si = ++star_s;
    } else {
      return false;
    }
  }
  while (ti < tokens_.size() && tokens_[ti].kind == Token::Kind::AnyRun) ++ti;
  return ti == tokens_.size();
}

}  // namespace tessaverdin::context
