// The layout of a session folder, <root>/<course>/<session>: every name the program gives a file
// there, the temporary names its writers use while they work, and the rule that says which names
// an imported document may not take. Every module asks here instead of spelling a name itself, so
// that a new file of the session cannot be added without the rule learning about it.
//
// The session's own files:
//   session.json                      the record (SessionMeta)
//   events.jsonl                      the event log, append-only
//   audio.wav                         the current take
//   audio_YYYYMMDD_HHMMSS.wav         an archived take, stamped with the local time it was moved
//                                     aside; a name already taken gets "_2", "_3", ... before
//                                     ".wav", so an archive never replaces a file
//   audio.import.tmp.wav              an audio import in progress (renamed to audio.wav at the end)
//   export.json, export.md            the two exports; every "export.*" name is kept for them
//   <pdf file name>.text.json         the per-page text sidecar of a document's PDF
// Temporary entries of the document import, dot-named so that no listing shows them:
//   .import-<pid>-<n>.tmp             a document copy before its no-replace rename
//   .<purpose>-XXXXXX/                a private working folder (a slide-deck conversion)
// Whole-file rewrites use platform::atomic_replace's own temporary name beside the target.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tessaverdin::store {

inline constexpr std::string_view kSessionFileName = "session.json";
inline constexpr std::string_view kEventsFileName = "events.jsonl";
inline constexpr std::string_view kAudioFileName = "audio.wav";
inline constexpr std::string_view kAudioImportTempName = "audio.import.tmp.wav";
inline constexpr std::string_view kExportJsonName = "export.json";
inline constexpr std::string_view kExportMarkdownName = "export.md";
inline constexpr std::string_view kTextSidecarSuffix = ".text.json";

// The name of an archived take: "audio_<stamp>.wav" for n = 1, else "audio_<stamp>_<n>.wav";
// `stamp` is the local time as "%Y%m%d_%H%M%S".
std::string archived_take_name(std::string_view stamp, unsigned n);
// Whether `name` has the form archived_take_name gives (any stamp of 8 + 6 digits, any n).
bool is_archived_take_name(std::string_view name);

// The temporary name of a document copy, unique per process id and counter value.
std::string document_copy_temp_name(std::uint64_t pid, std::uint64_t counter);
// The prefix of a private working folder (the folder adds its own random tail).
std::string private_folder_prefix(std::string_view purpose);

// The names a document may not take: the session's own files above, any "export.*" name, any
// name ending in ".text.json" (it could be a sidecar), and any archived-take name. Compared byte
// for byte: "Session.json" or "audio (2).wav" are ordinary names.
bool is_reserved_session_name(std::string_view name);

}  // namespace tessaverdin::store
