// The command table's building blocks: one row per command (name, how it is run, body), and the
// call object through which a body decodes its arguments in table order and reaches the
// injected records. Decoding failures throw the exact rejection texts of the command layer.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands/app_state.hpp"
#include "common/event_sink.hpp"
#include "common/json.hpp"
#include "store/config.hpp"

namespace tessaverdin::app {

// Where a command runs (see CommandRunner).
enum class RunMode {
  Serial,  // on the command thread, in arrival order
  // On the command thread, and it changes which session is current (create, open).
  SessionChange,
  // A session change that removes a session folder: no live command runs alongside it.
  SessionRemoval,
  // On the live lane, never behind the command thread's work. LiveTake acts on the running take
  // (the recorder commands); LiveSession writes into the current session (append_event).
  LiveTake,
  LiveSession,
  OnArrival,  // answered at once on the thread that delivers it (touches only atomics/maps)
  OwnThread,  // on a thread of its own (long work with its own guard)
  Async,      // the asynchronous command: answered when its task ends
};

struct Invocation {
  std::string cmd;
  Json args = Json::object();
  bool bytes_payload = false;  // the call carried raw bytes instead of a JSON object
};

struct CommandResult {
  bool ok = false;
  std::string text;  // ok: the compact JSON of the result; else the rejection text
};
using Responder = std::function<void(const CommandResult&)>;

// A command's contract with the page: the arguments it reads (key, type, whether it may be left
// out or null) and the kind of its answer, written in the row beside its body. Every read of a
// row's body is checked against the row (a key it does not declare, or read as another type, is
// refused), so what the table says is what the body does; the contract dump that the front end's
// tests check their wrappers and their fake against is made from these rows.
enum class ArgType { Text, TextList, Bool, U32, U64, I32, F64, Json, Provider, Variant };

struct ArgSpec {
  std::string_view key;
  ArgType type;
  bool optional = false;
};
using ArgSpecs = std::vector<ArgSpec>;

inline ArgSpec required(std::string_view key, ArgType type) { return {key, type, false}; }
inline ArgSpec optional(std::string_view key, ArgType type) { return {key, type, true}; }

struct CommandContext {
  AppState& state;
  EventSink& events;
};

// Decodes one call's JSON arguments by key, with the command layer's rejection texts:
// "invalid args `{key}` for command `{name}`: {reason}". The program's commands and the plug-in
// layers decode through it alike.
class ArgReader {
 public:
  // With `declared`, every read must be one its row declares (see ArgSpec); without, any key may be
  // read (the plug-in layers).
  ArgReader(std::string_view name, const Json& args, bool bytes_payload = false, const ArgSpecs* declared = nullptr);
  virtual ~ArgReader() = default;

  // By key as written in the table; call them in the table's decoding order.
  std::string text(std::string_view key);
  std::optional<std::string> optional_text(std::string_view key);
  // A list longer than `max_items` is refused before any of it is read.
  std::vector<std::string> text_list(std::string_view key,
                                     std::size_t max_items = std::numeric_limits<std::size_t>::max());
  std::optional<std::vector<std::string>> optional_text_list(std::string_view key);
  bool boolean(std::string_view key);
  std::optional<bool> optional_boolean(std::string_view key);
  std::uint32_t u32(std::string_view key);
  std::uint64_t u64(std::string_view key);
  std::optional<std::uint64_t> optional_u64(std::string_view key);
  std::optional<std::int32_t> optional_i32(std::string_view key);
  double f64(std::string_view key);
  Json any(std::string_view key);
  // The value, or nullptr when absent or null.
  const Json* optional_any(std::string_view key);
  // A unit enumeration given by one of `names` (or the single-key map form {"name": null});
  // returns its index.
  std::size_t variant(std::string_view key, std::span<const std::string_view> names);
  std::optional<std::size_t> optional_variant(std::string_view key, std::span<const std::string_view> names);

  std::string_view name() const { return name_; }

  // Throws the rejection of argument `key` with `error` as its reason.
  [[noreturn]] void reject(std::string_view key, const std::string& error);
  // The text of that rejection.
  virtual std::string rejection_text(std::string_view key, const std::string& error);

 protected:
  // The reason given for a missing required key.
  virtual std::string missing_text(std::string_view key);

  const Json* lookup(std::string_view key, bool required);
  // Refuses a read that the row does not declare with this type and optionality.
  void check_declared(std::string_view key, ArgType type, bool optional) const;
  std::size_t variant_of(std::string_view key, const Json& v, std::span<const std::string_view> names);

 private:
  std::string name_;
  const Json& args_;
  bool bytes_payload_;
  const ArgSpecs* declared_;
};

class Call : public ArgReader {
 public:
  Call(std::string_view name, const Invocation& inv, CommandContext& ctx, const ArgSpecs* declared = nullptr);

  // Injected parameters.
  store::CurrentSession& session() { return ctx_.state.session; }
  audio::RecorderState& recorder() { return ctx_.state.recorder; }
  transcription::TokenWaiters& waiters() { return ctx_.state.waiters; }
  EventSink& events() { return ctx_.events; }

  using ArgReader::variant;
  // `Backend` / `Provider`: index into store::kProviderNames.
  std::size_t variant(std::string_view key);

 private:
  CommandContext& ctx_;
};

using Body = std::function<OrderedJson(Call&)>;

struct CommandRow {
  std::string name;
  RunMode mode = RunMode::Serial;
  ArgSpecs args;
  // The answer as the page's types name it: a record ("SessionMeta"), a list of one
  // ("SessionMeta[]"), "string", "number", "boolean", "null", or one of those "| null".
  std::string_view answer;
  Body body;
  // Instead of `body`, for an answer too large to build as a value first: the compact JSON text
  // of the answer, written by the command itself.
  std::function<std::string(Call&)> text_body;
};

class CommandTable {
 public:
  void add(CommandRow row);
  const CommandRow* find(std::string_view name) const;
  const std::vector<CommandRow>& rows() const { return rows_; }

 private:
  std::vector<CommandRow> rows_;
};

// Each module's rows, wired as its commands are built (commands_*.cpp).
void add_config_commands(CommandTable& t);
void add_store_commands(CommandTable& t);
void add_shell_commands(CommandTable& t);
void add_audio_commands(CommandTable& t);
void add_models_commands(CommandTable& t);
void add_transcription_commands(CommandTable& t);
void add_documents_commands(CommandTable& t);
void add_search_commands(CommandTable& t);

// The full table of the desktop program.
const CommandTable& command_table();

}  // namespace tessaverdin::app
