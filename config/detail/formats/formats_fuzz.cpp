// Feeds arbitrary bytes to every settings parser: the first byte picks the format
// (0 JSON, 1 TOML, 2 YAML, 3 properties, 4 HCL, modulo 5), as in the seeds of
// fuzz_seeds/. A parser must give a tree or an error, never crash, hang or run away
// with memory.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config/detail/formats/formats.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace brenvoll::config::detail;
  if (size == 0) return 0;
  constexpr Parser kParsers[] = {ParseJson, ParseToml, ParseYaml, ParseProperties, ParseHcl};
  Parser parse = kParsers[data[0] % 5];
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  auto result = parse(text);
  if (!result && result.error().text().empty()) __builtin_trap();  // an error always says why
  return 0;
}
