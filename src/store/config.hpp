// The data root <home>/Tessaverdin and its one configuration file, .config.json, which holds the
// user's preferred transcription provider. Reading the file never fails and never rewrites it:
// anything unreadable or malformed reads as the default provider.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string_view>

#include "common/json.hpp"
#include "platform/file.hpp"

namespace tessaverdin::store {

inline constexpr std::string_view kDataRootName = "Tessaverdin";
inline constexpr std::string_view kConfigFileName = ".config.json";

enum class Provider { whisper = 0, openai = 1, deepgram = 2 };
// The three transcription choices in variant order; `Backend` uses the same names.
inline const std::vector<std::string_view> kProviderNames = {"whisper", "openai", "deepgram"};
std::string_view provider_name(Provider p);

struct AppConfig {
  Provider provider = Provider::whisper;
};

// <home>/Tessaverdin; creates nothing. Throws Error "no home directory".
std::filesystem::path data_root();
// Same, after creating the folder and every missing parent.
std::filesystem::path ensure_data_root();
// For a folder of the data root that the program writes whole trees into (.index, .models): a
// link there that leads outside the data root (both resolved) is refused with "{label} is a link
// outside Tessaverdin root: {path}"; a real folder, a missing one and a link that stays inside
// pass. The data root itself may be a link: "outside" is measured from where it leads.
void refuse_link_out_of_data_root(const std::filesystem::path& folder, std::string_view label);
// A folder the store writes into, opened for writes inside it. One below the data root is reached
// from the root's handle without following a link on the way (ELOOP), so a folder swapped for a
// link after the store checked it cannot lead the write out; the root itself may be a link. Any
// other folder is opened by its name. Throws Error with the OS text.
platform::Folder open_data_folder(const std::filesystem::path& dir);
std::optional<std::filesystem::path> config_file_path();
AppConfig load_config();
// Parses the bytes of a configuration file; throws JsonError (the loader turns that into the
// default).
AppConfig parse_config(std::string_view bytes);
// Sets the provider in .config.json (written atomically); throws Error, a failed write as
// "writing {path}: {cause}" (e.g. "not a regular file" for a FIFO in the file's place).
void set_transcription_provider(Provider provider);

// {"provider": "..."} in declaration order.
OrderedJson transcription_settings_json(const AppConfig& c);

}  // namespace tessaverdin::store
