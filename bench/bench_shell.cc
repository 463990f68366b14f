// Shell figures: answering a page request from the embedded front end (one perfect-hash lookup
// and a Brotli decompression), the lookup alone, and the permission check of a built-in call.
#include <benchmark/benchmark.h>

#include "config/embedded_assets.h"
#include "config/permission_grant.h"

namespace {

void BM_ServeEntryPage(benchmark::State& state) {
  const auto& table = config::embedded_assets();
  size_t bytes = 0;
  for (auto _ : state) {
    auto served = config::serve_asset(table, "/");
    bytes += served->bytes.size();
    benchmark::DoNotOptimize(served);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_ServeEntryPage);

void BM_AssetLookup(benchmark::State& state) {
  const auto& table = config::embedded_assets();
  for (auto _ : state) benchmark::DoNotOptimize(config::find_asset(table, "/app.js"));
}
BENCHMARK(BM_AssetLookup);

void BM_BuiltinGrantCheck(benchmark::State& state) {
  const auto& grant = config::permission_grant();
  for (auto _ : state) {
    benchmark::DoNotOptimize(config::check_builtin_call(grant, "plugin:window|inner_size", {"main", true}));
  }
}
BENCHMARK(BM_BuiltinGrantCheck);

}  // namespace
