// The fixed catalogue of the four English-only Whisper models the program offers, their
// published SHA-1 digests, and where they are downloaded from. A model is named by its file
// name everywhere: command arguments, events and the models folder.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"

namespace tessaverdin::models {

struct CatalogueEntry {
  std::string_view name;
  std::uint64_t size_mb;  // approximate, for display only
  std::string_view description;
};

inline constexpr std::array<CatalogueEntry, 4> kCatalogue = {{
    {"ggml-tiny.en.bin", 75, "tiny.en — fastest (~4× realtime CPU), rough accuracy"},
    {"ggml-base.en.bin", 142, "base.en — recommended, ~realtime on CPU, good accuracy"},
    {"ggml-small.en.bin", 466, "small.en — ~0.5× realtime, very good accuracy"},
    {"ggml-medium.en.bin", 1500, "medium.en — ~0.2× realtime, excellent accuracy"},
}};

inline constexpr std::string_view kDefaultModel = "ggml-base.en.bin";
inline constexpr std::string_view kPartSuffix = ".part";

// The build-time repository address (https); files live at "{url}/resolve/main/{name}".
std::string_view model_repository_url();
std::string model_url(std::string_view repository_url, std::string_view name);

// Exact, case-sensitive match of a catalogue name.
const CatalogueEntry* find_model(std::string_view name);
// "ggml-tiny.en.bin, ggml-base.en.bin, ggml-small.en.bin, ggml-medium.en.bin"
std::string catalogue_names_joined();

// Model name -> lower-case hex SHA-1 of the published file. A name missing from a table given
// to the downloader is accepted on its size alone.
using DigestTable = std::map<std::string, std::string, std::less<>>;
const DigestTable& published_digests();

// Where the model commands download from: the build-time repository and the published digests.
// A test program may replace both once, before its first command runs, to serve models from a
// loopback server; the desktop program never does.
struct DownloadSource {
  std::string repository_url;
  DigestTable digests;
};
const DownloadSource& download_source();
void replace_download_source(DownloadSource source);

// WhisperModelInfo as the front end sees it: name, url, size_mb, description, downloaded.
OrderedJson model_info_json(const CatalogueEntry& e, std::string_view repository_url, bool downloaded);

}  // namespace tessaverdin::models
