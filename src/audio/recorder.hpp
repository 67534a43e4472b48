// The recorder: one take at a time from the default input device into the current session's
// audio.wav, with pause, resume and stop, and the recording timeline every event line uses.
//
// Per take there are three threads: the live lane (these functions), the capture thread
// (builds and owns the input stream, writes the file and flushes it every 50 ms, finalises it at
// the end), and the audio library's input thread, which converts each block to 16-bit and puts
// it in a lock-free ring of at least two seconds; it never waits on the disk.
//
// Guarantees:
//  - elapsed_ms counts the samples accepted for the file; it stands still while paused, and a
//    pause or stop reports exactly the position at which the pause took effect.
//  - A take's event lines go to the folder of the session it was started in.
//  - A new take never overwrites an audio.wav larger than a bare header: it is moved aside under
//    an unused archive name, and the take is refused if that fails.
//  - A write error or the 4 GiB size limit ends the capture cleanly (the file stays valid and
//    holds everything before the failure); stop_recording then reports it.
//  - From the moment a take stops being saved (a write error, the size limit, the input device
//    gone) until it is stopped, every state the recorder answers says so: why, and how much of
//    the recording the file holds. The capture thread notices it at its next flush, 50 ms on.
//  - A capture thread that missed the 5 s start-up window never touches the file.
//  - A refused command leaves nothing changed. A start whose file cannot be made or whose line
//    cannot be added to events.jsonl runs no take: the capture thread ends before writing a
//    sample, a new file goes again and an archived previous take is moved back to audio.wav. A
//    pause or resume whose line cannot be added leaves the take running or paused as it was.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "audio/recorder_state.hpp"
#include "common/json.hpp"
#include "store/current_session.hpp"

namespace tessaverdin::platform {
struct InputConfig;
}

namespace tessaverdin::audio {

// Why a running take stopped being saved, and up to where the recording is kept.
struct SavingStopped {
  // "disk_full", "file_size_limit" (the system's limit on a file's size), "wav_size_limit" (the
  // 4 GiB a WAV header can describe), "device_gone" (the input device), "write_failed" (any
  // other error writing the file).
  std::string reason;
  std::string text;  // in the program's words; for a write, what stop_recording will report
  std::uint64_t saved_ms = 0;
  OrderedJson to_json() const;
  friend bool operator==(const SavingStopped&, const SavingStopped&) = default;
};

struct RecordingState {
  bool is_recording = false;
  bool is_paused = false;
  std::uint64_t elapsed_ms = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::optional<SavingStopped> stopped_saving;  // only while a take runs that no longer saves
  OrderedJson to_json() const;
};

struct AudioInfo {
  bool exists = false;
  std::uint64_t duration_ms = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  OrderedJson to_json() const;
};

// frames x 1000 / rate, saturating, with channels and rate taken as at least 1.
std::uint64_t elapsed_ms_of(std::uint64_t samples, std::uint16_t channels, std::uint32_t rate) noexcept;

RecordingState start_recording(const store::CurrentSession& session, RecorderState& rec, bool fresh);
RecordingState stop_recording(const store::CurrentSession& session, RecorderState& rec);
RecordingState pause_recording(const store::CurrentSession& session, RecorderState& rec);
RecordingState resume_recording(const store::CurrentSession& session, RecorderState& rec);
// Never wait for the recorder lock and never fail.
RecordingState recording_state(RecorderState& rec) noexcept;
std::uint64_t current_time_ms(RecorderState& rec) noexcept;
AudioInfo audio_info(const store::CurrentSession& session);

// The event lines a take writes: {"t": kind, "timestamp_ms"} for "recording_resume",
// "recording_pause" and "recording_stop", and the "recording_start" of a new file, at 0, with
// the device's sample_rate, channels and sample_format.
Json take_event_line(std::string_view kind, std::uint64_t timestamp_ms);
Json take_start_line(const platform::InputConfig& config);

}  // namespace tessaverdin::audio
