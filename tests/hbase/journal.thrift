// A second interface file in ledger.thrift's namespace: the headers generated from the
// two are included together (journal_test.cpp).

namespace cpp acme.ledger

enum Mood {
  CALM = 1,
  TENSE = 2
}

struct Stamp {
  1: optional i64 at = 5
}

struct Note {
  1: required binary text,
  2: optional Stamp written,
  3: optional Mood felt
}

service Journal {
  void add(1: required Note entry)
}
