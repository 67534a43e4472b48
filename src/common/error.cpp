/*
 * Builds the Error chain and its text, formats errno values, and turns any caught exception into
 * one text. Each Error holds its own copy of its cause. `showing_cause` marks an Error whose text
 * already contains its cause's text, and `chain` uses that mark so no text is printed twice.
 */
#include "common/error.hpp"

#include <cstring>
#include <new>

#include <fmt/format.h>

namespace tessaverdin {

Error::Error(std::string text) : text_(std::move(text)) {}

Error::Error(std::string text, const Error& cause)
    : text_(std::move(text)), cause_(std::make_shared<const Error>(cause)) {}

Error Error::showing_cause(std::string_view context, const Error& cause) {
  Error e(fmt::format("{}: {}", context, cause.text()), cause);
  e.cause_shown_ = true;
  return e;
}

// Steps down while each link's text contains its cause's text, and stops at the first link whose
// cause is not shown.
const Error& Error::last_shown() const noexcept {
  const Error* e = this;
  while (e->cause_shown_ && e->cause_ != nullptr) e = e->cause_.get();
  return *e;
}

std::string Error::chain(std::string_view separator) const {
  std::string out = text_;
  // For showing_cause("opening x", "denied") the text is "opening x: denied", and the walk starts
  // below "denied", so that text is not printed twice.
  for (const Error* c = last_shown().cause(); c != nullptr; c = c->last_shown().cause()) {
    out.append(separator);
    out.append(c->text());
  }
  return out;
}

std::string os_error_text(int err) {
  char buf[256];
  // GNU strerror_r returns the message pointer (which may not be buf).
  const char* msg = strerror_r(err, buf, sizeof buf);
  return fmt::format("{} (os error {})", msg, err);
}

Error os_error(int err) { return Error(os_error_text(err)); }

Error os_error(std::string context, int err) { return Error(std::move(context), os_error(err)); }

std::string describe_exception(std::exception_ptr e) noexcept {
  // The outer try catches anything thrown while building the returned string, so the function
  // keeps its noexcept promise.
  try {
    try {
      std::rethrow_exception(e);
    } catch (const Error& err) {
      return err.text();
    } catch (const std::bad_alloc&) {
      return "out of memory";
    } catch (const std::exception& ex) {
      return ex.what();
    } catch (...) {
      return "unexpected internal error";
    }
  } catch (...) {
    return "unexpected internal error";
  }
}

}  // namespace tessaverdin
