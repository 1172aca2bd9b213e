// The cost of one child run through the runner: start, read, wait.
#include <benchmark/benchmark.h>

#include "platform/child_process.h"

namespace {

void BM_RunTrue(benchmark::State& state) {
  tessivar::platform::ChildCommand command;
  command.program = "/bin/true";
  for (auto _ : state) {
    auto r = tessivar::platform::runChild(tessivar::CancelToken(), command);
    if (!r.ok() || !r->success()) state.SkipWithError("run failed");
  }
}
BENCHMARK(BM_RunTrue)->UseRealTime();

void BM_ReadLines(benchmark::State& state) {
  tessivar::platform::ChildCommand command;
  command.program = "/usr/bin/seq";
  command.args = {"1", std::to_string(state.range(0))};
  size_t lines = 0;
  command.out.onLine = [&](std::string_view) { ++lines; };
  for (auto _ : state) {
    auto r = tessivar::platform::runChild(tessivar::CancelToken(), command);
    if (!r.ok() || !r->success()) state.SkipWithError("run failed");
  }
  state.SetItemsProcessed(static_cast<int64_t>(lines));
}
BENCHMARK(BM_ReadLines)->Arg(100000)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
