// The window's choice of painting: composited with OpenGL, or not where OpenGL is software only.
#include "platform/gui/rendering.hpp"

#include <string_view>
#include <system_error>

namespace tessaverdin::platform::gui {

// Any value but "" or "0" forces software; a directory that cannot be listed also counts as
// software only.
bool gl_is_software_only(const std::filesystem::path& dri, const char* always_software) {
  if (always_software != nullptr) {
    const std::string_view v(always_software);
    if (!v.empty() && v != "0") return true;
  }
  std::error_code ec;
  std::filesystem::directory_iterator it(dri, ec);
  if (ec) return true;
  // One entry whose name starts with "renderD" is enough to show a GPU render node.
  for (const auto& entry : it) {
    if (entry.path().filename().string().starts_with("renderD")) return false;
  }
  return true;
}

bool paint_without_compositing(const std::filesystem::path& dri, const char* always_software, const char* choice) {
  // Matches are exact: "On" or "1" fall through to detection.
  const std::string_view c(choice == nullptr ? "" : choice);
  if (c == "on") return false;
  if (c == "off") return true;
  return gl_is_software_only(dri, always_software);
}

}  // namespace tessaverdin::platform::gui
