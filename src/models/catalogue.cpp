/*
 * Builds model download addresses, looks up the fixed catalogue and holds the process-wide
 * download source. The source is a function-local static, built on first use from the build-time
 * repository address and the published digest table. download_source reads it and
 * replace_download_source overwrites it in place.
 */
#include "models/catalogue.hpp"

#include <utility>

namespace tessaverdin::models {

std::string_view model_repository_url() { return TV_MODEL_REPOSITORY_URL; }

// No slash is added or trimmed: repository "R" and "ggml-tiny.en.bin" give
// "R/resolve/main/ggml-tiny.en.bin", and an "R/" gives a double slash.
std::string model_url(std::string_view repository_url, std::string_view name) {
  std::string u(repository_url);
  u += "/resolve/main/";
  u += name;
  return u;
}

// The returned pointer refers into the constexpr array, so it stays valid for the whole program;
// nullptr means no match.
const CatalogueEntry* find_model(std::string_view name) {
  for (const auto& e : kCatalogue) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

std::string catalogue_names_joined() {
  std::string out;
  for (const auto& e : kCatalogue) {
    if (!out.empty()) out += ", ";
    out += e.name;
  }
  return out;
}

// Built once on the first call; its keys are the kCatalogue names.
const DigestTable& published_digests() {
  static const DigestTable table = {
      {"ggml-tiny.en.bin", "c78c86eb1a8faa21b369bcd33207cc90d64ae9df"},
      {"ggml-base.en.bin", "137c40403d78fd54d454da0f9bd998f78703390c"},
      {"ggml-small.en.bin", "db8a495a91d927739e50b3fc1cc4c6b8f6c2d022"},
      {"ggml-medium.en.bin", "8c30f0e44ce9560643ebd10bbe50cd20eafd3723"},
  };
  return table;
}

namespace {
DownloadSource& source_slot() {
  // Created on the first call of either accessor, taking a copy of the published table.
  static DownloadSource s{std::string(model_repository_url()), published_digests()};
  return s;
}
}  // namespace

const DownloadSource& download_source() { return source_slot(); }

void replace_download_source(DownloadSource source) { source_slot() = std::move(source); }

OrderedJson model_info_json(const CatalogueEntry& e, std::string_view repository_url, bool downloaded) {
  OrderedJson j = OrderedJson::object();
  j["name"] = std::string(e.name);
  j["url"] = model_url(repository_url, e.name);
  j["size_mb"] = e.size_mb;
  j["description"] = std::string(e.description);
  j["downloaded"] = downloaded;
  return j;
}

}  // namespace tessaverdin::models
