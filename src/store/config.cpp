/*
 * Finds the data root under the home directory and reads and writes its configuration file.
 * load_config turns any failure into the default AppConfig; set_transcription_provider loads the
 * current values, changes the provider and replaces the whole file atomically.
 * refuse_link_out_of_data_root and open_data_folder keep writes below the data root when a folder
 * there is, or becomes, a link.
 */
#include "store/config.hpp"

#include <system_error>

#include <fmt/format.h>

#include "common/error.hpp"
#include "common/json_record.hpp"
#include "common/text.hpp"
#include "platform/file.hpp"
#include "platform/home.hpp"

namespace tessaverdin::store {

namespace fs = std::filesystem;

// The enum values 0 to 2 are indexes into kProviderNames, so the two must stay in the same order.
std::string_view provider_name(Provider p) { return kProviderNames[static_cast<std::size_t>(p)]; }

fs::path data_root() {
  auto home = platform::home_dir();
  if (!home) throw Error("no home directory");
  return *home / kDataRootName;
}

fs::path ensure_data_root() {
  fs::path root = data_root();
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) throw os_error(ec.value());
  return root;
}

void refuse_link_out_of_data_root(const fs::path& folder, std::string_view label) {
  if (!platform::link_status(folder).is_link()) return;
  std::error_code ec;
  // weakly: a link to a folder that does not exist yet still leads somewhere.
  fs::path target = fs::weakly_canonical(folder, ec);
  // A failure in either resolution leaves ec set and is refused in the same way as a link leading
  // outside.
  fs::path root = ec ? fs::path() : fs::weakly_canonical(data_root(), ec);
  if (ec || !platform::path_is_inside(target, root)) {
    throw Error(fmt::format("{} is a link outside Tessaverdin root: {}", label, path_to_text(folder)));
  }
}

platform::Folder open_data_folder(const fs::path& dir) {
  const fs::path wanted = dir.lexically_normal();
  std::optional<fs::path> root;
  try {
    root = data_root().lexically_normal();
  } catch (const Error&) {
  }
  if (!root || !platform::path_is_inside(wanted, *root)) return platform::Folder::open(dir);
  return platform::open_folder_beneath(platform::Folder::open(*root), wanted.lexically_relative(*root));
}

std::optional<fs::path> config_file_path() {
  auto home = platform::home_dir();
  if (!home) return std::nullopt;
  return *home / kDataRootName / kConfigFileName;
}

AppConfig parse_config(std::string_view bytes) {
  // "provider" is marked optional; its slot is null when the key is absent, which leaves the
  // whisper default.
  static const RecordReader reader("AppConfig", {{"provider", false}});
  JsonDocument doc = parse_json_document(bytes);
  auto slots = reader.read(doc.root());
  AppConfig c;
  if (slots[0] != nullptr) c.provider = static_cast<Provider>(read_variant(*slots[0], "Provider", kProviderNames));
  return c;
}

AppConfig load_config() {
  try {
    auto p = config_file_path();
    if (!p) return {};
    // Regular files only: a FIFO here would stall every command queued behind this one.
    return parse_config(platform::read_regular_file(*p));
  } catch (...) {
    return {};
  }
}

OrderedJson transcription_settings_json(const AppConfig& c) {
  OrderedJson o = OrderedJson::object();
  o["provider"] = std::string(provider_name(c.provider));
  return o;
}

void set_transcription_provider(Provider provider) {
  // The current values come from load_config, so a malformed file is replaced rather than refused.
  AppConfig c = load_config();
  c.provider = provider;
  auto p = config_file_path();
  if (!p) throw Error("no home directory");
  std::error_code ec;
  fs::create_directories(p->parent_path(), ec);
  if (ec) throw os_error(ec.value());
  // The cause is part of the text, after the file it concerns: the replace alone would report a
  // FIFO in the file's place as "Invalid argument".
  const std::string context = "writing " + path_to_text(*p);
  platform::FileStatus st = platform::link_status(*p);
  // A link, a regular file or a folder goes on to the replace; anything else, such as a FIFO or a
  // socket, is refused first with a readable cause.
  if (st.exists() && !st.is_link() && !st.is_regular() && !st.is_directory()) {
    throw Error::showing_cause(context, Error("not a regular file"));
  }
  try {
    platform::atomic_replace(*p, to_pretty(transcription_settings_json(c)));
  } catch (const Error& e) {
    throw Error::showing_cause(context, e);
  }
}

}  // namespace tessaverdin::store
