// The two outside programs of the import: LibreOffice's soffice, which turns slide decks into
// PDFs, and Adobe Acrobat, which prints an XFA form to a flat PDF. Both are looked up afresh on
// every call. Acrobat does not exist on this platform, so XFA forms stay as they are.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tessaverdin::documents {

// Where the "LibreOffice not found" text sends the user.
// (a build setting shared with the allow-list of pages the program may open)
inline constexpr std::string_view kOfficeSuiteDownloadPage = TV_OFFICE_SUITE_DOWNLOAD_PAGE;

// A hung soffice is killed after this long; a slow first start of its profile plus a big deck
// stays well inside it.
inline constexpr std::chrono::seconds kSofficeTimeLimit{300};
inline constexpr std::chrono::seconds kAcrobatTimeLimit{30};

// The absolute entries of PATH joined with "soffice", then /usr/lib/libreoffice/program/soffice;
// the first executable regular file wins.
std::optional<std::filesystem::path> find_soffice();
// Always none here: the full Adobe Acrobat has no build for this platform.
std::optional<std::filesystem::path> find_acrobat();

// Converts the deck `deck` (a file of the session folder) with `soffice`, inside a private
// sub-folder of `session_dir` with a private LibreOffice profile, and moves the PDF into the
// session folder under the first free form of `pdf_name`. Returns the name used. Throws Error
// with the failure text of the document record.
std::string convert_deck(const std::filesystem::path& session_dir, const std::filesystem::path& deck,
                         std::string_view pdf_name, const std::optional<std::filesystem::path>& soffice,
                         std::chrono::steady_clock::duration time_limit = kSofficeTimeLimit);

struct FlattenOutcome {
  bool flattened = false;
  std::string pdf_filename;  // the flat PDF's name when flattened
  std::string label;         // the Acrobat program's file name ("adobe" when it has none)
  std::string reason;        // why not, when not flattened
};

// Prints the XFA PDF `pdf` of the session folder to a flat PDF named after the first free form
// of `target_name`. Never throws.
FlattenOutcome flatten_xfa(const std::filesystem::path& session_dir, const std::filesystem::path& pdf,
                           std::string_view target_name, const std::optional<std::filesystem::path>& acrobat,
                           std::chrono::steady_clock::duration time_limit = kAcrobatTimeLimit) noexcept;

}  // namespace tessaverdin::documents
