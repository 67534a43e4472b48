// How an imported file is named: the file name, title and kind derived from the source path
// string, and the choice of a name inside the session folder that belongs to nothing there yet
// (never one of the session's own files, never an existing entry).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "store/document.hpp"
#include "store/session_layout.hpp"

namespace tessaverdin::documents {

// A name split at its last "." the way file stems and extensions are split: a leading "." does
// not start an extension (".pdf" has none), "a." has the empty extension.
struct NameParts {
  std::string_view stem;
  std::optional<std::string_view> extension;
};
NameParts split_name(std::string_view name);
// The parts view `name`: a name made for the call would be gone before they are read.
NameParts split_name(std::string&& name) = delete;

// The last component of a '/'-separated path ("." components and trailing separators ignored),
// or none ("", "/", "..", "a/..").
std::optional<std::string_view> last_component(std::string_view path);

struct SourceNames {
  std::string file_name;  // last component as text, or the document id
  std::string title;      // stem as text, or the file name
  std::string stem;       // stem as text, or the document id (for derived PDF names)
  store::DocumentKind kind = store::DocumentKind::unknown;
};
SourceNames derive_names(std::string_view source_path, std::string_view doc_id);

// The kind for an extension (none, invalid text and anything unrecognised give unknown).
store::DocumentKind kind_for_extension(std::optional<std::string_view> extension);

// Names the session itself uses (its record, event log, audio and archived takes, exports,
// text sidecars): an imported file never takes one of them. The rule is the session layout's.
using store::is_reserved_session_name;

// The k-th candidate for `name`: the name itself for k = 1, else "stem (k).ext".
std::string numbered_name(std::string_view name, unsigned k);

// Whether `name` may be given to a new file in `dir` now: not reserved, no entry of that name
// (a dangling link counts as an entry), and, when `with_sidecar`, none for its sidecar either.
bool name_is_free(const std::filesystem::path& dir, std::string_view name, bool with_sidecar);

}  // namespace tessaverdin::documents
