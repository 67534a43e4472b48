/*
 * Finds the AI desktop hosts and adds or removes the tessaverdin entry under "mcpServers" in their
 * configuration files. Detection only looks: it checks the host's folder and reads its file
 * through has_connector, which swallows every error. Install and uninstall read through
 * read_host_document, which tells a missing file apart from an unreadable or malformed one. They
 * change the parsed document in memory and only then pass it to write_host_document, which
 * replaces the file atomically at the link's target. Every check runs before that write, so a
 * refused file is left untouched.
 */
#include "connectors/mcp_hosts.hpp"

#include <array>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "common/error.hpp"
#include "common/text.hpp"
#include "platform/exe_path.hpp"
#include "platform/file.hpp"
#include "platform/known_folders.hpp"

namespace tessaverdin::connectors {

namespace fs = std::filesystem;

namespace {

// This order is the order of the records detect_mcp_hosts returns.
constexpr std::array<std::string_view, 3> kDetectedHosts = {"claude_desktop", "cursor", "chatgpt_desktop"};

// These are the two ids that host_config_file gives a file for; the others are reported but set up
// by hand.
bool writable_host(std::string_view id) { return id == "cursor" || id == "claude_desktop"; }

// Where the file's bytes really live: a link at the file's place is followed, so that an atomic
// rewrite replaces the linked file and keeps the link.
fs::path write_target(const fs::path& file) {
  std::error_code ec;
  // symlink_status looks at the link itself, not at what it points to. weakly_canonical resolves
  // the link chain; if that fails, the path is written as given.
  if (fs::is_symlink(fs::symlink_status(file, ec))) {
    fs::path target = fs::weakly_canonical(file, ec);
    if (!ec) return target;
  }
  return file;
}

// The host file's document, or none when the file does not exist. Any other failure to look at
// or read it throws the OS text; bytes that are not JSON throw the refusal.
std::optional<Json> read_host_document(const fs::path& file) {
  if (int err = platform::status(file).error) {
    // Only a missing file means "no file yet". Permission and other errors throw, so nothing is
    // written over a file that could not be read.
    if (err == ENOENT) return std::nullopt;
    throw os_error(err);
  }
  std::string bytes = platform::read_regular_file(file);
  bool blank = true;
  // A file holding only blanks, such as a freshly created empty one, counts as an empty object
  // that install can fill.
  for (char c : bytes) blank = blank && (c == ' ' || c == '\t' || c == '\n' || c == '\r');
  if (blank) return Json::object();
  try {
    return parse_json(bytes);
  } catch (const JsonError& e) {
    // The reader's message is kept as the cause, giving "invalid JSON in {path}: {reader error}".
    throw Error::showing_cause(fmt::format("invalid JSON in {}", path_to_text(file)), e);
  }
}

void write_host_document(const fs::path& file, const Json& doc) {
  platform::atomic_replace(write_target(file), to_pretty(doc));
}

bool has_connector(const fs::path& file) {
  // Detection must not fail, so any read or parse failure counts as "not installed".
  try {
    std::string bytes = platform::read_regular_file(file);
    auto doc = try_parse_json(bytes);
    if (!doc || !doc->is_object()) return false;
    auto servers = doc->find("mcpServers");
    return servers != doc->end() && servers->is_object() && servers->contains(kConnectorKey);
  } catch (...) {
    return false;
  }
}

}  // namespace

OrderedJson to_json(const McpHost& h) {
  OrderedJson j = OrderedJson::object();
  j["id"] = h.id;
  j["name"] = h.name;
  // An absent optional becomes JSON null rather than a left-out key, so every key is always
  // present.
  j["config_path"] = h.config_path ? OrderedJson(*h.config_path) : OrderedJson(nullptr);
  j["installed"] = h.installed;
  j["connector_installed"] = h.connector_installed;
  j["auto_install_supported"] = h.auto_install_supported;
  j["setup_steps"] = h.setup_steps;
  j["setup_command"] = h.setup_command ? OrderedJson(*h.setup_command) : OrderedJson(nullptr);
  return j;
}

std::string host_display_name(std::string_view host_id) {
  if (host_id == "claude_desktop") return "Claude Desktop";
  if (host_id == "cursor") return "Cursor";
  if (host_id == "chatgpt_desktop") return "ChatGPT Desktop";
  if (host_id == "perplexity") return "Perplexity";
  return "(unknown)";
}

std::optional<fs::path> host_config_dir(std::string_view host_id) {
  auto profile = platform::profile_dir();
  // The home folder is required for every host, even those placed under another known folder.
  if (!profile) return std::nullopt;
  if (host_id == "claude_desktop") {
    auto roaming = platform::roaming_app_data_dir();
    if (!roaming) return std::nullopt;
    return *roaming / "Claude";
  }
  if (host_id == "cursor") return *profile / ".cursor";
  if (host_id == "chatgpt_desktop") {
    auto local = platform::local_app_data_dir();
    if (!local) return std::nullopt;
    return *local / "Programs" / "ChatGPT";
  }
  return std::nullopt;
}

std::optional<fs::path> host_config_file(std::string_view host_id) {
  const char* name = host_id == "claude_desktop" ? "claude_desktop_config.json"
                     : host_id == "cursor"       ? "mcp.json"
                                                 : nullptr;
  if (name == nullptr) return std::nullopt;
  auto dir = host_config_dir(host_id);
  if (!dir) return std::nullopt;
  return *dir / name;
}

fs::path mcp_server_exe_path() {
  fs::path exe = platform::running_exe_path();
  // A path with no parent, or a root that is its own parent, cannot have a sibling file.
  if (!exe.has_parent_path() || exe.parent_path() == exe) throw Error("no exe parent");
  return exe.parent_path() / kServerExeName;
}

std::vector<McpHost> detect_mcp_hosts() {
  std::vector<McpHost> out;
  for (auto id : kDetectedHosts) {
    McpHost h;
    h.id = std::string(id);
    h.name = host_display_name(id);
    std::error_code ec;
    // Passing ec keeps exists from throwing; an error, or a missing folder, leaves installed
    // false.
    if (auto dir = host_config_dir(id)) h.installed = fs::exists(*dir, ec);
    if (auto file = host_config_file(id)) {
      h.config_path = path_to_text(*file);
      h.connector_installed = has_connector(*file);
    }
    h.auto_install_supported = writable_host(id);
    out.push_back(std::move(h));
  }
  return out;
}

std::string install_mcp_connector(std::string_view host_id) {
  if (!writable_host(host_id)) {
    throw Error(
        fmt::format("{} doesn't expose a writable MCP config; see docs for manual setup.", host_display_name(host_id)));
  }
  auto file = host_config_file(host_id);
  if (!file) throw Error(fmt::format("unknown host: {}", host_id));
  std::string server = path_to_text(mcp_server_exe_path());

  std::error_code ec;
  // Creates the host's folder so that a first install works before the host has ever written its
  // file.
  fs::create_directories(file->parent_path(), ec);
  if (ec) throw os_error(ec.value());

  // A missing file starts as an empty object.
  Json doc = read_host_document(*file).value_or(Json::object());
  if (!doc.is_object()) throw Error("top-level value is not an object");
  auto servers = doc.find("mcpServers");
  if (servers == doc.end()) {
    // emplace returns an iterator to the new member, so both branches continue with the same
    // `servers`.
    servers = doc.emplace("mcpServers", Json::object()).first;
  } else if (!servers->is_object()) {
    throw Error("mcpServers is not an object");
  }
  (*servers)[std::string(kConnectorKey)] = Json{{"args", Json::array()}, {"command", server}};
  write_host_document(*file, doc);
  return path_to_text(*file);
}

void uninstall_mcp_connector(std::string_view host_id) {
  // Unlike install, a host without a writable file is not an error: there is nothing to remove.
  if (!writable_host(host_id)) return;
  auto file = host_config_file(host_id);
  if (!file) throw Error(fmt::format("unknown host: {}", host_id));
  auto doc = read_host_document(*file);
  if (!doc) return;
  // Neither shape can hold our entry; the file stays exactly as it is.
  if (!doc->is_object()) return;
  auto servers = doc->find("mcpServers");
  if (servers != doc->end()) {
    if (!servers->is_object()) return;
    // Erasing a key that is not there changes nothing.
    servers->erase(std::string(kConnectorKey));
  }
  // Also reached when there is no "mcpServers" at all; the document is still written back, with
  // its keys in the reader's order.
  write_host_document(*file, *doc);
}

}  // namespace tessaverdin::connectors
