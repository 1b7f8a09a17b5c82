// Writes a large Shift-JIS communication log of our own making (see
// log_generator.h) for the whole-process benchmark, and the cut file and
// split-control file that go with it.
//
//   kanvex_loggen [-s SIZE] [-r SEED] [-o LOG] [-c CUTFILE] [-a ARTFILE]
//
// SIZE is the log's size in bytes, with an optional suffix K, M or G (powers
// of 1000; default 1M); the log ends within one line of it, with a final
// 0x1A. The log goes to standard output without -o. SEED defaults to 1.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "log_generator.h"

namespace {

bool writeList(const char* name, const std::vector<std::string_view>& lines) {
  std::FILE* f = std::fopen(name, "wb");
  if (f == nullptr) return false;
  for (std::string_view line : lines) {
    std::fwrite(line.data(), 1, line.size(), f);
    std::fwrite("\r\n", 1, 2, f);
  }
  return std::fclose(f) == 0;
}

bool parseSize(const char* text, std::uint64_t& size) {
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (end == text) return false;
  std::uint64_t scale = 1;
  if (*end == 'K' || *end == 'k') {
    scale = 1000ULL;
    ++end;
  } else if (*end == 'M' || *end == 'm') {
    scale = 1000ULL * 1000;
    ++end;
  } else if (*end == 'G' || *end == 'g') {
    scale = 1000ULL * 1000 * 1000;
    ++end;
  }
  if (*end != '\0') return false;
  size = value * scale;
  return true;
}

int usage() {
  std::fputs("usage: kanvex_loggen [-s SIZE[K|M|G]] [-r SEED] [-o LOG] [-c CUTFILE] [-a ARTFILE]\n",
             stderr);
  return 2;
}

bool emitToFile(void* context, const char* data, std::size_t size) {
  return std::fwrite(data, 1, size, static_cast<std::FILE*>(context)) == size;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t size = 1000ULL * 1000;
  std::uint64_t seed = 1;
  const char* logName = nullptr;
  const char* cutName = nullptr;
  const char* artName = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (i + 1 >= argc) return usage();
    const char* value = argv[++i];
    if (arg == "-s") {
      if (!parseSize(value, size)) return usage();
    } else if (arg == "-r") {
      seed = std::strtoull(value, nullptr, 10);
    } else if (arg == "-o") {
      logName = value;
    } else if (arg == "-c") {
      cutName = value;
    } else if (arg == "-a") {
      artName = value;
    } else {
      return usage();
    }
  }

  if (cutName != nullptr && !writeList(cutName, loggen::cutLines())) {
    std::perror(cutName);
    return 1;
  }
  if (artName != nullptr && !writeList(artName, loggen::splitPatterns())) {
    std::perror(artName);
    return 1;
  }
  std::FILE* out = logName != nullptr ? std::fopen(logName, "wb") : stdout;
  if (out == nullptr) {
    std::perror(logName);
    return 1;
  }
  const bool written = loggen::generateLog(size, seed, emitToFile, out);
  if (std::fclose(out) != 0 || !written) {
    std::perror(logName != nullptr ? logName : "standard output");
    return 1;
  }
  return 0;
}
