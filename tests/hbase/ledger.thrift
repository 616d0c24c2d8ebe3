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

// Unions as interface files usually write them, without `optional`: every member is
// optional all the same, and exactly one is written. Members of every kind a union
// may hold: a record, a scalar, a text, a byte string and an enumeration.
union Change {
  1: Entry item,
  2: i64 amount,
  3: string memo,
  4: binary tag,
  5: Kind side
}

// Two record members, neither `optional`.
union Transfer {
  1: Entry credit,
  2: Entry debit
}

struct Posting {
  1: required Transfer leg,
  2: optional Change edit,
  3: optional list<Change> edits
}
