// The sign-in token requests waiting for the front end's answer: nonce -> the one-shot reply
// channel of the request. Created once at start-up and alive for the whole process.
#pragma once

#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace tessaverdin::transcription {

struct TokenWaiters {
  std::mutex lock;
  std::map<std::uint64_t, std::shared_ptr<std::promise<std::string>>> waiting;
};

}  // namespace tessaverdin::transcription
