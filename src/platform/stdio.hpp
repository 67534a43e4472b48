// The standard streams of the console programs (the MCP server and the headless driver): reads
// and writes that wait when a stream was left non-blocking by whoever started the program.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/file.hpp"

namespace tessaverdin::platform {

// Up to `n` bytes of standard input; 0 bytes at its end; errno on a read error.
IoResult read_standard_input(void* buf, std::size_t n) noexcept;
// All of `bytes` to standard output; 0 or errno.
int write_standard_output(std::string_view bytes) noexcept;

}  // namespace tessaverdin::platform
