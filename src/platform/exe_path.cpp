/*
 * Resolves the running executable through the /proc/self/exe link, reporting failure as os_error
 * with the error number.
 */
#include "platform/exe_path.hpp"

#include <system_error>

#include "common/error.hpp"

namespace tessaverdin::platform {

std::filesystem::path running_exe_path() {
  std::error_code ec;
  // The error_code overload does not throw, so the raw OS error number reaches os_error.
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) throw os_error(ec.value());
  return p;
}

}  // namespace tessaverdin::platform
