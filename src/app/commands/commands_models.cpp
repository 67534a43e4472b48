// The Whisper model commands: the catalogue, presence, download and deletion. The download runs
// on a thread of its own so that its progress events reach the window while it runs.
#include "app/commands/command.hpp"
#include "models/catalogue.hpp"
#include "models/download.hpp"
#include "models/models_dir.hpp"

namespace tessaverdin::app {

void add_models_commands(CommandTable& t) {
  t.add({"list_whisper_models", RunMode::Serial, {}, "WhisperModelInfo[]", [](Call&) {
           return models::list_whisper_models(models::download_source().repository_url);
         }});
  t.add({"any_whisper_model_present", RunMode::Serial, {}, "boolean", [](Call&) {
           return OrderedJson(models::any_whisper_model_present());
         }});
  t.add({"download_whisper_model", RunMode::OwnThread, {required("modelName", ArgType::Text)}, "string", [](Call& c) {
           EventSink& events = c.events();
           std::string name = c.text("modelName");
           static const models::ModelDownloader downloader(models::download_source().repository_url,
                                                           models::download_source().digests);
           return OrderedJson(downloader.download(name, events));
         }});
  t.add({"delete_whisper_model", RunMode::Serial, {required("modelName", ArgType::Text)}, "null", [](Call& c) {
           models::delete_whisper_model(c.text("modelName"));
           return OrderedJson(nullptr);
         }});
  t.add({"whisper_available", RunMode::Serial, {}, "boolean", [](Call&) { return OrderedJson(true); }});
}

}  // namespace tessaverdin::app
