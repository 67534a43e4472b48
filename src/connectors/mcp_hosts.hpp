// The AI desktop hosts that can start tessaverdin-mcp: which of them are present, whether our
// connector entry is in their configuration file, and writing or removing that entry.
//
// A host's file is edited as a whole JSON document: every other key and server entry stays (keys
// come back in ascending byte order, as the document is handled as a generic value), and the file
// is rewritten atomically with its permission bits kept; a link at the file's place is written
// through, so the link stays. Only a missing file counts as "no file yet": any other failure to
// look at or read it is an error, and nothing is written. A file that is not valid JSON, or whose
// top-level value or "mcpServers" is not an object, is never rewritten by install, and never by
// uninstall either.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"

namespace tessaverdin::connectors {

// The entry's key under "mcpServers", and the server program's file name.
inline constexpr std::string_view kConnectorKey = "tessaverdin";
inline constexpr std::string_view kServerExeName = "tessaverdin-mcp";

struct McpHost {
  std::string id;
  std::string name;
  std::optional<std::string> config_path;
  bool installed = false;            // its configuration folder exists
  bool connector_installed = false;  // its file holds our entry under "mcpServers"
  bool auto_install_supported = false;
  std::vector<std::string> setup_steps;
  std::optional<std::string> setup_command;
};
OrderedJson to_json(const McpHost& h);

// "Claude Desktop", "Cursor", "ChatGPT Desktop", "Perplexity"; "(unknown)" for any other id.
std::string host_display_name(std::string_view host_id);
// The host's configuration folder; none for an unknown id or when a needed known folder (the
// home folder always among them) is not available.
std::optional<std::filesystem::path> host_config_dir(std::string_view host_id);
// The configuration file: for "claude_desktop" and "cursor" only.
std::optional<std::filesystem::path> host_config_file(std::string_view host_id);
// tessaverdin-mcp beside the running executable. Throws Error with the OS text, or "no exe parent".
std::filesystem::path mcp_server_exe_path();

// The records of "claude_desktop", "cursor", "chatgpt_desktop", in this order. Never fails.
std::vector<McpHost> detect_mcp_hosts();

// Writes our entry {"args": [], "command": <server path>} into the host's file and returns the
// file's path as text. Throws Error:
//   "{display name} doesn't expose a writable MCP config; see docs for manual setup."
//   "unknown host: {id}"
//   the server path's error; the OS text of a failed folder creation, read or write
//   "invalid JSON in {path}: {reader error}"  (the file is left as it was)
//   "top-level value is not an object"        (the file is left as it was)
//   "mcpServers is not an object"             (the file is left as it was)
std::string install_mcp_connector(std::string_view host_id);

// Removes our entry. Does nothing for hosts without a writable file or when the file is missing.
// A file whose top-level value or "mcpServers" is not an object holds no entry of ours and is left
// as it was. Throws Error "unknown host: {id}", "invalid JSON in {path}: {reader error}" (file left
// as it was), or the OS text of a failed read or write.
void uninstall_mcp_connector(std::string_view host_id);

}  // namespace tessaverdin::connectors
