/*
 * Holds the pure string rules for imported names and the test for free names. A source path is cut
 * to its last component, that component is split into a stem and an extension, and the extension
 * decides the kind. numbered_name gives the k-th candidate name, and name_is_free tests one
 * candidate against the folder; the session file code loops over the two to find a name.
 */
#include "documents/naming.hpp"

#include <fmt/format.h>

#include "common/text.hpp"
#include "platform/file.hpp"
#include "store/sidecar.hpp"

namespace tessaverdin::documents {

NameParts split_name(std::string_view name) {
  // Without this, ".." would split at its second dot into the stem "." and an empty extension.
  if (name == "..") return {name, std::nullopt};
  auto dot = name.rfind('.');
  // A leading dot starts no extension, so ".pdf" is a stem only.
  if (dot == std::string_view::npos || dot == 0) return {name, std::nullopt};
  // The split is at the last dot: "a.tar.gz" gives "a.tar" and "gz", and "a." gives "a" with an
  // empty extension.
  return {name.substr(0, dot), name.substr(dot + 1)};
}

std::optional<std::string_view> last_component(std::string_view path) {
  std::optional<std::string_view> last;
  std::size_t i = 0;
  // The `<=` makes the loop also look at the piece after the last slash; for "a/b/" the pieces are
  // "a", "b" and "", so "b" wins.
  while (i <= path.size()) {
    auto slash = path.find('/', i);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view piece = path.substr(i, slash - i);
    if (!piece.empty() && piece != ".") last = piece;
    i = slash + 1;
  }
  // Only a final ".." is refused: "a/../b" still gives "b".
  if (last && *last == "..") return std::nullopt;
  return last;
}

store::DocumentKind kind_for_extension(std::optional<std::string_view> extension) {
  using store::DocumentKind;
  // Invalid UTF-8 is refused before lowering, so no byte sequence is ever compared.
  if (!extension || !is_valid_utf8(*extension)) return DocumentKind::unknown;
  std::string lower(*extension);
  // Lowering touches ASCII letters only, so "PDF" and "Pdf" both give pdf.
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower == "pdf") return DocumentKind::pdf;
  if (lower == "pptx") return DocumentKind::pptx;
  if (lower == "ppt") return DocumentKind::ppt;
  if (lower == "odp") return DocumentKind::odp;
  if (lower == "key") return DocumentKind::key;
  return DocumentKind::unknown;
}

SourceNames derive_names(std::string_view source_path, std::string_view doc_id) {
  SourceNames n;
  auto last = last_component(source_path);
  // With no usable component the document id serves as file name, title and stem, and the kind
  // stays unknown.
  if (!last) {
    n.file_name = std::string(doc_id);
    n.title = n.file_name;
    n.stem = std::string(doc_id);
    return n;
  }
  NameParts parts = split_name(*last);
  n.file_name = lossy_utf8(*last);
  n.title = lossy_utf8(parts.stem);
  n.stem = n.title;
  n.kind = kind_for_extension(parts.extension);
  return n;
}

std::string numbered_name(std::string_view name, unsigned k) {
  // k = 0 is treated like 1.
  if (k <= 1) return std::string(name);
  NameParts parts = split_name(name);
  // "report.pdf" with k = 3 gives "report (3).pdf"; ".bashrc" with k = 2 gives ".bashrc (2)",
  // since it has no extension.
  if (parts.extension) return fmt::format("{} ({}).{}", parts.stem, k, *parts.extension);
  return fmt::format("{} ({})", parts.stem, k);
}

bool name_is_free(const std::filesystem::path& dir, std::string_view name, bool with_sidecar) {
  if (is_reserved_session_name(name)) return false;
  std::filesystem::path p = dir / std::string(name);
  // Only an entry that is there takes the name; any other failure (a name too long, say) is left
  // for the write itself to report.
  if (platform::link_status(p).exists()) return false;
  if (with_sidecar) {
    // A PDF's name is refused when its sidecar name is already taken, so the later sidecar cannot
    // collide.
    if (platform::link_status(store::sidecar_text_path(p)).exists()) return false;
  }
  return true;
}

}  // namespace tessaverdin::documents
