// Compositing is turned off only where OpenGL can only be drawn in software, or where it is asked
// for: a machine with a GPU render node keeps WebKit's own choice.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/gui/rendering.hpp"
#include "support/temp_dir.hpp"

using tessaverdin::platform::gui::paint_without_compositing;
using tessaverdin::testing::TempDir;
using tessaverdin::testing::write_text;
namespace fs = std::filesystem;

TEST(GuiRendering, PaintedWithoutCompositingOnlyWhereNoRenderNodeOrWhenAskedFor) {
  // nodes are file names created under dri; folder says whether dri exists; a nullptr in
  // always_software or choice means that setting is absent.
  struct Case {
    const char* what;
    std::vector<std::string> nodes;
    bool folder;
    const char* always_software;
    const char* choice;
    bool without;
  };
  // Traced from the rows: "on" or "off" in choice decides alone; otherwise a non-empty
  // LIBGL_ALWAYS_SOFTWARE other than "0" forces painting without compositing, and else only the
  // lack of a renderD node does; an unknown or empty choice counts as no choice.
  const Case cases[] = {
      {"no /dev/dri (a virtual machine)", {}, false, nullptr, nullptr, true},
      {"an empty /dev/dri", {}, true, nullptr, nullptr, true},
      {"a display card without a render node", {"card0"}, true, nullptr, nullptr, true},
      {"a render node", {"card0", "renderD128"}, true, nullptr, nullptr, false},
      {"a render node, software asked for", {"renderD128"}, true, "1", nullptr, true},
      {"a render node, LIBGL_ALWAYS_SOFTWARE=0", {"renderD128"}, true, "0", nullptr, false},
      {"a render node, LIBGL_ALWAYS_SOFTWARE empty", {"renderD128"}, true, "", nullptr, false},
      {"no render node, compositing asked for", {}, false, nullptr, "on", false},
      {"a render node, compositing refused", {"renderD128"}, true, nullptr, "off", true},
      {"software asked for, compositing asked for", {}, false, "1", "on", false},
      {"an unknown choice is left to the machine", {"renderD128"}, true, nullptr, "yes", false},
      {"an empty choice is left to the machine", {}, false, nullptr, "", true},
  };
  for (const auto& c : cases) {
    // A fresh directory for each case, so nodes from one row never reach the next.
    TempDir tmp;
    const fs::path dri = tmp.path() / "dri";
    if (c.folder) fs::create_directory(dri);
    for (const auto& n : c.nodes) write_text(dri / n, "");
    // The folder is passed in, so the machine's own /dev/dri plays no part in these results.
    EXPECT_EQ(paint_without_compositing(dri, c.always_software, c.choice), c.without) << c.what;
  }
}
