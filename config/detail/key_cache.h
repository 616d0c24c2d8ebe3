// The keys each thread asked the getters for last: per key the name of its environment
// variable and its folded form, made once, and the value it had in one settings version,
// looked up once per version. Each thread has a table of its own, so nothing is locked;
// an entry stays valid until the same thread's next KeyFor.
#ifndef BRENVOLL_CONFIG_DETAIL_KEY_CACHE_H_
#define BRENVOLL_CONFIG_DETAIL_KEY_CACHE_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "config/value.h"

namespace brenvoll::config::detail {

// A key as the caller wrote it, with its variable's name, its folded form and what it
// gave in one version.
struct KeyEntry {
  bool used = false;
  uint64_t hash = 0;
  std::string key, folded;
  std::string env;  // the variable's name: upper case, every "." as "_"
  // No "=" or NUL in env: a variable may have that name.
  bool env_named = false;
  uint64_t stamp = 0;  // the version `value` was found in; 0: none
  const Value* value = nullptr;
  bool have_text = false;
  std::string text;  // the text form of a value that is not a text, once made
};

// This thread's entry for `key` (matched byte for byte); a key seen for the first time,
// or again after its entry was taken by another, comes with stamp 0.
KeyEntry& KeyFor(std::string_view key);

}  // namespace brenvoll::config::detail

#endif  // BRENVOLL_CONFIG_DETAIL_KEY_CACHE_H_
