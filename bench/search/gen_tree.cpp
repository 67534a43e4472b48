// tv_bench_gen_tree DATA_ROOT SESSIONS: writes the benchmarks' deterministic data tree (see
// tree_generator.hpp) under DATA_ROOT, e.g. $HOME/Tessaverdin.
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "tree_generator.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s DATA_ROOT SESSIONS\n", argv[0]);
    return 2;
  }
  try {
    tessaverdin::bench::TreeShape shape;
    shape.sessions = std::strtoul(argv[2], nullptr, 10);
    std::size_t files = tessaverdin::bench::generate_tree(argv[1], shape);
    std::printf("%zu files\n", files);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
