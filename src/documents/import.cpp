/*
 * Turns each source path into a session document record. import_one checks that the source exists,
 * derives its names and kind, copies it into the session folder under a free name, and then works
 * by kind: an unknown kind only gets an error, a PDF is made viewable and, if it holds an XFA
 * form, is flattened when a flattening program is found, and a deck is converted to PDF. The text
 * sidecar is then made from whichever PDF is shown. add_document_to_session runs import_one for
 * each path in order and turns any exception into an error record.
 */
#include "documents/import.hpp"

#include <fmt/format.h>

#include "common/error.hpp"
#include "common/text.hpp"
#include "documents/naming.hpp"
#include "documents/session_files.hpp"
#include "documents/text_sidecar.hpp"
#include "documents/xfa.hpp"
#include "platform/file.hpp"

namespace tessaverdin::documents {

namespace {

using store::Document;
using store::DocumentKind;

bool is_deck(DocumentKind k) {
  return k == DocumentKind::pptx || k == DocumentKind::ppt || k == DocumentKind::odp || k == DocumentKind::key;
}

Document import_one(const std::filesystem::path& session_dir, const std::string& source, const std::string& id,
                    const ImportOptions& options) {
  Document d;
  d.id = id;
  // A NUL inside the string cannot name a file (the OS would see a shorter, different path).
  if (source.find('\0') != std::string::npos || !platform::status(source).exists()) {
    // The title and file name here are the whole source string as text, not just its last
    // component.
    d.title = lossy_utf8(source);
    d.original_filename = d.title;
    d.kind = DocumentKind::unknown;
    d.error = fmt::format("file not found: {}", d.title);
    return d;
  }

  SourceNames names = derive_names(source, id);
  d.title = names.title;
  d.original_filename = names.file_name;
  d.kind = names.kind;
  try {
    // The copy is made before the kind is checked, so an unsupported file is still copied. The
    // name actually used replaces the derived one: a second "report.pdf" becomes "report (2).pdf".
    // Only PDFs also keep their sidecar name free.
    d.original_filename = copy_into_folder(source, session_dir, names.file_name, names.kind == DocumentKind::pdf);
  } catch (const Error& e) {
    d.error = fmt::format("could not copy file into session: {}", e.text());
    return d;
  }
  const std::filesystem::path copy = session_dir / d.original_filename;

  // The copy stays in the folder; the record only carries the error.
  if (names.kind == DocumentKind::unknown) {
    d.error = "unsupported file type";
    return d;
  }

  if (names.kind == DocumentKind::pdf) {
    d.pdf_filename = d.original_filename;
    d.viewable = true;
    if (pdf_has_xfa(copy)) {
      NameParts parts = split_name(d.original_filename);
      // The flat PDF is named after the copy's stem, so "form (2).pdf" gives "form (2).flat.pdf";
      // the id is used when that stem is empty.
      std::string target = fmt::format("{}.flat.pdf", parts.stem.empty() ? std::string_view(id) : parts.stem);
      FlattenOutcome f =
          flatten_xfa(session_dir, copy, target, options.find_acrobat ? options.find_acrobat() : std::nullopt,
                      options.acrobat_time_limit);
      // On success the error field still carries a note naming the program used, while the
      // document stays viewable with the flat PDF.
      if (f.flattened) {
        d.pdf_filename = f.pdf_filename;
        d.error = fmt::format("XFA flattened via {}", f.label);
      } else {
        d.error = fmt::format("XFA detected; could not flatten ({})", f.reason);
      }
    }
    // The sidecar is taken from the flat PDF when one was made, otherwise from the copy.
    try_extract_text_sidecar(session_dir / d.pdf_filename, id);
    return d;
  }

  if (is_deck(names.kind)) {
    try {
      auto soffice = options.find_soffice ? options.find_soffice() : std::nullopt;
      // The PDF is named after the source stem ("talk.pptx" gives "talk.pdf"), and convert_deck
      // picks the first free form of that name.
      d.pdf_filename =
          convert_deck(session_dir, copy, fmt::format("{}.pdf", names.stem), soffice, options.soffice_time_limit);
      d.viewable = true;
    } catch (const Error& e) {
      // A failed conversion leaves a record that is not viewable and has no PDF name; the copied
      // deck stays in the folder.
      d.pdf_filename.clear();
      d.viewable = false;
      d.error = e.text();
      return d;
    }
    // This is reached only after a successful conversion.
    try_extract_text_sidecar(session_dir / d.pdf_filename, id);
  }
  return d;
}

}  // namespace

std::vector<store::Document> add_document_to_session(const std::filesystem::path& session_dir,
                                                     const std::vector<std::string>& source_paths,
                                                     std::size_t first_number) {
  // Uses the real program lookups and time limits.
  return add_document_to_session(session_dir, source_paths, first_number, ImportOptions{});
}

std::vector<store::Document> add_document_to_session(const std::filesystem::path& session_dir,
                                                     const std::vector<std::string>& source_paths,
                                                     std::size_t first_number, const ImportOptions& options) {
  std::vector<Document> out;
  try {
    // A failed reserve is ignored: push_back can still grow the vector.
    out.reserve(source_paths.size());
  } catch (...) {
  }
  for (std::size_t i = 0; i < source_paths.size(); ++i) {
    // Declared outside the try so that the fallback record can reuse it; it stays empty if
    // formatting the id itself threw.
    std::string id;
    try {
      id = fmt::format("doc_{}", first_number + i);
      out.push_back(import_one(session_dir, source_paths[i], id, options));
    } catch (...) {
      // Nothing of one document may end the import of the others.
      try {
        Document d;
        d.id = id;
        // The fallback record only re-derives the names from the path string and touches no file;
        // the error is the text of the caught exception.
        SourceNames names = derive_names(source_paths[i], id);
        d.title = names.title;
        d.original_filename = names.file_name;
        d.kind = names.kind;
        d.error = describe_exception(std::current_exception());
        out.push_back(std::move(d));
      } catch (...) {
      }
    }
  }
  return out;
}

}  // namespace tessaverdin::documents
