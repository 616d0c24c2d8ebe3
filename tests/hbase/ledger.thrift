// A small interface of another name and namespace, generated at build time beside
// hbase.thrift, for the tests of the generated code outside brenvoll::hbase.

namespace cpp acme.ledger

enum Kind {
  CREDIT = 1,
  DEBIT = 2
}

struct Entry {
  1: required binary account,
  2: optional i64 amount = 1,
  3: optional Kind side,
  4: required Kind usual
}

exception Missing {
  1: optional string message
}

exception Denied {
  1: optional string message
}

service Ledger {
  Entry find(1: required binary account) throws (1: Missing gone, 2: Denied refused),
  void record(1: required Entry item) throws (1: Denied refused)
}
