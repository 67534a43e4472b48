/*
 * Transcribes a session's audio.wav through the proxy, one chunk at a time. transcribe_cloud
 * prepares the audio, cuts it into chunks of kCloudChunkSamples, and encodes each chunk as an
 * in-memory 16-bit mono WAV. For each chunk it gets a token through request_clerk_token and posts
 * it with transcribe_via_proxy. It then appends every returned segment as a transcript line,
 * shifted by the chunk's start time. Token hand-off state lives in TokenWaiters, a
 * nonce-to-promise map guarded by its mutex: request_clerk_token adds an entry, and
 * clerk_token_response fulfils it and removes it.
 */
#include "transcription/cloud.hpp"

#include <algorithm>
#include <cmath>
#include <future>
#include <limits>
#include <memory>

#include <fmt/format.h>

#include "common/text.hpp"
#include "models/models_dir.hpp"
#include "store/session_layout.hpp"
#include "transcription/redact.hpp"
#include "transcription/wav_source.hpp"

namespace tessaverdin::transcription {

namespace {

// Shared by every request in the process and only advanced with fetch_add, so concurrent requests
// get distinct nonces.
std::atomic<std::uint64_t> g_next_token_nonce{1};

std::uint64_t saturating_ms(double seconds) {
  const double ms = seconds * 1000.0;
  if (!(ms > 0)) return 0;  // negative and NaN
  // 18446744073709551616.0 is 2^64. Casting a double at or above it to uint64 is undefined, so
  // such values saturate. Example: 1.5 s gives 1500 ms.
  if (ms >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(ms);
}

// Only valid UTF-8 is trimmed. Other bytes are returned unchanged, so such an answer never counts
// as blank.
std::string_view trimmed(std::string_view s) { return is_valid_utf8(s) ? trim_unicode(s) : s; }

}  // namespace

void emit_token_request(EventSink& events, std::uint64_t nonce) noexcept {
  try {
    events.emit("clerk_token_request", Json(nonce));
  } catch (...) {
  }
}

std::string request_clerk_token(EventSink& events, TokenWaiters& waiters, const std::string& fallback,
                                const std::atomic<bool>* cancel, std::chrono::milliseconds wait) {
  const std::uint64_t nonce = g_next_token_nonce.fetch_add(1);
  auto channel = std::make_shared<std::promise<std::string>>();
  std::future<std::string> reply = channel->get_future();
  {
    std::lock_guard<std::mutex> g(waiters.lock);
    // The waiter is registered before the request is emitted, so an answer that arrives right
    // after the emit still finds its promise.
    waiters.waiting[nonce] = channel;
  }
  emit_token_request(events, nonce);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::optional<std::string> answer;
  for (;;) {
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    // Short slices, so that a stopped job does not sit out the whole wait.
    auto slice = std::min<std::chrono::steady_clock::duration>(deadline - now, std::chrono::milliseconds(20));
    if (reply.wait_for(slice) == std::future_status::ready) {
      try {
        // A get that throws leaves answer empty, which leads to the fallback.
        answer = reply.get();
      } catch (...) {
      }
      break;
    }
    if (cancel != nullptr && cancel->load()) break;
  }
  // A usable answer means clerk_token_response has already erased the entry. Otherwise the entry
  // is removed here, and only if it still holds this call's promise.
  if (answer && !trimmed(*answer).empty()) return *answer;
  {
    std::lock_guard<std::mutex> g(waiters.lock);
    auto it = waiters.waiting.find(nonce);
    if (it != waiters.waiting.end() && it->second == channel) waiters.waiting.erase(it);
  }
  return fallback;
}

void clerk_token_response(TokenWaiters& waiters, std::uint64_t nonce, std::string token) {
  std::lock_guard<std::mutex> g(waiters.lock);
  auto it = waiters.waiting.find(nonce);
  if (it == waiters.waiting.end()) return;
  // The promise is moved out and erased under the lock, so a second answer for the same nonce
  // finds nothing. A set_value that throws is ignored.
  auto channel = std::move(it->second);
  waiters.waiting.erase(it);
  try {
    channel->set_value(std::move(token));
  } catch (...) {
  }
}

std::string proxy_request_url(std::string_view proxy_url) {
  while (!proxy_url.empty() && proxy_url.back() == '/') proxy_url.remove_suffix(1);
  return std::string(proxy_url) + "/transcribe/deepgram";
}

bool has_control_character(std::string_view token) noexcept {
  for (std::size_t i = 0; i < token.size(); ++i) {
    const auto c = static_cast<unsigned char>(token[i]);
    if (c < 0x20 || c == 0x7f) return true;
    // U+0080..U+009F in UTF-8
    if (c == 0xc2 && i + 1 < token.size() && static_cast<unsigned char>(token[i + 1]) <= 0x9f &&
        static_cast<unsigned char>(token[i + 1]) >= 0x80) {
      return true;
    }
  }
  return false;
}

std::string shown_text(std::string_view text, std::span<const std::string> tokens) {
  // Redaction runs first, on the untouched text, so later byte replacement or cutting cannot break
  // up a token before it is matched.
  std::string s = lossy_utf8(redacted(text, tokens));
  for (char& c : s) {
    // Only single-byte controls are blanked. UTF-8 lead and continuation bytes are 0x80 or above
    // and are left alone.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  s = std::string(trim_unicode(s));
  if (s.size() > kMaxShownBody) {
    std::size_t cut = kMaxShownBody;
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
    s.resize(cut);
    s += "…";
  }
  return s;
}

std::vector<ProxySegment> parse_proxy_reply(std::string_view body) {
  Json j;
  try {
    j = parse_json(body);
  } catch (const Error& e) {
    throw Error("parsing proxy JSON", e);
  }
  std::vector<ProxySegment> out;
  // Only unparseable JSON throws. Any other unexpected shape gives an empty list.
  if (!j.is_object()) return out;
  auto results = j.find("results");
  if (results == j.end() || !results->is_object()) return out;
  auto utterances = results->find("utterances");
  if (utterances == results->end() || !utterances->is_array()) return out;
  for (const auto& u : *utterances) {
    double start = 0;
    double end = 0;
    std::string text;
    if (u.is_object()) {
      auto s = u.find("start");
      if (s != u.end() && s->is_number()) start = s->get<double>();
      auto e = u.find("end");
      // An utterance without a numeric end gets its start as its end, a zero-length segment.
      end = (e != u.end() && e->is_number()) ? e->get<double>() : start;
      auto t = u.find("transcript");
      if (t != u.end() && t->is_string()) text = t->get<std::string>();
    }
    std::string_view tt = trim_unicode(text);
    if (tt.empty()) continue;
    out.push_back({std::string(tt), saturating_ms(start), saturating_ms(end)});
  }
  return out;
}

std::vector<ProxySegment> transcribe_via_proxy(const platform::HttpClient& http, const std::string& proxy_url,
                                               const std::string& token, std::string_view chunk_wav,
                                               const std::atomic<bool>* cancel,
                                               std::span<const std::string> other_tokens) {
  // Checked before the Authorization header is built, so no CR or LF can reach the request.
  if (has_control_character(token)) throw ProxyFailure(kTokenControlRefusal, std::nullopt);
  std::vector<std::string> hidden(other_tokens.begin(), other_tokens.end());
  hidden.push_back(token);
  platform::HttpReply reply;
  try {
    reply =
        http.post(proxy_request_url(proxy_url), {{"Authorization", "Bearer " + token}, {"Content-Type", "audio/wav"}},
                  chunk_wav, kMaxProxyReply, cancel);
  } catch (const platform::HttpFailure& f) {
    // The client's cancelled flag is carried into the ProxyFailure.
    throw ProxyFailure("proxy request failed: " + shown_text(f.text(), hidden), std::nullopt, f.cancelled());
  }
  const long status = reply.head.status;
  if (status >= 400) {
    // For an error status, a body that failed to read is shown as empty text.
    std::string body = reply.body_error ? std::string() : reply.body;
    throw ProxyFailure(fmt::format("proxy HTTP {}: {}", status, shown_text(body, hidden)), status);
  }
  if (reply.body_error) {
    throw ProxyFailure("reading proxy response", Error(shown_text(*reply.body_error, hidden)));
  }
  try {
    return parse_proxy_reply(lossy_utf8(reply.body));
  } catch (const Error& e) {
    // The parse error's cause is kept, or "invalid JSON" is used when there is none.
    throw ProxyFailure(e.text(), e.cause() ? *e.cause() : Error("invalid JSON"));
  }
}

void transcribe_cloud(EventSink& events, const std::filesystem::path& session_dir, const std::atomic<bool>& cancel,
                      Backend backend, const std::string& clerk_token, const std::string& proxy_url,
                      TokenWaiters& waiters, const CloudOptions& options) {
  const auto audio_path = session_dir / store::kAudioFileName;
  if (!models::entry_exists(audio_path)) throw Error("audio.wav not found in session — record something first");
  std::optional<audio::WavReader> reader;
  try {
    reader.emplace(audio::WavReader::open(audio_path));
  } catch (const Error& e) {
    throw Error(fmt::format("opening {}", path_to_text(audio_path)), e);
  }
  if (reader->total_samples() == 0) throw Error("audio.wav has no samples (silent recording?)");
  PreparedAudio audio = prepare_wav(std::move(*reader), Preparation::Cloud);
  // Total duration in milliseconds of the prepared output, used to cap progress.
  const std::uint64_t total_ms = audio.output_samples() * 1000 / kTargetRate;
  const platform::HttpClient http(options.http);

  // Every token this job has held, to keep each out of every failure text.
  std::vector<std::string> tokens{clerk_token};
  std::uint64_t chunk_start = 0;
  std::uint64_t lines = 0;
  std::vector<float> block(64 * 1024);
  std::vector<std::int16_t> pcm;
  for (;;) {
    if (cancel.load()) break;
    std::string chunk_file;
    std::uint64_t got = 0;
    try {
      audio::WavWriter writer = audio::WavWriter::in_memory({1, kTargetRate, 16, audio::WavSampleFormat::Int});
      // Fills one chunk from 64 Ki-sample blocks until kCloudChunkSamples is reached or the audio
      // runs out (read returns 0).
      while (got < kCloudChunkSamples) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), kCloudChunkSamples - got));
        const std::size_t n = audio.read(std::span<float>(block.data(), want));
        if (n == 0) break;
        pcm.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
          // Samples are clamped to [-1, 1], scaled and truncated toward zero. For example 0.5
          // becomes 16383.5, stored as 16383.
          const float v = std::clamp(block[i], -1.0f, 1.0f) * 32767.0f;
          pcm[i] = static_cast<std::int16_t>(std::clamp(std::trunc(v), -32768.0f, 32767.0f));
        }
        writer.write_samples(pcm);
        got += n;
      }
      // An empty chunk means all audio has been sent.
      if (got == 0) break;
      chunk_file = writer.into_bytes();
    } catch (const Error& e) {
      // Encoding errors are rethrown as a plain Error that carries only the text.
      throw Error(e.text());
    }
    const std::uint64_t chunk_end = chunk_start + got;
    // Raised at the first non-empty chunk, before any token request or POST.
    if (backend == Backend::openai) throw Error(kOpenAiRefusal);

    std::vector<ProxySegment> segments;
    bool stopped = false;
    for (int attempt = 0;; ++attempt) {
      // A fresh token is requested for each attempt. When none arrives, the job's start token is
      // used.
      const std::string token = request_clerk_token(events, waiters, clerk_token, &cancel, options.token_wait);
      // Each new token is kept so every later failure text hides it too.
      if (std::find(tokens.begin(), tokens.end(), token) == tokens.end()) tokens.push_back(token);
      // A stop during the token wait ends the job without sending the chunk.
      if (cancel.load()) {
        stopped = true;
        break;
      }
      try {
        segments = transcribe_via_proxy(http, proxy_url, token, chunk_file, &cancel, tokens);
        break;
      } catch (const ProxyFailure& f) {
        // A failure that happens while stopped is treated as a stop, not as an error.
        if (cancel.load()) {
          stopped = true;
          break;
        }
        // One more try with a fresh token when the proxy refused this one.
        if (attempt == 0 && f.status() == 401) continue;
        // The proxy failure's text and cause are kept, but not its status.
        if (f.cause() != nullptr) throw Error(f.text(), *f.cause());
        throw Error(f.text());
      }
    }
    if (stopped) break;
    // Segment times are relative to the chunk, so the chunk's start time is added to each one,
    // with saturating addition.
    const std::uint64_t offset_ms = chunk_start * 1000 / kTargetRate;
    for (const auto& s : segments) {
      append_transcript_line(session_dir, saturating_add(offset_ms, s.start_ms), saturating_add(offset_ms, s.end_ms),
                             s.text, kSourceDeepgramProxy);
      ++lines;
    }
    // Capped at total_ms so progress never reports past the end.
    emit_transcribe_progress(events, std::min(total_ms, chunk_end * 1000 / kTargetRate), total_ms, false);
    chunk_start = chunk_end;
  }
  // The final progress event with done set is emitted after a stop as well.
  emit_transcribe_progress(events, total_ms, total_ms, true);
  // Only a run that was not stopped and produced no lines fails. A stopped job with no text
  // succeeds.
  if (lines == 0 && !cancel.load()) {
    throw Error(
        "the provider returned no text — the recording may be silent, or the API key may lack transcription "
        "access");
  }
}

}  // namespace tessaverdin::transcription
