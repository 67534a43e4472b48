// A store header that reaches up into audio.
#pragma once

#include <string>

#include "audio/wav.hpp"
#include "common/error.hpp"
#include "platform/file.hpp"
#include "store/events.hpp"
