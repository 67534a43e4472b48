/*
 * Builds one JSON value describing the command interface. It holds every row of the command table
 * with its argument keys and types, and sample records written by each record kind's own
 * serializer. It also holds the model catalogue, the event-log lines grouped by their "t" value,
 * and event payloads captured through a collecting sink. Each helper in the anonymous namespace
 * builds one section from fixed sample values. command_contract joins them in a fixed key order,
 * and because OrderedJson keeps insertion order, the output stays the same from run to run while
 * the samples and writers stay the same. The helpers share no state; document() makes its samples
 * afresh for both the record list and the session sample.
 */
#include "app/commands/command_contract.hpp"

#include <string>
#include <utility>
#include <vector>

#include "app/commands/command.hpp"
#include "audio/import.hpp"
#include "audio/recorder.hpp"
#include "common/event_sink.hpp"
#include "common/json_convert.hpp"
#include "connectors/mcp_hosts.hpp"
#include "documents/slide_text.hpp"
#include "models/catalogue.hpp"
#include "models/download.hpp"
#include "platform/audio/audio_input.hpp"
#include "search/build.hpp"
#include "search/manifest.hpp"
#include "search/search.hpp"
#include "store/config.hpp"
#include "store/document.hpp"
#include "store/session_meta.hpp"
#include "transcription/cloud.hpp"
#include "transcription/job.hpp"
#include "transcription/records.hpp"

namespace tessaverdin::app {

namespace {

// Maps each argument type to the name written into the contract. Provider and Variant both appear
// as "string", so the contract does not tell them apart from Text. The return after the switch
// covers a value outside the listed cases.
const char* type_name(ArgType t) {
  switch (t) {
    case ArgType::Text:
    case ArgType::Provider:
    case ArgType::Variant: return "string";
    case ArgType::TextList: return "string[]";
    case ArgType::Bool: return "boolean";
    case ArgType::U32: return "u32";
    case ArgType::U64: return "u64";
    case ArgType::I32: return "i32";
    case ArgType::F64: return "f64";
    case ArgType::Json: return "json";
  }
  return "json";
}

// Lists every table row in table order as name, args and answer. Each argument carries its key,
// its type name and its optional flag. A Provider argument also gets "one_of" with the store's
// provider names, so the allowed values are part of the contract.
OrderedJson commands() {
  OrderedJson out = OrderedJson::array();
  for (const auto& row : command_table().rows()) {
    OrderedJson args = OrderedJson::array();
    for (const auto& a : row.args) {
      OrderedJson arg = {{"key", std::string(a.key)}, {"type", type_name(a.type)}, {"optional", a.optional}};
      if (a.type == ArgType::Provider) {
        OrderedJson names = OrderedJson::array();
        for (auto n : store::kProviderNames) names.push_back(std::string(n));
        arg["one_of"] = std::move(names);
      }
      args.push_back(std::move(arg));
    }
    // The answer kind is either a key of the records section or a plain JSON type, as the
    // registrations show: "RecordingState", "boolean", "null".
    out.push_back({{"name", row.name}, {"args", std::move(args)}, {"answer", std::string(row.answer)}});
  }
  return out;
}

// failed=false gives a viewable pptx sample with a PDF name and no error. failed=true gives a key
// sample with an empty PDF name, viewable false and an error text, so both forms of the error
// field reach the contract.
store::Document document(bool failed) {
  store::Document d;
  d.id = failed ? "doc_1" : "doc_0";
  d.title = failed ? "Week 2" : "Week 1";
  d.original_filename = failed ? "Week 2.key" : "Week 1.pptx";
  d.pdf_filename = failed ? "" : "Week 1.pdf";
  d.kind = failed ? store::DocumentKind::key : store::DocumentKind::pptx;
  d.viewable = !failed;
  if (failed) d.error = "LibreOffice cannot convert this file";
  return d;
}

OrderedJson session_meta() {
  // Read through the store's own reader, so the sample's created_at is held as a stored one is.
  store::SessionMeta m = store::deserialize_session_meta(R"({
  "session_id": "Physics_2026-12-15_191937",
  "course": "Physics",
  "date": "2026-12-15",
  "created_at": "2026-12-15T19:19:37.123456+01:00",
  "audio_file": "audio.wav",
  "documents": [],
  "uuid": "3f2b8c1e-0d4a-4b6e-9a1f-2c3d4e5f6a7b",
  "name": "Optics"
})");
  // The parsed text has an empty documents array; both samples are put in afterwards, so the
  // session sample carries a viewable document and a failed one.
  m.documents = {document(false), document(true)};
  return store::session_meta_to_json(m);
}

// Gives each record kind an array of samples. Where a field may be set or absent, a second sample
// sets it, so that field appears in both forms: for example, ImportResult without and with an
// archived file name, and McpHost with and without a config path.
OrderedJson records() {
  OrderedJson r = OrderedJson::object();
  r["Document"] = {store::document_to_json(document(false)), store::document_to_json(document(true))};
  r["SessionMeta"] = {session_meta()};
  // A default-constructed AppConfig gives the settings as they are written when nothing has been
  // configured.
  r["TranscriptionSettings"] = {store::transcription_settings_json(store::AppConfig{})};
  // The values are positional, in the record's aggregate order. The second sample adds a
  // SavingStopped value, so the stopped-early form of RecordingState appears as well.
  audio::RecordingState rec{true, false, 5100, 48000, 2};
  audio::RecordingState unsaved{
      true,
      false,
      62480,
      48000,
      2,
      audio::SavingStopped{"disk_full",
                           "recording stopped early: writing audio.wav: No space left on device (os error 28)", 62000}};
  r["RecordingState"] = {rec.to_json(), unsaved.to_json()};
  audio::AudioInfo info{true, 600000, 44100, 1};
  r["AudioInfo"] = {info.to_json()};
  audio::ImportResult fresh{600000, 44100, std::nullopt};
  audio::ImportResult archived{600000, 44100, std::string("audio_20261215_191937.wav")};
  r["ImportResult"] = {fresh.to_json(), archived.to_json()};
  // The last argument is true here and false in catalogue(), so the contract holds model info
  // written both ways.
  r["WhisperModelInfo"] = {models::model_info_json(models::kCatalogue[0], "https://models.example/whisper.cpp", true)};
  // One host has a config path, three true flags and no steps. The other has no path, false flags,
  // a list of steps and a final string, so every optional McpHost field appears both set and
  // empty.
  connectors::McpHost written{"cursor", "Cursor",    std::string("/home/student/.cursor/mcp.json"), true, true, true,
                              {},       std::nullopt};
  connectors::McpHost manual{"perplexity",
                             "Perplexity",
                             std::nullopt,
                             false,
                             false,
                             false,
                             {"Open Settings", "Add a connector"},
                             std::string("tessaverdin-mcp")};
  r["McpHost"] = {connectors::to_json(written), connectors::to_json(manual)};
  documents::BackfillReport report{3, 4, 1, 2, {"Physics/x: no PDF"}};
  r["BackfillReport"] = {documents::backfill_report_to_json(report)};
  // Default-constructed, giving the record's all-defaults form; the built sample fills every
  // field, including the time string.
  search::IndexStatus none;
  search::IndexStatus built{true, 3, 10, 6, 3, 1, 2, std::string("2026-12-15 19:20:00")};
  r["IndexStatus"] = {search::index_status_to_json(none), search::index_status_to_json(built)};
  // The slide hit sets the two fields after the session id and leaves the third empty; the
  // transcript hit does the reverse, so each optional SearchHit field appears both set and empty.
  search::SearchHit slide{search::ChunkKind::slide,
                          "Physics",
                          "Physics_2026-12-15_191937",
                          std::string("doc_0"),
                          0,
                          std::nullopt,
                          "Snell's law",
                          1.5f};
  search::SearchHit said{search::ChunkKind::transcript,
                         "Physics",
                         "Physics_2026-12-15_191937",
                         std::nullopt,
                         std::nullopt,
                         5100,
                         "light bends",
                         0.25f};
  r["SearchHit"] = {search::search_hit_to_json(slide), search::search_hit_to_json(said)};
  return r;
}

// The whole catalogue, written with the same repository address as the record sample but with the
// last flag false.
OrderedJson catalogue() {
  OrderedJson out = OrderedJson::array();
  for (const auto& e : models::kCatalogue)
    out.push_back(models::model_info_json(e, "https://models.example/whisper.cpp", false));
  return out;
}

// The lines the program itself writes, made by their writers, by kind.
OrderedJson program_event_lines() {
  OrderedJson out = OrderedJson::object();
  // Groups each writer's line under its own "t" value, keeping call order within a kind, and
  // converts it to the ordered form the rest of the contract uses.
  auto add = [&](const Json& line) { out[line["t"].get<std::string>()].push_back(to_ordered(line)); };
  add(audio::take_start_line(platform::InputConfig{2, 48000, platform::SampleFormat::F32}));
  add(audio::take_event_line("recording_pause", 5100));
  add(audio::take_event_line("recording_resume", 5100));
  add(audio::take_event_line("recording_stop", 65000));
  // The two import lines differ only in the archived name, so both forms of the import result
  // appear inside the line.
  add(audio::audio_import_line("/home/student/lecture.mp3", audio::ImportResult{600000, 44100, std::nullopt}));
  add(audio::audio_import_line("/home/student/lecture.mp3",
                               audio::ImportResult{600000, 44100, std::string("audio_20261215_191937.wav")}));
  // The same span is written once for each source constant, so the contract holds a line of each
  // source.
  add(transcription::transcript_line(5100, 9800, " light bends", transcription::kSourceWhisper));
  add(transcription::transcript_line(5100, 9800, "light bends", transcription::kSourceDeepgramProxy));
  return out;
}

// The lines the page writes through append_event, one sample of each shape, holding every key
// the program's readers take from that kind: the Markdown export (markers, slide changes), the
// index build and tessaverdin-mcp (annotations, their updates and deletions, colour included).
// The program's tests run these samples through those readers.
OrderedJson page_event_lines() {
  // Each text is parsed and grouped by its "t" value, so the two slide_annotation samples, and
  // likewise the two updates, share an array in this order. One update changes only the geometry
  // and the other only the style, showing that an update may carry either field alone.
  const char* const samples[] = {
      R"({"marker":"📍","note":"exam question","t":"marker","timestamp_ms":5100})",
      R"({"slide_page":3,"t":"slide_change","timestamp_ms":65000})",
      R"({"annotation_id":"0b6f4a52-3c1d-4e8f-9a27-5d6e7f8091a2","document_id":"doc_0","geometry":{"content":"Snell's law"},
          "kind":"highlight","slide_page":2,"style":{"color":"#ffd54f"},"t":"slide_annotation","timestamp_ms":7000})",
      R"({"annotation_id":"7c1e2d3f-4a5b-4c6d-8e9f-0a1b2c3d4e5f","document_id":"doc_0","geometry":{"content":"ask about lenses"},
          "kind":"text","slide_page":3,"style":{"color":"#ffd54f"},"t":"slide_annotation","timestamp_ms":9000})",
      R"({"annotation_id":"0b6f4a52-3c1d-4e8f-9a27-5d6e7f8091a2","geometry":{"content":"Snell's law of refraction"},
          "t":"slide_annotation_update"})",
      R"({"annotation_id":"0b6f4a52-3c1d-4e8f-9a27-5d6e7f8091a2","style":{"color":"#81c784"},"t":"slide_annotation_update"})",
      R"({"annotation_id":"7c1e2d3f-4a5b-4c6d-8e9f-0a1b2c3d4e5f","t":"slide_annotation_delete"})",
  };
  OrderedJson out = OrderedJson::object();
  for (const char* s : samples) {
    Json line = parse_json(s);
    out[line["t"].get<std::string>()].push_back(to_ordered(line));
  }
  return out;
}

// An EventSink that keeps the payloads by event name.
class CollectingSink final : public EventSink {
 public:
  // Payloads are kept per event name in emit order; each payload is turned into the ordered form
  // used by the rest of the contract.
  OrderedJson events = OrderedJson::object();
  void emit(std::string_view name, const Json& payload) noexcept override {
    events[std::string(name)].push_back(to_ordered(payload));
  }
};

// The payloads of the five events, made by their emitters.
OrderedJson event_payloads() {
  CollectingSink sink;
  // Two download calls that differ in the final flag, so both forms of that payload are recorded
  // under their event name.
  models::emit_download_progress(models::kCatalogue[0], sink, 1048576, 77691713, false);
  models::emit_download_progress(models::kCatalogue[0], sink, 77691713, 77691713, true);
  transcription::emit_transcribe_progress(sink, 30000, 600000, false);
  transcription::emit_transcribe_error(sink, "audio.wav not found");
  search::emit_index_progress(sink, 1, 3, "Physics_2026-12-15_191937");
  transcription::emit_token_request(sink, 1);
  // The sink lives only for this call; its map is moved out as the section.
  return std::move(sink.events);
}

}  // namespace

// event_lines keeps the program's lines and the page's samples under separate keys, because they
// are checked against different readers and writers.
OrderedJson command_contract() {
  return {{"commands", commands()},
          {"records", records()},
          {"catalogue", catalogue()},
          {"event_lines", {{"program", program_event_lines()}, {"page", page_event_lines()}}},
          {"event_payloads", event_payloads()}};
}

}  // namespace tessaverdin::app
