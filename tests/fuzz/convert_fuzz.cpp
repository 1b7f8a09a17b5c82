// Fuzz target: the whole conversion, convertLog over files in memory, with
// any log bytes, any combination of options and optional control files
// (the input and what is checked: fuzz/conversion_input.h). What the
// report reader makes of the same reports is readback_fuzz's part.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/conversion_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static ConversionInput input;
  static std::string file;
  static std::vector<std::string_view> texts;
  convertAndCheck(data, size, input, file, texts);
  return 0;
}
