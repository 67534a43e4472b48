// A window-layer header that reaches beside it into the audio layer.
#pragma once

#include "common/log.hpp"
#include "platform/audio/audio_input.hpp"
#include "platform/gui/bridge.hpp"
