// invoke_dispatch: recognises a command name, decodes its arguments, runs its body and answers
// exactly once through the responder. Nothing a body throws escapes: every exception becomes a
// rejection text.
#pragma once

#include "app/commands/command.hpp"

namespace tessaverdin::app {

// Runs the command on the calling thread. Returns false (and answers nothing) for an unknown
// name; the caller then rejects with unknown_command_text().
bool invoke_dispatch(const CommandTable& table, const Invocation& inv, CommandContext& ctx, const Responder& respond);

// Runs one row's body and turns its outcome into a CommandResult.
CommandResult run_row(const CommandRow& row, const Invocation& inv, CommandContext& ctx) noexcept;

std::string unknown_command_text(std::string_view name);

}  // namespace tessaverdin::app
