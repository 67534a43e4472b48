#pragma once
// Whether the window's web view composites its page with OpenGL. Where the only OpenGL is Mesa's
// software rasteriser (no GPU render node, as on a virtual machine or a remote desktop),
// compositing costs the page every frame it shows: each second of the take's clock and each
// reading of the input level made the rasteriser draw the whole window again, most of the page's
// processor time while a take runs. Without compositing only the changed boxes are painted.
#include <filesystem>

namespace tessaverdin::platform::gui {

// True when OpenGL can only be drawn in software: `dri` (normally /dev/dri) holds no render node
// ("renderD…"), or `always_software` (LIBGL_ALWAYS_SOFTWARE) is set to anything but "0" or "".
bool gl_is_software_only(const std::filesystem::path& dri, const char* always_software);

// Whether the page is painted without compositing. `choice` (TESSAVERDIN_COMPOSITING) decides
// when it is "on" (composite) or "off" (never); anything else, or none, leaves it to
// gl_is_software_only, so that a machine with a GPU keeps WebKit's own choice.
bool paint_without_compositing(const std::filesystem::path& dri, const char* always_software, const char* choice);

}  // namespace tessaverdin::platform::gui
