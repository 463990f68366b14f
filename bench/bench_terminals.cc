// Terminal figures: the overhead of the one-shot runner for a command that does nothing.
#include <benchmark/benchmark.h>

#include <optional>

#include "terminals/pty_runner.h"
#include "tests/support/temp_home.h"

namespace {

void BM_TerminalExecTrue(benchmark::State& state) {
  testing_support::TempHome home;
  for (auto _ : state) {
    auto result = terminals::run_pty_command("true", std::nullopt, 10);
    if (!result || result->exit_code != 0) {
      state.SkipWithError("run failed");
      break;
    }
  }
}
BENCHMARK(BM_TerminalExecTrue)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
