/*
 * Looks for the /XFA name in at most the first kXfaScanLimit bytes of a PDF. A match counts only
 * when white space, "<" or "[" follows it, so longer names that merely begin with XFA are passed
 * over.
 */
#include "documents/xfa.hpp"

#include <string>

#include "platform/file.hpp"

namespace tessaverdin::documents {

bool has_xfa_marker(std::string_view bytes) noexcept {
  if (bytes.size() > kXfaScanLimit) bytes = bytes.substr(0, kXfaScanLimit);
  // Fewer than five bytes cannot hold the four-byte marker plus the character after it.
  if (bytes.size() < 5) return false;
  constexpr std::string_view marker = "/XFA";
  for (std::size_t at = bytes.find(marker); at != std::string_view::npos; at = bytes.find(marker, at + 1)) {
    std::size_t next = at + marker.size();
    // A match at the very end has no following byte, and any later match would start even further
    // on, so the search ends here.
    if (next >= bytes.size()) return false;
    switch (bytes[next]) {
      case '\t':
      case '\n':
      case '\r':
      case ' ':
      case '<':
      case '[': return true;
      default: break;
    }
  }
  return false;
}

bool pdf_has_xfa(const std::filesystem::path& pdf) noexcept {
  try {
    platform::File f = platform::open_regular(pdf, platform::OpenMode::read);
    std::string buf(kXfaScanLimit, '\0');
    platform::IoResult r = f.read_at(0, buf.data(), buf.size());
    // A failed read counts as no form, just like a thrown exception.
    if (r.error != 0) return false;
    buf.resize(r.bytes);
    return has_xfa_marker(buf);
  } catch (...) {
    return false;
  }
}

}  // namespace tessaverdin::documents
