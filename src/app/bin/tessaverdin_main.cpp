// tessaverdin: the desktop program. Everything happens in app::run; when its event loop returns,
// the program ends with status 0.
#include <csignal>

#include "app/shell/shell.hpp"

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  // A file-size limit must surface as a failed write (EFBIG) that is reported like a full disk,
  // not as a kill in the middle of a recording.
  std::signal(SIGXFSZ, SIG_IGN);
  tessaverdin::app::run(argc, argv);
  return 0;
}
