// The models folder <home>/Tessaverdin/.models, the rule that picks the file local
// transcription loads, and the list / presence / delete operations behind the model commands.
// Only the four catalogue names count as models here; a ".part" download in progress never does.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "common/json.hpp"

namespace tessaverdin::models {

inline constexpr const char* kModelEnvVar = "TESSAVERDIN_WHISPER_MODEL";
// The models folder's name inside the data root.
inline constexpr std::string_view kModelsDirName = ".models";

// Computes the path only; none without a home folder.
std::optional<std::filesystem::path> models_dir();
// models_dir(), created with its parents. Throws Error "no home directory", or the OS text of a
// failed creation.
std::filesystem::path ensure_models_dir();

// Whether some file-system entry exists at `p` (a link is followed; errors count as none).
bool entry_exists(const std::filesystem::path& p) noexcept;

// The value of TESSAVERDIN_WHISPER_MODEL when it is set and valid UTF-8.
std::optional<std::string> model_env_value();

// The model file local transcription loads, or none: the file named by TESSAVERDIN_WHISPER_MODEL
// (absolute, or relative to the models folder) when it exists, else ggml-base.en.bin, else the
// first other catalogue model present, in catalogue order. Creates the folder; never throws.
std::optional<std::filesystem::path> resolve_model_path() noexcept;

// Command bodies (throw Error with the command's texts).
OrderedJson list_whisper_models(std::string_view repository_url);
bool any_whisper_model_present();
// Refused when the models folder is a link that leads out of the data root (as the download).
void delete_whisper_model(std::string_view model_name);

}  // namespace tessaverdin::models
