// The whisper.cpp engine behind WhisperEngine. Every parameter the program relies on is set
// explicitly (1.9.1's defaults differ: GPU and flash attention on, best_of 5, its own printing
// on). whisper.cpp and ggml log through one callback, which we point away from standard error.
#include <cerrno>
#include <cstring>
#include <mutex>

#include <fmt/format.h>
#include <whisper.h>

#include "common/error.hpp"
#include "platform/file.hpp"
#include "platform/processors.hpp"
#include "transcription/ggml_check.hpp"
#include "transcription/local.hpp"

namespace tessaverdin::transcription {

namespace {

void silent_log(ggml_log_level, const char*, void*) {}

// Installs the silent callback once per process, however many models are loaded, and call_once
// keeps concurrent first loads from racing on it.
void route_library_logging() {
  static std::once_flag once;
  std::call_once(once, [] { whisper_log_set(silent_log, nullptr); });
}

int hardware_threads() { return static_cast<int>(platform::usable_processors()); }

// whisper.cpp reads the model through this loader, from the descriptor that was checked, so the
// file it loads is the file we looked at.
struct FileLoader {
  // Borrowed reference: the File is a local of load and must outlive the loading call that reads
  // through it.
  const platform::File& file;
  std::uint64_t size;
  std::uint64_t pos = 0;
  bool eof = false;

  // Always reports n bytes: a request past size, or a short read from the file, is padded with
  // zeros and sets eof. Example: size 10, pos 8, n 4 reads 2 bytes, zeroes the last 2, and pos
  // becomes 10, so pos never passes size.
  static size_t read(void* ctx, void* out, size_t n) {
    auto* l = static_cast<FileLoader*>(ctx);
    std::size_t want = n;
    if (n > l->size - l->pos) {
      l->eof = true;
      want = static_cast<std::size_t>(l->size - l->pos);
      std::memset(static_cast<char*>(out) + want, 0, n - want);
    }
    platform::IoResult r = l->file.read_at(l->pos, out, want);
    if (r.bytes < want) {
      std::memset(static_cast<char*>(out) + r.bytes, 0, want - r.bytes);
      l->eof = true;
    }
    l->pos += want;
    return n;
  }
  static bool at_eof(void* ctx) { return static_cast<FileLoader*>(ctx)->eof; }
  // Nothing to release: load owns the File, not the loader.
  static void close(void*) {}
};

class CppState final : public WhisperState {
 public:
  // Frees only st_; ctx_ belongs to the CppModel that made this state and is used by full, so the
  // model must outlive its states.
  CppState(whisper_context* ctx, whisper_state* st, int threads) : ctx_(ctx), st_(st), threads_(threads) {}
  ~CppState() override { whisper_free_state(st_); }

  // Returns nullopt on success, otherwise a failure text; a nonzero return code and any exception
  // thrown by the library both become that text instead of propagating.
  std::optional<std::string> full(std::span<const float> samples, const std::atomic<bool>& cancel) override {
    whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    p.strategy = WHISPER_SAMPLING_GREEDY;
    p.greedy.best_of = 1;
    p.language = "en";
    p.detect_language = false;
    p.translate = false;
    p.print_special = false;
    p.print_progress = false;
    p.print_realtime = false;
    p.print_timestamps = false;
    p.n_threads = threads_;
    // A captureless lambda, so it converts to the C function pointer; each time the library calls
    // it, it returns the current value of cancel.
    p.abort_callback = [](void* data) { return static_cast<const std::atomic<bool>*>(data)->load(); };
    // const_cast only fits the void* slot; the callback never writes through it.
    p.abort_callback_user_data = const_cast<std::atomic<bool>*>(&cancel);
    try {
      int rc = whisper_full_with_state(ctx_, st_, p, samples.data(), static_cast<int>(samples.size()));
      if (rc != 0) return fmt::format("whisper_full returned {}", rc);
      return std::nullopt;
    } catch (const std::exception& e) {
      return std::string(e.what());
    } catch (...) {
      return std::string("unknown failure inside whisper.cpp");
    }
  }

  int n_segments() override { return whisper_full_n_segments_from_state(st_); }

  std::optional<WhisperSegment> segment(int i) override {
    // Out-of-range indexes and a null text both give nullopt rather than reaching the timestamp
    // getters.
    if (i < 0 || i >= whisper_full_n_segments_from_state(st_)) return std::nullopt;
    const char* text = whisper_full_get_segment_text_from_state(st_, i);
    if (text == nullptr) return std::nullopt;
    return WhisperSegment{whisper_full_get_segment_t0_from_state(st_, i),
                          whisper_full_get_segment_t1_from_state(st_, i), std::string(text)};
  }

 private:
  whisper_context* ctx_;
  whisper_state* st_;
  int threads_;
};

class CppModel final : public WhisperModel {
 public:
  CppModel(whisper_context* ctx, int threads) : ctx_(ctx), threads_(threads) {}
  ~CppModel() override { whisper_free(ctx_); }
  // Each call makes a separate decoding state on the shared context; a null result or a thrown
  // exception becomes an Error.
  std::unique_ptr<WhisperState> create_state() override {
    whisper_state* st = nullptr;
    try {
      st = whisper_init_state(ctx_);
    } catch (...) {
      st = nullptr;
    }
    if (st == nullptr) throw Error("whisper.cpp could not allocate a decoding state");
    return std::make_unique<CppState>(ctx_, st, threads_);
  }

 private:
  whisper_context* ctx_;
  int threads_;
};

class CppEngine final : public WhisperEngine {
 public:
  explicit CppEngine(int threads) : threads_(threads) {}
  std::unique_ptr<WhisperModel> load(const std::filesystem::path& path) override {
    route_library_logging();
    // The descriptor is opened, sized and checked as a ggml model before any parsing, and the
    // loader then reads that same descriptor from offset 0.
    platform::File file = platform::open_regular(path, platform::OpenMode::read);
    const auto size = file.size();
    check_ggml_model(file, size);

    // GPU, flash attention and DTW token timestamps are off; the DTW buffer size is still set
    // explicitly.
    whisper_context_params cp = whisper_context_default_params();
    cp.use_gpu = false;
    cp.flash_attn = false;
    cp.gpu_device = 0;
    cp.dtw_token_timestamps = false;
    cp.dtw_mem_size = 1024 * 1024 * 128;
    FileLoader state{file, size};
    whisper_model_loader loader{};
    loader.context = &state;
    loader.read = &FileLoader::read;
    loader.eof = &FileLoader::at_eof;
    loader.close = &FileLoader::close;
    whisper_context* ctx = nullptr;
    try {
      ctx = whisper_init_with_params_no_state(&loader, cp);
    } catch (...) {
      ctx = nullptr;
    }
    if (ctx == nullptr) throw Error("whisper.cpp could not load the model");
    return std::make_unique<CppModel>(ctx, threads_);
  }

 private:
  int threads_;
};

}  // namespace

WhisperEngine& whisper_cpp_engine() {
  // One process-wide engine using the usable processor count, built on first use.
  static CppEngine engine(hardware_threads());
  return engine;
}

std::unique_ptr<WhisperEngine> make_whisper_cpp_engine(int threads) {
  // Zero or a negative count falls back to the usable processor count.
  return std::make_unique<CppEngine>(threads > 0 ? threads : hardware_threads());
}

}  // namespace tessaverdin::transcription
