/*
 * Every command runs through run_row, which checks the raw arguments against the size and
 * value-count caps, builds a Call over the row's argument specs and runs the row's body. It then
 * packs the outcome into a CommandResult. invoke_dispatch finds the row by name, runs it and hands
 * the result to the responder.
 */
#include "app/commands/dispatch.hpp"

#include <fmt/format.h>

#include "common/call_limits.hpp"

namespace tessaverdin::app {

std::string unknown_command_text(std::string_view name) { return fmt::format("Command {} not found", name); }

CommandResult run_row(const CommandRow& row, const Invocation& inv, CommandContext& ctx) noexcept {
  try {
    // Both caps are checked on the raw JSON before Call decodes anything, the byte size first, so
    // an oversized call never reaches a body.
    if (compact_length(inv.args, kMaxArgumentBytes) > kMaxArgumentBytes) {
      return {false, std::string(kArgumentsTooLargeText)};
    }
    if (count_values(inv.args, kMaxArgumentValues) > kMaxArgumentValues) {
      return {false, std::string(kArgumentsTooManyValuesText)};
    }
    Call call(row.name, inv, ctx, &row.args);
    // A row with a text body answers with its string as is, with no second JSON encoding; other
    // rows have their OrderedJson made compact here.
    if (row.text_body) return {true, row.text_body(call)};
    OrderedJson result = row.body(call);
    return {true, to_compact(result)};
  } catch (...) {
    // The catch-all covers the cap checks, the argument decoding in Call and the body alike, which
    // is what lets the function be noexcept.
    return {false, describe_exception(std::current_exception())};
  }
}

bool invoke_dispatch(const CommandTable& table, const Invocation& inv, CommandContext& ctx, const Responder& respond) {
  const CommandRow* row = table.find(inv.cmd);
  if (row == nullptr) return false;
  CommandResult r = run_row(*row, inv, ctx);
  // A responder that throws is ignored and true is still returned, so the caller never also
  // rejects the call as an unknown command.
  try {
    respond(r);
  } catch (...) {
  }
  return true;
}

}  // namespace tessaverdin::app
