/*
 * Decodes command arguments and builds the command table. Each typed reader first checks the read
 * against the row's declared specs (when there are any), then finds the key through lookup, which
 * refuses bytes payloads and missing required keys, and then checks type and range. Optional
 * readers treat an absent key and a null value alike. Every refusal throws Error: check_declared
 * uses its own text, and every other refusal goes through reject and rejection_text. command_table
 * assembles every module's rows once, on first use.
 */
#include "app/commands/command.hpp"

#include <limits>

#include <fmt/format.h>

namespace tessaverdin::app {

// Holds a reference to args, so the Json must outlive the reader; Call passes inv.args, so the
// Invocation must outlive the Call.
ArgReader::ArgReader(std::string_view name, const Json& args, bool bytes_payload, const ArgSpecs* declared)
    : name_(name), args_(args), bytes_payload_(bytes_payload), declared_(declared) {}

Call::Call(std::string_view name, const Invocation& inv, CommandContext& ctx, const ArgSpecs* declared)
    : ArgReader(name, inv.args, inv.bytes_payload, declared), ctx_(ctx) {}

// With specs, key, type and optionality must all match a single entry, so reading an optional key
// through a required reader throws; this text does not use the rejection format.
void ArgReader::check_declared(std::string_view key, ArgType type, bool optional) const {
  if (declared_ == nullptr) return;
  for (const auto& a : *declared_) {
    if (a.key == key && a.type == type && a.optional == optional) return;
  }
  // A body that reads what its row does not say: the table and the page's contract would drift.
  throw Error(fmt::format("command {} reads argument {} in a way its table row does not declare", name_, key));
}

// Always throws; rejection_text is virtual, so a derived reader can change the wording.
void ArgReader::reject(std::string_view key, const std::string& error) { throw Error(rejection_text(key, error)); }

std::string ArgReader::rejection_text(std::string_view key, const std::string& error) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, name_, error);
}

// Becomes the reason inside the rejection, giving, for a key x, "invalid args `x` for command `c`:
// command c missing required key x".
std::string ArgReader::missing_text(std::string_view key) {
  return fmt::format("command {} missing required key {}", name_, key);
}

// Non-object args find nothing, so a required key is then missing and an optional one is absent.
const Json* ArgReader::lookup(std::string_view key, bool required) {
  if (bytes_payload_) {
    // The first JSON argument a body asks for rejects the call, so no later one is reached.
    reject(key,
           fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", name_, key));
  }
  const Json* found = nullptr;
  if (args_.is_object()) {
    auto it = args_.find(std::string(key));
    // A pointer into args_, valid for as long as args_ lives unchanged.
    if (it != args_.end()) found = &*it;
  }
  if (found == nullptr && required) reject(key, missing_text(key));
  return found;
}

std::string ArgReader::text(std::string_view key) {
  check_declared(key, ArgType::Text, false);
  const Json* v = lookup(key, true);
  // v is never null here, because a missing required key has already thrown.
  if (!v->is_string()) reject(key, invalid_type_message(*v, "a string"));
  return v->get<std::string>();
}

std::optional<std::string> ArgReader::optional_text(std::string_view key) {
  check_declared(key, ArgType::Text, true);
  const Json* v = lookup(key, false);
  // A null value counts as left out.
  if (v == nullptr || v->is_null()) return std::nullopt;
  if (!v->is_string()) reject(key, invalid_type_message(*v, "a string"));
  return v->get<std::string>();
}

// The length is checked before any element is read, so an oversized list is refused without
// copying; stops at the first non-string and returns its reason.
static std::optional<std::string> list_error(const Json& v, std::vector<std::string>& out,
                                             std::size_t max_items = std::numeric_limits<std::size_t>::max()) {
  if (!v.is_array()) return invalid_type_message(v, "a sequence");
  if (v.size() > max_items) return fmt::format("invalid length {}, expected at most {} items", v.size(), max_items);
  out.reserve(v.size());
  for (const auto& e : v) {
    if (!e.is_string()) return invalid_type_message(e, "a string");
    out.push_back(e.get<std::string>());
  }
  return std::nullopt;
}

std::vector<std::string> ArgReader::text_list(std::string_view key, std::size_t max_items) {
  check_declared(key, ArgType::TextList, false);
  const Json* v = lookup(key, true);
  std::vector<std::string> out;
  if (auto err = list_error(*v, out, max_items)) reject(key, *err);
  return out;
}

// No item limit is applied to the optional form.
std::optional<std::vector<std::string>> ArgReader::optional_text_list(std::string_view key) {
  check_declared(key, ArgType::TextList, true);
  const Json* v = lookup(key, false);
  if (v == nullptr || v->is_null()) return std::nullopt;
  std::vector<std::string> out;
  if (auto err = list_error(*v, out)) reject(key, *err);
  return out;
}

bool ArgReader::boolean(std::string_view key) {
  check_declared(key, ArgType::Bool, false);
  const Json* v = lookup(key, true);
  if (!v->is_boolean()) reject(key, invalid_type_message(*v, "a boolean"));
  return v->get<bool>();
}

// Accepts JSON unsigned integers and non-negative signed integers; floats such as 3.0 fall through
// to the type message, and -1 gives "invalid value: integer `-1`, expected u32".
static std::optional<std::string> unsigned_error(const Json& v, std::uint64_t max, std::string_view type,
                                                 std::uint64_t& out) {
  if (v.is_number_unsigned()) {
    out = v.get<std::uint64_t>();
    if (out > max) return fmt::format("invalid value: integer `{}`, expected {}", out, type);
    return std::nullopt;
  }
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    if (i >= 0) {
      out = static_cast<std::uint64_t>(i);
      if (out > max) return fmt::format("invalid value: integer `{}`, expected {}", out, type);
      return std::nullopt;
    }
    return fmt::format("invalid value: integer `{}`, expected {}", i, type);
  }
  return invalid_type_message(v, type);
}

std::uint32_t ArgReader::u32(std::string_view key) {
  check_declared(key, ArgType::U32, false);
  const Json* v = lookup(key, true);
  std::uint64_t out = 0;
  if (auto err = unsigned_error(*v, std::numeric_limits<std::uint32_t>::max(), "u32", out)) reject(key, *err);
  // The cast cannot truncate, because out has been checked against the u32 maximum.
  return static_cast<std::uint32_t>(out);
}

std::uint64_t ArgReader::u64(std::string_view key) {
  check_declared(key, ArgType::U64, false);
  const Json* v = lookup(key, true);
  std::uint64_t out = 0;
  // Any integer form that passes the sign check fits, so the range check cannot fail here.
  if (auto err = unsigned_error(*v, std::numeric_limits<std::uint64_t>::max(), "u64", out)) reject(key, *err);
  return out;
}

std::optional<std::uint64_t> ArgReader::optional_u64(std::string_view key) {
  check_declared(key, ArgType::U64, true);
  const Json* v = lookup(key, false);
  if (v == nullptr || v->is_null()) return std::nullopt;
  std::uint64_t out = 0;
  if (auto err = unsigned_error(*v, std::numeric_limits<std::uint64_t>::max(), "u64", out)) reject(key, *err);
  return out;
}

// Returns a copy of the value.
Json ArgReader::any(std::string_view key) {
  check_declared(key, ArgType::Json, false);
  return *lookup(key, true);
}

std::optional<bool> ArgReader::optional_boolean(std::string_view key) {
  check_declared(key, ArgType::Bool, true);
  const Json* v = lookup(key, false);
  if (v == nullptr || v->is_null()) return std::nullopt;
  if (!v->is_boolean()) reject(key, invalid_type_message(*v, "a boolean"));
  return v->get<bool>();
}

std::optional<std::int32_t> ArgReader::optional_i32(std::string_view key) {
  check_declared(key, ArgType::I32, true);
  const Json* v = lookup(key, false);
  if (v == nullptr || v->is_null()) return std::nullopt;
  if (!v->is_number_integer()) reject(key, invalid_type_message(*v, "i32"));
  // Unsigned values above the i32 maximum are checked first, because an unsigned above the int64
  // range could not be read as int64; 3000000000 is refused here with its own value.
  if (v->is_number_unsigned() &&
      v->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
    reject(key, fmt::format("invalid value: integer `{}`, expected i32", v->get<std::uint64_t>()));
  }
  auto i = v->get<std::int64_t>();
  // Signed values outside the range, such as -2147483649, are refused here.
  if (i < std::numeric_limits<std::int32_t>::min() || i > std::numeric_limits<std::int32_t>::max()) {
    reject(key, fmt::format("invalid value: integer `{}`, expected i32", i));
  }
  return static_cast<std::int32_t>(i);
}

double ArgReader::f64(std::string_view key) {
  check_declared(key, ArgType::F64, false);
  const Json* v = lookup(key, true);
  // Integers are accepted too and converted to double.
  if (!v->is_number()) reject(key, invalid_type_message(*v, "f64"));
  return v->get<double>();
}

// The pointer points into the call's args and is valid only while they live.
const Json* ArgReader::optional_any(std::string_view key) {
  check_declared(key, ArgType::Json, true);
  const Json* v = lookup(key, false);
  return v == nullptr || v->is_null() ? nullptr : v;
}

// With names {"a", "b"}, both "b" and {"b": null} give 1; {"b": 1}, {"a": null, "b": null} and an
// unknown name are refused.
std::size_t ArgReader::variant_of(std::string_view key, const Json& v, std::span<const std::string_view> names) {
  auto find = [&](const std::string& s) -> std::size_t {
    for (std::size_t k = 0; k < names.size(); ++k) {
      if (names[k] == s) return k;
    }
    // reject is noreturn, so the lambda needs no return after it.
    reject(key, unknown_variant_message(s, std::vector<std::string_view>(names.begin(), names.end())));
  };
  if (v.is_string()) return find(v.get<std::string>());
  if (v.is_object()) {
    // The key count is checked before the name, so a map with several keys is refused whatever its
    // keys are.
    if (v.size() != 1) reject(key, "invalid value: map, expected map with a single key");
    auto it = v.begin();
    std::size_t k = find(it.key());
    if (!it.value().is_null()) reject(key, invalid_type_message(it.value(), "unit variant"));
    return k;
  }
  reject(key, invalid_type_message(v, "string or map"));
}

std::size_t ArgReader::variant(std::string_view key, std::span<const std::string_view> names) {
  check_declared(key, ArgType::Variant, false);
  return variant_of(key, *lookup(key, true), names);
}

std::optional<std::size_t> ArgReader::optional_variant(std::string_view key, std::span<const std::string_view> names) {
  check_declared(key, ArgType::Variant, true);
  const Json* v = lookup(key, false);
  if (v == nullptr || v->is_null()) return std::nullopt;
  return variant_of(key, *v, names);
}

// Checked as ArgType::Provider rather than Variant, and always matched against the provider names.
std::size_t Call::variant(std::string_view key) {
  check_declared(key, ArgType::Provider, false);
  return variant_of(key, *lookup(key, true), store::kProviderNames);
}

void CommandTable::add(CommandRow row) { rows_.push_back(std::move(row)); }

// Linear search returning the first match, so a later row with the same name is never found.
const CommandRow* CommandTable::find(std::string_view name) const {
  for (const auto& r : rows_) {
    if (r.name.size() == name.size() && r.name == name) return &r;
  }
  return nullptr;
}

const CommandTable& command_table() {
  // Function-local static: built once, on the first call, with thread-safe initialization; rows()
  // keeps the order of the add calls.
  static const CommandTable table = [] {
    CommandTable t;
    add_config_commands(t);
    add_store_commands(t);
    add_shell_commands(t);
    add_audio_commands(t);
    add_models_commands(t);
    add_transcription_commands(t);
    add_documents_commands(t);
    add_search_commands(t);
    return t;
  }();
  return table;
}

}  // namespace tessaverdin::app
