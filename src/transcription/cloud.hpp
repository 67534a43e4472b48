// Cloud transcription through the transcription proxy, which answers in Deepgram's utterance
// form, and the sign-in token hand-off with the front end: before each request the worker emits
// "clerk_token_request" with a fresh nonce and waits (at most 8 s, or until the job is stopped)
// for `clerk_token_response`; without a usable answer it falls back to the job's start token.
//
// Tokens never reach a log line, an error text or a file: every text built from a reply is
// capped, put on one line and has every token of the job redacted (a reply may echo a token of
// an earlier request). A token holding a control character is never sent: in a header it could
// end the line and add headers of its own.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/event_sink.hpp"
#include "platform/http/http_client.hpp"
#include "transcription/records.hpp"
#include "transcription/token_waiters.hpp"

namespace tessaverdin::transcription {

inline constexpr std::size_t kCloudChunkSamples = 9'600'000;
inline constexpr std::chrono::milliseconds kTokenWait{8000};
inline constexpr std::size_t kMaxProxyReply = 32 * 1024 * 1024;
inline constexpr std::size_t kMaxShownBody = 300;
inline constexpr const char* kOpenAiRefusal =
    "the openai backend is not available through the transcription proxy; choose deepgram";
inline constexpr const char* kTokenControlRefusal =
    "the sign-in token contains a control character; no request was sent";

// Emits "clerk_token_request" with the bare nonce as its payload; a failed emit is ignored.
void emit_token_request(EventSink& events, std::uint64_t nonce) noexcept;

// Asks the front end for a fresh token; returns it, or `fallback` when the answer is missing,
// late or blank, or the wait was cut short by `cancel`. Never fails.
std::string request_clerk_token(EventSink& events, TokenWaiters& waiters, const std::string& fallback,
                                const std::atomic<bool>* cancel = nullptr, std::chrono::milliseconds wait = kTokenWait);
// The front end's answer to one token request; an unknown nonce changes nothing.
void clerk_token_response(TokenWaiters& waiters, std::uint64_t nonce, std::string token);

struct ProxySegment {
  std::string text;
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
};

// A failed proxy request; `status` is set when the proxy answered with an error status.
class ProxyFailure : public Error {
 public:
  ProxyFailure(std::string text, std::optional<long> status, bool cancelled = false)
      : Error(std::move(text)), status_(status), cancelled_(cancelled) {}
  ProxyFailure(std::string text, const Error& cause) : Error(std::move(text), cause) {}
  std::optional<long> status() const noexcept { return status_; }
  bool cancelled() const noexcept { return cancelled_; }

 private:
  std::optional<long> status_;
  bool cancelled_ = false;
};

// "{proxy URL without trailing slashes}/transcribe/deepgram"
std::string proxy_request_url(std::string_view proxy_url);
// A reply or client text as it may be shown: every occurrence of any of `tokens`, in any form a
// reply may echo it in (redact.hpp), replaced by "[redacted]" (the longest match first, before
// anything else, so no cut can leave part of one),
// then invalid bytes replaced, control characters turned to blanks, trimmed, and at most
// kMaxShownBody bytes (cut at a character boundary, "…").
std::string shown_text(std::string_view text, std::span<const std::string> tokens);
// True when `token` holds a C0 or C1 control character or DEL.
bool has_control_character(std::string_view token) noexcept;
// The segments of a proxy reply body (throws Error "parsing proxy JSON").
std::vector<ProxySegment> parse_proxy_reply(std::string_view body);
// One POST of a chunk file; throws ProxyFailure with the failure texts, which hide `token` and
// every one of `other_tokens`. A token with a control character fails with kTokenControlRefusal
// before anything is sent.
std::vector<ProxySegment> transcribe_via_proxy(const platform::HttpClient& http, const std::string& proxy_url,
                                               const std::string& token, std::string_view chunk_wav,
                                               const std::atomic<bool>* cancel = nullptr,
                                               std::span<const std::string> other_tokens = {});

struct CloudOptions {
  platform::HttpSettings http{std::chrono::milliseconds(30'000), std::chrono::milliseconds(300'000), 0};
  std::chrono::milliseconds token_wait = kTokenWait;
};

// Throws Error (message, with its cause) on failure; success otherwise, including a stop.
void transcribe_cloud(EventSink& events, const std::filesystem::path& session_dir, const std::atomic<bool>& cancel,
                      Backend backend, const std::string& clerk_token, const std::string& proxy_url,
                      TokenWaiters& waiters, const CloudOptions& options = {});

}  // namespace tessaverdin::transcription
