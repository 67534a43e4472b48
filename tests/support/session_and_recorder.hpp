// The two shared records the audio commands take, as the desktop program composes them.
#pragma once

#include "audio/recorder_state.hpp"
#include "store/current_session.hpp"

namespace tessaverdin::testing {

struct SessionAndRecorder {
  store::CurrentSession session;
  audio::RecorderState recorder;
};

}  // namespace tessaverdin::testing
