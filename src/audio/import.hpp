// Audio import: any file FFmpeg can decode among the accepted containers and codecs is mixed to
// mono, converted to 16-bit PCM at the source's first sample rate and installed as the session's
// audio.wav (a non-empty previous one is moved aside first).
//
// FFmpeg only ever sees a regular file that we opened and may open nothing else (decoder.hpp).
// A refused import leaves no temporary file behind.
//
// One import runs at a time in the process. While it runs, import_in_progress() is true and a
// recording (and a transcription, which asks the same function) is refused.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "audio/recorder_state.hpp"
#include "common/json.hpp"
#include "store/current_session.hpp"

namespace tessaverdin::audio {

inline constexpr const char* kImportRunningText = "An audio import is running — wait for it to finish first.";

// True from the moment import_audio passes its first checks until it has answered.
bool import_in_progress() noexcept;

// Holds the process's one import slot for its lifetime; import_audio takes one. Throws Error
// ("Another audio import is running — wait for it to finish first.") when it is taken.
class ImportSlot {
 public:
  ImportSlot();
  ~ImportSlot();
  ImportSlot(const ImportSlot&) = delete;
  ImportSlot& operator=(const ImportSlot&) = delete;
};

struct ImportResult {
  std::uint64_t duration_ms = 0;
  std::uint32_t sample_rate = 0;
  std::optional<std::string> archived_previous;
  OrderedJson to_json() const;
};

// The file operations an import leaves to others; tests put failing ones in.
struct ImportFiles {
  // Moves the decoded file into audio.wav, replacing it; 0 or errno. Unset: the platform's rename.
  std::function<int(const std::filesystem::path& from, const std::filesystem::path& to)> final_rename;
};

// The decoding and file work. Throws Error whose whole chain is the user's message. Nothing in
// `session_dir` changes on a failure before the final renames.
ImportResult import_audio_file(const std::filesystem::path& source, const std::filesystem::path& session_dir,
                               const ImportFiles& files = {});

// The "audio_import" line of an import from `source_path`: at 0, with the source's file name,
// the duration and the archived earlier audio (or null).
Json audio_import_line(const std::string& source_path, const ImportResult& result);

// The command: checks, the body, the recorder's last values and the event line. Blocks the
// calling thread (the command layer runs it on a thread of its own). `transcription_busy` says
// whether a transcription job holds the transcription slot. Throws Error; the rejection text is
// its whole chain.
ImportResult import_audio(const store::CurrentSession& session, RecorderState& rec, const std::string& source_path,
                          const std::function<bool()>& transcription_busy, const ImportFiles& files = {});

}  // namespace tessaverdin::audio
