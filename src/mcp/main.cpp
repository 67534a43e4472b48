// tessaverdin-mcp: the MCP server that AI desktop hosts start as a local connector. It reads no
// arguments and no configuration, serves JSON-RPC on standard input and output until end of
// input or the "exit" notification, and never writes to the data folder.
#include <csignal>
#include <exception>
#include <string>

#include "common/error.hpp"
#include "common/log.hpp"
#include "mcp/lib/server.hpp"

int main() {
  // A host that goes away must surface as a failed write (exit 1), not as a silent kill.
  std::signal(SIGPIPE, SIG_IGN);
  // Likewise a file-size limit on a standard output that is a file: EFBIG, not SIGXFSZ.
  std::signal(SIGXFSZ, SIG_IGN);
  try {
    tessaverdin::mcp::run_stdio_server();
    return 0;
  } catch (const tessaverdin::mcp::StdioFailure& f) {
    tessaverdin::log_line("Error: " + f.description);
  } catch (...) {
    tessaverdin::log_line("Error: " + tessaverdin::describe_exception(std::current_exception()));
  }
  return 1;
}
