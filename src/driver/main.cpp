#include "driver/driver.h"
#include "platform/files.h"

int main(int argc, char** argv) {
  openClosedStandardFiles();
  return runKanvex(argc > 0 ? argc - 1 : 0, argc > 0 ? argv + 1 : argv);
}
