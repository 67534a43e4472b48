/*
 * Locates the models folder under the home directory's data root, creates it on demand, and
 * answers which catalogue models are present, which one to use, and deletes one. Listing, presence
 * checks, resolving and deleting all go through ensure_models_dir, so each of them also creates
 * the folder.
 */
#include "models/models_dir.hpp"

#include <cstdlib>
#include <system_error>

#include "common/error.hpp"
#include "common/text.hpp"
#include "models/catalogue.hpp"
#include "platform/home.hpp"
#include "store/config.hpp"

namespace tessaverdin::models {

std::optional<std::filesystem::path> models_dir() {
  auto home = platform::home_dir();
  // With no home directory there is no models folder at all, and ensure_models_dir turns that into
  // "no home directory".
  if (!home) return std::nullopt;
  return *home / std::string(store::kDataRootName) / std::string(kModelsDirName);
}

std::filesystem::path ensure_models_dir() {
  auto dir = models_dir();
  if (!dir) throw Error("no home directory");
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  // The filesystem error code is rethrown as the matching OS error.
  if (ec) throw os_error(ec.value());
  // create_directories reports success when a non-folder already stands there.
  if (!std::filesystem::is_directory(*dir, ec)) throw os_error(ENOTDIR);
  return *dir;
}

bool entry_exists(const std::filesystem::path& p) noexcept {
  std::error_code ec;
  return std::filesystem::exists(p, ec);
}

std::optional<std::string> model_env_value() {
  const char* v = std::getenv(kModelEnvVar);
  if (v == nullptr) return std::nullopt;
  std::string s(v);
  // An unset variable and a value that is not valid UTF-8 are treated alike, as no value.
  if (!is_valid_utf8(s)) return std::nullopt;
  return s;
}

// Search order: the environment value, taken as is when absolute and under the models folder
// otherwise, then the default model, then the other catalogue entries in catalogue order (tiny,
// small, medium). A value naming a missing file falls through. Any failure, including no home
// directory, gives none.
std::optional<std::filesystem::path> resolve_model_path() noexcept {
  try {
    std::filesystem::path dir;
    try {
      dir = ensure_models_dir();
    } catch (const Error&) {
      return std::nullopt;
    }
    if (auto env = model_env_value()) {
      std::filesystem::path candidate =
          std::filesystem::path(*env).is_absolute() ? std::filesystem::path(*env) : dir / *env;
      if (entry_exists(candidate)) return candidate;
    }
    if (entry_exists(dir / std::string(kDefaultModel))) return dir / std::string(kDefaultModel);
    for (const auto& e : kCatalogue) {
      if (e.name == kDefaultModel) continue;
      if (entry_exists(dir / std::string(e.name))) return dir / std::string(e.name);
    }
    return std::nullopt;
  } catch (...) {
    return std::nullopt;
  }
}

// One entry per catalogue model in catalogue order; "downloaded" is true when anything at all
// stands at the model's file name.
OrderedJson list_whisper_models(std::string_view repository_url) {
  auto dir = ensure_models_dir();
  OrderedJson out = OrderedJson::array();
  for (const auto& e : kCatalogue) {
    out.push_back(model_info_json(e, repository_url, entry_exists(dir / std::string(e.name))));
  }
  return out;
}

bool any_whisper_model_present() {
  auto dir = ensure_models_dir();
  for (const auto& e : kCatalogue) {
    if (entry_exists(dir / std::string(e.name))) return true;
  }
  return false;
}

void delete_whisper_model(std::string_view model_name) {
  const CatalogueEntry* e = find_model(model_name);
  // An unknown name is refused before the folder is created or checked.
  if (e == nullptr) throw Error("unknown model");
  auto dir = ensure_models_dir();
  store::refuse_link_out_of_data_root(dir, "models folder");
  auto target = dir / std::string(e->name);
  // A model that is not there counts as deleted, so a second delete is no error.
  if (!entry_exists(target)) return;
  std::error_code ec;
  std::filesystem::remove(target, ec);
  if (ec) throw os_error(ec.value());
}

}  // namespace tessaverdin::models
