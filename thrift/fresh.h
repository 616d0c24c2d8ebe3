// How a reader makes a fresh record to read into. The generated header specializes
// Fresh for the records whose default fields start at 1 when a reader makes them.
// A record is made as one on the stack is, by its members' own initializers (every
// generated member has one), without first clearing its memory: on long lists that
// clearing was most of the reading loop's own time.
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
