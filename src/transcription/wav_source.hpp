// The session's audio.wav as a prepared stream: the WAV reader's samples, scaled the local or
// the cloud way, fed through PreparedAudio.
#pragma once

#include "audio/wav.hpp"
#include "transcription/prepare.hpp"

namespace tessaverdin::transcription {

PreparedAudio prepare_wav(audio::WavReader reader, Preparation kind);

}  // namespace tessaverdin::transcription
