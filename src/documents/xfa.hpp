// Detection of an XFA form in a PDF: the "/XFA" name followed by a delimiter within the first
// 4 MiB. Nothing else of the PDF is parsed.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

namespace tessaverdin::documents {

inline constexpr std::size_t kXfaScanLimit = 4u << 20;

// True when `bytes` (the start of a PDF, at most kXfaScanLimit of it is looked at) holds "/XFA"
// followed by TAB, LF, CR, space, "<" or "[".
bool has_xfa_marker(std::string_view bytes) noexcept;

// Reads at most the first kXfaScanLimit bytes of `pdf`; a file that cannot be read has no form.
bool pdf_has_xfa(const std::filesystem::path& pdf) noexcept;

}  // namespace tessaverdin::documents
