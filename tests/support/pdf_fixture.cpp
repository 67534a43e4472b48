/*
 * Writes a PDF as text. Objects 1 to 3 are the catalog, the page tree and one shared Helvetica
 * font. Page i then adds a page object 4+2i and its content stream 5+2i, so object numbers follow
 * position in `objects`. A cross-reference table of byte offsets follows, and the trailer's
 * startxref points at that table.
 */
#include "support/pdf_fixture.hpp"

#include <cstdio>

namespace tessaverdin::testing {

namespace {

// Backslash-escapes parentheses and backslashes inside a literal string, so a(b) becomes (a\(b\)).
std::string pdf_string(std::string_view s) {
  std::string out = "(";
  for (char c : s) {
    if (c == '(' || c == ')' || c == '\\') out += '\\';
    out += c;
  }
  return out + ")";
}

}  // namespace

std::string make_pdf(const std::vector<std::vector<std::string>>& pages, std::string_view catalog_extra) {
  // Objects: 1 catalog, 2 page tree, 3 font, then a page and its content stream per page.
  std::vector<std::string> objects;
  std::string kids;
  for (std::size_t i = 0; i < pages.size(); ++i) kids += std::to_string(4 + 2 * i) + " 0 R ";
  objects.push_back("<< /Type /Catalog /Pages 2 0 R " + std::string(catalog_extra) + " >>");
  objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>");
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  for (std::size_t i = 0; i < pages.size(); ++i) {
    std::string content;
    // Lines start 720 points up a 792-point page and step down 30 each, so the 25th line lands at
    // 0.
    int y = 720;
    for (const auto& line : pages[i]) {
      content += "BT /F1 18 Tf 72 " + std::to_string(y) + " Td " + pdf_string(line) + " Tj ET\n";
      y -= 30;
    }
    objects.push_back(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
        "/Contents " +
        std::to_string(5 + 2 * i) + " 0 R >>");
    objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream");
  }
  std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // The offset is taken before appending, because the table needs the byte where "N 0 obj"
    // starts.
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  std::size_t xref = out.size();
  // Entry 0 is the required free entry, so the count and /Size are objects plus one; two pages
  // give 7 objects and size 8.
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t off : offsets) {
    char buf[32];
    // Each entry is exactly 20 bytes: a 10-digit zero-padded offset, generation 00000, "n", then
    // space and newline.
    std::snprintf(buf, sizeof buf, "%010zu 00000 n \n", off);
    out += buf;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

}  // namespace tessaverdin::testing
