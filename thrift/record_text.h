// The text form of a reference to a generated record, "<nil>" when null. Every generated
// header names these in its own namespace, so that the headers of several interface
// files in one namespace share them.
#ifndef BRENVOLL_THRIFT_RECORD_TEXT_H_
#define BRENVOLL_THRIFT_RECORD_TEXT_H_

#include <memory>
#include <string>

namespace brenvoll::thrift {

template <typename T>
requires requires { T::kTypeName; }
std::string String(const std::shared_ptr<T>& r) { return r ? r->String() : "<nil>"; }

template <typename T>
requires requires { T::kTypeName; }
std::string String(const T* r) { return r ? r->String() : "<nil>"; }

}  // namespace brenvoll::thrift

#endif  // BRENVOLL_THRIFT_RECORD_TEXT_H_
