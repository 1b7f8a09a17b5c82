#include "driver/driver.h"

int main(int argc, char** argv) {
  return runKanvex(argc > 0 ? argc - 1 : 0, argc > 0 ? argv + 1 : argv);
}
