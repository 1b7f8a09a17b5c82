// The benchmark's Kanvex: the program itself, with the path of the byte loops
// (the normaliser, the read stream's line-end joining) chosen by its first
// word, so that bench/run_bench.sh can time every path this processor has in
// one run. It is built only for the benchmark and never installed; the
// program users run always takes the best path its processor has.
//
//   kanvex_paths list          the paths this processor runs, best first
//   kanvex_paths PATH ARGS...  Kanvex ARGS on path PATH (a name from list)
#include <cstdio>
#include <cstring>

#include "driver/driver.h"
#include "platform/cpu.h"
#include "platform/platform_testing.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: kanvex_paths list | kanvex_paths PATH ARGS...\n", stderr);
    return 2;
  }
  if (std::strcmp(argv[1], "list") == 0) {
    // The best path first (the one the program takes), then the others.
    std::printf("%s", vectorPathName(vectorPath()));
    for (int k = kVectorPaths - 1; k >= 0; --k) {
      const auto path = static_cast<VectorPath>(k);
      if (path != vectorPath() && vectorPathSupported(path)) {
        std::printf(" %s", vectorPathName(path));
      }
    }
    std::printf("\n");
    return 0;
  }
  for (int k = 0; k < kVectorPaths; ++k) {
    const auto path = static_cast<VectorPath>(k);
    if (std::strcmp(argv[1], vectorPathName(path)) != 0) continue;
    if (!useVectorPath(path)) {
      std::fprintf(stderr, "kanvex_paths: this processor cannot run path %s\n", argv[1]);
      return 2;
    }
    return runKanvex(argc - 2, argv + 2);
  }
  std::fprintf(stderr, "kanvex_paths: no path named %s\n", argv[1]);
  return 2;
}
