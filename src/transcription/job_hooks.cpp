// The real work behind a job: the two transcribers, and the checks start makes before a local job.
#include <system_error>

#include "audio/import.hpp"
#include "models/catalogue.hpp"
#include "models/models_dir.hpp"
#include "transcription/cloud.hpp"
#include "transcription/job.hpp"
#include "transcription/local.hpp"

namespace tessaverdin::transcription {

namespace {

// A model is there for a local start when the env-named file, ggml-base.en.bin, or any ggml-*
// file (not a download in progress) is in the models folder. Reads only; creates nothing.
bool local_model_present() {
  auto dir = models::models_dir();
  if (!dir) return false;
  if (auto env = models::model_env_value(); env && models::entry_exists(*dir / *env)) return true;
  if (models::entry_exists(*dir / std::string(models::kDefaultModel))) return true;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(*dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind("ggml-", 0) == 0 && !name.ends_with(models::kPartSuffix)) return true;
  }
  return false;
}

}  // namespace

const JobHooks& default_job_hooks() {
  static const JobHooks hooks{
      [](const WorkerContext& c) { transcribe_local(c.events, c.session_dir, c.cancel); },
      [](const WorkerContext& c) {
        transcribe_cloud(c.events, c.session_dir, c.cancel, c.backend, c.clerk_token, c.proxy_url, c.waiters);
      },
      [] { return audio::import_in_progress(); },
      local_model_present,
  };
  return hooks;
}

}  // namespace tessaverdin::transcription
