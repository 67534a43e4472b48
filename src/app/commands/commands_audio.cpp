// The audio commands: the recorder and the audio import. The recorder's commands run on the live
// lane (see CommandRunner): Pause and Stop never wait for a conversion or a copy.
#include "app/commands/command.hpp"
#include "audio/import.hpp"
#include "audio/recorder.hpp"
#include "transcription/records.hpp"

namespace tessaverdin::app {

namespace {

// Whether a transcription job holds the transcription slot (the import refuses to run then).
bool transcription_running() { return transcription::transcription_running(); }

}  // namespace

void add_audio_commands(CommandTable& t) {
  t.add({"start_recording", RunMode::LiveTake, {required("fresh", ArgType::Bool)}, "RecordingState", [](Call& c) {
           bool fresh = c.boolean("fresh");
           return audio::start_recording(c.session(), c.recorder(), fresh).to_json();
         }});
  t.add({"stop_recording", RunMode::LiveTake, {}, "RecordingState", [](Call& c) {
           return audio::stop_recording(c.session(), c.recorder()).to_json();
         }});
  t.add({"pause_recording", RunMode::LiveTake, {}, "RecordingState", [](Call& c) {
           return audio::pause_recording(c.session(), c.recorder()).to_json();
         }});
  t.add({"resume_recording", RunMode::LiveTake, {}, "RecordingState", [](Call& c) {
           return audio::resume_recording(c.session(), c.recorder()).to_json();
         }});
  t.add({"recording_state", RunMode::OnArrival, {}, "RecordingState", [](Call& c) {
           return audio::recording_state(c.recorder()).to_json();
         }});
  t.add({"current_time_ms", RunMode::OnArrival, {}, "number", [](Call& c) {
           return OrderedJson(audio::current_time_ms(c.recorder()));
         }});
  t.add({"audio_info", RunMode::Serial, {}, "AudioInfo", [](Call& c) {
           return audio::audio_info(c.session()).to_json();
         }});
  t.add({"import_audio", RunMode::Async, {required("sourcePath", ArgType::Text)}, "ImportResult", [](Call& c) {
           std::string source = c.text("sourcePath");
           try {
             return audio::import_audio(c.session(), c.recorder(), source, transcription_running).to_json();
           } catch (const Error& e) {
             throw Error(e.chain());
           }
         }});
}

}  // namespace tessaverdin::app
