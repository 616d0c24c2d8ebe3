// How a reader makes a fresh record to read into. The generated header specializes
// Fresh for the records that have fields with a default, which a reader presets to
// it. A record is made by its members' own initializers (every generated member has
// one), without clearing its memory first, which long lists would pay per element.
#ifndef BRENVOLL_THRIFT_FRESH_H_
#define BRENVOLL_THRIFT_FRESH_H_

#include <memory>

namespace brenvoll::thrift::detail {

template <typename T>
struct Fresh {
  // Sets what a reader presets in a record it makes (nothing, for most records).
  static void Preset(T&) {}
  static std::shared_ptr<T> Make() { return std::make_shared_for_overwrite<T>(); }
};

}  // namespace brenvoll::thrift::detail

#endif  // BRENVOLL_THRIFT_FRESH_H_
