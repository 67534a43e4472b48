/*
 * Implements the argument readers for plug-in calls: PluginCall wraps one call's arguments, and
 * FieldReader reads an object nested inside them. A FieldReader checks the type and member names
 * of its object as soon as it is built. Any later failure goes through its owner's rejection_text
 * under the owner's key, so even a deep object reports against the argument the caller wrote.
 * options makes one FieldReader, object_list makes one per array element, and bytes turns base64
 * text into at most `cap` raw bytes.
 */
#include "app/shell/plugins/plugin_call.hpp"

#include <fmt/format.h>

#include "common/base64.hpp"
#include "platform/file_access.hpp"

namespace tessaverdin::app::plugins {

namespace {

// Builds the list from `fields` in order: given "x" with fields a and b, it gives "unknown field
// `x`, expected one of `a`, `b`".
std::string unknown_field_message(std::string_view given, const std::vector<std::string_view>& fields) {
  std::string list;
  for (std::size_t k = 0; k < fields.size(); ++k) list += fmt::format("{}`{}`", k ? ", " : "", fields[k]);
  return fmt::format("unknown field `{}`, expected one of {}", given, list);
}

}  // namespace

FieldReader::FieldReader(ArgReader& owner, std::string_view owner_key, const Json& value, std::string_view struct_name,
                         std::vector<std::string_view> fields)
    : ArgReader(owner.name(), value), owner_(owner), owner_key_(owner_key) {
  if (!value.is_object()) owner_.reject(owner_key_, invalid_type_message(value, fmt::format("struct {}", struct_name)));
  // Only unexpected members are refused here; a member that is absent is noticed when it is read,
  // through missing_text.
  for (const auto& [k, v] : value.items()) {
    bool known = false;
    for (auto f : fields) known = known || f == k;
    if (!known) owner_.reject(owner_key_, unknown_field_message(k, fields));
  }
}

// The inner key is dropped and the owner is asked with its own key; the owner may itself be a
// FieldReader, so the chain climbs until a PluginCall names the command and the argument.
std::string FieldReader::rejection_text(std::string_view, const std::string& error) {
  return owner_.rejection_text(owner_key_, error);
}

std::string FieldReader::missing_text(std::string_view key) { return fmt::format("missing field `{}`", key); }

// Only a reference to `access` is kept, so the access object must outlive this call object.
PluginCall::PluginCall(std::string_view command, const Json& args, const context::PluginCallAccess& access,
                       std::string window_label)
    : ArgReader(command, args), access_(access), window_label_(std::move(window_label)) {}

std::optional<FieldReader> PluginCall::options(std::string_view key, std::string_view struct_name,
                                               std::vector<std::string_view> fields) {
  const Json* v = optional_any(key);
  if (v == nullptr) return std::nullopt;
  // Built in place inside the optional, with this call as the owner, so failures inside the object
  // name `key`.
  return std::optional<FieldReader>(std::in_place, *this, key, *v, struct_name, std::move(fields));
}

std::string PluginCall::bytes(std::string_view key, std::size_t cap) {
  std::string text = this->text(key);
  // Refused before decoding, so that an oversized text costs no second copy.
  if (text.size() / 4 * 3 > cap + 2) reject(key, fmt::format("more than {} of data", platform::size_text(cap)));
  auto decoded = base64_decode(text);
  if (!decoded) reject(key, "invalid base64 text");
  if (decoded->size() > cap) reject(key, fmt::format("more than {} of data", platform::size_text(cap)));
  return std::move(*decoded);
}

std::vector<FieldReader> object_list(ArgReader& reader, std::string_view key, std::string_view struct_name,
                                     std::vector<std::string_view> fields) {
  std::vector<FieldReader> out;
  const Json* v = reader.optional_any(key);
  if (v == nullptr) return out;
  // Every element is built, and so its type and member names are checked, before the caller reads
  // any of them; an element's failure names the array argument `key`.
  if (!v->is_array()) reader.reject(key, invalid_type_message(*v, "a sequence"));
  out.reserve(v->size());
  for (const Json& item : *v) out.emplace_back(reader, key, item, struct_name, fields);
  return out;
}

}  // namespace tessaverdin::app::plugins
