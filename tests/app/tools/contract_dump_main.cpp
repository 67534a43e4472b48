// Prints the program's contract with its page (see app/command_contract.hpp), pretty, for
// frontend/tests/contract.json: `build/tests/tv_contract_dump > frontend/tests/contract.json`.
#include <cstdio>

#include "app/commands/command_contract.hpp"

int main() {
  std::string text = tessaverdin::app::command_contract().dump(2) + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}
