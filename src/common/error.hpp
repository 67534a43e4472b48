// Error: the one exception type that command bodies throw. It carries a user-facing text and an
// optional cause; the command boundary shows the outermost text, or the whole chain where a
// command's documentation asks for it.
#pragma once

#include <exception>
#include <memory>
#include <string>
#include <string_view>

namespace tessaverdin {

class Error : public std::exception {
 public:
  explicit Error(std::string text);
  // Wraps `cause` in a context text such as "opening {path}".
  Error(std::string text, const Error& cause);
  // Wraps `cause` in a context that shows it: the text is "{context}: {cause's text}", for the
  // places whose users and peers see the cause through the context.
  static Error showing_cause(std::string_view context, const Error& cause);

  const std::string& text() const noexcept { return text_; }
  const Error* cause() const noexcept { return cause_.get(); }
  // "outer: inner: innermost".
  std::string chain(std::string_view separator = ": ") const;
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  // The last error of the chain from here whose text is part of this one's.
  const Error& last_shown() const noexcept;

  std::string text_;
  std::shared_ptr<const Error> cause_;
  bool cause_shown_ = false;
};

// The operating system's text for an errno value: "{strerror} (os error {n})".
std::string os_error_text(int err);
Error os_error(int err);
// Same, wrapped in a context text; only the context shows at the boundary.
Error os_error(std::string context, int err);

// Turns whatever a body threw into one text (outermost text of an Error, what() of anything
// else); never throws.
std::string describe_exception(std::exception_ptr e) noexcept;

}  // namespace tessaverdin
