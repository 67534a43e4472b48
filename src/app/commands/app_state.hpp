// The desktop program's shared state, composed of the parts their owners define. Each command
// body is handed only the part it uses (see Call). No operation takes two of their locks at once.
#pragma once

#include "audio/recorder_state.hpp"
#include "store/current_session.hpp"
#include "transcription/token_waiters.hpp"

namespace tessaverdin::app {

struct AppState {
  store::CurrentSession session;
  audio::RecorderState recorder;
  transcription::TokenWaiters waiters;
};

}  // namespace tessaverdin::app
