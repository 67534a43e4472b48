// The configuration commands: the data root and the transcription provider setting.
#include "app/commands/command.hpp"
#include "common/text.hpp"
#include "store/config.hpp"

namespace tessaverdin::app {

void add_config_commands(CommandTable& t) {
  t.add(
      {"root_dir", RunMode::Serial, {}, "string", [](Call&) { return OrderedJson(path_to_text(store::data_root())); }});
  t.add({"get_transcription_settings", RunMode::Serial, {}, "TranscriptionSettings", [](Call&) {
           return store::transcription_settings_json(store::load_config());
         }});
  t.add({"set_transcription_provider", RunMode::Serial, {required("provider", ArgType::Provider)}, "null", [](Call& c) {
           // The value from c.variant is cast straight to store::Provider, so it relies on the
           // argument's values following that enum's numbering. The command answers JSON null,
           // matching its "null" answer kind.
           auto p = static_cast<store::Provider>(c.variant("provider"));
           store::set_transcription_provider(p);
           return OrderedJson(nullptr);
         }});
}

}  // namespace tessaverdin::app
