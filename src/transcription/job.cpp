/*
 * Runs the single transcription job kept in transcription_slot(). The start's checks, the thread
 * start and the store all happen under one hold of the slot lock, so two starts cannot both pass.
 * The shared cancel flag's pointer identifies a job. A worker therefore empties the slot only
 * while it still holds the job that worker was started for, and stop, having taken the job out
 * first, joins without the lock.
 */
#include "transcription/job.hpp"

#include <memory>
#include <system_error>
#include <thread>

#include "audio/import.hpp"
#include "common/background.hpp"
#include "common/error.hpp"
#include "common/log.hpp"
#include "common/text.hpp"

namespace tessaverdin::transcription {

// Any exception from building the payload or from the sink is swallowed, so this noexcept function
// never terminates the process.
void emit_transcribe_error(EventSink& events, const std::string& message) noexcept {
  try {
    Json p = Json::object();
    p["message"] = message;
    events.emit("whisper-transcribe-error", p);
  } catch (...) {
  }
}

namespace {

// A missing string, or one that is empty after Unicode trimming, is blank. Invalid UTF-8 is not
// trimmed, so it counts as blank only when it is empty.
bool blank(const std::optional<std::string>& s) {
  if (!s) return true;
  return (is_valid_utf8(*s) ? trim_unicode(*s) : std::string_view(*s)).empty();
}

// The log prefix depends on the backend. A logging failure is ignored, and the event is still
// emitted.
void report_failure(EventSink& events, Backend backend, const std::string& text) noexcept {
  try {
    log_line((is_cloud(backend) ? "[api] backend error: " : "[whisper] backend error: ") + text);
  } catch (...) {
  }
  emit_transcribe_error(events, text);
}

// The worker thread's body. `scope` keeps a headless run alive until the worker is done.
void run_worker(std::unique_ptr<BackgroundScope> scope, std::shared_ptr<std::atomic<bool>> cancel,
                std::function<void(const WorkerContext&)> work, WorkerContext ctx) noexcept {
  // Any exception from the transcriber, Error or not, becomes a logged failure and an error event;
  // nothing escapes the thread.
  try {
    work(ctx);
  } catch (...) {
    report_failure(ctx.events, ctx.backend, describe_exception(std::current_exception()));
  }
  auto& slot = transcription_slot();
  {
    std::lock_guard<std::mutex> g(slot.lock);
    // A stop may have taken the job already; then the slot is not ours to touch.
    if (slot.job && slot.job->cancel == cancel) {
      // A thread cannot join itself, so the worker detaches its own std::thread before the job is
      // destroyed. Destroying a joinable std::thread calls std::terminate.
      if (slot.job->worker.joinable()) slot.job->worker.detach();
      slot.job.reset();
    }
  }
  // Released last, after the slot is emptied, so the run stays alive through the cleanup.
  scope.reset();
}

}  // namespace

void start_transcription(EventSink& events, store::CurrentSession& state, TokenWaiters& waiters,
                         const StartRequest& request, const JobHooks& hooks) {
  const std::filesystem::path session = store::require_current_session(state);
  auto& slot = transcription_slot();
  std::lock_guard<std::mutex> g(slot.lock);
  if (slot.job) throw Error("transcription already running; stop it first");
  if (hooks.import_running && hooks.import_running()) {
    throw Error(audio::kImportRunningText);
  }
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  // ctx holds the flag by reference. The worker also receives the shared_ptr, which keeps the flag
  // alive for as long as the thread runs.
  WorkerContext ctx{events, session, *cancel, request.backend, "", "", waiters};
  std::function<void(const WorkerContext&)> work;
  if (is_cloud(request.backend)) {
    if (blank(request.clerk_token) || blank(request.proxy_url)) {
      throw Error("cloud transcription needs a sign-in token and a proxy URL");
    }
    ctx.clerk_token = *request.clerk_token;
    ctx.proxy_url = *request.proxy_url;
    work = hooks.cloud;
  } else {
    if (!hooks.local_model_present || !hooks.local_model_present()) throw Error(kNoModelText);
    work = hooks.local;
  }
  TranscriptionJob job;
  job.cancel = cancel;
  job.backend = request.backend;
  try {
    auto scope = std::make_unique<BackgroundScope>();
    // If the thread cannot start, std::thread throws std::system_error and the job is never
    // stored, so the slot stays empty.
    job.worker = std::thread(run_worker, std::move(scope), cancel, std::move(work), std::move(ctx));
  } catch (const std::system_error&) {
    throw Error("could not start a worker thread");
  }
  slot.job = std::move(job);
}

void stop_transcription() {
  std::optional<TranscriptionJob> job;
  {
    auto& slot = transcription_slot();
    std::lock_guard<std::mutex> g(slot.lock);
    if (!slot.job) return;
    // Taken and reset under the lock, so the worker's cleanup finds no matching job and leaves the
    // slot alone, and a new start may begin at once.
    job = std::move(slot.job);
    slot.job.reset();
    job->cancel->store(true);
  }
  // Joined outside the lock, because the worker takes the same lock as its last step and joining
  // under it would deadlock.
  if (job->worker.joinable()) job->worker.join();
}

std::optional<Backend> transcription_state() {
  auto& slot = transcription_slot();
  std::lock_guard<std::mutex> g(slot.lock);
  if (!slot.job) return std::nullopt;
  return slot.job->backend;
}

}  // namespace tessaverdin::transcription
