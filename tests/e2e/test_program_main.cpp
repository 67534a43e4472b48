// tessaverdin-e2e: the desktop program as the window tests run it when they serve speech models
// from a loopback server. TV_E2E_MODEL_REPOSITORY names that server's base address; its files are
// accepted on their length alone, since generated models cannot match the published digests.
// Everything else is the desktop program itself.
#include <csignal>
#include <cstdlib>

#include "app/shell/shell.hpp"
#include "models/catalogue.hpp"

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  // A file-size limit must surface as a failed write (EFBIG) that is reported like a full disk,
  // not as a kill in the middle of a recording.
  std::signal(SIGXFSZ, SIG_IGN);
  if (const char* repo = std::getenv("TV_E2E_MODEL_REPOSITORY"); repo != nullptr && repo[0] != '\0') {
    tessaverdin::models::replace_download_source({repo, {}});
  }
  tessaverdin::app::run(argc, argv);
  return 0;
}
