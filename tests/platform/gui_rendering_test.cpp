// Compositing is turned off only where OpenGL can only be drawn in software: a machine with a GPU
// render node keeps WebKit's own choice.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/gui/rendering.hpp"
#include "support/temp_dir.hpp"

using tessaverdin::platform::gui::gl_is_software_only;
using tessaverdin::testing::TempDir;
using tessaverdin::testing::write_text;
namespace fs = std::filesystem;

TEST(GuiRendering, SoftwareOnlyWhereNoRenderNodeOrWhenAskedFor) {
  struct Case {
    const char* what;
    std::vector<std::string> nodes;
    bool folder;
    const char* always_software;
    bool software;
  };
  const Case cases[] = {
      {"no /dev/dri (a virtual machine)", {}, false, nullptr, true},
      {"an empty /dev/dri", {}, true, nullptr, true},
      {"a display card without a render node", {"card0"}, true, nullptr, true},
      {"a render node", {"card0", "renderD128"}, true, nullptr, false},
      {"a render node, software asked for", {"renderD128"}, true, "1", true},
      {"a render node, LIBGL_ALWAYS_SOFTWARE=0", {"renderD128"}, true, "0", false},
      {"a render node, LIBGL_ALWAYS_SOFTWARE empty", {"renderD128"}, true, "", false},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    const fs::path dri = tmp.path() / "dri";
    if (c.folder) fs::create_directory(dri);
    for (const auto& n : c.nodes) write_text(dri / n, "");
    EXPECT_EQ(gl_is_software_only(dri, c.always_software), c.software) << c.what;
  }
}
