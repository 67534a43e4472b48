// A process-wide count of background work (imports, downloads, index builds, transcription
// workers), so that a headless run can wait until everything has finished before it exits.
#pragma once

namespace tessaverdin {

class BackgroundScope {
 public:
  BackgroundScope();
  ~BackgroundScope();
  BackgroundScope(const BackgroundScope&) = delete;
  BackgroundScope& operator=(const BackgroundScope&) = delete;
};

// Blocks until no BackgroundScope is alive.
void wait_background_idle();

}  // namespace tessaverdin
