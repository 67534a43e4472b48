// The command layer reaching into the window shell above it.
#pragma once

#include "app/commands/dispatch.hpp"
#include "app/shell/shell.hpp"
