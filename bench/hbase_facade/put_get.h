// The loop every Put+Get benchmark of the access layer runs: per iteration a fresh
// three-cell put of the row (the facade rewrites the row, so a caller builds a record per
// call) and a get of it, each through the calls the case gives. A failed call ends the
// case with an error instead of a figure.
#ifndef BRENVOLL_BENCH_HBASE_FACADE_PUT_GET_H_
#define BRENVOLL_BENCH_HBASE_FACADE_PUT_GET_H_

#include <benchmark/benchmark.h>

#include <string>

#include "hbase/hbase.h"
#include "tests/support/hbase_records.h"

namespace brenvoll::bench {

// `put(TPut&)` returns an Error, `get(TGet&)` a Result of the row's TResult_.
template <typename Put, typename Get>
void PutGetPairs(benchmark::State& state, const std::string& row, Put&& put, Get&& get) {
  for (auto _ : state) {
    hbase::TPut p = testutil::ThreeCellPut(row);
    if (!put(p).ok()) {
      state.SkipWithError("put failed");
      break;
    }
    hbase::TGet g;
    g.Row = row;
    auto r = get(g);
    if (!r || !*r) {
      state.SkipWithError("get failed");
      break;
    }
    benchmark::DoNotOptimize(r);
  }
}

}  // namespace brenvoll::bench

#endif  // BRENVOLL_BENCH_HBASE_FACADE_PUT_GET_H_
