// One plug-in call as its layer sees it: the arguments, decoded with the command layer's
// rejection texts ("invalid args `path` for command `read_file`: ..."), the scopes that the
// permission check handed over, and the label of the calling window.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands/command.hpp"
#include "context/permission_table.hpp"

namespace tessaverdin::app::plugins {

// The members of an object inside the arguments (an options object, one dialog filter), read
// with the same decoders. A failure inside it is reported against the argument that holds it,
// so the text names the argument the caller wrote.
class FieldReader : public ArgReader {
 public:
  // Refuses a value that is not an object ("invalid type: ..., expected struct {struct_name}")
  // and any member not among `fields` ("unknown field `x`, expected one of `a`, `b`").
  FieldReader(ArgReader& owner, std::string_view owner_key, const Json& value, std::string_view struct_name,
              std::vector<std::string_view> fields);

  std::string rejection_text(std::string_view key, const std::string& error) override;

 protected:
  std::string missing_text(std::string_view key) override;

 private:
  ArgReader& owner_;
  std::string owner_key_;
};

class PluginCall : public ArgReader {
 public:
  PluginCall(std::string_view command, const Json& args, const context::PluginCallAccess& access,
             std::string window_label);

  const context::PluginCallAccess& access() const { return access_; }
  const std::string& window_label() const { return window_label_; }

  // The object under `key` (absent or null: none), read through a FieldReader.
  std::optional<FieldReader> options(std::string_view key, std::string_view struct_name,
                                     std::vector<std::string_view> fields);
  // Bytes given as base64 text, at most `cap` of them ("invalid base64 text", "more than
  // {cap} of data").
  std::string bytes(std::string_view key, std::size_t cap);

 private:
  const context::PluginCallAccess& access_;
  std::string window_label_;
};

// The objects of an array member of `reader` under `key` (absent or null: none), each read
// through a FieldReader of `struct_name` with `fields`.
std::vector<FieldReader> object_list(ArgReader& reader, std::string_view key, std::string_view struct_name,
                                     std::vector<std::string_view> fields);

}  // namespace tessaverdin::app::plugins
