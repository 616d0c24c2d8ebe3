// Forms of the interface language that the generator takes beside those hbase.thrift
// uses; built at build time and checked against the Apache Thrift runtime for Python.
// Names that are C++ keywords or macros get a trailing underscore, so does a field named
// like a method its record has; the namespace is under brenvoll and has a struct Error.

namespace cpp brenvoll.class

// Hexadecimal and signed values, two members of one value, and the edges of the range.
enum Mask {
  ALL = 0xff,
  NEG = -3,
  SAME = 0xFF,
  NEXT,
  PLUS = +7,
  LOW = -2147483648,
  HIGH = 0x7fffffff
}

// Members named like C++ keywords and macros.
enum Word {
  default = 1,
  nullptr,
  EOF,
  errno
}

enum E {
  ONE = 1,
  TWO = 2
}

// Defaults on fields of every kind of presence: a reader presets them all.
struct Defaults {
  1: optional i32 opt = 0x10,
  2: i32 plain = 7,
  3: required i64 req = -0x10,
  4: E kind = E.TWO,
  5: bool flag = 1,
  6: i64 big = 9223372036854775807,
  7: i32 small = -2147483648,
  32767: i32 last = 5
}

// A record named like a keyword, with fields named like its own methods.
struct delete {
  1: i32 read,
  2: i32 write,
  3: optional string String
}

struct Error {
  1: i32 code
}

exception Failure {
  1: string error,
  2: string errorText
}

// Beside a field without an IsSet method, a field may take that method's name.
struct Plain {
  1: required i32 x,
  2: i32 isSetX
}

// Fields named after their types.
struct Order {
  1: i32 id
}

exception NotFound {
  1: string what
}

struct Holder {
  1: Order order,
  2: optional E e,
  3: Mask mask,
  4: optional Word word,
  5: Error error
}

struct Item {
  1: i32 v
}

struct Reply {
  1: i32 n,
  2: i32 send,
  3: i32 args,
  4: i32 template,
  5: i32 count,
  6: string s
}

service Svc {
  // Optional arguments (optional means nothing in an argument list), arguments named
  // like what the client uses and like a keyword, and a string argument.
  Reply echo(1: optional i32 n, 2: i32 send, 3: i32 args, 4: i32 template,
            5: optional list<Item> xs, 6: string s) throws (1: Failure failure),
  Order find(1: Order order) throws (1: NotFound notFound)
}
