// Glob patterns over a whole text, as the permission table's window, webview, URL and path scopes
// are written.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessaverdin::context {

// A compiled glob over a whole text: "*" matches any run of characters (none included), "?" one
// character, "[abc]" / "[a-z]" / "[!abc]" one character of (or not of) a class. Every other
// character matches itself. Matching works on bytes.
class GlobPattern {
 public:
  // A pattern, or none with `*error` set ("unclosed character class" ...).
  static std::optional<GlobPattern> compile(std::string_view text, std::string* error = nullptr);

  bool matches(std::string_view s) const;
  const std::string& text() const { return text_; }

 private:
  GlobPattern() = default;
  struct Token {
    enum class Kind { Literal, AnyOne, AnyRun, Class } kind = Kind::Literal;
    char literal = 0;
    bool negated = false;
    std::vector<std::pair<unsigned char, unsigned char>> ranges;  // Class: inclusive ranges
  };
  bool token_matches(const Token& t, unsigned char c) const;

  std::string text_;
  std::vector<Token> tokens_;
};

}  // namespace tessaverdin::context
