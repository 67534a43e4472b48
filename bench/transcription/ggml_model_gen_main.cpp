// tv_ggml_model_gen: writes a Whisper model file with random weights in whisper.cpp's ggml
// layout. Usage: tv_ggml_model_gen OUT [--state N] [--heads N] [--layers N] [--text-ctx N]
// [--seed N] [--favour TOKEN]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "support/ggml_model_gen.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUT [--state N] [--heads N] [--layers N] [--text-ctx N] [--seed N] [--favour T]\n",
                 argv[0]);
    return 2;
  }
  tessaverdin::testing::GgmlModelSpec s;
  for (int i = 2; i + 1 < argc; i += 2) {
    const int v = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--state")) {
      s.n_audio_state = s.n_text_state = v;
    } else if (!std::strcmp(argv[i], "--heads")) {
      s.n_audio_head = s.n_text_head = v;
    } else if (!std::strcmp(argv[i], "--layers")) {
      s.n_audio_layer = s.n_text_layer = v;
    } else if (!std::strcmp(argv[i], "--text-ctx")) {
      s.n_text_ctx = v;
    } else if (!std::strcmp(argv[i], "--seed")) {
      s.seed = static_cast<unsigned>(v);
    } else if (!std::strcmp(argv[i], "--favour")) {
      s.favoured_token = v;
    } else {
      std::fprintf(stderr, "unknown option %s\n", argv[i]);
      return 2;
    }
  }
  try {
    tessaverdin::testing::write_ggml_model(argv[1], s);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
