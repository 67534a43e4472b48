// Only includes the layer may make: itself, below it, a file beside it and a system header.
#pragma once

#include <vector>

#include "common/json.hpp"
#include "platform/file.hpp"
#include "search/engine.hpp"
#include "store/sessions.hpp"
#include "words.hpp"
